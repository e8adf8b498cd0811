#include "navmath/nmea_set.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "navmath/coords.h"

// Every field is bounded, so no sentence reaches the size snprintf is given
// (the randomised test holds each to 82 characters); that size is only the
// last guard, and cutting is what it should do.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif

namespace {

constexpr double kKnotsPerMps = 1.9438444924406048;
constexpr double kKmhPerMps = 3.6;
// GPS time runs ahead of UTC by this many seconds (the time of day counts it too).
constexpr double kLeapSeconds = 13.0;
constexpr int kBodyMax = kNmeaSentenceChars - 5;  // room left for "*hh\r\n"

int SolutionOf(const NavMsg& nav) { return NavFixType(nav.mode1); }
bool HasFix(const NavMsg& nav) { return SolutionOf(nav) != NAV_FIX_NONE; }
// Speed and course only where the receiver marks its velocity as given.
bool HasVelocity(const NavMsg& nav) {
  return HasFix(nav) && (nav.mode2 & NAV_MODE2_VELOCITY_VALID) != 0;
}

// The NMEA 2.3 mode indicator: autonomous, differential, estimated, none.
char ModeIndicator(const NavMsg& nav) {
  const int solution = SolutionOf(nav);
  if (solution == NAV_FIX_NONE) return 'N';
  if (solution == NAV_FIX_DR) return 'E';
  return (nav.mode1 & NAV_MODE1_DGPS) ? 'D' : 'A';
}

int Finish(char* out) {
  AppendNmeaChecksum(out + 1);
  return static_cast<int>(std::strlen(out));
}

// "hhmmss.sss" as the GGA sentence writes it; out holds 12 characters.
void TimeText(const NavMsg& nav, char* out) {
  int hours = 0;
  int minutes = 0;
  double seconds = 0.0;
  GpsTowToUtcTime(nav.tow * 0.01, hours, minutes, seconds);
  float s = static_cast<float>(seconds);
  if (s >= 60.0f) s = 59.99999619f;
  char secondsText[8];
  FormatFixed(s, 2, 3, secondsText);
  std::snprintf(out, 12, "%02d%02d%s", std::clamp(hours, 0, 23), std::clamp(minutes, 0, 59),
                secondsText);
}

// Writes n as exactly `digits` decimal digits; returns the end. Written by
// hand: the burst is built on the network thread for every record.
char* PutDigits(char* out, int64_t n, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  return out + digits;
}

// One coordinate's "dd(d)mm.mmmm" from its size in degrees, rounded to 0.0001
// minute; returns the end.
char* PutCoordinate(char* out, double degrees, int degreeDigits, int maxDegrees) {
  constexpr int64_t kUnitsPerDegree = 600000;  // 0.0001 minute
  double units = std::round(std::fabs(degrees) * static_cast<double>(kUnitsPerDegree));
  if (!(units <= static_cast<double>(maxDegrees) * kUnitsPerDegree))
    units = static_cast<double>(maxDegrees) * kUnitsPerDegree;
  const int64_t total = static_cast<int64_t>(units);
  const int64_t rest = total % kUnitsPerDegree;
  out = PutDigits(out, total / kUnitsPerDegree, degreeDigits);
  out = PutDigits(out, rest / 10000, 2);
  *out++ = '.';
  return PutDigits(out, rest % 10000, 4);
}

// True for a coordinate that prints as zero, whose hemisphere is then N or E.
bool PrintsAsZero(double degrees) { return std::round(std::fabs(degrees) * 600000.0) == 0.0; }

// The record's position in degrees and height above the ellipsoid; 0 for what
// does not convert to a finite number.
void FixPosition(const NavMsg& nav, double& latitude, double& longitude, double& height) {
  latitude = longitude = height = 0.0;
  ConvertNavSolution(nav, &latitude, &longitude, &height, nullptr, nullptr);
  if (!std::isfinite(latitude) || !std::isfinite(longitude)) latitude = longitude = 0.0;
  if (!std::isfinite(height)) height = 0.0;
}

// The position fields; empty ",,," without a fix.
void PositionText(const NavMsg& nav, char* out) {
  if (!HasFix(nav)) {
    std::snprintf(out, kNmeaCoordinatesMax, ",,,");
    return;
  }
  double latitude = 0.0;
  double longitude = 0.0;
  double height = 0.0;
  FixPosition(nav, latitude, longitude, height);
  FormatNmeaCoordinates(latitude, longitude, out);
}

// Metres to the printed tenth, never "-0.0".
double Tenths(double metres) { return std::round(metres * 10.0) / 10.0 + 0.0; }
// A mean sea level altitude within what the GGA's 82 characters leave it.
double PrintableAltitude(double metres) { return Tenths(std::clamp(metres, -999999.9, 999999.9)); }

// Speed and course over ground as the sentences print them: a course printed
// with one decimal keeps 359.96 from showing as 360.0.
void PrintedGroundVelocity(const NavMsg& nav, double& speed, double& course) {
  GroundVelocity(nav, speed, course);
  if (course >= 359.95) course = 0.0;
}

// Satellite number in NMEA terms: SBAS satellites (120 to 151) become 33 to 64.
int NmeaSatelliteId(int svid) { return (svid >= 120 && svid <= 151) ? svid - 87 : svid; }

}  // namespace

