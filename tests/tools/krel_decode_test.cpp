// `krel decode` and `krel sample` as a user runs them: the krel program itself,
// files in a temporary folder, output lines, usage text and exit codes.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "codec/encoder.h"
#include "codec/krel.h"
#include "link/capture_file.h"
#include "tests/worked_records.h"
#include "tool_fixture.h"

namespace krel_decode_test {
namespace {

using namespace tooltest;

class KrelDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  std::string File(const std::string& name) const { return dir_.File(name); }

  TempDir dir_;
};

template <class T>
void Append(Bytes& stream, uint32_t mid, const T& record, int32_t length = sizeof(T)) {
  uint8_t frame[kFrameBufferSize];
  int32_t frameLength = 0;
  ASSERT_EQ(EncodeMessage(mid, &record, length, frame, frameLength), 0u);
  stream.insert(stream.end(), frame, frame + frameLength);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Bytes KnownStream() {
  Bytes s = {0x24, 0x47, 0x50, 0xA0, 0xA0, 0x13};  // noise
  Append(s, MID_NAV, worked::SmallNav());
  DevTextMsg text;
  std::memcpy(text.text, "PQ\r\nR", 5);
  Append(s, MID_DEV_TEXT, text, 5);
  // A damaged copy of the text frame: dropped without a word.
  Bytes bad(s.end() - 14, s.end());
  bad[10] ^= 0x01;
  s.insert(s.end(), bad.begin(), bad.end());
  PollCmd poll{0};
  Append(s, MID_POLL_SW_VERSION, poll);  // decodes, but has no text line
  AckNakMsg ack{0x80};
  Append(s, MID_ACK, ack, 1);
  return s;
}

const std::vector<std::string> kKnownLines = {
    "2,1,-2,3,1.000,-1.000,0.000,4,1.0,0,1200,123456,7,0,0,0,0,0,0,0,0,0,0,0,0",
    "PQ  R",
    "Ack: 0x80",
};

TEST_F(KrelDecodeTest, PrintsEachMessageLineInOrder) {
  WriteFile(File("capture.bin"), KnownStream());
  const RunResult fromFile = RunKrel({"decode", File("capture.bin")});
  EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
  EXPECT_EQ(Lines(fromFile.out), kKnownLines);
  EXPECT_EQ(fromFile.err, "");

  const RunResult fromStdin = RunKrel({"decode"}, File("capture.bin"));
  EXPECT_EQ(fromStdin.exitCode, 0);
  EXPECT_EQ(fromStdin.out, fromFile.out);
  const RunResult dash = RunKrel({"decode", "-"}, File("capture.bin"));
  EXPECT_EQ(dash.out, fromFile.out);
}

// The totals go to stderr after the lines; stdout stays as without --stats.
TEST_F(KrelDecodeTest, StatsPrintTheTotalsOfTheKnownStream) {
  const Bytes stream = KnownStream();
  WriteFile(File("capture.bin"), stream);
  const RunResult plain = RunKrel({"decode", File("capture.bin")});
  const RunResult stats = RunKrel({"decode", "--stats", File("capture.bin")});
  EXPECT_EQ(stats.exitCode, 0) << stats.err;
  EXPECT_EQ(stats.out, plain.out);
  // Noise 24 47 50, a lone A0 and A0 13 (6 skipped); the damaged text frame's
  // checksum, its end bytes skipped behind it; four good frames, ids 2, 11,
  // 132 and 255, though 132 has no line.
  EXPECT_EQ(stats.err, "frames 4 (2:1 11:1 132:1 255:1) | bytes " + std::to_string(stream.size()) +
                           " | checksum 1 length 0 end 0 skipped 8\n");

  WriteFile(File("noise.bin"), {0xA0, 0xA2, 0x00, 0x00, 0x13, 0xA0, 0xA2, 0x03, 0xF7, 0xB0, 0xB3});
  const RunResult noise = RunKrel({"decode", "--stats", File("noise.bin")});
  EXPECT_EQ(noise.out, "");
  EXPECT_EQ(noise.err,
            "frames 0 () | bytes 11 | checksum 0 length 2 end 0 skipped 3\n"
            "krel decode: no frames found\n");
  // From standard input as well, and with --gga.
  const RunResult gga = RunKrel({"decode", "--gga", "--stats"}, File("capture.bin"));
  EXPECT_EQ(gga.exitCode, 0);
  EXPECT_EQ(gga.err, stats.err);
}

// Input without a single frame prints nothing and says so on standard error;
// it was read whole, so the exit status stays 0. Input with frames, even none
// that prints a line, says nothing of the kind.
TEST_F(KrelDecodeTest, InputsWithoutFramesSaySo) {
  Bytes capture(kCaptureHeaderSize);
  CaptureHeader(capture.data());
  WriteFile(File("empty.bin"), {});
  WriteFile(File("noise.bin"), {0xA0, 0xA2, 0x00, 0x00, 0xA0, 0xA2, 0x03, 0xF7, 0x01, 0xB0, 0xB3});
  const std::string nmea = NmeaSentence("GPGGA,,,,,,0,00,,,M,,M,,");
  WriteFile(File("nmea.txt"), Bytes(nmea.begin(), nmea.end()));
  WriteFile(File("records-none.krc"), capture);
  WriteFile(File("known.bin"), KnownStream());
  struct Case {
    std::string name;
    bool fromStdin;
    bool frames;
  };
  const Case cases[] = {
      {"empty.bin", false, false}, {"empty.bin", true, false},         {"noise.bin", false, false},
      {"nmea.txt", false, false},  {"records-none.krc", false, false}, {"known.bin", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.fromStdin ? " on standard input" : ""));
    const RunResult r =
        c.fromStdin ? RunKrel({"decode"}, File(c.name)) : RunKrel({"decode", File(c.name)});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.empty(), !c.frames);
    EXPECT_EQ(r.err, c.frames ? "" : "krel decode: no frames found\n");
  }
}

