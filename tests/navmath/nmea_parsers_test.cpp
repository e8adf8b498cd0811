// The network output's sentences read by two NMEA 0183 parsers this project
// did not write (npm: @signalk/nmea0183-signalk and nmea-simple; the latter
// calls a differential fix "delta"), installed by
// nmea_parsers.sh into a temporary folder. Skipped, saying so, without npm or
// without the registry.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "navmath/nmea_set.h"
#include "tests/support/files.h"
#include "worked_records.h"

namespace {

// The worked position, moving, in week 2400.
NavMsg Moving(uint8_t mode1) {
  // Starts from the worked record and changes only what the cases vary: the first mode byte, plus
  // a satellite count of 2 when that byte is 0, as in the no-fix case.
  NavMsg nav = worked::PositionNav();
  nav.mode1 = mode1;
  nav.mode2 = 0x12;
  nav.week = 2400;
  nav.svCount = mode1 == 0 ? 2 : 7;
  // prn[2] stays 0 and is left out of the GSA list, while 130 is expected there as 43, which gives
  // [5,12,43].
  nav.prn[0] = 5;
  nav.prn[1] = 12;
  nav.prn[3] = 130;
  return nav;
}

// Splits a burst at each CRLF and drops the terminators; any text after the last CRLF is ignored.
std::vector<std::string> Sentences(const char* burst) {
  std::vector<std::string> out;
  std::string text(burst);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) break;
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

// Writes one line per sentence: the sentence, a tab, then the JSON the parsers should read from
// it. It then runs the script on that file. Exit code 77 skips the test and shows the script's
// output; any other nonzero code fails it.
TEST(NmeaThirdPartyParsers, ReadEverySentenceAsMeant) {
  const std::string position = R"("latitude":37.300005,"longitude":-121.899997)";
  const std::string date = R"("date":"2026-01-05")";
  const std::string moving = R"("speedKnots":21.9,"course":26.7)";
  struct Case {
    NavMsg nav;
    std::vector<std::string> want;  // GGA, RMC, VTG, GSA, ZDA
  };
  // The cases differ only in the first mode byte: a fix, one the second parser should name delta,
  // and no fix, where RMC warns and VTG is empty.
  const Case cases[] = {
      {Moving(0x04),
       {R"({"fixType":"fix","satellites":7,)" + position + "}",
        R"({"status":"valid",)" + date + "," + moving + "," + position + "}", "{" + moving + "}",
        R"({"fixMode":"3D","satellites":[5,12,43]})", "{" + date + "}"}},
      {Moving(0x84),
       {R"({"fixType":"delta","satellites":7,)" + position + "}",
        R"({"status":"valid",)" + date + "," + moving + "," + position + "}", "{" + moving + "}",
        R"({"fixMode":"3D","satellites":[5,12,43]})", "{" + date + "}"}},
      {Moving(0x00),
       {R"({"fixType":"none","satellites":2})", R"({"status":"warning",)" + date + "}", "{}",
        R"({"fixMode":"none","satellites":[5,12,43]})", "{" + date + "}"}},
  };
  testsupport::TempDir dir;
  const std::string path = dir.File("cases.txt");
  {
    std::ofstream out(path);
    GeoidModel geoid;
    for (const Case& c : cases) {
      char burst[kNmeaBurstMax];
      BuildNavBurst(c.nav, geoid, burst);
      const std::vector<std::string> sentences = Sentences(burst);
      // Sentences are paired with want by index, so the burst must hold all five in that order.
      ASSERT_EQ(sentences.size(), c.want.size());
      for (size_t i = 0; i < sentences.size(); ++i)
        out << sentences[i] << '\t' << c.want[i] << '\n';
    }
    // Five tracked channels with satellites 1 to 5 fill a first GSV sentence with four entries and
    // a second with one.
    TrackerMsg tracker{};
    for (int k = 0; k < 5; ++k) {
      tracker.channel[k].svid = static_cast<uint8_t>(k + 1);
      tracker.channel[k].elevation = 60;
      tracker.channel[k].azimuth = 100;
      for (uint8_t& cno : tracker.channel[k].cno) cno = 40;
    }
    char burst[kNmeaBurstMax];
    BuildGsvSentences(tracker, burst);
    const std::vector<std::string> gsv = Sentences(burst);
    ASSERT_EQ(gsv.size(), 2u);
    out << gsv[0] << "\t"
        << R"({"inView":5,"prns":[1,2,3,4]})" << '\n';
    out << gsv[1] << "\t"
        << R"({"inView":5,"prns":[5]})" << '\n';
  }
  const std::string command =
      "bash '" MIRAVO_SOURCE_DIR "/tests/navmath/nmea_parsers.sh' '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // A script killed by a signal gives -1 here, which fails the expectation below.
  const int status = pclose(pipe);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 77) GTEST_SKIP() << output;
  EXPECT_EQ(code, 0) << output;
}

}  // namespace
