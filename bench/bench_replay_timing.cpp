// How faithfully krel sim --replay --speed 1 keeps a capture's timing: records
// a live session of the simulated receiver with krel run --capture, replays it
// at speed 1 to another krel run --capture, and compares the time between
// successive frames in the two captures (each frame timed by the read that
// completed it). Given two capture files instead, it only compares them.
//
//   bench_replay_timing [--seconds S] [--rate R] [--keep DIR]
//   bench_replay_timing ORIGINAL.krc REPLAYED.krc
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "codec/frame.h"
#include "link/capture_file.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"

namespace {

using testsupport::ChildOptions;
using testsupport::ChildProcess;

struct Frame {
  uint64_t timeNs;  // of the read that completed it
  std::vector<uint8_t> payload;
};

// The good frames of a capture, in order. False with a message when the file
// cannot be read whole.
bool ReadFrames(const std::string& path, std::vector<Frame>& frames) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  CaptureReader reader(in);
  CaptureRecord record;
  FrameReceiver rx;
  FrameReceiverInit(rx, FramePort::Gps);
  bool ok = reader.ReadHeader();
  CaptureStatus status = CaptureStatus::End;
  while (ok && (status = reader.Next(record)) == CaptureStatus::Record) {
    FrameReceiverForEach(rx, record.bytes.data(), static_cast<int>(record.bytes.size()),
                         [&](const uint8_t* payload, int length) {
                           frames.push_back({record.timeNs, {payload, payload + length}});
                         });
  }
  std::fclose(in);
  if (status == CaptureStatus::Damage) {
    std::fprintf(stderr, "%s: record %llu at offset %llu: %s\n", path.c_str(),
                 static_cast<unsigned long long>(reader.damage().record),
                 static_cast<unsigned long long>(reader.damage().offset), reader.damage().why);
    return false;
  }
  if (!ok || status == CaptureStatus::Error) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), reader.error().c_str());
    return false;
  }
  return true;
}

double Percentile(std::vector<double> sorted, double p) {
  if (sorted.empty()) return 0.0;
  const size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size()))) - 1;
  return sorted[std::min(i, sorted.size() - 1)];
}

int Compare(const std::string& originalPath, const std::string& replayedPath) {
  std::vector<Frame> original, replayed;
  if (!ReadFrames(originalPath, original) || !ReadFrames(replayedPath, replayed)) return 1;
  const size_t n = std::min(original.size(), replayed.size());
  size_t same = 0;
  while (same < n && original[same].payload == replayed[same].payload) ++same;
  std::printf("frames: %zu original, %zu replayed, %zu the same from the first on\n",
              original.size(), replayed.size(), same);
  if (same < 2) {
    std::fprintf(stderr, "too few matching frames to compare\n");
    return 1;
  }
  // Every gap, the gaps between frames that came in different reads of the
  // original (the others are 0 there and nearly always in the replay), and
  // each frame's time from the first, which shows any drift.
  std::vector<double> all, apart, offset;
  double sum = 0.0;
  for (size_t k = 1; k < same; ++k) {
    const double dOriginal = static_cast<double>(original[k].timeNs - original[k - 1].timeNs);
    const double dReplayed = static_cast<double>(replayed[k].timeNs - replayed[k - 1].timeNs);
    const double diffMs = (dReplayed - dOriginal) / 1e6;
    sum += diffMs;
    all.push_back(std::fabs(diffMs));
    if (dOriginal > 0) apart.push_back(std::fabs(diffMs));
    const double fromFirst = static_cast<double>(replayed[k].timeNs - replayed[0].timeNs) -
                             static_cast<double>(original[k].timeNs - original[0].timeNs);
    offset.push_back(std::fabs(fromFirst / 1e6));
  }
  auto report = [](const char* what, std::vector<double>& v) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    std::printf("%s (%zu): median %.3f ms, 95th %.3f ms, max %.3f ms\n", what, v.size(),
                Percentile(v, 0.5), Percentile(v, 0.95), v.back());
  };
  report("|replayed - original| inter-frame gap, all gaps", all);
  report("|replayed - original| inter-frame gap, frames of different reads", apart);
  report("|replayed - original| time from the first frame", offset);
  std::printf("mean signed gap difference %+.4f ms\n", sum / static_cast<double>(all.size()));
  const double spanOriginal =
      static_cast<double>(original[same - 1].timeNs - original[0].timeNs) / 1e6;
  const double spanReplayed =
      static_cast<double>(replayed[same - 1].timeNs - replayed[0].timeNs) / 1e6;
  std::printf("first to last frame: %.1f ms original, %.1f ms replayed (%+.3f ms)\n", spanOriginal,
              spanReplayed, spanReplayed - spanOriginal);
  return 0;
}

