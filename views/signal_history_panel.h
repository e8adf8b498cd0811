// CSignalHistoryPanel: the workbench's "Signal History", the C/No of every
// satellite over the last ten minutes of the receiver's time, one line per
// satellite in its own colour; thick while the satellite is in the solution,
// thin and dotted when not; a stretch without data is a gap.
#pragma once

#include <QPolygon>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "navmath/gap_rule.h"
#include "views/panel_kit.h"

class CSignalHistoryPanel : public QWidget {
  Q_OBJECT
 public:
  explicit CSignalHistoryPanel(QWidget* parent = nullptr);
  // Every message, in order.
  void OnMessage(const GpsMessageCopy& message);
  void OnSecond();
  void ResetHistory();
  void SetTimeLabels(const TimeLabels& labels);

  static constexpr int kSlots = 32;      // satellites kept at once
  static constexpr int kSamples = 1200;  // ten minutes at the most samples taken
  // One sample per tracking message, at most one per half second of the
  // receiver's time, so ten minutes always fit whatever its rate.
  static constexpr uint64_t kMinStepNs = 500'000'000;
  static constexpr uint64_t kWindowNs = 600'000'000'000;
  static constexpr int kFullScale = 60;  // dB-Hz at the top

  // The chart's frame as the last paint laid it out (x in seconds from the
  // history's first sample).
  const ChartFrame& Frame() const { return m_frame; }
  // The legend's entries as the last paint laid them out (empty with none).
  QRect LegendRect() const { return m_legendRect; }
  // Satellites with a line, and samples taken (at most kSamples).
  int SatelliteCount() const;
  int SampleCount() const { return m_times.Size(); }
  // A satellite's samples kept, the oldest first: time, C/No (0 while not
  // tracked), in the solution or not.
  struct Point {
    uint64_t timeNs = 0;
    int cno = 0;
    bool used = false;
    bool operator==(const Point&) const = default;
  };
  std::vector<Point> Series(int svid) const;
  // The ids with a line, in order.
  std::vector<int> Satellites() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Sample {
    uint8_t cno = 0;  // mean C/No, dB-Hz; 0 while the satellite is not tracked
    uint8_t used = 0;
  };
  struct Slot {
    int svid = 0;                     // 0: free
    uint64_t lastSeenNs = 0;          // the time it was last tracked
    CRing<Sample, kSamples> samples;  // one per sample since it came, the newest now
  };

  void TakeSample(uint64_t timeNs, const TrackerMsg& tracker);
  Slot* SlotFor(int svid);
  // The time of a slot's sample `i` (its samples are the newest of m_times).
  uint64_t TimeOf(const Slot& slot, int i) const;
  // Whether the gap rule broke the samples before a slot's sample `i`.
  bool BreakBefore(const Slot& slot, int i) const;
  double X(uint64_t timeNs) const;
  void Layout();
  void DrawSlot(QPainter& p, const Slot& slot);
  void DrawLegend(QPainter& p);

  Slot m_slots[kSlots];
  CRing<uint64_t, kSamples> m_times;  // the time of every sample kept
  CRing<uint8_t, kSamples> m_breaks;  // per sample kept: 1 when a gap comes before it
  GapRule m_gapRule;                  // over the samples' times
  NavMsg m_nav{};                     // the newest navigation record: who is in the solution
  uint64_t m_originNs = 0;            // x = 0: the first sample since the reset
  TimeLabels m_labels;
  bool m_bChanged = false;
  ChartFrame m_frame;
  QRect m_legendRect;
  int m_legendRows = 1;
  int m_legendPitch = 13;
  QPolygon m_run;  // the line being drawn; its room is kept between paints
};
