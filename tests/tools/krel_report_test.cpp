// krel report: its figures equal what krel stats and krel decode print for the
// same capture; damaged and odd inputs answered as krel decode answers them;
// pages that say what is missing; the comparison of captures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "report_fixture.h"
#include "tests/tools/field_capture.h"
#include "tool_fixture.h"

namespace {

using namespace tooltest;
using namespace reporttest;

std::string Format3(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", v);
  return text;
}

// A line "name: value" of krel stats, the number at its start.
double StatsFigure(const std::string& out, const std::string& name) {
  const size_t at = out.find(name + ": ");
  return at == std::string::npos ? -1e300
                                 : std::strtod(out.c_str() + at + name.size() + 2, nullptr);
}

class KrelReport : public ReportTest {
 protected:
  // A roof capture that moves once and loses its fix once.
  FieldPlan Roof() {
    FieldPlan plan;
    plan.seconds = 600;
    plan.firstFixAfter = 30;
    plan.fixLost = {{200, 230}};
    plan.moving = {{300, 400}};
    return plan;
  }
};

TEST_F(KrelReport, FiguresEqualKrelStatsAndDecodeOnTheSameCapture) {
  const FieldPlan plan = Roof();
  ASSERT_TRUE(WriteFieldCapture(File("roof.cap"), plan));
  std::string page;
  const RunResult r = Report({File("roof.cap")}, page);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string json = ReportData(page);
  ASSERT_FALSE(json.empty());

  const RunResult stats = RunKrel({"stats", File("roof.cap")});
  ASSERT_EQ(stats.exitCode, 0) << stats.err;
  const size_t position = json.find("\"position\":");
  EXPECT_EQ(JsonNumber(json, "count", position), StatsFigure(stats.out, "count"));
  for (const char* name : {"cep50", "cep95"})
    EXPECT_EQ(Format3(JsonNumber(json, name, position)), Format3(StatsFigure(stats.out, name)))
        << name;
  EXPECT_EQ(Format3(JsonNumber(json, "drms2", position)), Format3(StatsFigure(stats.out, "2drms")));

  // The link figures, as krel decode --stats prints its totals.
  const RunResult decode = RunKrel({"decode", "--stats", File("roof.cap")});
  ASSERT_EQ(decode.exitCode, 0) << decode.err;
  char totals[256];
  std::snprintf(totals, sizeof totals,
                "| bytes %.0f | checksum %.0f length %.0f end %.0f skipped %.0f",
                JsonNumber(json, "bytes"), JsonNumber(json, "checksumFaults"),
                JsonNumber(json, "lengthFaults"), JsonNumber(json, "endFaults"),
                JsonNumber(json, "skippedBytes"));
  EXPECT_NE(decode.err.find(totals), std::string::npos) << decode.err << "\n" << totals;
  char frames[64];
  std::snprintf(frames, sizeof frames, "frames %.0f (2:%.0f 4:%.0f 6:%.0f)",
                JsonNumber(json, "framesTotal"), JsonNumber(json, "2"), JsonNumber(json, "4"),
                JsonNumber(json, "6"));
  EXPECT_NE(decode.err.find(frames), std::string::npos) << decode.err << "\n" << frames;

  // Known by construction: the first validated 3D fix comes in the record
  // read 30.05 s after the first; the fix lost at 200 s is back at 230 s.
  EXPECT_NEAR(JsonNumber(json, "ttffSeconds"), 30.05, 1e-6);
  EXPECT_NEAR(JsonNumber(json, "seconds", json.find("fixesAfterLoss")), 30.0, 1e-6);
  EXPECT_EQ(JsonNumber(json, "navigationMessages"), 600);
  EXPECT_EQ(JsonNumber(json, "validFixes"), 540);
  EXPECT_NEAR(JsonNumber(json, "availabilityPercent"), 90.0, 1e-9);
  EXPECT_EQ(JsonValue(json, "softwareVersion"), "\"GSW2.5.0ES-KREL 2.7\"");
  EXPECT_EQ(JsonValue(json, "startUtc"), "\"2026-01-07T11:19:47.00Z\"");
  // Still: 30-200 s, 230-300 s, 400-600 s; the moving and the lost fix split them.
  const std::string still = json.substr(json.find("\"stillStretches\""));
  // Each stretch from its first still fix to its last: the second ends with
  // the last slow fix before the drive (not when the watch saw the motion, 5 s
  // later), the third begins with the first fix after it (not when the watch
  // saw the calm, 10 s later).
  const char* bounds[][2] = {{"2026-01-07T11:20:17.00Z", "2026-01-07T11:23:06.00Z"},
                             {"2026-01-07T11:23:37.00Z", "2026-01-07T11:24:46.00Z"},
                             {"2026-01-07T11:26:27.00Z", "2026-01-07T11:29:46.00Z"}};
  size_t at = 0;
  for (const auto& b : bounds) {
    at = still.find("\"start\"", at + 1);
    EXPECT_EQ(JsonValue(still, "start", at), std::string("\"") + b[0] + "\"");
    EXPECT_EQ(JsonValue(still, "end", at), std::string("\"") + b[1] + "\"");
  }
  size_t stretches = 0;
  for (size_t at = still.find("\"start\"");
       at != std::string::npos && at < still.find("\"satellites\"");
       at = still.find("\"start\"", at + 1))
    ++stretches;
  EXPECT_EQ(stretches, 3u);
}

// Damaged, truncated, empty and non-capture input: the messages and exit
// status of krel decode, with the command's name.
TEST_F(KrelReport, OddInputIsAnsweredAsKrelDecodeAnswersIt) {
  FieldPlan plan;
  plan.seconds = 120;
  ASSERT_TRUE(WriteFieldCapture(File("good.cap"), plan));
  const std::string good = ReadFile(File("good.cap"));
  std::string damaged = good;
  damaged[damaged.size() / 2] ^= 0x5a;
  // krel decode prints nothing and exits 0 for an empty or text file; the
  // report says the same words but, with nothing to show, writes no page.
  const struct {
    const char* name;
    std::string bytes;
    int decodeStatus, status;
  } cases[] = {
      {"damaged.cap", damaged, 1, 1},
      {"truncated.cap", good.substr(0, good.size() - 100), 1, 1},
      {"empty.cap", "", 0, 2},
      {"text.txt", "not a capture, only some words\n", 0, 2},
      {"header-only.cap", good.substr(0, 12), 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFile(File(c.name), Bytes(c.bytes.begin(), c.bytes.end())));
    const RunResult decode = RunKrel({"decode", File(c.name)});
    std::string page;
    const RunResult report = Report({File(c.name)}, page);
    EXPECT_EQ(decode.exitCode, c.decodeStatus) << decode.err;
    EXPECT_EQ(report.exitCode, c.status) << report.err;
    std::string expected = decode.err;
    for (size_t at = expected.find("krel decode:"); at != std::string::npos;
         at = expected.find("krel decode:", at))
      expected.replace(at, 12, "krel report:");
    EXPECT_EQ(report.err, expected);
    // A page for what could be read; none for what could not.
    EXPECT_EQ(page.empty(), c.status == 2);
    // Damage breaks the plotted lines: a null point in the plots' data.
    const size_t plots = page.find("id=\"report-plots\"");
    if (c.status == 1) {
      ASSERT_NE(plots, std::string::npos);
      EXPECT_NE(page.find(",null", plots), std::string::npos);
      EXPECT_NE(page.find("The capture is damaged"), std::string::npos);
    }
  }
  const RunResult missing = RunKrel({"report", "-o", File("x.html"), File("missing.cap")});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("krel report: cannot open '" + File("missing.cap") + "'"),
            std::string::npos)
      << missing.err;
}

