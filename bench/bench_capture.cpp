// The capture writer: the cost of one read on the reader thread, and whether
// a file on the temporary folder keeps up with a saturated 921600-baud line
// (92160 bytes a second, in reads of up to 1024 bytes) without loss.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "codec/krel.h"
#include "link/capture_writer.h"
#include "tests/support/files.h"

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

}  // namespace

BENCHMARK_MAIN();
