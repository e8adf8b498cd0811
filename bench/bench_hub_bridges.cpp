// The network hub beside the bridges people use instead: `krel run --serve`
// against socat and ser2net on the same pseudo-terminal, frames written at
// random gaps (so every server is asleep when most frames come, as with a real
// receiver) at a receiver's 10 Hz and at 1,000 frames a second.
//
// For each run: the time from a frame's write on the device to its last byte
// read by each TCP client (p50, p99, max), the server's processor time per
// frame (all its threads, from /proc), its wake-ups a second (the voluntary
// context switches of all its threads), and for the hub the GPS reader thread's own
// time per frame. Goals: p50 within 1.5x socat at both rates; p99 under 1 ms
// with 32 clients at 1,000 frames/s; processor time per frame at 10 Hz within
// 1.5x socat; wake-ups with one client within 2x of none; the reader's time
// per frame with 32 clients within 2x of none.
//
// usage: bench_hub_bridges [SECONDS_AT_10HZ [SECONDS_AT_1000]]   (30 and 5)
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/frames.h"
#include "tests/support/net.h"
#include "tests/support/process.h"
#include "tests/support/pty_device.h"

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// A process's threads as /proc shows them: processor time (ns) and wake-ups.
struct ThreadFigures {
  std::string name;
  uint64_t runNs = 0;
  uint64_t switches = 0;
};

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<ThreadFigures> ReadThreads(pid_t pid) {
  std::vector<ThreadFigures> threads;
  const std::string base = "/proc/" + std::to_string(pid) + "/task/";
  DIR* dir = opendir(base.c_str());
  if (dir == nullptr) return threads;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = base + entry->d_name + "/";
    ThreadFigures t;
    t.name = ReadWhole(task + "comm");
    if (!t.name.empty() && t.name.back() == '\n') t.name.pop_back();
    t.runNs = std::strtoull(ReadWhole(task + "schedstat").c_str(), nullptr, 10);
    std::istringstream status(ReadWhole(task + "status"));
    for (std::string line; std::getline(status, line);) {
      // A voluntary switch is a sleep, and so one wake-up; the others are
      // the scheduler's turns.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        t.switches += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
    }
    threads.push_back(t);
  }
  closedir(dir);
  return threads;
}

struct Totals {
  uint64_t runNs = 0;
  uint64_t switches = 0;
  uint64_t readerNs = 0;
};

Totals Sum(pid_t pid) {
  Totals totals;
  for (const ThreadFigures& t : ReadThreads(pid)) {
    totals.runNs += t.runNs;
    totals.switches += t.switches;
    if (t.name == "gps-reader") totals.readerNs += t.runNs;
  }
  return totals;
}

// The servers under test, each started on the device and listening on `port`.
enum class Kind { Hub, HubNmea, Socat, Ser2net };

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Hub: return "krel run (krel)";
    case Kind::HubNmea: return "krel run (nmea)";
    case Kind::Socat: return "socat";
    case Kind::Ser2net: return "ser2net";
  }
  return "";
}

bool Have(const char* path) { return access(path, X_OK) == 0; }

std::unique_ptr<ChildProcess> StartServer(Kind kind, const PortFolder& folder,
                                          const PtyDevice& device, int port, const TempDir& work) {
  std::vector<std::string> argv;
  ChildOptions options;
  options.env.push_back({"KREL_PORT_DIR", folder.path()});
  const std::string at = "127.0.0.1:" + std::to_string(port);
  switch (kind) {
    case Kind::Hub:
    case Kind::HubNmea:
      argv = {MIRAVO_KREL_BINARY,
              "run",
              "--gps",
              "1",
              "--serve",
              std::string(kind == Kind::Hub ? "krel:" : "nmea:") + at,
              "--serve-clients",
              "64"};
      break;
    case Kind::Socat:
      argv = {"/usr/bin/socat", "-u", "OPEN:" + device.slavePath() + ",raw,echo=0",
              "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr"};
      break;
    case Kind::Ser2net: {
      const std::string config = work.File("ser2net.yaml");
      std::ofstream out(config);
      out << "connection: &bench\n"
          << "  accepter: tcp,127.0.0.1," << port << "\n"
          << "  connector: serialdev," << device.slavePath() << ",57600n81,local\n";
      out.close();
      argv = {"/usr/sbin/ser2net", "-n", "-u", "-c", config, "-P", work.File("ser2net.pid")};
      break;
    }
  }
  return std::make_unique<ChildProcess>(argv, options);
}

