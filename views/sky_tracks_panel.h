// CSkyTracksPanel: the workbench's "Sky Tracks", each satellite's path over
// the sky on a north-up polar plot like the Sky page's, coloured by C/No.
#pragma once

#include <QPoint>
#include <QPolygon>
#include <QRect>
#include <QWidget>
#include <array>
#include <cstdint>

#include "navmath/gap_rule.h"
#include "views/panel_kit.h"

class CSkyTracksPanel : public QWidget {
  Q_OBJECT
 public:
  explicit CSkyTracksPanel(QWidget* parent = nullptr);
  // Every message, in order.
  void OnMessage(const GpsMessageCopy& message);
  void OnSecond();
  void ResetHistory();

  static constexpr int kSlots = 32;
  // Points per satellite: one is kept each time its position changes, which at
  // the receiver's steps is every minute or two, so many hours of path.
  static constexpr int kPoints = 600;
  // A satellite not tracked for this long of the receiver's time is forgotten.
  static constexpr uint64_t kForgetNs = 3600'000'000'000;

  // The plot's geometry as the last paint laid it out.
  QPoint Centre() const { return m_centre; }
  int HorizonRadius() const { return m_horizonRadius; }
  int SatelliteCount() const;
  // Where the plot puts a receiver azimuth and elevation (1.5 and 0.5 degree units).
  QPoint PointAt(int azimuth, int elevation) const;
  // The satellites' numbers as the last paint placed them, apart from each
  // other, from the marks and the compass letters where there is room.
  int LabelCount() const { return m_markCount; }
  QRect LabelRect(int k) const { return m_labels[k]; }
  int LabelSvid(int k) const { return m_marks[k].svid; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct TrackPoint {
    uint8_t azimuth = 0;
    uint8_t elevation = 0;
    uint8_t cno = 0;
    uint8_t afterGap = 0;  // the satellite went untracked, or no data came, before this point
  };
  struct Slot {
    int svid = 0;
    uint64_t lastSeenNs = 0;
    CRing<TrackPoint, kPoints> points;
  };

  void TakeSample(uint64_t timeNs, const TrackerMsg& tracker);
  void DrawPlot(QPainter& p);
  void DrawScale(QPainter& p);
  void PlaceLabels(const std::array<QRect, 4>& letterBoxes);
  int ScaleLeft() const;  // where the C/No scale starts, right of the plot

  Slot m_slots[kSlots];
  GapRule m_gapRule;  // over the tracking messages' times
  bool m_bChanged = false;
  QPoint m_centre;
  int m_horizonRadius = 0;
  struct Mark {
    int svid = 0;
    QPoint at;  // where the satellite is now
    int cno = 0;
  };
  Mark m_marks[kSlots];
  QRect m_labels[kSlots];
  int m_markCount = 0;
  QPolygon m_run;  // the path being drawn; its room is kept between paints
};
