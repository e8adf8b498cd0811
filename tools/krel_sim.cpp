// krel sim: a simulated receiver behind a pseudo-terminal linked as COM<N>.
// Speaks NMEA until it is told to switch, then the binary protocol; answers
// polls, resets and mask commands; can inject garbage, bad checksums and
// hang-ups so the program's recovery paths can be exercised.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "tools/krel_args.h"
#include "tools/krel_commands.h"
#include "tools/sim_model.h"

namespace {

using Clock = std::chrono::steady_clock;
using sim::Bytes;

volatile sig_atomic_t g_stop = 0;
void OnStopSignal(int) { g_stop = 1; }

const char kHelp[] =
    "usage: krel sim --port N [options]\n"
    "\n"
    "A simulated receiver on a pseudo-terminal whose device is linked as COM<N> in the\n"
    "ports folder ($KREL_PORT_DIR, else $XDG_CONFIG_HOME/Krel/ports, else\n"
    "~/.config/Krel/ports; created if missing). The link is replaced if it exists and\n"
    "removed on exit (SIGINT, SIGTERM, SIGHUP).\n"
    "\n"
    "It speaks NMEA (GGA, RMC, GSV at 1 Hz) until it receives a valid\n"
    "$PKRL100,0,<baud>,8,1,0*hh sentence, then the binary protocol: navigation (2),\n"
    "tracking (4) and throughput (9) every second, the visible list (13) every 5 s,\n"
    "development text (255) every 10 s. It answers polls 132 (software version, 6)\n"
    "and 144 (clock status, 7) about a second later, resets (128) with development\n"
    "text (a factory reset also returns to NMEA), mask and source commands (133, 137,\n"
    "139, 140, 170) with a development text line saying what was set, and switches\n"
    "back to NMEA on message 129. Output is paced to the line rate the port is set to\n"
    "(at least 9600 baud), times --rate.\n"
    "\n"
    "options:\n"
    "  --port N           COM port number to link (1 to 255), required\n"
    "  --rate R           messages per second multiplier (0.1 to 1000, default 1)\n"
    "  --garbage          random bytes between frames now and then\n"
    "  --bad-checksum     some frames carry a wrong checksum\n"
    "  --hangup-after S   after S seconds up, close the pseudo-terminal (a hang-up for\n"
    "                     the program), then bring up a new one; repeats every S seconds\n"
    "  --down-for S       seconds without a device (and without the link) after a\n"
    "                     hang-up (default 2)\n"
    "  --seed N           seed of the random choices (default: from the clock)\n"
    "  --verbose          print what is received and what happens to standard error\n"
    "  --help             this text\n";

struct Options {
  int port = 0;
  double rate = 1.0;
  bool garbage = false;
  bool badChecksum = false;
  double hangupAfter = 0.0;
  double downFor = 2.0;
  uint32_t seed = 0;
  bool seedGiven = false;
  bool verbose = false;
};

bool ParseDouble(const char* s, double lo, double hi, double& out) {
  return ParseDecimalNumber(s, lo, hi, out);
}

bool ParseLong(const char* s, long long lo, long long hi, long long& out) {
  return ParseWholeNumber(s, lo, hi, out);
}

// Returns -1 to go on, else the exit status.
int ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char*& v) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "krel sim: %s needs a value\n", a.c_str());
        return false;
      }
      v = argv[++i];
      return true;
    };
    const char* v = nullptr;
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "--garbage") {
      o.garbage = true;
    } else if (a == "--bad-checksum") {
      o.badChecksum = true;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--port") {
      long long n;
      if (!value(v)) return 2;
      if (!ParseLong(v, 1, 255, n)) {
        std::fprintf(stderr, "krel sim: --port wants a number from 1 to 255, not '%s'\n", v);
        return 2;
      }
      o.port = static_cast<int>(n);
    } else if (a == "--rate") {
      if (!value(v)) return 2;
      if (!ParseDouble(v, 0.1, 1000.0, o.rate)) {
        std::fprintf(stderr, "krel sim: --rate wants a number from 0.1 to 1000, not '%s'\n", v);
        return 2;
      }
    } else if (a == "--hangup-after") {
      if (!value(v)) return 2;
      if (!ParseDouble(v, 0.1, 1e7, o.hangupAfter)) {
        std::fprintf(stderr, "krel sim: --hangup-after wants a positive number of seconds, not '%s'\n", v);
        return 2;
      }
    } else if (a == "--down-for") {
      if (!value(v)) return 2;
      if (!ParseDouble(v, 0.0, 1e7, o.downFor)) {
        std::fprintf(stderr, "krel sim: --down-for wants a number of seconds, not '%s'\n", v);
        return 2;
      }
    } else if (a == "--seed") {
      long long n;
      if (!value(v)) return 2;
      if (!ParseLong(v, 0, UINT32_MAX, n)) {
        std::fprintf(stderr, "krel sim: --seed wants a number from 0 to 4294967295, not '%s'\n", v);
        return 2;
      }
      o.seed = static_cast<uint32_t>(n);
      o.seedGiven = true;
    } else {
      std::fprintf(stderr, "krel sim: unknown option '%s' (see krel sim --help)\n", a.c_str());
      return 2;
    }
  }
  if (o.port == 0) {
    std::fputs("krel sim: --port N is required (see krel sim --help)\n", stderr);
    return 2;
  }
  return -1;
}

