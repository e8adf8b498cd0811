// Frame checksum, the receive state machine and the framing of encoded payloads.
#include "codec/frame.h"

#include <atomic>
#include <cstring>

namespace {

enum RxState : int32_t {
  kWaitStart1 = 0,
  kWaitStart2 = 1,
  kLengthHigh = 2,
  kLengthLow = 3,
  kPayload = 4,
  kChecksumHigh = 5,
  kChecksumLow = 6,
  kWaitEnd1 = 7,
  kWaitEnd2 = 8,
};

constexpr uint8_t kStart1 = 0xA0;
constexpr uint8_t kStart2 = 0xA2;
constexpr uint8_t kEnd1 = 0xB0;
constexpr uint8_t kEnd2 = 0xB3;

int MaxPayload(FramePort port) { return port == FramePort::Gps ? kMaxPayloadGps : kMaxPayloadAux; }

// The GPS receiver leaves bit 15 of its checksum word out of the check; the AUX
// client is held to all 16 bits. Both sides reduce the sum to that width first,
// so a large frame whose sum overflows the word still matches.
uint32_t ChecksumMask(FramePort port) { return port == FramePort::Gps ? 0x7FFFu : 0xFFFFu; }

void Reset(FrameReceiver& rx) { rx.state = kWaitStart1; }

// Only the feeding thread changes the counters, but others may read them as
// it runs: each is stored whole, as a relaxed atomic (a plain store on the
// machines this runs on). bench_codec_nostats builds this file with
// MIRAVO_FRAME_NO_STATS to measure what counting costs; the program always counts.
#if defined(MIRAVO_FRAME_NO_STATS)
inline void Count(uint64_t&, uint64_t = 1) {}
#else
inline void Count(uint64_t& counter, uint64_t n = 1) {
  std::atomic_ref<uint64_t>(counter).store(counter + n, std::memory_order_relaxed);
}
#endif

uint64_t Load(const uint64_t& counter) {
  return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(counter)).load(std::memory_order_relaxed);
}

bool ChecksumMatches(const FrameReceiver& rx) {
  const uint32_t sum = ComputeChecksum(rx.payload, rx.length);
  const uint32_t mask = ChecksumMask(rx.port);
  return (sum & mask) == (static_cast<uint32_t>(rx.checksum) & mask);
}

// One byte through the state machine, counting the frame or fault it ends; the
// caller counts the byte itself (one by one, or a whole read at once).
inline bool Step(FrameReceiver& rx, uint8_t byte) {
  FrameStats& stats = rx.stats;
  switch (rx.state) {
    case kWaitStart1:
      if (byte == kStart1) {
        rx.state = kWaitStart2;
      } else {
        Count(stats.skipped);
      }
      return false;
    case kWaitStart2:
      // A second A0 is not taken as a new start: the pair must be A0 A2.
      if (byte == kStart2) {
        rx.state = kLengthHigh;
      } else {
        // The lone start byte and this one were noise after all.
        rx.state = kWaitStart1;
        Count(stats.skipped, 2);
      }
      return false;
    case kLengthHigh:
      rx.length = byte;
      rx.state = kLengthLow;
      return false;
    case kLengthLow:
      rx.length = rx.length * 256 + byte;
      rx.index = -1;
      if (rx.length < 1 || rx.length > MaxPayload(rx.port)) {
        Count(stats.badLength);
        Reset(rx);
      } else {
        rx.state = kPayload;
      }
      return false;
    case kPayload:
      // index + 1 < length <= 1014 while in this state, so the store stays inside the buffer.
      rx.index += 1;
      rx.payload[rx.index] = byte;
      if (rx.index + 1 >= rx.length) rx.state = kChecksumHigh;
      return false;
    case kChecksumHigh:
      rx.checksum = byte;
      rx.state = kChecksumLow;
      return false;
    case kChecksumLow:
      rx.checksum = rx.checksum * 256 + byte;
      if (ChecksumMatches(rx)) {
        rx.state = kWaitEnd1;
      } else {
        Count(stats.badChecksum);
        rx.state = kWaitStart1;
      }
      return false;
    case kWaitEnd1:
      if (byte == kEnd1) {
        rx.state = kWaitEnd2;
      } else {
        Count(stats.badEnd);
        rx.state = kWaitStart1;
      }
      return false;
    case kWaitEnd2:
      rx.state = kWaitStart1;
      if (byte != kEnd2) {
        Count(stats.badEnd);
        return false;
      }
      Count(stats.frames[rx.payload[0]]);
      return true;
    default:
      // Only reachable if the caller scribbled over the state: start afresh.
      Count(stats.skipped);
      Reset(rx);
      return false;
  }
}

}  // namespace