void FormatNmeaCoordinates(double latitudeDeg, double longitudeDeg, char* out) {
  if (!std::isfinite(latitudeDeg) || !std::isfinite(longitudeDeg)) latitudeDeg = longitudeDeg = 0.0;
  char* at = PutCoordinate(out, latitudeDeg, 2, 90);
  *at++ = ',';
  *at++ = latitudeDeg >= 0.0 || PrintsAsZero(latitudeDeg) ? 'N' : 'S';
  *at++ = ',';
  at = PutCoordinate(at, longitudeDeg, 3, 180);
  *at++ = ',';
  *at++ = longitudeDeg >= 0.0 || PrintsAsZero(longitudeDeg) ? 'E' : 'W';
  *at = '\0';
}

NmeaDate NavUtcDate(const NavMsg& nav) {
  const int week = nav.week <= 1024 ? nav.week + 1024 : nav.week;
  const double t = nav.tow * 0.01 - kLeapSeconds;
  const long days = static_cast<long>(week) * 7 + static_cast<long>(std::floor(t / 86400.0));
  using namespace std::chrono;
  const year_month_day date{sys_days{year{1980} / January / 6} + std::chrono::days{days}};
  return NmeaDate{static_cast<int>(date.year()),
                  static_cast<int>(static_cast<unsigned>(date.month())),
                  static_cast<int>(static_cast<unsigned>(date.day()))};
}

int BuildFixGgaSentence(const NavMsg& nav, GeoidModel& geoid, char* out) {
  char time[12];
  TimeText(nav, time);
  const int solution = SolutionOf(nav);
  if (solution == NAV_FIX_NONE) {
    std::snprintf(out, kBodyMax + 1, "$GPGGA,%s,,,,,0,%02d,%.1f,,,,,,", time, nav.svCount,
                  nav.hdop * 0.2);
    return Finish(out);
  }
  // The quality as the AUX relay's GGA gives it.
  const int quality = solution == NAV_FIX_DR ? 6 : (nav.mode1 & NAV_MODE1_DGPS) ? 2 : 1;
  double latitude = 0.0;
  double longitude = 0.0;
  double height = 0.0;
  FixPosition(nav, latitude, longitude, height);
  char position[kNmeaCoordinatesMax];
  FormatNmeaCoordinates(latitude, longitude, position);
  const double separation = geoid.Separation(latitude, longitude);
  std::snprintf(out, kBodyMax + 1, "$GPGGA,%s,%s,%d,%02d,%.1f,%.1f,M,%.1f,M,,", time, position,
                quality, nav.svCount, nav.hdop * 0.2, PrintableAltitude(height - separation),
                Tenths(separation));
  return Finish(out);
}

int BuildRmcSentence(const NavMsg& nav, char* out) {
  char time[12];
  TimeText(nav, time);
  char position[kNmeaCoordinatesMax];
  PositionText(nav, position);
  char velocity[24] = ",";
  if (HasVelocity(nav)) {
    double speed = 0.0;
    double course = 0.0;
    PrintedGroundVelocity(nav, speed, course);
    std::snprintf(velocity, sizeof velocity, "%.1f,%.1f", speed * kKnotsPerMps, course);
  }
  const NmeaDate date = NavUtcDate(nav);
  std::snprintf(out, kBodyMax + 1, "$GPRMC,%s,%c,%s,%s,%02d%02d%02d,,,%c", time,
                HasFix(nav) ? 'A' : 'V', position, velocity, date.day, date.month, date.year % 100,
                ModeIndicator(nav));
  return Finish(out);
}

