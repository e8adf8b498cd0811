// A navigation record's fields in the units people read: degrees, metres,
// m/s and the UTC time of day, for the tools, reports and publishers alike.
#pragma once

#include "codec/krel.h"

struct Fix {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  double second = 0.0;
  double latitude = 0.0, longitude = 0.0, height = 0.0;  // degrees, metres
  double speed = 0.0, heading = 0.0;                     // m/s, degrees from north
  bool threeD = false;
  bool dgps = false;
  bool validated = false;
  double hdop = 0.0;
  int satellites = 0;
};

// The fix's fields; the time is UTC from the week (a week of 1024 or less is
// taken as after the first rollover, as the Position page does) and time of week.
Fix MakeFix(const NavMsg& nav);

// "2026-12-16T10:17:23.780Z"; `out` holds 32 characters.
void FormatFixTime(const Fix& fix, char* out, int size);
