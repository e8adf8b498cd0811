// The outside virtual port driver's greeting: four bytes the program writes to
// the driver's GPS-side port after opening it. Shared by the AUX dialog and the
// driver stand-in (krel vport), so both agree on the default.
#pragma once

#include <cstdint>

constexpr int kGreetingSize = 4;
// "KRVP": no frame start (A0) and no sentence start ('$'), so a reader of the
// relayed stream can tell it from data.
constexpr uint8_t kDefaultGreeting[kGreetingSize] = {0x4B, 0x52, 0x56, 0x50};
constexpr const char* kDefaultGreetingText = "4B525650";

// Reads four bytes from hex text ("4B525650", blanks allowed between digits).
// False, with `out` untouched, unless the text holds exactly eight hex digits.
inline bool ParseGreeting(const char* text, uint8_t out[kGreetingSize]) {
  if (text == nullptr) return false;
  uint8_t bytes[kGreetingSize] = {};
  int digits = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    char c = *p;
    if (c == ' ' || c == '\t') continue;
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      return false;
    }
    if (digits >= 2 * kGreetingSize) return false;
    bytes[digits / 2] = static_cast<uint8_t>(bytes[digits / 2] << 4 | v);
    ++digits;
  }
  if (digits != 2 * kGreetingSize) return false;
  for (int i = 0; i < kGreetingSize; ++i) out[i] = bytes[i];
  return true;
}
