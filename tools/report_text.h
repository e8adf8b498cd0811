// Small writers the report's page is made of: JSON values, HTML-escaped text,
// UTC times.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

// Text from a file name, a label or the receiver is not promised to be UTF-8
// (receiver software may send Latin-1): both writers keep valid UTF-8 as its
// characters and take any other byte as the character of its value (U+0080 to
// U+00FF), so the page is always valid UTF-8.

// `text` for HTML text and quoted attribute values: &, <, >, " and ' escaped,
// control characters as character references.
std::string HtmlEscape(const std::string& text);
// `text` as a JSON string, quoted, safe inside a script element: <, >, & and
// U+2028/U+2029 (line ends to older script parsers) as \u escapes, so neither
// "</script>" nor "<!--" can end or change the element.
std::string JsonString(const std::string& text);
// A number as JSON: %.10g, or null when it is not finite or absent.
std::string JsonNumber(double value);
std::string JsonNumber(const std::optional<double>& value);
// "2026-12-16T10:17:23.78Z" of seconds since 1970 UTC, to 1/100 s.
std::string UtcText(double seconds);
// "1 h 02 min 03 s", "4 min 05 s", "6.1 s".
std::string DurationText(double seconds);
// printf into a std::string.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...);
