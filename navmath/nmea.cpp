#include "navmath/nmea.h"

#include <cstddef>
#include <cstdint>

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

// Filled in shortly; kept linkable so callers build meanwhile.
void FormatFixed(float, int, int, char* out) { out[0] = '\0'; }

int BuildGgaSentence(const NavMsg&, char* out) {
  out[0] = '\0';
  return 0;
}
