// krel report CAPTURE... -o REPORT.html: one self-contained HTML page of the
// figures, plots and drawings of one capture, or the comparison of several.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/krel_args.h"
#include "tools/krel_commands.h"
#include "tools/report_html.h"
#include "tools/report_model.h"
#include "tools/report_output.h"
#include "tools/report_pdf.h"

namespace {

// Debian's libjs-chart.js (MIT licence), inlined into the page.
constexpr const char* kChartLibrary = "/usr/share/javascript/chart.js/chart.min.js";

void PrintReportUsage(FILE* out) {
  std::fputs(
      "usage: krel report [options] -o REPORT.html|- CAPTURE...\n"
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
      "  -o, --output FILE      the page to write; required. FILE must be a new name or\n"
      "                         a regular file (replaced when the page is finished; a\n"
      "                         symbolic link to one: the file it names); a device,\n"
      "                         FIFO or folder is refused. '-': standard output\n"
      "  --pdf FILE             also print the page to a PDF, one section a page at\n"
      "                         least, with headless Chromium ($MIRAVO_CHROMIUM, else\n"
      "                         /usr/bin/chromium or chromium on PATH); FILE as for -o\n"
      "  --label NAME           the name of the next CAPTURE (default: its file name);\n"
      "                         give it once per capture, in order\n"
      "  --chart-library FILE   the Chart.js script to inline (default\n"
      "                         /usr/share/javascript/chart.js/chart.min.js)\n"
      "  --help                 show this text\n"
      "\n"
      "Exit status: 0; 1 when a capture is damaged (the page shows the figures of its\n"
      "good records); 2 on a bad argument, an output that is not a regular file or a\n"
      "new name, a file that cannot be read or holds neither a frame nor an NMEA\n"
      "sentence (as krel decode says: no frames found; no page is written), a page\n"
      "that cannot be written, or a PDF that cannot be (no Chromium, or it failed:\n"
      "the page is written).\n",
      out);
}

// The text after the last '/', or the whole path when there is none; used as a capture's default
// label.
std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A relative path is joined to the working directory; if getcwd fails, "." is used and the result
// stays relative.
std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char* here = getcwd(nullptr, 0);
  const std::string absolute = std::string(here != nullptr ? here : ".") + "/" + path;
  std::free(here);
  return absolute;
}

// A copy of the page for Chromium when the page itself went to standard
// output: beside the PDF, named .html so that it is read as a page.
class PageCopy {
 public:
  // O_EXCL refuses an existing file, so no file is overwritten; created_ marks that this object
  // made the file, and only then is it unlinked. When fdopen fails the descriptor is closed, but
  // the file remains until the destructor removes it.
  explicit PageCopy(const std::string& path) : path_(path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    created_ = fd >= 0;
    if (fd >= 0) stream_ = fdopen(fd, "w");
    if (fd >= 0 && stream_ == nullptr) close(fd);
  }
  // The file lasts only as long as the object, so Chromium must have read it before the PageCopy
  // goes out of scope.
  ~PageCopy() {
    if (stream_ != nullptr) std::fclose(stream_);
    if (created_) unlink(path_.c_str());
  }
  PageCopy(const PageCopy&) = delete;
  PageCopy& operator=(const PageCopy&) = delete;
  FILE* stream() const { return stream_; }
  // Closes the copy: false when it could not all be written.
  bool Close() {
    // Only while stream_ is open: flush and error state are checked before fclose, whose own
    // failure also makes the result false.
    const bool written = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
    const bool closed = std::fclose(stream_) == 0;
    // Nulled so that the destructor does not close the stream a second time.
    stream_ = nullptr;
    return written && closed;
  }

 private:
  std::string path_;
  FILE* stream_ = nullptr;
  bool created_ = false;
};

// Long enough for a loaded machine to start a browser and print a day's page.
constexpr int kPdfTimeoutSeconds = 300;

// An output of "-" is standard output; labels pair with paths by position.
struct ReportOptions {
  std::string output, pdf, library = kChartLibrary;
  std::vector<std::string> paths, labels;
};

