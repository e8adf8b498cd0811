// Strict number arguments: strtoll and strtod alone skip leading blanks and
// accept hexadecimal, "inf" and "nan", none of which a user means as a number.
// And the line that refuses a command line.
#include "tools/krel_args.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ParseWholeNumber(const char* text, long long lo, long long hi, long long& value) {
  if (text == nullptr) return false;
  const char* digits = text + (*text == '+' || *text == '-' ? 1 : 0);
  if (*digits == '\0') return false;
  for (const char* p = digits; *p != '\0'; ++p) {
    if (!IsDigit(*p)) return false;
  }
  errno = 0;
  char* end = nullptr;
  long long parsed = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed < lo || parsed > hi) return false;
  value = parsed;
  return true;
}

bool ParseDecimalNumber(const char* text, double lo, double hi, double& value) {
  if (text == nullptr || *text == '\0') return false;
  // Only what a plain decimal is made of; strtod then checks the order.
  if (text[std::strspn(text, "0123456789+-.eE")] != '\0') return false;
  errno = 0;
  char* end = nullptr;
  double parsed = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !(parsed >= lo && parsed <= hi)) return false;
  value = parsed;
  return true;
}

int ArgumentError(const char* command, const char* format, ...) {
  const std::string name = command != nullptr ? std::string("krel ") + command : "krel";
  // Built whole first, so the line reaches standard error in one write.
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  std::string what(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(what.data(), what.size() + 1, format, again);
  va_end(again);
  va_end(args);
  const std::string line = name + ": " + what + "; see " + name + " --help\n";
  std::fputs(line.c_str(), stderr);
  return kArgumentErrorStatus;
}
