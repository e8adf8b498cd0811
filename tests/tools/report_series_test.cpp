// The report's plotted series: however many samples go in, the buckets stay
// within their bound and keep every peak, the sum of everything and the gaps.
#include <gtest/gtest.h>

#include <cmath>

#include "tools/report_series.h"

namespace {

struct Case {
  const char* name;
  int samples;
  double rate;  // samples a second
};

TEST(ReportSeries, BucketsStayBoundedAndKeepPeaksSumsAndGaps) {
  const Case cases[] = {{"a minute at 1 Hz", 60, 1.0},
                        {"an hour at 10 Hz", 36000, 10.0},
                        {"a day at 10 Hz", 864000, 10.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecimatedSeries series(1000);
    double sum = 0.0;
    const int spikeAt = c.samples * 2 / 3, dipAt = c.samples / 3;
    const double gapT = (c.samples / 2) / c.rate;
    for (int i = 0; i < c.samples; ++i) {
      const double t = i / c.rate;
      double v = 30.0 + 5.0 * std::sin(t / 600.0);
      if (i == spikeAt) v = 99.0;
      if (i == dipAt) v = -7.0;
      if (i == c.samples / 2) series.Gap(t);
      series.Add(t, v);
      sum += v;
    }
    const std::vector<SeriesBucket> buckets = series.Buckets();
    EXPECT_LE(buckets.size(), 1000u);
    double total = 0.0, maxV = -1e300, maxT = 0.0, minV = 1e300, minT = 0.0;
    int64_t count = 0;
    int gaps = 0;
    for (const SeriesBucket& b : buckets) {
      total += b.sum;
      count += b.count;
      if (b.maxV > maxV) maxV = b.maxV, maxT = b.maxT;
      if (b.minV < minV) minV = b.minV, minT = b.minT;
      if (b.gapBefore) {
        ++gaps;
        EXPECT_LE(std::min(b.minT, b.maxT) - series.width(), gapT);
      }
    }
    EXPECT_EQ(count, c.samples);
    EXPECT_NEAR(total, sum, 1e-6 * std::fabs(sum));
    EXPECT_EQ(maxV, 99.0);
    EXPECT_DOUBLE_EQ(maxT, spikeAt / c.rate);
    EXPECT_EQ(minV, -7.0);
    EXPECT_DOUBLE_EQ(minT, dipAt / c.rate);
    EXPECT_EQ(gaps, 1);
  }
}

}  // namespace
