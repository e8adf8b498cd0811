/*
 * Finds and opens ports behind a TCP bridge. CommReadTcpBridge parses the first line of a
 * ports-folder file into a host and a port. CommConnectTcp tries each address the host resolves
 * to, and keeps the first connection that completes within the timeout.
 */
#include "link/tcp_port.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool CommReadTcpBridge(const char* path, char* host, int hostCapacity, int& port) {
  struct stat info;
  if (path == nullptr || stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const int opened = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (opened < 0) return false;
  char line[256];
  // At most 255 bytes are read, and only the text before the first CR or LF is parsed.
  const ssize_t n = read(opened, line, sizeof line - 1);
  close(opened);
  if (n <= 0) return false;
  line[n] = '\0';
  line[std::strcspn(line, "\r\n")] = '\0';
  if (std::strncmp(line, "tcp://", 6) != 0) return false;
  const char* rest = line + 6;
  const char* colon = nullptr;
  const char* hostStart = rest;
  size_t hostLength = 0;
  if (*rest == '[') {
    const char* close = std::strchr(rest, ']');
    if (close == nullptr || close[1] != ':') return false;
    hostStart = rest + 1;
    hostLength = static_cast<size_t>(close - rest - 1);
    colon = close + 1;
  } else {
    colon = std::strrchr(rest, ':');
    if (colon == nullptr) return false;
    hostLength = static_cast<size_t>(colon - rest);
  }
  if (hostLength == 0 || hostLength >= static_cast<size_t>(hostCapacity)) return false;
  int value = 0;
  const char* digits = colon + 1;
  if (*digits == '\0') return false;
  for (const char* p = digits; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || value > 65535) return false;
    value = value * 10 + (*p - '0');
  }
  if (value < 1 || value > 65535) return false;
  std::memcpy(host, hostStart, hostLength);
  host[hostLength] = '\0';
  port = value;
  return true;
}

int CommConnectTcp(const char* host, int port, int timeoutMs) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  char service[8];
  std::snprintf(service, sizeof service, "%d", port);
  addrinfo* found = nullptr;
  if (getaddrinfo(host, service, &hints, &found) != 0) {
    errno = EHOSTUNREACH;
    return -1;
  }
  int result = -1;
  // This holds the errno of the last failed address, or ECONNREFUSED when the list is empty.
  int why = ECONNREFUSED;
  for (addrinfo* a = found; a != nullptr && result < 0; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      why = errno;
      continue;
    }
    // A non-blocking connect normally returns EINPROGRESS, so completion is judged by poll and
    // SO_ERROR.
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      why = errno;
      close(fd);
      continue;
    }
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    if (poll(&p, 1, timeoutMs) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
        error != 0) {
      // A poll timeout or failure, with no socket error read, is reported as ETIMEDOUT.
      why = error != 0 ? error : ETIMEDOUT;
      close(fd);
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    result = fd;
  }
  freeaddrinfo(found);
  if (result < 0) errno = why;
  return result;
}
