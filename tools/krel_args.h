// Number arguments of the krel subcommands, read strictly: the whole text must
// be the number, so " 5", "5x", "" or "+-" are refused rather than half-read.
#pragma once

// An optional sign and decimal digits, within [lo, hi].
bool ParseWholeNumber(const char* text, long long lo, long long hi, long long& value);
// A plain decimal number ("2", "0.5", "-1.5e3"), within [lo, hi]. No blanks,
// no hexadecimal, no "inf" or "nan".
bool ParseDecimalNumber(const char* text, double lo, double hi, double& value);
