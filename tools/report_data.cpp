// The report's figures as JSON.
#include "tools/report_data.h"

#include <set>

#include "tools/report_text.h"
#include "tools/report_verdict.h"

namespace {

// Appends "name":value to a JSON object under construction and adds a comma unless the object is
// still just its opening brace. `out` must not be empty, because back() is read; every caller
// starts it as "{". `value` goes in exactly as given, so it must already be JSON text: a quoted
// string, a number, null, an array or an object. For example, "{" becomes {"count":5, and the next
// call adds ,"meanLatitude":….
void Field(std::string& out, const char* name, const std::string& value) {
  if (out.back() != '{') out += ',';
  out += JsonString(name) + ":" + value;
}

// Prints v in decimal with no sign; callers cast their counts to uint64_t before passing them.
std::string Whole(uint64_t v) { return Format("%llu", static_cast<unsigned long long>(v)); }

// Builds one object per set of position figures: the fix count, the mean position, then the
// spreads, in a fixed key order. The same shape serves the whole capture and each still stretch.
std::string PositionJson(const PositionStats& s) {
  std::string o = "{";
  Field(o, "count", Whole(static_cast<uint64_t>(s.count)));
  Field(o, "meanLatitude", JsonNumber(s.mean.latitudeDeg));
  Field(o, "meanLongitude", JsonNumber(s.mean.longitudeDeg));
  Field(o, "meanHeight", JsonNumber(s.mean.height));
  Field(o, "sdNorth", JsonNumber(s.sdNorth));
  Field(o, "sdEast", JsonNumber(s.sdEast));
  Field(o, "sdUp", JsonNumber(s.sdUp));
  Field(o, "cep50", JsonNumber(s.cep50));
  Field(o, "cep95", JsonNumber(s.cep95));
  Field(o, "drms2", JsonNumber(s.drms2));
  Field(o, "maxHorizontal", JsonNumber(s.maxHorizontal));
  Field(o, "max3d", JsonNumber(s.max3d));
  return o + "}";
}

// The verdict per figure: the label of the capture ahead, or null for no
// clear difference.
std::string VerdictJson(const std::vector<CaptureReport>& reports) {
  // A verdict needs at least two captures to compare, so a single capture gets null rather than an
  // empty array.
  if (reports.size() < 2) return "null";
  std::string out = "[";
  for (const FigureVerdict& v : Verdicts(reports)) {
    // `out` is just "[" until the first element is added, so every element after the first gets a
    // comma in front.
    if (out.size() > 1) out += ',';
    std::string o = "{";
    Field(o, "figure", JsonString(v.figure));
    // `ahead` holds an index into `reports`; it is written as that capture's label, or null when
    // there is no clear difference.
    Field(o, "ahead", v.ahead ? JsonString(reports[*v.ahead].label) : "null");
    Field(o, "outcome", JsonString(v.outcome));
    Field(o, "why", JsonString(v.why));
    Field(o, "rule", JsonString(v.rule));
    out += o + "}";
  }
  return out + "]";
}

// How much of the capture the receiver spent moving.
void MotionJson(std::string& o, const CaptureReport& r) {
  const bool fixes = !r.fixes.empty();
  Field(o, "movingFixes", Whole(static_cast<uint64_t>(r.movingFixes)));
  Field(o, "movingSeconds", JsonNumber(r.movingSeconds));
  // The share of valid fixes spent moving: 150 moving of 600 gives 0.25. It is null without fixes,
  // which also keeps the division off zero.
  Field(o, "movingShare",
        fixes ? JsonNumber(static_cast<double>(r.movingFixes) / static_cast<double>(r.fixes.size()))
              : "null");
  // The interval is written as a two-number array [low, high], or null when there is none.
  Field(o, "cep50Interval",
        r.cep50Interval ? "[" + JsonNumber(r.cep50Interval->first) + "," +
                              JsonNumber(r.cep50Interval->second) + "]"
                        : "null");
  // An interval between navigation messages needs at least two of them, so with 0 or 1 this is
  // null.
  Field(o, "navIntervalSeconds", r.navMessages > 1 ? JsonNumber(r.navInterval) : "null");
}

}  // namespace

