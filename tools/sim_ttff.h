// The simulated receiver's first fix after a reset: how long a hot, warm or
// cold start takes, drawn from the range the options give for its kind.
#pragma once

#include <cstdint>
#include <random>

#include "tools/sim_pty.h"

namespace sim {

enum class StartKind { kHot, kWarm, kCold };

// The kind of start a reset configuration byte asks for, by its bits: clearing
// the memory (0x04) or the factory state (0x08) is a cold start, clearing the
// ephemerides (0x02) a warm one, anything else hot.
StartKind StartKindOf(uint8_t resetConfig);
const char* StartKindName(StartKind kind);

// Seconds from a reset to the first fix, drawn evenly from [min, max].
struct TtffRange {
  double min;
  double max;
};

class FirstFixClock {
 public:
  FirstFixClock(const TtffRange& hot, const TtffRange& warm, const TtffRange& cold, uint32_t seed);

  // A reset of `kind` at `now`: the fix comes after the returned seconds. A
  // reset while waiting starts the wait again.
  double Restart(StartKind kind, Clock::time_point now);
  // True once, when the fix is due.
  bool Due(Clock::time_point now);
  // Milliseconds until the fix is due (0 when it is), or `otherwise` when none
  // is awaited or it is further off.
  int MillisecondsLeft(Clock::time_point now, int otherwise) const;

 private:
  TtffRange ranges_[3];
  std::mt19937 rng_;
  bool pending_ = false;
  Clock::time_point due_{};
};

}  // namespace sim
