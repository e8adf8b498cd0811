// Time plots of the report: series to JSON, and the script that draws them.
#include "tools/report_plots.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "tools/report_text.h"

namespace {

struct PlotSeries {
  std::string label, data;
  bool hidden = false;
};

struct Chart {
  std::string id, title, unit;
  bool utc = true, stepped = false, bars = false;
  std::vector<PlotSeries> series;
};

// [t, v, t, v, ...] of the buckets; each bucket's smallest and largest value
// at their times, null where the line breaks. `rate`: the bucket's sum per
// minute instead, at its first time.
std::string SeriesData(const DecimatedSeries& s, double shift, bool rate) {
  std::string out = "[";
  auto point = [&](double t, const char* v) {
    if (out.size() > 1) out += ',';
    out += Format("%.1f,%s", t + shift, v);
  };
  double last = -1e300;
  for (const SeriesBucket& b : s.Buckets()) {
    if (b.gapBefore) {
      const double at = b.count > 0 ? std::min(b.minT, b.maxT) - 0.05 : last + 0.05;
      if (at > last) point(at, "null");
    }
    if (b.count == 0) continue;
    if (rate) {
      point(b.minT, Format("%.4g", b.sum * 60.0 / s.width()).c_str());
      last = b.minT;
      continue;
    }
    const bool minFirst = b.minT <= b.maxT;
    point(minFirst ? b.minT : b.maxT, Format("%.4g", minFirst ? b.minV : b.maxV).c_str());
    if (b.minT != b.maxT)
      point(minFirst ? b.maxT : b.minT, Format("%.4g", minFirst ? b.maxV : b.minV).c_str());
    last = std::max(b.minT, b.maxT);
  }
  return out + "]";
}

double Shift(const CaptureReport& r, double t0) { return r.hasUtc ? r.utcOffset - t0 : 0.0; }

// Satellites every capture tracked.
std::set<int> SharedSatellites(const std::vector<CaptureReport>& reports) {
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

std::vector<Chart> BuildCharts(const std::vector<CaptureReport>& reports, double t0, bool data,
                               int only) {
  std::vector<Chart> charts;
  auto series = [&](const std::string& label, const DecimatedSeries& s, double shift,
                    bool rate = false) {
    return PlotSeries{label, data ? SeriesData(s, shift, rate) : std::string()};
  };
  for (size_t i = 0; i < reports.size(); ++i) {
    if (only >= 0 && static_cast<int>(i) != only) continue;
    const CaptureReport& r = reports[i];
    const double shift = Shift(r, t0);
    const std::string n = std::to_string(i);
    if (r.navMessages > 0) {
      charts.push_back(
          {"sats-" + n,
           "Satellites used and tracked",
           "satellites",
           r.hasUtc,
           true,
           false,
           {series("used", r.satsUsed, shift), series("tracked", r.satsTracked, shift)}});
      charts.push_back({"mode-" + n,
                        "Fix mode (0 none, 1-2 degraded, 3 2D, 4 3D, 5-6 least squares, 7 DR)",
                        "mode",
                        r.hasUtc,
                        true,
                        false,
                        {series("mode", r.fixMode, shift)}});
    }
    if (!r.fixes.empty()) {
      charts.push_back({"hdop-" + n,
                        "HDOP of the valid fixes",
                        "HDOP",
                        r.hasUtc,
                        false,
                        false,
                        {series("HDOP", r.hdop, shift)}});
      charts.push_back({"speed-" + n,
                        "Speed over ground",
                        "m/s",
                        r.hasUtc,
                        false,
                        false,
                        {series("speed", r.speed, shift)}});
      charts.push_back({"alt-" + n,
                        "Height above the ellipsoid",
                        "m",
                        r.hasUtc,
                        false,
                        false,
                        {series("height", r.altitude, shift)}});
    }
    if (!r.cno.empty()) {
      Chart c{"cno-" + n, "C/No per satellite (click a legend entry to hide or show it)",
              "dB-Hz",    r.hasUtc,
              false,      false,
              {}};
      for (const auto& [svid, s] : r.cno)
        c.series.push_back(series("SV " + std::to_string(svid), s, shift));
      charts.push_back(std::move(c));
    }
    charts.push_back(
        {"link-" + n,
         "Link faults per minute",
         "per minute",
         r.hasUtc,
         false,
         true,
         {series("checksum", r.checksumFaults, shift, true),
          series("length", r.lengthFaults, shift, true), series("end", r.endFaults, shift, true),
          series("skipped bytes", r.skippedBytes, shift, true),
          series("capture damage", r.damage, shift, true)}});
  }
  if (only >= 0 || reports.size() < 2) return charts;
  // The comparison: only captures that share time with the first.
  std::vector<size_t> overlapping;
  for (size_t i = 0; i < reports.size(); ++i)
    if (reports[i].hasUtc && (i == 0 || Overlap(reports[0], reports[i]))) overlapping.push_back(i);
  if (overlapping.size() < 2 || !Overlap(reports[0], reports[overlapping[1]])) return charts;
  Chart sats{"cmp-sats", "Satellites used", "satellites", true, true, false, {}};
  Chart hdop{"cmp-hdop", "HDOP", "HDOP", true, false, false, {}};
  Chart error{"cmp-error", "Horizontal distance from the other capture's mean position",
              "m",         true,
              false,       false,
              {}};
  Chart cno{"cmp-cno", "C/No of the satellites tracked by all (click the legend to pick)",
            "dB-Hz",   true,
            false,     false,
            {}};
  const std::set<int> shared = SharedSatellites(reports);
  for (size_t i : overlapping) {
    const CaptureReport& r = reports[i];
    const double shift = Shift(r, t0);
    sats.series.push_back(series(r.label, r.satsUsed, shift));
    hdop.series.push_back(series(r.label, r.hdop, shift));
    const size_t other = i == overlapping[0] ? overlapping[1] : overlapping[0];
    if (r.position && reports[other].position && data) {
      DecimatedSeries e;
      double lastT = -1e300;
      const NeuFrame neu(reports[other].position->mean);
      r.fixes.ForEach(0, r.fixes.size(), [&](double t, const EcefVector& q) {
        double north = 0, east = 0, up = 0;
        neu(q, north, east, up);
        if (t - lastT > 5.0) e.Gap(t);
        lastT = t;
        e.Add(t, std::hypot(north, east));
      });
      error.series.push_back(series(r.label, e, shift));
    } else if (r.position && reports[other].position) {
      error.series.push_back({r.label, ""});
    }
    for (int svid : shared)
      cno.series.push_back({r.label + " SV " + std::to_string(svid),
                            data ? SeriesData(r.cno.at(svid), shift, false) : std::string(),
                            svid != *shared.begin()});
  }
  for (Chart* c : {&sats, &hdop, &error, &cno})
    if (!c->series.empty()) charts.push_back(std::move(*c));
  return charts;
}

std::vector<ChartSlot> Slots(const std::vector<Chart>& charts, const std::string& prefix) {
  std::vector<ChartSlot> out;
  for (const Chart& c : charts)
    if (c.id.rfind(prefix, 0) == 0) out.push_back({c.id, c.title});
  return out;
}

}  // namespace

double PageOrigin(const std::vector<CaptureReport>& reports) {
  double t0 = 0.0;
  bool any = false;
  for (const CaptureReport& r : reports)
    if (r.hasUtc && (!any || r.utcOffset < t0)) t0 = r.utcOffset, any = true;
  // Midnight UTC of the first day: the plots' ticks fall on whole clock times.
  return std::floor(t0 / 86400.0) * 86400.0;
}

bool Overlap(const CaptureReport& a, const CaptureReport& b) {
  return a.hasUtc && b.hasUtc && a.firstNavUtc <= b.lastNavUtc && b.firstNavUtc <= a.lastNavUtc;
}

std::string PlotsJson(const std::vector<CaptureReport>& reports, double t0) {
  std::string out = Format("{\"t0\":%.0f,\"charts\":[", t0);
  bool firstChart = true;
  for (const Chart& c : BuildCharts(reports, t0, true, -1)) {
    if (!firstChart) out += ',';
    firstChart = false;
    out += "{\"id\":" + JsonString(c.id) + ",\"unit\":" + JsonString(c.unit) +
           ",\"utc\":" + (c.utc ? "true" : "false") +
           ",\"stepped\":" + (c.stepped ? "true" : "false") +
           ",\"bars\":" + (c.bars ? "true" : "false") + ",\"series\":[";
    for (size_t k = 0; k < c.series.size(); ++k) {
      if (k != 0) out += ',';
      out += "{\"label\":" + JsonString(c.series[k].label) +
             ",\"hidden\":" + (c.series[k].hidden ? "true" : "false") +
             ",\"data\":" + c.series[k].data + "}";
    }
    out += "]}";
  }
  return out + "]}";
}

std::vector<ChartSlot> CaptureCharts(const std::vector<CaptureReport>& reports, size_t index) {
  return Slots(BuildCharts(reports, 0.0, false, static_cast<int>(index)), "");
}

std::vector<ChartSlot> ComparisonCharts(const std::vector<CaptureReport>& reports) {
  return Slots(BuildCharts(reports, 0.0, false, -1), "cmp-");
}

const char* ChartScript() {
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
  const charts = [];
  for (const c of plots.charts) {
    const canvas = document.getElementById(c.id);
    if (!canvas) continue;
    const datasets = c.series.map((s, k) => {
      const points = [];
      for (let i = 0; i < s.data.length; i += 2) points.push({x: s.data[i], y: s.data[i + 1]});
      const colour = palette[k % palette.length];
      return {label: s.label, data: points, hidden: s.hidden, borderColor: colour,
              backgroundColor: colour, borderWidth: 1.2, pointRadius: c.bars ? 1.5 : 0,
              stepped: c.stepped, spanGaps: false, showLine: true};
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
                    .replace('T', ' ') + ' UTC'}}
        },
        scales: {
          x: {type: 'linear', min: lo, max: hi,
              ticks: {callback: v => label(c.utc, v, longLabels), maxRotation: 0,
                      includeBounds: false, stepSize: stepFor(hi - lo)}},
          y: {title: {display: true, text: c.unit}, beginAtZero: c.bars}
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
