// The devices the program holds and the reasons of failed opens, and the probe
// that the port lists use.
#include "link/comm_registry.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "link/comm_port.h"
#include "link/tcp_port.h"

namespace {

// What a device is, whatever path led to it: two links to one device, or a
// device node and a link to it, give the same identity.
struct DeviceId {
  dev_t dev = 0;
  ino_t ino = 0;
  dev_t rdev = 0;
  bool isChar = false;
};

DeviceId IdOf(const struct stat& info) {
  return DeviceId{info.st_dev, info.st_ino, info.st_rdev, S_ISCHR(info.st_mode)};
}

// Two device nodes of one character device (a udev alias, a copy made with
// mknod) share the device number; anything else must be the very same file.
bool IsSameDevice(const DeviceId& a, const DeviceId& b) {
  if (a.isChar && b.isChar) return a.rdev == b.rdev;
  return a.dev == b.dev && a.ino == b.ino;
}

struct SlotRecord {
  bool holding = false;
  DeviceId device;
  int heldPort = 0;
  uint64_t lastTry = 0;  // order of the slot's last open among all slots' opens
  int lastPort = 0;
  CommOpenError lastError;  // kind None after a success
};

std::mutex g_mutex;  // guards everything below
SlotRecord g_records[kCommPortSlots];
uint64_t g_tries = 0;

bool IsSlot(int slot) { return slot >= 0 && slot < kCommPortSlots; }

// The caller holds g_mutex.
int HolderOf(int exceptSlot, const DeviceId& device) {
  for (int i = 0; i < kCommPortSlots; ++i) {
    if (i != exceptSlot && g_records[i].holding && IsSameDevice(g_records[i].device, device))
      return g_records[i].heldPort;
  }
  return 0;
}

}  // namespace

int CommRegistryHolderOfPath(int exceptSlot, const char* path) {
  struct stat info;
  if (path == nullptr || stat(path, &info) != 0) return 0;
  std::lock_guard<std::mutex> guard(g_mutex);
  return HolderOf(exceptSlot, IdOf(info));
}

int CommRegistryClaim(int slot, int portNumber, const struct stat& info) {
  std::lock_guard<std::mutex> guard(g_mutex);
  int holder = HolderOf(slot, IdOf(info));
  if (holder == 0 && IsSlot(slot)) {
    g_records[slot].holding = true;
    g_records[slot].device = IdOf(info);
    g_records[slot].heldPort = portNumber;
  }
  return holder;
}

void CommRegistryRelease(int slot) {
  if (!IsSlot(slot)) return;
  std::lock_guard<std::mutex> guard(g_mutex);
  g_records[slot].holding = false;
}

void CommRegistryNoteOpen(int slot, int portNumber, const CommOpenError& error) {
  if (!IsSlot(slot)) return;
  std::lock_guard<std::mutex> guard(g_mutex);
  SlotRecord& record = g_records[slot];
  record.lastTry = ++g_tries;
  record.lastPort = portNumber;
  record.lastError = error;
}

void CommRegistryReset(int slot) {
  if (!IsSlot(slot)) return;
  std::lock_guard<std::mutex> guard(g_mutex);
  g_records[slot] = SlotRecord{};
}

void CommSameDeviceError(int portNumber, const char* path, int holder, CommOpenError& error) {
  CommDiagnoseOpen(portNumber, path, 0, error);
  error.kind = CommFault::SameDevice;
  error.sysError = 0;
  error.otherPort = holder;
}

bool CommLastOpenError(int portNumber, CommOpenError& error) {
  std::lock_guard<std::mutex> guard(g_mutex);
  const SlotRecord* latest = nullptr;
  for (const SlotRecord& record : g_records) {
    if (record.lastTry != 0 && record.lastPort == portNumber &&
        (latest == nullptr || record.lastTry > latest->lastTry))
      latest = &record;
  }
  if (latest == nullptr || latest->lastError.kind == CommFault::None) return false;
  error = latest->lastError;
  return true;
}

bool CommOpenErrorText(int portNumber, char* out, int capacity) {
  if (out == nullptr || capacity <= 0) return false;
  out[0] = '\0';
  CommOpenError error;
  if (!CommLastOpenError(portNumber, error)) return false;
  CommFormatOpenError(error, out, capacity);
  return true;
}

bool CommProbeError(int portNumber, CommOpenError& error) {
  error = CommOpenError{};
  char path[kCommPathSize];
  CommPortLinkPath(portNumber, path, sizeof path);
  // A device this program holds is never touched: for root the open would
  // succeed, and closing it could drop the line under the port that has it.
  if (int holder = CommRegistryHolderOfPath(-1, path); holder != 0) {
    CommSameDeviceError(portNumber, path, holder, error);
    return false;
  }
  // A TCP bridge is listed as it is written; whether it answers shows at the open.
  char host[kTcpHostSize];
  int tcpPort = 0;
  if (CommReadTcpBridge(path, host, sizeof host, tcpPort)) {
    error.portNumber = portNumber;
    return true;
  }
  int why = 0;
  int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = errno;
  } else {
    termios tio;
    int held = 0;
    if (!isatty(fd) || tcgetattr(fd, &tio) != 0) {
      why = ENOTTY;
    } else if (ioctl(fd, TIOCGEXCL, &held) == 0 && held != 0) {
      // Another program's exclusive hold does not keep root out: ask for it.
      why = EBUSY;
    }
    close(fd);
  }
  if (why == 0) {
    error.portNumber = portNumber;
    return true;
  }
  CommDiagnoseOpen(portNumber, path, why, error);
  return false;
}

bool CommProbe(int portNumber, char* reason, int capacity) {
  if (reason != nullptr && capacity > 0) reason[0] = '\0';
  CommOpenError error;
  if (CommProbeError(portNumber, error)) return true;
  if (reason != nullptr && capacity > 0) CommFormatOpenError(error, reason, capacity);
  return false;
}
