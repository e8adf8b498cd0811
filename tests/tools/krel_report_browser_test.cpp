// krel report's page in a real browser: Debian's headless Chromium loads it
// from a file with the network shut off. No console error, no request but the
// file itself, every chart drawn, a screenshot kept in the test output folder.
// Skipped, with one line, where Chromium is not installed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tools/field_capture.h"
#include "tool_fixture.h"

namespace {

using namespace tooltest;

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr int kBrowserTimeoutMs = 180000;  // a loaded machine starts a browser slowly

// Added to a copy of the page: after the page's own scripts, it looks at every
// chart and writes what it found into the body's attributes for --dump-dom.
constexpr const char* kProbe = R"JS(<script>
(function () {
  let blank = [];
  for (const c of document.querySelectorAll('canvas')) {
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let ink = 0;
    for (let i = 3; i < d.length; i += 4) if (d[i] !== 0) ++ink;
    if (ink < 200) blank.push(c.id);
  }
  for (const s of document.querySelectorAll('svg.chart'))
    if (s.querySelectorAll('circle,path').length === 0 || s.getBBox().width === 0)
      blank.push(s.getAttribute('class'));
  document.body.dataset.canvases = String(document.querySelectorAll('canvas').length);
  document.body.dataset.svgs = String(document.querySelectorAll('svg.chart').length);
  document.body.dataset.blank = blank.join(' ') || 'none';
  document.body.dataset.loadMs = performance.now().toFixed(0);
})();
</script></body>)JS";

// Added after kProbe for a capture with a silence from UTC second `from` to
// `to` (%.1f, %.1f below): the time series that lack a break inside it, the
// count charts with a tick that is not a whole number, the fix mode charts
// with a tick that is not a mode's name, and the pairs of the sky plot's
// labels that overlap.
constexpr const char* kPlotProbe = R"JS(<script>
(function () {
  const plots = JSON.parse(document.getElementById('report-plots').textContent);
  const from = %.1f - plots.t0, to = %.1f - plots.t0;
  const unbroken = [], ticks = [];
  for (const c of plots.charts) {
    const chart = Chart.getChart(document.getElementById(c.id));
    if (!chart) continue;
    if (/^(sats|mode|hdop|speed|alt|cno)-/.test(c.id))
      for (const set of chart.data.datasets)
        if (!set.data.some(p => p.y === null && p.x > from && p.x < to))
          unbroken.push(c.id + ':' + set.label);
    const y = chart.scales.y;
    if (c.integer && !c.steps.length && y.ticks.some(t => t.value !== Math.round(t.value)))
      ticks.push(c.id);
    if (c.steps.length && y.ticks.some(t => !c.steps.includes(t.label))) ticks.push(c.id);
  }
  const boxes = [];
  for (const t of document.querySelectorAll('svg.sky text')) boxes.push(t.getBBox());
  let overlaps = 0;
  for (let i = 0; i < boxes.length; ++i)
    for (let j = i + 1; j < boxes.length; ++j) {
      const a = boxes[i], b = boxes[j];
      if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
          b.y < a.y + a.height)
        ++overlaps;
    }
  document.body.dataset.unbroken = unbroken.join(' ') || 'none';
  document.body.dataset.badTicks = ticks.join(' ') || 'none';
  document.body.dataset.skyLabels = String(boxes.length);
  document.body.dataset.overlaps = String(overlaps);
})();
</script></body>)JS";

std::string Attribute(const std::string& dom, const std::string& name) {
  const std::string key = name + "=\"";
  const size_t at = dom.find(key);
  if (at == std::string::npos) return "";
  return dom.substr(at + key.size(), dom.find('"', at + key.size()) - at - key.size());
}

// The test output folder: MIRAVO_TEST_OUTPUT, else the build's test-output.
std::string OutputFolder() {
  const char* env = std::getenv("MIRAVO_TEST_OUTPUT");
  const std::string dir = env != nullptr && *env != '\0' ? env : MIRAVO_TEST_OUTPUT_DIR;
  mkdir(dir.c_str(), 0755);
  return dir;
}

