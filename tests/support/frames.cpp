/*
 * Builds test byte sequences. A frame is A0 A2, a two-byte big-endian payload length, the payload,
 * a two-byte checksum and B0 B3. The file also has hex-text parsing, sample payloads and NMEA
 * sentences with their XOR checksum.
 */
#include "tests/support/frames.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace testsupport {

Bytes Hex(const std::string& text) {
  Bytes out;
  // Spaces are skipped and each other pair of characters is parsed as one hex byte, so "A0 A2"
  // gives {0xA0, 0xA2}; a lone last character is parsed on its own.
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    i += 2;
  }
  return out;
}

void PutBe(Bytes& out, uint32_t value, int width) {
  // Bytes are written most significant first: 0x1234 with width 2 gives 12 34.
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

Bytes MakeFrame(const Bytes& payload, long checksumWord) {
  Bytes frame = {0xA0, 0xA2};
  PutBe(frame, static_cast<uint32_t>(payload.size()), 2);
  frame.insert(frame.end(), payload.begin(), payload.end());
  uint32_t sum = 0;
  for (uint8_t b : payload) sum += b;
  // A negative checksumWord means computed: the byte sum of the payload kept to 16 bits, so {0xFF,
  // 0x02} gives 0x0101. Any other value is written as given.
  const uint32_t word = checksumWord < 0 ? (sum & 0xFFFF) : static_cast<uint32_t>(checksumWord);
  PutBe(frame, word, 2);
  frame.push_back(0xB0);
  frame.push_back(0xB3);
  return frame;
}

Bytes TextPayload(uint8_t mid, const std::string& text) {
  Bytes p = {mid};
  p.insert(p.end(), text.begin(), text.end());
  return p;
}

Bytes NavTimePayload(uint16_t week, uint32_t tow) {
  // The payload is 41 bytes of zeros, with week big-endian at 22 to 23 and tow at 24 to 27. A
  // count of 7 sits at 28, followed by the bytes 1, 4, … 19.
  Bytes p(41, 0);
  p[0] = 2;  // navigation
  const uint8_t position[12] = {0xFF, 0xD7, 0x0A, 0xFD, 0xFF, 0xBE,
                                0x31, 0x84, 0x00, 0x3A, 0xA7, 0x6D};
  std::copy(position, position + sizeof position, p.begin() + 1);
  p[19] = 0x04;  // a 3D fix
  p[20] = 6;
  p[21] = 0x12;
  p[22] = static_cast<uint8_t>(week >> 8);
  p[23] = static_cast<uint8_t>(week);
  p[24] = static_cast<uint8_t>(tow >> 24);
  p[25] = static_cast<uint8_t>(tow >> 16);
  p[26] = static_cast<uint8_t>(tow >> 8);
  p[27] = static_cast<uint8_t>(tow);
  p[28] = 7;
  for (int i = 0; i < 7; ++i) p[29 + i] = static_cast<uint8_t>(3 * i + 1);
  return p;
}

std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string NmeaSentence(const std::string& body) {
  uint8_t x = 0;
  // The XOR covers the body only, without '$'; %02X gives upper-case digits.
  for (char c : body) x ^= static_cast<uint8_t>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", x);
  return "$" + body + tail;
}

}  // namespace testsupport
