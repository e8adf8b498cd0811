// The capture writer: the cost of one read on the reader thread, and whether
// a file on the temporary folder keeps up with a saturated 921600-baud line
// (92160 bytes a second, in reads of up to 1024 bytes) without loss. Then the
// readers of a damaged capture: how fast `krel sim --replay`'s check and the
// reader of `krel decode` and the player step over a damaged stretch.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "codec/krel.h"
#include "link/capture_file.h"
#include "link/capture_writer.h"
#include "tests/support/files.h"
#include "tools/sim_replay.h"

namespace {

// Time spent by the reader thread per read of `range(0)` bytes.
void BM_CaptureRecordCall(benchmark::State& state) {
  testsupport::TempDir dir;
  CaptureWriter writer;
  std::string reason;
  if (writer.Open(dir.File("bench.krc").c_str(), reason) != 0) {
    state.SkipWithError(reason.c_str());
    return;
  }
  const std::vector<uint8_t> read(static_cast<size_t>(state.range(0)), 0x5A);
  uint64_t t = 0;
  for (auto _ : state) writer.Record(++t, read.data(), static_cast<int>(read.size()));
  writer.Close();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.counters["lost_bytes"] = static_cast<double>(writer.bytesLost());
}
BENCHMARK(BM_CaptureRecordCall)->Arg(64)->Arg(kReadBufferSize);

// One second of a saturated 921600-baud line (90 full reads) through to the
// disk, the close included; lost bytes must stay 0.
void BM_CaptureSecondAt921600(benchmark::State& state) {
  testsupport::TempDir dir;
  const std::vector<uint8_t> read(kReadBufferSize, 0xA5);
  uint64_t lost = 0;
  for (auto _ : state) {
    CaptureWriter writer;
    std::string reason;
    if (writer.Open(dir.File("line.krc").c_str(), reason) != 0) {
      state.SkipWithError(reason.c_str());
      return;
    }
    for (int i = 0; i < 92160 / kReadBufferSize; ++i)
      writer.Record(static_cast<uint64_t>(i), read.data(), kReadBufferSize);
    writer.Close();
    lost += writer.bytesLost();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 92160);
  state.counters["lost_bytes"] = static_cast<double>(lost);
}
BENCHMARK(BM_CaptureSecondAt921600)->Unit(benchmark::kMillisecond);

// A 64 MiB capture: a few good records, a damaged stretch of the rest (noise
// as a broken medium leaves it, or zeros as a sparse file holds them), and a
// last good record.
std::string DamagedCapture(const testsupport::TempDir& dir, bool zeros) {
  constexpr size_t kSize = 64 << 20;
  std::vector<uint8_t> bytes(kCaptureHeaderSize);
  CaptureHeader(bytes.data());
  auto record = [&](uint64_t timeNs) {
    const std::vector<uint8_t> read(512, 0x5A);
    uint8_t header[kCaptureRecordHeaderSize];
    CaptureRecordHeader(timeNs, read.data(), static_cast<uint32_t>(read.size()), 0, header);
    bytes.insert(bytes.end(), header, header + sizeof header);
    bytes.insert(bytes.end(), read.begin(), read.end());
  };
  for (uint64_t t = 1; t <= 4; ++t) record(t);
  std::mt19937 noise(7);
  while (bytes.size() < kSize) bytes.push_back(zeros ? 0 : static_cast<uint8_t>(noise()));
  record(5);
  const std::string path = dir.File(zeros ? "zeros.krc" : "noise.krc");
  testsupport::WriteFile(path, bytes);
  return path;
}

// `krel sim --replay`'s check of the whole file before playing.
void BM_DamagedCaptureReplayCheck(benchmark::State& state) {
  testsupport::TempDir dir;
  const std::string path = DamagedCapture(dir, state.range(0) != 0);
  for (auto _ : state) {
    sim::ReplayFile file;
    if (!file.Open(path)) {
      state.SkipWithError(file.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(file.records());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (64 << 20));
  state.SetLabel(state.range(0) != 0 ? "zeros" : "noise");
}
BENCHMARK(BM_DamagedCaptureReplayCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The program's reader, as `krel decode` and the player's index read it.
void BM_DamagedCaptureReader(benchmark::State& state) {
  testsupport::TempDir dir;
  const std::string path = DamagedCapture(dir, state.range(0) != 0);
  for (auto _ : state) {
    FILE* in = std::fopen(path.c_str(), "rb");
    CaptureReader reader(in);
    CaptureRecord record;
    if (reader.ReadHeader()) {
      CaptureStatus status;
      while ((status = reader.Next(record)) != CaptureStatus::End &&
             status != CaptureStatus::Error) {}
    }
    benchmark::DoNotOptimize(reader.records());
    std::fclose(in);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (64 << 20));
  state.SetLabel(state.range(0) != 0 ? "zeros" : "noise");
}
BENCHMARK(BM_DamagedCaptureReader)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