uint32_t ComputeChecksum(const uint8_t* bytes, int count) {
  uint32_t sum = 0;
  for (int i = 0; i < count; ++i) sum += bytes[i];
  return sum;
}

void FrameReceiverInit(FrameReceiver& rx, FramePort port) {
  rx.state = kWaitStart1;
  rx.length = 0;
  rx.checksum = 0;
  rx.index = -1;
  rx.port = port;
  rx.stats = FrameStats{};
}

void FrameReceiverReadStats(const FrameReceiver& rx, FrameStats& out) {
  const FrameStats& in = rx.stats;
  for (int id = 0; id < 256; ++id) out.frames[id] = Load(in.frames[id]);
  out.bytes = Load(in.bytes);
  out.badChecksum = Load(in.badChecksum);
  out.badLength = Load(in.badLength);
  out.badEnd = Load(in.badEnd);
  out.skipped = Load(in.skipped);
}

bool FrameReceiverFeed(FrameReceiver& rx, uint8_t byte) {
  Count(rx.stats.bytes);
  return Step(rx, byte);
}

void FrameReceiverGap(FrameReceiver& rx) {
  Reset(rx);
  rx.index = -1;
}

int FrameReceiverFeedBytes(FrameReceiver& rx, const uint8_t* bytes, int count, bool& frameDone) {
  frameDone = false;
  int pos = 0;
  while (pos < count) {
    if (rx.state == kWaitStart1) {
      // Skip noise between frames in one search rather than byte by byte.
      // What the search passes over is skipped: counted as one difference.
      const void* hit = std::memchr(bytes + pos, kStart1, static_cast<size_t>(count - pos));
      if (hit == nullptr) {
        Count(rx.stats.skipped, static_cast<uint64_t>(count - pos));
        pos = count;
        break;
      }
      const int at = static_cast<int>(static_cast<const uint8_t*>(hit) - bytes);
      Count(rx.stats.skipped, static_cast<uint64_t>(at - pos));
      pos = at + 1;
      rx.state = kWaitStart2;
      continue;
    }
    if (rx.state == kPayload) {
      // Copy the run of payload bytes that is available in one go.
      const int want = rx.length - (rx.index + 1);
      const int take = want < count - pos ? want : count - pos;
      std::memcpy(rx.payload + (rx.index + 1), bytes + pos, static_cast<size_t>(take));
      rx.index += take;
      pos += take;
      if (rx.index + 1 >= rx.length) rx.state = kChecksumHigh;
      continue;
    }
    if (Step(rx, bytes[pos++])) {
      frameDone = true;
      break;
    }
  }
  Count(rx.stats.bytes, static_cast<uint64_t>(pos));
  return pos;
}

int FrameMessage(uint8_t* buffer, int end) {
  const int n = end - 4;
  buffer[0] = kStart1;
  buffer[1] = kStart2;
  buffer[2] = static_cast<uint8_t>((n >> 8) & 0xFF);
  buffer[3] = static_cast<uint8_t>(n & 0xFF);
  const uint32_t sum = ComputeChecksum(buffer + 4, n);
  buffer[end] = static_cast<uint8_t>((sum >> 8) & 0xFF);
  buffer[end + 1] = static_cast<uint8_t>(sum & 0xFF);
  buffer[end + 2] = kEnd1;
  buffer[end + 3] = kEnd2;
  return n + kFrameOverhead;
}
