// The network hub: how long from the last byte of a receiver frame written on
// the GPS port (a pseudo-terminal) to the last byte of it read by each TCP
// client on 127.0.0.1, with 1, 8 and 32 clients (goal: p99 under 2 ms with
// 32); and what the fan-out costs the GPS reader per frame (goal: with 32
// clients within twice the cost with none), two ways: the part of a frame
// after the read (BM_ReaderCostPerFrame, frames with and without the hub in
// turns) and the reader thread's whole running time per frame, the read
// included (BM_ReaderThreadPerFrame); and a frame's time to a client while
// another client floods commands at a receiver that takes none
// (BM_FrameWhileCommandsFlood).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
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
#include <iterator>
#include <thread>
#include <vector>

#include "codec/decoder.h"
#include "codec/frame.h"
#include "link/gps_feed.h"
#include "link/net_server.h"
#include "tests/support/frames.h"
#include "tests/support/net.h"
#include "tests/support/pty_device.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> NavPayload(uint32_t tow) { return testsupport::NavTimePayload(0x0960, tow); }

std::vector<uint8_t> TrackerPayload(uint32_t tow) {
  std::vector<uint8_t> p(188, 0);
  p[0] = MID_TRACKER;
  p[1] = 0x09;
  p[2] = 0x60;
  p[3] = static_cast<uint8_t>(tow >> 24);
  p[4] = static_cast<uint8_t>(tow >> 16);
  p[5] = static_cast<uint8_t>(tow >> 8);
  p[6] = static_cast<uint8_t>(tow);
  p[7] = 12;
  for (int k = 0; k < 10; ++k) {
    uint8_t* c = &p[8 + 15 * k];
    c[0] = static_cast<uint8_t>(k * 3 + 1);
    c[1] = static_cast<uint8_t>(k * 20);
    c[2] = static_cast<uint8_t>(k * 15);
    c[4] = 0xBF;
    for (int i = 0; i < 10; ++i) c[5 + i] = static_cast<uint8_t>(35 + k);
  }
  return p;
}

