// Accuracy figures of a set of fixes: the spread of the positions and their
// errors around their mean or around a surveyed origin.
//
// Definitions (as krel stats states them):
// - Positions are turned into local north, east and up metres around the
//   reference (the mean position, or the origin when one is given), through
//   earth-centred coordinates on WGS 84.
// - The mean position is the geodetic point of the mean earth-centred vector.
// - Standard deviations are the sample ones (divided by n - 1; 0 for one fix)
//   of the north, east and up components about their own mean.
// - Horizontal error r = sqrt(north^2 + east^2) from the reference.
// - CEP50 and CEP95: the empirical 50th and 95th percentiles of r, by nearest
//   rank (the ceil(p * n)-th smallest r).
// - 2DRMS = 2 * sqrt(mean of r^2).
// - Largest error: the largest r, and the largest 3D distance from the reference.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "codec/krel.h"
#include "navmath/coords.h"

struct GeoPoint {
  double latitudeDeg = 0.0;
  double longitudeDeg = 0.0;
  double height = 0.0;
};

struct PositionStats {
  int count = 0;
  GeoPoint mean;
  GeoPoint reference;  // the mean, or the origin given
  // The mean's offset from the reference (0 around the mean), metres.
  double meanNorth = 0.0, meanEast = 0.0, meanUp = 0.0;
  double sdNorth = 0.0, sdEast = 0.0, sdUp = 0.0;
  double cep50 = 0.0, cep95 = 0.0, drms2 = 0.0;
  double maxHorizontal = 0.0, max3d = 0.0;
};

// A navigation message counts as a valid fix when it holds a 2D or 3D solution
// (bits 0-2 of mode1 from 3 to 6) whose DOP was not too bad (bit 6 of mode1
// clear): degraded, dead-reckoned and absent solutions are left out. Receivers
// set the validated bit (bit 1 of mode2) sparingly, so it is carried with each
// fix and only required when `validatedOnly` says so. krel track and stats and
// the Scatter panel all take their fixes by it.
bool IsValidFix(const NavMsg& nav, bool validatedOnly);

// Local north, east, up metres around one reference, its earth-centred
// position and rotation worked out once: GeoToNeu for many points.
class NeuFrame {
 public:
  explicit NeuFrame(const GeoPoint& reference);
  void operator()(const GeoPoint& p, double& north, double& east, double& up) const;
  // The same for a point already turned earth-centred by GeoToEcef.
  void operator()(const EcefVector& q, double& north, double& east, double& up) const;

 private:
  EcefVector r_{};
  double sLat_ = 0.0, cLat_ = 0.0, sLon_ = 0.0, cLon_ = 0.0;
};

// The earth-centred vector of a geodetic point, as the figures work it out.
EcefVector GeoToEcef(const GeoPoint& p);

// Local north, east, up metres of `p` around `reference`.
void GeoToNeu(const GeoPoint& reference, const GeoPoint& p, double& north, double& east,
              double& up);

// The figures of `points` (at least one) around the origin, or their mean.
PositionStats ComputePositionStats(const std::vector<GeoPoint>& points,
                                   const std::optional<GeoPoint>& origin);

// Calls its argument with the earth-centred vector (GeoToEcef) of every
// point, in the same order each time.
using EcefVisit = std::function<void(const std::function<void(const EcefVector&)>&)>;

// The same figures of `count` points (at least one) that `visit` walks, read a
// few times over instead of held, for a day of fixes kept compactly.
// `quantiles` (0 to 1) asks for more nearest-rank percentiles of the
// horizontal error; they are written to `quantileValues` in that order.
PositionStats ComputePositionStats(size_t count, const EcefVisit& visit,
                                   const std::optional<GeoPoint>& origin,
                                   const std::vector<double>& quantiles = {},
                                   std::vector<double>* quantileValues = nullptr);
