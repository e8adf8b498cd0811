// The options of krel sim, read from its command line.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "tools/sim_ttff.h"

namespace sim {

struct Options {
  int port = 0;  // COM<port> to link; required
  double rate = 1.0;
  bool garbage = false;
  bool badChecksum = false;
  double hangupAfter = 0.0;  // 0: never hang up
  double downFor = 2.0;
  uint32_t seed = 0;
  bool seedGiven = false;
  bool verbose = false;
  // --replay: a capture played instead of the simulated receiver.
  std::string replayPath;
  double replaySpeed = 1.0;  // 0: as fast as the line takes
  bool replayLoop = false;
  bool replayNow = false;  // without waiting for the switch sentence
  // Seconds from a reset to the first fix, per kind of start.
  TtffRange ttffHot{1.0, 3.0};
  TtffRange ttffWarm{5.0, 10.0};
  TtffRange ttffCold{15.0, 30.0};
};

// One line of --verbose on standard error, "krel sim: " first.
void VerboseLine(const char* fmt, va_list ap);

// Reads argv[1..] into `options`. Returns -1 to go on, else the exit status:
// 0 after printing the help, 2 after printing what was wrong.
int ParseOptions(int argc, char** argv, Options& options);

}  // namespace sim
