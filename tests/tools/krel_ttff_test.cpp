// krel ttff as a program: timed resets against the simulated receiver, whose
// first fix after a hot, warm or cold start comes after a time drawn from the
// range it is given; against a hand-driven device for the rules of what ends a
// run; and its refusals.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace {

using namespace tooltest;

// A run of several resets, each waiting a few seconds at most, on a loaded
// machine.
constexpr int kTtffRunMs = 60000;
// Line and process latency between the simulator's fix and its arrival: the
// simulator's clock starts only when the reset arrives, so a time is never
// below the range, and on a loaded machine (both programs under the race
// checker) it may come this much above it.
constexpr double kLatencyMargin = 0.9;
// Printed with three decimals.
constexpr double kRounding = 0.0005;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct RunLine {
  int run = 0;
  std::string kind;
  double seconds = -1.0;  // -1 without a fix
};

// "run 2: warm start: first fix after 1.234 s" or "run 2: warm start: no fix within 1 s".
std::vector<RunLine> ParseRuns(const std::string& out) {
  std::vector<RunLine> runs;
  for (const std::string& line : Lines(out)) {
    RunLine r;
    char kind[16] = {};
    if (std::sscanf(line.c_str(), "run %d: %15s start: first fix after %lf s", &r.run, kind,
                    &r.seconds) == 3) {
      r.kind = kind;
      runs.push_back(r);
    } else if (std::sscanf(line.c_str(), "run %d: %15s start: no fix within", &r.run, kind) == 2) {
      r.kind = kind;
      r.seconds = -1.0;
      runs.push_back(r);
    }
  }
  return runs;
}

std::vector<std::string> TtffArgs(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"ttff"};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// The simulated receiver on COM3 with a distinct first-fix range per kind of
// start, so a reset of the wrong kind shows in the times.
class TtffAgainstSim : public ::testing::Test {
 protected:
  void StartSim(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"sim", "--port", "3", "--seed", "11", "--rate", "4"};
    args.insert(args.end(), extra.begin(), extra.end());
    sim_ = std::make_unique<KrelProcess>(folder_.path(), args);
    ASSERT_TRUE(WaitFor([&] { return IsSymlink(folder_.LinkPath(3)); })) << "no COM3 link";
  }
  void TearDown() override {
    if (sim_) {
      EXPECT_EQ(sim_->Stop(), 0);
    }
  }

  PortFolder folder_;
  TempDir dir_;
  std::unique_ptr<KrelProcess> sim_;
};

struct KindCase {
  const char* kind;
  double min;
  double max;
};

// Far enough apart that the latency margin cannot blur one into the next.
constexpr KindCase kKinds[] = {
    {"hot", 0.2, 0.5},
    {"warm", 1.5, 1.8},
    {"cold", 2.8, 3.1},
};
static_assert(kKinds[0].max + kLatencyMargin < kKinds[1].min &&
              kKinds[1].max + kLatencyMargin < kKinds[2].min);

std::vector<std::string> SimRanges() {
  std::vector<std::string> args;
  for (const KindCase& k : kKinds) {
    char range[32];
    std::snprintf(range, sizeof range, "%g,%g", k.min, k.max);
    args.push_back(std::string("--ttff-") + k.kind);
    args.push_back(range);
  }
  return args;
}

TEST_F(TtffAgainstSim, TimesFallInTheRangeOfEachKind) {
  ASSERT_NO_FATAL_FAILURE(StartSim(SimRanges()));
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.kind);
    const std::string csv = dir_.File(std::string(k.kind) + ".csv");
    const RunResult r = RunProgram(KrelCommand(TtffArgs({"--gps", "3", "--reset", k.kind, "--runs",
                                                         "3", "--timeout", "10", "--csv", csv})),
                                   "/dev/null", {}, kTtffRunMs);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const std::vector<RunLine> runs = ParseRuns(r.out);
    ASSERT_EQ(runs.size(), 3u) << r.out;
    std::vector<double> times;
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].run, static_cast<int>(i + 1));
      EXPECT_EQ(runs[i].kind, k.kind);
      EXPECT_GE(runs[i].seconds, k.min - kRounding) << r.out;
      EXPECT_LE(runs[i].seconds, k.max + kLatencyMargin) << r.out;
      times.push_back(runs[i].seconds);
    }
    std::sort(times.begin(), times.end());
    char summary[160];
    std::snprintf(summary, sizeof summary,
                  "%s start: 3 of 3 runs reached a fix: min %.3f s, median %.3f s, max %.3f s\n",
                  k.kind, times[0], times[1], times[2]);
    EXPECT_NE(r.out.find(summary), std::string::npos) << r.out;

    // The CSV holds the same runs, one row each.
    const std::vector<std::string> rows = Lines(ReadFile(csv));
    ASSERT_EQ(rows.size(), 4u) << ReadFile(csv);
    EXPECT_EQ(rows[0], "run,reset,seconds,result");
    for (size_t i = 0; i < runs.size(); ++i) {
      char row[64];
      std::snprintf(row, sizeof row, "%zu,%s,%.3f,fix", i + 1, k.kind, runs[i].seconds);
      EXPECT_EQ(rows[i + 1], row);
    }
  }
}

