// Time plots of the report: series to JSON, and the script that draws them.
#include "tools/report_plots.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "navmath/gap_rule.h"
#include "navmath/plot_colours.h"
#include "tools/report_text.h"

namespace {

// `data` is the JSON array text from SeriesData, spliced unquoted into PlotsJson. It is empty when
// only chart slots are built. `hidden` starts the series switched off in the legend.
struct PlotSeries {
  std::string label, data;
  bool hidden = false;
  std::string colour;  // "#rrggbb"; the page's palette when empty
};

// `id` is both the canvas element id the script looks up and the prefix Slots filters on ("cmp-"
// for the comparison). With `utc` false, x is the capture's own seconds, and the page labels ticks
// "N s" and leaves the chart out of the shared UTC span.
struct Chart {
  Chart(std::string id_, std::string title_, std::string unit_, bool utc_, bool stepped_,
        std::vector<PlotSeries> series_)
      : id(std::move(id_)),
        title(std::move(title_)),
        unit(std::move(unit_)),
        utc(utc_),
        stepped(stepped_),
        series(std::move(series_)) {}
  std::string id, title, unit;
  bool utc = true, stepped = false;
  std::vector<PlotSeries> series;
  bool integer = false;            // a count: whole-number ticks only
  std::vector<std::string> steps;  // names of the values 0, 1, ... on the axis
  double bucket = 0.0;             // counts per bucket this many seconds wide; 0: values
};

// The fix modes by NavFixType's value, as the mode axis names them.
const char* const kFixModes[] = {"none", "1 SV", "2 SV", "2D", "3D", "2D LSQ", "3D LSQ", "DR"};

// Two lowercase hex digits per channel; for example, Rgb{31, 119, 180} gives "#1f77b4".
std::string Hex(Rgb c) { return Format("#%02x%02x%02x", c.r, c.g, c.b); }

struct PlotPoint {
  double t;
  bool isNull;
  double v;
};

// The points of a bucket in time order: its smallest and largest value, and
// a null at each break kept (a null before a value at the same time: a loss
// comes before what was read after it).
void BucketPoints(const SeriesBucket& b, std::vector<PlotPoint>& points) {
  // At most four points. Example: breaks at 10 and 12, minimum 4.0 at t=12, maximum 9.0 at t=11.
  // The sorted result is (10 null), (11 9.0), (12 null), (12 4.0): the null at 12 comes first
  // because the comparator orders true before false at equal times.
  points.clear();
  if (b.breaks != 0) {
    points.push_back({b.firstBreak, true, 0.0});
    if (b.lastBreak != b.firstBreak) points.push_back({b.lastBreak, true, 0.0});
  }
  if (b.count != 0) {
    points.push_back({b.minT, false, b.minV});
    if (b.maxT != b.minT) points.push_back({b.maxT, false, b.maxV});
  }
  std::sort(points.begin(), points.end(), [](const PlotPoint& x, const PlotPoint& y) {
    return x.t != y.t ? x.t < y.t : x.isNull > y.isNull;
  });
}

// [t, v, t, v, ...] of the buckets; each bucket's smallest and largest value
// at their times, null where the line breaks. `counts`: one point per bucket
// instead, at its start, with the bucket's sum (the page draws it as a step
// the bucket's width long).
std::string SeriesData(const DecimatedSeries& s, double shift, bool counts) {
  // Nulls are dropped at the start, and runs of nulls collapse into one; a trailing null can
  // remain. Times are printed as t + shift with one decimal, values with %.5g. Example: shift 100,
  // with points (5 null) and (6 2.5), gives "[106.0,2.5]". For counts, each non-empty bucket gives
  // its start and its sum with %.0f; empty buckets give nothing, and the page shows them as gaps.
  std::string out = "[";
  bool lastNull = true;  // nothing yet: a leading null says nothing
  auto point = [&](double t, const PlotPoint& p) {
    if (p.isNull && lastNull) return;
    if (out.size() > 1) out += ',';
    out += Format("%.1f,", t + shift);
    out += p.isNull ? std::string("null") : Format(counts ? "%.0f" : "%.5g", p.v);
    lastNull = p.isNull;
  };
  std::vector<PlotPoint> points;
  for (const SeriesBucket& b : s.Buckets()) {
    if (counts) {
      if (b.count != 0) point(b.start, {b.start, false, b.sum});
      continue;
    }
    BucketPoints(b, points);
    for (const PlotPoint& p : points) point(p.t, p);
  }
  return out + "]";
}

// "minute" or "N minutes" (or hours) for a bucket `seconds` wide.
std::string BucketName(double seconds) {
  // Examples: 30 gives "minute" (any width up to 60), 300 gives "5 minutes", 5400 gives "90
  // minutes" (not whole hours), 3600 gives "hour", 7200 gives "2 hours".
  if (seconds <= 60.0) return "minute";
  if (seconds < 3600.0 || std::fmod(seconds, 3600.0) != 0.0)
    return Format("%g minutes", seconds / 60.0);
  return seconds == 3600.0 ? "hour" : Format("%g hours", seconds / 3600.0);
}

// The shift is added to a capture's times. With UTC, t becomes t + utcOffset - t0, seconds after
// the page origin. Without UTC, times stay the capture's own.
double Shift(const CaptureReport& r, double t0) { return r.hasUtc ? r.utcOffset - t0 : 0.0; }

// Satellites every capture tracked.
std::set<int> SharedSatellites(const std::vector<CaptureReport>& reports) {
  // The intersection of every capture's C/No keys, starting from the first's, so `reports` must
  // not be empty. std::set keeps the result ascending, so *begin() is the smallest svid.
  std::set<int> shared;
  for (const auto& entry : reports[0].cno) shared.insert(entry.first);
  for (const CaptureReport& r : reports) {
    std::set<int> keep;
    for (int svid : shared)
      if (r.cno.count(svid) != 0) keep.insert(svid);
    shared.swap(keep);
  }
  return shared;
}

// A capture's charts of its link: fault counts, and bytes skipped on a chart
// of their own (thousands of bytes would flatten the counts), per bucket.
void LinkCharts(const CaptureReport& r, const std::string& n, bool data, double shift,
                std::vector<Chart>& charts) {
  // Every series on the link charts is counted per bucket with the bucket width of checksumFaults.
  // That width names the period in the titles and sets `bucket`, so the page draws each count as a
  // step that wide from zero. The pointer loop moves both local charts into `charts`.
  auto counts = [&](const std::string& label, const DecimatedSeries& s) {
    return PlotSeries{label, data ? SeriesData(s, shift, true) : std::string(), false, ""};
  };
  const double width = r.checksumFaults.width();
  const std::string per = BucketName(width);
  Chart faults{"link-" + n, "Link faults per " + per, "faults per " + per, r.hasUtc, false, {}};
  faults.series = {counts("checksum", r.checksumFaults), counts("length", r.lengthFaults),
                   counts("end", r.endFaults), counts("capture damage", r.damage)};
  Chart bytes{"bytes-" + n, "Bytes skipped per " + per, "bytes per " + per, r.hasUtc, false, {}};
  bytes.series = {counts("skipped bytes", r.skippedBytes)};
  for (Chart* c : {&faults, &bytes}) {
    c->integer = true;
    c->bucket = width;
    charts.push_back(std::move(*c));
  }
}

// The breaks of a distance series over `r`'s fixes: where the fixes stopped
// for longer than the gap rule allows, and at every loss and damage.
DecimatedSeries DistanceSeries(const CaptureReport& r, const GeoPoint& from) {
  // The recorded gaps come first. Between fixes, a break goes halfway between the time rule.Last()
  // held before this fix and t whenever rule.Next(t) is true: 100 and 160 put it at 130. The value
  // is horizontal only, ignoring up: north 3 and east 4 give 5 m.
  DecimatedSeries e;
  GapRule rule;
  for (double g : r.gaps) e.Gap(g);
  const NeuFrame neu(from);
  r.fixes.ForEach(0, r.fixes.size(), [&](double t, const EcefVector& q) {
    double north = 0, east = 0, up = 0;
    neu(q, north, east, up);
    const double before = rule.Last();
    if (rule.Next(t)) e.Gap((before + t) / 2.0);
    e.Add(t, std::hypot(north, east));
  });
  return e;
}

// Makes the plotted series: their data only when the page is written, not
// when only the charts' slots are asked for.
struct SeriesMaker {
  // With `data` false only the chart list is built. The branches are the same as with data, so ids
  // and titles match the ones PlotsJson writes for the same reports.
  bool data;
  PlotSeries operator()(const std::string& label, const DecimatedSeries& s, double shift,
                        std::string colour = "", bool hidden = false) const {
    return PlotSeries{label, data ? SeriesData(s, shift, false) : std::string(), hidden,
                      std::move(colour)};
  }
};

// The charts of capture `i` alone.
void AddCaptureCharts(const CaptureReport& r, size_t i, double shift, const SeriesMaker& series,
                      std::vector<Chart>& charts) {
  // The capture index is the id suffix ("sats-0", "hdop-1"), keeping canvas ids unique across
  // captures. Satellite and mode charts need navigation messages and the fix charts need fixes;
  // the link charts are always added.
  const std::string n = std::to_string(i);
  if (r.navMessages > 0) {
    Chart sats{
        "sats-" + n,  "Satellites used and tracked",
        "satellites", r.hasUtc,
        true,         {series("used", r.satsUsed, shift), series("tracked", r.satsTracked, shift)}};
    sats.integer = true;
    charts.push_back(std::move(sats));
    Chart mode{"mode-" + n, "Fix mode", "", r.hasUtc, true, {series("mode", r.fixMode, shift)}};
    mode.integer = true;
    // A value indexes its name: mode 4 reads "3D" on the axis and in the tooltip.
    mode.steps.assign(std::begin(kFixModes), std::end(kFixModes));
    charts.push_back(std::move(mode));
  }
  if (!r.fixes.empty()) {
    charts.push_back({"hdop-" + n,
                      "HDOP of the valid fixes",
                      "HDOP",
                      r.hasUtc,
                      false,
                      {series("HDOP", r.hdop, shift)}});
    charts.push_back({"speed-" + n,
                      "Speed over ground",
                      "m/s",
                      r.hasUtc,
                      false,
                      {series("speed", r.speed, shift)}});
    charts.push_back({"alt-" + n,
                      "Height above the ellipsoid",
                      "m",
                      r.hasUtc,
                      false,
                      {series("height", r.altitude, shift)}});
  }
  if (!r.cno.empty()) {
    // Each satellite's colour comes from its svid, so one SV has the same colour on every
    // capture's chart.
    Chart c{"cno-" + n, "C/No per satellite (click a legend entry to hide or show it)",
            "dB-Hz",    r.hasUtc,
            false,      {}};
    for (const auto& [svid, s] : r.cno)
      c.series.push_back(
          series("SV " + std::to_string(svid), s, shift, Hex(plotcolours::Satellite(svid))));
    charts.push_back(std::move(c));
  }
  LinkCharts(r, n, series.data, shift, charts);
}

// The comparison's charts: only captures that share time with the first.
void AddComparisonCharts(const std::vector<CaptureReport>& reports, double t0,
                         const SeriesMaker& series, std::vector<Chart>& charts) {
  // The first capture is kept only with UTC, and every other must overlap it in time. Example: 0
  // (UTC), 1 (no UTC), 2 (overlapping 0) gives {0, 2}.
  std::vector<size_t> overlapping;
  for (size_t i = 0; i < reports.size(); ++i)
    if (reports[i].hasUtc && (i == 0 || Overlap(reports[0], reports[i]))) overlapping.push_back(i);
  // Needs two kept captures, and the second must overlap reports[0]. That fails when reports[0]
  // has no UTC, so the first capture must have UTC for any comparison.
  if (overlapping.size() < 2 || !Overlap(reports[0], reports[overlapping[1]])) return;
  Chart sats{"cmp-sats", "Satellites used", "satellites", true, true, {}};
  sats.integer = true;
  Chart hdop{"cmp-hdop", "HDOP", "HDOP", true, false, {}};
  Chart error{"cmp-error", "Horizontal distance from the other capture's mean position",
              "m",         true,
              false,       {}};
  Chart cno{"cmp-cno", "C/No of the satellites tracked by all (click the legend to pick)",
            "dB-Hz",   true,
            false,     {}};
  const std::set<int> shared = SharedSatellites(reports);
  for (size_t i : overlapping) {
    const CaptureReport& r = reports[i];
    const double shift = Shift(r, t0);
    sats.series.push_back(series(r.label, r.satsUsed, shift));
    hdop.series.push_back(series(r.label, r.hdop, shift));
    // The first kept capture is measured against the second, and every other against the first.
    // With {0, 2, 3}: 0 against 2, 2 against 0, 3 against 0.
    const size_t other = i == overlapping[0] ? overlapping[1] : overlapping[0];
    if (r.position && reports[other].position)
      error.series.push_back(
          series.data ? series(r.label, DistanceSeries(r, reports[other].position->mean), shift)
                      : PlotSeries{r.label, "", false, ""});
    // at() finds every svid here because `shared` holds only satellites that all captures have.
    // Only the smallest shared SV starts visible; the rest start hidden.
    for (int svid : shared)
      cno.series.push_back(series(r.label + " SV " + std::to_string(svid), r.cno.at(svid), shift,
                                  "", svid != *shared.begin()));
  }
  // A chart that got no series is left out, for example the distance chart when no pair has
  // positions.
  for (Chart* c : {&sats, &hdop, &error, &cno})
    if (!c->series.empty()) charts.push_back(std::move(*c));
}

// With `only` below 0, all captures' charts are built, then the comparison's when there are two or
// more captures. With `only` = i, just capture i's charts are built.
std::vector<Chart> BuildCharts(const std::vector<CaptureReport>& reports, double t0, bool data,
                               int only) {
  std::vector<Chart> charts;
  const SeriesMaker series{data};
  for (size_t i = 0; i < reports.size(); ++i)
    if (only < 0 || static_cast<int>(i) == only)
      AddCaptureCharts(reports[i], i, Shift(reports[i], t0), series, charts);
  if (only < 0 && reports.size() >= 2) AddComparisonCharts(reports, t0, series, charts);
  return charts;
}

// rfind(prefix, 0) == 0 tests for a leading prefix; "" keeps every chart.
std::vector<ChartSlot> Slots(const std::vector<Chart>& charts, const std::string& prefix) {
  std::vector<ChartSlot> out;
  for (const Chart& c : charts)
    if (c.id.rfind(prefix, 0) == 0) out.push_back({c.id, c.title});
  return out;
}

}  // namespace

