// The metrics endpoint's cost to the GPS reader thread: navigation and
// tracking frames streamed flat out on a real pseudo-terminal, with a client
// scraping the endpoint every 100 ms (scraping:1) and with none (scraping:0).
// Reports the reader thread's CPU nanoseconds per frame; the two should be
// about equal, since a scrape only copies two records under the data lock.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "codec/encoder.h"
#include "link/gps_feed.h"
#include "link/metrics_feed.h"
#include "link/metrics_server.h"
#include "tests/support/net.h"
#include "tests/support/pty_device.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts navigation messages and knows the reader thread.
class CountingTarget : public CNotifyTarget {
 public:
  // Counts every message ID, not just navigation ones, and records the calling thread on the first
  // call so that its CPU clock can be read later.
  void PostGpsData(uint32_t mid) override {
    if (!haveThread_.load()) {
      readerThread_ = pthread_self();
      haveThread_.store(true);
    }
    count_.fetch_add(1);
    (void)mid;
  }
  uint64_t count() const { return count_.load(); }
  // Returns 0 until a notification has named the reader thread, or if its CPU clock cannot be
  // found; otherwise that thread's CPU clock in nanoseconds.
  int64_t ReaderCpuNs() const {
    if (!haveThread_.load()) return 0;
    clockid_t clock;
    if (pthread_getcpuclockid(readerThread_, &clock) != 0) return 0;
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }

 private:
  std::atomic<uint64_t> count_{0};
  std::atomic<bool> haveThread_{false};
  pthread_t readerThread_{};
};

// Encodes one navigation and one tracking message back to back; a message that fails to encode is
// left out, so the result can hold one frame or none.
std::vector<uint8_t> Frames() {
  NavMsg nav{};
  nav.mode1 = NAV_FIX_3D;
  nav.hdop = 6;
  nav.svCount = 8;
  for (int i = 0; i < 8; ++i) nav.prn[i] = static_cast<uint8_t>(i + 1);
  TrackerMsg tracker{};
  tracker.channelCount = 12;
  for (int i = 0; i < 12; ++i) {
    tracker.channel[i].svid = static_cast<uint8_t>(i + 1);
    for (uint8_t& v : tracker.channel[i].cno) v = 40;
  }
  std::vector<uint8_t> out;
  // Reused for both encodes; `length` is overwritten each time.
  uint8_t frame[kFrameBufferSize];
  int32_t length = 0;
  if (EncodeMessage(MID_NAV, &nav, sizeof nav, frame, length) == 0)
    out.insert(out.end(), frame, frame + length);
  if (EncodeMessage(MID_TRACKER, &tracker, sizeof tracker, frame, length) == 0)
    out.insert(out.end(), frame, frame + length);
  return out;
}

void BM_ReaderCostPerFrame(benchmark::State& state) {
  const bool scraping = state.range(0) != 0;
  testsupport::PortFolder folder;
  testsupport::PtyDevice device{folder, 1};
  CountingTarget target;
  CGpsFeed feed;
  feed.SetNotifyWindow(&target);
  if (!device.ok() || feed.OpenPort(1, 115200, 4800, 0) != 0) {
    state.SkipWithError("could not open the link on a pseudo-terminal");
    return;
  }
  device.ReadAvailable();
  // Only the GPS feed backs the metrics; the other two sources are null.
  FeedMetricsSource source({&feed, nullptr, nullptr}, "COM1");
  MetricsServer server;
  char why[256] = "";
  // Port 0 lets the system pick the port, so the scraper asks `server.Port()` for the real one.
  if (!server.Start("127.0.0.1", 0, source, MetricsServerOptions{}, why, sizeof why)) {
    state.SkipWithError(why);
    return;
  }
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> scrapes{0};
  std::thread scraper;
  if (scraping) {
    // A scrape counts only if the reply contains the satellites-used metric. Sleeping until a
    // fixed schedule keeps the 100 ms pace even when a request is slow.
    scraper = std::thread([&] {
      auto next = Clock::now();
      while (!stop.load()) {
        if (testsupport::HttpGet(server.Port(), "/metrics").find("miravo_satellites_used") !=
            std::string::npos)
          ++scrapes;
        next += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(next);
      }
    });
  }
  const std::vector<uint8_t> pair = Frames();
  std::vector<uint8_t> burst;
  // 32 pairs make 64 frames per write, which keeps the write loop below from spinning on tiny
  // writes.
  for (int i = 0; i < 32; ++i) burst.insert(burst.end(), pair.begin(), pair.end());
  double nsPerFrame = 0;
  double framesPerSecond = 0;
  for (auto _ : state) {
    device.Write(burst);  // the reader thread becomes known
    const uint64_t before = target.count();
    const int64_t cpuStart = target.ReaderCpuNs();
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(3)) device.Write(burst);
    // What was written is read before the figures are taken: until the count stands still.
    const auto settle = Clock::now() + std::chrono::seconds(2);
    // `last` starts at 0, so the loop runs at least once. It ends when two counts 50 ms apart
    // agree, or after 2 s.
    uint64_t last = 0;
    while (Clock::now() < settle && target.count() != last) {
      last = target.count();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Counts notifications of both message types, so for example 2000 bursts give 128000 frames.
    const uint64_t frames = target.count() - before;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // For example, 64 ms of reader CPU over 128000 frames gives 500 ns per frame.
    nsPerFrame = frames > 0 ? static_cast<double>(target.ReaderCpuNs() - cpuStart) / frames : 0;
    // `seconds` includes the settle wait, so this rate runs a little low.
    framesPerSecond = frames / seconds;
  }
  // The scraper captures `stop`, `scrapes` and `server` by reference, so it is joined before they
  // go out of scope.
  stop.store(true);
  if (scraper.joinable()) scraper.join();
  state.counters["reader_cpu_ns_per_frame"] = nsPerFrame;
  state.counters["frames_per_s"] = framesPerSecond;
  state.counters["scrapes"] = static_cast<double>(scrapes.load());
}
// Each argument runs once, for about 3 s of streaming plus the settle time.
BENCHMARK(BM_ReaderCostPerFrame)
    ->ArgName("scraping")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
