// One pass over a capture for krel report.
#include "tools/report_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>

#include "codec/decoder.h"
#include "navmath/coords.h"
#include "navmath/gap_rule.h"
#include "navmath/motion_watch.h"
#include "tools/krel_fixes.h"
#include "tools/krel_input.h"

namespace {

constexpr double kGpsUtcOffset = 13.0;         // leap seconds, as the fixes' UTC takes them
constexpr double kGpsEpochUnix = 315964800.0;  // 1980-01-06T00:00:00Z
constexpr double kStillSeconds = 60.0;         // the shortest still stretch reported
constexpr double kLongestCover = 5.0;          // seconds a message stands for at most

double NavUtc(const NavMsg& nav) {
  const double week = nav.week <= 1024 ? nav.week + 1024 : nav.week;
  return kGpsEpochUnix + week * 604800.0 + nav.tow * 0.01 - kGpsUtcOffset;
}

// The nearest-rank percentile p (0 to 1) of the values counted in `counts`
// (how many of each key, in key order); the smallest key when there are none.
template <typename Counts>
int64_t Percentile(const Counts& counts, double p) {
  int64_t total = 0;
  for (const auto& [key, n] : counts) total += n;
  const int64_t rank =
      std::max<int64_t>(1, static_cast<int64_t>(std::ceil(p * static_cast<double>(total))));
  int64_t seen = 0;
  for (const auto& [key, n] : counts)
    if ((seen += n) >= rank) return key;
  return counts.empty() ? 0 : counts.begin()->first;
}

// The 95 % confidence interval of the median of the horizontal errors, as
// the percentiles of the ranks n/2 -+ 1.96 sqrt(n)/2 for `independent` fixes.
std::pair<double, double> MedianInterval(double independent) {
  const double half = 1.96 * 0.5 / std::sqrt(std::max(independent, 1.0));
  return {std::max(0.5 - half, 0.0), std::min(0.5 + half, 1.0)};
}

class Gatherer {
 public:
  explicit Gatherer(CaptureReport& r) : r_(r) {}

  void Record(uint64_t timeNs, uint32_t lost) {
    // The faults found in the bytes so far belong to the record they came in.
    if (haveRecord_) SampleLink();
    if (!haveRecord_) firstNs_ = timeNs;
    haveRecord_ = true;
    r_.isCapture = true;
    lastNs_ = timeNs;
    ++r_.records;
    if (lost != 0) {
      r_.lostBytes += lost;
      ++r_.lossRecords;
      MarkGap();
    }
  }
  void Damage(uint64_t skipped) {
    ++r_.damagedStretches;
    r_.damagedBytes += skipped;
    MarkGap();
  }
  void Bytes(const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
      if (prevByte_ == '$' && bytes[i] == 'G') ++r_.nmeaSentences;
      prevByte_ = bytes[i];
    }
  }
  void Message(uint32_t mid, const uint8_t* record, int32_t length) {
    if (mid == MID_NAV) {
      NavMsg nav;
      std::memcpy(&nav, record, sizeof nav);
      Nav(nav);
    } else if (mid == MID_TRACKER) {
      TrackerMsg tracker;
      std::memcpy(&tracker, record, sizeof tracker);
      Tracker(tracker);
    } else if (mid == MID_SW_VERSION && r_.swVersion.empty()) {
      const int n = std::clamp<int32_t>(length, 0, 99);
      r_.swVersion.assign(reinterpret_cast<const char*>(record), static_cast<size_t>(n));
      r_.swVersion = r_.swVersion.c_str();  // up to a NUL, as the store keeps it
    }
  }
  void Finish(const FrameStats& stats) {
    r_.frames = stats;
    SampleLink();
    if (haveRecord_)
      r_.duration = static_cast<double>(lastNs_ - firstNs_) / 1e9;
    else if (r_.hasUtc)
      r_.duration = r_.lastNavUtc - r_.firstNavUtc;
    CloseStill();
    if (!navIntervals_.empty()) r_.navInterval = Percentile(navIntervals_, 0.5) / 1000.0;
    if (!r_.fixes.empty()) {
      const size_t n = r_.fixes.size();
      // One fix counts as independent per kIndependentSeconds of fixes.
      const double interval = r_.navInterval > 0.0 ? r_.navInterval : 1.0;
      const double independent =
          std::min(static_cast<double>(n),
                   std::ceil(static_cast<double>(n) * interval / kIndependentSeconds));
      const auto [low, high] = MedianInterval(independent);
      std::vector<double> bounds;
      r_.position = ComputePositionStats(n, Visit(0, n), std::nullopt, {low, high}, &bounds);
      r_.cep50Interval = std::make_pair(bounds[0], bounds[1]);
      r_.satsMean = satsSum_ / static_cast<double>(n);
      // Kept as the receiver's byte: HDOP is its value times 0.2.
      r_.hdopMedian = static_cast<double>(Percentile(HdopCounts(), 0.5)) * 0.2;
      r_.hdopP95 = static_cast<double>(Percentile(HdopCounts(), 0.95)) * 0.2;
    }
  }

