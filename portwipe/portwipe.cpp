// portwipe: disables the virtual serial port driver. Moves the driver's library
// aside and removes its settings, so that the driver no longer loads after the
// next reset. Reads no arguments, reports nothing and always exits with 0; only
// --help and --version, which no caller of the remover passes, answer and leave
// everything as it is, and an unknown option (a mistyped one) is refused with
// exit status 2, nothing touched.
//
// The driver's files live below $KREL_ROOT, else below the installation's data
// folder (share/miravo beside this program's bin/, as installed). Its settings are the system-scope
// Lantrel/Options.conf in the first folder of $XDG_CONFIG_DIRS (default /etc/xdg).
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace {

// Milliseconds since boot, wrapped to 32 bits like the tick count it replaces,
// so a long-running system gives a negative number when printed signed.
int32_t TickCount() {
  timespec ts{};
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

std::string DriverRoot() {
  const char* root = getenv("KREL_ROOT");
  if (root != nullptr && *root != '\0') return root;
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return MIRAVO_DATA_DIR;
  self[n] = '\0';
  std::string dir(self);
  dir.erase(dir.rfind('/'));
  return dir + "/" MIRAVO_DATA_DIR_FROM_BIN;
}

std::string SystemConfigFolder() {
  const char* dirs = getenv("XDG_CONFIG_DIRS");
  if (dirs != nullptr && *dirs != '\0') {
    std::string first(dirs);
    first = first.substr(0, first.find(':'));
    if (!first.empty()) return first;
  }
  return "/etc/xdg";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    fputs(
        "Usage: portwipe\n"
        "Disables the virtual serial port driver that the AUX port dialog of miravo relays to:\n"
        "renames the driver's library vcport.dll to vcport.<ms since boot>.old and removes\n"
        "its settings Lantrel/Options.conf, then the Lantrel folder if nothing else is in it.\n"
        "miravo starts it from the AUX dialog's \"Uninstall virtual port driver\". It takes\n"
        "no arguments, reports nothing and always exits with 0; an unknown option is\n"
        "refused with exit status 2 and nothing is changed.\n"
        "\n"
        "Environment:\n"
        "  KREL_ROOT        the driver's folder (default: " MIRAVO_DATA_DIR
        ", found\n"
        "                   beside this program)\n"
        "  XDG_CONFIG_DIRS  the first folder holds the driver's settings (default: /etc/xdg)\n",
        stdout);
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    puts("portwipe " MIRAVO_VERSION);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-' || argv[i][1] == '\0') continue;
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "--version") == 0) {
      fprintf(stderr, "portwipe: %s goes alone\n", argv[i]);
    } else {
      fprintf(stderr, "portwipe: unknown option '%s' (see portwipe --help)\n", argv[i]);
    }
    return 2;
  }
  // 1. The tick count; 2. the new name.
  int32_t tick = TickCount();
  std::string root = DriverRoot();
  char newName[100];
  snprintf(newName, sizeof newName, "vcport.%d.old", tick);
  // 3. Move the library aside.
  (void)rename((root + "/vcport.dll").c_str(), (root + "/" + newName).c_str());
  // 4. The driver's settings.
  std::string lantrel = SystemConfigFolder() + "/Lantrel";
  (void)unlink((lantrel + "/Options.conf").c_str());
  // 5. Their parent, only when nothing else is left in it.
  (void)rmdir(lantrel.c_str());
  // 6. Nothing is reported.
  return 0;
}