// The console lines of Chromium's log (every level comes as "CONSOLE").
std::string ConsoleLines(const std::string& err) {
  std::string lines;
  for (size_t at = err.find(":CONSOLE"); at != std::string::npos; at = err.find(":CONSOLE", at + 1))
    lines += err.substr(at, err.find('\n', at) - at) + "\n";
  if (err.find("Uncaught") != std::string::npos) lines += "an uncaught exception\n";
  return lines;
}

// The URLs a page asked for, from Chromium's net log: every request with an
// origin behind it. The browser's own (updates, time, accounts; refused here
// by the proxy and resolver rules) have "not an origin"; a file page's own
// requests come from the opaque origin "null". The file itself is not loaded
// through the network stack and so is not listed.
std::string PageRequests(const std::string& netLog) {
  std::string urls;
  const std::string key = "\"initiator\":\"";
  for (size_t at = netLog.find(key); at != std::string::npos; at = netLog.find(key, at + 1)) {
    const size_t from = at + key.size();
    const std::string initiator = netLog.substr(from, netLog.find('"', from) - from);
    if (initiator == "not an origin") continue;
    const size_t url = netLog.find("\"url\":\"", at);
    urls += initiator + " " + netLog.substr(url + 7, netLog.find('"', url + 7) - url - 7) + "\n";
  }
  return urls;
}

class KrelReportBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kChromium, X_OK) != 0)
      GTEST_SKIP() << "Chromium is not installed (" << kChromium
                   << "): scripts/setup-debian.sh installs it";
  }
  // Runs headless Chromium on `page` with the network shut off; its standard
  // error in `err`, its net log in `netLog`.
  int Chromium(const std::vector<std::string>& extra, const std::string& page, std::string& out,
               std::string& err, std::string& netLog) {
    TempDir profile;
    std::vector<std::string> argv = {kChromium,
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-extensions",
                                     "--hide-scrollbars",
                                     "--user-data-dir=" + profile.path(),
                                     "--proxy-server=127.0.0.1:9",
                                     "--host-resolver-rules=MAP * ~NOTFOUND",
                                     "--enable-logging=stderr",
                                     "--v=0",
                                     "--log-net-log=" + dir_.File("net.json")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("file://" + page);
    ChildOptions options;
    options.output = dir_.File("chromium.out");
    options.error = dir_.File("chromium.err");
    ChildProcess child(argv, options);
    const int status = child.Wait(kBrowserTimeoutMs);
    out = ReadFile(dir_.File("chromium.out"));
    err = ReadFile(dir_.File("chromium.err"));
    netLog = ReadFile(dir_.File("net.json"));
    return status;
  }
  TempDir dir_;
};

