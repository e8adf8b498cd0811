// CSkyTracksPanel: the workbench's "Sky Tracks", each satellite's path over
// the sky on a north-up polar plot like the Sky page's, coloured by C/No.
#pragma once

#include <QPoint>
#include <QPolygon>
#include <QWidget>
#include <cstdint>

#include "views/panel_kit.h"

class CSkyTracksPanel : public QWidget {
  Q_OBJECT
 public:
  explicit CSkyTracksPanel(QWidget* parent = nullptr);
  void OnGpsData(uint32_t mid);
  void OnSecond();
  void ResetHistory();

  static constexpr int kSlots = 32;
  // Points per satellite: one is kept each time its position changes, which at
  // the receiver's steps is every minute or two, so many hours of path.
  static constexpr int kPoints = 600;
  static constexpr int kForgetTicks = 3600;  // tracking messages without the satellite

  // The plot's geometry as the last paint laid it out.
  QPoint Centre() const { return m_centre; }
  int HorizonRadius() const { return m_horizonRadius; }
  int SatelliteCount() const;
  // Where the plot puts a receiver azimuth and elevation (1.5 and 0.5 degree units).
  QPoint PointAt(int azimuth, int elevation) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct TrackPoint {
    uint8_t azimuth = 0;
    uint8_t elevation = 0;
    uint8_t cno = 0;
  };
  struct Slot {
    int svid = 0;
    int lastSeen = 0;
    CRing<TrackPoint, kPoints> points;
  };

  void TakeSample(const TrackerMsg& tracker);
  void DrawPlot(QPainter& p);
  void DrawScale(QPainter& p);

  Slot m_slots[kSlots];
  int m_nTicks = 0;
  bool m_bChanged = false;
  QPoint m_centre;
  int m_horizonRadius = 0;
  QPolygon m_run;  // the path being drawn; its room is kept between paints
};
