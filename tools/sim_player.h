// krel sim --replay: a recorded session played on the simulated receiver's
// pseudo-terminal, so the program sees it as if live.
#pragma once

#include "tools/sim_options.h"

namespace sim {

// Opens and checks the capture `options` name, then plays it until a stop
// signal. Returns the exit status: 0; 1 when the device or the file fails
// while playing; 2 when the file cannot be played at all (said why).
int Replay(const Options& options);

}  // namespace sim
