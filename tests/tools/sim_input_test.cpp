// The simulated receiver's input side on its own: the byte-wise parser, the
// switch sentence and what each command does. The simulator is the program's
// test equipment, so its own mistakes would hide the program's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/frames.h"
#include "tools/sim_commands.h"
#include "tools/sim_parser.h"

namespace {

using testsupport::Bytes;
using testsupport::Hex;
using testsupport::MakeFrame;
using testsupport::NmeaSentence;

// What the parser reports for a byte stream: "F:<payload hex>" for a frame,
// "B" for a bad checksum, "S:<sentence>" for a sentence.
std::vector<std::string> Events(bool binary, const Bytes& stream) {
  // A fresh parser per stream, and Reset picks binary frames or NMEA text, so no state from an
  // earlier case reaches this one.
  sim::SimParser parser;
  parser.Reset(binary);
  std::vector<std::string> out;
  // Bytes go in one at a time, so the parser must keep a half-read frame or line between calls,
  // and each event is reported at the byte that completes it.
  for (uint8_t b : stream) {
    switch (parser.Feed(b)) {
      case sim::ParseEvent::kNone: break;
      case sim::ParseEvent::kSentence: out.push_back("S:" + parser.sentence()); break;
      case sim::ParseEvent::kBadChecksum: out.push_back("B"); break;
      case sim::ParseEvent::kFrame: {
        std::string hex;
        for (uint8_t c : parser.payload()) {
          char two[3];
          // Upper-case %02X gives the same two digits per byte as the expected strings (0x84 0x00
          // becomes "8400"); three chars hold the two digits and the terminator.
          std::snprintf(two, sizeof two, "%02X", c);
          hex += two;
        }
        out.push_back("F:" + hex);
        break;
      }
    }
  }
  return out;
}

// Lets a case put noise or a broken frame ahead of a good one, to check that the parser recovers
// and still finds the frame after it.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(SimParser, FramesAndSentences) {
  const Bytes poll = Hex("84 00");
  const Bytes big(1014, 0xFF);  // sum 258570: only its low 16 bits are sent
  // Worked numbers: the poll's right checksum is 0x84+0x00 = 0x0084, so 0x0085 is off by one; "03
  // F7" is length 1015, one past the 1014-byte payload that still parses; the wrong end byte is B4
  // for B3; 1014 payload bytes print as 2028 hex digits.
  const struct {
    const char* name;
    bool binary;
    Bytes stream;
    std::vector<std::string> events;
  } cases[] = {
      {"frame", true, MakeFrame(poll), {"F:8400"}},
      {"noise before", true, Concat({Hex("00 B0 A2 A0 13"), MakeFrame(poll)}), {"F:8400"}},
      {"back to back",
       true,
       Concat({MakeFrame(poll), MakeFrame(Hex("90 00"))}),
       {"F:8400", "F:9000"}},
      {"bad checksum", true, Concat({MakeFrame(poll, 0x0085), MakeFrame(poll)}), {"B", "F:8400"}},
      {"length 0 skipped", true, Concat({Hex("A0 A2 00 00"), MakeFrame(poll)}), {"F:8400"}},
      {"length 1015 skipped", true, Concat({Hex("A0 A2 03 F7"), MakeFrame(poll)}), {"F:8400"}},
      {"wrong end byte",
       true,
       Concat({Hex("A0 A2 00 02 84 00 00 84 B0 B4"), MakeFrame(poll)}),
       {"F:8400"}},
      {"largest payload", true, MakeFrame(big), {"F:" + std::string(2028, 'F')}},
      {"sentence", false, Text("$GPGGA,1*00\r\n"), {"S:$GPGGA,1*00\r\n"}},
      {"dollar restarts", false, Text("$PK$PKRL\r\n"), {"S:$PKRL\r\n"}},
      {"text before dollar", false, Text("xy\r\n$A\n"), {"S:$A\n"}},
      {"frames ignored in NMEA", false, MakeFrame(poll), {}},
      {"overlong line dropped",
       false,
       Concat({Text("$" + std::string(130, 'x') + "\r\n"), Text("$B\n")}),
       {"S:$B\n"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Events(c.binary, c.stream), c.events) << c.name;
}

TEST(SimParser, SwitchSentence) {
  std::string lfOnly = NmeaSentence("PKRL100,0,57600,8,1,0");
  // NmeaSentence ends in "\r\n"; erasing one char at size-2 drops the '\r' and leaves a bare "\n".
  lfOnly.erase(lfOnly.size() - 2, 1);
  const struct {
    std::string line;
    bool valid;
    int baud;
  } cases[] = {
      {NmeaSentence("PKRL100,0,57600,8,1,0"), true, 57600},
      {NmeaSentence("PKRL100,0,4800,8,1,0"), true, 4800},
      {"$PKRL100,0,57600,8,1,0*00\r\n", false, 0},  // wrong checksum
      {"$PKRL100,0,57600,8,1,0\r\n", false, 0},     // none at all
      {lfOnly, false, 0},
      {NmeaSentence("PKRL100,1,57600,8,1,0"), false, 0},
      {NmeaSentence("PKRL100,0,57600,7,1,0"), false, 0},
      {NmeaSentence("PKRL100,0,,8,1,0"), false, 0},
      {NmeaSentence("PKRL100,0,0,8,1,0"), false, 0},
      {NmeaSentence("PKRL100,0,57x00,8,1,0"), false, 0},
  };
  for (const auto& c : cases) {
    int baud = 0;
    // `baud` is checked only on accepted lines; the cases expect a line rejected for a bad or
    // missing checksum, a nonzero second field, 7 data bits or an empty, zero or non-numeric rate.
    EXPECT_EQ(sim::ParseSwitchSentence(c.line, baud), c.valid) << c.line;
    if (c.valid) {
      EXPECT_EQ(baud, c.baud) << c.line;
    }
  }
}

// Drops the payload's first byte, its message id, leaving the text; the test checks that byte is
// kMidDevText first.
std::string TextOf(const Bytes& payload) { return std::string(payload.begin() + 1, payload.end()); }

TEST(SimCommands, AnswersAndChanges) {
  const sim::SimWorld world(7);
  Bytes reset(25, 0);
  reset[0] = 128;
  // `factory` is copied before reset[24] is set, so the two differ only in the last byte, 0x28
  // against 0x22, which the expected texts name as factory and warm start.
  Bytes factory = reset;
  factory[24] = 0x28;
  reset[24] = 0x22;
  Bytes toNmea(24, 0);
  toNmea[0] = 129;
  const struct {
    const char* name;
    Bytes command;
    sim::Reply::Then then;
    std::string firstText;  // of the payloads sent at once, if any
    size_t later;
  } cases[] = {
      {"warm reset", reset, sim::Reply::Then::kRestart, "Reset received: config 0x22 (warm start)",
       0},
      {"factory reset", factory, sim::Reply::Then::kFactoryRestart,
       "Reset received: config 0x28 (factory start)", 0},
      {"to NMEA", toNmea, sim::Reply::Then::kSwitchToNmea, "", 0},
      {"version poll", Hex("84 00"), sim::Reply::Then::kNothing, "", 1},
      {"clock poll", Hex("90 00"), sim::Reply::Then::kNothing, "", 1},
      {"negative elevation mask", Hex("8B FF F1 00 4B"), sim::Reply::Then::kNothing,
       "Elevation mask set: tracking -1.5 deg, navigation 7.5 deg", 0},
      {"SBAS", Hex("AA 7A 01 02 03 04 A0 B0 C0 D0"), sim::Reply::Then::kNothing,
       "SBAS set: PRN 122", 0},
      {"poll one byte short", Hex("84"), sim::Reply::Then::kNothing, "", 0},
      {"reset one byte long", Concat({reset, Hex("00")}), sim::Reply::Then::kNothing, "", 0},
      {"not a command", Hex("02 00"), sim::Reply::Then::kNothing, "", 0},
  };
  // Worked numbers: "FF F1" as a signed 16-bit value is -15, shown as -1.5 deg, and "00 4B" is 75,
  // shown as 7.5 deg; 0x7A is PRN 122. A poll one byte short and a reset one byte long must both
  // do nothing.
  for (const auto& c : cases) {
    const sim::Reply r = sim::HandleCommand(c.command, world);
    EXPECT_EQ(r.then, c.then) << c.name;
    EXPECT_EQ(r.later.size(), c.later) << c.name;
    if (c.firstText.empty()) {
      EXPECT_TRUE(r.now.empty()) << c.name;
      // What changes nothing says why, for --verbose.
      if (c.then == sim::Reply::Then::kNothing && c.later == 0) {
        EXPECT_FALSE(r.note.empty()) << c.name;
      }
    } else {
      // ASSERT ends the test here, so now[0] is never read from an empty list.
      ASSERT_FALSE(r.now.empty()) << c.name;
      EXPECT_EQ(r.now[0][0], sim::kMidDevText) << c.name;
      EXPECT_EQ(TextOf(r.now[0]), c.firstText) << c.name;
    }
  }
}

}  // namespace
