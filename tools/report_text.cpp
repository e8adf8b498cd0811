// Escaping and formatting for the report's page.
#include "tools/report_text.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <ctime>

namespace {

// One character of `text` at `i`: a valid UTF-8 sequence (no overlong form,
// surrogate or value past U+10FFFF), else the single byte as the character of
// its value.
struct Char {
  uint32_t code;
  size_t length;
};

Char NextChar(const std::string& text, size_t i) {
  const auto byte = [&text](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  uint32_t code = 0, least = 0;
  if ((lead & 0xe0) == 0xc0) {
    length = 2, code = lead & 0x1fu, least = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3, code = lead & 0x0fu, least = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4, code = lead & 0x07u, least = 0x10000;
  } else {
    return {lead, 1};
  }
  // A sequence cut off by the end of the text falls back to the lone lead byte, so the caller
  // advances one byte and never reads past size().
  if (i + length > text.size()) return {lead, 1};
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return {lead, 1};
    code = code << 6 | (byte(i + k) & 0x3fu);
  }
  // `least` is the smallest value that needs this length. C0 80 would give 0, below 0x80, so it is
  // overlong and rejected, and each byte is then taken alone.
  if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return {lead, 1};
  return {code, length};
}

// NextChar yields only valid scalar values or single bytes up to 0xFF, so each code falls in one
// of these four ranges. A lone Latin-1 0xE9 comes out as C3 A9.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3f));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

}  // namespace

std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const Char c = NextChar(text, i);
    i += c.length;
    switch (c.code) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // Tab and line feed read as themselves; any other control character
        // would be dropped or changed by the parser as raw text.
        if ((c.code < 0x20 && c.code != '\t' && c.code != '\n') || c.code == 0x7f)
          out += Format("&#x%X;", c.code);
        else
          AppendUtf8(out, c.code);
    }
  }
  return out;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size();) {
    const Char c = NextChar(text, i);
    i += c.length;
    if (c.code == '"' || c.code == '\\') {
      out += '\\';
      out += static_cast<char>(c.code);
    } else if (c.code < 0x20 || c.code == 0x7f || c.code == '<' || c.code == '>' || c.code == '&' ||
               c.code == 0x2028 || c.code == 0x2029) {
      // Every escaped code is at most 0x2029, so four hex digits suffice.
      out += Format("\\u%04x", c.code);
    } else {
      AppendUtf8(out, c.code);
    }
  }
  return out + "\"";
}

std::string JsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  // Ten significant digits, so 1234.56789012 is written as 1234.56789.
  return Format("%.10g", value);
}

std::string JsonNumber(const std::optional<double>& value) {
  return value ? JsonNumber(*value) : "null";
}

std::string UtcText(double seconds) {
  const double whole = std::floor(seconds);
  // floor keeps the fraction in [0, 1), even for negative times. Rounding can reach 100: a
  // fraction of .996 becomes 100 hundredths, which the next line carries into the following second
  // as .00.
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
  // From one minute up the text is in whole seconds, so 3599.6 rounds to 3600 and reads 1 h 00 min
  // 00 s.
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
  // The first attempt formats from a copy because vsnprintf consumes the argument list. The
  // original is still needed for a second pass when the text runs past 255 characters.
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  std::string out;
  if (n < static_cast<int>(sizeof small)) {
    // A negative n, an encoding error, leaves the result empty.
    out.assign(small, n > 0 ? static_cast<size_t>(n) : 0);
  } else {
    // One extra byte holds the terminator vsnprintf writes; the resize below drops it.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}
