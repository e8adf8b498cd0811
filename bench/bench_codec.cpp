// Receive path of the codec on a realistic GPS-port stream: frame receiver
// alone, with the decoder, and with the text rendering, each beside a memcpy of
// the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/frame.h"
#include "codec/render.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <class T>
void Append(Bytes& s, uint32_t mid, const T& record, int32_t length = sizeof(T)) {
  uint8_t frame[kFrameBufferSize];
  int32_t n = 0;
  if (EncodeMessage(mid, &record, length, frame, n) == 0) s.insert(s.end(), frame, frame + n);
}

void AppendPayload(Bytes& s, const Bytes& payload) {
  uint8_t frame[kFrameBufferSize];
  std::memcpy(frame + 4, payload.data(), payload.size());
  const int n = FrameMessage(frame, 4 + static_cast<int>(payload.size()));
  s.insert(s.end(), frame, frame + n);
}

// One second of receiver output per loop: navigation, tracking, two raw
// tracking messages, development text, a visible list every few seconds, and
// now and then noise and a damaged frame. About 1 MB in all.
const Bytes& Stream() {
  static const Bytes stream = [] {
    Bytes s;
    for (int t = 0; s.size() < (1u << 20); ++t) {
      NavMsg nav{};
      nav.x = 4279243 + t;
      nav.y = 642722;
      nav.z = 4670558;
      nav.vx = -2;
      nav.vy = 12;
      nav.mode1 = 4;
      nav.hdop = 5;
      nav.mode2 = 0x10;
      nav.week = 1350;
      nav.tow = 30416200u + 100u * static_cast<uint32_t>(t);
      nav.svCount = 6;
      for (int i = 0; i < 6; ++i) nav.prn[i] = static_cast<uint8_t>(3 + 5 * i);
      Append(s, MID_NAV, nav);

      TrackerMsg trk{};
      trk.week = 1350;
      trk.tow = nav.tow;
      trk.channelCount = 12;
      for (int k = 0; k < 12; ++k) {
        trk.channel[k].svid = static_cast<uint8_t>(k < 9 ? 2 + 3 * k : 0);
        trk.channel[k].azimuth = static_cast<uint8_t>(19 * k);
        trk.channel[k].elevation = static_cast<uint8_t>(11 * k + 10);
        trk.channel[k].state = 0xBF;
        for (int i = 0; i < 10; ++i) trk.channel[k].cno[i] = static_cast<uint8_t>(35 + (k + i + t) % 12);
      }
      Append(s, MID_TRACKER, trk);

      for (int k = 0; k < 2; ++k) {
        RawTrackerMsg raw{};
        raw.channel = static_cast<uint32_t>((2 * t + k) % 12);
        raw.svid = static_cast<int16_t>(2 + raw.channel);
        raw.state = 0xBF;
        raw.raw1 = 20981234 + 1117 * t;
        raw.raw4 = 73000;
        raw.raw6 = 5000000 + t;
        for (int i = 0; i < 10; ++i) raw.cno[i] = static_cast<uint8_t>(40 + i);
        Append(s, MID_RAW_TRACKER, raw);
      }

      char text[80];
      const int n = std::snprintf(text, sizeof text, "NAV: 3D fix, 6 SVs used, PDOP 1.8, TOW %d", 304162 + t);
      Append(s, MID_DEV_TEXT, *reinterpret_cast<const DevTextMsg*>(text), n);

      if (t % 5 == 0) {
        Bytes visible = {MID_VISIBLE_LIST, 9};
        for (int k = 0; k < 9; ++k) {
          const uint8_t entry[5] = {static_cast<uint8_t>(2 + 3 * k), 0, static_cast<uint8_t>(28 * k), 0,
                                    static_cast<uint8_t>(5 + 9 * k)};
          visible.insert(visible.end(), entry, entry + 5);
        }
        AppendPayload(s, visible);
      }
      if (t % 7 == 0) {
        const uint8_t noise[] = {0x24, 0x47, 0x50, 0xA0, 0x13, 0xA0, 0xA2, 0x00, 0x00, 0xB0, 0xB3};
        s.insert(s.end(), noise, noise + sizeof noise);
        Append(s, MID_DEV_TEXT, *reinterpret_cast<const DevTextMsg*>(text), n);
        s[s.size() - 3] ^= 0x40;  // checksum hit
      }
    }
    return s;
  }();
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
    while (pos < end) {
      bool done = false;
      pos += FrameReceiverFeedBytes(sink.rx, data + pos, end - pos, done);
      if (done) onFrame(sink);
    }
  }
}

void SetBytes(benchmark::State& state, const Bytes& stream) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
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
    ReceiveBulk(sink, stream, [](Sink& s) { ++s.frames; });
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
    ReceiveBulk(sink, stream, [](Sink& s) {
      uint32_t mid = 0;
      int32_t length = 0;
      if (DecodePayload(s.rx.payload, s.rx.length, mid, s.record, length) == 0) ++s.decoded;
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
    ReceiveBulk(sink, stream, [](Sink& s) {
      uint32_t mid = 0;
      int32_t length = 0;
      if (DecodePayload(s.rx.payload, s.rx.length, mid, s.record, length) != 0) return;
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
    ReceiveBulk(sink, stream, [](Sink& s) {
      uint32_t mid = 0;
      int32_t length = 0;
      if (DecodePayload(s.rx.payload, s.rx.length, mid, s.record, length) != 0) return;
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
