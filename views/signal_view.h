// CSignalView: the "Signal" page, one row per tracking channel with its C/No
// bar; and the receiver status colour that the tab host paints on its tabs.
#pragma once

#include <QBrush>
#include <QColor>
#include <QPen>
#include <cstdint>

#include "views/feed_view.h"

class QPainter;

// The colour of the satellite in a channel (0..11) and, through `pen`, the
// matching shared pen. The caller holds the data lock and has checked that
// the tracking record is present.
QColor GetChannelColour(int channel, const QPen** pen = nullptr);

// The receiver status: red, light blue, green or yellow (see CSignalView::OnUpdate).
QColor ReceiverStatusColour();
const QBrush& ReceiverStatusBrush();

// The millisecond tick count the green timeout is measured with: a monotonic
// clock. Tests put their own clock in; nullptr restores the monotonic one.
using TickSource = uint32_t (*)();
void SetReceiverStatusTickSource(TickSource source);
// The time now by that clock, for whoever explains the colour.
uint32_t ReceiverStatusTicks();
// Stops (true) or restarts the clock above: held while a capture is paused or
// at its end, so that a pause is never taken for a silent receiver.
void HoldReceiverStatusClock(bool hold);

// The font of the cells and the column headers.
const QFont& SignalCellFont();

// One table row: the five text cells and the bar of one channel. Geometry in
// the handheld's pixels.
class CSignalRow {
 public:
  // What a row shows, copied from the records under the data lock.
  struct Cells {
    int svid = 0;
    int state = 0;
    int azimuth = 0;    // degrees
    int elevation = 0;  // degrees
    int average = 0;    // mean C/No, dB-Hz
    QColor colour = Qt::white;
  };

  void Layout(int index, int width, int pitch);
  void Draw(QPainter& p, const Cells& cells) const;
  // The two-line column headers that the first row owns.
  void DrawHeaders(QPainter& p) const;

  int Top() const { return m_top; }
  int BarWidth() const { return m_barWidth; }
  int CellHeight() const { return m_cellHeight; }

  static constexpr int kLeft = 5;
  static constexpr int kTableRight = 210;
  static constexpr int kColumnWidth = (kTableRight - kLeft) / 5;  // 41
  static constexpr int kFullScale = 60;                           // dB-Hz

 private:
  int m_top = 0;
  int m_barRight = 0;
  int m_bottom = 0;
  int m_barWidth = 0;
  int m_cellHeight = 0;
  bool m_bFirstRow = false;
};

class CSignalView : public CFeedView {
  Q_OBJECT
 public:
  CSignalView(CFeedDoc* doc, QWidget* parent);
  void OnUpdate(CFeedView* sender, int hint) override;

  static constexpr int kRows = 12;
  const CSignalRow& Row(int i) const { return m_rows[i]; }

 signals:
  // The receiver status colour changed: the tab host repaints the tabs that show it.
  void StatusColourChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  CSignalRow m_rows[kRows];
  // What the rows showed last; kept while the port is closed, as the screen
  // keeps it until the view is next erased.
  CSignalRow::Cells m_cells[kRows];
  bool m_bHaveCells = false;
};
