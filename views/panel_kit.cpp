// Shared pieces of the workbench panels.
#include "views/panel_kit.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "link/gps_feed.h"
#include "link/relay.h"

const QColor colorChartGrid(220, 220, 220);

QColor SatelliteColour(int svid) {
  // Steps of the golden angle round the hue circle keep near ids apart; the
  // value alternates so that two close hues still differ in darkness.
  const int hue = static_cast<int>(std::fmod(svid * 137.50776, 360.0));
  const int value = svid % 2 == 0 ? 200 : 150;
  return QColor(QColor::fromHsv(hue, 230, value).rgb());  // 8 bits a channel, as drawn
}

QColor CnoColour(int cno) {
  const double t = std::clamp((cno - kCnoWeak) / double(kCnoStrong - kCnoWeak), 0.0, 1.0);
  // Red to yellow over the first half, yellow to green over the second.
  if (t < 0.5) return QColor(255, static_cast<int>(510 * t), 0);
  return QColor(static_cast<int>(255 * (2.0 - 2.0 * t)), 210 + static_cast<int>(45 * (1.0 - t)), 0);
}

int ChannelCno(const TrackerChannel& ch) {
  int sum = 0;
  for (uint8_t c : ch.cno) sum += c;
  return sum / 10;
}

bool InSolution(const NavMsg& nav, int svid) {
  const int used = std::min<int>(nav.svCount, 12);
  return svid != 0 && std::find(nav.prn, nav.prn + used, svid) != nav.prn + used;
}

bool CopyRecords(NavMsg* nav, TrackerMsg* tracker) {
  DataLockGuard guard;
  if (g_pGpsFeed == nullptr || g_pGpsFeed->m_bPortOpen == 0) return false;
  if (nav != nullptr) *nav = g_pGpsFeed->m_nav;
  if (tracker != nullptr) *tracker = g_pGpsFeed->m_tracker;
  return true;
}

const QFont& PanelFont() {
  static const QFont font = [] {
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(11);
    return f;
  }();
  return font;
}

int ChartFrame::X(double x) const {
  return plot.left() +
         static_cast<int>(std::lround((x - xMin) / (xMax - xMin) * (plot.width() - 1)));
}

int ChartFrame::Y(double y) const {
  return plot.bottom() -
         static_cast<int>(std::lround((y - yMin) / (yMax - yMin) * (plot.height() - 1)));
}

void ChartFrame::DrawAxes(QPainter& p, double xStep, double yStep, const QString& xTitle,
                          const QString& yTitle) const {
  p.setFont(PanelFont());
  const QFontMetrics fm(PanelFont());
  p.setPen(colorChartGrid);
  const int xCount = static_cast<int>(std::floor((xMax - xMin) / xStep + 1e-9));
  const int yCount = static_cast<int>(std::floor((yMax - yMin) / yStep + 1e-9));
  for (int i = 0; i <= xCount; ++i) {
    const int x = X(xMin + i * xStep);
    p.drawLine(x, plot.top(), x, plot.bottom());
  }
  for (int i = 0; i <= yCount; ++i) {
    const int y = Y(yMin + i * yStep);
    p.drawLine(plot.left(), y, plot.right(), y);
  }
  p.setPen(Qt::black);
  p.setBrush(Qt::NoBrush);
  p.drawRect(plot.adjusted(0, 0, -1, -1));
  for (int i = 0; i <= xCount; ++i) {
    const double v = xMin + i * xStep;
    const QString text = QString::number(v, 'g', 4);
    p.drawText(X(v) - fm.horizontalAdvance(text) / 2, plot.bottom() + 2 + fm.ascent(), text);
  }
  for (int i = 0; i <= yCount; ++i) {
    const double v = yMin + i * yStep;
    const QString text = QString::number(v, 'g', 4);
    p.drawText(plot.left() - 3 - fm.horizontalAdvance(text), Y(v) + fm.ascent() / 2 - 1, text);
  }
  p.drawText(plot.right() - fm.horizontalAdvance(xTitle), plot.bottom() + 2 + 2 * fm.height() - 2,
             xTitle);
  p.drawText(plot.left() - fm.horizontalAdvance(yTitle) / 2, plot.top() - 4, yTitle);
}