TEST_F(KrelReportBrowser, ThePageLoadsOfflineWithEveryChartDrawn) {
  FieldPlan a;
  a.seconds = 1800;
  a.firstFixAfter = 35;
  a.fixLost = {{600, 640}};
  a.moving = {{900, 1100}};
  FieldPlan b = a;
  b.firstFixAfter = 48;
  b.noise = 3.0;
  b.cnoOffset = -3.0;
  b.seed = 7;
  ASSERT_TRUE(WriteFieldCapture(dir_.File("roof-a.cap"), a));
  ASSERT_TRUE(WriteFieldCapture(dir_.File("roof-b.cap"), b));
  const std::string folder = OutputFolder();
  const std::string page = folder + "/report.html";
  const RunResult r = RunKrel({"report", "-o", page, "--label", "receiver A", "--label",
                               "receiver B", dir_.File("roof-a.cap"), dir_.File("roof-b.cap")});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  std::string html = ReadFile(page);
  ASSERT_NE(html.find("</body>"), std::string::npos);
  const std::string probed = dir_.File("probed.html");
  html.replace(html.rfind("</body>"), 7, kProbe);
  ASSERT_TRUE(WriteFile(probed, Bytes(html.begin(), html.end())));

  std::string out, err, netLog;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Chromium({"--dump-dom"}, probed, out, err, netLog), 0) << err;
  const double wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(ConsoleLines(err), "") << err;
  EXPECT_NE(Attribute(out, "data-charts-drawn"), "") << "the page's script did not finish";
  EXPECT_EQ(Attribute(out, "data-charts-drawn"), Attribute(out, "data-canvases"));
  EXPECT_NE(Attribute(out, "data-canvases"), "0");
  EXPECT_NE(Attribute(out, "data-svgs"), "0");
  EXPECT_EQ(Attribute(out, "data-blank"), "none");
  const std::string loadMs = Attribute(out, "data-load-ms");
  ASSERT_FALSE(netLog.empty());
  EXPECT_EQ(PageRequests(netLog), "");

  // The screenshot, of the page as written.
  const std::string shot = folder + "/report.png";
  std::remove(shot.c_str());
  ASSERT_EQ(Chromium({"--screenshot=" + shot, "--window-size=1280,4000"}, page, out, err, netLog),
            0)
      << err;
  struct stat st {};
  EXPECT_EQ(stat(shot.c_str(), &st), 0);
  EXPECT_GT(st.st_size, 10000);
  std::printf(
      "page %s: %zu bytes; loaded and drawn in %s ms (performance.now), browser run "
      "%.1f s; screenshot %s\n",
      page.c_str(), html.size(), loadMs.c_str(), wallSeconds, shot.c_str());
}

// Labels that would end or change the page's script elements if written raw:
// the data block still parses, every chart is drawn, and the headings, the
// title and the parsed data hold the labels exactly as given.
TEST_F(KrelReportBrowser, HostileLabelsShowLiterallyAndBreakNothing) {
  const std::vector<std::string> labels = {"</script><b>x</b>", "<!--<script>x",
                                           "\"double\" 'single'", "tab\tbell\x07",
                                           "Zürich 東京 Москва"};
  // The same labels as a script's literal, written out by hand.
  constexpr const char* kWanted =
      R"JS(['\u003c/script\u003e\u003cb\u003ex\u003c/b\u003e', '\u003c!--\u003cscript\u003ex',
       '\u0022double\u0022 \u0027single\u0027', 'tab\u0009bell\u0007',
       'Z\u00fcrich \u6771\u4eac \u041c\u043e\u0441\u043a\u0432\u0430'])JS";
  FieldPlan plan;
  plan.seconds = 120;
  plan.firstFixAfter = 20;
  ASSERT_TRUE(WriteFieldCapture(dir_.File("roof.cap"), plan));
  std::vector<std::string> args = {"report", "-o", dir_.File("hostile.html")};
  for (const std::string& label : labels) args.insert(args.end(), {"--label", label});
  for (size_t i = 0; i < labels.size(); ++i) args.push_back(dir_.File("roof.cap"));
  const RunResult r = RunKrel(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;

  std::string html = ReadFile(dir_.File("hostile.html"));
  const std::string probe = std::string(R"JS(<script>
(function () {
  const want = )JS") + kWanted +
                            R"JS(;
  const b = document.body.dataset;
  try {
    const data = JSON.parse(document.getElementById('report-data').textContent);
    b.parsed = want.every((w, i) => data.captures[i].label === w) ? 'yes' : 'other labels';
  } catch (e) {
    b.parsed = 'no: ' + e.message;
  }
  const headings = [...document.querySelectorAll('h2')].map(h => h.textContent);
  b.shown = want.filter(w => !headings.includes(w)).length === 0 ? 'yes' : 'no';
  // Chromium's document.title makes every run of control characters and
  // spaces one space, as for any title.
  b.titled = want.every(w => document.title.includes(w.replace(/[\u0000-\u0020]+/g, ' ')))
      ? 'yes' : 'no';
})();
</script>)JS" + kProbe;
  ASSERT_NE(html.rfind("</body>"), std::string::npos);
  html.replace(html.rfind("</body>"), 7, probe);
  const std::string probed = dir_.File("probed.html");
  ASSERT_TRUE(WriteFile(probed, Bytes(html.begin(), html.end())));
  std::string out, err, netLog;
  ASSERT_EQ(Chromium({"--dump-dom"}, probed, out, err, netLog), 0) << err;
  EXPECT_EQ(ConsoleLines(err), "") << err;
  EXPECT_EQ(Attribute(out, "data-parsed"), "yes");
  EXPECT_EQ(Attribute(out, "data-shown"), "yes");
  EXPECT_EQ(Attribute(out, "data-titled"), "yes");
  EXPECT_NE(Attribute(out, "data-canvases"), "0");
  EXPECT_EQ(Attribute(out, "data-charts-drawn"), Attribute(out, "data-canvases"));
  EXPECT_EQ(Attribute(out, "data-blank"), "none");
}

