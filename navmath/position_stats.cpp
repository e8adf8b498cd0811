// Position statistics on WGS 84.
#include "navmath/position_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>

#include "navmath/coords.h"

namespace {

// WGS 84 semi-major axis in metres and first eccentricity squared, the ellipsoid every conversion
// below uses.
constexpr double kA = 6378137.0;
constexpr double kE2 = 0.0066943799901413165;
constexpr double kRadPerDeg = 0.017453292519943295;
constexpr double kDegPerRad = 57.29577951308232;

// The ceil(p * n)-th smallest of `sorted` (nearest rank).
double NearestRank(const std::vector<double>& sorted, double p) {
  // Example: ten sorted errors with p = 0.95 give ceil(9.5) = 10, the largest; p = 0.5 gives rank
  // 5, sorted[4]. The clamp keeps p = 0 at rank 1, so callers pass a non-empty vector.
  size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size())));
  rank = std::clamp<size_t>(rank, 1, sorted.size());
  return sorted[rank - 1];
}

double SampleSd(const std::vector<double>& v) {
  // Two passes, first the mean and then the squared deviations, divided by n - 1; fewer than two
  // values give 0.
  if (v.size() < 2) return 0.0;
  double mean = 0.0;
  for (double x : v) mean += x;
  mean /= static_cast<double>(v.size());
  double sum = 0.0;
  for (double x : v) sum += (x - mean) * (x - mean);
  return std::sqrt(sum / static_cast<double>(v.size() - 1));
}

// The top 16 bits of a horizontal error's float: a key in the same order as
// the errors (non-negative floats order as their bits), 1/128 apart at most.
uint16_t OrderKey(double r) {
  // The top half of the float holds the sign, the 8 exponent bits and 7 mantissa bits, so the key
  // never decreases as r grows. Example: 1.0 is 0x3F800000, key 0x3F80; 1.5 is 0x3FC00000, key
  // 0x3FC0. Distinct errors may share a key, which is why ExactRanks measures again within a key.
  const float f = static_cast<float>(r);
  uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  return static_cast<uint16_t>(bits >> 16);
}

// The nearest-rank percentiles `ps` of the horizontal errors, exactly, from
// their keys (in point order): the key of each rank sought is found by
// counting, and only the points of those keys are measured again, in one
// walk over the points.
std::vector<double> ExactRanks(const std::vector<uint16_t>& keys, const std::vector<double>& ps,
                               const EcefVisit& visit, const NeuFrame& neu) {
  const size_t n = keys.size();
  // One counter per possible 16-bit key, a histogram of all n errors.
  std::vector<uint32_t> counts(65536);
  for (uint16_t k : keys) ++counts[k];
  struct Sought {
    size_t key = 0, within = 0;  // the rank among the errors of its key, from 0
  };
  std::vector<Sought> sought;
  std::map<size_t, std::vector<double>> same;  // the errors of each key sought
  for (double p : ps) {
    size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(n)));
    rank = std::clamp<size_t>(rank, 1, n);
    size_t below = 0;  // errors of smaller keys
    size_t key = 0;
    // Walks the histogram until the keys so far cover the rank. Example: key 5 counted 3 times and
    // key 6 counted 4 times, rank 5: key 5 leaves below = 3, key 6 reaches 7 >= 5, so the sought
    // error is the second smallest (within 1) of key 6.
    for (; below + counts[key] < rank; ++key) below += counts[key];
    sought.push_back({key, rank - below - 1});
    // Inserts an empty list, so the walk below collects that key's errors; percentiles landing on
    // the same key share one list.
    same[key];
  }
  size_t i = 0;
  // Pairs each visited point with its key by position, so this relies on visit giving the same
  // order as when the keys were made.
  visit([&](const EcefVector& q) {
    const auto at = same.find(keys[i++]);
    if (at == same.end()) return;
    double dn = 0.0, de = 0.0, du = 0.0;
    neu(q, dn, de, du);
    at->second.push_back(std::hypot(dn, de));
  });
  std::vector<double> out;
  for (const Sought& s : sought) {
    std::vector<double>& v = same[s.key];
    const auto at = v.begin() + static_cast<std::ptrdiff_t>(s.within);
    // Every smaller key holds only smaller errors, so the within-th smallest error of this key is
    // the rank-th overall; nth_element only reorders, so a list shared by two percentiles stays
    // valid.
    std::nth_element(v.begin(), at, v.end());
    out.push_back(*at);
  }
  return out;
}

}  // namespace

