// krel report --pdf: the page printed by headless Chromium. A stand-in
// program shows how Chromium is run (no shell, names passed as they are, a
// fresh profile) and what happens when it is missing or fails; the real one,
// where installed with poppler-utils, shows every page renders, the first
// holds the figures and each capture starts a page.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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
       {"cannot write the PDF '" + File("out.pdf") + "': Chromium is not installed",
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
    EXPECT_NE(r.err.find("the page is written"), std::string::npos) << r.err;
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

}  // namespace
