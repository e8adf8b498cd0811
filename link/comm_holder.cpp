// The holder of a busy device, found by its open files in /proc.
#include "link/comm_holder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool IsSameFile(const struct stat& a, const struct stat& b) {
  // Two nodes of one character device (a udev alias) share the device number.
  if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The number of a pseudo-terminal's slave side (/dev/pts/<n>), or -1 when the
// device is none.
constexpr unsigned kPtySlaveMajor = 136;  // and the seven majors after it
constexpr unsigned kPtySlaveMajors = 8;

long PtySlaveIndex(const struct stat& device) {
  if (!S_ISCHR(device.st_mode)) return -1;
  const unsigned major = ::major(device.st_rdev);
  if (major < kPtySlaveMajor || major >= kPtySlaveMajor + kPtySlaveMajors) return -1;
  return static_cast<long>((major - kPtySlaveMajor) * 256 + ::minor(device.st_rdev));
}

// Whether an open file is a pseudo-terminal master (/dev/ptmx) and which
// slave it serves, as the system tells in the descriptor's fdinfo.
bool IsMasterOf(long pid, const char* fdName, const struct stat& info, long slaveIndex) {
  if (slaveIndex < 0 || !S_ISCHR(info.st_mode)) return false;
  if (::major(info.st_rdev) != 5 || ::minor(info.st_rdev) != 2) return false;
  char path[512];
  std::snprintf(path, sizeof path, "/proc/%ld/fdinfo/%s", pid, fdName);
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return false;
  bool match = false;
  char line[128];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    long index = -1;
    if (std::sscanf(line, "tty-index: %ld", &index) == 1) {
      match = index == slaveIndex;
      break;
    }
  }
  std::fclose(file);
  return match;
}

// What process `pid` has open of the device: the device itself, and the
// master side when the device is a pseudo-terminal's slave. Both false when
// its files are hidden.
struct Holding {
  bool device = false;
  bool master = false;
};

Holding LookAt(long pid, const struct stat& device, long slaveIndex) {
  Holding holding;
  char folder[64];
  std::snprintf(folder, sizeof folder, "/proc/%ld/fd", pid);
  DIR* fds = opendir(folder);
  if (fds == nullptr) return holding;
  while (!(holding.device && (holding.master || slaveIndex < 0))) {
    dirent* entry = readdir(fds);
    if (entry == nullptr) break;
    if (entry->d_name[0] == '.') continue;
    char fdPath[512];
    std::snprintf(fdPath, sizeof fdPath, "%s/%s", folder, entry->d_name);
    // Only files with a path can be the device; pipes, sockets and the like
    // are skipped without a stat.
    char target[8];
    if (readlink(fdPath, target, sizeof target) <= 0 || target[0] != '/') continue;
    struct stat info;
    if (stat(fdPath, &info) != 0) continue;
    if (IsSameFile(info, device)) {
      holding.device = true;
    } else if (IsMasterOf(pid, entry->d_name, info, slaveIndex)) {
      holding.master = true;
    }
  }
  closedir(fds);
  return holding;
}

void ReadName(long pid, char* name, int capacity) {
  name[0] = '\0';
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/comm", pid);
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return;
  if (std::fgets(name, capacity, file) == nullptr) name[0] = '\0';
  std::fclose(file);
  name[std::strcspn(name, "\n")] = '\0';
}

}  // namespace

bool CommFindHolder(const char* devicePath, pid_t& pid, char* name, int capacity) {
  pid = 0;
  if (name == nullptr || capacity <= 0) return false;
  name[0] = '\0';
  struct stat device;
  if (devicePath == nullptr || stat(devicePath, &device) != 0) return false;
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return false;
  const pid_t self = getpid();
  const long slaveIndex = PtySlaveIndex(device);
  // A program that made a pseudo-terminal pair (socat, a virtual port driver)
  // often keeps the slave open as well, so that the device lives while users
  // come and go; it is the far end, not the user that holds the device. It is
  // named only when nobody else has the device open.
  long farEnd = 0;
  while (dirent* entry = readdir(processes)) {
    char* end = nullptr;
    long number = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || number <= 0 || number == self) continue;
    const Holding holding = LookAt(number, device, slaveIndex);
    if (!holding.device) continue;
    if (holding.master) {
      if (farEnd == 0) farEnd = number;
      continue;
    }
    pid = static_cast<pid_t>(number);
    break;
  }
  closedir(processes);
  if (pid == 0) pid = static_cast<pid_t>(farEnd);
  if (pid != 0) ReadName(pid, name, capacity);
  return pid != 0;
}
