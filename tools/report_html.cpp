// The report's page: summary tables, drawings and charts of each capture, and
// the comparison of several.
#include "tools/report_html.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "navmath/plot_colours.h"
#include "tools/report_data.h"
#include "tools/report_plots.h"
#include "tools/report_svg.h"
#include "tools/report_text.h"
#include "tools/report_verdict.h"

namespace {

// The page's only stylesheet, placed inline in the head. The class names are the ones the page's
// tables, notes and SVG drawings use: the verdict table, the notes, the row of drawings, the c50,
// c95 and c2d circles. When printed, each h2 after the first starts a new page, and drawings and
// tables are kept whole.
constexpr const char* kStyle = R"CSS(
body{font-family:"Liberation Sans",Arial,sans-serif;margin:24px;color:#222;max-width:1200px}
h1{font-size:24px}h2{font-size:20px;border-bottom:1px solid #ccc;padding-bottom:4px;margin-top:36px}
h3{font-size:16px;margin-top:24px}
table{border-collapse:collapse;margin:8px 0}td,th{border:1px solid #ddd;padding:3px 8px;
text-align:right;font-size:13px}th{background:#f3f3f3}td:first-child,th:first-child{text-align:left}
table.verdict td,table.verdict th{text-align:left;vertical-align:top}
.note{background:#fff6d5;border:1px solid #e6d28a;padding:6px 10px;margin:8px 0}
.row{display:flex;flex-wrap:wrap;gap:16px;align-items:flex-start}
.axis{stroke:#999;stroke-width:1}.grid{fill:none;stroke:#ccc}.lbl{font-size:11px;fill:#555}
.sv{font-size:10px}.dots{stroke-width:2;stroke-linecap:square}
.line{fill:none;stroke:#1f77b4;stroke-width:1.2;stroke-linecap:round;stroke-linejoin:round}
.c50,.c95,.c2d{fill:none;stroke-width:1.5}.c2d{stroke-dasharray:4 3}
text.c50,text.c95,text.c2d{stroke:none}
svg.chart{border:1px solid #eee;background:#fff}canvas{border:1px solid #eee;display:block}
.better{font-weight:bold}small{color:#666}
@media print{body{margin:0;max-width:none}h2~h2{break-before:page}h3{break-after:avoid}
canvas,svg.chart{max-width:100%;height:auto}canvas,svg.chart,table{break-inside:avoid}}
)CSS";

// Formats a value with a printf-style format, or writes an em dash entity when the value is
// absent.
std::string Opt(const std::optional<double>& v, const char* format) {
  return v ? Format(format, *v) : std::string("&#8212;");
}

// One figure of the summary: its text and value per capture; which way is better.
struct Row {
  std::string name;
  // Gives no value when a capture lacks the figure; that shows as a dash in its cell and leaves
  // the difference column empty.
  std::function<std::optional<double>(const CaptureReport&)> value;
  // A printf format for one double that starts with '%'. The difference column reuses it with '%'
  // replaced by "%+", so "%.2f" becomes "%+.2f".
  const char* format;
  int better;  // -1 lower, +1 higher, 0 neither
};

std::vector<Row> SummaryRows(const std::vector<CaptureReport>& reports) {
  // Turns a pointer to a PositionStats member into a getter that gives no value when the capture
  // has no position figures.
  auto pos = [](double PositionStats::*m) {
    return [m](const CaptureReport& r) -> std::optional<double> {
      if (!r.position) return std::nullopt;
      return (*r.position).*m;
    };
  };
  // Turns a pointer to a CaptureReport member into a getter that gives a value only when the
  // capture has at least one valid fix.
  auto fixes = [](double CaptureReport::*m) {
    return [m](const CaptureReport& r) -> std::optional<double> {
      if (r.fixes.empty()) return std::nullopt;
      return r.*m;
    };
  };
  std::vector<Row> rows = {
      {"Duration (s)", [](const CaptureReport& r) { return std::optional<double>(r.duration); },
       "%.1f", 0},
      {"Time to first fix (s)", [](const CaptureReport& r) { return r.ttffFromStart; }, "%.2f", -1},
      {"Fix availability (%)", Availability, "%.2f", +1},
      {"Satellites used, mean", fixes(&CaptureReport::satsMean), "%.2f", +1},
      {"HDOP median", fixes(&CaptureReport::hdopMedian), "%.1f", -1},
      {"HDOP 95th percentile", fixes(&CaptureReport::hdopP95), "%.1f", -1},
      {"CEP50 (m)", pos(&PositionStats::cep50), "%.3f", -1},
      {"CEP95 (m)", pos(&PositionStats::cep95), "%.3f", -1},
      {"2DRMS (m)", pos(&PositionStats::drms2), "%.3f", -1},
      {"Link faults (checksum, length, end)",
       [](const CaptureReport& r) {
         // The three fault counts are added into one figure.
         return std::optional<double>(
             static_cast<double>(r.frames.badChecksum + r.frames.badLength + r.frames.badEnd));
       },
       "%.0f", -1},
      {"Bytes skipped",
       [](const CaptureReport& r) {
         return std::optional<double>(static_cast<double>(r.frames.skipped));
       },
       "%.0f", -1},
  };
  // The shared C/No needs satellites seen by every capture, so it only appears when there is more
  // than one.
  if (reports.size() > 1)
    rows.push_back({"Mean C/No of the shared satellites (dB-Hz)",
                    [&reports](const CaptureReport& r) {
                      // Works out the capture's index from its address within `reports`. That only
                      // holds when `r` is an element of that same vector, as it is in Comparison.
                      // The lambda keeps a reference, so the rows must not outlive `reports`.
                      return SharedMeanCno(reports, static_cast<size_t>(&r - reports.data()));
                    },
                    "%.2f", +1});
  return rows;
}

// Writes the HTML straight to `out`, piece by piece, as each part is built. It keeps a reference
// to the reports, so they must outlive the Page.
class Page {
 public:
  Page(FILE* out, const std::vector<CaptureReport>& reports) : out_(out), reports_(reports) {}

  // Writes the text unescaped; callers pass any free text through HtmlEscape first.
  void Put(const std::string& text) { std::fputs(text.c_str(), out_); }

  // Writes a titled, fixed-size, empty canvas named by the slot's id; nothing is drawn into it
  // here.
  void Canvas(const ChartSlot& slot) {
    Put("<h3>" + HtmlEscape(slot.title) + "</h3><canvas id=\"" + slot.id +
        "\" width=\"1100\" height=\"240\"></canvas>\n");
  }

  void Comparison() {
    // The columns are one per capture, then one difference per later capture, each measured
    // against the first capture.
    Put("<h2>Comparison</h2>\n<table><tr><th>Figure</th>");
    for (const CaptureReport& r : reports_) Put("<th>" + HtmlEscape(r.label) + "</th>");
    for (size_t i = 1; i < reports_.size(); ++i)
      Put("<th>" + HtmlEscape(reports_[i].label) + " &#8722; " + HtmlEscape(reports_[0].label) +
          "</th>");
    Put("</tr>\n");
    for (const Row& row : SummaryRows(reports_)) {
      Put("<tr><td>" + HtmlEscape(row.name) + "</td>");
      std::vector<std::optional<double>> v;
      // All values are gathered first, because each difference needs the first capture's value.
      for (const CaptureReport& r : reports_) v.push_back(row.value(r));
      for (const auto& x : v) Put("<td>" + Opt(x, row.format) + "</td>");
      for (size_t i = 1; i < v.size(); ++i) {
        std::optional<double> d;
        // A difference only appears where both values exist: 12.50 against 10.00 shows as +2.50.
        // Otherwise the cell shows a dash.
        if (v[i] && v[0]) d = *v[i] - *v[0];
        // row.format + 1 skips the leading '%', so every Row format must start with it.
        Put("<td>" + Opt(d, (std::string("%+") + (row.format + 1)).c_str()) + "</td>");
      }
      Put("</tr>\n");
    }
    Put("</table>\n");
    Verdict();
    bool all = true;
    // The note appears when any later capture fails to overlap the first.
    for (size_t i = 1; i < reports_.size(); ++i) all = all && Overlap(reports_[0], reports_[i]);
    if (!all)
      Put("<p class=\"note\">Some captures do not share any time with the first: they are "
          "compared on their figures only, not on one time axis.</p>\n");
    for (const ChartSlot& slot : ComparisonCharts(reports_)) Canvas(slot);
  }

  // Ahead only where the difference is larger than the data can tell.
  void Verdict() {
    Put("<h3>Verdict</h3><table class=\"verdict\"><tr><th>Figure</th><th>Ahead</th>"
        "<th>Figures</th><th>Ahead when</th></tr>\n");
    for (const FigureVerdict& v : Verdicts(reports_))
      Put("<tr><td>" + HtmlEscape(v.name) + "</td><td" + (v.ahead ? " class=\"better\"" : "") +
          ">" + HtmlEscape(v.outcome) + "</td><td>" + HtmlEscape(v.why) + "</td><td>" +
          HtmlEscape(v.rule) + "</td></tr>\n");
    // A fixed description of the comparison rules in words; it is not built from the Verdicts
    // results.
    Put("</table>\n<p><small>A capture is ahead on a figure only when the difference is larger "
        "than the data can tell; otherwise there is no clear difference. CEP50 is compared by "
        "its 95 % confidence interval from the order statistics of the horizontal errors, "
        "counting one fix per 10 s as independent (fixes closer together share their error); "
        "time to first fix by the longer of the two navigation message intervals; "
        "availability by 1 percentage point; C/No by 1 dB-Hz; link faults and bytes lost "
        "(lost while recording plus skipped) when one has none and the other some, or the "
        "other has more than twice as many and at least 10 more.</small></p>\n");
  }

  // Each capture's section has the anchor capture-<index>, then, in order: its notes, summary,
  // position, time plots and satellites.
  void Capture(size_t index) {
    const CaptureReport& r = reports_[index];
    Put("<h2 id=\"capture-" + std::to_string(index) + "\">" + HtmlEscape(r.label) + "</h2>\n");
    Put("<p><small>" + HtmlEscape(r.path) + "</small></p>\n");
    Notes(r);
    Summary(r);
    Position(r);
    for (const ChartSlot& slot : CaptureCharts(reports_, index)) Canvas(slot);
    Satellites(r);
  }

 private:
  void Notes(const CaptureReport& r) {
    // Status 1 gets the damaged-capture note, which can appear along with one of the notes below.
    if (r.status == 1)
      Put("<p class=\"note\">The capture is damaged: " +
          Format("%llu", static_cast<unsigned long long>(r.damagedStretches)) +
          " damaged stretches (" + Format("%llu", static_cast<unsigned long long>(r.damagedBytes)) +
          " bytes) were skipped; the figures are those of its good records.</p>\n");
    // At most one of these three notes appears. NMEA without navigation messages is named first;
    // the fix-less note needs navigation messages to be present.
    if (r.navMessages == 0 && r.nmeaSentences > 0)
      Put("<p class=\"note\">The receiver spoke only NMEA here: no navigation message in the "
          "binary protocol, so there is no fix, position or satellite figure to show.</p>\n");
    else if (r.navMessages == 0)
      Put("<p class=\"note\">No navigation message: there is no fix, position or satellite "
          "figure to show.</p>\n");
    else if (r.fixes.empty())
      Put("<p class=\"note\">The receiver sent navigation messages but never a valid fix: "
          "no position figure to show.</p>\n");
  }

  void Line(const std::string& name, const std::string& value) {
    // Only the name is escaped. Callers escape text values themselves (as for the software
    // version) and pass entities such as &#8212; as they are.
    Put("<tr><td>" + HtmlEscape(name) + "</td><td>" + value + "</td></tr>\n");
  }

  void Summary(const CaptureReport& r) {
    using ull = unsigned long long;
    Put("<h3>Summary</h3><table>\n");
    Line("Receiver software", r.swVersion.empty() ? "not seen" : HtmlEscape(r.swVersion));
    Line("Start (UTC)", r.hasUtc ? UtcText(r.firstNavUtc) : "no navigation message");
    Line("End (UTC)", r.hasUtc ? UtcText(r.lastNavUtc) : "&#8212;");
    Line("Duration", DurationText(r.duration));
    std::string ids;
    // Lists the message ids that occur, in id order, as "2: 10, 4: 5".
    for (int mid = 0; mid < 256; ++mid)
      if (r.frames.frames[mid] != 0)
        ids += Format("%s%d: %llu", ids.empty() ? "" : ", ", mid,
                      static_cast<ull>(r.frames.frames[mid]));
    Line("Messages by id", ids.empty() ? "none" : ids);
    Line("Link faults",
         Format("checksum %llu, length %llu, end %llu", static_cast<ull>(r.frames.badChecksum),
                static_cast<ull>(r.frames.badLength), static_cast<ull>(r.frames.badEnd)));
    Line("Bytes skipped", Format("%llu of %llu", static_cast<ull>(r.frames.skipped),
                                 static_cast<ull>(r.frames.bytes)));
    if (r.isCapture)
      Line("Capture",
           Format("%llu records; %llu bytes lost while recording; %llu damaged "
                  "stretches, %llu bytes",
                  static_cast<ull>(r.records), static_cast<ull>(r.lostBytes),
                  static_cast<ull>(r.damagedStretches), static_cast<ull>(r.damagedBytes)));
    // The label depends on isCapture; the value shown is ttffFromStart either way.
    Line(r.isCapture ? "Time to first fix (from the capture's start)"
                     : "Time to first fix (from the first navigation message)",
         Opt(r.ttffFromStart, "%.2f s"));
    // One row per loss of fix; a loss with no seconds is shown as not regained.
    for (const RestartFix& f : r.restarts)
      Line("Fix lost at " + UtcText(f.lostAt) + ", regained after",
           f.seconds ? Format("%.2f s", *f.seconds) : "not regained");
    Line("Fix availability", Opt(Availability(r), "%.2f %% of the navigation messages"));
    if (!r.fixes.empty()) {
      Line("Satellites used",
           Format("mean %.2f, min %d, max %d", r.satsMean, r.satsMin, r.satsMax));
      Line("HDOP", Format("median %.1f, 95th percentile %.1f", r.hdopMedian, r.hdopP95));
    }
    Put("</table>\n");
  }

  // As the Scatter panel says it: a moving receiver's circles are not its precision.
  void MotionNote(const CaptureReport& r) {
    // With no moving fix the note is left out; 300 moving of 1200 valid fixes reads as 25.0 %.
    if (r.movingFixes == 0) return;
    const double share =
        100.0 * static_cast<double>(r.movingFixes) / static_cast<double>(r.fixes.size());
    Put(
        Format("<p class=\"note motion\">Moving: the circles describe a still receiver. This one "
               "was moving for %.1f %% of the valid fixes (%s), so these figures spread over the "
               "way it went and say nothing of its precision; the still stretches' figures below "
               "do.</p>\n",
               share, DurationText(r.movingSeconds).c_str()));
  }

  void Figures(const PositionStats& s) {
    Put(
        Format("<table><tr><th>Fixes</th><th>CEP50</th><th>CEP95</th><th>2DRMS</th><th>sd N/E/U"
               "</th><th>Mean position</th></tr><tr><td>%d</td><td>%.3f m</td><td>%.3f m</td>"
               "<td>%.3f m</td><td>%.3f / %.3f / %.3f m</td><td>%.7f, %.7f, %.2f m</td></tr>"
               "</table>\n",
               s.count, s.cep50, s.cep95, s.drms2, s.sdNorth, s.sdEast, s.sdUp, s.mean.latitudeDeg,
               s.mean.longitudeDeg, s.mean.height));
  }

  void Position(const CaptureReport& r) {
    // The whole position section, including still stretches, is left out when the capture has no
    // position figures.
    if (!r.position) return;
    Put("<h3>Position quality (all valid fixes, around their mean)</h3>\n");
    MotionNote(r);
    Figures(*r.position);
    // The scatter covers the fix range [0, size), so all fixes; the track is drawn beside it.
    Put("<div class=\"row\">" + ScatterSvg(r.fixes, 0, r.fixes.size(), *r.position) + TrackSvg(r) +
        "</div>\n");
    Put("<p><small>Left: every valid fix, metres east and north of the mean, one dot a pixel. "
        "Right: the track.</small></p>\n");
    Put(Format("<h3>Still stretches (%zu)</h3>\n", r.still.size()));
    Put("<p><small>A still stretch: valid fixes while the receiver is still as the Scatter "
        "panel's motion watch tells it (moving once the speed over ground has stayed at 0.5 m/s "
        "or more for 5 s; still again after 10 s below 0.25 m/s), at least 60 s long, broken by "
        "a lost fix or a gap of more than 10 s. Their figures are the ones that describe the "
        "receiver's precision: the whole capture's include any motion.</small></p>\n");
    // The heading and its count are shown even for zero stretches; only the table and drawings are
    // left out.
    if (r.still.empty()) return;
    Put("<table><tr><th>From (UTC)</th><th>To</th><th>Fixes</th><th>CEP50</th><th>CEP95</th>"
        "<th>2DRMS</th></tr>\n");
    for (const StillStretch& s : r.still)
      Put(
          Format("<tr><td>%s</td><td>%s</td><td>%d</td><td>%.3f m</td><td>%.3f m</td>"
                 "<td>%.3f m</td></tr>\n",
                 UtcText(s.start).c_str(), UtcText(s.end).c_str(), s.stats.count, s.stats.cep50,
                 s.stats.cep95, s.stats.drms2));
    Put("</table>\n<div class=\"row\">");
    // The scatter of the first few stretches; the table has them all.
    const size_t shown = std::min<size_t>(r.still.size(), 4);
    // Each stretch's first and last give the range of fixes within r.fixes that its scatter draws.
    for (size_t k = 0; k < shown; ++k)
      Put(ScatterSvg(r.fixes, r.still[k].first, r.still[k].last, r.still[k].stats));
    Put("</div>\n");
  }

  void Satellites(const CaptureReport& r) {
    if (r.satellites.empty()) return;
    Put("<h3>Sky and satellites</h3>\n<div class=\"row\">" + SkySvg(r) +
        "<table><tr><th>SV</th>"
        "<th>Tracked</th><th>Used</th><th>C/No mean</th><th>C/No "
        "max</th><th>Elevation</th></tr>\n");
    for (const auto& [svid, s] : r.satellites) {
      // Satellites without a C/No sample get one merged cell in place of the three C/No and
      // elevation cells.
      const bool seen = s.cnoCount > 0;
      Put(Format("<tr><td>%d</td><td>%s</td><td>%s</td>", svid,
                 DurationText(s.trackedSeconds).c_str(), DurationText(s.usedSeconds).c_str()));
      Put(seen ? Format("<td>%.1f</td><td>%.1f</td><td>%.1f&#176; to %.1f&#176;</td></tr>\n",
                        s.cnoSum / static_cast<double>(s.cnoCount), s.cnoMax, s.elevationMin,
                        s.elevationMax)
               : std::string("<td colspan=\"3\">not tracked</td></tr>\n"));
    }
    // The legend's dB-Hz bounds come from the same constants the colours are taken from.
    Put("</table></div>\n<p><small>Sky: north up, the centre overhead; colour from red (" +
        std::to_string(plotcolours::kCnoWeak) + " dB-Hz and below) through yellow to green (" +
        std::to_string(plotcolours::kCnoStrong) +
        " and above), as in the workbench.</small></p>\n");
  }

  FILE* out_;
  const std::vector<CaptureReport>& reports_;
};

}  // namespace

// Writes the complete page in document order. chartLibrary is the library's text, and is empty
// when it could not be read; chartLibraryPath is used only in the note about that.
void WriteReportPage(FILE* out, const std::vector<CaptureReport>& reports,
                     const std::string& chartLibrary, const std::string& chartLibraryPath) {
  Page page(out, reports);
  std::string title = "Field report: ";
  for (size_t i = 0; i < reports.size(); ++i) title += (i ? ", " : "") + reports[i].label;
  // The content security policy allows no outside loads: only inline scripts and styles, and
  // images as data: URLs. That is why the chart library is written into the page itself.
  page.Put(
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:\">\n<title>" +
      HtmlEscape(title) + "</title><style>" + kStyle + "</style></head><body>\n");
  page.Put("<h1>" + HtmlEscape(title) + "</h1>\n");
  page.Put(
      "<p><small>Written by krel report. Times are UTC from the receiver's navigation "
      "messages. Drag across a time plot to zoom every plot to that range; double-click "
      "to see all again.</small></p>\n");
  // With no library a visible note is written. Otherwise a hidden note with class nolib is
  // written; it stays hidden unless something on the page unhides it.
  if (chartLibrary.empty())
    page.Put(
        "<p class=\"note\">The time plots are missing: the chart library could not be "
        "read from " +
        HtmlEscape(chartLibraryPath) +
        " when this page was written (Debian package libjs-chart.js).</p>\n");
  else
    page.Put(
        "<p class=\"note nolib\" hidden>The time plots could not be drawn: the chart "
        "library did not load.</p>\n");
  // The comparison comes only with several captures, and comes before the per-capture sections.
  if (reports.size() > 1) page.Comparison();
  for (size_t i = 0; i < reports.size(); ++i) page.Capture(i);
  // Script elements of type application/json are not run by the browser. They carry the figures
  // and the plot series as data within the page.
  page.Put("<script type=\"application/json\" id=\"report-data\">" + ReportDataJson(reports) +
           "</script>\n");
  page.Put("<script type=\"application/json\" id=\"report-plots\">" +
           PlotsJson(reports, PageOrigin(reports)) + "</script>\n");
  if (!chartLibrary.empty()) {
    page.Put("<script>\n");
    // fwrite writes the library by its length, where Put's fputs would stop at the first zero
    // byte.
    std::fwrite(chartLibrary.data(), 1, chartLibrary.size(), out);
    page.Put("\n</script>\n<script>");
    // The page's chart script goes after the library, in its own script element, so the library
    // has run first.
    page.Put(ChartScript());
    page.Put("</script>\n");
  }
  page.Put("</body></html>\n");
}
