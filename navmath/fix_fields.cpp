// A navigation record's fields in the units people read.
#include "navmath/fix_fields.h"

#include <cmath>
#include <cstdio>

#include "navmath/coords.h"

namespace {

// Leap seconds between GPS time and UTC, as the time of day uses.
constexpr double kGpsUtcOffset = 13.0;

// The civil date `days` after 1970-01-01 (proleptic Gregorian).
void CivilFromDays(long long days, int& year, int& month, int& day) {
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

Fix MakeFix(const NavMsg& nav) {
  Fix fix;
  ConvertNavSolution(nav, &fix.latitude, &fix.longitude, &fix.height, &fix.speed, &fix.heading);
  const int solution = NavFixType(nav.mode1);
  fix.threeD = solution == NAV_FIX_3D || solution == NAV_FIX_3D_LSQR;
  fix.dgps = (nav.mode1 & NAV_MODE1_DGPS) != 0;
  fix.validated = (nav.mode2 & NAV_MODE2_VALIDATED) != 0;
  fix.hdop = nav.hdop * 0.2;
  fix.satellites = nav.svCount;
  const double tow = nav.tow * 0.01;
  GpsTowToUtcTime(tow, fix.hour, fix.minute, fix.second);
  const long long week = nav.week <= 1024 ? nav.week + 1024 : nav.week;
  // The day the time of day belongs to: GPS days since 1980-01-06 (3657 days
  // after 1970-01-01), moved back by the leap seconds.
  const long long dayOfWeek = static_cast<long long>(std::floor((tow - kGpsUtcOffset) / 86400.0));
  CivilFromDays(3657 + week * 7 + dayOfWeek, fix.year, fix.month, fix.day);
  return fix;
}

void FormatFixTime(const Fix& fix, char* out, int size) {
  std::snprintf(out, static_cast<size_t>(size), "%04d-%02d-%02dT%02d:%02d:%06.3fZ", fix.year,
                fix.month, fix.day, fix.hour, fix.minute,
                std::floor(fix.second * 1000.0 + 0.5) / 1000.0 >= 60.0 ? 59.999 : fix.second);
}
