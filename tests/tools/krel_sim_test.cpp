// krel sim, seen from the program's side of the wire: a real pseudo-terminal
// behind the COM link, read raw, decoded with the program's own codec.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "navmath/coords.h"
#include "tool_fixture.h"

using namespace tooltest;

namespace {

// Every complete line of `text` that starts with '$' has a good NMEA checksum;
// returns how many were checked.
int CheckNmeaLines(const std::string& text, std::string& bad) {
  // Scans from each '$' to the next CRLF, so several sentences packed into one read are each
  // checked on their own. Both good and bad lines add to the count.
  int checked = 0;
  size_t pos = 0;
  while (true) {
    size_t start = text.find('$', pos);
    if (start == std::string::npos) break;
    size_t end = text.find("\r\n", start);
    // A sentence still arriving at the end of the buffer stops the scan, so a partial read is
    // neither counted nor reported as bad.
    if (end == std::string::npos) break;
    std::string line = text.substr(start, end - start);
    pos = end + 2;
    size_t star = line.find('*');
    uint8_t x = 0;
    // The checksum is the XOR of every byte strictly between '$' and '*'; for "$A*41", 'A' is
    // 0x41, so the line passes. With no '*', star is npos and the loop runs to the end of the
    // line.
    for (size_t i = 1; i < star && i < line.size(); ++i) x ^= static_cast<uint8_t>(line[i]);
    char want[4];
    std::snprintf(want, sizeof want, "%02X", x);
    // The comparison is exact: lowercase hex, a missing '*' or any text after the two digits puts
    // the line in `bad`.
    if (star == std::string::npos || line.substr(star + 1) != want) bad += line + "\n";
    ++checked;
  }
  return checked;
}

// Starts a simulator on COM3 with seed 7, waits for its link in the ports folder and opens the
// link raw, so each test reads the same bytes the program would.
class KrelSim : public ::testing::Test {
 protected:
  std::string Link() const { return ports_.path() + "/COM3"; }

  // Extra options go after the fixed ones. The link is opened only once it exists as a symlink,
  // because the simulator creates it after it starts.
  void Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"sim", "--port", "3", "--seed", "7"};
    args.insert(args.end(), extra.begin(), extra.end());
    sim_ = std::make_unique<KrelProcess>(ports_.path(), args);
    ASSERT_TRUE(WaitFor([&] { return IsSymlink(Link()); })) << "no COM3 link";
    fd_ = OpenRaw(Link());
    ASSERT_GE(fd_, 0) << std::strerror(errno);
  }

  // Sends the proprietary sentence, with its checksum added by NmeaSentence, that the simulator
  // takes as the switch to binary frames; the binary tests expect message 2 after it.
  void SwitchToBinary() { WriteAll(fd_, NmeaSentence("PKRL100,0,57600,8,1,0")); }

  // The descriptor is closed before the simulator process is destroyed.
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    sim_.reset();
  }

  TempDir ports_;
  std::unique_ptr<KrelProcess> sim_;
  // -1 means nothing is open; tests that close fd_ themselves reset it so TearDown does not close
  // it a second time.
  int fd_ = -1;
};

TEST_F(KrelSim, SpeaksNmeaWithValidChecksumsUntilSwitched) {
  Start();
  Bytes in;
  auto has = [&](const char* what) {
    return std::string(in.begin(), in.end()).find(what) != std::string::npos;
  };
  // Only the count matters while waiting, so the bad lines go to a throwaway string; they are
  // collected below from the same buffer.
  ASSERT_TRUE(ReadUntil(fd_, in, [&](const Bytes&) {
    std::string ignored;
    return has("$GPGGA") && has("$GPRMC") && has("$GPGSV") &&
           CheckNmeaLines(std::string(in.begin(), in.end()), ignored) >= 6;
  }));
  std::string bad;
  EXPECT_GE(CheckNmeaLines(std::string(in.begin(), in.end()), bad), 6);
  EXPECT_EQ(bad, "");
  // No binary frame while in NMEA.
  StreamDecoder dec;
  // The NMEA text must hold no frame start, or the decoder would count a frame.
  dec.Feed(in);
  EXPECT_EQ(dec.frames, 0);
}

