// The serial ports on POSIX: termios for the line, poll() for waiting, an
// eventfd to wake a wait when the port closes.
#include "link/comm_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "link/comm_open_try.h"
#include "link/comm_registry.h"
#include "link/tcp_port.h"

namespace {

constexpr int kOpenTries = 4;
constexpr int kClosedPollMs = 500;
constexpr int kFailedWaitPauseMs = 250;

std::mutex g_portTableMutex;  // guards the port slot flags

CommPort g_portTable[kCommPortSlots];
bool g_portUsed[kCommPortSlots];

int SlotOf(const CommPort* port) {
  for (int i = 0; i < kCommPortSlots; ++i)
    if (port == &g_portTable[i]) return i;
  return -1;
}

void SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

namespace {

// Marks the calling thread as working on the port's descriptor for its scope.
class PortUse {
 public:
  explicit PortUse(CommPort* port) : port_(port) {
    port_->nUsers.fetch_add(1);
    fd_ = port_->hPort.load();
  }
  ~PortUse() { port_->nUsers.fetch_sub(1); }
  PortUse(const PortUse&) = delete;
  PortUse& operator=(const PortUse&) = delete;
  int fd() const { return fd_; }
  bool valid() const { return fd_ > 0; }
  bool stillOpen() const { return port_->hPort.load() == fd_; }

