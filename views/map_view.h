// CMapView: the "Map" page. Recent positions as dots on a 200 x 200 plan
// around an origin, with a cross, range rings and a caption of their radii.
// The plan accumulates the track off screen; a paint copies it.
#pragma once

#include <QImage>
#include <QPoint>

#include "views/feed_view.h"

class CMapView : public CFeedView {
  Q_OBJECT
 public:
  CMapView(CFeedDoc* doc, QWidget* parent);
  void OnInitialUpdate() override;
  void OnUpdate(CFeedView* sender, int hint) override;

  // Takes the map settings again and draws a fresh, empty plan.
  void RebuildMap();
  // Makes the position the origin, saves it and starts an empty track.
  void CenterOn(double latitudeDeg, double longitudeDeg) override;
  // Starts an empty track around the same origin, as a new origin would (a
  // capture played from another time).
  void ClearTrack();

  // The plan in the handheld's pixels, for the tests and the benchmark.
  const QImage& Surface() const { return m_surface; }
  int PointCount() const { return m_nPointCount; }

  static constexpr int kSurfaceSize = 200;
  static constexpr int kTrackLength = 8;
  static constexpr double kDefaultScale = 0.5;  // metres per pixel
  static const QColor kRamp[kTrackLength];      // oldest (blue) to newest (red)

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Plot(double latitudeDeg, double longitudeDeg);

  int m_nCenterFixed = 0;
  int m_ringRadius[3] = {};
  QImage m_surface;
  int m_centreX = 0;
  int m_centreY = 0;
  double m_originLat = 0.0;
  double m_originLon = 0.0;
  double m_metresPerDegreeLon = 0.0;
  double m_pixelsPerMetre = 0.0;
  QPoint m_track[kTrackLength];
  int m_nWriteIndex = 0;
  int m_nLastIndex = 0;
  int m_nOldestIndex = 0;
  int m_nPointCount = 0;
};