// A capture without fixes or without binary messages says so instead of
// showing empty drawings; a missing chart library is named on the page.
TEST_F(KrelReport, PagesSayWhatIsMissing) {
  FieldPlan nmea;
  nmea.seconds = 60;
  nmea.nmeaOnly = true;
  nmea.version.clear();
  FieldPlan nofix;
  nofix.seconds = 60;
  nofix.firstFixAfter = 1000;
  ASSERT_TRUE(WriteFieldCapture(File("nmea.cap"), nmea));
  ASSERT_TRUE(WriteFieldCapture(File("nofix.cap"), nofix));
  const struct {
    const char* file;
    const char* says;
  } cases[] = {{"nmea.cap", "spoke only NMEA"}, {"nofix.cap", "never a valid fix"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string page;
    const RunResult r = Report({File(c.file)}, page);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(page.find(c.says), std::string::npos);
    EXPECT_EQ(page.find("class=\"chart scatter\""), std::string::npos);
    EXPECT_EQ(page.find("id=\"hdop-0\""), std::string::npos);
    EXPECT_EQ(JsonValue(ReportData(page), "position"), "null");
  }
  std::string page;
  const RunResult r = Report({"--chart-library", File("none.js"), File("nofix.cap")}, page);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("cannot read the chart library"), std::string::npos) << r.err;
  EXPECT_NE(page.find("The time plots are missing"), std::string::npos);
}

