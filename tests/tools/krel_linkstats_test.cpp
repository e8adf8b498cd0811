// krel run --stats against a pseudo-terminal receiver with known faults and
// against the simulated receiver injecting its own; the lines' format.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace {

using namespace tooltest;

constexpr int kExitMs = 15000;

// One line of krel run --stats, read strictly: false when it is not one.
struct StatsLine {
  std::map<int, double> rates;  // frames per second by message id
  double bytesPerSecond = -1;
  uint64_t checksum = 0, length = 0, end = 0, skipped = 0;
};

bool ParseStatsLine(const std::string& line, StatsLine& out) {
  std::istringstream in(line);
  std::string word;
  if (!(in >> word) || word != "frames/s") return false;
  while (in >> word && word != "|") {
    if (word == "none" && out.rates.empty()) continue;
    const size_t colon = word.find(':');
    if (colon == std::string::npos) return false;
    out.rates[std::stoi(word.substr(0, colon))] = std::stod(word.substr(colon + 1));
  }
  std::string bar, checksum, length, end, skipped;
  if (!(in >> word >> out.bytesPerSecond >> bar) || word != "bytes/s" || bar != "|") return false;
  if (!(in >> checksum >> out.checksum >> length >> out.length >> end >> out.end >> skipped >>
        out.skipped))
    return false;
  if (checksum != "checksum" || length != "length" || end != "end" || skipped != "skipped")
    return false;
  return !(in >> word);
}

// Every line of the output so far; false (with the line) if one is no stats line.
bool ParseStatsOutput(const std::string& text, std::vector<StatsLine>& lines, std::string& bad) {
  lines.clear();
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    StatsLine parsed;
    if (!ParseStatsLine(line, parsed)) {
      bad = line;
      return false;
    }
    lines.push_back(parsed);
  }
  return true;
}

struct Totals {
  std::map<int, int> linesWithId;
  uint64_t checksum = 0, length = 0, end = 0, skipped = 0;
};

Totals Sum(const std::vector<StatsLine>& lines) {
  Totals t;
  for (const StatsLine& l : lines) {
    for (const auto& [id, rate] : l.rates) {
      if (rate > 0) ++t.linesWithId[id];
    }
    t.checksum += l.checksum;
    t.length += l.length;
    t.end += l.end;
    t.skipped += l.skipped;
  }
  return t;
}

ChildOptions OutputTo(const std::string& out, const std::string& err) {
  ChildOptions options;
  options.output = out;
  options.error = err;
  return options;
}

// Known faults on the line: every one is counted once, in the interval it
// arrived in, and the frames' ids show among the rates.
TEST(KrelRunStats, CountsKnownFaultsOnTheLine) {
  PortFolder folder;
  PtyDevice device(folder, 3);
  ASSERT_TRUE(device.ok());
  TempDir dir;
  const std::string out = dir.File("out.txt");
  const std::string err = dir.File("err.txt");
  ChildProcess run(KrelCommand({"run", "--gps", "3", "--stats", "0.2"}), OutputTo(out, err));
  ASSERT_TRUE(device.ReadUntilContains("$PKRL100,0,57600,8,1,0*"));
  // The first line says the intervals have begun: what is sent now falls in them.
  ASSERT_TRUE(WaitFor([&] { return ReadFile(out).find('\n') != std::string::npos; }))
      << ReadFile(err);

  Bytes stream = {0x00, 0x11, 0x22};  // noise: 3 skipped
  auto append = [&](const Bytes& bytes) {
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  };
  append(MakeFrame(TextPayload(255, "one")));
  Bytes badSum = MakeFrame(TextPayload(255, "bad sum"));
  badSum[badSum.size() - 3] ^= 0x01;  // its end bytes become noise: 2 skipped
  append(badSum);
  append({0xA0, 0xA2, 0x00, 0x00});  // a zero length
  Bytes badEnd = MakeFrame(TextPayload(255, "bad end"));
  badEnd.back() = 0x00;
  append(badEnd);
  append(MakeFrame({11, 0x80}));  // an acknowledgement
  ASSERT_TRUE(device.Write(stream.data(), stream.size()));

  std::vector<StatsLine> lines;
  std::string bad;
  Totals totals;
  ASSERT_TRUE(WaitFor([&] {
    if (!ParseStatsOutput(ReadFile(out), lines, bad)) return true;
    totals = Sum(lines);
    return totals.linesWithId.count(11) != 0 && totals.skipped >= 5;
  })) << ReadFile(out);
  ASSERT_EQ(bad, "");
  // Some intervals more, to see nothing is counted twice.
  const size_t seen = lines.size();
  ASSERT_TRUE(WaitFor(
      [&] { return ParseStatsOutput(ReadFile(out), lines, bad) && lines.size() >= seen + 3; }));
  totals = Sum(lines);
  EXPECT_EQ(totals.linesWithId[255], 1);
  EXPECT_EQ(totals.linesWithId[11], 1);
  EXPECT_EQ(totals.linesWithId.size(), 2u);
  EXPECT_EQ(totals.checksum, 1u);
  EXPECT_EQ(totals.length, 1u);
  EXPECT_EQ(totals.end, 1u);
  EXPECT_EQ(totals.skipped, 5u);
  for (const StatsLine& l : lines) EXPECT_GE(l.bytesPerSecond, 0);

  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(kExitMs), 0);
  EXPECT_EQ(ReadFile(err), "");
}

