// A recursive-descent reader of the JSON grammar, keeping nothing but the
// top-level object's member spans.
#include "tests/support/json_check.h"

#include <cctype>
#include <cstring>

namespace testsupport {

namespace {

// Holds a reference to the text, so a Reader must not outlive it, and at_ starts at 0 and is never
// reset, so each Reader parses once.
class Reader {
 public:
  explicit Reader(const std::string& text) : t_(text) {}

  bool Document(std::map<std::string, std::string>* members) {
    members_ = members;
    Blank();
    if (!Value(0)) return false;
    Blank();
    // Anything left after the value other than blanks fails the document: in "1 2" the 2 is left
    // over, and in "01" Number takes only the 0.
    return at_ == t_.size();
  }

 private:
  void Blank() {
    while (at_ < t_.size() && std::strchr(" \t\r\n", t_[at_]) != nullptr) ++at_;
  }
  bool Take(char c) {
    if (at_ < t_.size() && t_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool Word(const char* word) {
    const size_t n = std::strlen(word);
    if (t_.compare(at_, n, word) != 0) return false;
    at_ += n;
    return true;
  }
  bool Digits() {
    const size_t from = at_;
    while (at_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[at_]))) ++at_;
    return at_ > from;
  }
  bool Number() {
    Take('-');
    // A leading 0 is taken alone, with no digits after it. A fraction or exponent needs at least
    // one digit, so "-", "1." and "1e" all fail.
    if (!Take('0') && !Digits()) return false;
    if (Take('.') && !Digits()) return false;
    if (Take('e') || Take('E')) {
      if (!Take('+')) Take('-');
      if (!Digits()) return false;
    }
    return true;
  }
  bool String(std::string* out) {
    if (!Take('"')) return false;
    const size_t from = at_;
    while (at_ < t_.size()) {
      const unsigned char c = static_cast<unsigned char>(t_[at_++]);
      if (c == '"') {
        // The raw text between the quotes is kept with its escapes undecoded: the key for "a\nb"
        // is the four characters a, backslash, n, b.
        if (out != nullptr) *out = t_.substr(from, at_ - 1 - from);
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (at_ >= t_.size()) return false;
      const char e = t_[at_++];
      if (e == 'u') {
        for (int i = 0; i < 4; ++i, ++at_) {
          if (at_ >= t_.size() || !std::isxdigit(static_cast<unsigned char>(t_[at_]))) return false;
        }
      } else if (std::strchr("\"\\/bfnrt", e) == nullptr) {
        return false;
      }
    }
    return false;
  }
  bool Value(int depth) {
    // Nesting deeper than 64 levels below the top fails, which bounds the recursion. An empty text
    // also fails here.
    if (depth > 64 || at_ >= t_.size()) return false;
    const char c = t_[at_];
    if (c == '{') return Object(depth);
    if (c == '[') {
      ++at_;
      Blank();
      if (Take(']')) return true;
      do {
        Blank();
        if (!Value(depth + 1)) return false;
        Blank();
      } while (Take(','));
      return Take(']');
    }
    if (c == '"') return String(nullptr);
    if (c == 't') return Word("true");
    if (c == 'f') return Word("false");
    if (c == 'n') return Word("null");
    return Number();
  }
  bool Object(int depth) {
    ++at_;
    Blank();
    if (Take('}')) return true;
    do {
      Blank();
      std::string key;
      if (!String(&key)) return false;
      Blank();
      if (!Take(':')) return false;
      Blank();
      const size_t from = at_;
      if (!Value(depth + 1)) return false;
      // Only members of the outermost object are stored. Each value's span ends before its
      // trailing blanks, and a repeated key keeps its last value.
      if (depth == 0 && members_ != nullptr) (*members_)[key] = t_.substr(from, at_ - from);
      Blank();
    } while (Take(','));
    return Take('}');
  }

  const std::string& t_;
  size_t at_ = 0;
  std::map<std::string, std::string>* members_ = nullptr;
};

}  // namespace

bool IsValidJson(const std::string& text) { return Reader(text).Document(nullptr); }

std::map<std::string, std::string> JsonMembers(const std::string& text) {
  std::map<std::string, std::string> members;
  // A failed parse may already have stored members before the error, so they are dropped. A valid
  // top-level array or scalar also gives an empty map.
  if (!Reader(text).Document(&members)) members.clear();
  return members;
}

std::string JsonUnquote(const std::string& raw) {
  // Text that is not wrapped in quotes, such as 12.5, comes back unchanged.
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return raw;
  return raw.substr(1, raw.size() - 2);
}

}  // namespace testsupport
