// krel report's verdict and motion: a capture is ahead on a figure only when
// the difference is larger than the data can tell, link faults and bytes lost
// are judged too, and a receiver that moved is said to have moved next to the
// whole capture's figures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report_fixture.h"
#include "tests/tools/field_capture.h"
#include "tool_fixture.h"

namespace {

using namespace tooltest;
using namespace reporttest;

class KrelReportVerdict : public ReportTest {
 protected:
  // Ten minutes on a roof at 10 Hz, never moving.
  static FieldPlan Still() {
    FieldPlan plan;
    plan.seconds = 600;
    plan.navHz = 10;
    plan.firstFixAfter = 32;
    return plan;
  }
};

// The verdict's object of `figure` in the JSON block.
std::string VerdictOf(const std::string& json, const std::string& figure) {
  const size_t at = json.find("{\"figure\":\"" + figure + "\"", json.find("\"verdict\":["));
  if (at == std::string::npos) return "";
  return json.substr(at, json.find('}', at) - at + 1);
}

TEST_F(KrelReportVerdict, AheadOnlyBeyondWhatTheDataCanTell) {
  struct Case {
    const char* name;
    void (*change)(FieldPlan& beta);
    const char* figure;
    const char* ahead;    // the JSON value of "ahead"
    const char* outcome;  // the page's cell
  };
  const Case cases[] = {
      // The first fix 0.05 s later comes one message (0.1 s) later: no more
      // than the data can tell.
      {"ttff a message apart", [](FieldPlan& b) { b.firstFixAfter = 32.05; }, "ttff", "null",
       "<td>no clear difference</td>"},
      {"ttff 13 s apart", [](FieldPlan& b) { b.firstFixAfter = 45; }, "ttff", "\"alpha\"",
       "<td class=\"better\">alpha</td>"},
      {"cep50 of the same noise", [](FieldPlan&) {}, "cep50", "null",
       "<td>no clear difference</td>"},
      {"cep50 of four times the noise", [](FieldPlan& b) { b.noise = 6.0; }, "cep50", "\"alpha\"",
       "<td class=\"better\">alpha</td>"},
      {"cep50 of a receiver that drove",
       [](FieldPlan& b) {
         b.moving = {{200, 300}};
       },
       "cep50", "null", "<td>not judged: beta moved during its capture"},
      {"availability 0.5 points apart",
       [](FieldPlan& b) {
         b.fixLost = {{100, 103}};
       },
       "availability", "null", "<td>no clear difference</td>"},
      {"availability 5 points apart",
       [](FieldPlan& b) {
         b.fixLost = {{100, 130}};
       },
       "availability", "\"alpha\"", "<td class=\"better\">alpha</td>"},
      {"cno 0.3 dB-Hz apart", [](FieldPlan& b) { b.cnoOffset = 0.3; }, "cno", "null",
       "<td>no clear difference</td>"},
      {"cno 3 dB-Hz apart", [](FieldPlan& b) { b.cnoOffset = 3.0; }, "cno", "\"beta\"",
       "<td class=\"better\">beta</td>"},
      {"link faults 201 against 0", [](FieldPlan& b) { b.corruptFrames = 201; }, "linkFaults",
       "\"alpha\"", "<td class=\"better\">alpha</td>"},
      {"no link faults on either", [](FieldPlan&) {}, "linkFaults", "null",
       "<td>no clear difference</td>"},
  };
  const FieldPlan alpha = Still();
  ASSERT_TRUE(WriteFieldCapture(File("alpha.cap"), alpha));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FieldPlan beta = Still();
    beta.seed = 2;
    c.change(beta);
    ASSERT_TRUE(WriteFieldCapture(File("beta.cap"), beta));
    std::string page;
    const RunResult r =
        Report({"--label", "alpha", "--label", "beta", File("alpha.cap"), File("beta.cap")}, page);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string verdict = VerdictOf(ReportData(page), c.figure);
    ASSERT_FALSE(verdict.empty());
    EXPECT_EQ(JsonValue(verdict, "ahead"), c.ahead) << verdict;
    EXPECT_NE(JsonValue(verdict, "why"), "") << verdict;
    EXPECT_NE(JsonValue(verdict, "rule"), "") << verdict;
    // The page's row of the figure says the same.
    const size_t table = page.find("<table class=\"verdict\">");
    ASSERT_NE(table, std::string::npos);
    const std::string rows = page.substr(table, page.find("</table>", table) - table);
    EXPECT_NE(rows.find(c.outcome), std::string::npos) << rows;
  }
}

// Bytes lost and skipped join the verdict: a capture whose link dropped
// frames skipped their bytes, the clean one is ahead.
TEST_F(KrelReportVerdict, BytesLostJoinTheVerdict) {
  FieldPlan beta = Still();
  beta.corruptFrames = 201;
  ASSERT_TRUE(WriteFieldCapture(File("alpha.cap"), Still()));
  ASSERT_TRUE(WriteFieldCapture(File("beta.cap"), beta));
  std::string page;
  const RunResult r =
      Report({"--label", "alpha", "--label", "beta", File("alpha.cap"), File("beta.cap")}, page);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string json = ReportData(page);
  const double skipped = JsonNumber(json, "skippedBytes", CaptureAt(json, 1));
  const std::string verdict = VerdictOf(json, "bytesLost");
  EXPECT_EQ(JsonValue(verdict, "ahead"), skipped > 0 ? "\"alpha\"" : "null") << verdict;
  // The rules are stated next to the verdict.
  for (const char* rule : {"one fix per 10 s", "1 percentage point", "1 dB-Hz",
                           "navigation message interval", "more than twice"})
    EXPECT_NE(page.find(rule), std::string::npos) << rule;
}

// A drive in the capture: the whole capture's figures are said to spread over
// it, right above them, and the JSON tells how much of it was moving.
TEST_F(KrelReportVerdict, AMovingReceiverIsSaidToMove) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> moving;
    double movingFrom, movingTo;  // seconds the moving fixes cover
  };
  const Case cases[] = {
      {"still", {}, 0.0, 0.0},
      // The watch sees the drive 5 s after it starts and the calm 10 s after
      // it ends.
      {"a drive of 200 s", {{100, 300}}, 200.0, 210.0},
      {"two drives", {{100, 200}, {400, 450}}, 150.0, 165.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FieldPlan plan = Still();
    plan.moving = c.moving;
    ASSERT_TRUE(WriteFieldCapture(File("drive.cap"), plan));
    std::string page;
    const RunResult r = Report({File("drive.cap")}, page);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string json = ReportData(page);
    const double seconds = JsonNumber(json, "movingSeconds");
    EXPECT_GE(seconds, c.movingFrom);
    EXPECT_LE(seconds, c.movingTo);
    const double share = JsonNumber(json, "movingShare");
    EXPECT_NEAR(share, JsonNumber(json, "movingFixes") / JsonNumber(json, "validFixes"), 1e-9);
    const size_t heading = page.find("<h3>Position quality");
    const size_t figures = page.find("<th>CEP50</th>", heading);
    const size_t note = page.find("Moving: the circles describe a still receiver.");
    if (c.moving.empty()) {
      EXPECT_EQ(share, 0.0);
      EXPECT_EQ(note, std::string::npos);
    } else {
      EXPECT_GT(share, 0.0);
      ASSERT_NE(note, std::string::npos);
      EXPECT_GT(note, heading);
      EXPECT_LT(note, figures);
      EXPECT_NE(page.find("say nothing of its precision; the still stretches' figures below do"),
                std::string::npos);
    }
  }
}

}  // namespace