// Reads the command line into `o`: -1 to go on, else the exit status.
int ReadReportOptions(int argc, char** argv, ReportOptions& o) {
  bool hasOutput = false, hasPdf = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    // Value-taking options are known first, so a missing value is reported before the option is
    // handled and i skips the value at the end of the loop.
    const bool takesValue = std::strcmp(arg, "-o") == 0 || std::strcmp(arg, "--output") == 0 ||
                            std::strcmp(arg, "--pdf") == 0 || std::strcmp(arg, "--label") == 0 ||
                            std::strcmp(arg, "--chart-library") == 0;
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      PrintReportUsage(stdout);
      return 0;
    } else if (takesValue && value == nullptr) {
      return ArgumentError("report", "%s needs %s", arg,
                           std::strcmp(arg, "--label") == 0 ? "a name" : "a file name");
    } else if (std::strcmp(arg, "-o") == 0 || std::strcmp(arg, "--output") == 0) {
      o.output = value, hasOutput = true;
    } else if (std::strcmp(arg, "--pdf") == 0) {
      o.pdf = value, hasPdf = true;
    } else if (std::strcmp(arg, "--label") == 0) {
      o.labels.emplace_back(value);
    } else if (std::strcmp(arg, "--chart-library") == 0) {
      o.library = value;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      return ArgumentError("report", "unknown option '%s'", arg);
    } else {
      o.paths.emplace_back(arg);
    }
    if (takesValue) ++i;
  }
  // -o may come anywhere on the line, but an empty name is refused as if it were missing.
  if (!hasOutput || o.output.empty())
    return ArgumentError("report", "-o REPORT.html (or -o - for standard output) is required");
  if (hasPdf && o.pdf.empty()) return ArgumentError("report", "--pdf needs a file name");
  // The PDF is written through a temporary file that Chromium writes by name, so standard output
  // cannot be its target.
  if (o.pdf == "-") return ArgumentError("report", "--pdf writes to a file, not standard output");
  if (o.paths.empty()) return ArgumentError("report", "at least one CAPTURE is required");
  // Fewer labels than captures is allowed: the remaining captures take their base names.
  if (o.labels.size() > o.paths.size())
    return ArgumentError("report", "%zu labels for %zu captures", o.labels.size(), o.paths.size());
  return -1;
}

// Reads every capture into `reports`: the worst status. An input that holds
// neither a frame nor an NMEA sentence is not a receiver's (empty, text,
// another device's bytes): 2, as a page of it would mislead.
int ReadCaptures(const ReportOptions& o, std::vector<CaptureReport>& reports) {
  int status = 0;
  bool nothing = false;
  // Every capture is read even after one fails, so each problem is reported.
  for (size_t i = 0; i < o.paths.size(); ++i) {
    const std::string& path = o.paths[i];
    reports.push_back(
        BuildCaptureReport(path.c_str(), i < o.labels.size() ? o.labels[i] : BaseName(path)));
    const CaptureReport& r = reports.back();
    // The worst status wins: captures reading 0 and 1 give 1.
    status = std::max(status, r.status);
    uint64_t frames = 0;
    for (uint64_t count : r.frames.frames) frames += count;
    // An unreadable capture (2) has reported itself already; only readable ones without any frame
    // are named here.
    if (frames != 0 || r.status >= 2) continue;
    // As krel decode says it; with several inputs, which one.
    if (o.paths.size() == 1)
      std::fprintf(stderr, "krel report: no frames found\n");
    else
      std::fprintf(stderr, "krel report: %s: no frames found\n", path.c_str());
    // A frameless input holding NMEA sentences is reported but kept; one holding neither makes the
    // whole command fail with 2.
    if (r.nmeaSentences == 0) nothing = true;
  }
  return nothing ? 2 : status;
}

