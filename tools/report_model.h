// The figures of one capture (or plain GPS-port stream) for krel report,
// gathered in one pass. Definitions:
// - Valid fixes: IsValidFix without the validated bit, as krel stats and the
//   Scatter panel take them; position figures are ComputePositionStats' over
//   them, around their mean.
// - Time to first fix: from the capture's first record to the record that
//   completes the first validated 3D fix (as krel ttff waits for). A capture
//   holds only what the receiver sent, not the host's commands, so a restart
//   is seen as the receiver's loss of that fix: each later first fix is timed
//   from the first navigation message without it.
// - Availability: the share of navigation messages (one per solution) that
//   carry a valid fix.
// - Still stretch: valid fixes while the motion watch (navmath/motion_watch.h,
//   the Scatter panel's) finds the receiver still, at least 60 s long, broken
//   by a lost fix or a gap of more than 10 s. It ends at the last fix below
//   0.5 m/s before the watch saw motion; the next begins with the run below
//   0.25 m/s after which the watch saw the receiver still again.
// - Moving: a valid fix taken while the motion watch finds the receiver
//   moving; the whole capture's position figures then spread over the way it
//   went, and only the still stretches' describe the receiver's precision.
// - CEP50 interval: the 95 % confidence interval of the median horizontal
//   error by order statistics (the ranks n/2 -+ 1.96 sqrt(n)/2 of the sorted
//   errors, as percentiles), where n counts one fix per kIndependentSeconds of
//   fixes: fixes a tenth of a second apart share nearly all their error.
// - Message interval: the median time between navigation messages.
// - Tracked: a tracker channel with a satellite and any C/No above 0; its C/No
//   is the mean of the channel's ten values. Used: listed in a navigation
//   message's satellites. Times tracked and used: each message covers the time
//   to the next one of its kind, at most 5 s.
// - Time: UTC from the navigation messages' week and time of week; in a capture
//   every message is placed by its record's read time, set against UTC by the
//   first navigation message.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/frame.h"
#include "navmath/position_stats.h"
#include "tools/report_fixes.h"
#include "tools/report_series.h"

// Seconds of fixes that count as one independent fix for the CEP50 interval.
constexpr double kIndependentSeconds = 10.0;

struct StillStretch {
  double start = 0.0, end = 0.0;  // UTC seconds
  size_t first = 0, last = 0;     // its fixes [first, last) in CaptureReport::fixes
  PositionStats stats;
};

struct SatelliteFigures {
  double trackedSeconds = 0.0, usedSeconds = 0.0;
  double cnoSum = 0.0, cnoMax = 0.0;
  int64_t cnoCount = 0;
  double elevationMin = 90.0, elevationMax = -90.0;
};

struct SkyCell {  // one 2-degree cell of a satellite's track
  double cnoSum = 0.0;
  int count = 0;
};

struct RestartFix {
  double lostAt = 0.0;  // UTC seconds of the first message without the fix
  std::optional<double> seconds;
};

struct CaptureReport {
  std::string path, label;
  int status = 0;          // as krel decode exits on this input
  bool isCapture = false;  // a capture file, not a plain stream
  std::string swVersion;
  // UTC: seconds since 1970 of t = 0 in the series; valid when hasUtc.
  bool hasUtc = false;
  double utcOffset = 0.0;
  double firstNavUtc = 0.0, lastNavUtc = 0.0;
  double duration = 0.0;  // seconds: first to last record, else first to last navigation message
  uint64_t records = 0, lostBytes = 0, lossRecords = 0, damagedStretches = 0, damagedBytes = 0;
  FrameStats frames{};
  int64_t navMessages = 0, validFixes = 0, nmeaSentences = 0;
  std::optional<double> ttffFromStart;
  std::vector<RestartFix> restarts;
  int satsMin = 0, satsMax = 0;
  double satsMean = 0.0, hdopMedian = 0.0, hdopP95 = 0.0;
  std::optional<PositionStats> position;
  std::optional<std::pair<double, double>> cep50Interval;  // metres, low and high
  int64_t movingFixes = 0;                                 // valid fixes while moving
  double movingSeconds = 0.0;  // the time those fixes cover (each to the next, at most 5 s)
  double navInterval = 0.0;    // seconds; 0 with fewer than two navigation messages
  std::vector<StillStretch> still;
  FixStore fixes;  // every valid fix
  std::map<int, SatelliteFigures> satellites;
  std::map<int, std::map<int, SkyCell>> sky;  // svid -> (azimuth cell * 1000 + elevation cell)
  // Plotted series, t in seconds from utcOffset. Each breaks where the
  // capture lost bytes or was damaged, and where its messages stopped for
  // longer than the gap rule (navmath/gap_rule.h) allows.
  DecimatedSeries satsUsed, satsTracked, hdop, fixMode, speed, altitude;
  std::map<int, DecimatedSeries> cno;
  // Counts per whole minute from the first record (wider when merged: all
  // five are added together, so they share their buckets).
  DecimatedSeries checksumFaults{1000, 60.0}, lengthFaults{1000, 60.0}, endFaults{1000, 60.0},
      skippedBytes{1000, 60.0}, damage{1000, 60.0};
  std::vector<double> gaps;  // t of every loss and damage
};

// Reads PATH; its damage is named on standard error as krel decode names it.
CaptureReport BuildCaptureReport(const char* path, const std::string& label);
