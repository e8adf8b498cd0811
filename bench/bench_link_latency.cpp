// The receiver link on a real pseudo-terminal: how long from the last byte of a
// frame written by the receiver to the notification, and what the reader thread
// costs in CPU time while streaming at 115200 baud and while idle.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "link/gps_feed.h"
#include "tests/support/pty_device.h"

namespace {

using Clock = std::chrono::steady_clock;

// Notes when each notification arrives and which thread delivers it.
class TimingTarget : public CNotifyTarget {
 public:
  void PostGpsData(uint32_t mid) override {
    if (mid != MID_DEV_TEXT) return;
    if (!haveThread_.load()) {
      readerThread_ = pthread_self();
      haveThread_.store(true);
    }
    last_.store(Clock::now().time_since_epoch().count());
    count_.fetch_add(1);
    count_.notify_all();
  }
  uint64_t count() const { return count_.load(); }
  // Waits until the count passes `seen`; false after 5 s.
  bool WaitPast(uint64_t seen) {
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (count_.load() <= seen) {
      if (Clock::now() > deadline) return false;
      count_.wait(seen);
    }
    return true;
  }
  Clock::time_point last() const { return Clock::time_point(Clock::duration(last_.load())); }
  // CPU time used so far by the reader thread, in nanoseconds.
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
  std::atomic<Clock::rep> last_{0};
  std::atomic<bool> haveThread_{false};
  pthread_t readerThread_{};
};

// A receiver on a pty with the link open on it at 115200 baud.
struct Rig {
  testsupport::PortFolder folder;
  testsupport::PtyDevice device{folder, 1};
  TimingTarget target;
  CGpsFeed feed;
  bool open = false;

  Rig() {
    feed.SetNotifyWindow(&target);
    open = device.ok() && feed.OpenPort(1, 115200, 4800, 0) == 0;
    device.ReadAvailable();
    // One frame so that the reader thread is known.
    if (open) {
      device.WriteFrame(TextFrame());
      open = target.WaitPast(0);
    }
  }
  static std::vector<uint8_t> TextFrame() {
    static constexpr char kText[] = "TRK: ch 3 sv 17 cno 44 state 0xBF";
    std::vector<uint8_t> payload(sizeof kText);  // the MID, then the text without its NUL
    payload[0] = MID_DEV_TEXT;
    std::memcpy(payload.data() + 1, kText, sizeof kText - 1);
    return payload;
  }
};

void BM_FrameToNotification(benchmark::State& state) {
  Rig rig;
  if (!rig.open) {
    state.SkipWithError("could not open the link on a pseudo-terminal");
    return;
  }
  std::vector<uint8_t> frame = testsupport::MakeFrame(Rig::TextFrame());
  std::vector<double> latencies;
  latencies.reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    uint64_t seen = rig.target.count();
    // The clock starts as the last byte goes out.
    rig.device.Write(frame.data(), frame.size() - 1);
    Clock::time_point written = Clock::now();
    rig.device.Write(&frame.back(), 1);
    if (!rig.target.WaitPast(seen)) {
      state.SkipWithError("notification did not come");
      break;
    }
    latencies.push_back(
        std::chrono::duration<double, std::micro>(rig.target.last() - written).count());
  }
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  state.counters["median_us"] = latencies[latencies.size() / 2];
  state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
  state.counters["max_us"] = latencies.back();
}
BENCHMARK(BM_FrameToNotification)->Iterations(5000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A stream at the line's real rate: 115200 baud carries 11520 bytes a second,
// written in 10 ms slices. Reports the reader thread's CPU milliseconds per
// second of streaming.
void BM_ReaderCpuAt115200(benchmark::State& state) {
  Rig rig;
  if (!rig.open) {
    state.SkipWithError("could not open the link on a pseudo-terminal");
    return;
  }
  std::vector<uint8_t> frame = testsupport::MakeFrame(Rig::TextFrame());
  constexpr int kBytesPerSlice = 115;
  double cpuMsPerSecond = 0;
  uint64_t frames = 0;
  for (auto _ : state) {
    uint64_t before = rig.target.count();
    int64_t cpuStart = rig.target.ReaderCpuNs();
    auto start = Clock::now();
    auto next = start;
    int owed = 0;
    while (Clock::now() - start < std::chrono::seconds(2)) {
      owed += kBytesPerSlice;
      while (owed >= static_cast<int>(frame.size())) {
        rig.device.Write(frame);
        owed -= static_cast<int>(frame.size());
      }
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    cpuMsPerSecond = (rig.target.ReaderCpuNs() - cpuStart) / 1e6 / seconds;
    frames = rig.target.count() - before;
  }
  state.counters["reader_cpu_ms_per_s"] = cpuMsPerSecond;
  state.counters["frames_per_s"] = static_cast<double>(frames) / 2.0;
}
BENCHMARK(BM_ReaderCpuAt115200)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// No data for three seconds on an open port: the reader must sleep in its wait.
void BM_ReaderCpuIdle(benchmark::State& state) {
  Rig rig;
  if (!rig.open) {
    state.SkipWithError("could not open the link on a pseudo-terminal");
    return;
  }
  double cpuMsPerSecond = 0;
  for (auto _ : state) {
    int64_t cpuStart = rig.target.ReaderCpuNs();
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    cpuMsPerSecond = (rig.target.ReaderCpuNs() - cpuStart) / 1e6 / seconds;
  }
  state.counters["idle_reader_cpu_ms_per_s"] = cpuMsPerSecond;
}
BENCHMARK(BM_ReaderCpuIdle)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