// The earliest utcOffset among captures with UTC, floored to a day. 90000 gives 86400, and with no
// UTC capture the result is 0.
double PageOrigin(const std::vector<CaptureReport>& reports) {
  double t0 = 0.0;
  bool any = false;
  for (const CaptureReport& r : reports)
    if (r.hasUtc && (!any || r.utcOffset < t0)) t0 = r.utcOffset, any = true;
  // Midnight UTC of the first day: the plots' ticks fall on whole clock times.
  return std::floor(t0 / 86400.0) * 86400.0;
}

// Closed intervals: captures that touch at a single instant count as overlapping.
bool Overlap(const CaptureReport& a, const CaptureReport& b) {
  return a.hasUtc && b.hasUtc && a.firstNavUtc <= b.lastNavUtc && b.firstNavUtc <= a.lastNavUtc;
}

// Charts appear in BuildCharts order, with t0 as whole seconds. Each chart reads {"id", "unit",
// "utc", "stepped", "integer", "steps", "bucket", "series"}, and each series' data is the bare
// array from SeriesData.
std::string PlotsJson(const std::vector<CaptureReport>& reports, double t0) {
  std::string out = Format("{\"t0\":%.0f,\"charts\":[", t0);
  bool firstChart = true;
  for (const Chart& c : BuildCharts(reports, t0, true, -1)) {
    if (!firstChart) out += ',';
    firstChart = false;
    out += "{\"id\":" + JsonString(c.id) + ",\"unit\":" + JsonString(c.unit) +
           ",\"utc\":" + (c.utc ? "true" : "false") +
           ",\"stepped\":" + (c.stepped ? "true" : "false") +
           ",\"integer\":" + (c.integer ? "true" : "false") + ",\"steps\":[";
    for (size_t k = 0; k < c.steps.size(); ++k) out += (k != 0 ? "," : "") + JsonString(c.steps[k]);
    out += Format("],\"bucket\":%g,\"series\":[", c.bucket);
    for (size_t k = 0; k < c.series.size(); ++k) {
      if (k != 0) out += ',';
      out += "{\"label\":" + JsonString(c.series[k].label) +
             ",\"hidden\":" + (c.series[k].hidden ? "true" : "false") +
             ",\"colour\":" + JsonString(c.series[k].colour) + ",\"data\":" + c.series[k].data +
             "}";
    }
    out += "]}";
  }
  return out + "]}";
}

