// Position statistics on WGS 84.
#include "navmath/position_stats.h"

#include <algorithm>
#include <cmath>

#include "navmath/coords.h"

namespace {

constexpr double kA = 6378137.0;
constexpr double kE2 = 0.0066943799901413165;
constexpr double kRadPerDeg = 0.017453292519943295;
constexpr double kDegPerRad = 57.29577951308232;

EcefVector ToEcef(const GeoPoint& p) {
  const double lat = p.latitudeDeg * kRadPerDeg;
  const double lon = p.longitudeDeg * kRadPerDeg;
  const double n = kA / std::sqrt(1.0 - kE2 * std::sin(lat) * std::sin(lat));
  return EcefVector{(n + p.height) * std::cos(lat) * std::cos(lon),
                    (n + p.height) * std::cos(lat) * std::sin(lon),
                    (n * (1.0 - kE2) + p.height) * std::sin(lat)};
}

// The ceil(p * n)-th smallest of `sorted` (nearest rank).
double NearestRank(const std::vector<double>& sorted, double p) {
  size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size())));
  rank = std::clamp<size_t>(rank, 1, sorted.size());
  return sorted[rank - 1];
}

double SampleSd(const std::vector<double>& v) {
  if (v.size() < 2) return 0.0;
  double mean = 0.0;
  for (double x : v) mean += x;
  mean /= static_cast<double>(v.size());
  double sum = 0.0;
  for (double x : v) sum += (x - mean) * (x - mean);
  return std::sqrt(sum / static_cast<double>(v.size() - 1));
}

}  // namespace

bool IsValidFix(const NavMsg& nav, bool validatedOnly) {
  const int solution = NavFixType(nav.mode1);
  if (validatedOnly && (nav.mode2 & NAV_MODE2_VALIDATED) == 0) return false;
  return (nav.mode1 & NAV_MODE1_BAD_DOP) == 0 && solution >= NAV_FIX_2D &&
         solution <= NAV_FIX_3D_LSQR;
}

void GeoToNeu(const GeoPoint& reference, const GeoPoint& p, double& north, double& east,
              double& up) {
  const EcefVector r = ToEcef(reference);
  const EcefVector q = ToEcef(p);
  const double dx = q.x - r.x, dy = q.y - r.y, dz = q.z - r.z;
  const double lat = reference.latitudeDeg * kRadPerDeg;
  const double lon = reference.longitudeDeg * kRadPerDeg;
  const double sLat = std::sin(lat), cLat = std::cos(lat);
  const double sLon = std::sin(lon), cLon = std::cos(lon);
  north = -sLat * cLon * dx - sLat * sLon * dy + cLat * dz;
  east = -sLon * dx + cLon * dy;
  up = cLat * cLon * dx + cLat * sLon * dy + sLat * dz;
}

PositionStats ComputePositionStats(const std::vector<GeoPoint>& points,
                                   const std::optional<GeoPoint>& origin) {
  PositionStats s;
  s.count = static_cast<int>(points.size());
  if (points.empty()) return s;
  EcefVector sum{0.0, 0.0, 0.0};
  for (const GeoPoint& p : points) {
    const EcefVector e = ToEcef(p);
    sum.x += e.x;
    sum.y += e.y;
    sum.z += e.z;
  }
  const double n = static_cast<double>(points.size());
  GeodeticPosition mean;
  EcefToGeodetic(EcefVector{sum.x / n, sum.y / n, sum.z / n}, mean);
  s.mean = GeoPoint{mean.latitude * kDegPerRad, mean.longitude * kDegPerRad, mean.height};
  s.reference = origin ? *origin : s.mean;

  std::vector<double> north, east, up, horizontal;
  double sumR2 = 0.0;
  for (const GeoPoint& p : points) {
    double dn = 0.0, de = 0.0, du = 0.0;
    GeoToNeu(s.reference, p, dn, de, du);
    north.push_back(dn);
    east.push_back(de);
    up.push_back(du);
    const double r = std::hypot(dn, de);
    horizontal.push_back(r);
    sumR2 += r * r;
    s.maxHorizontal = std::max(s.maxHorizontal, r);
    s.max3d = std::max(s.max3d, std::sqrt(r * r + du * du));
  }
  GeoToNeu(s.reference, s.mean, s.meanNorth, s.meanEast, s.meanUp);
  s.sdNorth = SampleSd(north);
  s.sdEast = SampleSd(east);
  s.sdUp = SampleSd(up);
  std::sort(horizontal.begin(), horizontal.end());
  s.cep50 = NearestRank(horizontal, 0.50);
  s.cep95 = NearestRank(horizontal, 0.95);
  s.drms2 = 2.0 * std::sqrt(sumR2 / n);
  return s;
}
