// Buckets of a plotted series.
#include "tools/report_series.h"

#include <algorithm>
#include <cmath>

namespace {

// Folds the breaks of `from` into `into`, keeping the earliest first and the latest last break.
// Break times on a side with 0 breaks mean nothing, so they are copied rather than compared.
void AddBreaks(SeriesBucket& into, const SeriesBucket& from) {
  if (from.breaks == 0) return;
  if (into.breaks == 0) {
    into.firstBreak = from.firstBreak;
    into.lastBreak = from.lastBreak;
  } else {
    into.firstBreak = std::min(into.firstBreak, from.firstBreak);
    into.lastBreak = std::max(into.lastBreak, from.lastBreak);
  }
  into.breaks += from.breaks;
}

}  // namespace

int64_t DecimatedSeries::Key(double t) const {
  return static_cast<int64_t>(std::floor(t / width_));
}

void DecimatedSeries::Add(double t, double value) {
  // The bucket is floor(t / width); its first value sets both extremes. Only a strict < or >
  // replaces an extreme, so ties keep the earlier time. The new bucket can exceed the cap, so
  // halving runs afterwards.
  SeriesBucket& b = buckets_[Key(t)];
  if (b.count == 0) {
    b.minT = b.maxT = t;
    b.minV = b.maxV = value;
  } else {
    if (value < b.minV) b.minV = value, b.minT = t;
    if (value > b.maxV) b.maxV = value, b.maxT = t;
  }
  b.sum += value;
  ++b.count;
  while (static_cast<int>(buckets_.size()) > maxBuckets_) Halve();
}

// A break alone makes a bucket with breaks but count 0, which Halve must accept.
void DecimatedSeries::Gap(double t) {
  SeriesBucket one;
  one.breaks = 1;
  one.firstBreak = one.lastBreak = t;
  AddBreaks(buckets_[Key(t)], one);
  while (static_cast<int>(buckets_.size()) > maxBuckets_) Halve();
}

void DecimatedSeries::Halve() {
  width_ *= 2.0;
  std::map<int64_t, SeriesBucket> merged;
  for (const auto& [key, b] : buckets_) {
    // Floor division by 2: integer division truncates toward zero, so negative keys are shifted
    // first. For example, -3 goes to -2 and -1 to -1, as floor(t / (2 * width)) would.
    const int64_t k = key >= 0 ? key / 2 : (key - 1) / 2;
    auto [it, fresh] = merged.emplace(k, b);
    if (fresh) continue;
    SeriesBucket& m = it->second;
    AddBreaks(m, b);
    if (b.count == 0) continue;
    if (m.count == 0) {
      m.minT = b.minT, m.minV = b.minV, m.maxT = b.maxT, m.maxV = b.maxV;
    } else {
      if (b.minV < m.minV) m.minV = b.minV, m.minT = b.minT;
      if (b.maxV > m.maxV) m.maxV = b.maxV, m.maxT = b.maxT;
    }
    m.sum += b.sum;
    m.count += b.count;
  }
  buckets_.swap(merged);
}

std::vector<SeriesBucket> DecimatedSeries::Buckets() const {
  std::vector<SeriesBucket> out;
  out.reserve(buckets_.size());
  for (const auto& [key, b] : buckets_) {
    out.push_back(b);
    // start comes from the current width. For example, key 3 at width 2 s starts at 6 s.
    out.back().start = static_cast<double>(key) * width_;
  }
  return out;
}
