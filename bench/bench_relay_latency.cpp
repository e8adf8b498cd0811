// The AUX relay on real pseudo-terminals: how long from the last byte of a
// receiver frame written on the GPS port to the last byte of its re-encoding
// read by the client on the AUX port. Goal: p99 under 2 ms.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "link/gps_feed.h"
#include "link/relay.h"
#include "tests/support/frames.h"
#include "tests/support/pty_device.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> NavPayload(uint32_t tow) { return testsupport::NavTimePayload(0x04B0, tow); }

struct Rig {
  testsupport::PortFolder folder;
  testsupport::PtyDevice gps{folder, 1};
  testsupport::PtyDevice aux{folder, 2};
  CGpsFeed feed;
  bool open = false;

  Rig() {
    open = gps.ok() && aux.ok() && g_pGpsFeed == &feed && feed.OpenPort(1, 115200, 4800, 0) == 0 &&
           RelayOpenPort(2, 115200, 0) == 0;
    gps.ReadAvailable();
  }
};

// Reads from the client's end until `want` bytes have come; returns the time
// the last of them was read, or nothing after 5 s.
bool ReadExactly(int fd, size_t want, Clock::time_point& lastByte) {
  uint8_t buffer[2048];
  size_t got = 0;
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (got < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) got += static_cast<size_t>(n);
    }
    if (Clock::now() > deadline) return false;
  }
  lastByte = Clock::now();
  return got == want;
}

void BM_ReceiverFrameToClient(benchmark::State& state) {
  Rig rig;
  if (!rig.open) {
    state.SkipWithError("could not open the link and the relay on pseudo-terminals");
    return;
  }
  std::vector<double> latencies;
  latencies.reserve(static_cast<size_t>(state.max_iterations));
  uint32_t tow = 0;
  for (auto _ : state) {
    std::vector<uint8_t> frame = testsupport::MakeFrame(NavPayload(tow += 100));
    rig.gps.Write(frame.data(), frame.size() - 1);
    Clock::time_point written = Clock::now();
    rig.gps.Write(&frame.back(), 1);
    Clock::time_point read;
    // The re-encoding is byte for byte the frame the receiver sent.
    if (!ReadExactly(rig.aux.master(), frame.size(), read)) {
      state.SkipWithError("the relayed frame did not come");
      break;
    }
    latencies.push_back(std::chrono::duration<double, std::micro>(read - written).count());
  }
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  state.counters["median_us"] = latencies[latencies.size() / 2];
  state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
  state.counters["max_us"] = latencies.back();
}
BENCHMARK(BM_ReceiverFrameToClient)->Iterations(5000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