std::vector<std::string> Krel(std::vector<std::string> args) {
  args.insert(args.begin(), MIRAVO_KREL_BINARY);
  return args;
}

// Records `seconds` of a live session, then its replay at speed 1, in `dir`.
int RecordAndReplay(const std::string& dir, double seconds, const std::string& rate) {
  testsupport::TempDir ports;
  ChildOptions options;
  options.env.emplace_back("KREL_PORT_DIR", ports.path());
  options.error = "";  // their complaints, if any, on the bench's own standard error
  const std::string link = ports.path() + "/COM1";
  const std::string original = dir + "/original.krc";
  const std::string replayed = dir + "/replayed.krc";
  {
    std::printf("recording %.0f s of the simulated receiver at --rate %s ...\n", seconds,
                rate.c_str());
    std::fflush(stdout);
    ChildProcess sim(Krel({"sim", "--port", "1", "--rate", rate}), options);
    if (!testsupport::WaitFor([&] { return testsupport::IsSymlink(link); })) return 1;
    ChildProcess run(Krel({"run", "--gps", "1", "--capture", original}), options);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    if (run.Stop() != 0 || sim.Stop() != 0) return 1;
  }
  {
    std::printf("replaying it at --speed 1 ...\n");
    std::fflush(stdout);
    ChildOptions simOptions = options;
    simOptions.output = dir + "/sim.out";
    ChildProcess sim(Krel({"sim", "--port", "1", "--replay", original, "--speed", "1"}),
                     simOptions);
    if (!testsupport::WaitFor([&] { return testsupport::IsSymlink(link); })) return 1;
    ChildProcess run(Krel({"run", "--gps", "1", "--capture", replayed}), options);
    const int limitMs = static_cast<int>(seconds * 1000) + 30000;
    if (!testsupport::WaitFor(
            [&] {
              return testsupport::ReadFile(simOptions.output).find("replay done") !=
                     std::string::npos;
            },
            limitMs)) {
      std::fprintf(stderr, "the replay did not end in time\n");
      return 1;
    }
    // The last write is on the line; give the reader a moment to take it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (run.Stop() != 0 || sim.Stop() != 0) return 1;
  }
  return Compare(original, replayed);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 30.0;
  std::string rate = "2";
  std::string keep;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--rate" && i + 1 < argc) {
      rate = argv[++i];
    } else if (a == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else if (!a.empty() && a[0] != '-') {
      files.push_back(a);
    } else {
      std::fprintf(stderr,
                   "usage: bench_replay_timing [--seconds S] [--rate R] [--keep DIR]\n"
                   "       bench_replay_timing ORIGINAL.krc REPLAYED.krc\n");
      return 2;
    }
  }
  if (files.size() == 2) return Compare(files[0], files[1]);
  if (!files.empty() || seconds <= 0.0) {
    std::fprintf(stderr, "bench_replay_timing: two capture files, or none\n");
    return 2;
  }
  if (!keep.empty()) return RecordAndReplay(keep, seconds, rate);
  testsupport::TempDir dir;
  return RecordAndReplay(dir.path(), seconds, rate);
}
