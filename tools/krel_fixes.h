// The valid fixes of a GPS-port stream or capture, for krel track and stats.
#pragma once

#include <functional>

#include "codec/krel.h"
#include "navmath/fix_fields.h"      // Fix, MakeFix
#include "navmath/position_stats.h"  // IsValidFix

// What krel ttff waits for: a 3D solution (bits 0-2 of mode1 4 or 6) without
// bad DOP, validated (bit 1 of mode2) and with a tracker (bit 7 of mode2 clear).
bool IsValidated3dFix(const NavMsg& nav);

// Calls `onFix` for every valid fix of FILE, in order. As ReadGpsInput returns.
int ForEachValidFix(const char* command, const char* path, bool validatedOnly,
                    const std::function<void(const NavMsg& nav, const Fix& fix)>& onFix);