TEST_F(TtffAgainstSim, RunsWithoutAFixInTimeFailAndAreLeftOutOfTheFigures) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--ttff-cold", "60"}));
  const std::string csv = dir_.File("cold.csv");
  const RunResult r = RunProgram(KrelCommand(TtffArgs({"--gps", "3", "--reset", "cold", "--runs",
                                                       "2", "--timeout", "0.5", "--csv", csv})),
                                 "/dev/null", {}, kTtffRunMs);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 1);
  const std::vector<RunLine> runs = ParseRuns(r.out);
  ASSERT_EQ(runs.size(), 2u) << r.out;
  for (const RunLine& run : runs) EXPECT_EQ(run.seconds, -1.0) << r.out;
  EXPECT_NE(r.out.find("cold start: 2 runs, none reached a fix\n"), std::string::npos) << r.out;
  // The second run began without a fix, and said so.
  EXPECT_NE(r.err.find("no validated 3D fix within 0.5 s before run 2"), std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(csv), "run,reset,seconds,result\n1,cold,,timeout\n2,cold,,timeout\n");
}

// SIGINT ends the runs: those done are summed up and kept in the CSV, and the
// status says not all were done.
TEST_F(TtffAgainstSim, InterruptKeepsTheRunsDone) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--ttff-hot", "0.1,0.2"}));
  const std::string csv = dir_.File("hot.csv");
  const std::string out = dir_.File("out.txt");
  ChildOptions options;
  options.output = out;
  ChildProcess ttff(KrelCommand(TtffArgs({"--gps", "3", "--reset", "hot", "--runs", "10000",
                                          "--timeout", "10", "--csv", csv})),
                    options);
  ASSERT_TRUE(WaitFor([&] { return Lines(ReadFile(csv)).size() >= 3; }, kTtffRunMs))
      << ReadFile(out);
  ttff.Signal(SIGINT);
  EXPECT_EQ(ttff.Wait(kTtffRunMs), 1);
  const std::vector<RunLine> runs = ParseRuns(ReadFile(out));
  ASSERT_GE(runs.size(), 2u);
  char summary[64];
  std::snprintf(summary, sizeof summary, "hot start: %zu of %zu runs reached a fix: ", runs.size(),
                runs.size());
  EXPECT_NE(ReadFile(out).find(summary), std::string::npos) << ReadFile(out);
  EXPECT_EQ(Lines(ReadFile(csv)).size(), runs.size() + 1) << ReadFile(csv);
}

// A navigation payload with (0x04, 0x12: 3D, validated) or without a fix.
Bytes NavPayload(bool fix) {
  Bytes p(41, 0);
  p[0] = 2;
  p[19] = fix ? 0x04 : 0x00;
  p[21] = fix ? 0x12 : 0x00;
  return p;
}

// What a hand-driven receiver sends once it has the reset, and how the run ends.
struct AfterResetCase {
  const char* name;
  const char* kind;
  uint8_t config;              // the reset the menu's command sends
  std::vector<bool> navFixes;  // navigation messages after the reset: with a fix or not
  bool fix;                    // whether the run ends with a fix
};

class TtffAfterReset : public ::testing::TestWithParam<AfterResetCase> {};

