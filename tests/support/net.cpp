/*
 * Loopback TCP helpers built on plain sockets. ReservedPort binds to port 0 so the system picks a
 * free port, and it keeps that socket open so the number stays taken for the object's lifetime.
 * ConnectLoopback is the single attempt that Accepts, ConnectWhenUp and HttpGet build on. The last
 * two repeat their work through WaitFor until it succeeds or the deadline passes.
 */
#include "tests/support/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "tests/support/wait.h"

namespace testsupport {

namespace {

// Port 0 lets bind choose the port. Both port and address are put in network byte order.
sockaddr_in Loopback(int port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return at;
}

}  // namespace

int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in to = Loopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return fd;
  close(fd);
  return -1;
}

ReservedPort::ReservedPort() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  sockaddr_in at = Loopback(0);
  socklen_t length = sizeof at;
  // If any step fails, port_ stays 0, which port() and Listen() then report. A socket that was
  // already opened is still closed by the destructor.
  if (fd_ < 0 || setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    std::fprintf(stderr, "cannot reserve a loopback port: %s\n", std::strerror(errno));
    return;
  }
  port_ = ntohs(at.sin_port);
}

ReservedPort::~ReservedPort() {
  if (fd_ >= 0) close(fd_);
}

bool ReservedPort::Listen() { return port_ != 0 && listen(fd_, 4) == 0; }

bool Accepts(int port) {
  const int fd = ConnectLoopback(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

int ConnectWhenUp(int port, int timeoutMs) {
  int fd = -1;
  WaitFor([&] { return (fd = ConnectLoopback(port)) >= 0; }, timeoutMs);
  return fd;
}

std::string HttpGet(int port, const std::string& target, int timeoutMs) {
  const int fd = ConnectLoopback(port);
  if (fd < 0) return "";
  std::string answer;
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request.size())) {
    WaitFor(
        [&] {
          pollfd p{fd, POLLIN, 0};
          if (poll(&p, 1, 50) <= 0) return false;
          char buffer[4096];
          const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
          if (n > 0) answer.append(buffer, static_cast<size_t>(n));
          // recv returns 0 once the server closes, as the request asks with Connection: close, and
          // that ends the wait. On timeout, whatever arrived so far is returned.
          return n <= 0;
        },
        timeoutMs);
  }
  close(fd);
  return answer;
}

}  // namespace testsupport
