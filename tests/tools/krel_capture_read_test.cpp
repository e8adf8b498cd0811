// krel decode and track reading captures: damaged stretches skipped and named,
// exit status 1; no frame taken across a gap; a capture read from a pipe
// record by record, as it comes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "link/capture_file.h"
#include "tool_fixture.h"

namespace {

using namespace tooltest;

struct Piece {
  Bytes bytes;
  uint32_t lost = 0;
};

// A capture as the program's writer lays it out, one record per piece.
Bytes MakeCapture(const std::vector<Piece>& pieces) {
  Bytes out(kCaptureHeaderSize);
  CaptureHeader(out.data());
  uint64_t time = 7000000000ULL;
  for (const Piece& piece : pieces) {
    uint8_t header[kCaptureRecordHeaderSize];
    CaptureRecordHeader(time += 1000000, piece.bytes.data(),
                        static_cast<uint32_t>(piece.bytes.size()), piece.lost, header);
    out.insert(out.end(), header, header + sizeof header);
    out.insert(out.end(), piece.bytes.begin(), piece.bytes.end());
  }
  return out;
}

Bytes Text(const std::string& text) { return MakeFrame(TextPayload(255, text)); }

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class KrelCaptureRead : public ::testing::Test {
 protected:
  std::string File(const std::string& name) { return dir_.File(name); }
  // What krel decode prints for a plain stream of these bytes.
  std::string DecodedPlain(const Bytes& stream) {
    EXPECT_TRUE(WriteFile(File("plain.bin"), stream));
    const RunResult r = RunKrel({"decode", File("plain.bin")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }
  TempDir dir_;
};

// A frame begun before a gap is dropped, not completed with bytes from behind
// it: a recorded loss, or a damaged record skipped. Here the bytes on both
// sides of the gap would splice into a well-formed frame "spliced".
TEST_F(KrelCaptureRead, NoFrameIsTakenAcrossAGap) {
  const Bytes before = Text("before");
  const Bytes spliced = Text("spliced");
  const Bytes after = Text("after");
  const Bytes head(spliced.begin(), spliced.begin() + 9);
  const Bytes tail(spliced.begin() + 9, spliced.end());
  const std::string expected = DecodedPlain(Join({before, after}));
  ASSERT_NE(expected, "");
  ASSERT_EQ(Count(DecodedPlain(Join({before, head, tail, after})), "\n"), 3u);

  // The reads in between were lost while recording.
  Bytes lost = MakeCapture({{Join({before, head})}, {Join({tail, after}), 37}});
  ASSERT_TRUE(WriteFile(File("lost.krc"), lost));
  const RunResult r1 = RunKrel({"decode", File("lost.krc")});
  EXPECT_EQ(r1.exitCode, 0) << r1.err;
  EXPECT_EQ(r1.out, expected);
  EXPECT_NE(r1.err.find("the capture lost 37 bytes while recording"), std::string::npos) << r1.err;

  // A damaged record between the two halves.
  Bytes damaged = MakeCapture({{Join({before, head})}, {Text("gone")}, {Join({tail, after})}});
  const size_t second = kCaptureHeaderSize + kCaptureRecordHeaderSize + before.size() + head.size();
  damaged[second + kCaptureRecordHeaderSize + 5] ^= 0x40;
  ASSERT_TRUE(WriteFile(File("damaged.krc"), damaged));
  const RunResult r2 = RunKrel({"decode", File("damaged.krc")});
  EXPECT_EQ(r2.exitCode, 1) << r2.err;
  EXPECT_EQ(r2.out, expected);
}

// Damage in the middle of a capture: the records behind it are read, each
// damaged stretch is named once with its record, offset and bytes, then the
// totals; exit status 1. From a file and from standard input alike.
TEST_F(KrelCaptureRead, DamagedStretchesAreSkippedAndNamed) {
  std::vector<Piece> pieces;
  std::vector<Bytes> frames;
  for (int i = 0; i < 40; ++i) {
    frames.push_back(Text("line " + std::to_string(i)));
    pieces.push_back({frames.back()});
  }
  Bytes capture = MakeCapture(pieces);
  // Records of 20 + 15 or 16 bytes: record 11 is the first of "line 10".
  auto offsetOf = [&](size_t index) {
    size_t at = kCaptureHeaderSize;
    for (size_t i = 0; i < index; ++i) at += kCaptureRecordHeaderSize + frames[i].size();
    return at;
  };
  // Two bytes of record 4, the CRC of record 21 and the length of record 22.
  capture[offsetOf(3) + 22] ^= 0xFF;
  capture[offsetOf(3) + 23] ^= 0xFF;
  capture[offsetOf(20) + 16] ^= 0x01;
  capture[offsetOf(21) + 8] = 0;
  ASSERT_TRUE(WriteFile(File("d.krc"), capture));
  std::vector<Bytes> kept;
  for (size_t i = 0; i < frames.size(); ++i)
    if (i != 3 && i != 20 && i != 21) kept.push_back(frames[i]);
  const std::string expected = DecodedPlain(Join(kept));
  ASSERT_EQ(Count(expected, "\n"), 37u);

  const std::string name = File("d.krc");
  for (bool fromStdin : {false, true}) {
    SCOPED_TRACE(fromStdin ? "standard input" : "file");
    const RunResult r = fromStdin ? RunKrel({"decode"}, name) : RunKrel({"decode", name});
    const std::string who = "krel decode: " + (fromStdin ? std::string("standard input") : name);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, expected);
    const std::string stretch4 = who + ": record 4 at offset " + std::to_string(offsetOf(3)) +
                                 ": checksum mismatch (the record is damaged); " +
                                 std::to_string(offsetOf(4) - offsetOf(3)) + " bytes skipped\n";
    const std::string stretch21 = who + ": record 21 at offset " + std::to_string(offsetOf(20)) +
                                  ": checksum mismatch (the record is damaged); " +
                                  std::to_string(offsetOf(22) - offsetOf(20)) + " bytes skipped\n";
    const std::string totals =
        who + ": read with damage: 2 damaged stretches, " +
        std::to_string(offsetOf(4) - offsetOf(3) + offsetOf(22) - offsetOf(20)) +
        " bytes skipped; 37 good records read\n";
    EXPECT_EQ(r.err, stretch4 + stretch21 + totals);
  }

  // The other readers of captures say the same and exit alike.
  const RunResult track = RunKrel({"track", name});
  EXPECT_EQ(track.exitCode, 1) << track.err;
  EXPECT_EQ(Count(track.err, " bytes skipped\n"), 2u) << track.err;
  // A file that is not a capture and cannot be read stays 2.
  EXPECT_EQ(RunKrel({"decode", File("missing.krc")}).exitCode, 2);
  mkdir(File("folder").c_str(), 0700);
  EXPECT_EQ(RunKrel({"decode", File("folder")}).exitCode, 2);
}

// A damaged header (bits of the magic flipped) in front of records that check
// is still a capture: read whole, with a warning, exit status 1, by decode and
// stats alike and from a pipe too. A plain stream that merely starts with
// bytes like the magic stays a plain stream, every byte of it decoded.
TEST_F(KrelCaptureRead, DamagedHeaderIsReadAsACaptureWhenItsRecordsCheck) {
  std::vector<Piece> pieces;
  std::vector<Bytes> frames;
  for (int i = 0; i < 12; ++i) {
    frames.push_back(Text("line " + std::to_string(i)));
    pieces.push_back({frames.back()});
  }
  const Bytes intact = MakeCapture(pieces);
  ASSERT_TRUE(WriteFile(File("intact.krc"), intact));
  const std::string expected = DecodedPlain(Join(frames));
  ASSERT_EQ(Count(expected, "\n"), 12u);
  auto flipped = [&](std::vector<std::pair<size_t, uint8_t>> flips) {
    Bytes bytes = intact;
    for (const auto& [at, mask] : flips) bytes[at] ^= mask;
    return bytes;
  };
  // Plain streams whose first bytes are the magic's, one bit off or exact in
  // all but the last byte, then frames: what follows is no capture record.
  Bytes similar = {'K', 'R', 'E', 'L', 'C', 'A', 'Q', 0x1A, 1, 0, 16, 0, 0, 0, 0, 0};
  const Bytes plainFrames = Join(frames);
  similar.insert(similar.end(), plainFrames.begin(), plainFrames.end());
  Bytes similar2 = similar;
  similar2[6] = 'P';
  similar2[7] = 0x1B;
  // Flipped magic bits and a damaged first record: nothing says capture.
  Bytes bothDamaged = flipped({{0, 0x01}, {kCaptureHeaderSize + kCaptureRecordHeaderSize, 0x01}});

  const std::string oneBit =
      "the capture header is damaged (1 bit of its magic differs); read as a capture, since the "
      "records behind it check";
  const std::string threeBits =
      "the capture header is damaged (3 bits of its magic differ); read as a capture, since the "
      "records behind it check";
  struct Case {
    std::string name;
    Bytes bytes;
    int exitCode;
    std::string warning;  // behind "krel <command>: <file>: ", or none
    // The lines: the capture's, a plain stream's frames, or not compared (a
    // capture's bytes decoded as a plain stream).
    std::optional<std::string> lines;
  };
  const std::string plainLines = DecodedPlain(plainFrames);
  const std::vector<Case> cases = {
      {"intact", intact, 0, "", expected},
      {"one bit in the magic", flipped({{3, 0x08}}), 1, oneBit, expected},
      {"the magic's last byte", flipped({{7, 0x01}}), 1, oneBit, expected},
      {"three bits in the magic", flipped({{0, 0x01}, {4, 0x80}, {6, 0x02}}), 1, threeBits,
       expected},
      {"plain stream like the magic", similar, 0, "", plainLines},
      {"plain stream like the magic, 2", similar2, 0, "", plainLines},
      {"magic and first record damaged", bothDamaged, 0, "", std::nullopt},
  };
  const RunResult statsIntact = RunKrel({"stats", File("intact.krc")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = File("case.krc");
    ASSERT_TRUE(WriteFile(path, c.bytes));
    for (bool fromStdin : {false, true}) {
      SCOPED_TRACE(fromStdin ? "standard input" : "file");
      const RunResult r = fromStdin ? RunKrel({"decode"}, path) : RunKrel({"decode", path});
      const std::string who = fromStdin ? std::string("standard input") : path;
      EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
      if (c.lines) {
        EXPECT_EQ(r.out, *c.lines);
      }
      EXPECT_EQ(r.err, c.warning.empty() ? "" : "krel decode: " + who + ": " + c.warning + "\n");
    }
    if (c.lines != expected) continue;
    // krel stats reads the same records and finds the same figures.
    const RunResult stats = RunKrel({"stats", path});
    EXPECT_EQ(stats.exitCode, c.warning.empty() ? statsIntact.exitCode : 1) << stats.err;
    EXPECT_EQ(stats.out, statsIntact.out);
    EXPECT_EQ(stats.err.find("krel stats: " + path + ": " + c.warning) != std::string::npos,
              !c.warning.empty())
        << stats.err;
  }
}

// Through a pipe the capture is read as it comes, not gathered whole first:
// damage in the first records is reported (standard error is unbuffered)
// while the writer still holds the pipe open, and the rest follows. Records
// of noise behind the damage give the reader all it may look at to find the
// next good record (up to one record of the largest size).
TEST_F(KrelCaptureRead, PipeIsReadRecordByRecord) {
  const std::string fifo = File("capture.pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ChildOptions options;
  options.input = fifo;
  options.output = File("out");
  options.error = File("err");
  KrelProcess decode(dir_.path(), {"decode"}, options);
  int writeEnd = -1;
  ASSERT_TRUE(WaitFor([&] {
    writeEnd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writeEnd >= 0;
  }));
  ASSERT_EQ(fcntl(writeEnd, F_SETFL, 0), 0);  // writes wait for the reader
  std::vector<Piece> pieces = {{Text("first")}, {Text("second")}, {Text("third")}};
  for (int i = 0; i < 70; ++i) pieces.push_back({Bytes(1000, 0x55)});
  pieces.push_back({Text("last")});
  Bytes capture = MakeCapture(pieces);
  const size_t second = kCaptureHeaderSize + kCaptureRecordHeaderSize + Text("first").size();
  capture[second + 1] ^= 0x10;  // its time
  const size_t last = capture.size() - kCaptureRecordHeaderSize - Text("last").size();
  ASSERT_EQ(write(writeEnd, capture.data(), last), static_cast<ssize_t>(last));
  const std::string damage =
      "krel decode: standard input: record 2 at offset " + std::to_string(second) +
      ": checksum mismatch (the record is damaged); " +
      std::to_string(kCaptureRecordHeaderSize + Text("second").size()) + " bytes skipped\n";
  EXPECT_TRUE(WaitFor([&] { return ReadFile(File("err")) == damage; }))
      << "'" << ReadFile(File("err")) << "'";
  const size_t rest = capture.size() - last;
  ASSERT_EQ(write(writeEnd, capture.data() + last, rest), static_cast<ssize_t>(rest));
  close(writeEnd);
  EXPECT_EQ(decode.Wait(), 1) << ReadFile(File("err"));
  EXPECT_EQ(ReadFile(File("out")),
            DecodedPlain(Join({Text("first"), Text("third"), Text("last")})));
}

}  // namespace
