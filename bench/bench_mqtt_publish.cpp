// What publishing to an MQTT broker costs the GPS reader (goal: within 1.5
// times the cost with publishing off): one read's worth of frames (a
// navigation and a tracking message) through GpsDispatchBytes, as the reader
// hands them on after a read, with no publisher (0), with one publishing fix,
// sky and frames to a broker that is not there (1: its thread drops what it
// drains) and to a real mosquitto on loopback when the machine has one (2);
// and with every tap there is registered (3: the hub with 32 clients reading,
// the publisher of 1, a capture being written, the metrics scraped every
// 100 ms), against none (0).
// Reported per frame, wall and the reader thread's own processor time.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codec/frame.h"
#include "link/capture_writer.h"
#include "link/gps_feed.h"
#include "link/gps_session.h"
#include "link/metrics_feed.h"
#include "link/mqtt_publisher.h"
#include "link/net_server.h"
#include "tests/support/files.h"
#include "tests/support/frames.h"
#include "tests/support/net.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"

namespace {

using namespace testsupport;

constexpr char kMosquitto[] = "/usr/sbin/mosquitto";

Bytes TrackerPayload(uint32_t tow) {
  Bytes p(188, 0);
  p[0] = MID_TRACKER;
  p[3] = static_cast<uint8_t>(tow >> 24);
  p[4] = static_cast<uint8_t>(tow >> 16);
  p[5] = static_cast<uint8_t>(tow >> 8);
  p[6] = static_cast<uint8_t>(tow);
  p[7] = 12;
  for (int k = 0; k < 12; ++k) {
    uint8_t* c = &p[8 + 15 * k];
    c[0] = static_cast<uint8_t>(k * 3 + 1);
    c[1] = static_cast<uint8_t>(k * 20);
    c[2] = static_cast<uint8_t>(k * 7);
    c[4] = 0xBF;
    for (int i = 0; i < 10; ++i) c[5 + i] = static_cast<uint8_t>(35 + k);
  }
  return p;
}

// A loopback broker of the bench's own.
struct LocalBroker {
  TempDir dir;
  // Held while the broker lives: mosquitto listens with SO_REUSEADDR and takes it.
  ReservedPort reserved;
  int port = reserved.port();
  std::unique_ptr<ChildProcess> process;
  bool Start() {
    if (access(kMosquitto, X_OK) != 0) return false;
    const std::string config = "listener " + std::to_string(port) +
                               " 127.0.0.1\npersistence false\nallow_anonymous true\n";
    WriteFile(dir.File("m.conf"), Bytes(config.begin(), config.end()));
    process = std::make_unique<ChildProcess>(
        std::vector<std::string>{kMosquitto, "-c", dir.File("m.conf")});
    return true;
  }
};

double ThreadCpuNs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}

// The taps besides the publisher, for mode 3: the hub with its clients read
// all the time, a capture, and a scrape every 100 ms.
struct OtherTaps {
  NetHub hub{[](const char*) {}};
  std::vector<int> clients;
  TempDir dir;
  CaptureWriter capture;
  std::atomic<bool> stop{false};
  std::thread drain, scrape;
  bool ok = false;

  OtherTaps(const CGpsFeed& feed, const MqttPublisher& publisher) {
    NetServeSpec spec;
    spec.format = NetFormat::Krel;
    char why[128];
    std::string reason;
    if (hub.Start() != 0 || hub.AddServer(spec, {}, why, sizeof why) != 0) return;
    for (int i = 0; i < 32; ++i) clients.push_back(ConnectLoopback(hub.ServerPort(0)));
    if (!WaitFor([&] {
          NetHubStats stats;
          hub.GetStats(stats);
          return stats.accepted >= 32;
        }))
      return;
    if (capture.Open(dir.File("c.krc").c_str(), reason) != 0) return;
    drain = std::thread([this] {
      std::vector<pollfd> fds;
      for (int fd : clients) fds.push_back(pollfd{fd, POLLIN, 0});
      uint8_t buffer[65536];
      while (!stop.load()) {
        if (poll(fds.data(), fds.size(), 10) <= 0) continue;
        for (pollfd& p : fds)
          if (p.revents & POLLIN) (void)!recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      }
    });
    scrape = std::thread([this, &feed, &publisher] {
      const MetricsFeedSources sources{&feed, &hub, nullptr, &publisher};
      while (!stop.load()) {
        MetricsSnapshot snapshot;
        MetricsTakeSnapshot(sources, GpsClockNs(), snapshot);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    ok = GpsAddTap(&hub) && GpsAddTap(&capture);
  }
  ~OtherTaps() {
    GpsRemoveTap(&capture);
    hub.Stop();
    stop.store(true);
    if (drain.joinable()) drain.join();
    if (scrape.joinable()) scrape.join();
    capture.Close();
    for (int fd : clients) close(fd);
  }
};

void BM_ReaderPerFrame(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  CGpsFeed feed;
  LocalBroker broker;
  MqttPublisher publisher(nullptr);
  if (mode > 0) {
    MqttPublisherOptions options;
    std::string why;
    MqttParseUrl("mqtt://127.0.0.1:1/bench/rx", options.spec, why);
    options.spec.frames = true;
    if (mode == 2) {
      if (!broker.Start()) {
        state.SkipWithError("no mosquitto on this machine");
        return;
      }
      options.spec.port = broker.port;
    }
    if (!publisher.Start(options, why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    if (mode == 2 && !WaitFor([&] { return publisher.Stats().state == MqttState::Online; })) {
      state.SkipWithError("the broker did not take the publisher");
      return;
    }
    GpsAddTap(&publisher);
  }
  std::unique_ptr<OtherTaps> others;
  if (mode == 3) {
    others = std::make_unique<OtherTaps>(feed, publisher);
    if (!others->ok) {
      state.SkipWithError("could not set up the hub and the capture");
      return;
    }
  }
  Bytes read = MakeFrame(NavTimePayload(0x0960, 1000));
  const Bytes tracker = MakeFrame(TrackerPayload(1000));
  read.insert(read.end(), tracker.begin(), tracker.end());
  FrameReceiver rx;
  FrameReceiverInit(rx, FramePort::Gps);
  alignas(16) static uint8_t record[kRecordBufferSize];
  const std::atomic<int> running{1};
  double cpu = 0;
  for (auto _ : state) {
    const double before = ThreadCpuNs();
    TapBytes told;
    told.bytes = read.data();
    told.count = static_cast<int>(read.size());
    told.timeNs = GpsClockNs();
    GpsDispatchBytes(rx, record, told, true, running, told.timeNs);
    cpu += ThreadCpuNs() - before;
  }
  others.reset();
  GpsRemoveTap(&publisher);
  const MqttPublisherStats stats = publisher.Stats();
  publisher.Stop();
  state.SetItemsProcessed(state.iterations() * 2);
  state.counters["cpu_ns_per_frame"] = cpu / (2.0 * static_cast<double>(state.iterations()));
  state.counters["queue_full"] = static_cast<double>(stats.queueFull);
}
BENCHMARK(BM_ReaderPerFrame)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