// t0 is 0 because no data is formatted; only ids and titles are kept.
std::vector<ChartSlot> CaptureCharts(const std::vector<CaptureReport>& reports, size_t index) {
  return Slots(BuildCharts(reports, 0.0, false, static_cast<int>(index)), "");
}

// All charts are built with the comparison, then only the "cmp-" ones are kept.
std::vector<ChartSlot> ComparisonCharts(const std::vector<CaptureReport>& reports) {
  return Slots(BuildCharts(reports, 0.0, false, -1), "cmp-");
}

const char* ChartScript() {
  // The script parses the JSON from the element with id "report-plots". If the Chart library is
  // absent, it shows the .nolib elements instead. It draws one chart per canvas whose id matches a
  // chart. UTC charts share one x span so they line up, and x values become clock times via t0. A
  // drag zooms every chart with the same utc flag, a double-click restores each chart's own range,
  // and the number drawn is left in the body's data-charts-drawn.
  return R"JS(
(function () {
  'use strict';
  const plots = JSON.parse(document.getElementById('report-plots').textContent);
  if (typeof Chart === 'undefined') {
    for (const e of document.querySelectorAll('.nolib')) e.hidden = false;
    return;
  }
  const t0 = plots.t0;
  const palette = ['#1f77b4', '#d62728', '#2ca02c', '#ff7f0e', '#9467bd', '#8c564b', '#e377c2',
                   '#7f7f7f', '#bcbd22', '#17becf', '#393b79', '#637939', '#8c6d31', '#843c39'];
  const label = (utc, v, long) => {
    if (!utc) return v.toFixed(0) + ' s';
    const d = new Date((t0 + v) * 1000).toISOString();
    return long ? d.substring(5, 10) + ' ' + d.substring(11, 16) : d.substring(11, 19);
  };
  // A tick step in seconds that divides a day, for about eight ticks.
  const steps = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600,
                 43200, 86400];
  const stepFor = span => steps.find(s => span / s <= 8) || 86400 * Math.ceil(span / 8 / 86400);
  // Shows [lo, hi] widened to whole steps, so the ticks fall on whole clock times.
  const showRange = (chart, lo, hi) => {
    const x = chart.options.scales.x;
    const step = stepFor(hi - lo);
    x.ticks.stepSize = step;
    x.min = chart.$utc ? Math.floor(lo / step) * step : lo;
    x.max = chart.$utc ? Math.ceil(hi / step) * step : hi;
  };
  // Every plot against UTC spans the same time, so they read one under another.
  let allLo = Infinity, allHi = -Infinity;
  for (const c of plots.charts) {
    if (!c.utc) continue;
    for (const s of c.series)
      for (let i = 0; i < s.data.length; i += 2)
        allLo = Math.min(allLo, s.data[i]), allHi = Math.max(allHi, s.data[i]);
  }
  // Counts take whole-number ticks; named steps (the fix mode) one tick each.
  const yScale = c => {
    const y = {title: {display: c.unit !== '', text: c.unit}, beginAtZero: c.bucket > 0,
               ticks: {}};
    if (c.integer) y.ticks.precision = 0;
    if (c.steps.length) {
      y.min = 0;
      y.max = c.steps.length - 1;
      y.ticks.stepSize = 1;
      y.ticks.autoSkip = false;
      y.ticks.callback = v => c.steps[v] === undefined ? '' : c.steps[v];
    }
    return y;
  };
  const charts = [];
  for (const c of plots.charts) {
    const canvas = document.getElementById(c.id);
    if (!canvas) continue;
    const datasets = c.series.map((s, k) => {
      const points = [];
      for (let i = 0; i < s.data.length; i += 2) {
        const x = s.data[i], y = s.data[i + 1];
        points.push({x: x, y: y});
        if (!(c.bucket > 0)) continue;
        // A count holds for its bucket; a bucket without records is a gap.
        const end = x + c.bucket;
        if (i + 2 < s.data.length && s.data[i + 2] <= end) continue;
        points.push({x: end, y: y, end: true});
        if (i + 2 < s.data.length) points.push({x: end, y: null, end: true});
      }
      const colour = s.colour || palette[k % palette.length];
      return {label: s.label, data: points, hidden: s.hidden, borderColor: colour,
              backgroundColor: colour, borderWidth: 1.2, pointRadius: 0,
              stepped: c.stepped || c.bucket > 0, spanGaps: false, showLine: true};
    });
    let lo = Infinity, hi = -Infinity;
    for (const set of datasets)
      for (const p of set.data) lo = Math.min(lo, p.x), hi = Math.max(hi, p.x);
    if (c.utc && allHi > allLo) lo = allLo, hi = allHi;
    if (!(hi > lo)) lo = 0, hi = 1;
    const longLabels = hi - lo > 86400;
    const chart = new Chart(canvas, {
      type: 'line',
      data: {datasets: datasets},
      options: {
        animation: false, parsing: false, normalized: true, responsive: false,
        interaction: {mode: 'nearest', axis: 'x', intersect: false},
        plugins: {
          legend: {display: c.series.length > 1},
          tooltip: {callbacks: {title: items => !items.length ? '' : !c.utc
              ? items[0].parsed.x.toFixed(1) + ' s'
              : new Date((t0 + items[0].parsed.x) * 1000).toISOString().substring(0, 21)
                    .replace('T', ' ') + ' UTC',
              label: item => item.dataset.label + ': ' +
                  (c.steps.length ? c.steps[item.parsed.y] : item.formattedValue)}}
        },
        scales: {
          x: {type: 'linear', min: lo, max: hi,
              ticks: {callback: v => label(c.utc, v, longLabels), maxRotation: 0,
                      includeBounds: false, stepSize: stepFor(hi - lo)}},
          y: yScale(c)
        }
      }
    });
    chart.$utc = c.utc;
    chart.$lo = lo;
    chart.$hi = hi;
    showRange(chart, lo, hi);
    chart.update('none');
    charts.push(chart);
    // Zoom: drag across a chart; every chart on the same axis follows.
    let from = null;
    canvas.addEventListener('mousedown', e => { from = chart.scales.x.getValueForPixel(e.offsetX); });
    canvas.addEventListener('mouseup', e => {
      if (from === null) return;
      const to = chart.scales.x.getValueForPixel(e.offsetX);
      const span = Math.abs(to - from);
      if (span > 0 && Math.abs(chart.scales.x.getPixelForValue(to) -
                               chart.scales.x.getPixelForValue(from)) > 5) {
        for (const other of charts) {
          if (other.$utc !== chart.$utc) continue;
          showRange(other, Math.min(from, to), Math.max(from, to));
          other.update('none');
        }
      }
      from = null;
    });
    canvas.addEventListener('dblclick', () => {
      for (const other of charts) {
        showRange(other, other.$lo, other.$hi);
        other.update('none');
      }
    });
  }
  document.body.dataset.chartsDrawn = String(charts.length);
})();
)JS";
}
