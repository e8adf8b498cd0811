// Per message id counts and the frame counters' starting point.
#include "link/message_counts.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "link/gps_session.h"

namespace {

struct Counts {
  std::atomic<uint32_t> count[kMessageIds];
  std::atomic<int64_t> lastSeenMs[kMessageIds];
  // The frame counters at the last reset; guarded, as a reset and a reader of
  // the difference may meet.
  std::mutex baseLock;
  FrameStats base{};
  Counts() {
    for (int i = 0; i < kMessageIds; ++i) {
      count[i] = 0;
      lastSeenMs[i] = -1;
    }
  }
};

Counts& TheCounts() {
  static Counts counts;
  return counts;
}

}  // namespace

int64_t MessageClockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void CountMessage(uint32_t mid) {
  Counts& c = TheCounts();
  const uint32_t i = mid & 0xFF;
  c.lastSeenMs[i].store(MessageClockMs(), std::memory_order_relaxed);
  c.count[i].fetch_add(1, std::memory_order_relaxed);
}

void ResetMessageCounts() {
  Counts& c = TheCounts();
  for (int i = 0; i < kMessageIds; ++i) {
    c.count[i].store(0, std::memory_order_relaxed);
    c.lastSeenMs[i].store(-1, std::memory_order_relaxed);
  }
  FrameStats now;
  GpsGetFrameStats(now);
  std::lock_guard<std::mutex> guard(c.baseLock);
  c.base = now;
}

void GetMessageCounts(MessageCount* out) {
  Counts& c = TheCounts();
  for (int i = 0; i < kMessageIds; ++i) {
    out[i].count = c.count[i].load(std::memory_order_relaxed);
    out[i].lastSeenMs = c.lastSeenMs[i].load(std::memory_order_relaxed);
  }
}

void GetFrameStatsSinceOpen(FrameStats& stats) {
  Counts& c = TheCounts();
  GpsGetFrameStats(stats);
  std::lock_guard<std::mutex> guard(c.baseLock);
  // Each counter only grows while the session runs; one read just before a
  // reset may be below the new start, and shows as nothing.
  auto since = [](uint64_t now, uint64_t base) { return now >= base ? now - base : 0; };
  for (int i = 0; i < 256; ++i) stats.frames[i] = since(stats.frames[i], c.base.frames[i]);
  stats.bytes = since(stats.bytes, c.base.bytes);
  stats.badChecksum = since(stats.badChecksum, c.base.badChecksum);
  stats.badLength = since(stats.badLength, c.base.badLength);
  stats.badEnd = since(stats.badEnd, c.base.badEnd);
  stats.skipped = since(stats.skipped, c.base.skipped);
}
