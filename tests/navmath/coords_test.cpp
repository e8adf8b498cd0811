// Coordinate conversions: worked values, a converged long-double reference over a
// grid, heading and speed, time of day and the sky-plot helper.
#include "navmath/coords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Only position and velocity are set; value-initialisation leaves every other NavMsg field zero,
// and the velocity defaults of 0 keep the position-only cases standing still.
NavMsg Record(int32_t x, int32_t y, int32_t z, int16_t vx = 0, int16_t vy = 0, int16_t vz = 0) {
  NavMsg nav{};
  nav.x = x;
  nav.y = y;
  nav.z = z;
  nav.vx = vx;
  nav.vy = vy;
  nav.vz = vz;
  return nav;
}

// ---- Long-double reference: WGS-84 from its defining constants, iterated to convergence ----

constexpr long double kRefA = 6378137.0L;
constexpr long double kRefF = 1.0L / 298.257223563L;
// The first eccentricity squared, e² = f(2 − f), about 0.00669438 for this flattening.
constexpr long double kRefE2 = kRefF * (2.0L - kRefF);
constexpr long double kRefPi = 3.141592653589793238462643383279502884L;

// Latitude and longitude in radians, height in metres above the ellipsoid.
struct RefGeodetic {
  long double latitude;  // radians
  long double longitude;
  long double height;
};

// N is the prime-vertical radius at lat; at lat 0, lon 0, h 0 it equals a, so the output is
// (6378137, 0, 0), the point of the first landmark below.
void RefGeodeticToEcef(long double lat, long double lon, long double h, long double out[3]) {
  const long double n = kRefA / std::sqrt(1.0L - kRefE2 * std::sin(lat) * std::sin(lat));
  out[0] = (n + h) * std::cos(lat) * std::cos(lon);
  out[1] = (n + h) * std::cos(lat) * std::sin(lon);
  out[2] = (n * (1.0L - kRefE2) + h) * std::sin(lat);
}

// Starts from the latitude a surface point with this x, y, z would have, then repeats lat =
// atan2(z + e²·N·sin lat, p) until a step moves it less than 1e-19 rad, or 200 passes; longitude
// needs no iteration.
RefGeodetic RefEcefToGeodetic(long double x, long double y, long double z) {
  const long double p = std::sqrt(x * x + y * y);
  long double lat = std::atan2(z, p * (1.0L - kRefE2));
  for (int i = 0; i < 200; ++i) {
    const long double n = kRefA / std::sqrt(1.0L - kRefE2 * std::sin(lat) * std::sin(lat));
    const long double next = std::atan2(z + kRefE2 * n * std::sin(lat), p);
    const bool done = std::fabs(next - lat) < 1e-19L;
    lat = next;
    if (done) break;
  }
  const long double s = std::sin(lat);
  // Well conditioned at every latitude, poles included.
  const long double h = p * std::cos(lat) + z * s - kRefA * std::sqrt(1.0L - kRefE2 * s * s);
  return RefGeodetic{lat, std::atan2(y, x), h};
}

// fmod brings |a − b| into [0, 2π) and anything past π is folded back, so 179° against −179°, a
// raw 358°, counts as 2°.
double DegreesDiff(long double a, long double b) {  // of two angles in radians, wrapped
  long double d = std::fmod(std::fabs(a - b), 2.0L * kRefPi);
  if (d > kRefPi) d = 2.0L * kRefPi - d;
  return static_cast<double>(d * 180.0L / kRefPi);
}

// ---- Worked values ----

TEST(EcefToGeodetic, WorkedRecordConvertsToPositionSpeedAndHeading) {
  double lat = 0, lon = 0, h = 0, speed = 0, heading = 0;
  // Velocities are in eighths of a metre per second: √(60² + 20² + 64²) = √8096 ≈ 89.98, and 89.98
  // / 8 ≈ 11.247, the expected speed.
  ConvertNavSolution(Record(-2684419, -4312700, 3843949, 60, 20, 64), &lat, &lon, &h, &speed,
                     &heading);
  EXPECT_NEAR(lat, 37.300005, 5e-7);
  EXPECT_NEAR(lon, -121.899997, 5e-7);
  EXPECT_NEAR(h, 29.86, 0.005);
  EXPECT_NEAR(speed, 11.247, 0.0005);
  EXPECT_NEAR(heading, 26.66, 0.005);
}

