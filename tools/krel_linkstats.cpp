// Printing the frame receiver's counters for krel run and krel decode.
#include "tools/krel_linkstats.h"

#include <cinttypes>

namespace {

// Each fault is the difference of two cumulative counters; with an all-zero `before`, as
// PrintLinkTotals passes, it is the total. The newline ends the whole line.
void PrintFaults(FILE* out, const FrameStats& before, const FrameStats& now) {
  std::fprintf(out, "checksum %" PRIu64 " length %" PRIu64 " end %" PRIu64 " skipped %" PRIu64 "\n",
               now.badChecksum - before.badChecksum, now.badLength - before.badLength,
               now.badEnd - before.badEnd, now.skipped - before.skipped);
}

}  // namespace

void PrintLinkRates(FILE* out, const FrameStats& before, const FrameStats& now, double seconds) {
  // A zero, negative or NaN interval is taken as 1 s, so the rates are then plain counts and
  // nothing is divided by zero.
  if (!(seconds > 0)) seconds = 1;
  std::fputs("frames/s", out);
  bool any = false;
  // Ids with no new frames in the interval are left out; e.g. 3 new frames of id 2 over 2 s print
  // " 2:1.5".
  for (int id = 0; id < 256; ++id) {
    const uint64_t frames = now.frames[id] - before.frames[id];
    if (frames == 0) continue;
    std::fprintf(out, " %d:%.1f", id, static_cast<double>(frames) / seconds);
    any = true;
  }
  if (!any) std::fputs(" none", out);
  std::fprintf(out, " | bytes/s %.0f | ", static_cast<double>(now.bytes - before.bytes) / seconds);
  PrintFaults(out, before, now);
}

void PrintLinkTotals(FILE* out, const FrameStats& stats) {
  uint64_t total = 0;
  for (uint64_t frames : stats.frames) total += frames;
  std::fprintf(out, "frames %" PRIu64 " (", total);
  // No separator before the first id, one space before each later one: "(2:10 4:10)".
  const char* gap = "";
  for (int id = 0; id < 256; ++id) {
    if (stats.frames[id] == 0) continue;
    std::fprintf(out, "%s%d:%" PRIu64, gap, id, stats.frames[id]);
    gap = " ";
  }
  std::fprintf(out, ") | bytes %" PRIu64 " | ", stats.bytes);
  PrintFaults(out, FrameStats{}, stats);
}
