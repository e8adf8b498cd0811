// krel report's plots show only what happened: a silence of the receiver
// breaks every time series inside it (and nothing else breaks them), the link
// faults are counts per bucket that add up to krel decode --stats, counts
// take whole-number axes, and the colours are the workbench's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "navmath/plot_colours.h"
#include "report_fixture.h"
#include "tests/tools/field_capture.h"
#include "tool_fixture.h"

namespace {

using namespace tooltest;
using namespace reporttest;

// The plots' JSON block of a page.
std::string PlotsBlock(const std::string& page) {
  const std::string open = "<script type=\"application/json\" id=\"report-plots\">";
  const size_t from = page.find(open);
  if (from == std::string::npos) return "";
  return page.substr(from + open.size(), page.find("</script>", from) - from - open.size());
}

// The text of chart `id` in the block ("" when there is none).
std::string ChartText(const std::string& plots, const std::string& id) {
  const size_t at = plots.find("{\"id\":\"" + id + "\"");
  if (at == std::string::npos) return "";
  const size_t end = plots.find("{\"id\":", at + 1);
  return plots.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

struct Point {
  double t;
  std::optional<double> v;  // none: the line breaks
};

// Every series of a chart: its label and points.
std::vector<std::pair<std::string, std::vector<Point>>> Series(const std::string& chart) {
  std::vector<std::pair<std::string, std::vector<Point>>> out;
  for (size_t at = chart.find("{\"label\":"); at != std::string::npos;
       at = chart.find("{\"label\":", at + 1)) {
    const std::string label = JsonValue(chart, "label", at);
    std::vector<Point> points;
    const size_t data = chart.find("\"data\":[", at) + 8;
    const char* p = chart.c_str() + data;
    while (*p != ']') {
      char* end = nullptr;
      const double t = std::strtod(p, &end);
      p = end + 1;  // the comma
      std::optional<double> v;
      if (std::string(p, 4) == "null") {
        p += 4;
      } else {
        v = std::strtod(p, &end);
        p = end;
      }
      points.push_back({t, v});
      if (*p == ',') ++p;
    }
    out.emplace_back(label.substr(1, label.size() - 2), points);
  }
  return out;
}

// The page time of plan second `s`: UTC of the receiver's time less the page's t0.
double PageTime(const FieldPlan& plan, double t0, double s) {
  return 315964800.0 + plan.week * 604800.0 + plan.tow - 13.0 + s - t0;
}

class KrelReportPlots : public ::testing::Test {
 protected:
  std::string Report(const FieldPlan& plan, const std::string& name) {
    EXPECT_TRUE(WriteFieldCapture(dir_.File(name), plan));
    const RunResult r = RunKrel({"report", "-o", dir_.File("report.html"), dir_.File(name)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ReadFile(dir_.File("report.html"));
  }
  TempDir dir_;
};

// A receiver silent for 44 s (no loss, no damage in the capture): each time
// series has one break, inside the silence, at 10 Hz and at 1 Hz alike.
TEST_F(KrelReportPlots, ASilenceOfTheReceiverBreaksEverySeriesInsideIt) {
  for (int navHz : {10, 1}) {
    SCOPED_TRACE("navigation at " + std::to_string(navHz) + " Hz");
    FieldPlan plan;
    plan.seconds = 600;
    plan.navHz = navHz;
    plan.silent = {{200, 244}};
    const std::string plots = PlotsBlock(Report(plan, "silent.cap"));
    const double t0 = JsonNumber(plots, "t0");
    const double from = PageTime(plan, t0, 200 - 1.0 / navHz), to = PageTime(plan, t0, 244);
    int seen = 0;
    for (const char* id : {"sats-0", "mode-0", "hdop-0", "speed-0", "alt-0", "cno-0"}) {
      const std::string chart = ChartText(plots, id);
      ASSERT_NE(chart, "") << id;
      for (const auto& [label, points] : Series(chart)) {
        SCOPED_TRACE(std::string(id) + " " + label);
        ++seen;
        std::vector<double> breaks;
        for (const Point& p : points) {
          if (!p.v) breaks.push_back(p.t);
          // Nothing drawn where nothing came.
          if (p.v) {
            EXPECT_FALSE(p.t > from + 0.05 && p.t < to - 0.05) << p.t;
          }
        }
        ASSERT_EQ(breaks.size(), 1u);
        EXPECT_GT(breaks[0], from);
        EXPECT_LT(breaks[0], to);
      }
    }
    EXPECT_GE(seen, 6 + 12);
  }
}

// A line's faults in several minutes: every fault counted once, in the bucket
// of its time; bytes skipped on a plot of their own. A long capture's buckets
// merge, and the title says how wide they are.
TEST_F(KrelReportPlots, LinkFaultsPerBucketAddUpToKrelDecodeStats) {
  const struct {
    const char* name;
    double seconds;
    double bucket;
    const char* per;
  } cases[] = {{"half an hour", 1800, 60, "per minute"}, {"20 hours", 72000, 120, "per 2 minutes"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FieldPlan plan;
    plan.seconds = c.seconds;
    plan.version.clear();
    plan.junk = {{30.5, 13271, 3}, {95.2, 936, 1}, {96.7, 10, 2}, {c.seconds - 100, 40, 5}};
    const std::string page = Report(plan, "junk.cap");
    const RunResult decode = RunKrel({"decode", "--stats", dir_.File("junk.cap")});
    unsigned long long checksum = 0, length = 0, end = 0, skipped = 0;
    const size_t at = decode.err.find("checksum ");
    ASSERT_NE(at, std::string::npos) << decode.err;
    ASSERT_EQ(
        std::sscanf(decode.err.c_str() + at, "checksum %llu length %llu end %llu skipped %llu",
                    &checksum, &length, &end, &skipped),
        4);
    EXPECT_EQ(checksum, 11u);
    const std::string plots = PlotsBlock(page);
    const std::string faults = ChartText(plots, "link-0"), bytes = ChartText(plots, "bytes-0");
    ASSERT_NE(faults, "");
    ASSERT_NE(bytes, "");
    for (const std::string& chart : {faults, bytes}) {
      EXPECT_EQ(JsonNumber(chart, "bucket"), c.bucket);
      EXPECT_EQ(JsonValue(chart, "integer"), "true");
    }
    EXPECT_NE(page.find(std::string("Link faults ") + c.per + "</h3>"), std::string::npos);
    EXPECT_NE(page.find(std::string("Bytes skipped ") + c.per + "</h3>"), std::string::npos);
    std::map<std::string, double> sums;
    for (const std::string& chart : {faults, bytes})
      for (const auto& [label, points] : Series(chart))
        for (const Point& p : points) {
          ASSERT_TRUE(p.v.has_value());
          // Whole counts at the start of their bucket.
          EXPECT_EQ(*p.v, std::floor(*p.v));
          sums[label] += *p.v;
        }
    EXPECT_EQ(sums["checksum"], static_cast<double>(checksum));
    EXPECT_EQ(sums["length"], static_cast<double>(length));
    EXPECT_EQ(sums["end"], static_cast<double>(end));
    EXPECT_EQ(sums["skipped bytes"], static_cast<double>(skipped));
    EXPECT_EQ(sums["capture damage"], 0.0);
    // Each bucket holds the bad frames of its own time (a bucket starts at a
    // whole multiple of its width from the first record), and no other.
    const double t0 = JsonNumber(plots, "t0");
    std::map<double, double> expected, plotted;
    for (const FieldPlan::Junk& j : plan.junk)
      expected[std::floor(std::floor(j.at) / c.bucket) * c.bucket + PageTime(plan, t0, 0)] +=
          j.badChecksums;
    for (const auto& [label, points] : Series(faults))
      if (label == "checksum")
        for (const Point& p : points)
          if (*p.v != 0) plotted[p.t] += *p.v;
    EXPECT_EQ(plotted, expected);
  }
}

// Counts take whole-number ticks, the fix mode its named steps; the values of
// the mode series are steps it names.
TEST_F(KrelReportPlots, CountsHaveIntegerAxesAndTheFixModeNamedSteps) {
  FieldPlan plan;
  plan.seconds = 300;
  plan.firstFixAfter = 20;
  const std::string plots = PlotsBlock(Report(plan, "roof.cap"));
  for (const char* id : {"sats-0", "mode-0", "link-0", "bytes-0"})
    EXPECT_EQ(JsonValue(ChartText(plots, id), "integer"), "true") << id;
  for (const char* id : {"hdop-0", "speed-0", "alt-0", "cno-0"})
    EXPECT_EQ(JsonValue(ChartText(plots, id), "integer"), "false") << id;
  const std::string mode = ChartText(plots, "mode-0");
  EXPECT_NE(
      mode.find(
          "\"steps\":[\"none\",\"1 SV\",\"2 SV\",\"2D\",\"3D\",\"2D LSQ\",\"3D LSQ\",\"DR\"]"),
      std::string::npos)
      << mode;
  std::set<double> values;
  for (const auto& [label, points] : Series(mode))
    for (const Point& p : points)
      if (p.v) values.insert(*p.v);
  EXPECT_EQ(values, (std::set<double>{0.0, 4.0}));
}

// The satellites' and the circles' colours are the workbench's.
TEST_F(KrelReportPlots, ColoursAreTheWorkbenchs) {
  FieldPlan plan;
  plan.seconds = 300;
  const std::string page = Report(plan, "roof.cap");
  const auto hex = [](Rgb c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return std::string(text);
  };
  const std::string cno = ChartText(PlotsBlock(page), "cno-0");
  int satellites = 0;
  for (size_t at = cno.find("{\"label\":\"SV "); at != std::string::npos;
       at = cno.find("{\"label\":\"SV ", at + 1), ++satellites) {
    const int svid = std::atoi(cno.c_str() + at + 13);
    EXPECT_EQ(JsonValue(cno, "colour", at), "\"" + hex(plotcolours::Satellite(svid)) + "\"")
        << svid;
  }
  EXPECT_EQ(satellites, 12);
  const struct {
    const char* cls;
    Rgb colour;
  } circles[] = {
      {"c50", plotcolours::kCep50}, {"c95", plotcolours::kCep95}, {"c2d", plotcolours::kDrms2}};
  for (const auto& c : circles)
    EXPECT_NE(page.find("class=\"" + std::string(c.cls) + "\" style=\"stroke:" + hex(c.colour)),
              std::string::npos)
        << c.cls;
  EXPECT_EQ(hex(plotcolours::kCep95), "#0000ff");  // the workbench's blue, not another
}

}  // namespace
