// The valid fixes of a GPS-port stream or capture, for krel track and stats.
#pragma once

#include <functional>

#include "codec/krel.h"
#include "navmath/position_stats.h"  // IsValidFix

// What krel ttff waits for: a 3D solution (bits 0-2 of mode1 4 or 6) without
// bad DOP, validated (bit 1 of mode2) and with a tracker (bit 7 of mode2 clear).
bool IsValidated3dFix(const NavMsg& nav);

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

// Calls `onFix` for every valid fix of FILE, in order. As ReadGpsInput returns.
int ForEachValidFix(const char* command, const char* path, bool validatedOnly,
                    const std::function<void(const NavMsg& nav, const Fix& fix)>& onFix);
