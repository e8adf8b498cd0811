// krel sim --replay: a capture played on the simulated receiver's line, read
// back by krel run and by a raw device; bad options and files refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "link/capture_file.h"
#include "tool_fixture.h"

namespace {

using namespace tooltest;

const std::string kSwitch = NmeaSentence("PKRL100,0,57600,8,1,0");
// The program's switch back to NMEA (message 129).
const Bytes kToNmea = {129, 2, 1, 1, 0, 1, 1, 1, 5, 1, 1,    1,
                       0,   1, 0, 1, 0, 1, 0, 1, 0, 1, 0x12, 0xC0};

// A capture as the program's writer lays it out: one record per piece, the
// pieces `stepNs` apart.
Bytes MakeCapture(const std::vector<std::string>& pieces, uint64_t stepNs) {
  Bytes out(kCaptureHeaderSize);
  CaptureHeader(out.data());
  uint64_t time = 5000000000ULL;
  for (const std::string& piece : pieces) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(piece.data());
    uint8_t header[kCaptureRecordHeaderSize];
    CaptureRecordHeader(time, bytes, static_cast<uint32_t>(piece.size()), 0, header);
    out.insert(out.end(), header, header + sizeof header);
    out.insert(out.end(), bytes, bytes + piece.size());
    time += stepNs;
  }
  return out;
}

// "rec000;" ... : pieces that tell where in the capture a byte came from.
std::vector<std::string> Pieces(int count) {
  std::vector<std::string> pieces;
  for (int i = 0; i < count; ++i) {
    char piece[16];
    std::snprintf(piece, sizeof piece, "rec%03d;", i);
    pieces.push_back(piece);
  }
  return pieces;
}

std::string Joined(const std::vector<std::string>& pieces) {
  std::string all;
  for (const std::string& p : pieces) all += p;
  return all;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A replaying simulator on COM2 of its own ports folder, and the test's raw
// end of that line.
class KrelReplay : public ::testing::Test {
 protected:
  void Start(const Bytes& capture, std::vector<std::string> extra) {
    ASSERT_TRUE(WriteFile(capturePath_, capture));
    std::vector<std::string> args = {"sim", "--port", "2", "--replay", capturePath_};
    args.insert(args.end(), extra.begin(), extra.end());
    ChildOptions options;
    options.output = dir_.File("sim.out");
    options.error = dir_.File("sim.err");
    sim_ = std::make_unique<KrelProcess>(ports_.path(), args, options);
    ASSERT_TRUE(WaitFor([&] { return IsSymlink(ports_.path() + "/COM2"); })) << SimErr();
    fd_ = OpenRaw(ports_.path() + "/COM2");
    ASSERT_GE(fd_, 0) << std::strerror(errno);
  }

  // Reads until `done` holds for everything received.
  bool ReadUntil(const std::function<bool(const std::string&)>& done,
                 int timeoutMs = kDefaultTimeoutMs) {
    return testsupport::ReadUntil(
        fd_, in_, [&](const Bytes& b) { return done(AsString(b)); }, timeoutMs);
  }
  std::string Received() const { return AsString(in_); }
  std::string SimErr() const { return ReadFile(dir_.File("sim.err")); }

  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    sim_.reset();
  }

  TempDir ports_;
  TempDir dir_;
  std::string capturePath_ = dir_.File("c.krc");
  std::unique_ptr<KrelProcess> sim_;
  int fd_ = -1;
  Bytes in_;
};

// The whole capture arrives byte for byte: after the switch sentence, and
// nothing before it; or at once, unasked, with --replay-now.
TEST_F(KrelReplay, PlaysAfterTheSwitchOrAtOnce) {
  const std::vector<std::string> pieces = Pieces(40);
  const std::string all = Joined(pieces);
  for (bool now : {false, true}) {
    SCOPED_TRACE(now ? "--replay-now" : "waiting for the switch");
    in_.clear();
    std::vector<std::string> extra = {"--speed", "max"};
    if (now) extra.push_back("--replay-now");
    Start(MakeCapture(pieces, 1000000), extra);
    if (!now) {
      // At full speed it would all be here long before this gives up.
      EXPECT_FALSE(ReadUntil([](const std::string& s) { return !s.empty(); }, 500)) << Received();
      ASSERT_TRUE(WriteAll(fd_, NmeaSentence("GPGGA,not,a,switch")));
      EXPECT_FALSE(ReadUntil([](const std::string& s) { return !s.empty(); }, 300)) << Received();
      ASSERT_TRUE(WriteAll(fd_, kSwitch));
    }
    EXPECT_TRUE(ReadUntil([&](const std::string& s) { return s.size() >= all.size(); }));
    EXPECT_EQ(Received(), all);
    // Then it falls silent and says so.
    EXPECT_TRUE(WaitFor([&] {
      return ReadFile(dir_.File("sim.out")).find("krel sim: replay done (40 records, 280 bytes)") !=
             std::string::npos;
    }));
    EXPECT_EQ(sim_->Stop(), 0) << SimErr();
    EXPECT_EQ(SimErr(), "");
    TearDown();
  }
}

