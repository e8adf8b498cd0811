// NMEA 0183 output: the checksum, fixed-point numbers and the GGA sentence.
#pragma once

#include "codec/krel.h"

// The longest GGA sentence, CR LF included (the NMEA 0183 limit).
constexpr int kNmeaSentenceChars = 82;
// A buffer for the longest GGA sentence with CR LF, plus its NUL.
constexpr int kNmeaSentenceMax = kNmeaSentenceChars + 1;

// `body` points behind the "$" of a NUL-terminated sentence; appends "*hh\r\n".
// The buffer needs room for five more characters.
void AppendNmeaChecksum(char* body);
// Fixed-point text, truncated: exactly intDigits integer digits and decimals
// decimals (a minus sign takes one integer digit; what does not fit is dropped).
// intDigits + decimals + 1 is at most 20, decimals at most 11.
void FormatFixed(float value, int intDigits, int decimals, char* out);
// The complete GGA sentence for the record, CR LF included; at most 82 characters
// (out needs kNmeaSentenceMax bytes). Returns 0.
int BuildGgaSentence(const NavMsg& nav, char* out);
