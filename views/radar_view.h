// CRadarView: the "Sky" page, a north-up polar plot of the tracked satellites
// with the horizontal velocity as an arrow, drawn off screen and copied whole.
#pragma once

#include <QImage>

#include "codec/krel.h"
#include "views/feed_view.h"

class QPainter;

// Arial, 11 pixels, bold: the satellite labels, and the Map view's caption.
const QFont& SkyLabelFont();

class CRadarView : public CFeedView {
  Q_OBJECT
 public:
  CRadarView(CFeedDoc* doc, QWidget* parent);
  void OnUpdate(CFeedView* sender, int hint) override;

  // Geometry of the last paint, in the handheld's pixels.
  int HorizonRadius() const { return m_horizonRadius; }
  QPoint Centre() const { return m_centre; }

  static constexpr double kSpeedFullScale = 4.0;  // m/s for an arrow of horizon length

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Draws the plot into m_work; false when the records are absent.
  bool DrawPlot(int plotSize, int zoom);
  void DrawArrow(QPainter& p, const NavMsg& nav);
  void DrawCompass(QPainter& p);
  static void DrawSatellite(QPainter& p, int x, int y, const QString& label, const QColor& colour);

  QPoint m_centre;
  int m_horizonRadius = 0;
  int m_plotSize = 0;
  QImage m_work;   // the plot being drawn
  QImage m_shown;  // the plot on screen; kept while the port is closed
};
