// Helpers shared by the codec tests: frame collection and records through the
// codec; byte strings and hand-made frames come from the test support library.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/frame.h"
#include "tests/support/frames.h"

using testsupport::Bytes;
using testsupport::Hex;
using testsupport::MakeFrame;

// Counters in a failure message: the ids seen and the fault counts, not 2 KB of bytes.
inline void PrintTo(const FrameStats& s, std::ostream* os) {
  *os << "{frames";
  for (int id = 0; id < 256; ++id) {
    if (s.frames[id] != 0) *os << ' ' << id << '=' << s.frames[id];
  }
  *os << ", bytes " << s.bytes << ", checksum " << s.badChecksum << ", length " << s.badLength
      << ", end " << s.badEnd << ", skipped " << s.skipped << '}';
}

// Feeds every byte one at a time; returns the payloads of the good frames.
inline std::vector<Bytes> FeedOneByOne(FrameReceiver& rx, const Bytes& stream) {
  std::vector<Bytes> frames;
  for (uint8_t b : stream) {
    if (FrameReceiverFeed(rx, b)) frames.emplace_back(rx.payload, rx.payload + rx.length);
  }
  return frames;
}

inline std::vector<Bytes> Receive(FramePort port, const Bytes& stream) {
  FrameReceiver rx;
  FrameReceiverInit(rx, port);
  return FeedOneByOne(rx, stream);
}

// The frame EncodeMessage writes for a record, or an empty vector on failure.
template <class T>
Bytes Encode(uint32_t mid, const T& record, int32_t recordLength = sizeof(T)) {
  uint8_t frame[kFrameBufferSize];
  int32_t length = -1;
  if (EncodeMessage(mid, &record, recordLength, frame, length) != 0) return {};
  return Bytes(frame, frame + length);
}

// Payload of a frame (its bytes between length field and checksum).
inline Bytes PayloadOf(const Bytes& frame) { return Bytes(frame.begin() + 4, frame.end() - 4); }

// A record buffer as callers have it, zeroed so that records compare byte for byte.
struct RecordBuffer {
  alignas(8) uint8_t bytes[kRecordBufferSize];
  RecordBuffer() { std::memset(bytes, 0, sizeof bytes); }
  template <class T>
  const T& As() const {
    return *reinterpret_cast<const T*>(bytes);
  }
};
