// Position statistics against clouds whose figures are known by construction.
#include "navmath/position_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "navmath/coords.h"

namespace {

constexpr double kDeg = 57.29577951308232;

// The point `north`, `east`, `up` metres from `ref`, through earth-centred
// coordinates and the program's own conversion back.
GeoPoint Offset(const GeoPoint& ref, double north, double east, double up) {
  const double a = 6378137.0, e2 = 0.0066943799901413165;
  const double lat = ref.latitudeDeg / kDeg, lon = ref.longitudeDeg / kDeg;
  const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
  const double x = (n + ref.height) * std::cos(lat) * std::cos(lon);
  const double y = (n + ref.height) * std::cos(lat) * std::sin(lon);
  const double z = (n * (1.0 - e2) + ref.height) * std::sin(lat);
  const double sLat = std::sin(lat), cLat = std::cos(lat), sLon = std::sin(lon),
               cLon = std::cos(lon);
  const EcefVector p{x - sLat * cLon * north - sLon * east + cLat * cLon * up,
                     y - sLat * sLon * north + cLon * east + cLat * sLon * up,
                     z + cLat * north + sLat * up};
  GeodeticPosition g;
  EcefToGeodetic(p, g);
  return GeoPoint{g.latitude * kDeg, g.longitude * kDeg, g.height};
}

// Eight points on a circle of 3 m around a surveyed point: every horizontal
// error is 3 m, and the spread of each axis is 3 * sqrt(4 / 7) (sum of cos^2
// over the circle is n / 2, sample deviation divides by n - 1).
TEST(PositionStats, CircleAroundTheOrigin) {
  for (const GeoPoint origin : {GeoPoint{45.0, 7.5, 300.0}, GeoPoint{-33.9, 151.2, 10.0}}) {
    std::vector<GeoPoint> points;
    for (int i = 0; i < 8; ++i) {
      const double angle = i * M_PI / 4.0;
      points.push_back(
          Offset(origin, 3.0 * std::cos(angle), 3.0 * std::sin(angle), i % 2 ? 1.0 : -1.0));
    }
    const PositionStats s = ComputePositionStats(points, origin);
    EXPECT_EQ(s.count, 8);
    EXPECT_NEAR(s.cep50, 3.0, 1e-4);
    EXPECT_NEAR(s.cep95, 3.0, 1e-4);
    EXPECT_NEAR(s.drms2, 6.0, 1e-4);
    EXPECT_NEAR(s.sdNorth, 2.2677868, 1e-4);
    EXPECT_NEAR(s.sdEast, 2.2677868, 1e-4);
    EXPECT_NEAR(s.sdUp, std::sqrt(8.0 / 7.0), 1e-4);
    EXPECT_NEAR(s.maxHorizontal, 3.0, 1e-4);
    EXPECT_NEAR(s.max3d, std::sqrt(10.0), 1e-4);
    EXPECT_NEAR(s.meanNorth, 0.0, 1e-4);
    EXPECT_NEAR(s.meanEast, 0.0, 1e-4);
    // The mean of the cloud is the origin here, so around the mean is the same.
    const PositionStats m = ComputePositionStats(points, std::nullopt);
    EXPECT_NEAR(m.mean.latitudeDeg, origin.latitudeDeg, 1e-8);
    EXPECT_NEAR(m.mean.longitudeDeg, origin.longitudeDeg, 1e-8);
    EXPECT_NEAR(m.cep95, 3.0, 1e-4);
  }
}

// Ranks: with errors 1..20 m (one each), CEP50 is the 10th and CEP95 the 19th.
TEST(PositionStats, PercentilesAreNearestRank) {
  const GeoPoint origin{10.0, 20.0, 0.0};
  std::vector<GeoPoint> points;
  for (int i = 20; i >= 1; --i) points.push_back(Offset(origin, 0.0, i, 0.0));
  const PositionStats s = ComputePositionStats(points, origin);
  EXPECT_NEAR(s.cep50, 10.0, 1e-4);
  EXPECT_NEAR(s.cep95, 19.0, 1e-4);
  EXPECT_NEAR(s.maxHorizontal, 20.0, 1e-4);
  // sqrt(mean of i^2) = sqrt(20 * 21 * 41 / 6 / 20)
  EXPECT_NEAR(s.drms2, 2.0 * std::sqrt(21.0 * 41.0 / 6.0), 1e-4);
  const PositionStats one = ComputePositionStats({origin}, std::nullopt);
  EXPECT_EQ(one.count, 1);
  EXPECT_EQ(one.sdNorth, 0.0);
  EXPECT_NEAR(one.cep95, 0.0, 1e-6);
}

}  // namespace

// The version that walks the points' earth-centred vectors gives the stored
// version's figures to the last bit, ties and all, and its extra percentiles
// are the nearest ranks of the same errors.
TEST(PositionStats, ReadThroughAFunctionGivesTheSameFigures) {
  const GeoPoint origin{47.3769, 8.5417, 430.0};
  struct Cloud {
    int count;
    double spread;  // metres; 0 puts every point on the origin (all tied)
    int repeat;     // each point this many times over (ties)
  };
  for (const Cloud& cloud : {Cloud{1, 1.0, 1}, Cloud{2, 1.0, 1}, Cloud{7, 2.0, 3},
                             Cloud{5000, 1.5, 1}, Cloud{40, 0.0, 1}, Cloud{3000, 300.0, 2}}) {
    std::vector<GeoPoint> points;
    for (int i = 0; i < cloud.count; ++i) {
      const double a = i * 2.399963, r = cloud.spread * std::sqrt((i % 97) / 97.0);
      for (int k = 0; k < cloud.repeat; ++k)
        points.push_back(Offset(origin, r * std::cos(a), r * std::sin(a), (i % 5) - 2.0));
    }
    for (const auto& reference : {std::optional<GeoPoint>(), std::optional<GeoPoint>(origin)}) {
      const PositionStats held = ComputePositionStats(points, reference);
      std::vector<double> extra;
      const PositionStats read = ComputePositionStats(
          points.size(),
          [&](const std::function<void(const EcefVector&)>& f) {
            for (const GeoPoint& p : points) f(GeoToEcef(p));
          },
          reference, {0.25, 0.5, 0.75}, &extra);
      SCOPED_TRACE(cloud.count);
      EXPECT_EQ(read.count, held.count);
      EXPECT_EQ(read.mean.latitudeDeg, held.mean.latitudeDeg);
      EXPECT_EQ(read.mean.longitudeDeg, held.mean.longitudeDeg);
      EXPECT_EQ(read.mean.height, held.mean.height);
      for (auto m : {&PositionStats::meanNorth, &PositionStats::meanEast, &PositionStats::meanUp,
                     &PositionStats::sdNorth, &PositionStats::sdEast, &PositionStats::sdUp,
                     &PositionStats::cep50, &PositionStats::cep95, &PositionStats::drms2,
                     &PositionStats::maxHorizontal, &PositionStats::max3d})
        EXPECT_EQ(read.*m, held.*m);
      ASSERT_EQ(extra.size(), 3u);
      EXPECT_EQ(extra[1], held.cep50);
      EXPECT_LE(extra[0], extra[1]);
      EXPECT_LE(extra[1], extra[2]);
    }
  }
}
