// Moving or still from sequences of speeds over ground, and the speed over
// ground of navigation messages whose velocity is known.
#include "navmath/motion_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "navmath/coords.h"

namespace {

// A stretch of fixes at one speed: `seconds` of them `step` apart.
struct Stretch {
  double seconds;
  double speed;
  double step = 1.0;
};

struct Case {
  const char* name;
  std::vector<Stretch> stretches;
  bool moving;           // at the end
  long long stillFixes;  // at the end
};

TEST(MotionWatch, SpeedRuns) {
  const Case cases[] = {
      {"still receiver with Doppler noise", {{600, 0.18}}, false, 600},
      {"a fast fix now and then", {{10, 0.2}, {2, 3.0}, {10, 0.2}, {2, 3.0}, {10, 0.2}}, false, 34},
      {"walking", {{20, 0.0}, {8, 1.4}}, true, 0},
      {"a slow creep", {{20, 0.0}, {30, 0.5}}, true, 0},
      {"fast for four seconds only", {{20, 0.0}, {5, 3.0}, {10, 0.0}}, false, 35},
      {"walking at 5 Hz", {{20, 0.0}, {6, 1.4, 0.2}}, true, 0},
      {"just under the threshold", {{60, 0.45}}, false, 60},
      {"slowing down: moving until 10 s slow", {{20, 0.0}, {30, 8.0}, {9, 0.2}}, true, 0},
      {"stopped", {{20, 0.0}, {30, 8.0}, {15, 0.2}}, false, 5},
      // Between the thresholds: neither starts nor ends the motion.
      {"creeping keeps moving", {{30, 8.0}, {60, 0.4}}, true, 0},
      {"creeping from still stays still", {{30, 0.0}, {60, 0.4}}, false, 90},
      {"fast fixes either side of a gap", {{2, 3.0, 1.0}, {40, 3.0, 20.0}}, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MotionWatch watch;
    double t = 1000.0;
    for (const Stretch& s : c.stretches) {
      const int n = static_cast<int>(std::lround(s.seconds / s.step));
      for (int i = 0; i < n; ++i) {
        watch.Add(t, s.speed);
        t += s.step;
      }
    }
    EXPECT_EQ(watch.Moving(), c.moving);
    EXPECT_EQ(watch.StillFixes(), c.stillFixes);
  }
}

// A seek back in time starts over, as Reset does.
TEST(MotionWatch, TimeGoingBackStartsOver) {
  MotionWatch watch;
  for (int i = 0; i < 10; ++i) watch.Add(500.0 + i, 5.0);
  EXPECT_TRUE(watch.Moving());
  watch.Add(100.0, 5.0);
  EXPECT_FALSE(watch.Moving());
  EXPECT_EQ(watch.StillFixes(), 1);
  for (int i = 1; i < 10; ++i) watch.Add(100.0 + i, 5.0);
  EXPECT_TRUE(watch.Moving());
  watch.Reset();
  EXPECT_FALSE(watch.Moving());
  EXPECT_EQ(watch.StillFixes(), 0);
}

// Velocities given as north, east and down metres a second at a place, turned
// into the message's earth-centred eighths: the vertical part is left out.
TEST(MotionWatch, GroundSpeedOfNavigationMessages) {
  const struct {
    double latDeg, lonDeg, north, east, down, ground;
  } cases[] = {
      {45.0, 7.5, 3.0, 4.0, 0.0, 5.0},
      {45.0, 7.5, 0.0, 0.0, -20.0, 0.0},  // a lift going up
      {-33.9, 151.2, -10.0, 0.0, 2.0, 10.0},
      {0.0, -90.0, 0.0, -12.5, 1.0, 12.5},
  };
  for (const auto& c : cases) {
    const double lat = c.latDeg * M_PI / 180.0, lon = c.lonDeg * M_PI / 180.0;
    const double r = 6378137.0;
    NavMsg nav{};
    nav.x = static_cast<int32_t>(r * std::cos(lat) * std::cos(lon));
    nav.y = static_cast<int32_t>(r * std::cos(lat) * std::sin(lon));
    nav.z = static_cast<int32_t>(r * 0.99330562 * std::sin(lat));
    NedMatrix ned;
    GeodeticPosition pos;
    EcefToGeodetic(EcefVector{double(nav.x), double(nav.y), double(nav.z)}, pos);
    NedRotation(pos.latitude, pos.longitude, ned);
    // The rotation is orthonormal: its transpose takes north, east, down back.
    auto ecef = [&](int axis) {
      return ned.m[axis] * c.north + ned.m[3 + axis] * c.east + ned.m[6 + axis] * c.down;
    };
    nav.vx = static_cast<int16_t>(std::lround(ecef(0) * 8));
    nav.vy = static_cast<int16_t>(std::lround(ecef(1) * 8));
    nav.vz = static_cast<int16_t>(std::lround(ecef(2) * 8));
    EXPECT_NEAR(GroundSpeed(nav), c.ground, 0.15) << c.latDeg << "," << c.lonDeg;
  }
}

}  // namespace