std::string PortFolder() {
  if (const char* d = std::getenv("KREL_PORT_DIR"); d && *d) return d;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/Krel/ports";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/Krel/ports";
}

bool MakeFolders(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int BaudOf(speed_t s) {
  switch (s) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    case B921600: return 921600;
    default: return 0;
  }
}

const char* ResetKind(uint8_t config) {
  switch (config) {
    case 0x20: return "hot";
    case 0x22: return "warm";
    case 0x26: return "cold";
    case 0x28: return "factory";
    default: return "custom";
  }
}

class Simulator {
 public:
  explicit Simulator(const Options& o)
      : opt_(o), rng_(o.seed), world_(o.seed), linkPath_(PortFolder() + "/COM" + std::to_string(o.port)) {}

  int Run() {
    if (!MakeFolders(PortFolder())) {
      std::fprintf(stderr, "krel sim: cannot create the ports folder %s: %s\n", PortFolder().c_str(),
                   std::strerror(errno));
      return 1;
    }
    if (!BringUp()) return 1;
    auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / opt_.rate));
    // A receiver starts talking soon after it powers up.
    const auto firstOutput = std::chrono::milliseconds(200);
    nextEpoch_ = Clock::now() + firstOutput;
    lastPace_ = Clock::now();
    while (!g_stop) {
      Clock::time_point now = Clock::now();
      if (opt_.hangupAfter > 0 && now - upSince_ >= std::chrono::duration<double>(opt_.hangupAfter)) {
        HangUp();
        if (g_stop) break;
        if (!BringUp()) return 1;
        nextEpoch_ = Clock::now() + firstOutput;
        continue;
      }
      while (now >= nextEpoch_) {
        Epoch();
        nextEpoch_ += period;
        if (now - nextEpoch_ > std::chrono::seconds(2)) nextEpoch_ = now + period;  // fell far behind
      }
      for (size_t i = 0; i < delayed_.size();) {
        if (now >= delayed_[i].due) {
          Emit(delayed_[i].payload);
          delayed_.erase(delayed_.begin() + static_cast<long>(i));
        } else {
          ++i;
        }
      }
      Pace(now);
      int timeoutMs = out_.empty() ? 20 : 2;
      pollfd p{master_, POLLIN, 0};
      int r = poll(&p, 1, timeoutMs);
      if (r > 0 && (p.revents & POLLIN)) ReadInput();
    }
    TearDown(true);
    return 0;
  }

 private:
  struct Delayed {
    Clock::time_point due;
    Bytes payload;
  };

  void Log(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (!opt_.verbose) return;
    va_list ap;
    va_start(ap, fmt);
    std::fputs("krel sim: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
  }

  bool BringUp() {
    char name[128];
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
      std::fprintf(stderr, "krel sim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
      return false;
    }
    ptsPath_ = name;
    // Raw, so nothing written by the client is echoed back or altered. The
    // slave stays open here so the device lives while clients come and go.
    termios t;
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    cfsetispeed(&t, B4800);
    cfsetospeed(&t, B4800);
    tcsetattr(slave_, TCSANOW, &t);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);

    std::string tmp = linkPath_ + ".new." + std::to_string(getpid());
    unlink(tmp.c_str());
    if (symlink(ptsPath_.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), linkPath_.c_str()) != 0) {
      std::fprintf(stderr, "krel sim: cannot link %s: %s\n", linkPath_.c_str(), std::strerror(errno));
      unlink(tmp.c_str());
      close(master_);
      close(slave_);
      master_ = slave_ = -1;
      return false;
    }
    binary_ = false;
    rxState_ = 0;
    nmeaLine_.clear();
    out_.clear();
    delayed_.clear();
    upSince_ = Clock::now();
    std::printf("krel sim: COM%d is %s\n", opt_.port, ptsPath_.c_str());
    std::fflush(stdout);
    return true;
  }

  void TearDown(bool removeLink) {
    if (removeLink) {
      char target[256];
      ssize_t n = readlink(linkPath_.c_str(), target, sizeof target - 1);
      if (n >= 0) {
        target[n] = '\0';
        if (ptsPath_ == target) unlink(linkPath_.c_str());
      }
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    master_ = slave_ = -1;
  }

  void HangUp() {
    Log("hang-up: closing %s for %.1f s", ptsPath_.c_str(), opt_.downFor);
    // The link goes with the device: the kernel may hand the freed terminal
    // number to someone else's pseudo-terminal at once, and a program
    // reconnecting through a stale link would read a stranger's bytes.
    TearDown(true);
    auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt_.downFor));
    while (!g_stop && Clock::now() < until) poll(nullptr, 0, 20);
  }

  // One second of receiver time.
  void Epoch() {
    world_.Step();
    ++epochCount_;
    if (!binary_) {
      std::string s = world_.NmeaEpoch();
      Queue(Bytes(s.begin(), s.end()));
      return;
    }
    Emit(world_.NavPayload());
    Emit(world_.TrackerPayload());
    Emit(world_.ThroughputPayload());
    if (epochCount_ % 5 == 0) Emit(world_.VisibleListPayload());
    if (epochCount_ % 10 == 0) {
      char text[96];
      std::snprintf(text, sizeof text, "Tracking %d SVs, %d in solution, week %u", TrackedCount(),
                    world_.UsedCount(), world_.Week());
      Text(text);
    }
  }

  int TrackedCount() const {
    int n = 0;
    for (const auto& s : world_.Satellites()) n += s.tracked ? 1 : 0;
    return n;
  }

  void Text(const std::string& s) { Emit(sim::SimWorld::TextPayload(255, s)); }

  // One binary frame out, with the faults asked for.
  void Emit(const Bytes& payload) {
    if (!binary_) return;
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    bool bad = opt_.badChecksum && chance(rng_) < 0.1;
    Queue(sim::Frame(payload, bad));
    if (opt_.garbage && chance(rng_) < 0.2) {
      std::uniform_int_distribution<int> len(1, 40), byte(0, 255);
      Bytes junk(static_cast<size_t>(len(rng_)));
      for (auto& b : junk) b = static_cast<uint8_t>(chance(rng_) < 0.15 ? 0xA0 : byte(rng_));
      Queue(junk);
    }
  }

  void Queue(const Bytes& b) { out_.insert(out_.end(), b.begin(), b.end()); }

  // Writes what the line could have carried since the last call, so output
  // comes in a steady trickle rather than in bursts.
  void Pace(Clock::time_point now) {
    double elapsed = std::chrono::duration<double>(now - lastPace_).count();
    lastPace_ = now;
    termios t;
    int baud = 9600;
    if (tcgetattr(master_, &t) == 0) baud = std::max(9600, BaudOf(cfgetospeed(&t)));
    double perSecond = baud / 10.0 * std::max(1.0, opt_.rate);
    budget_ = std::min(budget_ + elapsed * perSecond, perSecond * 0.05 + 64.0);
    if (out_.empty() || budget_ < 1.0) return;
    // A serial line has no back-pressure: what nobody reads is overrun.
    int pending = 0;
    if (ioctl(slave_, FIONREAD, &pending) == 0 && pending > 4096) {
      tcflush(slave_, TCIFLUSH);
      Log("nobody reads: %d unread bytes dropped", pending);
    }
    size_t n = std::min(out_.size(), static_cast<size_t>(budget_));
    uint8_t chunk[4096];
    n = std::min(n, sizeof chunk);
    std::copy(out_.begin(), out_.begin() + static_cast<long>(n), chunk);
    ssize_t w = write(master_, chunk, n);
    if (w > 0) {
      out_.erase(out_.begin(), out_.begin() + w);
      budget_ -= static_cast<double>(w);
    } else if (w < 0 && errno == EAGAIN) {
      tcflush(slave_, TCIFLUSH);
    }
  }

  void ReadInput() {
    uint8_t buf[1024];
    ssize_t n = read(master_, buf, sizeof buf);
    for (ssize_t i = 0; i < n; ++i) {
      if (binary_)
        FeedFrame(buf[i]);
      else
        FeedNmea(static_cast<char>(buf[i]));
    }
  }

  void FeedNmea(char c) {
    if (c == '$') {
      nmeaLine_.clear();
      nmeaLine_.push_back('$');
      return;
    }
    if (nmeaLine_.empty()) return;
    nmeaLine_ += c;
    if (nmeaLine_.size() > 120) {
      nmeaLine_.clear();
      return;
    }
    if (c != '\n') return;
    std::string line = nmeaLine_;
    nmeaLine_.clear();
    std::string shown = line.substr(0, line.size() - 1);
    if (!shown.empty() && shown.back() == '\r') shown.pop_back();
    Log("<- NMEA %s", shown.c_str());
    int baud = 0;
    if (!ParseSwitchSentence(line, baud)) {
      Log("   not a valid switch sentence: ignored");
      return;
    }
    Log("switching to binary (asked for %d baud)", baud);
    binary_ = true;
    rxState_ = 0;
    char text[64];
    std::snprintf(text, sizeof text, "Binary protocol at %d baud", baud);
    Text(text);
  }

  // "$PKRL100,0,<baud>,8,1,0*hh\r\n" with a good checksum.
  static bool ParseSwitchSentence(const std::string& line, int& baud) {
    if (line.size() < 6 || line.compare(line.size() - 2, 2, "\r\n") != 0) return false;
    size_t star = line.find('*');
    if (star == std::string::npos || star + 5 != line.size()) return false;
    uint8_t sum = 0;
    for (size_t i = 1; i < star; ++i) sum ^= static_cast<uint8_t>(line[i]);
    char* end = nullptr;
    std::string hex = line.substr(star + 1, 2);
    long given = std::strtol(hex.c_str(), &end, 16);
    if (end != hex.c_str() + 2 || given != sum) return false;
    std::string body = line.substr(1, star - 1);
    const char prefix[] = "PKRL100,0,";
    if (body.compare(0, sizeof prefix - 1, prefix) != 0) return false;
    std::string rest = body.substr(sizeof prefix - 1);
    size_t comma = rest.find(',');
    if (comma == std::string::npos || comma == 0 || rest.substr(comma) != ",8,1,0") return false;
    long long b = 0;
    if (!ParseLong(rest.substr(0, comma).c_str(), 1, 4000000, b)) return false;
    baud = static_cast<int>(b);
    return true;
  }

  void FeedFrame(uint8_t b) {
    switch (rxState_) {
      case 0: rxState_ = b == 0xA0 ? 1 : 0; break;
      case 1: rxState_ = b == 0xA2 ? 2 : 0; break;
      case 2: rxLength_ = b; rxState_ = 3; break;
      case 3:
        rxLength_ = rxLength_ * 256 + b;
        rxPayload_.clear();
        rxState_ = (rxLength_ >= 1 && rxLength_ <= 1014) ? 4 : 0;
        break;
      case 4:
        rxPayload_.push_back(b);
        if (static_cast<int>(rxPayload_.size()) == rxLength_) rxState_ = 5;
        break;
      case 5: rxChecksum_ = b; rxState_ = 6; break;
      case 6: {
        rxChecksum_ = rxChecksum_ * 256 + b;
        uint32_t sum = 0;
        for (uint8_t c : rxPayload_) sum += c;
        if ((sum & 0xFFFF) != static_cast<uint32_t>(rxChecksum_)) {
          Log("<- frame with a bad checksum: ignored");
          rxState_ = 0;
        } else {
          rxState_ = 7;
        }
        break;
      }
      case 7: rxState_ = b == 0xB0 ? 8 : 0; break;
      case 8:
        rxState_ = 0;
        if (b == 0xB3) Command(rxPayload_);
        break;
      default: rxState_ = 0;
    }
  }

  void Command(const Bytes& p) {
    uint8_t mid = p[0];
    size_t n = p.size();
    Log("<- MID %u (%zu bytes)", mid, n);
    char text[128];
    auto delay = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::max(0.1, 1.0 / opt_.rate)));
    auto wrongLength = [&]() { Log("   MID %u with %zu bytes: ignored", mid, n); };
    switch (mid) {
      case 128: {
        if (n != 25) return wrongLength();
        uint8_t config = p[24];
        std::snprintf(text, sizeof text, "Reset received: config 0x%02X (%s start)", config, ResetKind(config));
        Text(text);
        Text("Restarting receiver");
        Text("Krel simulated receiver, software KREL-SIM 2.7");
        world_.Reset();
        delayed_.clear();
        if (config & 0x08) {  // a factory reset restores the NMEA output
          Log("factory reset: back to NMEA");
          binary_ = false;
          nmeaLine_.clear();
        }
        return;
      }
      case 129: {
        if (n != 24) return wrongLength();
        unsigned baud = static_cast<unsigned>(p[22]) << 8 | p[23];
        Log("switching to NMEA at %u baud", baud);
        binary_ = false;
        nmeaLine_.clear();
        return;
      }
      case 132:
        if (n != 2) return wrongLength();
        delayed_.push_back({Clock::now() + delay, sim::SimWorld::TextPayload(6, "KREL-SIM 2.7.0 simulated receiver")});
        return;
      case 144:
        if (n != 2) return wrongLength();
        delayed_.push_back({Clock::now() + delay, world_.ClockStatusPayload()});
        return;
      case 133:
        if (n != 7) return wrongLength();
        std::snprintf(text, sizeof text, "DGPS source set: %u", p[1]);
        Text(text);
        return;
      case 137:
        if (n != 5) return wrongLength();
        std::snprintf(text, sizeof text, "DOP mask set: mode %u, GDOP %u, PDOP %u, HDOP %u", p[1], p[2], p[3], p[4]);
        Text(text);
        return;
      case 139: {
        if (n != 5) return wrongLength();
        int track = static_cast<int16_t>(p[1] << 8 | p[2]);
        int nav = static_cast<int16_t>(p[3] << 8 | p[4]);
        std::snprintf(text, sizeof text, "Elevation mask set: tracking %.1f deg, navigation %.1f deg", track / 10.0,
                      nav / 10.0);
        Text(text);
        return;
      }
      case 140:
        if (n != 3) return wrongLength();
        std::snprintf(text, sizeof text, "Power mask set: tracking %u dB-Hz, navigation %u dB-Hz", p[1], p[2]);
        Text(text);
        return;
      case 170:
        if (n != 10) return wrongLength();
        std::snprintf(text, sizeof text, "SBAS set: PRN %u", p[1]);
        Text(text);
        return;
      default:
        Log("   MID %u is not a command this receiver takes: ignored", mid);
        return;
    }
  }

  Options opt_;
  std::mt19937 rng_;
  sim::SimWorld world_;
  std::string linkPath_;
  std::string ptsPath_;
  int master_ = -1;
  int slave_ = -1;
  bool binary_ = false;
  std::deque<uint8_t> out_;
  std::vector<Delayed> delayed_;
  double budget_ = 0.0;
  Clock::time_point lastPace_{};
  Clock::time_point nextEpoch_{};
  Clock::time_point upSince_{};
  uint64_t epochCount_ = 0;
  std::string nmeaLine_;
  int rxState_ = 0;
  int rxLength_ = 0;
  int rxChecksum_ = 0;
  Bytes rxPayload_;
};

}  // namespace

int KrelSim(int argc, char** argv) {
  Options o;
  int status = ParseArgs(argc, argv, o);
  if (status >= 0) return status;
  if (!o.seedGiven) o.seed = static_cast<uint32_t>(std::random_device{}() ^ static_cast<uint32_t>(time(nullptr)));

  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Simulator s(o);
  return s.Run();
}
