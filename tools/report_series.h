// A time series held in a bounded number of buckets, for the report's plots:
// each bucket keeps the smallest and largest value (and their sum), so a
// plot of a day at 10 Hz keeps its peaks while its points stay few. Sums are
// exact for counts (whole numbers below 2^53), however buckets merge. The
// figures of the report are never taken from here.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

struct SeriesBucket {
  double start = 0.0;             // the bucket covers [start, start + width)
  double minT = 0.0, minV = 0.0;  // the smallest value and its time
  double maxT = 0.0, maxV = 0.0;  // the largest value and its time
  double sum = 0.0;
  int64_t count = 0;
  // Where the line breaks within the bucket: the first and the last break
  // (the same with one); none when breaks is 0.
  int64_t breaks = 0;
  double firstBreak = 0.0, lastBreak = 0.0;
};

class DecimatedSeries {
 public:
  // At most `maxBuckets` buckets; they start `seconds` wide and double in
  // width, merging pairs, whenever there would be more.
  explicit DecimatedSeries(int maxBuckets = 1000, double seconds = 1.0)
      : maxBuckets_(maxBuckets), width_(seconds) {}

  void Add(double t, double value);
  // Breaks the line at `t`, a time inside the silence or just before the
  // first value after a loss: the plot leaves a gap there.
  void Gap(double t);
  bool empty() const { return buckets_.empty(); }
  double width() const { return width_; }
  // The buckets in time order.
  std::vector<SeriesBucket> Buckets() const;

 private:
  int64_t Key(double t) const;
  void Halve();

  int maxBuckets_;
  double width_;
  std::map<int64_t, SeriesBucket> buckets_;
};
