// krel report --pdf: the page printed by headless Chromium. A stand-in
// program shows how Chromium is run (no shell, names passed as they are, a
// fresh profile) and what happens when it is missing or fails; the real one,
// where installed with poppler-utils, shows every page renders, the first
// holds the figures and each capture starts a page.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "report_fixture.h"
#include "tests/tools/field_capture.h"
#include "tool_fixture.h"

namespace {

using namespace tooltest;
using namespace reporttest;

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr const char* kPdfInfo = "/usr/bin/pdfinfo";
constexpr const char* kPdfToPpm = "/usr/bin/pdftoppm";
constexpr const char* kPdfToText = "/usr/bin/pdftotext";
constexpr const char* kPdfImages = "/usr/bin/pdfimages";
constexpr int kChromiumTimeoutMs = 300000;  // a loaded machine starts a browser slowly

// Stand-ins for Chromium: each writes its arguments, one a line, to args.txt
// beside itself, then does as its name says.
constexpr const char* kPrints = R"SH(#!/bin/sh
for a in "$@"; do printf '%s\n' "$a"; done > "$(dirname "$0")/args.txt"
for a in "$@"; do
  case "$a" in --print-to-pdf=*) printf '%%PDF-1.4 stand-in\n' > "${a#--print-to-pdf=}";; esac
done
)SH";
constexpr const char* kFails = R"SH(#!/bin/sh
for a in "$@"; do printf '%s\n' "$a"; done > "$(dirname "$0")/args.txt"
echo "starting"
echo "GPU process exploded" >&2
exit 3
)SH";
constexpr const char* kSilent = "#!/bin/sh\nexit 0\n";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

class KrelReportPdf : public ::testing::Test {
 protected:
  std::string File(const std::string& name) { return dir_.File(name); }
  std::string StandIn(const std::string& name, const char* script) {
    const std::string path = File(name);
    EXPECT_TRUE(WriteFile(path, Bytes(script, script + std::strlen(script))));
    EXPECT_EQ(chmod(path.c_str(), 0755), 0);
    return path;
  }
  // krel with $MIRAVO_CHROMIUM set to `chromium`.
  RunResult Run(const std::vector<std::string>& args, const std::string& chromium) {
    ChildOptions options;
    options.output = File("krel.out");
    options.error = File("krel.err");
    options.env.emplace_back("MIRAVO_CHROMIUM", chromium);
    ChildProcess child(KrelCommand(args), options);
    RunResult r;
    r.exitCode = child.Wait(kChromiumTimeoutMs);
    r.finished = r.exitCode != -1;
    r.out = ReadFile(File("krel.out"));
    r.err = ReadFile(File("krel.err"));
    return r;
  }
  std::string Capture() {
    FieldPlan plan;
    plan.seconds = 120;
    plan.firstFixAfter = 20;
    EXPECT_TRUE(WriteFieldCapture(File("roof.cap"), plan));
    return File("roof.cap");
  }
  TempDir dir_;
};

// Names that a shell would read as commands reach Chromium untouched, the
// page as a file URL, the PDF under a temporary name beside its own.
TEST_F(KrelReportPdf, ChromiumIsRunWithTheNamesAsTheyAre) {
  const std::string capture = Capture();
  ASSERT_EQ(mkdir(File("a b;$(touch pwned)'q").c_str(), 0755), 0);
  const std::string html = File("a b;$(touch pwned)'q/page #1 $HOME.html");
  const std::string pdf = File("a b;$(touch pwned)'q/out`id`.pdf");
  const RunResult r =
      Run({"report", "-o", html, "--pdf", pdf, capture}, StandIn("prints", kPrints));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(pdf), "%PDF-1.4 stand-in\n");
  EXPECT_EQ(ReadFile(html).rfind("<!DOCTYPE html>", 0), 0u);
  const std::vector<std::string> args = Lines(ReadFile(File("args.txt")));
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args[0], "--headless");
  EXPECT_EQ(args.back(), "file://" + dir_.path() +
                             "/a%20b%3B%24%28touch%20pwned%29%27q/page%20%231%20%24HOME.html");
  EXPECT_EQ(Has(args, "--no-sandbox"), geteuid() == 0);
  EXPECT_TRUE(Has(args, "--no-pdf-header-footer"));
  std::string profile, printed;
  for (const std::string& a : args) {
    if (a.rfind("--user-data-dir=", 0) == 0) profile = a.substr(16);
    if (a.rfind("--print-to-pdf=", 0) == 0) printed = a.substr(15);
  }
  EXPECT_EQ(printed.rfind(File("a b;$(touch pwned)'q/.out`id`.pdf."), 0), 0u) << printed;
  // The fresh profile is gone with the run.
  ASSERT_FALSE(profile.empty());
  struct stat st {};
  EXPECT_NE(stat(profile.c_str(), &st), 0) << profile;
  EXPECT_NE(stat("pwned", &st), 0);
  EXPECT_NE(stat(File("pwned").c_str(), &st), 0);
}