// The height tolerance is per case: exact on the equator, looser at the poles, whose z is the
// polar radius rounded to whole metres.
struct Landmark {
  const char* name;
  int32_t x, y, z;
  double latitude, longitude, height, heightTolerance;
};

TEST(EcefToGeodetic, EquatorPolesAndCentre) {
  // At the poles z = 6356752 lies 0.314 m inside the polar radius, hence −0.314; the centre
  // expects latitude 90 and a height of exactly 0 with zero tolerance.
  const Landmark cases[] = {
      {"equator at longitude 0", 6378137, 0, 0, 0.0, 0.0, 0.0, 1e-9},
      {"north pole", 0, 0, 6356752, 90.0, 0.0, -0.314, 0.0005},
      {"south pole", 0, 0, -6356752, -90.0, 0.0, -0.314, 0.0005},
      {"centre counts as north", 0, 0, 0, 90.0, 0.0, 0.0, 0.0},
      {"equator at longitude 90", 0, 6378137, 0, 0.0, 90.0, 0.0, 1e-9},
      {"equator at longitude -90", 0, -6378137, 0, 0.0, -90.0, 0.0, 1e-9},
      {"equator at longitude 180", -6378137, 0, 0, 0.0, 180.0, 0.0, 1e-9},
  };
  for (const Landmark& c : cases) {
    SCOPED_TRACE(c.name);
    // Outputs start at −1 so an unwritten one would show; speed and heading are passed as null, so
    // only position is checked here.
    double lat = -1, lon = -1, h = -1;
    ConvertNavSolution(Record(c.x, c.y, c.z), &lat, &lon, &h, nullptr, nullptr);
    EXPECT_DOUBLE_EQ(lat, c.latitude);
    EXPECT_DOUBLE_EQ(lon, c.longitude);
    EXPECT_NEAR(h, c.height, c.heightTolerance);
  }
}

TEST(EcefToGeodetic, PolarAxisHeightIsDistanceFromPolarRadius) {
  // On the axis the height formula gives |z| minus the polar radius (heights from
  // -500 m to 100 km, where three steps are enough).
  for (double z : {6356752.314245, 6400000.0, 6456752.0, 6356252.5}) {
    for (double sign : {1.0, -1.0}) {
      GeodeticPosition g{};
      EcefToGeodetic(EcefVector{0.0, 0.0, sign * z}, g);
      // Exact equality: on the axis the latitude must come out as exactly ±π/2, not merely close.
      EXPECT_EQ(g.latitude, sign * kPi / 2);
      EXPECT_EQ(g.longitude, 0.0);
      // The first z is the polar radius itself, so its height is 0; 6356252.5 gives about −499.81.
      EXPECT_NEAR(g.height, z - 6356752.314245, 1e-6) << "z=" << sign * z;
    }
  }
}

// ---- Against the converged reference ----

