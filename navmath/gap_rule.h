// Where a plotted series breaks: where no message of its kind came for longer
// than the receiver's own interval allows. The same rule serves the report's
// plots and the workbench's Signal History and Sky Tracks, so a silence looks
// the same in both.
//
// The interval is learned from the series itself: the median of its last
// kHistory intervals, leaving out arrivals less than kSameRead apart (messages
// that came in one read of the port), so a few lost messages, a silence or a
// burst do not move it. A silence is a gap when it is longer than kFactor
// intervals and longer than kFloorSeconds: at 1 Hz two messages lost in a row
// still draw a line and three do not; a 10 Hz stream with a host's jitter
// never breaks; a receiver set to one message every 5 s breaks after 15 s.
// Before an interval is known (the series' first silence), the floor alone
// decides. A time that goes backwards (a seek) starts the series over.
#pragma once

class GapRule {
 public:
  static constexpr double kFloorSeconds = 3.0;
  static constexpr double kFactor = 3.0;
  static constexpr double kSameRead = 0.001;  // seconds
  static constexpr int kHistory = 15;

  // Takes the time (seconds, any origin) of the series' next message: true
  // when the silence since the one before is a gap.
  bool Next(double t);
  // The longest silence that is not a gap, as things stand.
  double Limit() const;
  // Whether a silence of `seconds` is a gap, as things stand.
  bool IsGap(double seconds) const { return seconds > Limit(); }
  // The interval learned; 0 before any.
  double Interval() const;
  // The time of the last message taken; valid once one was.
  bool Started() const { return started_; }
  double Last() const { return last_; }
  void Reset();

 private:
  double intervals_[kHistory] = {};
  int count_ = 0, next_ = 0;
  double last_ = 0.0;
  bool started_ = false;
};
