// krel report against krel decode on the same synthetic captures of 1 hour and
// 24 hours (navigation at 10 Hz, tracker at 1 Hz, a drive and a restart in
// each): the time and peak memory (the child's largest resident set, from
// wait4) of each, the size of the page, and the time Chromium takes to load
// and draw it, where Chromium is installed. Reported, not judged.
//
//   bench_report [--nav-hz N] [--keep DIR]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/tools/field_capture.h"

namespace {

using testsupport::ChildOptions;
using testsupport::ChildProcess;

constexpr int kLongWaitMs = 3600 * 1000;

// Seconds a program takes to its end; -1 when it fails.
double Timed(const std::vector<std::string>& argv, const std::string& output = "/dev/null") {
  ChildOptions options;
  options.output = output;
  options.error = "/dev/null";
  const auto start = std::chrono::steady_clock::now();
  ChildProcess child(argv, options);
  const int status = child.Wait(kLongWaitMs);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return status == 0 ? seconds : -1.0;
}

struct Measured {
  double seconds = -1.0;  // -1 when the program failed
  double peakMb = -1.0;
};

// Runs a program to its end on its own, for its time and peak resident set.
Measured Measure(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  Measured m;
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return m;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peakMb = static_cast<double>(usage.ru_maxrss) / 1000.0;  // kilobytes
  return m;
}

long long FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Milliseconds from navigation start to the end of the page's own scripts in
// headless Chromium, or -1 without Chromium or a reading.
double ChromiumLoadMs(const std::string& page, const std::string& dir) {
  const char* chromium = "/usr/bin/chromium";
  if (access(chromium, X_OK) != 0) return -1.0;
  std::string html = testsupport::ReadFile(page);
  const size_t end = html.rfind("</body>");
  if (end == std::string::npos) return -1.0;
  html.replace(end, 7,
               "<script>document.body.dataset.loadMs=performance.now().toFixed(0)</script></body>");
  const std::string probed = dir + "/probed.html";
  if (!testsupport::WriteFile(probed, testsupport::Bytes(html.begin(), html.end()))) return -1.0;
  testsupport::TempDir profile;
  const std::string dom = dir + "/dom.html";
  if (Timed({chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
             "--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--user-data-dir=" + profile.path(), "--proxy-server=127.0.0.1:9",
             "--host-resolver-rules=MAP * ~NOTFOUND", "--dump-dom", "file://" + probed},
            dom) < 0)
    return -1.0;
  const std::string text = testsupport::ReadFile(dom);
  const size_t at = text.find("data-load-ms=\"");
  return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + 14);
}

}  // namespace

int main(int argc, char** argv) {
  int navHz = 10;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--nav-hz") == 0 && i + 1 < argc) {
      navHz = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) {
      keep = argv[++i];
    } else {
      std::fprintf(stderr, "usage: bench_report [--nav-hz N] [--keep DIR]\n");
      return 2;
    }
  }
  testsupport::TempDir temp;
  const std::string dir = keep.empty() ? temp.path() : keep;
  std::printf("%-6s %10s %9s %9s %6s %10s %10s %6s %10s %8s\n", "hours", "capture MB", "decode s",
              "report s", "ratio", "decode MB", "report MB", "ratio", "page bytes", "load ms");
  for (const double hours : {1.0, 24.0}) {
    FieldPlan plan;
    plan.seconds = hours * 3600;
    plan.navHz = navHz;
    plan.firstFixAfter = 32;
    plan.fixLost = {{1800, 1830}};
    plan.moving = {{600, 1200}, {2400, 2700}};
    const std::string capture = dir + "/field-" + std::to_string(static_cast<int>(hours)) + "h.cap";
    const std::string page = capture + ".html";
    if (!WriteFieldCapture(capture, plan)) {
      std::fprintf(stderr, "bench_report: cannot write %s\n", capture.c_str());
      return 1;
    }
    const Measured decode = Measure({MIRAVO_KREL_BINARY, "decode", capture});
    const Measured report = Measure({MIRAVO_KREL_BINARY, "report", "-o", page, capture});
    const double load = ChromiumLoadMs(page, dir);
    std::printf("%-6.0f %10.1f %9.2f %9.2f %6.2f %10.1f %10.1f %6.2f %10lld %8.0f\n", hours,
                static_cast<double>(FileSize(capture)) / 1e6, decode.seconds, report.seconds,
                decode.seconds > 0 ? report.seconds / decode.seconds : -1.0, decode.peakMb,
                report.peakMb, decode.peakMb > 0 ? report.peakMb / decode.peakMb : -1.0,
                FileSize(page), load);
    std::fflush(stdout);
  }
  return 0;
}
