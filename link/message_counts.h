// The link's frame counters as they stood when the port opened, so a window
// can show what came since. The reader thread counts; any thread reads.
#pragma once

#include <cstdint>

#include "codec/frame.h"

// Takes the frame counters as they are now as the new starting point (the
// port opens).
void ResetMessageCounts();

// The GPS port's frame counters since the last ResetMessageCounts.
void GetFrameStatsSinceOpen(FrameStats& stats);