 private:
  // Seconds from the first record (a capture) or the first navigation message.
  double Now() const {
    if (haveRecord_) return static_cast<double>(lastNs_ - firstNs_) / 1e9;
    return r_.hasUtc ? lastUtc_ - r_.firstNavUtc : 0.0;
  }
  void MarkGap() {
    const double t = Now();
    r_.gaps.push_back(t);
    for (DecimatedSeries* s :
         {&r_.satsUsed, &r_.satsTracked, &r_.hdop, &r_.fixMode, &r_.speed, &r_.altitude})
      s->Gap(t);
    for (auto& entry : r_.cno) entry.second.Gap(t);
    lastNavT_.reset();
    lastTrackerT_.reset();
    CloseStill();
  }
  // The link's faults and the capture's damage since the last sample, at the
  // time of the last record: all five series take a value each time, so
  // their buckets stay the same.
  void SampleLink() {
    const FrameStats& s = linkNow_ ? *linkNow_ : linkSeen_;
    const double t = Now();
    auto add = [&](DecimatedSeries& series, uint64_t now, uint64_t before) {
      series.Add(t, static_cast<double>(now - before));
    };
    add(r_.checksumFaults, s.badChecksum, linkSeen_.badChecksum);
    add(r_.lengthFaults, s.badLength, linkSeen_.badLength);
    add(r_.endFaults, s.badEnd, linkSeen_.badEnd);
    add(r_.skippedBytes, s.skipped, linkSeen_.skipped);
    add(r_.damage, r_.damagedStretches, damageSeen_);
    linkSeen_ = s;
    damageSeen_ = r_.damagedStretches;
  }
  // Breaks `series` inside a silence of its messages from `from` to `to`.
  static void Silence(std::initializer_list<DecimatedSeries*> series, double from, double to) {
    for (DecimatedSeries* s : series) s->Gap((from + to) / 2.0);
  }

  void Nav(const NavMsg& nav) {
    const double utc = NavUtc(nav);
    // A plain stream has no records: its faults are told at each solution.
    if (!haveRecord_ && r_.hasUtc) SampleLink();
    if (!r_.hasUtc) {
      r_.hasUtc = true;
      r_.firstNavUtc = utc;
      lastUtc_ = utc;
      r_.utcOffset = utc - Now();
    }
    lastUtc_ = utc;
    r_.lastNavUtc = utc;
    const double t = Now();
    Interval(t);
    ++r_.navMessages;
    const double before = navRule_.Last();
    if (navRule_.Next(t))
      Silence({&r_.satsUsed, &r_.fixMode, &r_.hdop, &r_.speed, &r_.altitude}, before, t);
    r_.satsUsed.Add(t, nav.svCount);
    r_.fixMode.Add(t, NavFixType(nav.mode1));
    // Time used: this message stands for the time since the last one.
    if (lastNavT_) {
      const double cover = std::min(t - *lastNavT_, kLongestCover);
      for (uint8_t svid : lastUsed_)
        if (svid != 0) r_.satellites[svid].usedSeconds += cover;
    }
    lastNavT_ = t;
    std::memset(lastUsed_, 0, sizeof lastUsed_);
    for (int i = 0; i < std::min<int>(nav.svCount, 12); ++i) lastUsed_[i] = nav.prn[i];

    Timing(nav, t);
    if (!IsValidFix(nav, false)) {
      // The plots of the fixes break where there is none.
      for (DecimatedSeries* s : {&r_.hdop, &r_.speed, &r_.altitude}) s->Gap(t);
      CloseStill();
      return;
    }
    ++r_.validFixes;
    const Fix fix = MakeFix(nav);
    const double ground = GroundSpeed(nav);
    r_.fixes.Add(t, nav.x, nav.y, nav.z,
                 GeoToEcef(GeoPoint{fix.latitude, fix.longitude, fix.height}));
    const int sats = nav.svCount;
    r_.satsMin = r_.validFixes == 1 ? sats : std::min(r_.satsMin, sats);
    r_.satsMax = std::max(r_.satsMax, sats);
    satsSum_ += sats;
    ++hdopCounts_[nav.hdop];
    r_.hdop.Add(t, fix.hdop);
    r_.speed.Add(t, ground);
    r_.altitude.Add(t, fix.height);
    Still(t, ground);
  }

