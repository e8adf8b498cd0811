// The comparison's verdict, figure by figure.
#include "tools/report_verdict.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "tools/report_data.h"
#include "tools/report_text.h"

namespace {

// These are the margins a winner must exceed. The rule texts in Rules state the same numbers to
// the reader, so the two must change together.
constexpr double kAvailabilityMargin = 1.0;  // percentage points
constexpr double kCnoMargin = 1.0;           // dB-Hz
// A count wins when the other's exceeds kCountRatio times it and is at least kCountMargin larger.
constexpr double kCountRatio = 2.0;          // link faults and bytes lost
constexpr double kCountMargin = 10.0;

// One figure: its value per capture (absent when a capture lacks it) and
// whether capture a is clearly better than capture b.
struct Rule {
  const char* figure;
  const char* name;
  const char* rule;
  std::function<std::optional<double>(size_t)> value;
  std::function<bool(size_t, size_t)> clearlyBetter;
  // Verdicts multiplies a difference of values by this sign to find the best capture.
  int better;  // -1: lower is better, +1: higher
};

bool CountBetter(double a, double b) {
  // Zero against any nonzero count wins outright. Otherwise 4 against 20 wins (20 > 8 and 16 ≥
  // 10), but 4 against 12 does not (only 8 fewer).
  if (a == 0.0 && b > 0.0) return true;
  return b > kCountRatio * a && b - a >= kCountMargin;
}

double LinkFaults(const CaptureReport& r) {
  return static_cast<double>(r.frames.badChecksum + r.frames.badLength + r.frames.badEnd);
}

double BytesLost(const CaptureReport& r) {
  return static_cast<double>(r.lostBytes + r.frames.skipped);
}

// Every lambda captures `reports` by reference, so the rules are valid only while that vector
// lives; Verdicts uses them within its own call.
std::vector<Rule> Rules(const std::vector<CaptureReport>& reports) {
  const auto& R = reports;
  std::vector<Rule> rules;
  rules.push_back({"ttff", "Time to first fix",
                   "shorter by more than the longer navigation message interval of the two",
                   [&R](size_t i) { return R[i].ttffFromStart; },
                   [&R](size_t a, size_t b) {
                     // A capture with a first fix beats one without. When neither has one, the
                     // result is false, so neither is ahead.
                     if (!R[b].ttffFromStart) return R[a].ttffFromStart.has_value();
                     if (!R[a].ttffFromStart) return false;
                     // The intervals are kept to the millisecond: one message apart is no more.
                     const double margin = std::max(R[a].navInterval, R[b].navInterval) + 0.001;
                     // Intervals of 1 s and 30 s give a margin of 30.001 s. So 25 s against 56 s
                     // is clearly better, but 25 s against 55 s is not.
                     return *R[b].ttffFromStart - *R[a].ttffFromStart > margin;
                   },
                   -1});
  rules.push_back(
      {"cep50", "CEP50",
       "its 95 % interval (order statistics, one fix per 10 s counted as independent) lies "
       "wholly below the other's; not judged when a receiver moved",
       [&R](size_t i) -> std::optional<double> {
         if (!R[i].position) return std::nullopt;
         return R[i].position->cep50;
       },
       [&R](size_t a, size_t b) {
         // Without an interval on both sides nothing is judged better. The intervals must not
         // overlap: a's upper end must lie below b's lower end.
         if (!R[a].cep50Interval || !R[b].cep50Interval) return false;
         return R[a].cep50Interval->second < R[b].cep50Interval->first;
       },
       -1});
  rules.push_back({"availability", "Fix availability", "higher by more than 1 percentage point",
                   [&R](size_t i) { return Availability(R[i]); },
                   [&R](size_t a, size_t b) {
                     const auto va = Availability(R[a]), vb = Availability(R[b]);
                     // An absent figure on either side is never clearly better.
                     return va && vb && *va - *vb > kAvailabilityMargin;
                   },
                   +1});
  rules.push_back({"cno", "Mean C/No of the shared satellites", "higher by more than 1 dB-Hz",
                   [&R](size_t i) { return SharedMeanCno(R, i); },
                   [&R](size_t a, size_t b) {
                     const auto va = SharedMeanCno(R, a), vb = SharedMeanCno(R, b);
                     return va && vb && *va - *vb > kCnoMargin;
                   },
                   +1});
  rules.push_back(
      {"linkFaults", "Link faults (checksum, length, end)",
       "none against some, or fewer than half the other's and at least 10 fewer",
       [&R](size_t i) { return std::optional<double>(LinkFaults(R[i])); },
       [&R](size_t a, size_t b) { return CountBetter(LinkFaults(R[a]), LinkFaults(R[b])); }, -1});
  rules.push_back(
      {"bytesLost", "Bytes lost (while recording, and skipped)",
       "none against some, or fewer than half the other's and at least 10 fewer",
       [&R](size_t i) { return std::optional<double>(BytesLost(R[i])); },
       [&R](size_t a, size_t b) { return CountBetter(BytesLost(R[a]), BytesLost(R[b])); }, -1});
  return rules;
}

std::string Value(const std::optional<double>& v, const char* figure) {
  if (!v) return "none";
  const std::string f = figure;
  if (f == "ttff") return Format("%.2f s", *v);
  if (f == "cep50") return Format("%.3f m", *v);
  if (f == "availability") return Format("%.2f %%", *v);
  if (f == "cno") return Format("%.2f dB-Hz", *v);
  // The link-fault and byte counts fall through to whole numbers.
  return Format("%.0f", *v);
}

// The figures side by side, with the margin each rule allows.
std::string Why(const Rule& rule, const std::vector<CaptureReport>& reports) {
  std::string why;
  for (size_t i = 0; i < reports.size(); ++i) {
    why += (i ? "; " : "") + reports[i].label + ": " + Value(rule.value(i), rule.figure);
    const std::string figure = rule.figure;
    if (figure == "cep50" && reports[i].cep50Interval)
      why += Format(" (%.3f to %.3f m)", reports[i].cep50Interval->first,
                    reports[i].cep50Interval->second);
    // The TTFF text shows each capture's message interval, since the margin is built from it.
    if (figure == "ttff") why += Format(" (messages %.2f s apart)", reports[i].navInterval);
  }
  return why;
}

}  // namespace

