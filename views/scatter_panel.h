// CScatterPanel: the workbench's "Scatter", the east/north deviation of each
// valid fix around the running mean or the map origin, with the CEP50, CEP95
// and 2DRMS circles and figures krel stats gives for the same fixes. The
// figures and notes have their own room beside or above the plot, so no circle
// or fix crosses them; a note says when the receiver moved, since the circles
// describe a still receiver.
#pragma once

#include <QPointF>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "navmath/motion_watch.h"
#include "navmath/position_stats.h"
#include "views/panel_kit.h"

class QComboBox;
class QPushButton;

class CScatterPanel : public QWidget {
  Q_OBJECT
 public:
  explicit CScatterPanel(QWidget* parent = nullptr);
  // Every message, in order: each valid fix is kept.
  void OnMessage(const GpsMessageCopy& message);
  void OnSecond();
  void ResetHistory();

  static constexpr int kFixes = 10800;  // three hours at one fix a second

  enum class Around { Mean = 0, MapOrigin = 1 };
  void SetAround(Around around);
  Around GetAround() const;

  // The figures of the fixes kept (count 0 when none), as drawn.
  const PositionStats& Stats();
  int FixCount() const { return m_fixes.Size(); }
  // The plot's geometry in the plot widget as the last paint laid it out: the
  // reference's pixel and the scale.
  QWidget* Plot() const { return m_pPlot; }
  QPointF Centre() const { return m_centre; }
  double PixelsPerMetre() const { return m_pixelsPerMetre; }
  // Where the last paint put the figures and the notes (empty when none):
  // outside the square the fixes and circles are drawn in.
  QRect FiguresRect() const { return m_figuresRect; }
  QRect NotesRect() const { return m_notesRect; }
  QRect PlotRect() const { return m_plotRect; }
  // The note the plot shows about the receiver's motion (empty while it has
  // been still for every fix kept).
  QString MotionNote() const;

 private:
  friend class CScatterPlot;
  void Recompute();
  void Draw(QPainter& p, const QRect& area);
  void DrawFigures(QPainter& p, const QRect& box, double barMetres);

  CRing<GeoPoint, kFixes> m_fixes;
  std::vector<GeoPoint> m_points;  // the fixes in order, for the figures; room kept
  QPointF m_deviation[kFixes];     // east, north metres of each fix from the reference
  PositionStats m_stats;
  MotionWatch m_motion;
  bool m_bStale = true;  // the figures need working out again
  bool m_bChanged = false;
  bool m_bNoOrigin = false;  // the map origin was asked for, but none is set
  QPointF m_centre;
  double m_pixelsPerMetre = 1.0;
  QRect m_figuresRect, m_notesRect, m_plotRect;
  QComboBox* m_pAround = nullptr;
  QPushButton* m_pReset = nullptr;
  QWidget* m_pPlot = nullptr;
};