  // First fixes: from the start, and after each loss of a validated 3D fix.
  void Timing(const NavMsg& nav, double t) {
    const bool fix = IsValidated3dFix(nav);
    if (fix && !hadFix_) {
      if (!r_.ttffFromStart && r_.restarts.empty())
        r_.ttffFromStart = t;
      else if (!r_.restarts.empty())
        r_.restarts.back().seconds = t - lossT_;
    } else if (!fix && hadFix_) {
      lossT_ = t;
      r_.restarts.push_back(RestartFix{t + r_.utcOffset, std::nullopt});
    }
    hadFix_ = fix;
  }

  // Still stretches follow the motion watch (the Scatter panel's): one ends
  // at the last slow fix before the watch saw motion, and the next begins
  // with the calm run after which the watch saw the receiver still again.
  void Still(double t, double speed) {
    const bool wasMoving = watch_.Moving();
    if (stillStart_ >= 0 && t - stillLast_ > MotionWatch::kGapSeconds) CloseStill();
    watch_.Add(t, speed);
    Moving(t, watch_.Moving());
    const size_t index = r_.fixes.size() - 1;
    if (speed >= MotionWatch::kStillSpeed)
      calmFirst_.reset();
    else if (!calmFirst_)
      calmFirst_ = index, calmFirstT_ = t;
    if (watch_.Moving()) {
      if (!wasMoving && stillStart_ >= 0) {
        stillLast_ = lastSlowT_;
        stillEnd_ = lastSlow_ + 1;
        CloseStill();
      }
    } else {
      if (stillStart_ < 0) {
        const bool calm = wasMoving && calmFirst_;
        stillFirst_ = calm ? *calmFirst_ : index;
        stillStart_ = calm ? calmFirstT_ : t;
      }
      stillLast_ = t;
      stillEnd_ = index + 1;
    }
    if (speed < MotionWatch::kMoveSpeed) lastSlowT_ = t, lastSlow_ = index;
  }
  void CloseStill() {
    if (stillStart_ >= 0 && stillLast_ - stillStart_ >= kStillSeconds) {
      const size_t first = stillFirst_;
      r_.still.push_back(StillStretch{
          stillStart_ + r_.utcOffset, stillLast_ + r_.utcOffset, first, stillEnd_,
          ComputePositionStats(stillEnd_ - first, Visit(first, stillEnd_), std::nullopt)});
    }
    stillStart_ = -1.0;
  }
  // The fixes [first, last) for ComputePositionStats.
  EcefVisit Visit(size_t first, size_t last) const {
    return [this, first, last](const std::function<void(const EcefVector&)>& f) {
      r_.fixes.ForEach(first, last, [&](double, const EcefVector& q) { f(q); });
    };
  }
  // The share of the fixes taken while moving, and the time they cover.
  void Moving(double t, bool moving) {
    if (movingBefore_ && lastFixT_) r_.movingSeconds += std::min(t - *lastFixT_, kLongestCover);
    r_.movingFixes += moving ? 1 : 0;
    movingBefore_ = moving;
    lastFixT_ = t;
  }
  void Interval(double t) {
    if (prevNavT_ && t > *prevNavT_) ++navIntervals_[std::llround((t - *prevNavT_) * 1000.0)];
    prevNavT_ = t;
  }
  std::map<int, int64_t> HdopCounts() const {
    std::map<int, int64_t> counts;
    for (int v = 0; v < 256; ++v)
      if (hdopCounts_[static_cast<size_t>(v)] != 0) counts[v] = hdopCounts_[static_cast<size_t>(v)];
    return counts;
  }