bool WaitAccepted(const NetHub& hub, uint64_t count) {
  auto deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    NetHubStats s;
    hub.GetStats(s);
    if (s.accepted >= count) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

struct HubRig {
  NetHub hub{[](const char*) {}};
  testsupport::PortFolder folder;
  testsupport::PtyDevice gps{folder, 1};
  std::vector<int> clients;
  bool ok = false;

  // `open`: the GPS port on the pseudo-terminal (frames go through the reader).
  HubRig(int clientCount, NetFormat format, bool open, CGpsFeed& feed) {
    if (hub.Start() != 0 || !GpsAddTap(&hub)) return;
    NetServeSpec spec;
    spec.format = format;
    char why[128];
    const int index = hub.AddServer(spec, {}, why, sizeof why);
    if (index < 0) return;
    const int port = hub.ServerPort(index);
    for (int i = 0; i < clientCount; ++i) clients.push_back(testsupport::ConnectLoopback(port));
    ok = gps.ok() && g_pGpsFeed == &feed && WaitAccepted(hub, static_cast<uint64_t>(clientCount));
    if (open) ok = ok && feed.OpenPort(1, 115200, 4800, 0) == 0;
    gps.ReadAvailable();
  }
  ~HubRig() {
    hub.Stop();
    for (int fd : clients) close(fd);
  }
};

void BM_FrameToTcpClients(benchmark::State& state) {
  const int clientCount = static_cast<int>(state.range(0));
  CGpsFeed feed;
  HubRig rig(clientCount, NetFormat::Krel, true, feed);
  if (!rig.ok) {
    state.SkipWithError("could not set up the link and the hub");
    return;
  }
  std::vector<double> latencies;
  std::vector<size_t> got(rig.clients.size());
  std::vector<pollfd> fds(rig.clients.size());
  uint8_t buffer[4096];
  uint32_t tow = 0;
  for (auto _ : state) {
    std::vector<uint8_t> frame = testsupport::MakeFrame(NavPayload(tow += 100));
    rig.gps.Write(frame.data(), frame.size() - 1);
    const Clock::time_point written = Clock::now();
    rig.gps.Write(&frame.back(), 1);
    std::fill(got.begin(), got.end(), 0);
    size_t done = 0;
    const auto deadline = written + std::chrono::seconds(5);
    while (done < rig.clients.size() && Clock::now() < deadline) {
      for (size_t i = 0; i < fds.size(); ++i)
        fds[i] = pollfd{got[i] < frame.size() ? rig.clients[i] : -1, POLLIN, 0};
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      for (size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        ssize_t n = recv(rig.clients[i], buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) continue;
        got[i] += static_cast<size_t>(n);
        if (got[i] >= frame.size()) {
          ++done;
          latencies.push_back(
              std::chrono::duration<double, std::micro>(Clock::now() - written).count());
        }
      }
    }
    if (done < rig.clients.size()) {
      state.SkipWithError("a client did not get the frame");
      break;
    }
  }
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  state.counters["p50_us"] = latencies[latencies.size() / 2];
  state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
  state.counters["max_us"] = latencies.back();
}
BENCHMARK(BM_FrameToTcpClients)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Iterations(3000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// A client floods commands at a receiver that takes none (nobody reads the
// GPS port: every write waits for it) while another server's client gets
// the frames: the time from each frame's last byte to that client's (goal:
// every frame within 10 ms; the commands wait on the sender thread, never on
// the network thread).
void BM_FrameWhileCommandsFlood(benchmark::State& state) {
  CGpsFeed feed;
  HubRig rig(1, NetFormat::Krel, true, feed);
  NetServeSpec spec;
  spec.format = NetFormat::Krel;
  NetServerOptions commands;
  commands.commands = true;
  char why[128];
  const int index = rig.ok ? rig.hub.AddServer(spec, commands, why, sizeof why) : -1;
  const int flood = index >= 0 ? testsupport::ConnectLoopback(rig.hub.ServerPort(index)) : -1;
  if (flood < 0 || !WaitAccepted(rig.hub, 2)) {
    state.SkipWithError("could not set up the link and the hub");
    if (flood >= 0) close(flood);
    return;
  }
  std::atomic<bool> stop{false};
  std::thread flooder([&] {
    std::vector<uint8_t> polls;
    for (int i = 0; i < 100; ++i) {
      const std::vector<uint8_t> poll = testsupport::MakeFrame({132, 0});
      polls.insert(polls.end(), poll.begin(), poll.end());
    }
    uint8_t answers[4096];
    while (!stop.load()) {
      (void)!send(flood, polls.data(), polls.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      (void)!recv(flood, answers, sizeof answers, MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // Until the receiver's side of the port is full.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<double> latencies;
  uint8_t buffer[4096];
  uint32_t tow = 0;
  const int client = rig.clients[0];
  for (auto _ : state) {
    std::vector<uint8_t> frame = testsupport::MakeFrame(NavPayload(tow += 100));
    rig.gps.Write(frame.data(), frame.size() - 1);
    const Clock::time_point written = Clock::now();
    rig.gps.Write(&frame.back(), 1);
    size_t got = 0;
    const auto deadline = written + std::chrono::seconds(20);
    while (got < frame.size() && Clock::now() < deadline) {
      pollfd p{client, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t n = recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) got += static_cast<size_t>(n);
    }
    if (got < frame.size()) {
      state.SkipWithError("the client did not get the frame");
      break;
    }
    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - written).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop.store(true);
  flooder.join();
  NetHubStats s;
  rig.hub.GetStats(s);
  close(flood);
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  state.counters["p50_us"] = latencies[latencies.size() / 2];
  state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
  state.counters["max_us"] = latencies.back();
  state.counters["within_10ms"] =
      static_cast<double>(std::lower_bound(latencies.begin(), latencies.end(), 10000.0) -
                          latencies.begin()) /
      static_cast<double>(latencies.size());
  state.counters["commands_refused"] = static_cast<double>(s.commandsRefused);
}
BENCHMARK(BM_FrameWhileCommandsFlood)
    ->Iterations(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Half of the clients on a krel server, half on an nmea server, all read all
// the time on a thread of their own.
struct MixedRig {
  HubRig rig;
  std::atomic<bool> stop{false};
  std::thread drain;
  bool ok = false;

  MixedRig(int clientCount, bool open, CGpsFeed& feed)
      : rig(clientCount / 2, NetFormat::Krel, open, feed) {
    NetServeSpec spec;
    spec.format = NetFormat::Nmea;
    char why[128];
    const int nmea = rig.hub.AddServer(spec, {}, why, sizeof why);
    for (int i = 0; i < clientCount - clientCount / 2 && nmea >= 0; ++i)
      rig.clients.push_back(testsupport::ConnectLoopback(rig.hub.ServerPort(nmea)));
    ok = rig.ok && nmea >= 0 && WaitAccepted(rig.hub, static_cast<uint64_t>(clientCount));
    drain = std::thread([this] {
      std::vector<pollfd> fds;
      for (int fd : rig.clients) fds.push_back(pollfd{fd, POLLIN, 0});
      uint8_t buffer[65536];
      while (!stop.load()) {
        if (fds.empty() || poll(fds.data(), fds.size(), 10) <= 0) {
          if (fds.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        for (pollfd& p : fds)
          if (p.revents & POLLIN) (void)!recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      }
    });
  }
  ~MixedRig() {
    stop.store(true);
    drain.join();
  }
};

// The reader's part of a frame, as the GPS reader runs it after a read: the
// frame to the krel clients, the decode, the dispatch (store, relay,
// notification) and the record to the nmea clients.
void BM_ReaderCostPerFrame(benchmark::State& state) {
  const int clientCount = static_cast<int>(state.range(0));
  CGpsFeed feed;
  MixedRig mixed(clientCount, false, feed);
  if (!mixed.ok) {
    state.SkipWithError("could not set up the hub");
    return;
  }
  const std::vector<uint8_t> payloads[2] = {NavPayload(1000), TrackerPayload(1000)};
  // The reader has each frame's checksum word from the frame receiver.
  uint16_t checksums[2];
  for (int i = 0; i < 2; ++i)
    checksums[i] =
        static_cast<uint16_t>(ComputeChecksum(payloads[i].data(), int(payloads[i].size())));
  alignas(8) static uint8_t record[kRecordBufferSize];
  // Index 1: frames the hub is given; 0: frames it is not, the reader's path
  // with no clients. Taken in turns (a navigation and a tracking message
  // each), so both see the same machine: the network thread sending to the
  // clients and the clients reading share its two processors with the
  // reader, and slow everything it does a little, hub or not.
  std::vector<double> wall[2];  // ns
  std::vector<double> cpu[2];   // the reader thread's own processor time, ns
  for (auto& v : wall) v.reserve(20000);
  for (auto& v : cpu) v.reserve(20000);
  uint64_t n = 0;
  for (auto _ : state) {
    const int which = static_cast<int>(n % 2);
    const std::vector<uint8_t>& payload = payloads[which];
    const int withHub = clientCount == 0 || (n / 2) % 2 == 0 ? 1 : 0;
    ++n;
    timespec cpuStart;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuStart);
    const auto start = Clock::now();
    if (withHub)
      mixed.rig.hub.OnFrame(payload.data(), static_cast<int>(payload.size()), checksums[which]);
    uint32_t mid = 0;
    int32_t length = 0;
    if (DecodePayload(payload.data(), static_cast<int>(payload.size()), mid, record, length) == 0) {
      OnDecodedMessage(mid, record, length);
      if (withHub) mixed.rig.hub.OnMessage(mid, record, length, 0);
    }
    // One frame a read, the receiver's worst case for wake-ups.
    if (withHub) mixed.rig.hub.OnReadDone();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    timespec cpuEnd;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuEnd);
    state.SetIterationTime(seconds);
    wall[withHub].push_back(seconds * 1e9);
    cpu[withHub].push_back(static_cast<double>(cpuEnd.tv_sec - cpuStart.tv_sec) * 1e9 +
                           static_cast<double>(cpuEnd.tv_nsec - cpuStart.tv_nsec));
    // Frames come a few hundred microseconds apart at most: let the network
    // thread and the clients keep up, untimed.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  NetHubStats s;
  mixed.rig.hub.GetStats(s);
  state.counters["dropped"] = static_cast<double>(s.dropped);
  state.counters["sent_MB"] = static_cast<double>(s.bytesSent) / 1e6;
  // Medians: a mean takes in every time the reader was preempted. The clock
  // that reads a thread's processor time costs more than the work here, so
  // cpu_ figures carry that much on top on both sides.
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["p50_ns"] = median(wall[1]);
  state.counters["p99_ns"] = wall[1].empty() ? 0.0 : wall[1][wall[1].size() * 99 / 100];
  state.counters["cpu_p50_ns"] = median(cpu[1]);
  if (clientCount > 0) {
    // The goal's figure: what the reader spends on a frame the clients get,
    // over what it spends on one with no client, on the same machine.
    state.counters["none_p50_ns"] = median(wall[0]);
    state.counters["ratio"] = state.counters["p50_ns"] / state.counters["none_p50_ns"];
    state.counters["cpu_ratio"] = state.counters["cpu_p50_ns"] / median(cpu[0]);
  }
}
BENCHMARK(BM_ReaderCostPerFrame)
    ->Arg(0)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Iterations(20000)
    ->UseManualTime()
    ->Unit(benchmark::kNanosecond);

}  // namespace

// The GPS reader thread's whole cost per frame, read from the system's own
// account of the thread (its running time), with frames written on the GPS
// port a little apart: the read that brings a frame in, the frame receiver,
// the dispatch and the hub. With 0 and with 32 clients (half of each format).
std::vector<int> ThreadIds() {
  std::vector<int> ids;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ids.push_back(std::atoi(entry->d_name));
    closedir(dir);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

uint64_t RunningNs(const std::vector<int>& ids) {
  uint64_t sum = 0;
  for (int id : ids) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", id);
    if (FILE* f = std::fopen(path, "r")) {
      unsigned long long ns = 0;
      if (std::fscanf(f, "%llu", &ns) == 1) sum += ns;
      std::fclose(f);
    }
  }
  return sum;
}

void BM_ReaderThreadPerFrame(benchmark::State& state) {
  const int clientCount = static_cast<int>(state.range(0));
  constexpr int kFrames = 4000;
  const std::vector<int> before = ThreadIds();
  CGpsFeed feed;
  std::vector<int> reader;  // the threads the link started: the GPS reader (and an idle AUX one)
  const std::vector<int> after = ThreadIds();
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(reader));
  MixedRig mixed(clientCount, false, feed);
  if (!mixed.ok || feed.OpenPort(1, 115200, 4800, 0) != 0) {
    state.SkipWithError("could not set up the link and the hub");
    return;
  }
  mixed.rig.gps.ReadAvailable();
  const std::vector<uint8_t> frames[2] = {testsupport::MakeFrame(NavPayload(1000)),
                                          testsupport::MakeFrame(TrackerPayload(1000))};
  uint64_t spent = 0;
  for (auto _ : state) {
    const uint64_t start = RunningNs(reader);
    for (int n = 0; n < kFrames; ++n) {
      mixed.rig.gps.Write(frames[n % 2].data(), frames[n % 2].size());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Let the reader take the last frames in before its time is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    spent += RunningNs(reader) - start;
  }
  NetHubStats s;
  mixed.rig.hub.GetStats(s);
  state.counters["reader_threads"] = static_cast<double>(reader.size());
  state.counters["ns_per_frame"] =
      static_cast<double>(spent) / static_cast<double>(state.iterations() * kFrames);
  state.counters["sent_MB"] = static_cast<double>(s.bytesSent) / 1e6;
  state.counters["dropped"] = static_cast<double>(s.dropped);
}
BENCHMARK(BM_ReaderThreadPerFrame)->Arg(0)->Arg(32)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