TEST_F(KrelReplay, LoopPlaysAgainFromTheStart) {
  const std::vector<std::string> pieces = Pieces(5);
  const std::string all = Joined(pieces);
  Start(MakeCapture(pieces, 1000000), {"--speed", "max", "--loop", "--replay-now"});
  ASSERT_TRUE(ReadUntil([&](const std::string& s) { return s.size() >= 3 * all.size(); }));
  EXPECT_EQ(Received().substr(0, 3 * all.size()), all + all + all);
}

// A switch back to NMEA stops the replay mid-way; the next switch sentence
// plays it from its start again.
TEST_F(KrelReplay, SwitchToNmeaStopsUntilTheNextSwitch) {
  // Fifty records a tenth of a second apart: five seconds, far longer than
  // the test needs to stop it.
  Start(MakeCapture(Pieces(50), 100000000), {"--verbose"});
  ASSERT_TRUE(WriteAll(fd_, kSwitch));
  ASSERT_TRUE(ReadUntil([](const std::string& s) { return s.find("rec001;") != s.npos; }))
      << SimErr();
  // A poll goes unanswered: only the capture's bytes arrive (checked below).
  ASSERT_TRUE(WriteAll(fd_, MakeFrame({132, 0})));
  ASSERT_TRUE(WriteAll(fd_, MakeFrame(kToNmea)));
  ASSERT_TRUE(WaitFor([&] { return SimErr().find("replay stopped") != std::string::npos; }));
  EXPECT_FALSE(ReadUntil([](const std::string& s) { return s.find("rec049;") != s.npos; }, 500));
  ASSERT_TRUE(WriteAll(fd_, kSwitch));
  ASSERT_TRUE(ReadUntil([](const std::string& s) { return Count(s, "rec000;") == 2; }))
      << Received();
  const std::string text = Received();
  const size_t again = text.rfind("rec000;");
  EXPECT_EQ(text.find("rec049;"), std::string::npos) << "not played to the end before the stop";
  // Stopped between whole records or inside one, the first pass is a prefix
  // of the capture.
  EXPECT_EQ(Joined(Pieces(50)).compare(0, again, text, 0, again), 0) << text;
  EXPECT_NE(SimErr().find("not answered"), std::string::npos) << SimErr();
}

// Cut short inside its last record: the whole records play, every pass, and
// the warning is given once.
TEST_F(KrelReplay, CutShortCapturePlaysItsWholeRecordsAndWarnsOnce) {
  const std::vector<std::string> pieces = Pieces(6);
  Bytes capture = MakeCapture(pieces, 1000000);
  capture.resize(capture.size() - 3);
  const std::string whole = Joined(std::vector<std::string>(pieces.begin(), pieces.end() - 1));
  Start(capture, {"--speed", "max", "--loop", "--replay-now"});
  ASSERT_TRUE(ReadUntil([&](const std::string& s) { return s.size() >= 3 * whole.size(); }));
  EXPECT_EQ(Received().substr(0, 3 * whole.size()), whole + whole + whole);
  EXPECT_EQ(sim_->Stop(), 0);
  const std::string err = SimErr();
  EXPECT_EQ(Count(err, "warning"), 1u) << err;
  EXPECT_NE(err.find("is cut short inside record 6 at offset 151; the 5 whole records before it "
                     "play"),
            std::string::npos)
      << err;
}

// Damaged records are stepped over: the good ones around them play, every
// pass, and each damaged stretch is warned of once.
TEST_F(KrelReplay, DamagedCapturePlaysItsGoodRecords) {
  const std::vector<std::string> pieces = Pieces(8);
  Bytes capture = MakeCapture(pieces, 1000000);
  // Records are 27 bytes: record 3 at 70 gets a flipped byte, record 6 at 151
  // a time before its predecessor's (with a CRC to match), and noise follows
  // record 7.
  capture[70 + 20] ^= 0x01;
  const auto* six = reinterpret_cast<const uint8_t*>(pieces[5].data());
  CaptureRecordHeader(1000, six, 7, 0, capture.data() + 151);
  const std::string noise = "noise-noise-";
  capture.insert(capture.begin() + 205, noise.begin(), noise.end());
  const std::string good = pieces[0] + pieces[1] + pieces[3] + pieces[4] + pieces[6] + pieces[7];
  Start(capture, {"--speed", "max", "--loop", "--replay-now"});
  ASSERT_TRUE(ReadUntil([&](const std::string& s) { return s.size() >= 2 * good.size(); }));
  EXPECT_EQ(Received().substr(0, 2 * good.size()), good + good);
  EXPECT_EQ(sim_->Stop(), 0);
  const std::string path = "'" + dir_.File("c.krc") + "'";
  EXPECT_EQ(SimErr(),
            "krel sim: warning: " + path +
                " is damaged: record 3 at offset 70: checksum mismatch; 27 bytes skipped; the "
                "good records around it play\n"
                "krel sim: warning: " +
                path +
                " is damaged: record 6 at offset 151: time runs backwards; 27 bytes skipped; "
                "the good records around it play\n"
                "krel sim: warning: " +
                path +
                " is damaged: record 8 at offset 205: impossible length 761623401; 12 bytes "
                "skipped; the good records around it play\n");
}