  void Tracker(const TrackerMsg& m) {
    const double t = Now();
    int tracked = 0;
    // A satellite's line breaks where the stream fell silent, or where the
    // satellite went untracked for longer than the stream's silence may last.
    const double limit = trackerRule_.Limit(), before = trackerRule_.Last();
    if (trackerRule_.Next(t)) Silence({&r_.satsTracked}, before, t);
    const double cover = lastTrackerT_ ? std::min(t - *lastTrackerT_, kLongestCover) : 0.0;
    for (int i = 0; i < std::min<int>(m.channelCount, 12); ++i) {
      const TrackerChannel& c = m.channel[i];
      double sum = 0.0;
      for (uint8_t v : c.cno) sum += v;
      if (c.svid == 0 || sum <= 0.0) continue;
      ++tracked;
      const double cno = sum / 10.0;
      SatelliteFigures& s = r_.satellites[c.svid];
      s.trackedSeconds += cover;
      s.cnoSum += cno;
      ++s.cnoCount;
      s.cnoMax = std::max(s.cnoMax, cno);
      const double elevation = c.elevation * 0.5, azimuth = c.azimuth * 1.5;
      s.elevationMin = std::min(s.elevationMin, elevation);
      s.elevationMax = std::max(s.elevationMax, elevation);
      SkyCell& cell = r_.sky[c.svid][static_cast<int>(azimuth / 2.0) * 1000 +
                                     static_cast<int>(elevation / 2.0)];
      cell.cnoSum += cno;
      ++cell.count;
      auto [it, fresh] = r_.cno.try_emplace(c.svid);
      if (fresh)
        for (double g : r_.gaps) it->second.Gap(g);
      auto [seen, first] = cnoSeen_.try_emplace(c.svid, t);
      if (!first && seen->second < t && t - seen->second > limit)
        Silence({&it->second}, seen->second, t);
      seen->second = t;
      it->second.Add(t, cno);
    }
    lastTrackerT_ = t;
    r_.satsTracked.Add(t, tracked);
  }

  CaptureReport& r_;
  bool haveRecord_ = false;
  uint64_t firstNs_ = 0, lastNs_ = 0;
  double lastUtc_ = 0.0;
  uint8_t prevByte_ = 0;
  FrameStats linkSeen_{};
  uint64_t damageSeen_ = 0;
  GapRule navRule_, trackerRule_;
  std::map<int, double> cnoSeen_;  // when each satellite's C/No was last taken
  const FrameStats* linkNow_ = nullptr;
  std::optional<double> lastNavT_, lastTrackerT_;
  uint8_t lastUsed_[12] = {};
  bool hadFix_ = false;
  double lossT_ = 0.0;
  double satsSum_ = 0.0;
  std::array<int64_t, 256> hdopCounts_{};      // fixes by the receiver's HDOP byte
  std::map<long long, int64_t> navIntervals_;  // milliseconds between messages: how many
  std::optional<double> prevNavT_, lastFixT_;
  bool movingBefore_ = false;
  MotionWatch watch_;
  double stillStart_ = -1.0, stillLast_ = 0.0, lastSlowT_ = 0.0, calmFirstT_ = 0.0;
  size_t stillFirst_ = 0, stillEnd_ = 0, lastSlow_ = 0;
  std::optional<size_t> calmFirst_;

 public:
  void Link(const FrameStats* now) { linkNow_ = now; }
};

}  // namespace

CaptureReport BuildCaptureReport(const char* path, const std::string& label) {
  CaptureReport r;
  r.path = path;
  r.label = label;
  Gatherer g(r);
  // Owned by this reading alone: several captures are read one after another.
  struct Decoding {
    FrameReceiver rx;
    alignas(8) uint8_t record[kRecordBufferSize];
  };
  const auto decoding = std::make_unique<Decoding>();
  FrameReceiver& rx = decoding->rx;
  uint8_t* const record = decoding->record;
  FrameReceiverInit(rx, FramePort::Gps);
  g.Link(&rx.stats);
  GpsInputSink sink;
  sink.bytes = [&](const uint8_t* bytes, int count) {
    g.Bytes(bytes, count);
    FrameReceiverForEach(rx, bytes, count, [&](const uint8_t* payload, int n) {
      uint32_t mid = 0;
      int32_t length = 0;
      if (DecodePayload(payload, n, mid, record, length) == 0) g.Message(mid, record, length);
    });
  };
  sink.gap = [&] { FrameReceiverGap(rx); };
  sink.record = [&](uint64_t timeNs, uint32_t lost) { g.Record(timeNs, lost); };
  sink.damage = [&](uint64_t skipped) { g.Damage(skipped); };
  r.status = ReadGpsInput("report", path, sink);
  g.Finish(rx.stats);
  return r;
}
