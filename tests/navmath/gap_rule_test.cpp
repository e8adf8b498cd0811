// The gap rule of the plotted series: a silence breaks a series only when it
// is longer than the receiver's own interval allows, at any message rate.
#include "navmath/gap_rule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// A run of messages `step` seconds apart for `seconds`, each moved by up to
// `jitter` seconds; `burst`: every fifth comes in the same read as the one
// before. `silence`: seconds without a message after the run.
struct Run {
  double seconds;
  double step;
  double silence = 0.0;
  double jitter = 0.0;
  bool burst = false;
};

struct Case {
  const char* name;
  std::vector<Run> runs;
  int gaps;  // breaks expected
  // Each break falls on the first message after a run's silence (true), or
  // anywhere (false: learning a new rate).
  bool onSilences = true;
};

// The message times of `runs`, and the times that end a silence.
std::vector<double> Times(const std::vector<Run>& runs, std::vector<double>& afterSilence) {
  std::mt19937 rng(5);
  std::vector<double> times;
  double t = 100.0;
  for (const Run& run : runs) {
    std::uniform_real_distribution<double> jitter(-run.jitter, run.jitter);
    const int n = static_cast<int>(std::llround(run.seconds / run.step));
    for (int i = 0; i < n; ++i) {
      double at = t + i * run.step + jitter(rng);
      if (run.burst && i % 5 == 4) at = times.back();
      times.push_back(std::max(at, times.empty() ? at : times.back()));
    }
    t += (n - 1) * run.step + run.silence;
    if (run.silence > 0) afterSilence.push_back(t);
  }
  return times;
}

TEST(GapRule, BreaksOnlyWhereTheReceiverWasSilent) {
  const Case cases[] = {
      {"10 Hz navigation, 44 s silence", {{60, 0.1, 44}, {60, 0.1}}, 1},
      {"1 Hz tracker, 44 s silence", {{60, 1.0, 44}, {60, 1.0}}, 1},
      {"10 Hz with a host's jitter and bursts", {{600, 0.1, 0, 0.04, true}}, 0},
      {"1 Hz with a host's jitter", {{600, 1.0, 0, 0.3}}, 0},
      {"1 Hz, two messages lost", {{30, 1.0, 3}, {30, 1.0}}, 0, false},
      {"1 Hz, three messages lost", {{30, 1.0, 4}, {30, 1.0}}, 1},
      {"10 Hz, 3.5 s silence", {{30, 0.1, 3.5}, {30, 0.1}}, 1},
      {"a message every 5 s: only the first silence, before the interval is known",
       {{600, 5.0}},
       1,
       false},
      {"a message every 5 s, 14 s and 44 s silences",
       {{60, 5.0, 14}, {60, 5.0, 44}, {60, 5.0}},
       2,
       false},
      {"silent right after the first message", {{1, 1.0, 44}, {60, 1.0}}, 1},
      {"1 Hz, then every 5 s: breaks until most intervals are 5 s",
       {{60, 1.0, 5}, {300, 5.0}},
       8,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> afterSilence;
    const std::vector<double> times = Times(c.runs, afterSilence);
    GapRule rule;
    std::vector<double> gaps;
    for (double t : times)
      if (rule.Next(t)) gaps.push_back(t);
    EXPECT_EQ(static_cast<int>(gaps.size()), c.gaps);
    if (!c.onSilences) continue;
    ASSERT_EQ(gaps.size(), afterSilence.size());
    for (size_t i = 0; i < gaps.size(); ++i) EXPECT_NEAR(gaps[i], afterSilence[i], 1e-9);
  }
}

TEST(GapRule, LearnsTheIntervalAndStartsOverOnASeek) {
  GapRule rule;
  EXPECT_EQ(rule.Interval(), 0.0);
  EXPECT_EQ(rule.Limit(), GapRule::kFloorSeconds);
  for (int i = 0; i < 40; ++i) rule.Next(10.0 + i * 5.0);
  EXPECT_DOUBLE_EQ(rule.Interval(), 5.0);
  EXPECT_DOUBLE_EQ(rule.Limit(), 15.0);
  EXPECT_TRUE(rule.IsGap(15.5));
  EXPECT_FALSE(rule.IsGap(14.5));
  // Back in time: a new series, nothing learned, no break.
  EXPECT_FALSE(rule.Next(3.0));
  EXPECT_EQ(rule.Interval(), 0.0);
  EXPECT_DOUBLE_EQ(rule.Last(), 3.0);
  // Messages of one read do not make the interval 0.
  for (int i = 1; i <= 20; ++i) {
    rule.Next(3.0 + i);
    rule.Next(3.0 + i);
  }
  EXPECT_DOUBLE_EQ(rule.Interval(), 1.0);
}

}  // namespace
