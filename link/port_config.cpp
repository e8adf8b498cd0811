// The ports folder and the rate table.
#include "link/port_config.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool Fits(int written, int capacity) { return written >= 0 && written < capacity; }

bool IsSet(const char* value) { return value != nullptr && value[0] != '\0'; }

struct Rate {
  int baud;
  speed_t speed;
};

// The one table of line rates: every program of the project takes these.
constexpr Rate kRates[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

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
  speed_t ignored;
  return CommBaudToSpeed(baud, ignored);
}

bool CommBaudToSpeed(int baud, speed_t& speed) {
  for (const Rate& r : kRates) {
    if (r.baud == baud) {
      speed = r.speed;
      return true;
    }
  }
  return false;
}

int CommSpeedToBaud(speed_t speed) {
  for (const Rate& r : kRates)
    if (r.speed == speed) return r.baud;
  return 0;
}
