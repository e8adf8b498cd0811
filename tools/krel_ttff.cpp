// krel ttff: time to first fix. Opens the receiver as krel run does, then
// resets it with the start command the menu sends, again and again, and times
// each run from the reset to the first navigation message with a validated 3D
// fix.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "link/comm_port.h"
#include "link/gps_feed.h"
#include "tools/krel_args.h"
#include "tools/krel_commands.h"
#include "tools/krel_fixes.h"
#include "tools/krel_port_report.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultRuns = 3;
constexpr int kMaxRuns = 10000;
constexpr double kDefaultTimeout = 120.0;
constexpr double kMinTimeout = 0.1;
constexpr double kMaxTimeout = 86400.0;
// How often a wait looks for SIGINT and SIGTERM. The times are taken on the
// reader thread, so this costs the measurement nothing.
constexpr auto kSignalCheck = std::chrono::milliseconds(50);

struct ResetKind {
  const char* name;
  uint8_t config;
};
constexpr ResetKind kResetKinds[] = {
    {"hot", RESET_HOT},
    {"warm", RESET_WARM},
    {"cold", RESET_COLD},
};

struct TtffOptions {
  int gpsPort = 0;
  int binaryBaud = 57600;
  int nmeaBaud = 4800;
  const ResetKind* reset = nullptr;
  int runs = kDefaultRuns;
  double timeout = kDefaultTimeout;
  const char* csvPath = nullptr;
};

void PrintTtffUsage(FILE* out) {
  std::fputs(
      "usage: krel ttff --gps N --reset hot|warm|cold [options]\n"
      "\n"
      "Time to first fix. Opens the receiver on COM<N> as 'krel run' does, then for\n"
      "each run: waits for the next navigation message with a validated 3D fix (at\n"
      "most the timeout; without one the reset goes out anyway, with a warning),\n"
      "sends the reset the program's Hot, Warm or Cold Start command sends, and\n"
      "times from the moment the reset is sent to the first navigation message with\n"
      "a validated 3D fix (a 3D solution without bad DOP, validated, with a tracker).\n"
      "A fix counts only once the receiver has shown the reset took effect with a\n"
      "navigation message without one: fixes already on their way do not end a run.\n"
      "A run that sees no fix within the timeout fails.\n"
      "\n"
      "Prints each run, then the minimum, median (of an even count: the mean of the\n"
      "middle two) and maximum over the runs that reached a fix.\n"
      "\n"
      "options:\n"
      "  --gps N            GPS port number (required)\n"
      "  --reset KIND       hot, warm or cold (required)\n"
      "  --runs K           number of runs (1 to 10000, default 3)\n"
      "  --timeout S        seconds a run may take, and the wait for a fix before it\n"
      "                     (0.1 to 86400, default 120)\n"
      "  --csv FILE         one row per run (replaced): run,reset,seconds,result with\n"
      "                     result fix, timeout or unsent and seconds empty without a fix\n"
      "  --baud B           binary protocol rate (default 57600)\n"
      "  --nmea-baud B      rate the receiver speaks NMEA at (default 4800)\n"
      "  --help             this text\n"
      "\n"
      "Exit status: 0 when every run reached a fix; 1 when a run failed, the runs\n"
      "were cut short by SIGINT or SIGTERM, or the CSV file could not be written\n"
      "whole; 2 when an argument is wrong or the port or the CSV file cannot be\n"
      "opened.\n",
      out);
}

enum class ParseResult { Run, Help, Error };

ParseResult ParseTtffOptions(int argc, char** argv, TtffOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    long long number = 0;
    auto refuse = [&](const char* wants) {
      ArgumentError("ttff", "%s wants %s, not '%s'", arg, wants, value != nullptr ? value : "");
      return ParseResult::Error;
    };
    auto takeBaud = [&](int& out) {
      if (!ParseWholeNumber(value, 1, 2147483647LL, number) ||
          !CommIsSupportedBaud(static_cast<int>(number)))
        return false;
      out = static_cast<int>(number);
      ++i;
      return true;
    };
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      return ParseResult::Help;
    } else if (std::strcmp(arg, "--gps") == 0) {
      if (!ParseWholeNumber(value, 1, 2147483647LL, number))
        return refuse("a port number of 1 or more");
      options.gpsPort = static_cast<int>(number);
      ++i;
    } else if (std::strcmp(arg, "--reset") == 0) {
      options.reset = nullptr;
      for (const ResetKind& kind : kResetKinds)
        if (value != nullptr && std::strcmp(value, kind.name) == 0) options.reset = &kind;
      if (options.reset == nullptr) return refuse("hot, warm or cold");
      ++i;
    } else if (std::strcmp(arg, "--runs") == 0) {
      if (!ParseWholeNumber(value, 1, kMaxRuns, number)) return refuse("a number from 1 to 10000");
      options.runs = static_cast<int>(number);
      ++i;
    } else if (std::strcmp(arg, "--timeout") == 0) {
      if (!ParseDecimalNumber(value, kMinTimeout, kMaxTimeout, options.timeout))
        return refuse("seconds from 0.1 to 86400");
      ++i;
    } else if (std::strcmp(arg, "--csv") == 0) {
      if (value == nullptr) return refuse("a file name");
      options.csvPath = value;
      ++i;
    } else if (std::strcmp(arg, "--baud") == 0) {
      if (!takeBaud(options.binaryBaud)) return refuse("a supported baud rate");
    } else if (std::strcmp(arg, "--nmea-baud") == 0) {
      if (!takeBaud(options.nmeaBaud)) return refuse("a supported baud rate");
    } else {
      ArgumentError("ttff", "unknown option '%s'", arg);
      return ParseResult::Error;
    }
  }
  if (options.gpsPort == 0) {
    ArgumentError("ttff", "--gps N is required");
    return ParseResult::Error;
  }
  if (options.reset == nullptr) {
    ArgumentError("ttff", "--reset hot|warm|cold is required");
    return ParseResult::Error;
  }
  return ParseResult::Run;
}

