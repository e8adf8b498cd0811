#include "navmath/nmea.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "navmath/coords.h"

namespace {

// Powers of ten as single-precision constants: the scaling is done in float.
constexpr float kPow10[] = {1e0f, 1e1f, 1e2f, 1e3f,  1e4f,  1e5f, 1e6f,
                            1e7f, 1e8f, 1e9f, 1e10f, 1e11f, 1e12f};

// Truncation toward zero that saturates at the 32-bit limits (not-a-number gives 0),
// where a plain conversion of an out-of-range float is undefined.
int32_t SaturateToInt32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v < -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Minutes and seconds below 60 that round up to 60 in single precision would
// print as "60.0000"; keep them at the largest float below 60.
float BelowSixty(double v) {
  const float f = static_cast<float>(v);
  if (f >= 60.0f) return 59.99999619f;  // nextafterf(60, 0)
  return f;
}

// The printed height stays within its share of the 82 characters. Genuine
// positions from 32-bit metres lie well inside this; only points deep inside the
// earth, where three Newton steps do not converge, reach beyond it.
constexpr double kHeightLimit = 9999999999.9;

double PrintableHeight(double h) {
  if (std::isnan(h)) return 0.0;
  if (h > kHeightLimit) return kHeightLimit;
  if (h < -kHeightLimit) return -kHeightLimit;
  return h;
}

// Whole degrees (unsigned, for the field) and the minutes of one coordinate.
void SplitDegrees(double value, int& wholeDegrees, float& minutes) {
  const double whole = std::trunc(value);
  wholeDegrees = std::abs(static_cast<int>(std::fmax(-180.0, std::fmin(180.0, whole))));
  minutes = BelowSixty(std::fabs((value - whole) * 60.0));
}

}  // namespace

void AppendNmeaChecksum(char* body) {
  uint8_t sum = 0;
  std::size_t i = 0;
  for (; body[i] != '\0'; ++i) sum ^= static_cast<uint8_t>(body[i]);
  static const char kHex[] = "0123456789ABCDEF";
  body[i++] = '*';
  body[i++] = kHex[sum >> 4];
  body[i++] = kHex[sum & 0x0F];
  body[i++] = '\r';
  body[i++] = '\n';
  body[i] = '\0';
}

void FormatFixed(float value, int intDigits, int decimals, char* out) {
  if (decimals < 0) decimals = 0;
  if (decimals > 11) decimals = 11;
  if (intDigits < 0) intDigits = 0;

  // 64 bits so that negating the most negative value is defined.
  int64_t n = SaturateToInt32(value * kPow10[decimals + 1]);
  char* field = out;
  if (n < 0) {
    n = -n;
    // The sign takes the place of one integer digit; with none to give it is dropped
    // like any other character that does not fit.
    if (intDigits > 0) {
      *field++ = '-';
      --intDigits;
    }
  }
  n /= 10;  // the extra digit goes: truncation, not rounding

  const int width = intDigits + 1 + decimals;
  for (int i = width - 1; i >= 0; --i) {
    if (i == intDigits) {
      field[i] = '.';
      continue;
    }
    field[i] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  field[width] = '\0';
}

int BuildGgaSentence(const NavMsg& nav, char* out) {
  int quality;
  const int solution = NavFixType(nav.mode1);
  if (solution == NAV_FIX_NONE) {
    quality = 0;
  } else if (solution == NAV_FIX_DR) {
    quality = 6;  // dead reckoning: an estimated fix
  } else {
    quality = (nav.mode1 & NAV_MODE1_DGPS) ? 2 : 1;
  }

  double latitude = 0.0;
  double longitude = 0.0;
  double height = 0.0;
  ConvertNavSolution(nav, &latitude, &longitude, &height, nullptr, nullptr);
  if (!std::isfinite(latitude) || !std::isfinite(longitude)) latitude = longitude = 0.0;

  int hours = 0;
  int minutes = 0;
  double seconds = 0.0;
  GpsTowToUtcTime(nav.tow * 0.01, hours, minutes, seconds);
  char secondsText[7];  // "ss.sss"
  FormatFixed(BelowSixty(seconds), 2, 3, secondsText);

  int latDegrees = 0;
  int lonDegrees = 0;
  float latMinutes = 0.0f;
  float lonMinutes = 0.0f;
  SplitDegrees(latitude, latDegrees, latMinutes);
  SplitDegrees(longitude, lonDegrees, lonMinutes);
  char latText[8];  // "mm.mmmm"
  char lonText[8];
  FormatFixed(latMinutes, 2, 4, latText);
  FormatFixed(lonMinutes, 2, 4, lonText);

  const char northSouth = latitude >= 0.0 ? 'N' : 'S';
  const char eastWest = longitude < 0.0 ? 'W' : 'E';
  const double hdop = nav.hdop * 0.2;

  // Every field is bounded above, so the body always fits; the size passed keeps
  // room for the checksum and line end in any case.
  const int bodyMax = kNmeaSentenceChars - 5;
  std::snprintf(out, static_cast<std::size_t>(bodyMax) + 1,
                "$GPGGA,%02d%02d%s,%02d%s,%c,%03d%s,%c,%d,%02d,%.1f,%.1f,M,,,,",
                std::clamp(hours, 0, 23), std::clamp(minutes, 0, 59), secondsText,
                std::clamp(latDegrees, 0, 90), latText, northSouth, std::clamp(lonDegrees, 0, 180),
                lonText, eastWest, quality, nav.svCount, hdop, PrintableHeight(height));
  AppendNmeaChecksum(out + 1);
  return 0;
}