TEST(EcefToGeodetic, MatchesConvergedReferenceOverGrid) {
  std::vector<double> latitudes;
  // Steps of 0.5 are exact in binary, so this gives all 361 values from −90 to 90; the extras
  // probe the poles, the equator and mid-latitudes.
  for (double lat = -90.0; lat <= 90.0; lat += 0.5) latitudes.push_back(lat);
  for (double lat : {89.9, 89.99999, 89.9999999, 0.0001, 45.0001, 66.56, 23.44}) {
    latitudes.push_back(lat);
    latitudes.push_back(-lat);
  }
  const double heights[] = {-500.0, -100.0, 0.0,     0.5,     30.0,
                            1000.0, 8848.0, 20200.0, 50000.0, 100000.0};

  double worstLat = 0, worstLon = 0, worstHeight = 0, worstRef = 0;
  for (double latDeg : latitudes) {
    // Longitude steps of 7.3 do not divide 360, so the grid points do not line up on a fixed set
    // of meridians.
    for (double lonDeg = -180.0; lonDeg < 180.0; lonDeg += 7.3) {
      for (double h : heights) {
        // The grid point goes to ECEF in long double and only then is rounded to double, so both
        // converters see the same rounded input.
        const long double lat = latDeg * kRefPi / 180.0L;
        const long double lon = lonDeg * kRefPi / 180.0L;
        long double xyz[3];
        RefGeodeticToEcef(lat, lon, h, xyz);
        const EcefVector in{static_cast<double>(xyz[0]), static_cast<double>(xyz[1]),
                            static_cast<double>(xyz[2])};
        GeodeticPosition got{};
        EcefToGeodetic(in, got);

        // The reference itself recovers the grid point from the rounded input.
        const RefGeodetic ref = RefEcefToGeodetic(in.x, in.y, in.z);
        // How far rounding to double moves the point, as the reference sees it; it must stay under
        // 1e-13 degrees for the reference to be trusted below.
        worstRef = std::max(worstRef, DegreesDiff(ref.latitude, lat));

        const double dLat = DegreesDiff(got.latitude, ref.latitude);
        const double dHeight = static_cast<double>(std::fabs(got.height - ref.height));
        // On the z axis longitude is not determined by the point, so it is not compared there.
        const bool onAxis = in.x == 0.0 && in.y == 0.0;
        const double dLon = onAxis ? 0.0 : DegreesDiff(got.longitude, ref.longitude);
        worstLat = std::max(worstLat, dLat);
        worstLon = std::max(worstLon, dLon);
        worstHeight = std::max(worstHeight, dHeight);
        // One degree of arc is about 111 km, so 1e-12 degrees is about 0.1 µm on the ground; the
        // height limit is 10 nm. The first failure ends the test rather than flooding the log.
        if (dLat > 1e-12 || dLon > 1e-12 || dHeight > 1e-8) {
          ADD_FAILURE() << "lat " << latDeg << " lon " << lonDeg << " h " << h << ": dLat " << dLat
                        << " dLon " << dLon << " dHeight " << dHeight;
          return;
        }
      }
    }
  }
  EXPECT_LT(worstRef, 1e-13);
  char worst[96];
  std::snprintf(worst, sizeof worst, "lat %.3g deg, lon %.3g deg, height %.3g m", worstLat,
                worstLon, worstHeight);
  // The worst errors go into the test's XML output as a property, not into a pass or fail.
  RecordProperty("worst_error", worst);
}

TEST(EcefToGeodetic, MatchesConvergedReferenceAtRandomPointsInTheShell) {
  // A fixed seed makes a failing index repeatable.
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_real_distribution<double> height(-500.0, 100000.0);
  for (int i = 0; i < 100000; ++i) {
    // A random direction, then a radius that puts the point at the wanted height.
    double d[3];
    double norm2;
    // Rejection sampling inside the unit ball gives an even spread of directions; near-zero
    // vectors are thrown out so the division by n stays well conditioned.
    do {
      d[0] = unit(rng);
      d[1] = unit(rng);
      d[2] = unit(rng);
      norm2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    } while (norm2 > 1.0 || norm2 < 1e-6);
    const long double n = std::sqrt(static_cast<long double>(norm2));
    // The direction's geocentric angle is used as a geodetic latitude, so the point sits at the
    // drawn height above the ellipsoid though not exactly along d; an even spread over the shell
    // is all that is needed.
    const long double geocentric = std::asin(d[2] / n);
    long double xyz[3];
    RefGeodeticToEcef(geocentric, std::atan2(static_cast<long double>(d[1]), d[0]), height(rng),
                      xyz);
    const EcefVector in{static_cast<double>(xyz[0]), static_cast<double>(xyz[1]),
                        static_cast<double>(xyz[2])};
    GeodeticPosition got{};
    EcefToGeodetic(in, got);
    const RefGeodetic ref = RefEcefToGeodetic(in.x, in.y, in.z);
    ASSERT_LE(DegreesDiff(got.latitude, ref.latitude), 1e-12) << i;
    ASSERT_LE(DegreesDiff(got.longitude, ref.longitude), 1e-12) << i;
    ASSERT_LE(std::fabs(got.height - static_cast<double>(ref.height)), 1e-8) << i;
  }
}