TEST_F(KrelSim, SwitchSentenceWithBadChecksumIsIgnored) {
  Start();
  std::string s = NmeaSentence("PKRL100,0,57600,8,1,0");
  // The sentence ends "*HH\r\n", so size-3 is the second checksum digit; swapping it between '0'
  // and '1', or setting it to '0' otherwise, always changes it.
  s[s.size() - 3] = s[s.size() - 3] == '0' ? '1' : '0';  // spoil the checksum
  WriteAll(fd_, s.data(), s.size());
  // 24 is exactly the length of this literal, CRLF included.
  WriteAll(fd_, std::string("$PKRL100,0,57600,8,1,0\r\n").data(), 24);  // no checksum at all
  Bytes in;
  StreamDecoder dec;
  // Two more NMEA epochs, and still no frame.
  ASSERT_TRUE(ReadUntil(fd_, in, [&](const Bytes& b) {
    // Waits for three GGA sentences so the simulator has had time to act on both writes before the
    // check that no frame came.
    std::string t(b.begin(), b.end());
    size_t first = t.find("$GPGGA");
    return first != std::string::npos && t.find("$GPGGA", first + 1) != std::string::npos &&
           t.find("$GPGGA", t.find("$GPGGA", first + 1) + 1) != std::string::npos;
  }));
  dec.Feed(in);
  EXPECT_EQ(dec.frames, 0);
}

TEST_F(KrelSim, BinaryNavigationAndTrackingDecode) {
  Start();
  SwitchToBinary();
  StreamDecoder dec;
  // Messages 2, 4 and 9 must all arrive before the checks, so every record read below is present.
  ASSERT_TRUE(ReadDecoded(fd_, dec, [&] { return dec.Has(2) && dec.Has(4) && dec.Has(9); }));
  EXPECT_EQ(dec.rejected, 0);

  // The record bytes are read in place as the codec's NavMsg layout.
  const auto& nav = *reinterpret_cast<const NavMsg*>(dec.Last(2)->record);
  EXPECT_EQ(nav.mode1 & 0x07, 4) << "3D fix";
  EXPECT_TRUE(nav.mode2 & 0x10) << "velocity valid";
  EXPECT_GE(nav.svCount, 4);
  // The solution's satellites come first, as the Position page reads them.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(nav.prn[i] != 0, i < nav.svCount) << "slot " << i;
  double lat = 0, lon = 0, height = 0, speed = 0;
  ConvertNavSolution(nav, &lat, &lon, &height, &speed, nullptr);
  EXPECT_NEAR(lat, 37.3, 0.01);
  EXPECT_NEAR(lon, -121.9, 0.01);
  EXPECT_NEAR(height, 30.0, 5.0);
  EXPECT_GT(speed, 5.0);
  EXPECT_LT(speed, 30.0);

  const auto& trk = *reinterpret_cast<const TrackerMsg*>(dec.Last(4)->record);
  int tracked = 0;
  for (const TrackerChannel& c : trk.channel) {
    // A channel counts as tracked when it has an svid, any of the 0x33 state bits set and a
    // positive first cno. The range checks below run on every channel, empty ones included.
    if (c.svid != 0 && (c.state & 0x33) && c.cno[0] > 0) ++tracked;
    EXPECT_LE(c.azimuth, 239);
    EXPECT_LE(c.elevation, 180);
  }
  EXPECT_GE(tracked, 4);
  // The tracker and navigation messages of one epoch must carry the same tow.
  EXPECT_EQ(trk.tow, nav.tow);
}

TEST_F(KrelSim, PositionMovesAndTimeAdvances) {
  Start({"--rate", "10"});
  SwitchToBinary();
  StreamDecoder dec;
  int navs = 0;
  // The count is rebuilt on every call because the message list only grows between calls.
  ASSERT_TRUE(ReadDecoded(fd_, dec, [&] {
    navs = 0;
    for (const auto& m : dec.messages) navs += m->mid == 2;
    return navs >= 5;
  }));
  std::vector<const NavMsg*> list;
  for (const auto& m : dec.messages)
    if (m->mid == 2) list.push_back(reinterpret_cast<const NavMsg*>(m->record));
  for (size_t i = 1; i < list.size(); ++i) {
    // A step of 100 in tow per solution means tow counts hundredths of a second.
    EXPECT_EQ(list[i]->tow, list[i - 1]->tow + 100) << "one second per solution";
    double dx = list[i]->x - list[i - 1]->x, dy = list[i]->y - list[i - 1]->y,
           dz = list[i]->z - list[i - 1]->z;
    // Straight-line distance between consecutive positions, held to the same 5 to 30 bounds as the
    // speed above.
    double step = std::sqrt(dx * dx + dy * dy + dz * dz);
    EXPECT_GT(step, 5.0);
    EXPECT_LT(step, 30.0);
  }
}

// Each command the sim takes, and what it answers.
struct CommandCase {
  const char* name;
  Bytes payload;
  uint32_t answerMid;
  const char* textPart;  // in the answer's text, when it has one
};

