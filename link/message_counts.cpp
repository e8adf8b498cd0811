// The frame counters' starting point.
#include "link/message_counts.h"

#include <mutex>

#include "link/gps_session.h"

namespace {

struct Counts {
  // The frame counters at the last reset; guarded, as a reset and a reader of
  // the difference may meet.
  std::mutex baseLock;
  FrameStats base{};
};

Counts& TheCounts() {
  static Counts counts;
  return counts;
}

}  // namespace

void ResetMessageCounts() {
  Counts& c = TheCounts();
  FrameStats now;
  GpsGetFrameStats(now);
  std::lock_guard<std::mutex> guard(c.baseLock);
  c.base = now;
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
