// Links COM1, COM2, ... to the stable device names, so that a user with a USB
// receiver needs no set-up, neither at the first start nor when the receiver is
// plugged in later.
#include "app/port_links.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "link/port_config.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFirstLinkedPort = 1;
constexpr int kLastLinkedPort = 9;

fs::path ByIdFolder() {
  const char* byIdOverride = std::getenv("KREL_SERIAL_BY_ID");  // tests only
  return byIdOverride != nullptr ? byIdOverride : "/dev/serial/by-id";
}

std::vector<std::string> SortedDevices() {
  std::error_code ec;
  std::vector<std::string> devices;
  for (fs::directory_iterator it(ByIdFolder(), ec), end; !ec && it != end; it.increment(ec))
    devices.push_back(it->path().string());
  std::sort(devices.begin(), devices.end());
  return devices;
}

fs::path PortLink(const fs::path& folder, int n) { return folder / ("COM" + std::to_string(n)); }

// Whether the entry `link` leads to `device`: the same text (made absolute), or
// the same file once both resolve.
bool LeadsTo(const fs::path& link, const fs::path& device) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return false;
  if (target.is_relative()) target = link.parent_path() / target;
  if (target.lexically_normal() == device.lexically_normal()) return true;
  // By the file itself: the library's equivalent() refuses device files.
  struct stat a;
  struct stat b;
  return stat(target.c_str(), &a) == 0 && stat(device.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace

void LinkSerialPortsOnFirstStart() {
  char folder[4096];
  if (!CommPortFolder(folder, sizeof folder)) return;
  std::error_code ec;
  if (folder[0] == '\0' || fs::exists(folder, ec) || ec) return;
  if (!fs::create_directories(folder, ec) || ec) return;

  int number = 1;
  for (const std::string& device : SortedDevices()) {
    fs::create_symlink(device, PortLink(folder, number), ec);
    ++number;
  }
}

std::vector<NewPortLink> LinkNewSerialDevices(const std::function<bool(int)>& reserved) {
  std::vector<NewPortLink> made;
  char text[4096];
  if (!CommPortFolder(text, sizeof text) || text[0] == '\0') return made;
  const std::vector<std::string> devices = SortedDevices();
  if (devices.empty()) return made;
  const fs::path folder = text;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return made;

  int next = kFirstLinkedPort;
  for (const std::string& device : devices) {
    bool linked = false;
    for (int n = kFirstLinkedPort; n <= kLastLinkedPort && !linked; ++n)
      linked = LeadsTo(PortLink(folder, n), device);
    if (linked) continue;
    // The lowest number without an entry: a dangling link or a file is kept.
    while (next <= kLastLinkedPort &&
           (reserved(next) ||
            fs::symlink_status(PortLink(folder, next), ec).type() != fs::file_type::not_found)) {
      ++next;
    }
    if (next > kLastLinkedPort) break;
    fs::create_symlink(device, PortLink(folder, next), ec);
    if (!ec) made.push_back({next, device});
    ++next;
  }
  return made;
}
