// The report's time plots as data for the page's script: which charts, their
// series thinned to their buckets, on one time axis.
#pragma once

#include <string>
#include <vector>

#include "tools/report_model.h"

// t0 of the page: the earliest UTC second any capture's series start at.
double PageOrigin(const std::vector<CaptureReport>& reports);
// Whether the two captures share any stretch of UTC.
bool Overlap(const CaptureReport& a, const CaptureReport& b);
// The JSON of every chart the page draws; a chart named "<kind>-<n>" is drawn
// into the canvas of that id (n the capture's index, or "cmp" for the
// comparison's charts).
std::string PlotsJson(const std::vector<CaptureReport>& reports, double t0);
// The ids the page must hold a canvas for, in the order PlotsJson lists them,
// with their titles.
struct ChartSlot {
  std::string id, title;
};
std::vector<ChartSlot> CaptureCharts(const std::vector<CaptureReport>& reports, size_t index);
std::vector<ChartSlot> ComparisonCharts(const std::vector<CaptureReport>& reports);
// The page's own script: draws the charts, with zoom by dragging across a
// chart (every time axis follows) and a double click to show all again.
const char* ChartScript();