// Stands in for the main frame: looks at every navigation message as it is
// stored, on the reader thread, and notes when the awaited fix arrives.
class FixWatch : public CNotifyTarget {
 public:
  enum class Outcome { kFix, kTimeout, kStopped };

  FixWatch(const CGpsFeed& feed, const sigset_t& stopSignals)
      : feed_(feed), stopSignals_(stopSignals) {}

  // From now on, waits for the next validated 3D fix; `afterLoss` first wants a
  // navigation message without one.
  void Expect(bool afterLoss) {
    std::lock_guard<std::mutex> guard(mutex_);
    state_ = afterLoss ? State::kLoss : State::kFix;
  }

  // Until the awaited fix (its arrival in `at`), the deadline or a stop signal.
  Outcome Wait(Clock::time_point deadline, Clock::time_point& at) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      if (state_ == State::kSeen) {
        at = seenAt_;
        return Outcome::kFix;
      }
      if (StopSignalled()) return Outcome::kStopped;
      const Clock::time_point now = Clock::now();
      if (now >= deadline) return Outcome::kTimeout;
      cv_.wait_until(lock, std::min(deadline, now + kSignalCheck));
    }
  }

  void PostGpsData(uint32_t mid) override {
    if (mid != MID_NAV) return;
    const Clock::time_point now = Clock::now();
    // The dispatch holds the data lock while it tells us.
    const bool fix = IsValidated3dFix(feed_.m_nav);
    std::lock_guard<std::mutex> guard(mutex_);
    if (state_ == State::kLoss && !fix) {
      state_ = State::kFix;
    } else if (state_ == State::kFix && fix) {
      state_ = State::kSeen;
      seenAt_ = now;
      cv_.notify_all();
    }
  }

 private:
  enum class State { kIdle, kLoss, kFix, kSeen };

  // Takes a pending SIGINT or SIGTERM (blocked in every thread), if any.
  bool StopSignalled() {
    if (stopped_) return true;
    const timespec none{0, 0};
    stopped_ = sigtimedwait(&stopSignals_, nullptr, &none) > 0;
    return stopped_;
  }

  const CGpsFeed& feed_;
  const sigset_t& stopSignals_;
  std::mutex mutex_;
  std::condition_variable cv_;
  State state_ = State::kIdle;
  Clock::time_point seenAt_{};
  bool stopped_ = false;
};

double Median(std::vector<double> sorted) {
  std::sort(sorted.begin(), sorted.end());
  const size_t n = sorted.size();
  return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
}

// What the runs came to.
struct Results {
  std::vector<double> times;  // seconds to the fix of each run that reached one
  int failed = 0;
  bool stopped = false;
};

// One line for the run, on standard output and in the CSV file if any.
void Tell(FILE* csv, int run, const char* kind, const char* line, const char* row) {
  std::printf("run %d: %s start: %s\n", run, kind, line);
  if (csv != nullptr) std::fprintf(csv, "%d,%s,%s\n", run, kind, row);
}

