// The text form of a network server ("FORMAT:[HOST:]PORT") and its listening socket.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/net_server.h"
#include "link/net_socket.h"

namespace {

// Writes the reason only when a buffer was given, cut to its capacity, and always returns false so
// a caller can return the call directly.
bool Fail(char* why, int capacity, const char* text) {
  if (why != nullptr && capacity > 0) std::snprintf(why, static_cast<size_t>(capacity), "%s", text);
  return false;
}

bool ParsePort(const char* text, int& port) {
  // Five digits at most keep the value at or below 99999, so it cannot overflow an int before the
  // range check; an empty text, a sign or a space is refused.
  if (*text == '\0' || std::strlen(text) > 5) return false;
  int value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
  }
  if (value > 65535) return false;
  port = value;
  return true;
}

}  // namespace

bool NetParseHostPort(const char* text, char* host, int& port, char* why, int whyCapacity) {
  if (text == nullptr) return Fail(why, whyCapacity, "expected [HOST:]PORT");
  // Results go to locals first, so on any failure `host` and `port` keep what they held; text with
  // no colon at all is the port alone and the host stays 127.0.0.1.
  char outHost[kNetHostSize] = "127.0.0.1";
  int outPort = 0;
  const char* portText = text;
  if (*text == '[') {
    const char* close = std::strchr(text, ']');
    // For "[::1]:6000" the bracket closes at offset 4, giving the 3-byte host "::1" and port text
    // "6000"; an empty bracket, one not followed by a colon, or a host too long for its terminator
    // is refused.
    if (close == nullptr || close[1] != ':' || close - text - 1 <= 0 ||
        close - text - 1 >= kNetHostSize)
      return Fail(why, whyCapacity, "a bracketed host is written [HOST]:PORT");
    std::memcpy(outHost, text + 1, static_cast<size_t>(close - text - 1));
    outHost[close - text - 1] = '\0';
    portText = close + 2;
  } else if (const char* colon = std::strrchr(text, ':')) {
    if (colon == text || colon - text >= kNetHostSize)
      return Fail(why, whyCapacity, "the host is empty or too long");
    // Another colon before the last one means an IPv6 address without brackets, where the start of
    // the port cannot be told.
    if (std::memchr(text, ':', static_cast<size_t>(colon - text)) != nullptr)
      return Fail(why, whyCapacity, "an IPv6 host goes in brackets: [HOST]:PORT");
    std::memcpy(outHost, text, static_cast<size_t>(colon - text));
    outHost[colon - text] = '\0';
    portText = colon + 1;
  }
  if (!ParsePort(portText, outPort))
    return Fail(why, whyCapacity, "the port is a number from 0 to 65535");
  // The whole buffer is copied, so `host` must have kNetHostSize bytes.
  std::memcpy(host, outHost, sizeof outHost);
  port = outPort;
  return true;
}

bool NetParseServeSpec(const char* text, NetServeSpec& spec, char* why, int whyCapacity) {
  constexpr const char* kShape = "expected FORMAT:[HOST:]PORT with FORMAT nmea or krel";
  if (text == nullptr) return Fail(why, whyCapacity, kShape);
  NetServeSpec out;
  const char* rest = nullptr;
  // The format prefix must match exactly and in lower case; `spec` is written only once the host
  // and port have parsed.
  if (std::strncmp(text, "nmea:", 5) == 0) {
    out.format = NetFormat::Nmea;
    rest = text + 5;
  } else if (std::strncmp(text, "krel:", 5) == 0) {
    out.format = NetFormat::Krel;
    rest = text + 5;
  } else {
    return Fail(why, whyCapacity, kShape);
  }
  if (!NetParseHostPort(rest, out.host, out.port, why, whyCapacity)) return false;
  spec = out;
  return true;
}

void NetFormatServeSpec(const NetServeSpec& spec, char* out, int capacity) {
  const char* format = spec.format == NetFormat::Krel ? "krel" : "nmea";
  // A host holding a colon is IPv6 and gets brackets, so the text parses back to the same spec.
  const bool bracket = std::strchr(spec.host, ':') != nullptr;
  std::snprintf(out, static_cast<size_t>(capacity), bracket ? "%s:[%s]:%d" : "%s:%s:%d", format,
                spec.host, spec.port);
}

int NetListen(const char* host, int port, bool& loopback, int& boundPort, char* why,
              int whyCapacity) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  char service[8];
  std::snprintf(service, sizeof service, "%d", port);
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host, service, &hints, &found);
  if (rc != 0) {
    std::snprintf(why, static_cast<size_t>(whyCapacity), "cannot resolve '%s': %s", host,
                  gai_strerror(rc));
    return -1;
  }
  int fd = -1;
  int lastError = 0;
  // Tries each resolved address in order and keeps the first that binds and listens; lastError
  // holds the latest failure, reported when none succeeds.
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    int one = 1;
    // SO_REUSEADDR lets the port be bound again while connections of an earlier listener linger in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 64) != 0) {
      lastError = errno;
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    std::snprintf(why, static_cast<size_t>(whyCapacity), "cannot listen on %s port %d: %s", host,
                  port, std::strerror(lastError));
    return -1;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  // The address actually bound gives the system's choice of port when port was 0.
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  loopback = false;
  // For any other family, loopback stays false and boundPort keeps its value.
  if (bound.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&bound);
    loopback = (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    boundPort = ntohs(v4->sin_port);
  } else if (bound.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&bound);
    loopback = IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
    boundPort = ntohs(v6->sin6_port);
  }
  return fd;
}

void NetPeerName(const sockaddr_storage& peer, char* out, int capacity) {
  char address[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (peer.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
    inet_ntop(AF_INET, &v4->sin_addr, address, sizeof address);
    port = ntohs(v4->sin_port);
    std::snprintf(out, static_cast<size_t>(capacity), "%s:%d", address, port);
  } else if (peer.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    inet_ntop(AF_INET6, &v6->sin6_addr, address, sizeof address);
    port = ntohs(v6->sin6_port);
    std::snprintf(out, static_cast<size_t>(capacity), "[%s]:%d", address, port);
  } else {
    std::snprintf(out, static_cast<size_t>(capacity), "?");
  }
}
