// Number arguments of the krel subcommands, read strictly: the whole text must
// be the number, so " 5", "5x", "" or "+-" are refused rather than half-read.
// And the one way a subcommand says its command line is wrong.
#pragma once

// An optional sign and decimal digits, within [lo, hi].
bool ParseWholeNumber(const char* text, long long lo, long long hi, long long& value);
// A plain decimal number ("2", "0.5", "-1.5e3"), within [lo, hi]. No blanks,
// no hexadecimal, no "inf" or "nan".
bool ParseDecimalNumber(const char* text, double lo, double hi, double& value);

// The exit status of a wrong command line.
constexpr int kArgumentErrorStatus = 2;

// Says what was wrong with the command line of `command` ("run"; null for krel
// itself) in one line on standard error, with a pointer to its help and no
// usage text after it:
//   krel run: --stats needs a number of seconds from 0.1 to 86400; see krel run --help
// Returns kArgumentErrorStatus.
__attribute__((format(printf, 2, 3))) int ArgumentError(const char* command, const char* format,
                                                        ...);
