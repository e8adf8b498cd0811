// Buckets of a plotted series.
#include "tools/report_series.h"

#include <cmath>

int64_t DecimatedSeries::Key(double t) const {
  return static_cast<int64_t>(std::floor(t / width_));
}

void DecimatedSeries::Add(double t, double value) {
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

void DecimatedSeries::Gap(double t) {
  buckets_[Key(t)].gapBefore = true;
  while (static_cast<int>(buckets_.size()) > maxBuckets_) Halve();
}

void DecimatedSeries::Halve() {
  width_ *= 2.0;
  std::map<int64_t, SeriesBucket> merged;
  for (const auto& [key, b] : buckets_) {
    const int64_t k = key >= 0 ? key / 2 : (key - 1) / 2;
    auto [it, fresh] = merged.emplace(k, b);
    if (fresh) continue;
    SeriesBucket& m = it->second;
    m.gapBefore = m.gapBefore || b.gapBefore;
    if (b.count == 0) continue;
    if (m.count == 0) {
      const bool gap = m.gapBefore;
      m = b;
      m.gapBefore = gap;
      continue;
    }
    if (b.minV < m.minV) m.minV = b.minV, m.minT = b.minT;
    if (b.maxV > m.maxV) m.maxV = b.maxV, m.maxT = b.maxT;
    m.sum += b.sum;
    m.count += b.count;
  }
  buckets_.swap(merged);
}

std::vector<SeriesBucket> DecimatedSeries::Buckets() const {
  std::vector<SeriesBucket> out;
  out.reserve(buckets_.size());
  for (const auto& entry : buckets_) out.push_back(entry.second);
  return out;
}