EcefVector GeoToEcef(const GeoPoint& p) {
  const double lat = p.latitudeDeg * kRadPerDeg;
  const double lon = p.longitudeDeg * kRadPerDeg;
  // Prime vertical radius of curvature at this latitude, from which the usual geodetic to
  // earth-centred formulas follow.
  const double n = kA / std::sqrt(1.0 - kE2 * std::sin(lat) * std::sin(lat));
  return EcefVector{(n + p.height) * std::cos(lat) * std::cos(lon),
                    (n + p.height) * std::cos(lat) * std::sin(lon),
                    (n * (1.0 - kE2) + p.height) * std::sin(lat)};
}

bool IsValidFix(const NavMsg& nav, bool validatedOnly) {
  const int solution = NavFixType(nav.mode1);
  // The validated bit is checked only on request; the solution type must then fall between 2D and
  // 3D least squares with the bad-DOP bit clear.
  if (validatedOnly && (nav.mode2 & NAV_MODE2_VALIDATED) == 0) return false;
  return (nav.mode1 & NAV_MODE1_BAD_DOP) == 0 && solution >= NAV_FIX_2D &&
         solution <= NAV_FIX_3D_LSQR;
}

NeuFrame::NeuFrame(const GeoPoint& reference) {
  r_ = GeoToEcef(reference);
  const double lat = reference.latitudeDeg * kRadPerDeg;
  const double lon = reference.longitudeDeg * kRadPerDeg;
  sLat_ = std::sin(lat), cLat_ = std::cos(lat);
  sLon_ = std::sin(lon), cLon_ = std::cos(lon);
}

void NeuFrame::operator()(const GeoPoint& p, double& north, double& east, double& up) const {
  (*this)(GeoToEcef(p), north, east, up);
}

void NeuFrame::operator()(const EcefVector& q, double& north, double& east, double& up) const {
  const double dx = q.x - r_.x, dy = q.y - r_.y, dz = q.z - r_.z;
  // Rows are the north, east and up unit vectors at the reference. Example: at latitude 0,
  // longitude 0 north is dz, east is dy and up is dx.
  north = -sLat_ * cLon_ * dx - sLat_ * sLon_ * dy + cLat_ * dz;
  east = -sLon_ * dx + cLon_ * dy;
  up = cLat_ * cLon_ * dx + cLat_ * sLon_ * dy + sLat_ * dz;
}

void GeoToNeu(const GeoPoint& reference, const GeoPoint& p, double& north, double& east,
              double& up) {
  const NeuFrame frame(reference);
  frame(p, north, east, up);
}