// Two receivers on one roof: figures side by side, a verdict, shared plots;
// captures that never overlap are compared on their figures only.
TEST_F(KrelReport, CapturesAreComparedSideBySide) {
  FieldPlan a = Roof();
  FieldPlan b = Roof();
  b.firstFixAfter = 45;
  b.noise = 4.0;
  b.cnoOffset = -4.0;
  b.seed = 2;
  FieldPlan later = b;
  later.tow += 7200;
  ASSERT_TRUE(WriteFieldCapture(File("a.cap"), a));
  ASSERT_TRUE(WriteFieldCapture(File("b.cap"), b));
  ASSERT_TRUE(WriteFieldCapture(File("later.cap"), later));
  std::string page;
  RunResult r = Report({"--label", "alpha", "--label", "beta", File("a.cap"), File("b.cap")}, page);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string json = ReportData(page);
  EXPECT_EQ(JsonValue(json, "label", CaptureAt(json, 1)), "\"beta\"");
  EXPECT_GT(JsonNumber(json, "sharedMeanCno"),
            JsonNumber(json, "sharedMeanCno", CaptureAt(json, 1)));
  // Both moved once, so their CEP50 is not judged.
  for (const char* verdict :
       {"Time to first fix</td><td class=\"better\">alpha", "CEP50</td><td>not judged",
        "Fix availability</td><td class=\"better\">alpha",
        "Mean C/No of the shared satellites</td><td class=\"better\">alpha"})
    EXPECT_NE(page.find(verdict), std::string::npos) << verdict;
  EXPECT_NE(page.find("<th>beta &#8722; alpha</th>"), std::string::npos);
  EXPECT_NE(page.find("<td>+15.00</td>"), std::string::npos);  // TTFF 45.05 against 30.05
  for (const char* chart : {"cmp-sats", "cmp-hdop", "cmp-error", "cmp-cno"})
    EXPECT_NE(page.find(std::string("id=\"") + chart + "\""), std::string::npos) << chart;
  EXPECT_EQ(page.find("do not share any time"), std::string::npos);

  r = Report({File("a.cap"), File("later.cap")}, page);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(page.find("do not share any time"), std::string::npos);
  EXPECT_EQ(page.find("id=\"cmp-"), std::string::npos);
}

// A day of fixes gives a page well under 5 MB: the plots are thinned, the
// figures are not.
TEST_F(KrelReport, ADayStaysASmallPage) {
  FieldPlan day;
  day.seconds = 86400;
  day.moving = {{3600, 7200}, {40000, 41000}};
  ASSERT_TRUE(WriteFieldCapture(File("day.cap"), day));
  std::string page;
  const RunResult r = Report({File("day.cap")}, page);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_LT(page.size(), 5u * 1000 * 1000);
  EXPECT_EQ(JsonNumber(ReportData(page), "validFixes"), 86400);
}

}  // namespace
