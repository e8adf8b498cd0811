// One try at opening a port: the device or the TCP bridge its link names,
// claimed for this program and set to the port's rate.
#include "link/comm_open_try.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "link/comm_registry.h"
#include "link/tcp_port.h"

namespace {

void SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

#if defined(__SANITIZE_THREAD__)
#define MIRAVO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MIRAVO_TSAN 1
#endif
#endif

// The lowest number a port's descriptor may have. Above stdio always: hPort 0
// means "not open", and a program started without standard streams would
// otherwise get them. Under ThreadSanitizer the system's Qt is not
// instrumented, so the descriptors it opens and closes itself (settings
// files, fonts) are invisible to the checker, which then takes a port that
// reuses such a number for a race with the toolkit: there ports keep to a
// range of their own.
#ifdef MIRAVO_TSAN
constexpr int kLowestPortFd = 256;
#else
constexpr int kLowestPortFd = 3;
#endif

int PlacePortFd(int fd) {
  if (fd >= kLowestPortFd) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, kLowestPortFd);
  // No room up there (a low descriptor limit): any number above stdio does.
  if (moved < 0 && fd > 2) return fd;
  close(fd);
  return moved;
}

constexpr int kTcpConnectMs = 2000;

// Claims the device for this port and publishes the descriptor: the claim is
// what keeps root, whom TIOCEXCL does not stop, from opening it twice. On
// kCommHeldHere `holder` names the port of ours that has it.
int ClaimAndPublish(CommPort* port, int slot, int fd, const struct stat& info, int& holder) {
  holder = CommRegistryClaim(slot, port->nPort, info);
  if (holder != 0) {
    close(fd);
    return kCommHeldHere;
  }
  port->bHangup.store(0);
  port->hPort.store(fd);
  return 0;
}

// One try of opening a TCP bridge entry: connect, claim the entry, publish.
int OpenTcpTry(CommPort* port, int slot, const char* path, const char* host, int tcpPort,
               bool pause, int& holder) {
  if (pause) SleepMs(kCommRetryPauseMs);
  int fd = CommConnectTcp(host, tcpPort, kTcpConnectMs);
  if (fd < 0) return errno;
  fd = PlacePortFd(fd);
  if (fd < 0) return errno;
  struct stat info;
  if (stat(path, &info) != 0) {
    int why = errno;
    close(fd);
    return why;
  }
  port->bTcp.store(1);
  return ClaimAndPublish(port, slot, fd, info, holder);
}

}  // namespace

int CommOpenTry(CommPort* port, int slot, const char* path, bool pause, int& holder) {
  char host[kTcpHostSize];
  int tcpPort = 0;
  if (CommReadTcpBridge(path, host, sizeof host, tcpPort))
    return OpenTcpTry(port, slot, path, host, tcpPort, pause, holder);
  port->bTcp.store(0);
  if (pause) SleepMs(kCommRetryPauseMs);
  // a. The device, read-write, not our controlling terminal, never blocking.
  int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  fd = PlacePortFd(fd);
  if (fd < 0) return errno;
  if (!isatty(fd)) {
    close(fd);
    return ENOTTY;
  }
  // Root gets past another program's exclusive hold; it must not take the
  // port from under that program all the same.
  int held = 0;
  if (ioctl(fd, TIOCGEXCL, &held) == 0 && held != 0) {
    close(fd);
    return EBUSY;
  }
  if (ioctl(fd, TIOCEXCL) != 0) {
    int why = errno;
    close(fd);
    return why;
  }
  // b. Nothing to clear: termios keeps no sticky line-error state.
  if (pause) SleepMs(kCommRetryPauseMs);
  // c. Reads return at once (O_NONBLOCK above); check it really is a terminal.
  if (pause) SleepMs(kCommRetryPauseMs);
  termios tio;
  if (tcgetattr(fd, &tio) != 0) {
    int why = errno;
    close(fd);
    return why;
  }
  // d. Claim the device, publish the descriptor and set the line.
  if (pause) SleepMs(kCommRetryPauseMs);
  struct stat info;
  if (fstat(fd, &info) != 0) {
    int why = errno;
    close(fd);
    return why;
  }
  if (int why = ClaimAndPublish(port, slot, fd, info, holder); why != 0) return why;
  if (CommSetBaud(port, port->nBaud) != 0) {
    int why = errno != 0 ? errno : EIO;
    // A CommClose on another thread may have taken the descriptor meanwhile;
    // it then closes it itself, so it must not be closed twice.
    int published = fd;
    if (port->hPort.compare_exchange_strong(published, -1)) {
      close(fd);
      CommRegistryRelease(slot);
    }
    return why;
  }
  // e. Queue sizes are the driver's own on this platform.
  if (pause) SleepMs(kCommRetryPauseMs);
  return 0;
}
