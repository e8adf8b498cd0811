// NMEA 0183 output: the checksum, fixed-point numbers and the GGA sentence.
#pragma once

#include "codec/krel.h"

// The longest GGA sentence with CR LF, plus its NUL.
constexpr int kNmeaSentenceMax = 82;

// `body` points behind the "$" of a NUL-terminated sentence; appends "*hh\r\n".
void AppendNmeaChecksum(char* body);
// Fixed-point text, truncated: exactly intDigits integer digits and decimals
// decimals (a minus sign takes one integer digit).
void FormatFixed(float value, int intDigits, int decimals, char* out);
// The complete GGA sentence for the record, CR LF included; at most 82 characters.
int BuildGgaSentence(const NavMsg& nav, char* out);