// Reuses KrelSim's start, link and teardown for each command case.
class KrelSimCommands : public KrelSim, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(KrelSimCommands, Answered) {
  const CommandCase& c = GetParam();
  Start({"--rate", "4"});
  SwitchToBinary();
  StreamDecoder dec;
  // Waiting for a navigation message proves the switch to binary took effect; clearing the list
  // keeps messages from before the command from satisfying the check.
  ASSERT_TRUE(ReadDecoded(fd_, dec, [&] { return dec.Has(2); }));
  dec.messages.clear();
  WriteAll(fd_, MakeFrame(c.payload));
  auto answered = [&] {
    for (const auto& m : dec.messages) {
      if (m->mid != c.answerMid) continue;
      // With no expected text, any message with the answer's mid counts.
      if (c.textPart == nullptr) return true;
      // The answer text is taken from the record using its length, so it needs no terminating
      // zero.
      std::string text(reinterpret_cast<const char*>(m->record), static_cast<size_t>(m->length));
      if (text.find(c.textPart) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(ReadDecoded(fd_, dec, answered)) << c.name;
}

// Each case's name becomes the test's name suffix.
INSTANTIATE_TEST_SUITE_P(
    All, KrelSimCommands,
    ::testing::Values(
        CommandCase{"version_poll", {132, 0}, 6, "KREL-SIM"},
        CommandCase{"clock_poll", {144, 0}, 7, nullptr},
        CommandCase{
            "hot_start",
            {128, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20},
            255,
            "Reset received: config 0x20"},
        CommandCase{
            "dop_mask", {137, 1, 8, 10, 12}, 255, "DOP mask set: mode 1, GDOP 8, PDOP 10, HDOP 12"},
        CommandCase{"elevation_mask",
                    {139, 0, 50, 0, 75},
                    255,
                    "Elevation mask set: tracking 5.0 deg, navigation 7.5 deg"},
        CommandCase{"power_mask",
                    {140, 28, 30},
                    255,
                    "Power mask set: tracking 28 dB-Hz, navigation 30 dB-Hz"}),
    [](const ::testing::TestParamInfo<CommandCase>& i) { return std::string(i.param.name); });

TEST_F(KrelSim, SwitchToNmeaMessageReturnsToNmea) {
  Start({"--rate", "4"});
  SwitchToBinary();
  StreamDecoder dec;
  ASSERT_TRUE(ReadDecoded(fd_, dec, [&] { return dec.Has(2); }));
  // The whole message 129 payload is sent; the test only checks that GGA sentences come back.
  Bytes toNmea = {129, 2, 1, 1, 0, 1, 1, 1, 5, 1, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0x12, 0xC0};
  WriteAll(fd_, MakeFrame(toNmea));
  Bytes in;
  EXPECT_TRUE(ReadUntil(fd_, in, [](const Bytes& b) {
    return std::string(b.begin(), b.end()).find("$GPGGA") != std::string::npos;
  }));
}

TEST_F(KrelSim, FaultOptionsSpoilSomeFramesButNotAll) {
  Start({"--rate", "20", "--garbage", "--bad-checksum"});
  SwitchToBinary();
  // Count well-formed frames whose checksum is wrong, and bytes outside frames.
  Bytes raw;
  StreamDecoder dec;
  int badSums = 0, junk = 0;
  // Re-parses the whole raw buffer on each call. A frame is A0 A2, a big-endian length n, n
  // payload bytes, a two-byte sum, then B0 B3: for n = 3 the trailer sits at i+9 and i+10, and the
  // frame takes 11 bytes.
  auto scan = [&] {
    badSums = 0;
    junk = 0;
    size_t start = 0;
    // Skip the NMEA that came before the switch.
    std::string text(raw.begin(), raw.end());
    // Binary data starts after the last CRLF in the buffer, which ends the NMEA sent before the
    // switch.
    size_t lastCrLf = text.rfind("\r\n");
    if (lastCrLf != std::string::npos) start = lastCrLf + 2;
    for (size_t i = start; i < raw.size();) {
      if (i + 8 <= raw.size() && raw[i] == 0xA0 && raw[i + 1] == 0xA2) {
        size_t n = static_cast<size_t>(raw[i + 2]) << 8 | raw[i + 3];
        // A length outside 1 to 1014, or a trailer not in place, makes the start byte junk, and
        // the scan resumes one byte later.
        if (n >= 1 && n <= 1014 && i + n + 8 <= raw.size() && raw[i + n + 6] == 0xB0 &&
            raw[i + n + 7] == 0xB3) {
          uint32_t sum = 0;
          for (size_t k = 0; k < n; ++k) sum += raw[i + 4 + k];
          uint32_t word = static_cast<uint32_t>(raw[i + 4 + n]) << 8 | raw[i + 5 + n];
          // Only the low 15 bits of the payload sum and of the checksum word are compared.
          if ((sum & 0x7FFF) != (word & 0x7FFF)) ++badSums;
          i += n + 8;
          continue;
        }
      }
      ++junk;
      ++i;
    }
    return badSums > 0 && junk > 0 && dec.Has(2) && dec.Has(4);
  };
  // Passing &raw keeps the undecoded bytes for scan alongside the decoder's messages.
  EXPECT_TRUE(ReadDecoded(fd_, dec, scan, 15000, &raw))
      << "bad sums " << badSums << ", junk " << junk;
}

TEST_F(KrelSim, TermRemovesTheLink) {
  Start();
  // Only a hang fails: an instrumented simulator on a loaded machine ends slowly.
  EXPECT_EQ(sim_->Stop(60000), 0);
  // On a clean exit the simulator must remove its COM3 link.
  EXPECT_FALSE(IsSymlink(Link()));
}

TEST_F(KrelSim, ReplacesAStaleLink) {
  // A link to a missing device is put in place before the start. The open is retried because the
  // link may still point at it for a while.
  ASSERT_EQ(symlink("/nonexistent/device", Link().c_str()), 0);
  sim_ =
      std::make_unique<KrelProcess>(ports_.path(), std::vector<std::string>{"sim", "--port", "3"});
  ASSERT_TRUE(WaitFor([&] {
    fd_ = OpenRaw(Link());
    return fd_ >= 0;
  }));
  Bytes in;
  EXPECT_TRUE(ReadUntil(fd_, in, [](const Bytes& b) { return b.size() > 20; }));
}

TEST_F(KrelSim, HangupThenNewDeviceBehindTheLink) {
  Start({"--hangup-after", "2", "--down-for", "1"});
  // The device hangs up under the open descriptor.
  bool hungUp = WaitFor([&] {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      if (p.revents & POLLHUP) return true;
      uint8_t buf[512];
      (void)!read(fd_, buf, sizeof buf);
    }
    return false;
  });
  ASSERT_TRUE(hungUp);
  close(fd_);
  fd_ = -1;
  // A new device comes up behind the same link and speaks NMEA again. Until
  // then the link leads nowhere (or to the dead device): try again.
  bool renewed = WaitFor(
      [&] {
        // Each attempt opens the link anew and gives the new device 2 seconds to send GGA, within
        // 15 seconds overall.
        int fd = OpenRaw(Link());
        if (fd < 0) return false;
        Bytes in;
        bool nmea = ReadUntil(
            fd, in,
            [](const Bytes& b) {
              return std::string(b.begin(), b.end()).find("$GPGGA") != std::string::npos;
            },
            2000);
        close(fd);
        return nmea;
      },
      15000);
  EXPECT_TRUE(renewed);
}

// Every case must exit with 2 and print a message; the last argument names the case in a failure.
TEST(KrelSimArguments, BadArgumentsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"sim"},
      {"sim", "--port"},
      {"sim", "--port", "0"},
      {"sim", "--port", "x"},
      {"sim", "--port", "1", "--rate", "0"},
      {"sim", "--port", "1", "--hangup-after", "-1"},
      {"sim", "--port", "1", "--seed", "abc"},
      {"sim", "--port", "1", "--bogus"},
      // Numbers are read whole: no blanks, junk, bare signs, hexadecimal or
      // infinities.
      {"sim", "--port", " 5"},
      {"sim", "--port", "5x"},
      {"sim", "--port", ""},
      {"sim", "--port", "+-"},
      {"sim", "--port", "0x5"},
      {"sim", "--port", "1", "--rate", " 2"},
      {"sim", "--port", "1", "--rate", "2 "},
      {"sim", "--port", "1", "--rate", "0x2"},
      {"sim", "--port", "1", "--rate", "inf"},
      {"sim", "--port", "1", "--rate", "nan"},
      {"sim", "--port", "1", "--rate", "2e"},
      {"sim", "--port", "1", "--down-for", "2s"},
      {"sim", "--port", "1", "--seed", "+-1"},
  };
  for (const auto& args : cases) {
    const RunResult r = RunKrel(args);
    EXPECT_EQ(r.exitCode, 2) << args.back();
    EXPECT_FALSE(r.err.empty()) << "a message for " << args.back();
  }
}

// Help exits with 0 and mentions each listed option somewhere in its output.
TEST(KrelSimArguments, HelpDocumentsEveryOption) {
  const RunResult help = RunKrel({"sim", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* option : {"--port", "--rate", "--garbage", "--bad-checksum", "--hangup-after",
                             "--down-for", "--seed", "--verbose"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

}  // namespace
