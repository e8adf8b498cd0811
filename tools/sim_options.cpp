/*
 * Turns the sim command line into an Options value. It also holds the help text and the one
 * verbose-line writer that other sim code formats through. ParseOptions walks the arguments once,
 * left to right, and a later option overwrites an earlier one. It then applies two cross-option
 * rules: --loop, --replay-now and --speed need --replay, while the live-receiver options are
 * refused with --replay. A live option counts as given only when its value differs from the
 * default.
 */
#include "tools/sim_options.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "tools/krel_args.h"

namespace sim {

// The caller owns `ap` and must va_start it before this call and va_end it after; the prefix, the
// formatted text and the newline go out as three separate writes to stderr.
void VerboseLine(const char* fmt, va_list ap) {
  std::fputs("krel sim: ", stderr);
  std::vfprintf(stderr, fmt, ap);
  std::fputc('\n', stderr);
}

namespace {

// Bounds for the numeric options, inclusive at both ends when passed to the number parsers.
constexpr int kMaxPort = 255;
constexpr double kMinRate = 0.1;
constexpr double kMaxRate = 1000.0;
constexpr double kMinHangupAfter = 0.1;
constexpr double kMaxSeconds = 1e7;  // about four months: "never" for a test run
// Limits for a numeric --speed only; "max" bypasses them and is stored as 0.0.
constexpr double kMinSpeed = 0.01;
constexpr double kMaxSpeed = 10000.0;

// "MIN" or "MIN,MAX", seconds, 0 <= MIN <= MAX.
bool ParseTtffRange(const char* text, TtffRange& range) {
  // Splits at the first comma, so "5" gives min = max = 5 and "1,3" gives min 1, max 3; anything
  // after that comma, further commas included, goes to the max parser as one string.
  std::string all = text;
  const size_t comma = all.find(',');
  const std::string min = all.substr(0, comma);
  // Without a comma the single number serves as both ends, which makes the draw a fixed time.
  const std::string max = comma == std::string::npos ? min : all.substr(comma + 1);
  TtffRange parsed{};
  if (!ParseDecimalNumber(min.c_str(), 0.0, kMaxSeconds, parsed.min) ||
      !ParseDecimalNumber(max.c_str(), 0.0, kMaxSeconds, parsed.max) || parsed.max < parsed.min)
    return false;
  // `range` is written only when both numbers parse and max >= min, so a rejected value such as
  // "3,1" leaves the previous or default range in place.
  range = parsed;
  return true;
}

// Printed by --help and -h to stdout, after which ParseOptions returns 0 without checking any
// other option.
const char kHelp[] =
    "usage: krel sim --port N [options]\n"
    "\n"
    "A simulated receiver on a pseudo-terminal whose device is linked as COM<N> in the\n"
    "ports folder ($KREL_PORT_DIR, else $XDG_CONFIG_HOME/Krel/ports, else\n"
    "~/.config/Krel/ports; created if missing). The link is replaced if it exists and\n"
    "removed on exit (SIGINT, SIGTERM, SIGHUP).\n"
    "\n"
    "It speaks NMEA (GGA, RMC, GSV at 1 Hz) until it receives a valid\n"
    "$PKRL100,0,<baud>,8,1,0*hh sentence, then the binary protocol: navigation (2),\n"
    "tracking (4) and throughput (9) every second, the visible list (13) every 5 s,\n"
    "development text (255) every 10 s. It answers polls 132 (software version, 6)\n"
    "and 144 (clock status, 7) about a second later, resets (128) with development\n"
    "text (a factory reset also returns to NMEA), mask and source commands (133, 137,\n"
    "139, 140, 170) with a development text line saying what was set, and switches\n"
    "back to NMEA on message 129. Output is paced to the line rate the port is set to\n"
    "(at least 9600 baud), times --rate.\n"
    "\n"
    "A reset loses the fix at once (a navigation message without one goes out);\n"
    "the first fix follows after a time drawn from the --ttff-* range of the\n"
    "reset's kind (config bit 0x04 or 0x08: cold, 0x02: warm, else hot), with the\n"
    "solution epochs starting from it. Times are seconds of the wall clock, whatever\n"
    "the --rate. The receiver starts with a fix.\n"
    "\n"
    "With --replay FILE it plays a capture made by 'krel run --capture' instead: silent\n"
    "until the switch sentence (as a receiver would be; at once with --replay-now), then\n"
    "the recorded bytes, read by read, with the recorded time between reads divided by\n"
    "--speed. Writes wait for the program to read, so nothing is lost. Commands get no\n"
    "answer (the capture holds the receiver's own); a switch to NMEA (129) or a factory\n"
    "reset stops the replay until the next switch sentence, which plays it again from\n"
    "its start. At the end it falls silent, or starts again with --loop. A file that is\n"
    "not a capture (a plain byte stream) is refused (exit status 2); a damaged or\n"
    "cut-short capture plays its good records, with a warning per damaged stretch.\n"
    "\n"
    "options:\n"
    "  --port N           COM port number to link (1 to 255), required\n"
    "  --rate R           messages per second multiplier (0.1 to 1000, default 1)\n"
    "  --garbage          random bytes between frames now and then\n"
    "  --bad-checksum     some frames carry a wrong checksum\n"
    "  --hangup-after S   after S seconds up, close the pseudo-terminal (a hang-up for\n"
    "                     the program), then bring up a new one; repeats every S seconds\n"
    "  --down-for S       seconds without a device (and without the link) after a\n"
    "                     hang-up (default 2)\n"
    "  --ttff-hot MIN[,MAX]\n"
    "                     seconds from a hot start to the first fix, drawn evenly\n"
    "                     from the range (default 1,3)\n"
    "  --ttff-warm MIN[,MAX]\n"
    "                     the same for a warm start (default 5,10)\n"
    "  --ttff-cold MIN[,MAX]\n"
    "                     the same for a cold or factory start (default 15,30)\n"
    "  --seed N           seed of the random choices (default: from the clock)\n"
    "  --verbose          print what is received and what happens to standard error\n"
    "  --replay FILE      play the capture FILE instead; the options above, --rate to\n"
    "                     --seed, do not apply\n"
    "  --speed X|max      replay X times as fast as recorded (0.01 to 10000, default\n"
    "                     1); max: as fast as the program reads\n"
    "  --loop             replay from the start again at the end\n"
    "  --replay-now       replay at once, without waiting for the switch sentence\n"
    "  --help             this text\n";

}  // namespace

// Returns on the first bad option, so only one error is reported per run. The --port and replay
// checks run only after every argument has been read, so their order on the line does not matter.
int ParseOptions(int argc, char** argv, Options& o) {
  const char* replayOnly = nullptr;  // the last option that only a replay takes
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Consumes the next argument as the option's value by advancing the loop index. When the
    // option is last on the line, it reports the error and the caller returns the error status.
    auto value = [&](const char*& v) {
      if (i + 1 >= argc) {
        ArgumentError("sim", "%s needs a value", a.c_str());
        return false;
      }
      v = argv[++i];
      return true;
    };
    const char* v = nullptr;
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "--garbage") {
      o.garbage = true;
    } else if (a == "--bad-checksum") {
      o.badChecksum = true;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--loop" || a == "--replay-now") {
      (a == "--loop" ? o.replayLoop : o.replayNow) = true;
      // Remembers the option's text so the post-loop check can name it; a later replay-only option
      // replaces it.
      replayOnly = argv[i];
    } else if (a == "--replay") {
      if (!value(v)) return kArgumentErrorStatus;
      if (*v == '\0') {
        return ArgumentError("sim", "--replay needs a file name");
      }
      o.replayPath = v;
    } else if (a == "--speed") {
      if (!value(v)) return kArgumentErrorStatus;
      if (std::string(v) == "max") {
        // Zero is the sentinel for "as fast as the program reads"; a numeric speed is kept at 0.01
        // or above, so the two cannot collide.
        o.replaySpeed = 0.0;
      } else if (!ParseDecimalNumber(v, kMinSpeed, kMaxSpeed, o.replaySpeed)) {
        return ArgumentError("sim", "--speed wants max or a number from %g to %g, not '%s'",
                             kMinSpeed, kMaxSpeed, v);
      }
      // `value` has already advanced `i` to the speed's value, so the option name itself sits one
      // slot back.
      replayOnly = argv[i - 1];
    } else if (a == "--port") {
      long long n;
      if (!value(v)) return kArgumentErrorStatus;
      if (!ParseWholeNumber(v, 1, kMaxPort, n)) {
        return ArgumentError("sim", "--port wants a number from 1 to %d, not '%s'", kMaxPort, v);
      }
      o.port = static_cast<int>(n);
    } else if (a == "--rate") {
      if (!value(v)) return kArgumentErrorStatus;
      if (!ParseDecimalNumber(v, kMinRate, kMaxRate, o.rate)) {
        return ArgumentError("sim", "--rate wants a number from %g to %g, not '%s'", kMinRate,
                             kMaxRate, v);
      }
    } else if (a == "--hangup-after") {
      if (!value(v)) return kArgumentErrorStatus;
      if (!ParseDecimalNumber(v, kMinHangupAfter, kMaxSeconds, o.hangupAfter)) {
        return ArgumentError("sim", "--hangup-after wants a positive number of seconds, not '%s'",
                             v);
      }
    } else if (a == "--down-for") {
      if (!value(v)) return kArgumentErrorStatus;
      if (!ParseDecimalNumber(v, 0.0, kMaxSeconds, o.downFor)) {
        return ArgumentError("sim", "--down-for wants a number of seconds, not '%s'", v);
      }
    } else if (a == "--ttff-hot" || a == "--ttff-warm" || a == "--ttff-cold") {
      if (!value(v)) return kArgumentErrorStatus;
      TtffRange& range =
          a == "--ttff-hot" ? o.ttffHot : (a == "--ttff-warm" ? o.ttffWarm : o.ttffCold);
      if (!ParseTtffRange(v, range)) {
        return ArgumentError(
            "sim", "%s wants seconds MIN or MIN,MAX with 0 <= MIN <= MAX, not '%s'", a.c_str(), v);
      }
    } else if (a == "--seed") {
      long long n;
      if (!value(v)) return kArgumentErrorStatus;
      // The whole uint32_t range is accepted; seedGiven marks that a seed was given, since 0 is
      // both the default and a valid seed.
      if (!ParseWholeNumber(v, 0, UINT32_MAX, n)) {
        return ArgumentError("sim", "--seed wants a number from 0 to %u, not '%s'", UINT32_MAX, v);
      }
      o.seed = static_cast<uint32_t>(n);
      o.seedGiven = true;
    } else {
      return ArgumentError("sim", "unknown option '%s'", a.c_str());
    }
  }
  // Zero is the default and lies outside the accepted 1 to 255, so it means no --port was given,
  // even with --replay.
  if (o.port == 0) {
    return ArgumentError("sim", "--port N is required");
  }
  // Replay-only options are rejected only when no --replay file was named; --replay with an empty
  // name was already refused inside the loop.
  if (o.replayPath.empty() && replayOnly != nullptr) {
    return ArgumentError("sim", "%s is for --replay", replayOnly);
  }
  // The simulated receiver's own behaviour has no place in a recorded session.
  const Options defaults;
  // Two TTFF ranges count as equal only when both ends match.
  auto changed = [](const TtffRange& a, const TtffRange& b) {
    return a.min != b.min || a.max != b.max;
  };
  // Each live option is judged given by comparing with a default Options, so for example "--rate
  // 1" equals the default and is not reported with --replay; --seed uses its own flag instead.
  const struct {
    const char* name;
    bool given;
  } live[] = {
      {"--rate", o.rate != defaults.rate},
      {"--garbage", o.garbage},
      {"--bad-checksum", o.badChecksum},
      {"--hangup-after", o.hangupAfter != defaults.hangupAfter},
      {"--down-for", o.downFor != defaults.downFor},
      {"--ttff-hot", changed(o.ttffHot, defaults.ttffHot)},
      {"--ttff-warm", changed(o.ttffWarm, defaults.ttffWarm)},
      {"--ttff-cold", changed(o.ttffCold, defaults.ttffCold)},
      {"--seed", o.seedGiven},
  };
  // The first live option in table order is the one reported, whatever order the command line
  // used.
  for (const auto& option : live) {
    if (!o.replayPath.empty() && option.given) {
      return ArgumentError("sim", "%s does not apply to --replay", option.name);
    }
  }
  // -1 tells the caller to go on running, as 0 and 2 are exit statuses.
  return -1;
}

}  // namespace sim
