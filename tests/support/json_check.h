// A strict reader of JSON text for tests: whether a text is exactly one JSON
// value, and the members of its top-level object as raw text.
#pragma once

#include <map>
#include <string>

namespace testsupport {

// True when `text` is one JSON value (with blanks around it), nothing more:
// no NaN, no trailing commas, strings with valid escapes.
bool IsValidJson(const std::string& text);

// The members of the top-level object, each value's raw text ("12.5",
// "\"online\"", "[1,2]"); empty when the text is not a valid JSON object.
std::map<std::string, std::string> JsonMembers(const std::string& text);

// A raw string value without its quotes (escapes left as they are).
std::string JsonUnquote(const std::string& raw);

}  // namespace testsupport
