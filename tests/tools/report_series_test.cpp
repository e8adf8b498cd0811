// The report's plotted series: however many samples go in, the buckets stay
// within their bound and keep every peak, the sum of everything and the gaps
// at their own times.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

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
    // Halfway between two samples, as a silence's break is placed.
    const double gapT = (c.samples / 2 - 0.5) / c.rate;
    for (int i = 0; i < c.samples; ++i) {
      const double t = i / c.rate;
      double v = 30.0 + 5.0 * std::sin(t / 600.0);
      if (i == spikeAt) v = 99.0;
      if (i == dipAt) v = -7.0;
      if (i == c.samples / 2) series.Gap(gapT);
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
      EXPECT_GE(std::min(b.minT, b.maxT), b.start);
      EXPECT_LT(std::max(b.minT, b.maxT), b.start + series.width());
      if (b.breaks != 0) {
        gaps += static_cast<int>(b.breaks);
        EXPECT_EQ(b.firstBreak, gapT);
        EXPECT_EQ(b.lastBreak, gapT);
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

// Counts per minute (the link's faults) keep their exact totals, and every
// count stays in the bucket of its time, however often the buckets merge.
TEST(ReportSeries, CountsPerMinuteAddUpWhenBucketsMerge) {
  const struct {
    const char* name;
    double hours;
    double expectWidth;  // seconds a bucket is wide at the end
  } cases[] = {{"ten minutes", 1.0 / 6, 60.0}, {"a day", 24.0, 120.0}, {"a week", 168.0, 960.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecimatedSeries series(1000, 60.0);
    double total = 0.0;
    std::map<int64_t, double> perHour;  // the truth, to check the buckets' placing
    const int64_t records = static_cast<int64_t>(c.hours * 3600);
    for (int64_t i = 0; i < records; ++i) {
      const double t = static_cast<double>(i) + 0.25;
      const double faults = i % 97 == 0 ? static_cast<double>(i % 7) : 0.0;
      series.Add(t, faults);
      total += faults;
      perHour[i / 3600] += faults;
    }
    EXPECT_EQ(series.width(), c.expectWidth);
    double sum = 0.0;
    std::map<int64_t, double> bucketHours;
    for (const SeriesBucket& b : series.Buckets()) {
      sum += b.sum;
      if (std::fmod(3600.0, c.expectWidth) == 0.0)
        bucketHours[static_cast<int64_t>(b.start / 3600)] += b.sum;
    }
    EXPECT_EQ(sum, total);
    if (c.hours >= 1 && std::fmod(3600.0, c.expectWidth) == 0.0) {
      EXPECT_EQ(bucketHours, perHour);
    }
  }
}

}  // namespace