std::string ReadChartLibrary(const std::string& library) {
  // Cleared so that the message carries a reason only when opening or reading set errno.
  errno = 0;
  std::ifstream in(library, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  // An empty library file counts as an unreadable one: the page is still written, with "" as the
  // library.
  if (in && !text.str().empty()) return text.str();
  std::fprintf(stderr,
               "krel report: cannot read the chart library '%s'%s%s; the page is written "
               "without its time plots (install libjs-chart.js)\n",
               library.c_str(), errno != 0 ? ": " : "", errno != 0 ? std::strerror(errno) : "");
  return "";
}

// Prints `html` (the page's own file, or a copy when it went to standard
// output) into the reserved `pdf`; the exit status.
int WritePdf(const std::string& chromium, const std::string& looked, const std::string& html,
             OutputFile& pdf, const std::string& name) {
  // `looked` lists where FindChromium searched, for the message.
  if (chromium.empty()) {
    std::fprintf(stderr,
                 "krel report: the page is written, but not the PDF '%s': Chromium is not "
                 "installed (looked for %s; Debian package chromium)\n",
                 name.c_str(), looked.c_str());
    return 2;
  }
  // Chromium gets the resolved absolute name when realpath succeeds, otherwise the name as given.
  char* real = realpath(html.c_str(), nullptr);
  const std::string page = real != nullptr ? real : html;
  std::free(real);
  std::string error;
  // The reserved file is closed first; after PrintPdf, Commit puts it in place of the PDF's
  // target.
  pdf.Close();  // Chromium writes the file by its name
  if (!PrintPdf(chromium, page, AbsolutePath(pdf.temporaryPath()), kPdfTimeoutSeconds, error) ||
      !pdf.Commit()) {
    std::fprintf(stderr, "krel report: the page is written, but not the PDF '%s': %s\n",
                 name.c_str(), error.empty() ? pdf.error().c_str() : error.c_str());
    return 2;
  }
  return 0;
}

}  // namespace

int KrelReport(int argc, char** argv) {
  ReportOptions o;
  // Any status other than -1, including 0 after --help, ends the command here.
  if (const int exit = ReadReportOptions(argc, argv, o); exit >= 0) return exit;
  // What the names are is checked before the captures are read: a wrong name
  // is told at once, not after a day's capture.
  const bool toStandardOutput = o.output == "-";
  OutputFile page, pdf;
  // With -o - no output file is opened; the page goes to stdout later.
  if (!toStandardOutput && !page.Open(o.output)) {
    std::fprintf(stderr, "krel report: %s\n", page.error().c_str());
    return 2;
  }
  std::string chromium, looked;
  if (!o.pdf.empty()) {
    if (!pdf.Open(o.pdf)) {
      std::fprintf(stderr, "krel report: %s\n", pdf.error().c_str());
      return 2;
    }
    // Only when the page has a file of its own can the PDF clash with it; the targets are
    // compared, not the names given.
    if (!toStandardOutput && pdf.target() == page.target())
      return ArgumentError("report", "-o and --pdf name the same file '%s'", o.pdf.c_str());
    // Chromium is looked for now, but its absence is reported only after the page is written.
    chromium = FindChromium(looked);
  }

  std::vector<CaptureReport> reports;
  // A damaged capture (1) still gets a page; the status is kept for the exit.
  const int status = ReadCaptures(o, reports);
  // A file that could not be read has no figures: a page would mislead.
  if (status >= 2) return status;
  // A missing library only warns, and the page is written without its time plots.
  const std::string chartLibrary = ReadChartLibrary(o.library);

  if (toStandardOutput) {
    WriteReportPage(stdout, reports, chartLibrary, o.library);
    // Buffered write failures on standard output show up only at the flush or in the error flag.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      std::fprintf(stderr, "krel report: cannot write the page to standard output: %s\n",
                   std::strerror(errno));
      return 2;
    }
  } else {
    WriteReportPage(page.stream(), reports, chartLibrary, o.library);
    // Commit puts the finished page in place of the target; a failure leaves no page and gives 2.
    if (!page.Commit()) {
      std::fprintf(stderr, "krel report: %s\n", page.error().c_str());
      return 2;
    }
  }
  // Without --pdf the exit status is that of reading the captures, 0 or 1.
  if (o.pdf.empty()) return status;
  if (!toStandardOutput)
    return std::max(status, WritePdf(chromium, looked, page.target(), pdf, o.pdf));
  // Chromium reads the page from a file: a copy of the one on standard output.
  PageCopy copy(pdf.temporaryPath() + ".html");
  if (copy.stream() == nullptr) {
    std::fprintf(stderr, "krel report: cannot write the PDF '%s': %s\n", o.pdf.c_str(),
                 std::strerror(errno));
    return 2;
  }
  WriteReportPage(copy.stream(), reports, chartLibrary, o.library);
  if (!copy.Close()) {
    std::fprintf(stderr, "krel report: cannot write the PDF '%s': %s\n", o.pdf.c_str(),
                 std::strerror(errno));
    return 2;
  }
  // The same page is written a second time, into the copy, since what went to standard output
  // cannot be read back.
  return std::max(status, WritePdf(chromium, looked, pdf.temporaryPath() + ".html", pdf, o.pdf));
}