int BuildVtgSentence(const NavMsg& nav, char* out) {
  if (!HasVelocity(nav)) {
    std::snprintf(out, kBodyMax + 1, "$GPVTG,,T,,M,,N,,K,%c", ModeIndicator(nav));
    return Finish(out);
  }
  double speed = 0.0;
  double course = 0.0;
  PrintedGroundVelocity(nav, speed, course);
  std::snprintf(out, kBodyMax + 1, "$GPVTG,%.1f,T,,M,%.1f,N,%.1f,K,%c", course,
                speed * kKnotsPerMps, speed * kKmhPerMps, ModeIndicator(nav));
  return Finish(out);
}

int BuildGsaSentence(const NavMsg& nav, char* out) {
  // 1 no fix, 2 two-dimensional (and the degraded and estimated fixes), 3 three-dimensional.
  const int solution = SolutionOf(nav);
  const int fixType = solution == 0 ? 1 : (solution == 4 || solution == 6) ? 3 : 2;
  int at = std::snprintf(out, kBodyMax + 1, "$GPGSA,A,%d", fixType);
  for (int i = 0; i < 12; ++i) {
    const int id = NmeaSatelliteId(nav.prn[i]);
    if (id > 0 && id < 100)
      at += std::snprintf(out + at, 4, ",%02d", id);
    else if (id >= 100)
      at += std::snprintf(out + at, 5, ",%03d", id);
    else
      out[at++] = ',';
  }
  std::snprintf(out + at, static_cast<size_t>(kBodyMax + 1 - at), ",,%.1f,", nav.hdop * 0.2);
  return Finish(out);
}

int BuildZdaSentence(const NavMsg& nav, char* out) {
  char time[12];
  TimeText(nav, time);
  const NmeaDate date = NavUtcDate(nav);
  std::snprintf(out, kBodyMax + 1, "$GPZDA,%s,%02d,%02d,%04d,00,00", time, date.day, date.month,
                std::clamp(date.year, 0, 9999));
  return Finish(out);
}

int BuildGsvSentences(const TrackerMsg& tracker, char* out) {
  const TrackerChannel* tracked[12];
  int count = 0;
  for (const TrackerChannel& channel : tracker.channel)
    if (channel.svid != 0) tracked[count++] = &channel;
  const int sentences = count == 0 ? 1 : (count + 3) / 4;
  int total = 0;
  for (int s = 0; s < sentences; ++s) {
    char* sentence = out + total;
    int at = std::snprintf(sentence, kBodyMax + 1, "$GPGSV,%d,%d,%02d", sentences, s + 1, count);
    for (int k = s * 4; k < count && k < s * 4 + 4; ++k) {
      const TrackerChannel& c = *tracked[k];
      int cnoSum = 0;
      for (uint8_t cno : c.cno) cnoSum += cno;
      const int snr = std::min(99, cnoSum / 10);
      const int elevation = std::min(90, c.elevation / 2);
      const int azimuth = (c.azimuth * 3 / 2) % 360;
      char snrText[4] = "";
      if (snr > 0) std::snprintf(snrText, sizeof snrText, "%02d", snr);
      at +=
          std::snprintf(sentence + at, static_cast<size_t>(kBodyMax + 1 - at), ",%02d,%02d,%03d,%s",
                        NmeaSatelliteId(c.svid) % 1000, elevation, azimuth, snrText);
    }
    total += Finish(sentence);
  }
  return total;
}

int BuildNavBurst(const NavMsg& nav, GeoidModel& geoid, char* out) {
  int n = BuildFixGgaSentence(nav, geoid, out);
  n += BuildRmcSentence(nav, out + n);
  n += BuildVtgSentence(nav, out + n);
  n += BuildGsaSentence(nav, out + n);
  n += BuildZdaSentence(nav, out + n);
  return n;
}
