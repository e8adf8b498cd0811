// The publisher's address, qualities of service and password source.
#include "link/mqtt_spec.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// At most five digits, so the value cannot overflow an int before the range check. Leading zeros
// pass, so "00080" becomes 80.
bool ParsePort(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  port = value;
  return true;
}

// Prefix levels are plain text: no wildcards, no empty level, no leading slash.
bool ValidPrefix(const std::string& prefix) {
  // A leading, trailing or doubled slash would make an empty topic level.
  if (prefix.empty() || prefix.front() == '/' || prefix.back() == '/') return false;
  if (prefix.find("//") != std::string::npos) return false;
  for (char c : prefix) {
    if (c == '+' || c == '#' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

}  // namespace

bool MqttParseUrl(const char* text, MqttPublishSpec& spec, std::string& why) {
  std::string rest = text != nullptr ? text : "";
  // rfind with position 0 only tests whether the text starts with the scheme.
  if (rest.rfind("mqtt://", 0) == 0) {
    spec.tls = false;
    rest.erase(0, 7);
  } else if (rest.rfind("mqtts://", 0) == 0) {
    spec.tls = true;
    rest.erase(0, 8);
  } else {
    why = "the address starts with mqtt:// or mqtts://";
    return false;
  }
  // The first slash after the scheme ends the authority. Everything after it is the prefix, which
  // may hold further levels, as in "lab/rx07".
  const size_t slash = rest.find('/');
  if (slash == std::string::npos || !ValidPrefix(rest.substr(slash + 1))) {
    why = "a topic prefix follows the host, e.g. mqtt://broker/lab/rx07 (no + or #)";
    return false;
  }
  spec.prefix = rest.substr(slash + 1);
  std::string authority = rest.substr(0, slash);
  // The last @ splits the user from the host, so a user name may itself contain @.
  const size_t at = authority.rfind('@');
  spec.user.clear();
  if (at != std::string::npos) {
    spec.user = authority.substr(0, at);
    authority.erase(0, at + 1);
    if (spec.user.empty()) {
      why = "an empty user name before @";
      return false;
    }
    // A colon in the user part would be the user:password form, which is refused here.
    if (spec.user.find(':') != std::string::npos) {
      why = "no password in the address: use --publish-password-file or " +
            std::string(kMqttPasswordVariable);
      return false;
    }
  }
  // The default port is set by scheme first, so an address without a port keeps it.
  spec.port = spec.tls ? kMqttDefaultTlsPort : kMqttDefaultPort;
  std::string port;
  // A bracketed host such as "[::1]:1884" gives host "::1" and port "1884".
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) {
      why = "an IPv6 host is closed with ]";
      return false;
    }
    spec.host = authority.substr(1, close - 1);
    const std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        why = "a port follows the host after a colon";
        return false;
      }
      port = after.substr(1);
      // "x" marks a colon with nothing after it, so ParsePort fails instead of falling back to the
      // default port.
      if (port.empty()) port = "x";
    }
  } else {
    // Without brackets the first colon splits host from port. "a:b:c" gives host "a" and port
    // "b:c", which ParsePort refuses.
    const size_t colon = authority.find(':');
    spec.host = authority.substr(0, colon);
    if (colon != std::string::npos)
      port = colon + 1 < authority.size() ? authority.substr(colon + 1) : "x";
  }
  if (spec.host.empty()) {
    why = "a broker host is needed, e.g. mqtt://localhost/lab/rx07";
    return false;
  }
  if (!port.empty() && !ParsePort(port, spec.port)) {
    why = "the port is a number from 1 to 65535";
    return false;
  }
  return true;
}

bool MqttParseQos(const char* text, MqttPublishSpec& spec, std::string& why) {
  const std::string all = text != nullptr ? text : "";
  auto level = [](const std::string& q, int& out) {
    if (q.size() != 1 || q[0] < '0' || q[0] > '2') return false;
    out = q[0] - '0';
    return true;
  };
  int q = 0;
  // A lone digit sets all three streams.
  if (level(all, q)) {
    spec.framesQos = spec.fixQos = spec.skyQos = q;
    return true;
  }
  // Items are applied to a copy, so a bad item leaves spec as it was.
  MqttPublishSpec changed = spec;
  size_t from = 0;
  // Looping while from ≤ size makes an empty text or a trailing comma yield an empty item, which
  // fails. "fix=2,sky=1" yields "fix=2", then "sky=1", then ends at from 12. A repeated name keeps
  // its last value.
  while (from <= all.size()) {
    const size_t comma = std::min(all.find(',', from), all.size());
    const std::string item = all.substr(from, comma - from);
    const size_t eq = item.find('=');
    const std::string name = item.substr(0, eq);
    int* target = name == "frames" ? &changed.framesQos
                  : name == "fix"  ? &changed.fixQos
                  : name == "sky"  ? &changed.skyQos
                                   : nullptr;
    if (eq == std::string::npos || target == nullptr || !level(item.substr(eq + 1), *target)) {
      why = "takes 0, 1 or 2, or NAME=Q[,NAME=Q...] with NAME frames, fix or sky";
      return false;
    }
    from = comma + 1;
  }
  spec = changed;
  return true;
}

std::string MqttFormatUrl(const MqttPublishSpec& spec) {
  std::string url = spec.tls ? "mqtts://" : "mqtt://";
  if (!spec.user.empty()) url += spec.user + "@";
  // A colon can only mean an IPv6 host, and the brackets keep the port's colon readable.
  const bool v6 = spec.host.find(':') != std::string::npos;
  url += v6 ? "[" + spec.host + "]" : spec.host;
  url += ":" + std::to_string(spec.port) + "/" + spec.prefix;
  return url;
}

bool MqttReadPassword(const MqttPublishSpec& spec, std::string& password, std::string& why) {
  password.clear();
  // With no file named, the variable is used. If it is unset the password stays empty and the call
  // still succeeds.
  if (spec.passwordFile.empty()) {
    if (const char* value = std::getenv(kMqttPasswordVariable)) password = value;
    return true;
  }
  std::ifstream in(spec.passwordFile);
  if (!in) {
    why = "cannot read the password file '" + spec.passwordFile + "': " + std::strerror(errno) +
          "; check that it exists and that this user may read it";
    return false;
  }
  // Only the first line is the password. A trailing CR from a CRLF file is stripped, and an empty
  // file gives an empty password and true.
  std::getline(in, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return true;
}
