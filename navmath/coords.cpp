#include "navmath/coords.h"

#include <cmath>
#include <cstdint>

namespace {

// WGS-84 and the values derived from it, as the receiver software holds them.
constexpr double kA = 6378137.0;
constexpr double kE2 = 0.0066943799901413165;
constexpr double kOneMinusE2 = 0.9933056200098587;
constexpr double kInvA2 = 2.458172257647332e-14;
constexpr double kE4 = 4.481472345240445e-05;
constexpr double kTwoE4 = 8.96294469048089e-05;
constexpr double kOneMinusE2OverE2 = 148.3790315865966;
constexpr double kDegPerRad = 57.29577951308232;
constexpr double kRadPerDeg = 0.017453292519943295;
constexpr double kMetresPerDegree = 111199.233;
constexpr double kGpsUtcOffset = 13.0;
constexpr double kHalfPi = 1.5707963267948966;

// Truncates toward zero into a screen coordinate; values beyond the 32-bit range
// (or not numbers at all) would be undefined in a plain conversion.
int32_t TruncateToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

void EcefToGeodetic(EcefVector in, GeodeticPosition& out) {
  const double p2 = in.x * in.x + in.y * in.y;
  const double s = p2 * kInvA2;
  const double zz = in.z * in.z * kInvA2;
  const double t = kOneMinusE2 * zz;
  const double q = s + t - kE4;

  // Fixed count of Newton steps on the quartic in k: constant cost, no trigonometry.
  double k = kE2;
  for (int i = 0; i < 3; ++i) {
    const double k2 = k * k;
    const double k3 = k2 * k;
    const double k4 = k3 * k;
    const double f = t * k4 + 2.0 * t * k3 + q * k2 - kTwoE4 * k - kE4;
    const double df = 4.0 * t * k3 + 6.0 * t * k2 + 2.0 * q * k - kTwoE4;
    k -= f / df;
  }

  if (in.x == 0.0 && in.y == 0.0) {
    out.longitude = 0.0;
    out.latitude = in.z >= 0.0 ? kHalfPi : -kHalfPi;
  } else {
    out.latitude = std::atan2(in.z * (1.0 + k), std::sqrt(p2));
    out.longitude = std::atan2(in.y, in.x);
  }
  const double onePlusK = 1.0 + k;
  out.height = kA * std::sqrt(s / (onePlusK * onePlusK) + zz) * (1.0 - k * kOneMinusE2OverE2);
}

void NedRotation(double latitude, double longitude, NedMatrix& out) {
  const double sinLat = std::sin(latitude);
  const double cosLat = std::cos(latitude);
  const double sinLon = std::sin(longitude);
  const double cosLon = std::cos(longitude);
  out.m[0] = -sinLat * cosLon;
  out.m[1] = -sinLat * sinLon;
  out.m[2] = cosLat;
  out.m[3] = -sinLon;
  out.m[4] = cosLon;
  out.m[5] = 0.0;
  out.m[6] = -cosLat * cosLon;
  out.m[7] = -cosLat * sinLon;
  out.m[8] = -sinLat;
}

void ConvertNavSolution(const NavMsg& nav, double* latitudeDeg, double* longitudeDeg,
                        double* height, double* speed, double* heading) {
  const double vx = nav.vx;
  const double vy = nav.vy;
  const double vz = nav.vz;

  if (latitudeDeg || longitudeDeg || height || heading) {
    GeodeticPosition pos;
    EcefToGeodetic(EcefVector{static_cast<double>(nav.x), static_cast<double>(nav.y),
                              static_cast<double>(nav.z)},
                   pos);
    if (latitudeDeg) *latitudeDeg = pos.latitude * kDegPerRad;
    if (longitudeDeg) *longitudeDeg = pos.longitude * kDegPerRad;
    if (height) *height = pos.height;
    if (heading) {
      NedMatrix ned;
      NedRotation(pos.latitude, pos.longitude, ned);
      const double vNorth = ned.m[0] * vx + ned.m[1] * vy + ned.m[2] * vz;
      const double vEast = ned.m[3] * vx + ned.m[4] * vy + ned.m[5] * vz;
      double h = std::atan2(vEast, vNorth) * kDegPerRad;
      if (h < 0.0) h += 360.0;
      // A bearing a hair west of north would round up to 360, and a negative zero
      // would print as "-0": both mean north.
      if (!(h > 0.0) || h >= 360.0) h = 0.0;
      *heading = h;
    }
  }
  if (speed) *speed = std::sqrt(vx * vx + vy * vy + vz * vz) * 0.125;
}

void GroundVelocity(const NavMsg& nav, double& speed, double& course) {
  GeodeticPosition pos;
  EcefToGeodetic(EcefVector{static_cast<double>(nav.x), static_cast<double>(nav.y),
                            static_cast<double>(nav.z)},
                 pos);
  NedMatrix ned;
  NedRotation(pos.latitude, pos.longitude, ned);
  const double vx = nav.vx * 0.125;
  const double vy = nav.vy * 0.125;
  const double vz = nav.vz * 0.125;
  const double north = ned.m[0] * vx + ned.m[1] * vy + ned.m[2] * vz;
  const double east = ned.m[3] * vx + ned.m[4] * vy + ned.m[5] * vz;
  speed = std::sqrt(north * north + east * east);
  if (!std::isfinite(speed)) speed = 0.0;
  course = std::atan2(east, north) * kDegPerRad;
  if (course < 0.0) course += 360.0;
  if (!(course >= 0.0) || course >= 360.0) course = 0.0;
}

double MetresPerDegreeLongitude(double latitudeDeg) {
  return std::cos(latitudeDeg * kRadPerDeg) * kMetresPerDegree;
}

void GpsTowToUtcTime(double towSeconds, int& hours, int& minutes, double& seconds) {
  double t = towSeconds - kGpsUtcOffset;
  if (!std::isfinite(t)) t = 0.0;  // no time of day to be had; avoid undefined conversions
  t -= 86400.0 * std::floor(t / 86400.0);
  // A tiny negative t (a tow just under 13 s) rounds up to a full day: that is midnight.
  if (t >= 86400.0 || t < 0.0) t = 0.0;

  // Each quotient may round up to the next whole number when t sits just below
  // it; step back one unit then so every part stays within its range.
  int h = static_cast<int>(std::floor(t / 3600.0));
  t -= 3600.0 * h;
  if (t < 0.0) {
    --h;
    t += 3600.0;
  }
  int m = static_cast<int>(std::floor(t / 60.0));
  t -= 60.0 * m;
  if (t < 0.0) {
    --m;
    t += 60.0;
  }
  hours = h;
  minutes = m;
  seconds = t;
}

ScreenPoint PolarToScreen(const PolarPoint& p, ScreenPoint origin, double rotation) {
  const double theta = p.angle + rotation;
  const double x = origin.x + p.radius * std::sin(theta);
  const double y = origin.y - p.radius * std::cos(theta);
  return ScreenPoint{TruncateToInt32(x), TruncateToInt32(y)};
}
