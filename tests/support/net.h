// Loopback TCP for the tests and benchmarks: a port reserved for the program
// under test, connecting to it, one HTTP GET.
#pragma once

#include <string>

#include "tests/support/wait.h"

namespace testsupport {

// A TCP port on 127.0.0.1 of the system's choice (bind to port 0, read back
// with getsockname), kept for as long as this lives: the socket stays bound
// with SO_REUSEADDR and does not listen. A program under test that listens
// with SO_REUSEADDR (the hub, the metrics endpoint, mosquitto, ser2net and
// Prometheus all do) can take the port; no other bind can, and no outgoing
// connection is given it, so nothing takes it between the pick and the
// program's start, as happens with a socket bound, closed and its port reused.
class ReservedPort {
 public:
  ReservedPort();
  ~ReservedPort();
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;

  // 0 when the system gave none (the reason is on standard error).
  int port() const { return port_; }
  // Listens on it too: from now on nobody else can have the port, however
  // they bind (a "port in use" case). False when it could not.
  bool Listen();

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A connection to 127.0.0.1:port is accepted now.
bool Accepts(int port);
// A socket connected to 127.0.0.1:port now, or -1.
int ConnectLoopback(int port);
// A socket connected to 127.0.0.1:port, tried until `timeoutMs` passes (the
// server may still be starting); -1 when it never answered.
int ConnectWhenUp(int port, int timeoutMs = kDefaultTimeoutMs);
// One HTTP GET of `target` on 127.0.0.1:port: the whole answer once the
// server closes, or "" when nobody answered within `timeoutMs`.
std::string HttpGet(int port, const std::string& target, int timeoutMs = kDefaultTimeoutMs);

}  // namespace testsupport
