/*
 * Maps a reset configuration byte to a hot, warm or cold start and times the first fix after it.
 * Restart draws a delay from that kind's range with a seeded Mersenne Twister and sets a due time;
 * Due reports that time once, and MillisecondsLeft bounds a wait. The same seed and the same
 * sequence of restarts give the same delays.
 */
#include "tools/sim_ttff.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr uint8_t kClearEphemerisBit = 0x02;
constexpr uint8_t kClearMemoryBit = 0x04;
constexpr uint8_t kFactoryBit = 0x08;

}  // namespace

// Cold bits are tested first, so 0x06 (ephemerides and memory) is a cold start.
StartKind StartKindOf(uint8_t resetConfig) {
  if (resetConfig & (kClearMemoryBit | kFactoryBit)) return StartKind::kCold;
  if (resetConfig & kClearEphemerisBit) return StartKind::kWarm;
  return StartKind::kHot;
}

const char* StartKindName(StartKind kind) {
  switch (kind) {
    case StartKind::kHot: return "hot";
    case StartKind::kWarm: return "warm";
    case StartKind::kCold: return "cold";
  }
  return "";
}

FirstFixClock::FirstFixClock(const TtffRange& hot, const TtffRange& warm, const TtffRange& cold,
                             uint32_t seed)
    : ranges_{hot, warm, cold}, rng_(seed) {}

// ranges_ follows the enum order hot, warm, cold, the same order as the constructor's arguments.
// For example, a range of {30, 60} with a draw of 0.5 gives 45 seconds.
double FirstFixClock::Restart(StartKind kind, Clock::time_point now) {
  const TtffRange& range = ranges_[static_cast<int>(kind)];
  // Drawn even when the range is a single value, so the draws that follow do
  // not depend on which ranges were given as one.
  std::uniform_real_distribution<double> draw(0.0, 1.0);
  const double seconds = range.min + draw(rng_) * (range.max - range.min);
  due_ = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  pending_ = true;
  return seconds;
}

bool FirstFixClock::Due(Clock::time_point now) {
  // Clearing pending_ makes later calls return false until the next Restart.
  if (!pending_ || now < due_) return false;
  pending_ = false;
  return true;
}

int FirstFixClock::MillisecondsLeft(Clock::time_point now, int otherwise) const {
  if (!pending_) return otherwise;
  if (now >= due_) return 0;
  const double ms = std::chrono::duration<double, std::milli>(due_ - now).count();
  // Rounding up means a caller never wakes before the due time; with 2.3 ms left this returns 3,
  // and with 5 s left and `otherwise` 1000 it returns 1000.
  return static_cast<int>(std::min<double>(otherwise, std::ceil(ms)));
}

}  // namespace sim