// A capture whose receiver fell silent for 44 s, with damage on the line: the
// page draws every chart without a console message, each time series breaks
// inside the silence, counts tick in whole numbers, the fix mode in its names,
// and the sky plot's labels lie apart.
TEST_F(KrelReportBrowser, ASilenceIsABreakAndTheAxesAndLabelsReadCleanly) {
  FieldPlan plan;
  plan.seconds = 900;
  plan.navHz = 10;
  plan.firstFixAfter = 30;
  plan.silent = {{400, 444}};
  plan.junk = {{100.5, 936, 2}, {700.2, 50, 1}};
  ASSERT_TRUE(WriteFieldCapture(dir_.File("silent.cap"), plan));
  const std::string page = dir_.File("silent.html");
  const RunResult r = RunKrel({"report", "-o", page, dir_.File("silent.cap")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string html = ReadFile(page);
  ASSERT_NE(html.find("</body>"), std::string::npos);
  const double utc = 315964800.0 + plan.week * 604800.0 + plan.tow - 13.0;
  char probe[4096];
  std::snprintf(probe, sizeof probe, kPlotProbe, utc + 399.9, utc + 444.0);
  html.replace(html.rfind("</body>"), 7, std::string(kProbe, std::strlen(kProbe) - 7) + probe);
  const std::string probed = dir_.File("probed.html");
  ASSERT_TRUE(WriteFile(probed, Bytes(html.begin(), html.end())));

  std::string out, err, netLog;
  ASSERT_EQ(Chromium({"--dump-dom"}, probed, out, err, netLog), 0) << err;
  EXPECT_EQ(ConsoleLines(err), "") << err;
  EXPECT_EQ(Attribute(out, "data-charts-drawn"), Attribute(out, "data-canvases"));
  EXPECT_EQ(Attribute(out, "data-blank"), "none");
  EXPECT_EQ(Attribute(out, "data-unbroken"), "none");
  EXPECT_EQ(Attribute(out, "data-bad-ticks"), "none");
  EXPECT_GE(std::atoi(Attribute(out, "data-sky-labels").c_str()), 12 + 3 + 4);
  EXPECT_EQ(Attribute(out, "data-overlaps"), "0");
}

// The checks above see what they look for: a page that logs an error and
// asks for an image from the network fails both.
TEST_F(KrelReportBrowser, TheChecksSeeConsoleErrorsAndRequests) {
  const std::string page = dir_.File("bad.html");
  const std::string html =
      "<html><body><script>console.error('drawn badly')</script>"
      "<img src=\"https://example.invalid/tile.png\"></body></html>";
  ASSERT_TRUE(WriteFile(page, Bytes(html.begin(), html.end())));
  std::string out, err, netLog;
  ASSERT_EQ(Chromium({"--dump-dom"}, page, out, err, netLog), 0) << err;
  EXPECT_NE(ConsoleLines(err).find("drawn badly"), std::string::npos) << err;
  EXPECT_NE(PageRequests(netLog).find("https://example.invalid/tile.png"), std::string::npos)
      << PageRequests(netLog);
}

}  // namespace
