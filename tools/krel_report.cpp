// krel report CAPTURE... -o REPORT.html: one self-contained HTML page of the
// figures, plots and drawings of one capture, or the comparison of several.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/krel_args.h"
#include "tools/krel_commands.h"
#include "tools/report_html.h"
#include "tools/report_model.h"

namespace {

// Debian's libjs-chart.js (MIT licence), inlined into the page.
constexpr const char* kChartLibrary = "/usr/share/javascript/chart.js/chart.min.js";

void PrintReportUsage(FILE* out) {
  std::fputs(
      "usage: krel report [options] -o REPORT.html CAPTURE...\n"
      "\n"
      "Writes one HTML page that opens in any browser with no network (its scripts\n"
      "and styles are inside it) about one capture or GPS-port byte stream, or\n"
      "comparing several side by side:\n"
      "  summary     receiver software, start and end (UTC), duration, messages by id,\n"
      "              link faults, bytes skipped, time to first fix from the start and\n"
      "              after each loss of the fix, fix availability, satellites used,\n"
      "              HDOP median and 95th percentile\n"
      "  position    CEP50, CEP95 and 2DRMS of the valid fixes as krel stats takes\n"
      "              them, with a scatter plot, for the whole capture and each still\n"
      "              stretch of 60 s or more (still as the Scatter panel's motion\n"
      "              watch finds it: see the page); the track\n"
      "  plots       against UTC: satellites used and tracked, fix mode, HDOP, speed,\n"
      "              height, C/No per satellite, link faults; gaps where data was lost\n"
      "  satellites  sky plot coloured by C/No, and a table per satellite\n"
      "With two or more inputs: every summary figure side by side with the difference,\n"
      "a verdict, and plots on one time axis where the captures overlap.\n"
      "A capture holds only what the receiver sent: a restart shows as the loss of\n"
      "the validated 3D fix, and the next first fix is timed from it.\n"
      "The figures are exact; the plotted series are thinned to about a point a pixel.\n"
      "The machine-readable figures are in the page's script element 'report-data'.\n"
      "\n"
      "options:\n"
      "  -o, --output FILE      the page to write (replaced); required\n"
      "  --label NAME           the name of the next CAPTURE (default: its file name);\n"
      "                         give it once per capture, in order\n"
      "  --chart-library FILE   the Chart.js script to inline (default\n"
      "                         /usr/share/javascript/chart.js/chart.min.js)\n"
      "  --help                 show this text\n"
      "\n"
      "Exit status: 0; 1 when a capture is damaged (the page shows the figures of its\n"
      "good records); 2 on a bad argument, a file that cannot be read (no page is\n"
      "written) or a page that cannot be written.\n",
      out);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int KrelReport(int argc, char** argv) {
  const char* output = nullptr;
  std::string library = kChartLibrary;
  std::vector<std::string> paths, labels;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      PrintReportUsage(stdout);
      return 0;
    } else if (std::strcmp(arg, "-o") == 0 || std::strcmp(arg, "--output") == 0) {
      if (value == nullptr) return ArgumentError("report", "%s needs a file name", arg);
      output = value;
      ++i;
    } else if (std::strcmp(arg, "--label") == 0) {
      if (value == nullptr) return ArgumentError("report", "--label needs a name");
      labels.emplace_back(value);
      ++i;
    } else if (std::strcmp(arg, "--chart-library") == 0) {
      if (value == nullptr) return ArgumentError("report", "--chart-library needs a file name");
      library = value;
      ++i;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      return ArgumentError("report", "unknown option '%s'", arg);
    } else {
      paths.emplace_back(arg);
    }
  }
  if (output == nullptr) return ArgumentError("report", "-o REPORT.html is required");
  if (paths.empty()) return ArgumentError("report", "at least one CAPTURE is required");
  if (labels.size() > paths.size())
    return ArgumentError("report", "%zu labels for %zu captures", labels.size(), paths.size());

  std::vector<CaptureReport> reports;
  int status = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    reports.push_back(
        BuildCaptureReport(paths[i].c_str(), i < labels.size() ? labels[i] : BaseName(paths[i])));
    status = std::max(status, reports.back().status);
    // As krel decode says it: silence is otherwise a wrong file's.
    uint64_t frames = 0;
    for (uint64_t count : reports.back().frames.frames) frames += count;
    if (frames == 0 && reports.back().status < 2)
      std::fprintf(stderr, "krel report: no frames found\n");
  }
  // A file that could not be read has no figures: a page would mislead.
  if (status >= 2) return status;

  std::string chartLibrary;
  {
    std::ifstream in(library, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    chartLibrary = text.str();
    if (!in || chartLibrary.empty()) {
      std::fprintf(stderr,
                   "krel report: cannot read the chart library '%s'%s%s; the page is written "
                   "without its time plots (install libjs-chart.js)\n",
                   library.c_str(), errno != 0 ? ": " : "", errno != 0 ? std::strerror(errno) : "");
      chartLibrary.clear();
    }
  }

  // Written aside and renamed, so a failed run leaves no half page.
  const std::string part = std::string(output) + ".part";
  FILE* out = std::fopen(part.c_str(), "w");
  if (out == nullptr) {
    std::fprintf(stderr,
                 "krel report: cannot write '%s': %s; check the folder exists and is "
                 "writable\n",
                 part.c_str(), std::strerror(errno));
    return 2;
  }
  WriteReportPage(out, reports, chartLibrary, library);
  const bool written = std::ferror(out) == 0;
  if (std::fclose(out) != 0 || !written || std::rename(part.c_str(), output) != 0) {
    std::fprintf(stderr, "krel report: cannot write '%s': %s; check the free space\n", output,
                 std::strerror(errno));
    std::remove(part.c_str());
    return 2;
  }
  return status;
}