// Bytes the recorder lost are noted once; what it kept plays, and a last
// record that only tells of a loss (no bytes) does not stall the loop.
TEST_F(KrelReplay, LossesAreNotedAndPlayedAround) {
  Bytes capture(kCaptureHeaderSize);
  CaptureHeader(capture.data());
  const struct {
    const char* bytes;
    uint32_t lost;
  } records[] = {{"first;", 0}, {"after-a-gap;", 5}, {"", 100}};
  uint64_t time = 1000;
  for (const auto& r : records) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(r.bytes);
    const auto size = static_cast<uint32_t>(std::strlen(r.bytes));
    uint8_t header[kCaptureRecordHeaderSize];
    CaptureRecordHeader(time += 1000000, bytes, size, r.lost, header);
    capture.insert(capture.end(), header, header + sizeof header);
    capture.insert(capture.end(), bytes, bytes + size);
  }
  Start(capture, {"--speed", "max", "--loop", "--replay-now"});
  const std::string once = "first;after-a-gap;";
  ASSERT_TRUE(ReadUntil([&](const std::string& s) { return s.size() >= 2 * once.size(); }));
  EXPECT_EQ(Received().substr(0, 2 * once.size()), once + once);
  EXPECT_EQ(sim_->Stop(), 0);
  EXPECT_EQ(SimErr(),
            "krel sim: note: the capture lost 105 bytes while it was recorded; the replay has the "
            "same gaps\n");
}

// A live session recorded by krel run, then replayed at full speed to another
// krel run: the same log lines.
TEST(KrelReplayLog, ReplayedCaptureGivesTheLiveLogLines) {
  TempDir ports;
  TempDir dir;
  const std::string capture = dir.File("live.krc");
  const std::string liveLog = dir.File("live.log");
  {
    KrelProcess sim(ports.path(), {"sim", "--port", "1", "--rate", "8"});
    ASSERT_TRUE(WaitFor([&] { return IsSymlink(ports.path() + "/COM1"); }));
    ChildOptions options;
    options.error = dir.File("live.err");
    KrelProcess run(ports.path(), {"run", "--gps", "1", "--log", liveLog, "--capture", capture},
                    options);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(liveLog).find("Visible List") != std::string::npos; },
                        4 * kDefaultTimeoutMs));
    ASSERT_EQ(run.Stop(), 0) << ReadFile(dir.File("live.err"));
  }
  const std::string expected = LogBody(ReadFile(liveLog));
  ASSERT_NE(expected, "?");
  ASSERT_NE(expected.find("\n2,"), std::string::npos);

  ChildOptions simOptions;
  simOptions.error = dir.File("sim.err");
  KrelProcess sim(ports.path(), {"sim", "--port", "1", "--replay", capture, "--speed", "max"},
                  simOptions);
  ASSERT_TRUE(WaitFor([&] { return IsSymlink(ports.path() + "/COM1"); }));
  const std::string replayLog = dir.File("replay.log");
  ChildOptions options;
  options.error = dir.File("replay.err");
  KrelProcess run(ports.path(), {"run", "--gps", "1", "--log", replayLog}, options);
  // Every line logged so far, CR LF made LF, contains the live session's.
  ASSERT_TRUE(WaitFor(
      [&] {
        std::string text = ReadFile(replayLog);
        std::string lines;
        for (size_t i = 0; i < text.size(); ++i)
          if (text[i] != '\r') lines += text[i];
        return lines.find(expected) != std::string::npos;
      },
      4 * kDefaultTimeoutMs))
      << ReadFile(replayLog);
  EXPECT_EQ(run.Stop(), 0) << ReadFile(dir.File("replay.err"));
  EXPECT_EQ(LogBody(ReadFile(replayLog)), expected);
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_EQ(ReadFile(dir.File("sim.err")), "");
}

