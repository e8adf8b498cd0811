// The verdict of a comparison: which capture is ahead on each figure, and only
// where the difference is larger than the data can tell. Rules:
// - Time to first fix: ahead when it is shorter by more than the longer of
//   the captures' navigation message intervals (a fix is seen only when a
//   message comes); a capture without a first fix is behind one with it.
// - CEP50: ahead when its 95 % interval (report_model.h) lies wholly below
//   the other's; not judged when a receiver moved during its capture, since
//   the figure then measures the way it went.
// - Fix availability: ahead by more than 1 percentage point.
// - Mean C/No of the shared satellites: ahead by more than 1 dB-Hz.
// - Link faults (checksum, length, end) and bytes lost (lost while recording
//   plus skipped): ahead when the other has some and it has none, or the
//   other has more than twice as many and at least 10 more.
// With more than two captures, the best one is ahead only when it is ahead of
// every other by these rules.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/report_model.h"

struct FigureVerdict {
  std::string figure;           // the JSON name: "ttff", "cep50", ...
  std::string name;             // the page's name of the figure
  std::optional<size_t> ahead;  // the capture ahead; none: no clear difference
  std::string outcome;          // the page's words for `ahead`
  std::string why;              // the figures and margin that decided it
  std::string rule;             // the rule, in a sentence
};

std::vector<FigureVerdict> Verdicts(const std::vector<CaptureReport>& reports);