const Bytes& FramePayload(uint32_t tow) {
  static Bytes payload;
  payload = NavTimePayload(0x0960, tow);
  return payload;
}
constexpr size_t kFrameSize = 41 + 8;
constexpr size_t kTowAt = 4 + 24;  // in the frame: the header, then the payload's time

// Reads every client until told to stop; records when each frame's last byte
// came, per client.
class Clients {
 public:
  explicit Clients(std::vector<int> fds) : fds_(std::move(fds)), got_(fds_.size()) {}
  ~Clients() {
    Stop();
    for (int fd : fds_) close(fd);
  }

  void Start(size_t expected) {
    for (auto& g : got_) {
      g.arrivals.clear();
      g.arrivals.reserve(expected);
      g.bytes.clear();
      g.misplaced = 0;
    }
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Reads and forgets what comes until nothing has come for `quietMs`.
  void Drain(int quietMs) {
    std::vector<pollfd> polls;
    for (int fd : fds_) polls.push_back({fd, POLLIN, 0});
    for (;;) {
      if (poll(polls.data(), polls.size(), quietMs) <= 0) return;
      for (auto& p : polls) {
        char buffer[65536];
        if (p.revents & POLLIN) (void)!recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      }
    }
  }
  // Waits until every client has had a byte, or the deadline.
  bool AllHeard(int timeoutMs) {
    std::vector<bool> heard(fds_.size(), false);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
      bool all = true;
      for (size_t i = 0; i < fds_.size(); ++i) {
        char b;
        if (!heard[i]) heard[i] = recv(fds_[i], &b, 1, MSG_DONTWAIT | MSG_PEEK) > 0;
        all = all && heard[i];
      }
      if (all) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  struct Got {
    std::vector<int64_t> arrivals;  // frame k's last byte, ns
    Bytes bytes;                    // an unfinished frame
    uint64_t misplaced = 0;         // frames whose time was not the one expected
  };
  const std::vector<Got>& got() const { return got_; }

 private:
  void Run() {
    std::vector<pollfd> polls;
    for (int fd : fds_) polls.push_back({fd, POLLIN, 0});
    uint8_t buffer[65536];
    while (!stop_) {
      if (poll(polls.data(), polls.size(), 50) <= 0) continue;
      const int64_t now = NowNs();
      for (size_t i = 0; i < polls.size(); ++i) {
        if (!(polls[i].revents & POLLIN)) continue;
        const ssize_t n = recv(polls[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) continue;
        Got& g = got_[i];
        g.bytes.insert(g.bytes.end(), buffer, buffer + n);
        size_t used = 0;
        while (g.bytes.size() - used >= kFrameSize) {
          const uint8_t* f = g.bytes.data() + used;
          const uint32_t tow = uint32_t(f[kTowAt]) << 24 | uint32_t(f[kTowAt + 1]) << 16 |
                               uint32_t(f[kTowAt + 2]) << 8 | f[kTowAt + 3];
          if (tow != g.arrivals.size()) ++g.misplaced;
          g.arrivals.push_back(now);
          used += kFrameSize;
        }
        g.bytes.erase(g.bytes.begin(), g.bytes.begin() + static_cast<long>(used));
      }
    }
  }

  std::vector<int> fds_;
  std::vector<Got> got_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Result {
  Kind kind;
  double rate;
  int clients;
  uint64_t frames = 0;
  double p50Us = 0, p99Us = 0, maxUs = 0;
  double cpuUsPerFrame = 0;
  double readerUsPerFrame = 0;
  double wakesPerSecond = 0;
  uint64_t lost = 0;
  bool ok = false;
};

// Writes `frames` frames at exponential random gaps averaging 1/rate, each
// carrying its number as its time of week, recording when each write began.
std::vector<int64_t> WriteAtRandomGaps(const PtyDevice& device, uint64_t frames, double rate,
                                       uint32_t firstTow) {
  std::mt19937_64 random(42);
  std::exponential_distribution<double> gap(rate);
  std::vector<int64_t> sent;
  sent.reserve(frames);
  int64_t next = NowNs() + 1'000'000;
  for (uint64_t k = 0; k < frames; ++k) {
    next += static_cast<int64_t>(gap(random) * 1e9);
    timespec at{static_cast<time_t>(next / 1'000'000'000), static_cast<long>(next % 1'000'000'000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    const Bytes frame = MakeFrame(FramePayload(firstTow + static_cast<uint32_t>(k)));
    sent.push_back(NowNs());
    device.Write(frame);
  }
  return sent;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

Result Measure(Kind kind, double rate, int clientCount, double seconds) {
  Result r{kind, rate, clientCount};
  PortFolder folder;
  PtyDevice device(folder, 1);
  TempDir work;
  // Held until the end: socat, ser2net and the hub all listen with SO_REUSEADDR.
  const ReservedPort reserved;
  const int port = reserved.port();
  auto server = StartServer(kind, folder, device, port, work);
  // Always one client while starting up: it tells when frames get through.
  std::vector<int> fds;
  for (int i = 0; i < std::max(1, clientCount); ++i) {
    const int fd = ConnectWhenUp(port, 20000);
    if (fd < 0) {
      std::fprintf(stderr, "%s: no connection on port %d\n", KindName(kind), port);
      return r;
    }
    fds.push_back(fd);
  }
  auto clients = std::make_unique<Clients>(fds);
  // Frames until every client hears (the hub first switches the receiver and
  // opens at the binary rate), then quiet.
  bool heard = false;
  for (int i = 0; i < 400 && !heard; ++i) {
    device.Write(MakeFrame(FramePayload(1'000'000)));
    heard = clients->AllHeard(50);
  }
  if (!heard) {
    std::fprintf(stderr, "%s: the clients heard nothing\n", KindName(kind));
    return r;
  }
  clients->Drain(300);
  if (clientCount == 0) {
    // The measured run has none: the starting client goes, and the server
    // has a moment to see it go.
    clients = std::make_unique<Clients>(std::vector<int>{});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  r.frames = static_cast<uint64_t>(rate * seconds);
  clients->Start(r.frames);
  const Totals before = Sum(server->pid());
  const int64_t start = NowNs();
  const std::vector<int64_t> sent = WriteAtRandomGaps(device, r.frames, rate, 0);
  // The last frames' way through, then the figures.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Totals after = Sum(server->pid());
  const double elapsed = static_cast<double>(NowNs() - start) / 1e9;
  clients->Stop();
  std::vector<double> latencies;
  // An nmea client reads sentences: its figures are the server's alone.
  if (kind != Kind::HubNmea)
    for (const auto& g : clients->got()) {
      r.lost += r.frames - std::min<uint64_t>(r.frames, g.arrivals.size()) + g.misplaced;
      for (size_t k = 0; k < g.arrivals.size() && k < sent.size(); ++k)
        latencies.push_back(static_cast<double>(g.arrivals[k] - sent[k]) / 1e3);
    }
  r.p50Us = Percentile(latencies, 0.50);
  r.p99Us = Percentile(latencies, 0.99);
  r.maxUs = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
  r.cpuUsPerFrame = static_cast<double>(after.runNs - before.runNs) / 1e3 / double(r.frames);
  r.readerUsPerFrame =
      static_cast<double>(after.readerNs - before.readerNs) / 1e3 / double(r.frames);
  r.wakesPerSecond = static_cast<double>(after.switches - before.switches) / elapsed;
  r.ok = true;
  server->Stop();
  return r;
}

void Print(const Result& r) {
  if (r.ok && (r.clients == 0 || r.kind == Kind::HubNmea)) {
    std::printf(
        "%-16s %7.0f/s %3d clients  %-52s  cpu %6.1f us/frame  reader %5.1f us/frame  "
        "wakes %7.1f/s\n",
        KindName(r.kind), r.rate, r.clients, "", r.cpuUsPerFrame, r.readerUsPerFrame,
        r.wakesPerSecond);
    std::fflush(stdout);
    return;
  }
  if (!r.ok) {
    std::printf("%-16s %7.0f/s %3d clients   failed\n", KindName(r.kind), r.rate, r.clients);
    return;
  }
  std::printf(
      "%-16s %7.0f/s %3d clients  p50 %7.1f us  p99 %7.1f us  max %8.1f us  "
      "cpu %6.1f us/frame  reader %5.1f us/frame  wakes %7.1f/s  lost %llu\n",
      KindName(r.kind), r.rate, r.clients, r.p50Us, r.p99Us, r.maxUs, r.cpuUsPerFrame,
      r.readerUsPerFrame, r.wakesPerSecond, static_cast<unsigned long long>(r.lost));
  std::fflush(stdout);
}

void Ratio(const char* what, double value, double base, double goal) {
  const double ratio = base > 0 ? value / base : 0;
  std::printf("  %-58s %6.2f  (goal %s %.1f)  %s\n", what, ratio, "<=", goal,
              ratio <= goal ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  const double slow = argc > 1 ? std::atof(argv[1]) : 30;
  const double fast = argc > 2 ? std::atof(argv[2]) : 5;
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3)
    std::printf("load average %.2f %.2f %.2f on %u processors\n", load[0], load[1], load[2],
                std::thread::hardware_concurrency());
  const bool socat = Have("/usr/bin/socat");
  const bool ser2net = Have("/usr/sbin/ser2net");
  if (!socat) std::printf("socat is not installed: its rows are left out\n");
  if (!ser2net) std::printf("ser2net is not installed: its rows are left out\n");

  struct Row {
    Kind kind;
    double rate;
    int clients;
    bool run;
  };
  const Row rows[] = {
      {Kind::Hub, 10, 0, true},    {Kind::Hub, 10, 1, true},      {Kind::HubNmea, 10, 1, true},
      {Kind::Hub, 10, 32, true},   {Kind::Socat, 10, 1, socat},   {Kind::Ser2net, 10, 1, ser2net},
      {Kind::Hub, 1000, 0, true},  {Kind::Hub, 1000, 1, true},    {Kind::Hub, 1000, 8, true},
      {Kind::Hub, 1000, 32, true}, {Kind::Socat, 1000, 1, socat}, {Kind::Ser2net, 1000, 1, ser2net},
  };
  std::vector<Result> results;
  for (const Row& row : rows) {
    if (!row.run) continue;
    results.push_back(Measure(row.kind, row.rate, row.clients, row.rate < 100 ? slow : fast));
    Print(results.back());
  }
  auto find = [&](Kind kind, double rate, int clients) -> const Result* {
    for (const Result& r : results)
      if (r.kind == kind && r.rate == rate && r.clients == clients && r.ok) return &r;
    return nullptr;
  };
  std::printf("\ngoals:\n");
  for (double rate : {10.0, 1000.0}) {
    const Result* hub = find(Kind::Hub, rate, 1);
    const Result* base = find(Kind::Socat, rate, 1);
    if (hub && base) {
      char what[96];
      std::snprintf(what, sizeof what, "p50 to one client, hub / socat, %.0f frames/s", rate);
      Ratio(what, hub->p50Us, base->p50Us, 1.5);
    }
  }
  if (const Result* r = find(Kind::Hub, 1000, 32))
    std::printf("  %-58s %6.0f us  (goal < 1000)  %s\n", "p99 with 32 clients at 1000 frames/s",
                r->p99Us, r->p99Us < 1000 ? "met" : "MISSED");
  if (const Result* hub = find(Kind::Hub, 10, 1), *base = find(Kind::Socat, 10, 1); hub && base)
    Ratio("processor time per frame at 10 Hz, hub / socat", hub->cpuUsPerFrame, base->cpuUsPerFrame,
          1.5);
  if (const Result* none = find(Kind::Hub, 10, 0)) {
    for (Kind kind : {Kind::Hub, Kind::HubNmea}) {
      if (const Result* one = find(kind, 10, 1)) {
        const std::string what =
            std::string("wake-ups at 10 Hz, one client / none, ") + KindName(kind);
        Ratio(what.c_str(), one->wakesPerSecond, none->wakesPerSecond, 2.0);
      }
    }
  }
  for (double rate : {10.0, 1000.0}) {
    const Result* none = find(Kind::Hub, rate, 0);
    const Result* many = find(Kind::Hub, rate, 32);
    if (none && many) {
      char what[96];
      std::snprintf(what, sizeof what, "reader time per frame, 32 clients / none, %.0f frames/s",
                    rate);
      Ratio(what, many->readerUsPerFrame, none->readerUsPerFrame, 2.0);
    }
  }
  return 0;
}