// A huge damaged capture (a sparse file: a few records, then 64 GiB of zeros)
// is still being checked when SIGTERM comes: the check ends at once, exit 0,
// saying so; the sparse stretch would take minutes to step over.
TEST(KrelReplayCheck, SignalEndsTheCheckOfAHugeDamagedCapture) {
  TempDir ports;
  TempDir dir;
  const std::string path = dir.File("huge.krc");
  ASSERT_TRUE(WriteFile(path, MakeCapture(Pieces(3), 1000000)));
  ASSERT_EQ(truncate(path.c_str(), 64LL << 30), 0) << std::strerror(errno);
  ChildOptions options;
  options.error = dir.File("sim.err");
  KrelProcess sim(ports.path(), {"sim", "--port", "2", "--replay", path}, options);
  // The capture is open (so the signals are caught) and being read.
  const auto reading = [&] {
    std::error_code ec;
    const std::string fds = "/proc/" + std::to_string(sim.pid()) + "/fd";
    for (const auto& fd : std::filesystem::directory_iterator(fds, ec)) {
      if (std::filesystem::read_symlink(fd.path(), ec) == path) return true;
    }
    return false;
  };
  ASSERT_TRUE(WaitFor(reading)) << ReadFile(dir.File("sim.err"));
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 0);
  EXPECT_EQ(ReadFile(dir.File("sim.err")), "krel sim: the check of '" + path + "' was stopped\n");
  EXPECT_FALSE(IsSymlink(ports.path() + "/COM2"));
}

// Files that cannot be replayed, and options that make no sense: exit status
// 2 and a message saying which.
TEST(KrelReplayArguments, RefusedWithTwo) {
  TempDir dir;
  const Bytes good = MakeCapture(Pieces(3), 1000000);
  auto variant = [&](const std::string& name, Bytes bytes) {
    const std::string path = dir.File(name);
    EXPECT_TRUE(WriteFile(path, bytes));
    return path;
  };
  // Its only record damaged: nothing good to play.
  Bytes badCrc = MakeCapture(Pieces(1), 1000000);
  badCrc[kCaptureHeaderSize + kCaptureRecordHeaderSize] ^= 0x01;
  Bytes newer = good;
  newer[8] = 2;
  const std::string capture = variant("good.krc", good);
  mkdir(dir.File("folder").c_str(), 0700);

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--replay"}, "--replay needs a value"},
      {{"--replay", ""}, "--replay needs a file name"},
      {{"--speed", "2"}, "--speed is for --replay"},
      {{"--loop"}, "--loop is for --replay"},
      {{"--replay-now"}, "--replay-now is for --replay"},
      {{"--replay", capture, "--speed", "0"}, "--speed wants max or a number"},
      {{"--replay", capture, "--speed", "-1"}, "--speed wants max or a number"},
      {{"--replay", capture, "--speed", "fast"}, "--speed wants max or a number"},
      {{"--replay", capture, "--speed", "MAX"}, "--speed wants max or a number"},
      {{"--replay", capture, "--speed", " 2"}, "--speed wants max or a number"},
      {{"--replay", capture, "--speed", "2x"}, "--speed wants max or a number"},
      {{"--replay", capture, "--speed", "1e9"}, "--speed wants max or a number"},
      {{"--replay", capture, "--speed"}, "--speed needs a value"},
      {{"--replay", capture, "--rate", "2"}, "--rate does not apply to --replay"},
      {{"--replay", capture, "--garbage"}, "--garbage does not apply to --replay"},
      {{"--replay", capture, "--seed", "3"}, "--seed does not apply to --replay"},
      {{"--replay", capture, "--hangup-after", "3"}, "--hangup-after does not apply"},
      {{"--replay", capture, "--ttff-cold", "20,40"}, "--ttff-cold does not apply"},
      {{"--replay", dir.File("missing.krc")},
       "cannot open '" + dir.File("missing.krc") + "': No such file or directory"},
      {{"--replay", dir.File("folder")},
       "cannot read '" + dir.File("folder") + "': Is a directory"},
      {{"--replay", variant("empty", {})}, "is not a capture file"},
      {{"--replay", variant("plain", MakeFrame({255, 'h', 'i'}))},
       "is not a capture file (it does not start with the capture header)"},
      {{"--replay", variant("short", Bytes(good.begin(), good.begin() + 10))},
       "the capture header is cut short"},
      {{"--replay", variant("newer", newer)}, "capture version 2 is not known"},
      {{"--replay", variant("none", Bytes(good.begin(), good.begin() + kCaptureHeaderSize))},
       "holds no recorded bytes to play"},
      {{"--replay", variant("crc", badCrc)}, "holds no recorded bytes to play"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"sim", "--port", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = RunKrel(args);
    EXPECT_EQ(r.exitCode, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }

  const RunResult help = RunKrel({"sim", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* option : {"--replay FILE", "--speed X|max", "--loop", "--replay-now"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

}  // namespace