std::optional<double> SharedMeanCno(const std::vector<CaptureReport>& reports, size_t index) {
  // The set starts as the first capture's satellites that have at least one C/No sample. Each
  // capture, the first included, then keeps only those it also sampled. `reports` must not be
  // empty, and `index` must lie within it.
  std::set<int> shared;
  for (const auto& [svid, s] : reports[0].satellites)
    if (s.cnoCount > 0) shared.insert(svid);
  for (const CaptureReport& r : reports) {
    std::set<int> keep;
    for (int svid : shared) {
      auto it = r.satellites.find(svid);
      if (it != r.satellites.end() && it->second.cnoCount > 0) keep.insert(svid);
    }
    // The survivors replace the set; once it is empty it stays empty.
    shared.swap(keep);
  }
  double sum = 0.0;
  int64_t count = 0;
  // at() finds every shared svid, since each of them passed the check in every capture, `index`
  // included. The mean is weighted by sample count: satellite 5 with sum 400 over 10 samples and
  // satellite 12 with sum 300 over 10 give 700 / 20 = 35.
  for (int svid : shared) {
    const SatelliteFigures& s = reports[index].satellites.at(svid);
    sum += s.cnoSum;
    count += s.cnoCount;
  }
  // No shared satellite, or none with samples, gives no value rather than a division by zero.
  if (count == 0) return std::nullopt;
  return sum / static_cast<double>(count);
}

std::optional<double> Availability(const CaptureReport& r) {
  if (r.navMessages == 0) return std::nullopt;
  // 950 valid fixes of 1000 navigation messages give 95.0.
  return 100.0 * static_cast<double>(r.validFixes) / static_cast<double>(r.navMessages);
}