 private:
  CommPort* port_;
  int fd_;
};

void DrainWake(int wakeFd) {
  uint64_t value;
  while (read(wakeFd, &value, sizeof value) > 0) {}
}

}  // namespace

uint32_t CommCreate(CommPort*& port) {
  port = nullptr;
  std::lock_guard<std::mutex> guard(g_portTableMutex);
  int slot = -1;
  for (int i = 0; i < kCommPortSlots; ++i) {
    if (!g_portUsed[i]) {
      slot = i;
      break;
    }
  }
  if (slot < 0) return ERR_COMM;
  CommPort& p = g_portTable[slot];
  p.hPort.store(-1);
  p.nPort = 0;
  p.nBaud = 0;
  p.nUsers.store(0);
  p.bHangup.store(0);
  p.lock = nullptr;
  if (OsCreateLock(p.lock) != 0) return ERR_COMM;
  p.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (p.wakeFd < 0) {
    OsDeleteLock(p.lock);
    p.lock = nullptr;
    return ERR_COMM;
  }
  CommRegistryReset(slot);
  g_portUsed[slot] = true;
  port = &p;
  return 0;
}

uint32_t CommDestroy(CommPort* port) {
  if (port == nullptr) return 0;
  // A port object given back while open would keep its descriptor for ever.
  if (CommIsOpen(port)) CommClose(port);
  std::lock_guard<std::mutex> guard(g_portTableMutex);
  for (int i = 0; i < kCommPortSlots; ++i) {
    if (&g_portTable[i] == port && g_portUsed[i]) {
      if (port->wakeFd >= 0) close(port->wakeFd);
      port->wakeFd = -1;
      OsDeleteLock(port->lock);
      port->lock = nullptr;
      g_portUsed[i] = false;
    }
  }
  return 0;
}

bool CommIsOpen(const CommPort* port) {
  if (port == nullptr) return false;
  int fd = port->hPort.load();
  return fd != 0 && fd != -1;
}

uint32_t CommSetBaud(CommPort* port, int baud) {
  if (!CommIsOpen(port)) return ERR_COMM;
  // A bridge's line rate is the bridge's own business.
  if (port->bTcp.load() != 0) return CommIsSupportedBaud(baud) ? 0 : ERR_COMM;
  PortUse use(port);
  if (!use.valid()) return ERR_COMM;
  speed_t speed;
  if (!CommBaudToSpeed(baud, speed)) return ERR_COMM;
  termios tio;
  if (tcgetattr(use.fd(), &tio) != 0) return ERR_COMM;
  // Raw 8N1: no parity, no flow control of any kind, no echo or line editing.
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  // With VMIN 1 a read of 0 bytes can only mean the device hung up; with
  // O_NONBLOCK an empty queue gives EAGAIN and the read returns at once.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) return ERR_COMM;
  if (tcsetattr(use.fd(), TCSANOW, &tio) != 0) return ERR_COMM;
  // DTR and RTS off; devices without modem lines (pseudo-terminals) refuse
  // this, which does not matter.
  int lines = TIOCM_DTR | TIOCM_RTS;
  (void)ioctl(use.fd(), TIOCMBIC, &lines);
  return 0;
}

uint32_t CommOpen(CommPort* port, int portNumber, int baud) {
  if (port == nullptr || port->lock == nullptr) return ERR_COMM;
  OsLock(port->lock);
  // Opening an open port object would leak its descriptor: close it first.
  if (CommIsOpen(port)) CommClose(port);
  // A cancel left from stopping a reader must not end the first wait.
  DrainWake(port->wakeFd);
  port->nPort = portNumber;
  port->nBaud = baud;
  // "COMn:" is found as the link "COMn" in the ports folder.
  char path[kCommPathSize];
  CommPortLinkPath(portNumber, path, sizeof path);
  const int slot = SlotOf(port);
  CommOpenError error;
  uint32_t result = ERR_COMM;
  if (!CommIsSupportedBaud(baud)) {
    // An unknown rate fails every try at the line setting; spare the pauses.
    error.kind = CommFault::BadRate;
    error.portNumber = portNumber;
    error.baud = baud;
    std::snprintf(error.linkPath, sizeof error.linkPath, "%s", path);
  } else {
    // A device this program holds is refused at once: trying again cannot help.
    int holder = CommRegistryHolderOfPath(slot, path);
    int why = 0;
    for (int attempt = 1; holder == 0 && attempt <= kOpenTries; ++attempt) {
      why = CommOpenTry(port, slot, path, attempt > 1, holder);
      if (why == 0) {
        result = 0;
        break;
      }
    }
    if (holder != 0) {
      CommSameDeviceError(portNumber, path, holder, error);
    } else if (result != 0) {
      CommDiagnoseOpen(portNumber, path, why, error);
    }
  }
  CommRegistryNoteOpen(slot, portNumber, error);
  if (result == 0 && port->bTcp.load() != 0) {
    std::fprintf(stderr, "COM%d is a TCP bridge (%s): baud rate changes are skipped\n", portNumber,
                 path);
  }
  OsUnlock(port->lock);
  return result;
}

namespace {

// The closed port's poll interval, cut short by CommCancelWait.
void ClosedPortPause(CommPort* port) {
  if (port == nullptr || port->wakeFd < 0) {
    SleepMs(kClosedPollMs);
    return;
  }
  pollfd wake{port->wakeFd, POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClosedPollMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return;
    int n = poll(&wake, 1, static_cast<int>(left));
    if (n > 0) return;
    if (n < 0 && errno != EINTR) {
      SleepMs(static_cast<int>(left));
      return;
    }
  }
}

}  // namespace

uint32_t CommCancelWait(CommPort* port) {
  if (port == nullptr || port->wakeFd < 0) return ERR_COMM;
  uint64_t one = 1;
  return write(port->wakeFd, &one, sizeof one) == sizeof one ? 0 : ERR_COMM;
}

uint32_t CommWaitData(CommPort* port) {
  if (!CommIsOpen(port)) {
    ClosedPortPause(port);
    return ERR_COMM;
  }
  bool power = false;
  {
    PortUse use(port);
    if (!use.valid()) {
      SleepMs(kClosedPollMs);
      return ERR_COMM;
    }
    if (port->bHangup.exchange(0) != 0) {
      power = true;
    } else {
      for (;;) {
        pollfd fds[2] = {{use.fd(), POLLIN, 0}, {port->wakeFd, POLLIN, 0}};
        int n = poll(fds, 2, -1);
        if (n < 0) {
          if (errno == EINTR) continue;
          break;  // failed wait
        }
        if (!use.stillOpen()) break;  // closed (or reopened) under us
        if (fds[0].revents & POLLIN) return 0;
        if (fds[0].revents & (POLLHUP | POLLERR)) {
          power = true;
          break;
        }
        if (fds[0].revents & POLLNVAL) break;
        // A wake-up while the port is still ours: a close is on its way.
        if (fds[1].revents & POLLIN) SleepMs(1);
      }
    }
  }
  SleepMs(kFailedWaitPauseMs);
  return power ? ERR_COMM_POWER : ERR_COMM;
}

uint32_t CommRead(CommPort* port, uint8_t* buffer, int capacity, int& count) {
  count = 0;
  if (!CommIsOpen(port) || buffer == nullptr || capacity < 0) return ERR_COMM;
  PortUse use(port);
  if (!use.valid()) return ERR_COMM;
  if (capacity == 0) return 0;
  for (;;) {
    ssize_t n = read(use.fd(), buffer, static_cast<size_t>(capacity));
    if (n > 0) {
      count = static_cast<int>(n);
      return 0;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    // End of file or EIO: the device went away. The next wait reports it.
    if (n == 0 || errno == EIO) port->bHangup.store(1);
    return ERR_COMM;
  }
}

uint32_t CommWrite(CommPort* port, const uint8_t* bytes, int count) {
  if (!CommIsOpen(port) || count < 0 || (bytes == nullptr && count > 0)) return ERR_COMM;
  if (count == 0) return 0;
  OsLock(port->lock);
  uint32_t result = 0;
  {
    PortUse use(port);
    if (!use.valid()) {
      result = ERR_COMM;
    } else {
      // Writes may take 10 ms a byte plus one second.
      auto deadline = std::chrono::steady_clock::now() +
                      std::chrono::milliseconds(1000 + 10 * static_cast<int64_t>(count));
      int written = 0;
      while (written < count) {
        if (!use.stillOpen()) {
          result = ERR_COMM;
          break;
        }
        const size_t left = static_cast<size_t>(count - written);
        ssize_t n = port->bTcp.load() != 0
                        ? send(use.fd(), bytes + written, left, MSG_NOSIGNAL | MSG_DONTWAIT)
                        : write(use.fd(), bytes + written, left);
        if (n > 0) {
          written += static_cast<int>(n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
          if (left <= 0) {
            result = ERR_COMM;
            break;
          }
          pollfd fds[2] = {{use.fd(), POLLOUT, 0}, {port->wakeFd, POLLIN, 0}};
          int ready = poll(fds, 2, static_cast<int>(left));
          if (ready < 0 && errno != EINTR) {
            result = ERR_COMM;
            break;
          }
          if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            result = ERR_COMM;
            break;
          }
          continue;
        }
        result = ERR_COMM;
        break;
      }
    }
  }
  OsUnlock(port->lock);
  return result;
}

uint32_t CommClose(CommPort* port) {
  if (port == nullptr) return ERR_COMM;
  int fd = port->hPort.load();
  if (fd == 0 || fd == -1) return ERR_COMM;
  // Mark it closed first, so that readers checking CommIsOpen see it at once.
  if (!port->hPort.compare_exchange_strong(fd, -1)) return ERR_COMM;
  // poll() does not return when another thread closes the descriptor: wake the
  // wait and any write in progress, and let them leave before closing.
  uint64_t one = 1;
  (void)!write(port->wakeFd, &one, sizeof one);
  OsLock(port->lock);
  while (port->nUsers.load() != 0) SleepMs(1);
  DrainWake(port->wakeFd);
  tcflush(fd, TCIOFLUSH);
  ioctl(fd, TIOCNXCL);
  uint32_t result = close(fd) == 0 ? 0 : ERR_COMM;
  CommRegistryRelease(SlotOf(port));
  OsUnlock(port->lock);
  return result;
}

uint32_t CommReopen(CommPort* port) {
  if (!CommIsOpen(port)) return ERR_COMM;
  OsLock(port->lock);
  CommClose(port);
  SleepMs(kCommRetryPauseMs);
  uint32_t result = CommOpen(port, port->nPort, port->nBaud);
  OsUnlock(port->lock);
  return result;
}