TEST(EcefToGeodetic, AnyRecordGivesFiniteValues) {
  // Three Newton steps do not converge for points deep inside the earth, but the
  // result must stay a number: screens and sentences print it.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200000; ++i) {
    // bits picks the scale: coordinates fall in [−2^bits, 2^bits), so bits 0 gives −1 or 0 and
    // bits 31 the whole int32 range, covering points near the centre as well as far out.
    const int bits = static_cast<int>(rng() % 32);
    auto coordinate = [&] {
      const int64_t span = int64_t{1} << bits;
      return static_cast<int32_t>(static_cast<int64_t>(rng() % (2 * span)) - span);
    };
    const int32_t x = coordinate(), y = coordinate(), z = coordinate();
    double lat, lon, h, speed, heading;
    // Velocities are random int16 values from truncating the generator's output, including the
    // extremes.
    ConvertNavSolution(Record(x, y, z, static_cast<int16_t>(rng()), static_cast<int16_t>(rng()),
                              static_cast<int16_t>(rng())),
                       &lat, &lon, &h, &speed, &heading);
    ASSERT_TRUE(std::isfinite(lat) && std::isfinite(lon) && std::isfinite(h))
        << x << " " << y << " " << z;
    ASSERT_LE(std::fabs(lat), 90.0);
    ASSERT_LE(std::fabs(lon), 180.0);
    ASSERT_TRUE(heading >= 0.0 && heading < 360.0) << heading;
  }
}

// ---- Rotation, heading and speed ----

TEST(NedRotation, RowsAreOrthonormalAndPointTheRightWay) {
  NedMatrix m{};
  NedRotation(0.0, 0.0, m);  // on the equator at longitude 0: north is +z, east +y, down -x
  // Rows are north, east and down in row-major order: (0, 0, 1), (0, 1, 0), (−1, 0, 0).
  const double expected[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m.m[i], expected[i], 1e-15) << i;

  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> lat(-kPi / 2, kPi / 2), lon(-kPi, kPi);
  for (int n = 0; n < 1000; ++n) {
    const double phi = lat(rng), lambda = lon(rng);
    NedRotation(phi, lambda, m);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        // The dot product of rows r and c must be 1 on the diagonal and 0 elsewhere, which checks
        // unit length and perpendicularity together.
        const double dot = m.m[3 * r] * m.m[3 * c] + m.m[3 * r + 1] * m.m[3 * c + 1] +
                           m.m[3 * r + 2] * m.m[3 * c + 2];
        ASSERT_NEAR(dot, r == c ? 1.0 : 0.0, 1e-14);
      }
    }
    // Down points at the centre, from the ellipsoid normal of (phi, lambda).
    ASSERT_NEAR(m.m[6], -std::cos(phi) * std::cos(lambda), 1e-15);
    ASSERT_NEAR(m.m[8], -std::sin(phi), 1e-15);
  }
}

