// Escaping and formatting for the report's page.
#include "tools/report_text.h"

#include <cmath>
#include <cstdarg>
#include <ctime>

std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '/' && i > 0 && text[i - 1] == '<') {
      out += "\\/";
    } else if (c < 0x20 || c >= 0x7f) {
      // Receiver text is not promised to be UTF-8: every byte outside ASCII
      // is kept as the character of its value.
      out += Format("\\u%04x", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string JsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  return Format("%.10g", value);
}

std::string JsonNumber(const std::optional<double>& value) {
  return value ? JsonNumber(*value) : "null";
}

std::string UtcText(double seconds) {
  const double whole = std::floor(seconds);
  int hundredths = static_cast<int>(std::lround((seconds - whole) * 100.0));
  time_t t = static_cast<time_t>(whole);
  if (hundredths == 100) ++t, hundredths = 0;
  tm parts{};
  gmtime_r(&t, &parts);
  return Format("%04d-%02d-%02dT%02d:%02d:%02d.%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, hundredths);
}

std::string DurationText(double seconds) {
  if (seconds < 60.0) return Format("%.1f s", seconds);
  const long long s = std::llround(seconds);
  if (s < 3600) return Format("%lld min %02lld s", s / 60, s % 60);
  return Format("%lld h %02lld min %02lld s", s / 3600, s / 60 % 60, s % 60);
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char small[256];
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  std::string out;
  if (n < static_cast<int>(sizeof small)) {
    out.assign(small, n > 0 ? static_cast<size_t>(n) : 0);
  } else {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}