TEST_F(KrelDecodeTest, SampleCaptureDecodes) {
  const RunResult sample = RunKrel({"sample"});
  ASSERT_EQ(sample.exitCode, 0) << sample.err;
  ASSERT_GT(sample.out.size(), 1000u);
  WriteFile(File("sample.bin"), Bytes(sample.out.begin(), sample.out.end()));
  const RunResult decoded = RunKrel({"decode", File("sample.bin")});
  ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
  int nav = 0, tracker = 0, raw = 0, visible = 0, clock = 0, version = 0, damaged = 0;
  for (const std::string& line : Lines(decoded.out)) {
    if (line.rfind("2,", 0) == 0) ++nav;
    if (line.rfind("4,", 0) == 0) ++tracker;
    if (line.rfind("5,", 0) == 0) ++raw;
    if (line == "Visible List") ++visible;
    if (line.rfind("Week:", 0) == 0) ++clock;
    if (line.rfind("SW Version: ", 0) == 0) ++version;
    if (line.find("damaged") != std::string::npos) ++damaged;
  }
  EXPECT_GE(nav, 3);
  EXPECT_EQ(tracker, nav);
  EXPECT_GE(raw, nav);
  EXPECT_GE(visible, 1);
  EXPECT_GE(clock, 1);
  EXPECT_EQ(version, 1);
  EXPECT_EQ(damaged, 0);  // the bad-checksum frame is not printed
  // The same capture every run.
  EXPECT_EQ(RunKrel({"sample"}).out, sample.out);
}

TEST_F(KrelDecodeTest, HelpAndBadArguments) {
  const RunResult help = RunKrel({"decode", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("usage: krel decode [--gga] [--stats] [FILE]"), std::string::npos);
  EXPECT_NE(help.out.find("--stats"), std::string::npos);
  EXPECT_NE(help.out.find("--gga"), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    const char* inError;
  };
  const Case cases[] = {
      {{"decode", "--frobnicate"}, "unknown option '--frobnicate'"},
      {{"decode", "-x"}, "unknown option '-x'"},
      {{"decode", "one.bin", "two.bin"}, "only one FILE"},
      {{"decode", File("missing.bin")}, "cannot open"},
      {{"decode", dir_.path()}, "cannot read"},
  };
  for (const Case& c : cases) {
    const RunResult r = RunKrel(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args.back();
    EXPECT_NE(r.err.find(c.inError), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c.args.back();
  }
}

// A full medium under standard output is reported, not passed off as success.
TEST_F(KrelDecodeTest, OutputThatCannotBeWrittenFails) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  WriteFile(File("capture.bin"), KnownStream());
  const std::string capture = File("capture.bin");
  const std::vector<std::string> commands[] = {
      {"decode", capture}, {"decode", "--gga", capture}, {"sample"}};
  for (const auto& args : commands) {
    const RunResult r = RunKrel(args, "/dev/null", "/dev/full");
    EXPECT_EQ(r.exitCode, 1) << args.size() << " " << args.back();
    EXPECT_NE(r.err.find("cannot write the output"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace krel_decode_test