// One run: a fix before it (waited for, at most the timeout), the reset, the
// first fix after it. False when a signal stopped it.
bool OneRun(CGpsFeed& feed, FixWatch& watch, const TtffOptions& options, int run, FILE* csv,
            Results& results) {
  const auto timeout =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.timeout));
  const char* kind = options.reset->name;
  Clock::time_point at;
  watch.Expect(false);
  FixWatch::Outcome outcome = watch.Wait(Clock::now() + timeout, at);
  if (outcome == FixWatch::Outcome::kStopped) return false;
  if (outcome == FixWatch::Outcome::kTimeout) {
    std::fprintf(stderr,
                 "krel ttff: no validated 3D fix within %g s before run %d; resetting anyway\n",
                 options.timeout, run);
  }
  // Watching starts before the reset goes out, so nothing after it is
  // missed; the clock starts as it is handed to the port.
  watch.Expect(true);
  const Clock::time_point sent = Clock::now();
  char line[96];
  char row[32];
  if (feed.SendReset(options.reset->config) != 0) {
    Tell(csv, run, kind, "the reset could not be sent", ",unsent");
    ++results.failed;
  } else {
    outcome = watch.Wait(sent + timeout, at);
    if (outcome == FixWatch::Outcome::kStopped) return false;
    if (outcome == FixWatch::Outcome::kFix) {
      const double seconds = std::chrono::duration<double>(at - sent).count();
      results.times.push_back(seconds);
      std::snprintf(line, sizeof line, "first fix after %.3f s", seconds);
      std::snprintf(row, sizeof row, "%.3f,fix", seconds);
      Tell(csv, run, kind, line, row);
    } else {
      std::snprintf(line, sizeof line, "no fix within %g s", options.timeout);
      Tell(csv, run, kind, line, ",timeout");
      ++results.failed;
    }
  }
  std::fflush(stdout);
  if (csv != nullptr) std::fflush(csv);
  return true;
}

// Opens the port and does the runs; 0, or the exit status when the link
// could not be started or the port opened (said why).
int RunAll(const TtffOptions& options, const sigset_t& stopSignals, FILE* csv, Results& results) {
  CGpsFeed feed;
  if (g_pGpsFeed == nullptr) {
    std::fputs("krel ttff: could not start the receiver link\n", stderr);
    return 1;
  }
  FixWatch watch(feed, stopSignals);
  feed.SetNotifyWindow(&watch);
  int exitCode = 0;
  if (feed.OpenPort(options.gpsPort, options.binaryBaud, options.nmeaBaud, 0) != 0) {
    ReportPortFailure("krel ttff", "", options.gpsPort);
    exitCode = 2;
  }
  for (int run = 1; exitCode == 0 && run <= options.runs && !results.stopped; ++run)
    results.stopped = !OneRun(feed, watch, options, run, csv, results);
  feed.ClosePort();
  feed.SetNotifyWindow(nullptr);
  return exitCode;
}

void PrintSummary(const char* kind, const Results& results) {
  const std::vector<double>& times = results.times;
  const int done = static_cast<int>(times.size()) + results.failed;
  if (times.empty()) {
    std::printf("%s start: %d run%s, none reached a fix\n", kind, done, done == 1 ? "" : "s");
  } else {
    std::printf("%s start: %zu of %d run%s reached a fix: min %.3f s, median %.3f s, max %.3f s\n",
                kind, times.size(), done, done == 1 ? "" : "s",
                *std::min_element(times.begin(), times.end()), Median(times),
                *std::max_element(times.begin(), times.end()));
  }
}

// The CSV file, if asked for, with its header; false (said why) when it cannot be opened.
bool OpenCsv(const char* path, FILE*& csv) {
  csv = nullptr;
  if (path == nullptr) return true;
  csv = std::fopen(path, "w");
  if (csv == nullptr) {
    std::fprintf(stderr, "krel ttff: could not open CSV file '%s': %s\n", path,
                 std::strerror(errno));
    return false;
  }
  std::fputs("run,reset,seconds,result\n", csv);
  return true;
}

}  // namespace

int KrelTtff(int argc, char** argv) {
  TtffOptions options;
  switch (ParseTtffOptions(argc, argv, options)) {
    case ParseResult::Help: PrintTtffUsage(stdout); return 0;
    case ParseResult::Error: return kArgumentErrorStatus;
    case ParseResult::Run: break;
  }
  FILE* csv = nullptr;
  if (!OpenCsv(options.csvPath, csv)) return 2;

  // Taken by the waits; the threads started from here on inherit the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  Results results;
  int exitCode = RunAll(options, stopSignals, csv, results);
  if (exitCode != 0) {
    if (csv != nullptr) std::fclose(csv);
    return exitCode;
  }
  if (results.stopped) std::fputs("krel ttff: stopped by a signal\n", stderr);
  PrintSummary(options.reset->name, results);
  if (results.failed != 0 || results.stopped) exitCode = 1;
  if (csv != nullptr) {
    const bool written = std::ferror(csv) == 0;
    if (std::fclose(csv) != 0 || !written) {
      std::fprintf(stderr, "krel ttff: could not write CSV file '%s' whole\n", options.csvPath);
      exitCode = 1;
    }
  }
  return exitCode;
}
