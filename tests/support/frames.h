// Byte strings and frames built by hand, independent of the codec, so a test
// states what goes on the wire without trusting the code under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// "A0 A2 00 02" -> bytes (spaces are optional between pairs).
Bytes Hex(const std::string& text);

// Appends `value` high byte first, in `width` bytes.
void PutBe(Bytes& out, uint32_t value, int width);

// A0 A2, the 16-bit length, the payload, the low 16 bits of the byte sum (or
// `checksumWord` when it is given), B0 B3.
Bytes MakeFrame(const Bytes& payload, long checksumWord = -1);

// A text payload: the MID, then the characters without a terminator.
Bytes TextPayload(uint8_t mid, const std::string& text);

// A navigation payload (MID first) for `week` and `tow` (hundredths of a
// second): a fixed 3D fix with seven satellites, the same every time.
Bytes NavTimePayload(uint16_t week, uint32_t tow);

std::string AsString(const Bytes& bytes);

// "$<body>*hh\r\n" with the XOR checksum of the body.
std::string NmeaSentence(const std::string& body);

}  // namespace testsupport
