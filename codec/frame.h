// Frames of the Krel binary protocol: checksum, the byte-wise receive state
// machine that both port readers run, and the framing step of every encoding.
#pragma once

#include <cstdint>
#include <type_traits>

#include "codec/krel.h"

// Sum of `count` bytes, each taken unsigned, in 32 bits, not reduced.
uint32_t ComputeChecksum(const uint8_t* bytes, int count);

// Which port a receiver serves: sets the payload limit and the checksum width.
enum class FramePort { Gps, Aux };

// What a receiver has seen since FrameReceiverInit, counted on the paths the
// bytes take anyway, so keeping them costs next to nothing. The feeding thread
// may read them directly; any other thread through FrameReceiverReadStats.
struct FrameStats {
  uint64_t frames[256];  // good frames, by message id (the payload's first byte)
  uint64_t bytes;        // bytes examined
  uint64_t badChecksum;  // frames whose checksum did not match
  uint64_t badLength;    // lengths of 0 or above the port's limit
  uint64_t badEnd;       // frames not closed by the two end bytes
  uint64_t skipped;      // bytes passed over looking for a start: noise, lone start
                         // bytes, what follows a refused frame
  bool operator==(const FrameStats&) const = default;
};

struct FrameReceiver {
  int32_t state = 0;     // 0 to 8
  int32_t length = 0;    // payload length being collected
  int32_t checksum = 0;  // received checksum word being assembled
  int32_t index = -1;    // last payload byte stored
  FramePort port = FramePort::Gps;
  FrameStats stats = {};
  uint8_t payload[kPayloadBufferSize];
};

// Also sets every counter to zero; not while another thread reads them.
void FrameReceiverInit(FrameReceiver& rx, FramePort port);

// A copy of the counters, for a thread other than the one feeding rx, safe
// while it feeds: every counter is stored and read whole (relaxed atomics). A
// copy taken in the middle of a feed may count part of it.
void FrameReceiverReadStats(const FrameReceiver& rx, FrameStats& out);

// Examines one byte. Returns true when it completed a good frame: the payload is
// rx.payload[0 .. rx.length). The caller hands it on only while its reader runs.
bool FrameReceiverFeed(FrameReceiver& rx, uint8_t byte);

// Bytes are missing from the stream at this point (a recorded loss, a damaged
// stretch of a capture): a frame begun before the gap is dropped, so none is
// spliced from bytes on both sides of it. The counters stay as they are.
void FrameReceiverGap(FrameReceiver& rx);

// Feeds bytes[0 .. count) as FrameReceiverFeed would, one after the other, but
// stops right behind a byte that completes a good frame (frameDone true; the
// payload is in rx as above). Returns the number of bytes consumed. Runs of
// payload bytes and noise between frames are handled in bulk.
int FrameReceiverFeedBytes(FrameReceiver& rx, const uint8_t* bytes, int count, bool& frameDone);

// The feed loop of every reader: runs bytes[0 .. count) through the receiver in
// bulk and calls onFrame(payload, length) for each good frame, in order. A
// callback that returns bool stops the loop by returning false (its reader is
// stopping); the bytes behind that frame are then left unexamined.
template <class OnFrame>
void FrameReceiverForEach(FrameReceiver& rx, const uint8_t* bytes, int count, OnFrame&& onFrame) {
  const uint8_t* const end = bytes + count;
  for (const uint8_t* at = bytes; at < end;) {
    bool frameDone = false;
    at += FrameReceiverFeedBytes(rx, at, static_cast<int>(end - at), frameDone);
    if (!frameDone) continue;
    if constexpr (std::is_void_v<decltype(onFrame(rx.payload, rx.length))>) {
      onFrame(static_cast<const uint8_t*>(rx.payload), static_cast<int>(rx.length));
    } else {
      if (!onFrame(static_cast<const uint8_t*>(rx.payload), static_cast<int>(rx.length))) return;
    }
  }
}

// Given a buffer whose MID stands at offset 4 and `end`, the position just behind
// the last data byte, writes header, checksum and end bytes; returns N + 8.
int FrameMessage(uint8_t* buffer, int end);