TEST_P(TtffAfterReset, AFixCountsOnlyAfterTheReceiverLostIt) {
  const AfterResetCase& c = GetParam();
  PortFolder folder;
  PtyDevice device(folder, 5);
  ASSERT_TRUE(device.ok());
  TempDir dir;
  const std::string out = dir.File("out.txt");
  ChildOptions options;
  options.output = out;
  // A run that sees its fix ends there: the timeout only has to outlast a
  // loaded machine's delay between the reset and the frames after it. One
  // that never sees a fix ends at the timeout, kept short.
  const char* timeout = c.fix ? "30" : "1";
  ChildProcess ttff(
      KrelCommand(TtffArgs({"--gps", "5", "--reset", c.kind, "--runs", "1", "--timeout", timeout})),
      options);
  ASSERT_TRUE(device.ReadUntilContains("$PKRL100,0,57600,8,1,0*"));
  // Fixes until the reset comes: the first is awaited before it is sent, and
  // those still on their way when it goes must not end the run.
  const std::string resetStart("\xA0\xA2\x00\x19\x80", 5);
  bool reset = false;
  ASSERT_TRUE(WaitFor([&] {
    device.WriteFrame(NavPayload(true));
    reset = device.ReadUntilContains(resetStart, 100);
    return reset;
  }));
  ASSERT_TRUE(device.ReadUntil(
      [&](const std::string& in) { return in.size() >= in.find(resetStart) + 33; }));
  // The frame is the menu's: all fields zero but the reset kind.
  const std::string frame = device.received().substr(device.received().find(resetStart), 33);
  for (size_t i = 5; i < 28; ++i) EXPECT_EQ(frame[i], 0) << "payload byte " << i - 4;
  EXPECT_EQ(static_cast<uint8_t>(frame[28]), c.config);

  for (bool fix : c.navFixes) ASSERT_TRUE(device.WriteFrame(NavPayload(fix)));
  EXPECT_EQ(ttff.Wait(kTtffRunMs), c.fix ? 0 : 1);
  const std::vector<RunLine> runs = ParseRuns(ReadFile(out));
  ASSERT_EQ(runs.size(), 1u) << ReadFile(out);
  EXPECT_EQ(runs[0].seconds >= 0.0, c.fix) << ReadFile(out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TtffAfterReset,
    ::testing::Values(AfterResetCase{"stale_fixes_only", "hot", 0x20, {true, true}, false},
                      AfterResetCase{"loss_then_fix", "warm", 0x22, {true, false, true}, true},
                      AfterResetCase{"loss_only", "cold", 0x26, {false, false}, false},
                      AfterResetCase{"loss_at_once_then_fix", "hot", 0x20, {false, true}, true}),
    [](const ::testing::TestParamInfo<AfterResetCase>& i) { return std::string(i.param.name); });

TEST(KrelTtffArguments, BadArgumentsExitWithTwo) {
  PortFolder folder;  // no COM links in it
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--reset", "hot"},
      {"--gps", "3"},
      {"--gps", "3", "--reset"},
      {"--gps", "3", "--reset", "factory"},
      {"--gps", "3", "--reset", "HOT"},
      {"--gps", "0", "--reset", "hot"},
      {"--gps", " 3", "--reset", "hot"},
      {"--gps", "3x", "--reset", "hot"},
      {"--gps", "3", "--reset", "hot", "--runs", "0"},
      {"--gps", "3", "--reset", "hot", "--runs", "2.5"},
      {"--gps", "3", "--reset", "hot", "--runs", "10001"},
      {"--gps", "3", "--reset", "hot", "--runs"},
      {"--gps", "3", "--reset", "hot", "--timeout", "0"},
      {"--gps", "3", "--reset", "hot", "--timeout", "5s"},
      {"--gps", "3", "--reset", "hot", "--timeout", "inf"},
      {"--gps", "3", "--reset", "hot", "--timeout", "-1"},
      {"--gps", "3", "--reset", "hot", "--baud", "12345"},
      {"--gps", "3", "--reset", "hot", "--nmea-baud", "x"},
      {"--gps", "3", "--reset", "hot", "--csv"},
      {"--gps", "3", "--reset", "hot", "--bogus"},
  };
  for (const auto& args : cases) {
    const RunResult r = RunKrel(TtffArgs(args));
    const std::string shown = args.empty() ? "(none)" : args.back();
    EXPECT_EQ(r.exitCode, 2) << shown;
    EXPECT_NE(r.err.find("krel ttff: "), std::string::npos) << shown << ": " << r.err;
    EXPECT_NE(r.err.find("; see krel ttff --help\n"), std::string::npos)
        << "refused before the port: " << shown << ": " << r.err;
  }
}

TEST(KrelTtffArguments, PortAndCsvFileThatCannotBeOpened) {
  PortFolder folder;
  TempDir dir;
  RunResult r = RunKrel(TtffArgs({"--gps", "8", "--reset", "hot"}));
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("krel ttff: could not open COM8: "), std::string::npos) << r.err;

  r = RunKrel(TtffArgs({"--gps", "8", "--reset", "hot", "--csv", dir.File("no/such/dir.csv")}));
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("krel ttff: could not open CSV file"), std::string::npos) << r.err;
}

TEST(KrelTtffArguments, HelpDocumentsEveryOption) {
  const RunResult help = RunKrel({"ttff", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* option :
       {"--gps", "--reset", "--runs", "--timeout", "--csv", "--baud", "--nmea-baud"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  const RunResult usage = RunKrel({"--help"});
  EXPECT_NE(usage.out.find("ttff --gps N"), std::string::npos);
}

TEST(KrelSimArguments, FirstFixRanges) {
  for (const char* bad : {"", "x", "1,", ",1", "2,1", "-1", "1,2,3", "1;2", " 1"}) {
    const RunResult r = RunKrel({"sim", "--port", "1", "--ttff-warm", bad});
    EXPECT_EQ(r.exitCode, 2) << "'" << bad << "'";
    EXPECT_NE(r.err.find("--ttff-warm"), std::string::npos) << r.err;
  }
  const RunResult help = RunKrel({"sim", "--help"});
  for (const char* option : {"--ttff-hot", "--ttff-warm", "--ttff-cold"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

}  // namespace
