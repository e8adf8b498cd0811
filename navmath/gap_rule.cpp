// The gap rule of the plotted series.
#include "navmath/gap_rule.h"

#include <algorithm>

bool GapRule::Next(double t) {
  // A first message, or one earlier than the last, starts over; it ends no silence, so it is never
  // a gap.
  if (!started_ || t < last_) {
    Reset();
    started_ = true;
    last_ = t;
    return false;
  }
  const double silence = t - last_;
  // Judged before this silence joins the history, so it cannot raise its own limit.
  const bool gap = IsGap(silence);
  if (silence >= kSameRead) {
    intervals_[next_] = silence;
    next_ = (next_ + 1) % kHistory;
    count_ = std::min(count_ + 1, kHistory);
  }
  last_ = t;
  return gap;
}

double GapRule::Interval() const {
  if (count_ == 0) return 0.0;
  double sorted[kHistory];
  std::copy(intervals_, intervals_ + count_, sorted);
  // With an even count this takes the upper middle: of 4 intervals, the third smallest.
  std::nth_element(sorted, sorted + count_ / 2, sorted + count_);
  return sorted[count_ / 2];
}

double GapRule::Limit() const { return std::max(kFloorSeconds, kFactor * Interval()); }

void GapRule::Reset() { *this = GapRule(); }
