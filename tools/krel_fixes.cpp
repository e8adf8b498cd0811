// Valid fixes and their fields.
#include "tools/krel_fixes.h"

#include <cstring>

#include "tools/krel_input.h"

// A 3D solution type alone is not enough: a set bad-DOP bit in mode1, an unset validated bit in
// mode2 or a set no-tracker bit in mode2 each reject the fix.
bool IsValidated3dFix(const NavMsg& nav) {
  const int solution = NavFixType(nav.mode1);
  return (solution == NAV_FIX_3D || solution == NAV_FIX_3D_LSQR) &&
         (nav.mode1 & NAV_MODE1_BAD_DOP) == 0 && (nav.mode2 & NAV_MODE2_VALIDATED) != 0 &&
         (nav.mode2 & NAV_MODE2_NO_TRACKER) == 0;
}

int ForEachValidFix(const char* command, const char* path, bool validatedOnly,
                    const std::function<void(const NavMsg& nav, const Fix& fix)>& onFix) {
  return DecodeGpsInput(command, path, [&](uint32_t mid, const uint8_t* record, int32_t) {
    if (mid != MID_NAV) return;
    NavMsg nav;
    // The navigation record is copied out of the byte buffer rather than read in place; fixes
    // reach onFix in stream order, and the status returned is DecodeGpsInput's.
    std::memcpy(&nav, record, sizeof nav);
    if (IsValidFix(nav, validatedOnly)) onFix(nav, MakeFix(nav));
  });
}