PositionStats ComputePositionStats(const std::vector<GeoPoint>& points,
                                   const std::optional<GeoPoint>& origin) {
  PositionStats s;
  s.count = static_cast<int>(points.size());
  if (points.empty()) return s;
  EcefVector sum{0.0, 0.0, 0.0};
  for (const GeoPoint& p : points) {
    const EcefVector e = GeoToEcef(p);
    sum.x += e.x;
    sum.y += e.y;
    sum.z += e.z;
  }
  const double n = static_cast<double>(points.size());
  GeodeticPosition mean;
  // The mean is taken in earth-centred coordinates and only then made geodetic; EcefToGeodetic
  // gives radians, hence kDegPerRad.
  EcefToGeodetic(EcefVector{sum.x / n, sum.y / n, sum.z / n}, mean);
  s.mean = GeoPoint{mean.latitude * kDegPerRad, mean.longitude * kDegPerRad, mean.height};
  s.reference = origin ? *origin : s.mean;

  std::vector<double> north, east, up, horizontal;
  double sumR2 = 0.0;
  for (const GeoPoint& p : points) {
    double dn = 0.0, de = 0.0, du = 0.0;
    // Builds a new frame for each point; the results match a single NeuFrame reused.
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
  // With the mean as reference these offsets are zero up to rounding.
  GeoToNeu(s.reference, s.mean, s.meanNorth, s.meanEast, s.meanUp);
  s.sdNorth = SampleSd(north);
  s.sdEast = SampleSd(east);
  s.sdUp = SampleSd(up);
  std::sort(horizontal.begin(), horizontal.end());
  s.cep50 = NearestRank(horizontal, 0.50);
  s.cep95 = NearestRank(horizontal, 0.95);
  // Example: errors 3 and 4 m give a mean r^2 of 12.5, so 2DRMS = 2 * 3.54 = 7.07 m.
  s.drms2 = 2.0 * std::sqrt(sumR2 / n);
  return s;
}

PositionStats ComputePositionStats(size_t count, const EcefVisit& visit,
                                   const std::optional<GeoPoint>& origin,
                                   const std::vector<double>& quantiles,
                                   std::vector<double>* quantileValues) {
  PositionStats s;
  s.count = static_cast<int>(count);
  // No points: only the count is set, every figure stays 0.
  if (count == 0) return s;
  // The same sums in the same order as the stored points' version above, so
  // the figures are the same to the last bit.
  EcefVector sum{0.0, 0.0, 0.0};
  // First walk: the earth-centred sum for the mean.
  visit([&](const EcefVector& e) {
    sum.x += e.x;
    sum.y += e.y;
    sum.z += e.z;
  });
  const double n = static_cast<double>(count);
  GeodeticPosition mean;
  EcefToGeodetic(EcefVector{sum.x / n, sum.y / n, sum.z / n}, mean);
  s.mean = GeoPoint{mean.latitude * kDegPerRad, mean.longitude * kDegPerRad, mean.height};
  s.reference = origin ? *origin : s.mean;

  // One frame for every point, so the rotation is worked out once.
  const NeuFrame neu(s.reference);
  // Two bytes per point instead of the errors themselves; the percentiles are recovered from these
  // keys.
  std::vector<uint16_t> keys(count);
  double sumN = 0.0, sumE = 0.0, sumU = 0.0, sumR2 = 0.0;
  size_t i = 0;
  // Second walk: component sums, keys, sum of r^2 and the largest errors.
  visit([&](const EcefVector& q) {
    double dn = 0.0, de = 0.0, du = 0.0;
    neu(q, dn, de, du);
    sumN += dn;
    sumE += de;
    sumU += du;
    const double r = std::hypot(dn, de);
    keys[i++] = OrderKey(r);
    sumR2 += r * r;
    s.maxHorizontal = std::max(s.maxHorizontal, r);
    s.max3d = std::max(s.max3d, std::sqrt(r * r + du * du));
  });
  GeoToNeu(s.reference, s.mean, s.meanNorth, s.meanEast, s.meanUp);
  // Third walk for the deviations, taken about sumN / n just as SampleSd takes them about its
  // mean; a single point leaves them 0.
  if (count > 1) {
    double ssN = 0.0, ssE = 0.0, ssU = 0.0;
    visit([&](const EcefVector& q) {
      double dn = 0.0, de = 0.0, du = 0.0;
      neu(q, dn, de, du);
      ssN += (dn - sumN / n) * (dn - sumN / n);
      ssE += (de - sumE / n) * (de - sumE / n);
      ssU += (du - sumU / n) * (du - sumU / n);
    });
    s.sdNorth = std::sqrt(ssN / (n - 1.0));
    s.sdEast = std::sqrt(ssE / (n - 1.0));
    s.sdUp = std::sqrt(ssU / (n - 1.0));
  }
  // CEP50 and CEP95 come first, so ranks[0] and ranks[1] are the CEPs and the rest follow the
  // caller's quantiles in order.
  std::vector<double> ps{0.50, 0.95};
  ps.insert(ps.end(), quantiles.begin(), quantiles.end());
  // ExactRanks makes a fourth walk over the points.
  const std::vector<double> ranks = ExactRanks(keys, ps, visit, neu);
  s.cep50 = ranks[0];
  s.cep95 = ranks[1];
  s.drms2 = 2.0 * std::sqrt(sumR2 / n);
  if (quantileValues != nullptr) quantileValues->assign(ranks.begin() + 2, ranks.end());
  return s;
}
