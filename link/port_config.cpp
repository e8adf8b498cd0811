// The ports folder and the rate table.
#include "link/port_config.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool Fits(int written, int capacity) { return written >= 0 && written < capacity; }

bool IsSet(const char* value) { return value != nullptr && value[0] != '\0'; }

}  // namespace

bool CommPortFolder(char* out, int capacity) {
  if (out == nullptr || capacity <= 0) return false;
  const size_t size = static_cast<size_t>(capacity);
  const char* dir = std::getenv("KREL_PORT_DIR");
  if (IsSet(dir)) return Fits(std::snprintf(out, size, "%s", dir), capacity);
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (IsSet(config)) return Fits(std::snprintf(out, size, "%s/Krel/ports", config), capacity);
  const char* home = std::getenv("HOME");
  // Services and cron jobs may run without HOME; the password database still
  // knows the user's home. The buffer outlives every use of `home` below.
  passwd entry;
  char buffer[1024];
  if (!IsSet(home)) {
    passwd* found = nullptr;
    home = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        IsSet(found->pw_dir))
      home = found->pw_dir;
  }
  if (home == nullptr) home = "/tmp";
  return Fits(std::snprintf(out, size, "%s/.config/Krel/ports", home), capacity);
}

bool CommPortLinkPath(int portNumber, char* out, int capacity) {
  if (out == nullptr || capacity <= 0) return false;
  bool whole = CommPortFolder(out, capacity);
  int used = 0;
  while (out[used] != '\0') ++used;
  return Fits(std::snprintf(out + used, static_cast<size_t>(capacity - used), "/COM%d", portNumber),
              capacity - used) &&
         whole;
}

bool CommIsSupportedBaud(int baud) {
  switch (baud) {
    case 1200: case 2400: case 4800: case 9600: case 19200: case 38400:
    case 57600: case 115200: case 230400: case 460800: case 921600:
      return true;
    default:
      return false;
  }
}
