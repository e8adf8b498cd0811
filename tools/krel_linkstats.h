// The frame receiver's counters as krel prints them: `krel run --stats` one
// line per interval, `krel decode --stats` the totals.
#pragma once

#include <cstdio>

#include "codec/frame.h"

// One line, what happened between `before` and `now`, `seconds` apart:
//   frames/s 2:1.0 4:1.0 255:2.0 | bytes/s 1234 | checksum 0 length 0 end 0 skipped 12
// Frame rates only for the ids seen in the interval ("frames/s none" for
// none); the faults are counts within the interval, skipped in bytes.
void PrintLinkRates(FILE* out, const FrameStats& before, const FrameStats& now, double seconds);

// One line, the totals:
//   frames 30 (2:10 4:10 255:10) | bytes 12345 | checksum 2 length 2 end 2 skipped 28
void PrintLinkTotals(FILE* out, const FrameStats& stats);
