// krel collect through a local Mosquitto: publishers in this program send
// frames as the receivers' publishers do, and the figures are read from the
// capture files the collector writes. Reported, not judged.
//   1. latency: one message at a time, from its publishing to its record
//      being whole in the capture file (goal: p99 under 20 ms);
//   2. load: R receivers at H messages a second each (default 10, the
//      publishers' 100 ms batches) into one broker and one
//      collector for S seconds: messages lost (goal 0) and the collector's CPU.
//
//   bench_collect [--messages N] [--receivers R] [--seconds S] [--rate H]
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/frames.h"
#include "tests/support/process.h"
#include "tests/tools/mqtt_rig.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::Bytes;

uint64_t EpochNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// A read burst of a receiver at 5 Hz navigation: a navigation message, a
// tracking-sized message and a text.
Bytes Batch(int receiver, int index) {
  Bytes out =
      testsupport::MakeFrame(testsupport::NavTimePayload(2300, static_cast<uint32_t>(index)));
  Bytes track(188, static_cast<uint8_t>(index));
  track[0] = 4;
  const Bytes trackFrame = testsupport::MakeFrame(track);
  out.insert(out.end(), trackFrame.begin(), trackFrame.end());
  const Bytes text = testsupport::MakeFrame(testsupport::TextPayload(
      0xFF, "rx" + std::to_string(receiver) + " " + std::to_string(index)));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// The size of the one file in `dir` whose name starts with `start`.
long long FileSize(const std::string& dir, const std::string& start) {
  long long size = -1;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      if (std::strncmp(entry->d_name, start.c_str(), start.size()) != 0) continue;
      struct stat info = {};
      if (stat((dir + "/" + entry->d_name).c_str(), &info) == 0) size = info.st_size;
    }
    closedir(d);
  }
  return size;
}

// CPU seconds of a process so far (user and system).
double CpuSeconds(pid_t pid) {
  const std::string stat = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  unsigned long long user = 0;
  unsigned long long system = 0;
  // Fields 14 and 15, counted from the state (field 3) behind the name.
  if (std::sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                  &user, &system) != 2) {
    return 0;
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Collector {
  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ChildProcess> process;
  Collector(int port, const std::string& filter) {
    testsupport::ChildOptions options;
    options.output = dir.File("out.txt");
    options.error = dir.File("err.txt");
    process = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{MIRAVO_KREL_BINARY, "collect",
                                 "mqtt://127.0.0.1:" + std::to_string(port) + "/" + filter, "--dir",
                                 dir.path(), "--client-id", "bench-" + filter},
        options);
  }
  std::string out() const { return testsupport::ReadFile(dir.File("out.txt")); }
  bool Said(const std::string& text) const { return out().find(text) != std::string::npos; }
};

int Latency(int port, int messages) {
  Collector collector(port, "lat/+");
  mqttrig::Publisher publisher(port, "lat/rx01", "00000000000000c1");
  if (!publisher.ok() || !publisher.WaitConnected() || !publisher.Status("online") ||
      !testsupport::WaitFor([&] { return collector.Said("lat/rx01 online"); })) {
    std::fprintf(stderr, "bench_collect: the collector did not come up\n");
    return 1;
  }
  std::vector<double> ms;
  long long size = -1;
  for (int i = 0; i < messages; ++i) {
    const Bytes batch = Batch(1, i);
    const long long want = (size < 0 ? 16 : size) + 20 + static_cast<long long>(batch.size());
    const auto start = Clock::now();
    publisher.Frames(batch, EpochNs());
    // Polled every 0.1 ms: fine enough against a 20 ms goal.
    while (FileSize(collector.dir.path(), "lat_rx01-") < want) {
      if (Clock::now() - start > std::chrono::seconds(5)) {
        std::fprintf(stderr, "bench_collect: message %d never reached the capture\n", i);
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    size = want;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  collector.process->Stop();
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    return ms[static_cast<size_t>(q * static_cast<double>(ms.size() - 1))];
  };
  std::printf(
      "frame to capture, %d messages: p50 %.2f ms, p99 %.2f ms, max %.2f ms (goal: p99 < 20 ms)\n",
      messages, at(0.5), at(0.99), ms.back());
  return 0;
}

int Load(int port, int receivers, int seconds, int rate) {
  Collector collector(port, "load/+");
  std::vector<std::unique_ptr<mqttrig::Publisher>> publishers;
  for (int r = 0; r < receivers; ++r) {
    char run[17];
    std::snprintf(run, sizeof run, "%016x", 0xd000 + r);
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "load/rx%02d", r);
    publishers.push_back(std::make_unique<mqttrig::Publisher>(port, prefix, run));
    if (!publishers.back()->ok() || !publishers.back()->WaitConnected() ||
        !publishers.back()->Status("online")) {
      std::fprintf(stderr, "bench_collect: publisher %d could not connect\n", r);
      return 1;
    }
  }
  if (!testsupport::WaitFor([&] {
        const std::string out = collector.out();
        return static_cast<int>(std::count(out.begin(), out.end(), '\n')) >= receivers;
      })) {
    std::fprintf(stderr, "bench_collect: the collector did not come up\n");
    return 1;
  }
  const double cpuBefore = CpuSeconds(collector.process->pid());
  const auto start = Clock::now();
  int sent = 0;
  // Every receiver once a tick.
  const auto tickLength = std::chrono::microseconds(1000000 / rate);
  for (int tick = 0; tick < seconds * rate; ++tick) {
    for (int r = 0; r < receivers; ++r) {
      if (publishers[static_cast<size_t>(r)]->Frames(Batch(r, tick), EpochNs())) ++sent;
    }
    std::this_thread::sleep_until(start + tickLength * (tick + 1));
  }
  for (auto& publisher : publishers) publisher->WaitAcked();
  // Whatever is still on its way to the files has a few seconds.
  const std::string all = "in all: " + std::to_string(sent) + " messages";
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds(collector.process->pid()) - cpuBefore;
  collector.process->Stop();
  const std::string out = collector.out();
  const size_t summary = out.find("in all: ");
  std::printf(
      "%d receivers at %d messages/s, %d messages in %.1f s: collector CPU %.2f s (%.1f %% of one "
      "core)\n",
      receivers, rate, sent, wall, cpu, 100.0 * cpu / wall);
  std::printf("collector: %s",
              summary == std::string::npos ? "no summary\n" : out.c_str() + summary);
  std::printf("messages lost: %s (goal 0)\n",
              out.find(all) != std::string::npos ? "0" : "some, see above");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int messages = 500;
  int receivers = 20;
  int seconds = 10;
  int rate = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--messages") == 0) messages = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--receivers") == 0) receivers = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--rate") == 0) rate = std::clamp(std::atoi(argv[i + 1]), 1, 1000);
  }
  if (!tooltest::Broker::Available()) {
    std::fprintf(stderr, "bench_collect: no broker: install the Debian package mosquitto\n");
    return 1;
  }
  tooltest::Broker broker("allow_anonymous true\n", true);
  if (!broker.Start()) {
    std::fprintf(stderr, "bench_collect: the broker did not start\n");
    return 1;
  }
  if (Latency(broker.port(), messages) != 0) return 1;
  return Load(broker.port(), receivers, seconds, rate);
}
