// `krel decode --gga`: navigation frames of a recorded stream come out as GGA
// sentences, one a line, LF-ended.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/krel.h"
#include "navmath/nmea.h"
#include "tests/worked_records.h"
#include "tool_fixture.h"

namespace {

using namespace tooltest;

// Frames a navigation message by hand, as the receiver sends it.
Bytes NavFrame(const NavMsg& nav, bool spoilChecksum = false) {
  // The payload is the message id followed by the record's fields, each written big-endian at its
  // wire width in the order below; the signed position and velocity fields are cast to unsigned
  // first, so PutBe writes their bit pattern.
  Bytes payload;
  payload.push_back(MID_NAV);
  PutBe(payload, static_cast<uint32_t>(nav.x), 4);
  PutBe(payload, static_cast<uint32_t>(nav.y), 4);
  PutBe(payload, static_cast<uint32_t>(nav.z), 4);
  PutBe(payload, static_cast<uint16_t>(nav.vx), 2);
  PutBe(payload, static_cast<uint16_t>(nav.vy), 2);
  PutBe(payload, static_cast<uint16_t>(nav.vz), 2);
  payload.push_back(nav.mode1);
  payload.push_back(nav.hdop);
  payload.push_back(nav.mode2);
  PutBe(payload, nav.week, 2);
  PutBe(payload, nav.tow, 4);
  payload.push_back(nav.svCount);
  for (uint8_t prn : nav.prn) payload.push_back(prn);

  // The spoiled checksum is the payload byte sum plus one, masked to 16 bits, so it never matches
  // the sum (e.g. a sum of 0x1FFFF gives 0x0000 against 0xFFFF).
  uint32_t sum = 0;
  for (uint8_t b : payload) sum += b;
  return MakeFrame(payload, spoilChecksum ? static_cast<long>((sum + 1) & 0xFFFF) : -1L);
}

// Only lines starting with $GPGGA are kept, so any other output is ignored. A last line without LF
// is still taken whole before the loop stops.
std::vector<std::string> GgaLines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    const std::string line =
        out.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.rfind("$GPGGA", 0) == 0) lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The reference line comes from the same builder the tool uses. The two characters cut off are the
// CR LF wire ending, since the tool prints LF-ended lines.
std::string ExpectedLine(const NavMsg& nav) {
  char sentence[kNmeaSentenceMax];
  BuildGgaSentence(nav, sentence);
  std::string s(sentence);
  return s.substr(0, s.size() - 2);  // without CR LF
}

class KrelGga : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  std::string WriteStream(const Bytes& bytes) {
    const std::string path = dir_.File("stream.bin");
    EXPECT_TRUE(WriteFile(path, bytes));
    return path;
  }
  TempDir dir_;
};

NavMsg WorkedRecord() {
  NavMsg nav = worked::PositionNav();
  nav.week = 1200;
  return nav;
}

TEST_F(KrelGga, PrintsOneSentenceLinePerNavigationFrame) {
  NavMsg extreme{};
  extreme.x = 20250;  // deep inside the earth: the altitude field is clamped
  extreme.z = 519750;
  extreme.tow = 0xFFFFFFFF;
  extreme.hdop = 255;
  extreme.svCount = 255;
  extreme.mode1 = 0x87;

  Bytes stream = {0x00, 0xA0, 0x13, 0xB0, 0xB3};  // noise before the first frame
  auto append = [&stream](const Bytes& b) { stream.insert(stream.end(), b.begin(), b.end()); };
  append(NavFrame(WorkedRecord()));
  append(NavFrame(WorkedRecord(), /*spoilChecksum=*/true));  // dropped by the receiver
  append(NavFrame(NavMsg{}));
  append({0xA0, 0xA2, 0x00, 0x00});  // a length of 0 ends that frame at once
  append(NavFrame(extreme));
  const std::string path = WriteStream(stream);

  // The worked record gives the first line. Its spoiled copy gives none, the all-zero record gives
  // the second, the zero-length header gives none, and the extreme record gives the third.
  const std::vector<std::string> expected = {
      "$GPGGA,101723.780,3718.0003,N,12153.9998,W,1,07,1.2,29.9,M,,,,*29",
      "$GPGGA,235947.000,9000.0000,N,00000.0000,E,0,00,0.0,0.0,M,,,,*09",
      ExpectedLine(extreme),
  };
  // This checks that the reference line itself carries the clamped altitude, so matching it proves
  // the clamping rather than only echoing the builder.
  ASSERT_NE(expected[2].find(",9999999999.9,M,"), std::string::npos) << expected[2];

  // Standard input is /dev/null here, so the sentences can only come from the file argument.
  const RunResult fromFile = RunKrel({"decode", "--gga", path}, "/dev/null");
  ASSERT_TRUE(fromFile.finished) << "krel decode did not finish";
  EXPECT_EQ(fromFile.exitCode, 0);
  EXPECT_EQ(GgaLines(fromFile.out), expected) << fromFile.out;
  // LF-ended lines, no CR from the sentence's wire line end.
  EXPECT_EQ(fromFile.out.find('\r'), std::string::npos);
  // This is asserted non-empty first, because back() on an empty string is undefined.
  ASSERT_FALSE(fromFile.out.empty());
  EXPECT_EQ(fromFile.out.back(), '\n');

  // The same stream fed through standard input, with no file argument, must give the same
  // sentences.
  const RunResult fromStdin = RunKrel({"decode", "--gga"}, path);
  ASSERT_TRUE(fromStdin.finished) << "krel decode did not finish";
  EXPECT_EQ(fromStdin.exitCode, 0);
  EXPECT_EQ(GgaLines(fromStdin.out), expected) << fromStdin.out;
}

}  // namespace
