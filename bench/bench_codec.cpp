// Receive path of the codec on a realistic GPS-port stream: frame receiver
// alone, with the decoder, with the text rendering and with the relay's
// re-encoding, each beside a memcpy of the same bytes. bench_codec_nostats is
// this program with a frame receiver that keeps no counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/frame.h"
#include "codec/render.h"
#include "tests/codec/mixed_stream.h"

namespace {

// The codec tests' mixed stream (periodic messages, text, rare messages, noise
// and damaged frames), repeated to about 1 MB.
const Bytes& Stream() {
  static const Bytes stream = MixedStream(2800);
  return stream;
}

struct Sink {
  FrameReceiver rx;
  alignas(8) uint8_t record[kRecordBufferSize];
  char line[kRenderBufferSize];
  long frames = 0;
  long decoded = 0;
  long lines = 0;
};

template <class OnFrame>
void ReceiveBulk(Sink& sink, const Bytes& stream, OnFrame onFrame) {
  const uint8_t* data = stream.data();
  const int n = static_cast<int>(stream.size());
  // The port reader hands over at most kReadBufferSize bytes at a time.
  for (int pos = 0; pos < n;) {
    const int end = pos + kReadBufferSize < n ? pos + kReadBufferSize : n;
    FrameReceiverForEach(sink.rx, data + pos, end - pos, [&](const uint8_t* payload, int length) {
      onFrame(sink, payload, length);
    });
    pos = end;
  }
}

void SetBytes(benchmark::State& state, const Bytes& stream) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(stream.size()));
}

void BM_Memcpy(benchmark::State& state) {
  const Bytes& stream = Stream();
  static Bytes copy(stream.size());
  for (auto _ : state) {
    // In read-sized pieces, as a port reader would move them.
    for (size_t pos = 0; pos < stream.size(); pos += kReadBufferSize) {
      const size_t n = std::min<size_t>(kReadBufferSize, stream.size() - pos);
      std::memcpy(copy.data() + pos, stream.data() + pos, n);
    }
    benchmark::ClobberMemory();
  }
  SetBytes(state, stream);
}
BENCHMARK(BM_Memcpy);

void BM_ReceiveByteByByte(benchmark::State& state) {
  const Bytes& stream = Stream();
  static Sink sink;
  FrameReceiverInit(sink.rx, FramePort::Gps);
  for (auto _ : state) {
    for (uint8_t b : stream) {
      if (FrameReceiverFeed(sink.rx, b)) ++sink.frames;
    }
    benchmark::DoNotOptimize(sink.frames);
  }
  SetBytes(state, stream);
}
BENCHMARK(BM_ReceiveByteByByte);

void BM_Receive(benchmark::State& state) {
  const Bytes& stream = Stream();
  static Sink sink;
  FrameReceiverInit(sink.rx, FramePort::Gps);
  for (auto _ : state) {
    ReceiveBulk(sink, stream, [](Sink& s, const uint8_t*, int) { ++s.frames; });
    benchmark::DoNotOptimize(sink.frames);
  }
  SetBytes(state, stream);
}
BENCHMARK(BM_Receive);

void BM_ReceiveDecode(benchmark::State& state) {
  const Bytes& stream = Stream();
  static Sink sink;
  FrameReceiverInit(sink.rx, FramePort::Gps);
  for (auto _ : state) {
    ReceiveBulk(sink, stream, [](Sink& s, const uint8_t* payload, int n) {
      uint32_t mid = 0;
      int32_t length = 0;
      if (DecodePayload(payload, n, mid, s.record, length) == 0) ++s.decoded;
    });
    benchmark::DoNotOptimize(sink.decoded);
    benchmark::ClobberMemory();
  }
  SetBytes(state, stream);
}
BENCHMARK(BM_ReceiveDecode);

void BM_ReceiveDecodeRender(benchmark::State& state) {
  const Bytes& stream = Stream();
  static Sink sink;
  FrameReceiverInit(sink.rx, FramePort::Gps);
  for (auto _ : state) {
    ReceiveBulk(sink, stream, [](Sink& s, const uint8_t* payload, int n) {
      uint32_t mid = 0;
      int32_t length = 0;
      if (DecodePayload(payload, n, mid, s.record, length) != 0) return;
      if (RenderMessageText(mid, s.record, length, s.line) == 0) ++s.lines;
    });
    benchmark::DoNotOptimize(sink.lines);
    benchmark::ClobberMemory();
  }
  SetBytes(state, stream);
}
BENCHMARK(BM_ReceiveDecodeRender);

// The relay's share: every decoded message encoded again.
void BM_ReceiveDecodeEncode(benchmark::State& state) {
  const Bytes& stream = Stream();
  static Sink sink;
  static uint8_t frame[kFrameBufferSize];
  FrameReceiverInit(sink.rx, FramePort::Gps);
  for (auto _ : state) {
    ReceiveBulk(sink, stream, [](Sink& s, const uint8_t* payload, int n) {
      uint32_t mid = 0;
      int32_t length = 0;
      if (DecodePayload(payload, n, mid, s.record, length) != 0) return;
      int32_t frameLength = 0;
      if (EncodeMessage(mid, s.record, length, frame, frameLength) == 0) ++s.decoded;
    });
    benchmark::DoNotOptimize(sink.decoded);
    benchmark::ClobberMemory();
  }
  SetBytes(state, stream);
}
BENCHMARK(BM_ReceiveDecodeEncode);

}  // namespace

BENCHMARK_MAIN();