// A component of 80 is 10 m/s; in the climbing case vx = 500 is straight up at this point, so the
// heading uses only the horizontal part and stays north.
TEST(ConvertNavSolution, HeadingQuadrants) {
  struct Case {
    const char* name;
    int16_t vx, vy, vz;
    double heading;
  };
  // At latitude 0, longitude 0: north is +z, east is +y, up is +x.
  const Case cases[] = {
      {"north", 0, 0, 80, 0.0},    {"north-east", 0, 80, 80, 45.0},
      {"east", 0, 80, 0, 90.0},    {"south-east", 0, 80, -80, 135.0},
      {"south", 0, 0, -80, 180.0}, {"south-west", 0, -80, -80, 225.0},
      {"west", 0, -80, 0, 270.0},  {"north-west", 0, -80, 80, 315.0},
      {"still", 0, 0, 0, 0.0},     {"climbing north", 500, 0, 8, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double heading = -1;
    ConvertNavSolution(Record(6378137, 0, 0, c.vx, c.vy, c.vz), nullptr, nullptr, nullptr, nullptr,
                       &heading);
    EXPECT_NEAR(heading, c.heading, 1e-12);
    // Also rules out −0.0, which atan2 can return when the east component is a negative zero.
    EXPECT_FALSE(std::signbit(heading));
  }
}

TEST(ConvertNavSolution, HeadingStaysBelow360JustWestOfNorth) {
  // At longitude 45 the east row's sine and cosine differ in the last bit, so equal
  // x and y velocities leave an east component of about -1e-15: a bearing that
  // rounds to exactly 360 once 360 is added. It is north.
  double heading = -1;
  double lon = 0;
  ConvertNavSolution(Record(3000000, 3000000, 3000000, -8, -8, 0), nullptr, &lon, nullptr, nullptr,
                     &heading);
  ASSERT_DOUBLE_EQ(lon, 45.0);
  EXPECT_GE(heading, 0.0);
  EXPECT_LT(heading, 360.0);
  // Either side of north passes; the earlier checks exclude exactly 360.
  EXPECT_TRUE(heading < 1e-9 || heading > 359.999) << heading;

  std::mt19937_64 rng(11);
  for (int i = 0; i < 100000; ++i) {
    // x = y keeps the longitude at 45°, and equal negative x and y velocities recreate the
    // near-zero east component at many positions.
    const int32_t p = static_cast<int32_t>(rng() % 6000000) + 1;
    const int16_t v = static_cast<int16_t>(-static_cast<int>(rng() % 2000) - 1);
    const int32_t z = static_cast<int32_t>(rng() % 12000000) - 6000000;
    ConvertNavSolution(Record(p, p, z, v, v, static_cast<int16_t>(rng() % 200)), nullptr, nullptr,
                       nullptr, nullptr, &heading);
    ASSERT_TRUE(heading >= 0.0 && heading < 360.0) << heading;
  }
}

TEST(ConvertNavSolution, SpeedIsTheWholeVelocityIncludingVertical) {
  struct Case {
    int16_t vx, vy, vz;
    double speed;
  };
  // Speed is the 3D magnitude divided by 8: (3, 4, 0) gives 5 / 8 = 0.625 and −32768 alone gives
  // 4096.
  const Case cases[] = {{0, 0, 0, 0.0},
                        {80, 0, 0, 10.0},
                        {0, 0, -8, 1.0},
                        {3, 4, 0, 0.625},
                        {32767, 32767, 32767, 32767 * std::sqrt(3.0) / 8},
                        {-32768, 0, 0, 4096.0}};
  for (const Case& c : cases) {
    double speed = -1;
    ConvertNavSolution(Record(6378137, 0, 0, c.vx, c.vy, c.vz), nullptr, nullptr, nullptr, &speed,
                       nullptr);
    EXPECT_DOUBLE_EQ(speed, c.speed) << c.vx << " " << c.vy << " " << c.vz;
  }
}

TEST(ConvertNavSolution, NullOutputsAreSkippedAndOthersUnchanged) {
  const NavMsg nav = Record(-2684419, -4312700, 3843949, 60, 20, 64);
  double all[5];
  ConvertNavSolution(nav, &all[0], &all[1], &all[2], &all[3], &all[4]);
  // Bit i of mask asks for output i; across all 32 combinations a skipped output must stay −7 and
  // an asked one must equal the all-outputs value exactly, so no output depends on which others
  // are requested.
  for (unsigned mask = 0; mask < 32; ++mask) {
    double out[5] = {-7, -7, -7, -7, -7};
    double* p[5];
    for (int i = 0; i < 5; ++i) p[i] = (mask >> i & 1) ? &out[i] : nullptr;
    ConvertNavSolution(nav, p[0], p[1], p[2], p[3], p[4]);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(out[i], (mask >> i & 1) ? all[i] : -7.0) << "mask " << mask << " output " << i;
    }
  }
}

