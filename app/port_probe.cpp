/*
 * Checks one COM<n> entry of the ports folder step by step: the entry exists, it resolves to a
 * device, the device opens, it is a terminal and no other program holds it exclusively. The first
 * step that fails writes its sentence into `reason` through `say`, and the function returns false
 * there.
 */
#include "app/port_probe.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/port_config.h"

bool ProbePort(int portNumber, char* reason, int capacity) {
  if (reason != nullptr && capacity > 0) reason[0] = '\0';
  auto say = [&](const char* format, auto... args) {
    if (reason != nullptr && capacity > 0) {
      std::snprintf(reason, static_cast<size_t>(capacity), format, args...);
    }
    return false;
  };
  char folder[512];
  CommPortFolder(folder, sizeof folder);
  char link[600];
  std::snprintf(link, sizeof link, "%s/COM%d", folder, portNumber);
  struct stat st;
  // lstat, not stat: a dangling link still counts as linked here, so the next step can name where
  // it leads.
  if (lstat(link, &st) != 0) return say("COM%d is not linked in %s.", portNumber, folder);
  char device[PATH_MAX];
  if (realpath(link, device) == nullptr) {
    // readlink writes no terminator and returns -1 on failure; the index chosen on the next line
    // covers both.
    ssize_t n = readlink(link, device, sizeof device - 1);
    device[n > 0 ? n : 0] = '\0';
    return say("COM%d links to %s, which does not exist.", portNumber, device);
  }
  // O_NONBLOCK keeps the open from waiting on modem lines, and O_NOCTTY keeps the port from
  // becoming the controlling terminal.
  int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    if (error == EACCES || error == EPERM) {
      struct group* g = stat(device, &st) == 0 ? getgrgid(st.st_gid) : nullptr;
      // A group hint is given only for a group other than root.
      if (g != nullptr && std::strcmp(g->gr_name, "root") != 0) {
        return say("Permission denied on %s: add your user to the group %s "
                   "(sudo usermod -aG %s $USER), then log in again.",
                   device, g->gr_name, g->gr_name);
      }
      return say("Permission denied on %s.", device);
    }
    if (error == EBUSY) return say("%s is in use by another program.", device);
    return say("%s: %s.", device, std::strerror(error));
  }
  // The owner's exclusive hold does not keep out a privileged opener: ask for it.
  int exclusive = 0;
  bool held = ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
  bool terminal = isatty(fd) != 0;
  // The descriptor is closed before either answer is given, so the probe leaves nothing open.
  close(fd);
  if (!terminal) return say("%s is not a serial port.", device);
  if (held) return say("%s is in use by another program.", device);
  return true;
}