std::vector<FigureVerdict> Verdicts(const std::vector<CaptureReport>& reports) {
  std::vector<FigureVerdict> out;
  for (const Rule& rule : Rules(reports)) {
    FigureVerdict v{rule.figure, rule.name, std::nullopt, "", Why(rule, reports), rule.rule};
    std::vector<size_t> have;
    for (size_t i = 0; i < reports.size(); ++i)
      if (rule.value(i)) have.push_back(i);
    std::vector<std::string> moved;
    for (const CaptureReport& r : reports)
      if (r.movingFixes > 0) moved.push_back(r.label);
    // Any moving capture stops the CEP50 verdict before values are looked at, and only the first
    // such label is named.
    if (std::string(rule.figure) == "cep50" && !moved.empty()) {
      v.outcome = "not judged: " + moved[0] +
                  " moved during its capture; compare the still stretches' figures";
    } else if (have.empty()) {
      v.outcome = "neither: no figure";
    } else {
      // The best by value, then ahead only when clearly better than every other.
      size_t best = have[0];
      // Only a strictly better value replaces best, so ties keep the lowest index. With better -1,
      // values 3 and 2 give -1 * (2 - 3) = 1 > 0, so index 1 wins.
      for (size_t i : have)
        if (rule.better * (*rule.value(i) - *rule.value(best)) > 0) best = i;
      // Best must clearly beat every other capture, including those without a figure, where each
      // rule's clearlyBetter decides. A single capture is never ahead.
      bool clear = reports.size() > 1;
      for (size_t i = 0; i < reports.size(); ++i)
        if (i != best) clear = clear && rule.clearlyBetter(best, i);
      // ahead stays empty unless best clearly beats every other capture.
      if (clear) v.ahead = best;
      v.outcome = clear ? reports[best].label : std::string("no clear difference");
    }
    out.push_back(std::move(v));
  }
  return out;
}
