// Helpers shared by the codec tests: byte strings and frame collection.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/frame.h"

using Bytes = std::vector<uint8_t>;

// "A0 A2 00 02" -> bytes.
inline Bytes Hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    i += 2;
  }
  return out;
}

// A frame around `payload` with the low 16 bits of the sum, or the given word.
inline Bytes MakeFrame(const Bytes& payload, long checksumWord = -1) {
  Bytes f = {0xA0, 0xA2, static_cast<uint8_t>(payload.size() >> 8),
             static_cast<uint8_t>(payload.size() & 0xFF)};
  f.insert(f.end(), payload.begin(), payload.end());
  uint32_t sum = 0;
  for (uint8_t b : payload) sum += b;
  const uint32_t word = checksumWord < 0 ? (sum & 0xFFFF) : static_cast<uint32_t>(checksumWord);
  f.push_back(static_cast<uint8_t>(word >> 8));
  f.push_back(static_cast<uint8_t>(word & 0xFF));
  f.push_back(0xB0);
  f.push_back(0xB3);
  return f;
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
inline Bytes PayloadOf(const Bytes& frame) {
  return Bytes(frame.begin() + 4, frame.end() - 4);
}

// A record buffer as callers have it, zeroed so that records compare byte for byte.
struct RecordBuffer {
  alignas(8) uint8_t bytes[kRecordBufferSize];
  RecordBuffer() { std::memset(bytes, 0, sizeof bytes); }
  template <class T>
  const T& As() const {
    return *reinterpret_cast<const T*>(bytes);
  }
};