// No Chromium, a Chromium that fails or one that prints nothing: one clear
// line (with what it said), exit 2, the page written and no PDF.
TEST_F(KrelReportPdf, AMissingOrFailingChromiumIsTold) {
  const std::string capture = Capture();
  const struct {
    std::string chromium;
    std::vector<std::string> says;
  } cases[] = {
      {File("no-such-chromium"),
       {"krel report: the page is written, but not the PDF '" + File("out.pdf") +
            "': Chromium is not installed",
        "$MIRAVO_CHROMIUM (" + File("no-such-chromium") + ")"}},
      {StandIn("fails", kFails),
       {"exited with status 3", "it said:\n  starting\n  GPU process exploded\n"}},
      {StandIn("silent", kSilent), {"wrote no PDF"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chromium);
    std::remove(File("page.html").c_str());
    const RunResult r =
        Run({"report", "-o", File("page.html"), "--pdf", File("out.pdf"), capture}, c.chromium);
    EXPECT_EQ(r.exitCode, 2);
    for (const std::string& words : c.says)
      EXPECT_NE(r.err.find(words), std::string::npos) << words << "\n" << r.err;
    EXPECT_EQ(ReadFile(File("page.html")).rfind("<!DOCTYPE html>", 0), 0u);
    struct stat st {};
    EXPECT_NE(stat(File("out.pdf").c_str(), &st), 0);
  }
}

// -o - with --pdf: the page on standard output, a copy printed and removed.
TEST_F(KrelReportPdf, APageOnStandardOutputIsPrintedToo) {
  const std::string capture = Capture();
  const RunResult r =
      Run({"report", "-o", "-", "--pdf", File("out.pdf"), capture}, StandIn("prints", kPrints));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_EQ(ReadFile(File("out.pdf")), "%PDF-1.4 stand-in\n");
  const std::vector<std::string> args = Lines(ReadFile(File("args.txt")));
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.back().substr(args.back().size() - 5), ".html");
  struct stat st {};
  EXPECT_NE(stat(args.back().substr(7).c_str(), &st), 0) << "the copy is left behind";
}

// The real Chromium: every page of the PDF renders, the first holds the
// comparison's CEP50 as the page shows it, each capture starts a page, and
// the charts are in it as drawn.
TEST_F(KrelReportPdf, ChromiumPrintsEveryPageWithTheFigures) {
  if (access(kChromium, X_OK) != 0)
    GTEST_SKIP() << "Chromium is not installed (" << kChromium
                 << "): scripts/setup-debian.sh installs it";
  for (const char* tool : {kPdfInfo, kPdfToPpm, kPdfToText, kPdfImages})
    if (access(tool, X_OK) != 0)
      GTEST_SKIP() << tool << " is missing (poppler-utils): scripts/setup-debian.sh installs it";
  FieldPlan a;
  a.seconds = 600;
  a.firstFixAfter = 30;
  a.moving = {{300, 400}};
  FieldPlan b = a;
  b.noise = 4.0;
  b.seed = 2;
  ASSERT_TRUE(WriteFieldCapture(File("a.cap"), a));
  ASSERT_TRUE(WriteFieldCapture(File("b.cap"), b));
  const std::string pdf = File("report.pdf");
  const RunResult r = Run({"report", "-o", File("report.html"), "--pdf", pdf, "--label", "alpha",
                           "--label", "beta", File("a.cap"), File("b.cap")},
                          kChromium);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string html = ReadFile(File("report.html"));
  const std::string json = ReportData(html);
  char cep50[32];
  // The first capture's whole-capture figure, as its table cell shows it.
  std::snprintf(cep50, sizeof cep50, "%.3f", JsonNumber(json, "cep50", CaptureAt(json, 0)));

  const RunResult info = RunProgram({kPdfInfo, pdf});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  const size_t at = info.out.find("Pages:");
  ASSERT_NE(at, std::string::npos) << info.out;
  const int pages = std::atoi(info.out.c_str() + at + 6);
  ASSERT_GE(pages, 3);  // the comparison, then each capture from a page of its own
  const RunResult render = RunProgram({kPdfToPpm, "-r", "20", "-png", pdf, File("page")});
  ASSERT_EQ(render.exitCode, 0) << render.err;
  int rendered = 0;
  for (int k = 1; k <= pages; ++k)
    for (const char* form : {"page-%d.png", "page-%02d.png", "page-%03d.png"}) {
      char name[32];
      std::snprintf(name, sizeof name, form, k);
      struct stat st {};
      if (stat(File(name).c_str(), &st) == 0 && st.st_size > 0) {
        ++rendered;
        break;
      }
    }
  EXPECT_EQ(rendered, pages);

  std::vector<std::string> firstLines;
  for (int k = 1; k <= pages; ++k) {
    const std::string n = std::to_string(k);
    const RunResult text = RunProgram({kPdfToText, "-f", n, "-l", n, "-layout", pdf, "-"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    if (k == 1) {
      EXPECT_NE(text.out.find(cep50), std::string::npos) << cep50 << "\n" << text.out;
    }
    std::string first;
    for (const std::string& line : Lines(text.out))
      if (line.find_first_not_of(" \f") != std::string::npos) {
        first = line.substr(line.find_first_not_of(" \f"));
        break;
      }
    firstLines.push_back(first);
  }
  EXPECT_TRUE(Has(firstLines, "alpha")) << ::testing::PrintToString(firstLines);
  EXPECT_TRUE(Has(firstLines, "beta")) << ::testing::PrintToString(firstLines);
  // Every chart drawn is an image in the PDF.
  const RunResult images = RunProgram({kPdfImages, "-list", pdf});
  ASSERT_EQ(images.exitCode, 0) << images.err;
  size_t canvases = 0;
  for (size_t p = html.find("<canvas"); p != std::string::npos; p = html.find("<canvas", p + 1))
    ++canvases;
  EXPECT_GE(Lines(images.out).size() - 2, canvases) << images.out;
  // Kept for a person to look at, beside the browser test's page.
  const char* env = std::getenv("MIRAVO_TEST_OUTPUT");
  const std::string folder = env != nullptr && *env != '\0' ? env : MIRAVO_TEST_OUTPUT_DIR;
  mkdir(folder.c_str(), 0755);
  const std::string kept = ReadFile(pdf);
  EXPECT_TRUE(WriteFile(folder + "/report.pdf", Bytes(kept.begin(), kept.end())));
  std::printf("PDF of %d pages kept as %s/report.pdf\n", pages, folder.c_str());
}

}  // namespace
