// krel vport: stands in for the outside virtual port driver. Two bridged
// pseudo-terminals linked as COM<app> and COM<gps>; the driver's two settings
// written where the program reads them; the greeting written to the GPS side
// is taken out of the stream, everything else passes both ways.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/port_config.h"
#include "link/virtual_port.h"
#include "tools/krel_args.h"
#include "tools/krel_commands.h"
#include "tools/sim_pty.h"

namespace {

const char kHelp[] =
    "usage: krel vport --app N --gps M [options]\n"
    "\n"
    "Stands in for the virtual serial port driver: a bridged pair of pseudo-terminals\n"
    "linked as COM<N> (the side a client program opens) and COM<M> (the side Miravo\n"
    "relays to) in the ports folder. Writes AppPort=N and GPSPort=M to the driver's\n"
    "settings, Lantrel/Options.conf in the first folder of $XDG_CONFIG_DIRS (default\n"
    "/etc/xdg); they stay after exit, as an installed driver's do (portwipe removes\n"
    "them). The four-byte greeting written to COM<M> at the start of the stream or\n"
    "between frames and sentences is swallowed and reported; all other bytes pass\n"
    "both ways. The links are removed on exit (SIGINT, SIGTERM, SIGHUP).\n"
    "\n"
    "options:\n"
    "  --app N            client-side port number (1 to 255), required\n"
    "  --gps M            Miravo-side port number (1 to 255), required\n"
    "  --greeting HEX     the greeting, eight hex digits (default 4B525650)\n"
    "  --verbose          report the bytes bridged\n"
    "  --help             this text\n";

struct VportOptions {
  int app = 0;
  int gps = 0;
  uint8_t greeting[kGreetingSize] = {};
  bool verbose = false;
};

bool ParsePort(const char* text, int& out) {
  long long v = 0;
  if (!ParseWholeNumber(text, 1, 255, v)) return false;
  out = static_cast<int>(v);
  return true;
}

// -1 to go on, else the exit status.
int ParseVportArgs(int argc, char** argv, VportOptions& o) {
  std::memcpy(o.greeting, kDefaultGreeting, sizeof o.greeting);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--app" || a == "--gps") {
      if (!ParsePort(v, a == "--app" ? o.app : o.gps)) {
        return ArgumentError("vport", "%s wants a number from 1 to 255", a.c_str());
      }
      ++i;
    } else if (a == "--greeting") {
      if (!ParseGreeting(v, o.greeting)) {
        return ArgumentError("vport", "--greeting wants eight hex digits, e.g. %s",
                             kDefaultGreetingText);
      }
      ++i;
    } else {
      return ArgumentError("vport", "unknown option '%s'", a.c_str());
    }
  }
  if (o.app == 0 || o.gps == 0) {
    return ArgumentError("vport", "--app N and --gps M are required");
  }
  if (o.app == o.gps) {
    return ArgumentError("vport", "--app and --gps must differ");
  }
  return -1;
}

// Where the system-scope settings of organisation "Lantrel" live.
std::string LantrelFolder() {
  std::string first = "/etc/xdg";
  if (const char* dirs = std::getenv("XDG_CONFIG_DIRS"); dirs && *dirs) {
    std::string all(dirs);
    std::string head = all.substr(0, all.find(':'));
    if (!head.empty()) first = head;
  }
  return first + "/Lantrel";
}

// Replaces the settings file in one step, so a reader never sees half of it.
bool WriteSettings(int app, int gps, std::string& path) {
  std::string folder = LantrelFolder();
  path = folder + "/Options.conf";
  if (!sim::MakeFolders(folder)) return false;
  std::string tmp = path + ".new." + std::to_string(getpid());
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) return false;
  bool ok = std::fprintf(f, "[General]\nAppPort=%d\nGPSPort=%d\n", app, gps) > 0;
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// One side of the pair: a pseudo-terminal whose device is linked as COM<n>.
struct Side {
  int port = 0;
  int master = -1;
  int slave = -1;  // held, so the device stays while clients come and go
  std::string device;
  std::string link;
  std::vector<uint8_t> out;  // waiting to be written to this side's client
};