std::string ReportDataJson(const std::vector<CaptureReport>& reports) {
  // The top-level object is a generator tag, then one object per capture in input order, then the
  // verdict.
  std::string out = "{\"generator\":\"krel report\",\"captures\":[";
  for (size_t i = 0; i < reports.size(); ++i) {
    const CaptureReport& r = reports[i];
    if (i != 0) out += ',';
    std::string o = "{";
    Field(o, "label", JsonString(r.label));
    Field(o, "path", JsonString(r.path));
    Field(o, "status", Whole(static_cast<uint64_t>(r.status)));
    Field(o, "capture", r.isCapture ? "true" : "false");
    Field(o, "softwareVersion", r.swVersion.empty() ? "null" : JsonString(r.swVersion));
    Field(o, "startUtc", r.hasUtc ? JsonString(UtcText(r.firstNavUtc)) : "null");
    Field(o, "endUtc", r.hasUtc ? JsonString(UtcText(r.lastNavUtc)) : "null");
    Field(o, "durationSeconds", JsonNumber(r.duration));
    Field(o, "records", Whole(r.records));
    Field(o, "lostBytes", Whole(r.lostBytes));
    Field(o, "damagedStretches", Whole(r.damagedStretches));
    Field(o, "damagedBytes", Whole(r.damagedBytes));
    std::string frames = "{";
    uint64_t total = 0;
    // Only message ids that occur get a key, written as their decimal text; `total` sums them. Ids
    // 2 and 4 seen 10 and 5 times give {"2":10,"4":5} and a total of 15.
    for (int mid = 0; mid < 256; ++mid) {
      if (r.frames.frames[mid] == 0) continue;
      total += r.frames.frames[mid];
      Field(frames, std::to_string(mid).c_str(), Whole(r.frames.frames[mid]));
    }
    Field(o, "frames", frames + "}");
    Field(o, "framesTotal", Whole(total));
    Field(o, "bytes", Whole(r.frames.bytes));
    Field(o, "checksumFaults", Whole(r.frames.badChecksum));
    Field(o, "lengthFaults", Whole(r.frames.badLength));
    Field(o, "endFaults", Whole(r.frames.badEnd));
    Field(o, "skippedBytes", Whole(r.frames.skipped));
    Field(o, "nmeaSentences", Whole(static_cast<uint64_t>(r.nmeaSentences)));
    Field(o, "navigationMessages", Whole(static_cast<uint64_t>(r.navMessages)));
    Field(o, "validFixes", Whole(static_cast<uint64_t>(r.validFixes)));
    Field(o, "availabilityPercent", JsonNumber(Availability(r)));
    Field(o, "ttffSeconds", JsonNumber(r.ttffFromStart));
    std::string restarts = "[";
    // Each loss of fix becomes a small object written by hand: when the fix was lost and how long
    // it took to return.
    for (const RestartFix& f : r.restarts) {
      if (restarts.size() > 1) restarts += ',';
      restarts += "{\"lostAt\":" + JsonString(UtcText(f.lostAt)) +
                  ",\"seconds\":" + JsonNumber(f.seconds) + "}";
    }
    Field(o, "fixesAfterLoss", restarts + "]");
    // Satellite-count and HDOP figures only exist with at least one valid fix; without one they
    // are null.
    const bool fixes = !r.fixes.empty();
    Field(o, "satellitesUsedMean", fixes ? JsonNumber(r.satsMean) : "null");
    Field(o, "satellitesUsedMin", fixes ? Whole(static_cast<uint64_t>(r.satsMin)) : "null");
    Field(o, "satellitesUsedMax", fixes ? Whole(static_cast<uint64_t>(r.satsMax)) : "null");
    Field(o, "hdopMedian", fixes ? JsonNumber(r.hdopMedian) : "null");
    Field(o, "hdopP95", fixes ? JsonNumber(r.hdopP95) : "null");
    Field(o, "position", r.position ? PositionJson(*r.position) : "null");
    MotionJson(o, r);
    // Each still stretch carries its start and end times and its own position figures, in the same
    // shape as the capture's.
    std::string still = "[";
    for (const StillStretch& s : r.still) {
      if (still.size() > 1) still += ',';
      still += "{\"start\":" + JsonString(UtcText(s.start)) +
               ",\"end\":" + JsonString(UtcText(s.end)) + ",\"position\":" + PositionJson(s.stats) +
               "}";
    }
    Field(o, "stillStretches", still + "]");
    std::string sats = "[";
    for (const auto& [svid, s] : r.satellites) {
      if (sats.size() > 1) sats += ',';
      std::string one = "{";
      Field(one, "svid", Whole(static_cast<uint64_t>(svid)));
      Field(one, "trackedSeconds", JsonNumber(s.trackedSeconds));
      Field(one, "usedSeconds", JsonNumber(s.usedSeconds));
      // With no C/No sample the mean is null, which also avoids dividing by zero; the maximum C/No
      // and the elevation range are null in that case too.
      Field(one, "cnoMean",
            s.cnoCount ? JsonNumber(s.cnoSum / static_cast<double>(s.cnoCount)) : "null");
      Field(one, "cnoMax", s.cnoCount ? JsonNumber(s.cnoMax) : "null");
      Field(one, "elevationMin", s.cnoCount ? JsonNumber(s.elevationMin) : "null");
      Field(one, "elevationMax", s.cnoCount ? JsonNumber(s.elevationMax) : "null");
      sats += one + "}";
    }
    Field(o, "satellites", sats + "]");
    // The shared C/No is only a comparison figure, so a single capture gets null.
    Field(o, "sharedMeanCno", reports.size() > 1 ? JsonNumber(SharedMeanCno(reports, i)) : "null");
    out += o + "}";
  }
  // The verdict follows the captures array, and is null for a single capture.
  return out + "],\"verdict\":" + VerdictJson(reports) + "}";
}
