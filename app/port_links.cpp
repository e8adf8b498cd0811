// First start: links COM1, COM2, ... to the stable device names, so that a
// user with a USB receiver needs no set-up.
#include "app/port_links.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "link/port_config.h"

namespace fs = std::filesystem;

void LinkSerialPortsOnFirstStart() {
  char folder[4096];
  if (!CommPortFolder(folder, sizeof folder)) return;
  std::error_code ec;
  if (folder[0] == '\0' || fs::exists(folder, ec) || ec) return;
  if (!fs::create_directories(folder, ec) || ec) return;

  const char* byIdOverride = std::getenv("KREL_SERIAL_BY_ID");  // tests only
  const fs::path byId = byIdOverride != nullptr ? byIdOverride : "/dev/serial/by-id";
  std::vector<std::string> devices;
  for (fs::directory_iterator it(byId, ec), end; !ec && it != end; it.increment(ec))
    devices.push_back(it->path().string());
  std::sort(devices.begin(), devices.end());
  int number = 1;
  for (const std::string& device : devices) {
    fs::create_symlink(device, fs::path(folder) / ("COM" + std::to_string(number)), ec);
    ++number;
  }
}