bool BringUp(Side& s, const std::string& folder) {
  // Raw while no client has set the line, so nothing is echoed back across the bridge.
  if (!sim::OpenRawPty(s.master, s.slave, s.device)) {
    std::fprintf(stderr, "krel vport: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
    return false;
  }
  const std::string link = folder + "/COM" + std::to_string(s.port);
  if (!sim::ReplaceLink(s.device, link)) {
    std::fprintf(stderr, "krel vport: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
    return false;
  }
  s.link = link;
  return true;
}

void TearDown(Side& s) {
  if (!s.link.empty()) sim::RemoveLinkIfOurs(s.link, s.device);
  if (s.master >= 0) close(s.master);
  if (s.slave >= 0) close(s.slave);
  s.master = s.slave = -1;
}

// Takes the greeting out of what Miravo writes to the GPS side. The greeting
// is recognised where a frame or sentence may begin: at the start of the
// stream, after a frame's end bytes B0 B3, or after a line end.
class GreetingFilter {
 public:
  explicit GreetingFilter(const uint8_t* greeting) {
    std::memcpy(greeting_, greeting, sizeof greeting_);
  }

  // Appends the bytes to pass to `out`; returns the number of greetings taken.
  int Feed(const uint8_t* bytes, int count, std::vector<uint8_t>& out) {
    int greetings = 0;
    for (int i = 0; i < count; ++i) {
      uint8_t b = bytes[i];
      if (held_ > 0 || atBoundary_) {
        if (b == greeting_[held_]) {
          if (++held_ == kGreetingSize) {
            held_ = 0;
            ++greetings;
          }
          continue;
        }
        for (int k = 0; k < held_; ++k) Pass(greeting_[k], out);
        held_ = 0;
      }
      Pass(b, out);
    }
    return greetings;
  }

 private:
  void Pass(uint8_t b, std::vector<uint8_t>& out) {
    out.push_back(b);
    atBoundary_ = (last_ == 0xB0 && b == 0xB3) || b == '\n';
    last_ = b;
  }

  uint8_t greeting_[kGreetingSize];
  int held_ = 0;
  bool atBoundary_ = true;
  uint8_t last_ = 0;
};

// A client that does not read must not make the bridge grow without end:
// beyond this, the oldest waiting bytes are dropped, as a port's queue would.
constexpr size_t kMaxWaiting = 64 * 1024;

void Queue(Side& to, const uint8_t* bytes, size_t count) {
  to.out.insert(to.out.end(), bytes, bytes + count);
  if (to.out.size() > kMaxWaiting) to.out.erase(to.out.begin(), to.out.end() - kMaxWaiting);
}

void Flush(Side& s) {
  while (!s.out.empty()) {
    ssize_t n = write(s.master, s.out.data(), s.out.size());
    if (n <= 0) return;
    s.out.erase(s.out.begin(), s.out.begin() + n);
  }
}

int Bridge(Side& app, Side& gps, const VportOptions& o) {
  GreetingFilter filter(o.greeting);
  uint8_t buffer[4096];
  std::vector<uint8_t> passed;
  while (!sim::StopRequested()) {
    pollfd p[2] = {{app.master, static_cast<short>(POLLIN | (app.out.empty() ? 0 : POLLOUT)), 0},
                   {gps.master, static_cast<short>(POLLIN | (gps.out.empty() ? 0 : POLLOUT)), 0}};
    int r = poll(p, 2, 200);
    if (r < 0 && errno != EINTR) {
      std::fprintf(stderr, "krel vport: poll: %s\n", std::strerror(errno));
      return 1;
    }
    if (r <= 0) continue;
    if (p[1].revents & POLLIN) {
      ssize_t n = read(gps.master, buffer, sizeof buffer);
      if (n > 0) {
        passed.clear();
        int greetings = filter.Feed(buffer, static_cast<int>(n), passed);
        for (int i = 0; i < greetings; ++i) {
          std::printf("krel vport: greeting received on COM%d\n", gps.port);
        }
        if (greetings > 0) std::fflush(stdout);
        Queue(app, passed.data(), passed.size());
        if (o.verbose)
          std::fprintf(stderr, "krel vport: COM%d -> COM%d %zu bytes\n", gps.port, app.port,
                       passed.size());
      }
    }
    if (p[0].revents & POLLIN) {
      ssize_t n = read(app.master, buffer, sizeof buffer);
      if (n > 0) {
        Queue(gps, buffer, static_cast<size_t>(n));
        if (o.verbose)
          std::fprintf(stderr, "krel vport: COM%d -> COM%d %zd bytes\n", app.port, gps.port, n);
      }
    }
    Flush(app);
    Flush(gps);
  }
  return 0;
}

}  // namespace

int KrelVport(int argc, char** argv) {
  VportOptions o;
  int status = ParseVportArgs(argc, argv, o);
  if (status >= 0) return status;

  sim::CatchStopSignals();

  char folderText[512];
  CommPortFolder(folderText, sizeof folderText);
  std::string folder = folderText;
  if (!sim::MakeFolders(folder)) {
    std::fprintf(stderr, "krel vport: cannot create the ports folder %s: %s\n", folder.c_str(),
                 std::strerror(errno));
    return 1;
  }
  Side app, gps;
  app.port = o.app;
  gps.port = o.gps;
  int result = 1;
  std::string settings;
  if (BringUp(app, folder) && BringUp(gps, folder)) {
    if (!WriteSettings(o.app, o.gps, settings)) {
      std::fprintf(stderr, "krel vport: cannot write the driver settings %s: %s\n",
                   settings.c_str(), std::strerror(errno));
    } else {
      std::printf("krel vport: COM%d is %s (client side)\n", app.port, app.device.c_str());
      std::printf("krel vport: COM%d is %s (Miravo side)\n", gps.port, gps.device.c_str());
      std::printf("krel vport: settings in %s\n", settings.c_str());
      std::fflush(stdout);
      result = Bridge(app, gps, o);
    }
  }
  TearDown(app);
  TearDown(gps);
  return result;
}
