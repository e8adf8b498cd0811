// The holder of a busy device, found by its open files in /proc.
#include "link/comm_holder.h"

#include <dirent.h>
#include <sys/stat.h>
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

// Whether process `pid` has the file open; false when its files are hidden.
bool HasOpen(long pid, const struct stat& device) {
  char folder[64];
  std::snprintf(folder, sizeof folder, "/proc/%ld/fd", pid);
  DIR* fds = opendir(folder);
  if (fds == nullptr) return false;
  bool found = false;
  while (!found) {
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
    found = stat(fdPath, &info) == 0 && IsSameFile(info, device);
  }
  closedir(fds);
  return found;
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
  while (dirent* entry = readdir(processes)) {
    char* end = nullptr;
    long number = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || number <= 0 || number == self) continue;
    if (!HasOpen(number, device)) continue;
    pid = static_cast<pid_t>(number);
    ReadName(number, name, capacity);
    break;
  }
  closedir(processes);
  return pid != 0;
}