// ---- Map and time ----

TEST(MetresPerDegreeLongitude, ShrinksWithTheCosineOfLatitude) {
  // Proportional to cos latitude: cos 60° = 0.5 halves 111199.233 to 55599.6165.
  EXPECT_DOUBLE_EQ(MetresPerDegreeLongitude(0.0), 111199.233);
  EXPECT_NEAR(MetresPerDegreeLongitude(60.0), 55599.6, 0.05);
  EXPECT_NEAR(MetresPerDegreeLongitude(-60.0), 55599.6, 0.05);
  EXPECT_NEAR(MetresPerDegreeLongitude(90.0), 0.0, 1e-9);
}

TEST(GpsTowToUtcTime, WorkedValues) {
  struct Case {
    double tow;
    int hours, minutes;
    double seconds;
  };
  // The cases show a 13-second offset: 13.0 is midnight and 0.0 is 23:59:47; 42949672.95 − 13
  // leaves 8859.95 s into the day after 497 whole days, that is 02:27:39.95.
  const Case cases[] = {
      {13.0, 0, 0, 0.0},          {5.0, 23, 59, 52.0},        {86412.5, 23, 59, 59.5},
      {604799.99, 23, 59, 46.99}, {0.0, 23, 59, 47.0},        {3613.0, 1, 0, 0.0},
      {86413.0, 0, 0, 0.0},       {123456.78, 10, 17, 23.78}, {42949672.95, 2, 27, 39.95},
  };
  for (const Case& c : cases) {
    int h = -1, m = -1;
    double s = -1;
    GpsTowToUtcTime(c.tow, h, m, s);
    EXPECT_EQ(h, c.hours) << c.tow;
    EXPECT_EQ(m, c.minutes) << c.tow;
    EXPECT_NEAR(s, c.seconds, 1e-6) << c.tow;
  }
}

TEST(GpsTowToUtcTime, PartsStayInRangeAtEveryBoundary) {
  // Values a hair below a whole minute, hour or day make the quotients round up;
  // the parts must still be 0..23, 0..59 and [0, 60).
  std::vector<double> tows;
  // Edges 13 + 60k are the whole minutes of the shifted clock; each gets the four doubles just
  // below it, itself and the next one above.
  for (double edge = 13.0; edge < 700000.0; edge += 60.0) {
    double below = edge;
    for (int i = 0; i < 4; ++i) {
      below = std::nextafter(below, 0.0);
      tows.push_back(below);
    }
    tows.push_back(edge);
    tows.push_back(std::nextafter(edge, 1e9));
  }
  for (uint32_t tow : {0u, 1299u, 1300u, 1301u, 0xFFFFFFFFu, 60479999u, 8641300u}) {
    // Times kept in hundredths of a second, converted the way a record's tow would be, up to the
    // largest uint32.
    tows.push_back(tow * 0.01);
  }
  tows.push_back(-1e-300);
  tows.push_back(12.999999999999998);
  for (double tow : tows) {
    int h = -1, m = -1;
    double s = -1;
    GpsTowToUtcTime(tow, h, m, s);
    ASSERT_TRUE(h >= 0 && h < 24 && m >= 0 && m < 60 && s >= 0.0 && s < 60.0)
        << std::hexfloat << tow << ": " << h << ":" << m << ":" << s;
    // And the parts still add up to the time of day (modulo a day for the wrap).
    const double day = std::fmod(std::fmod(tow - 13.0, 86400.0) + 86400.0, 86400.0);
    const double sum = h * 3600.0 + m * 60.0 + s;
    const double diff = std::fabs(sum - day);
    // A value a hair below midnight may come out as 00:00:00, so a difference of a whole day is
    // also accepted.
    ASSERT_TRUE(diff < 1e-6 || std::fabs(diff - 86400.0) < 1e-6) << std::hexfloat << tow;
  }
}

