// Counts of the decoded messages by message id, with the time each was last
// seen, and the link's frame counters as they stood when the port opened, so
// a window can show what came since. Lock-free: the reader thread counts, any
// thread reads.
#pragma once

#include <cstdint>

#include "codec/frame.h"

constexpr int kMessageIds = 256;

// Milliseconds on the monotonic clock the last-seen times are kept in.
int64_t MessageClockMs();

// One message of `mid` decoded now (the reader thread, for every message).
void CountMessage(uint32_t mid);

// Starts the counts again from zero and takes the frame counters as they are
// now as the new starting point (the port opens).
void ResetMessageCounts();

struct MessageCount {
  uint32_t count = 0;
  int64_t lastSeenMs = -1;  // on MessageClockMs; -1 when none came
};

// The counts of every id (`out` holds kMessageIds entries).
void GetMessageCounts(MessageCount* out);

// The GPS port's frame counters since the last ResetMessageCounts.
void GetFrameStatsSinceOpen(FrameStats& stats);