// The simulated receiver's own faults, seen as a user would watch them.
TEST(KrelRunStats, ShowsTheSimulatorsInjectedFaults) {
  TempDir ports;
  TempDir dir;
  KrelProcess sim(ports.path(), {"sim", "--port", "1", "--rate", "8", "--garbage", "--bad-checksum",
                                 "--seed", "7"});
  ASSERT_TRUE(WaitFor([&] { return IsSymlink(ports.path() + "/COM1"); }));
  const std::string out = dir.File("out.txt");
  const std::string err = dir.File("err.txt");
  KrelProcess run(ports.path(), {"run", "--gps", "1", "--stats", "0.25"}, OutputTo(out, err));
  std::vector<StatsLine> lines;
  std::string bad;
  ASSERT_TRUE(WaitFor(
      [&] {
        if (!ParseStatsOutput(ReadFile(out), lines, bad)) return true;
        const Totals t = Sum(lines);
        return t.checksum > 0 && t.skipped > 0 && t.linesWithId.count(2) != 0 &&
               t.linesWithId.count(4) != 0;
      },
      4 * kDefaultTimeoutMs))
      << ReadFile(out);
  EXPECT_EQ(bad, "");
  double bytes = 0;
  for (const StatsLine& l : lines) bytes += l.bytesPerSecond;
  EXPECT_GT(bytes, 0);
  EXPECT_EQ(run.Stop(kExitMs), 0) << ReadFile(err);
}

// Without --stats nothing is reported: the bad frames pass in silence.
TEST(KrelRunStats, SilentUnasked) {
  PortFolder folder;
  PtyDevice device(folder, 5);
  ASSERT_TRUE(device.ok());
  TempDir dir;
  const std::string out = dir.File("out.txt");
  const std::string err = dir.File("err.txt");
  const std::string log = dir.File("run.log");
  ChildProcess run(KrelCommand({"run", "--gps", "5", "--log", log}), OutputTo(out, err));
  ASSERT_TRUE(device.ReadUntilContains("$PKRL100,0,57600,8,1,0*"));
  Bytes stream = {0x00, 0xA0, 0x13};
  Bytes badSum = MakeFrame(TextPayload(255, "bad"));
  badSum[badSum.size() - 3] ^= 0x01;
  stream.insert(stream.end(), badSum.begin(), badSum.end());
  const Bytes good = MakeFrame(TextPayload(255, "good"));
  stream.insert(stream.end(), good.begin(), good.end());
  ASSERT_TRUE(device.Write(stream.data(), stream.size()));
  ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find("\r\ngood\r\n") != std::string::npos; }));
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(kExitMs), 0);
  EXPECT_EQ(ReadFile(out), "");
  EXPECT_EQ(ReadFile(err), "");
}

}  // namespace
