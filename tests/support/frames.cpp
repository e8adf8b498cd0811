#include "tests/support/frames.h"

#include <cstdio>
#include <cstdlib>

namespace testsupport {

Bytes Hex(const std::string& text) {
  Bytes out;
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
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

Bytes MakeFrame(const Bytes& payload, long checksumWord) {
  Bytes frame = {0xA0, 0xA2};
  PutBe(frame, static_cast<uint32_t>(payload.size()), 2);
  frame.insert(frame.end(), payload.begin(), payload.end());
  uint32_t sum = 0;
  for (uint8_t b : payload) sum += b;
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

std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string NmeaSentence(const std::string& body) {
  uint8_t x = 0;
  for (char c : body) x ^= static_cast<uint8_t>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", x);
  return "$" + body + tail;
}

}  // namespace testsupport