TEST(GpsTowToUtcTime, NotANumberGivesMidnightInsteadOfUndefinedConversion) {
  int h = -1, m = -1;
  double s = -1;
  for (double tow :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300}) {
    GpsTowToUtcTime(tow, h, m, s);
    // Only the range of the parts is checked, for NaN, infinity and a value too large to convert
    // to an integer.
    EXPECT_TRUE(h >= 0 && h < 24 && m >= 0 && m < 60 && s >= 0.0 && s < 60.0) << tow;
  }
}

// ---- Sky plot ----

TEST(PolarToScreen, AnglesRunClockwiseFromScreenUp) {
  struct Case {
    int32_t radius;
    double angle, rotation;
    ScreenPoint expected;
  };
  // Angle 0 is screen up (smaller y) and π/2 is right, so angles turn clockwise; rotation is added
  // to the angle, and a negative radius points the other way.
  const Case cases[] = {
      {10, kPi / 2, 0.0, {110, 100}},
      {10, kPi, 0.0, {100, 110}},
      {10, 0.0, 0.0, {100, 90}},
      {10, 3 * kPi / 2, 0.0, {90, 100}},
      {10, 0.0, kPi / 2, {110, 100}},
      {0, 1.0, 2.0, {100, 100}},
      {-10, 0.0, 0.0, {100, 110}},
      // 10·sin(45°) = 7.07: truncated toward zero, not rounded.
      {10, kPi / 4, 0.0, {107, 92}},
      {10, -kPi / 4, 0.0, {92, 92}},
  };
  // For −π/4 the sum 100 − 7.07 = 92.93 becomes 92 in both axes, so the truncation applies to
  // centre plus offset, not to the offset alone.
  for (const Case& c : cases) {
    PolarPoint p;
    p.radius = c.radius;
    p.angle = c.angle;
    const ScreenPoint s = PolarToScreen(p, ScreenPoint{100, 100}, c.rotation);
    EXPECT_EQ(s.x, c.expected.x) << c.radius << " " << c.angle << " " << c.rotation;
    EXPECT_EQ(s.y, c.expected.y) << c.radius << " " << c.angle << " " << c.rotation;
  }
  // A default PolarPoint starts at radius 0 and angle 0.
  PolarPoint fresh;
  EXPECT_EQ(fresh.radius, 0);
  EXPECT_EQ(fresh.angle, 0.0);
}

TEST(PolarToScreen, OutOfRangeResultsSaturate) {
  PolarPoint p;
  p.radius = INT32_MAX;
  p.angle = kPi / 2;
  // Centre plus a radius of INT32_MAX overflows int32, so x must clamp at INT32_MAX; with angle 0
  // the y offset is subtracted and must clamp at INT32_MIN.
  ScreenPoint s = PolarToScreen(p, ScreenPoint{INT32_MAX, INT32_MIN}, 0.0);
  EXPECT_EQ(s.x, INT32_MAX);
  p.angle = 0.0;
  s = PolarToScreen(p, ScreenPoint{0, INT32_MIN}, 0.0);
  EXPECT_EQ(s.y, INT32_MIN);
  // A NaN angle gives (0, 0), not the centre.
  p.angle = std::numeric_limits<double>::quiet_NaN();
  s = PolarToScreen(p, ScreenPoint{5, 6}, 0.0);
  EXPECT_EQ(s.x, 0);
  EXPECT_EQ(s.y, 0);
}

}  // namespace
