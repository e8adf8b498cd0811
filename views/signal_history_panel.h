// CSignalHistoryPanel: the workbench's "Signal History", the C/No of every
// satellite over the last ten minutes, one line per satellite in its own
// colour; thick while the satellite is in the solution, thin and dotted when not.
#pragma once

#include <QPolygon>
#include <QWidget>
#include <cstdint>

#include "views/panel_kit.h"

class CSignalHistoryPanel : public QWidget {
  Q_OBJECT
 public:
  explicit CSignalHistoryPanel(QWidget* parent = nullptr);
  void OnGpsData(uint32_t mid);
  void OnSecond();
  void ResetHistory();

  static constexpr int kSlots = 32;      // satellites kept at once
  static constexpr int kSamples = 600;   // ten minutes at one tracking message a second
  static constexpr int kFullScale = 60;  // dB-Hz at the top
  static constexpr double kMinutes = 10.0;

  // The chart's frame as the last paint laid it out (x in minutes, 0 = now).
  const ChartFrame& Frame() const { return m_frame; }
  // Satellites with a line, and tracking messages taken (at most kSamples).
  int SatelliteCount() const;
  int SampleCount() const { return m_nTicks < kSamples ? m_nTicks : kSamples; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Sample {
    uint8_t cno = 0;  // mean C/No, dB-Hz; 0 while the satellite is not tracked
    uint8_t used = 0;
  };
  struct Slot {
    int svid = 0;                     // 0: free
    int lastSeen = 0;                 // the tick it was last tracked in
    CRing<Sample, kSamples> samples;  // one per tick since it came, the newest now
  };

  void TakeSample(const NavMsg& nav, const TrackerMsg& tracker);
  Slot* SlotFor(int svid);
  void Layout();
  void DrawSlot(QPainter& p, const Slot& slot);
  void DrawLegend(QPainter& p);

  Slot m_slots[kSlots];
  int m_nTicks = 0;  // tracking messages taken since the reset
  bool m_bChanged = false;
  ChartFrame m_frame;
  QPolygon m_run;  // the line being drawn; its room is kept between paints
};
