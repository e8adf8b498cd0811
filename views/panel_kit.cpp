// Shared pieces of the workbench panels.
#include "views/panel_kit.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include <chrono>

#include "navmath/plot_colours.h"
#include "views/palette.h"

// Light grey, so DrawAxes' grid lines sit under the data without competing with it.
const QColor colorChartGrid(220, 220, 220);

// Only converts the shared Rgb into a QColor, so a panel and the report pages show the same triple
// for an id.
QColor SatelliteColour(int svid) {
  const Rgb c = plotcolours::Satellite(svid);
  return QColor(c.r, c.g, c.b);
}

QColor CnoColour(int cno) {
  const Rgb c = plotcolours::Cno(cno);
  return QColor(c.r, c.g, c.b);
}

// Integer division truncates the mean: readings that sum to 437 give 43.
int ChannelCno(const TrackerChannel& ch) {
  int sum = 0;
  for (uint8_t c : ch.cno) sum += c;
  return sum / 10;
}

// Only the first svCount entries of prn are searched, capped at 12, so stale entries past the
// count never match; svid 0 is never in the solution, even if a searched slot holds 0.
bool InSolution(const NavMsg& nav, int svid) {
  const int used = std::min<int>(nav.svCount, 12);
  return svid != 0 && std::find(nav.prn, nav.prn + used, svid) != nav.prn + used;
}

// The wall clock and GpsClockNs() are read together, and their difference is kept. The offset is
// fixed at this call, so a later change of the system clock is not followed.
TimeLabels TimeLabels::ForPort() {
  TimeLabels labels;
  const int64_t utc = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  labels.utcMinusClockNs = utc - static_cast<int64_t>(GpsClockNs());
  return labels;
}

// In capture time the hours are not wrapped: 10,372 s gives "2:52:52".
QString TimeLabels::Label(uint64_t timeNs) const {
  if (captureTime) {
    const uint64_t s = timeNs / 1'000'000'000;
    return QString::asprintf("%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                             static_cast<unsigned long long>(s / 60 % 60),
                             static_cast<unsigned long long>(s % 60));
  }
  const int64_t utc = static_cast<int64_t>(timeNs) + utcMinusClockNs;
  // C++ keeps the dividend's sign in %, so adding 86400 and taking the remainder again keeps a
  // negative time in 0..86399: -5 s gives 86395, "23:59:55".
  const int64_t s = ((utc / 1'000'000'000) % 86400 + 86400) % 86400;
  return QString::asprintf("%02d:%02d:%02d", static_cast<int>(s / 3600),
                           static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
}

QString TimeLabels::Title() const {
  return captureTime ? QStringLiteral("capture time") : QStringLiteral("UTC");
}

const QFont& PanelFont() { return ArialFont(11); }

// xMin maps to plot.left() and xMax to the last column, rounded; xMax must differ from xMin.
int ChartFrame::X(double x) const {
  return plot.left() +
         static_cast<int>(std::lround((x - xMin) / (xMax - xMin) * (plot.width() - 1)));
}

// Flipped, so yMin lands on plot.bottom() and yMax on the top row.
int ChartFrame::Y(double y) const {
  return plot.bottom() -
         static_cast<int>(std::lround((y - yMin) / (yMax - yMin) * (plot.height() - 1)));
}

void ChartFrame::DrawAxes(QPainter& p, double xStep, double yStep, const QString& xTitle,
                          const QString& yTitle,
                          const std::function<QString(double)>& xLabel) const {
  p.setFont(PanelFont());
  const QFontMetrics fm(PanelFont());
  // The multiples of each step within the range.
  const double xFirst = std::ceil(xMin / xStep - 1e-9) * xStep;
  const double yFirst = std::ceil(yMin / yStep - 1e-9) * yStep;
  // The 1e-9 nudges keep an end that is a multiple, up to rounding error, from being dropped. With
  // xMin 0, xMax 95 and a step of 10, there are nine steps and the lines run at 0, 10 … 90.
  const int xCount = static_cast<int>(std::floor((xMax - xFirst) / xStep + 1e-9));
  const int yCount = static_cast<int>(std::floor((yMax - yFirst) / yStep + 1e-9));
  p.setPen(colorChartGrid);
  for (int i = 0; i <= xCount; ++i) {
    const int x = X(xFirst + i * xStep);
    p.drawLine(x, plot.top(), x, plot.bottom());
  }
  for (int i = 0; i <= yCount; ++i) {
    const int y = Y(yFirst + i * yStep);
    p.drawLine(plot.left(), y, plot.right(), y);
  }
  p.setPen(Qt::black);
  p.setBrush(Qt::NoBrush);
  // The adjusted rectangle keeps the outline, which is stroked one pen width larger than the
  // rectangle, inside plot.
  p.drawRect(plot.adjusted(0, 0, -1, -1));
  // Labels that would run into the one before are left out.
  int freeFrom = plot.left() - 1000;
  for (int i = 0; i <= xCount; ++i) {
    const double v = xFirst + i * xStep;
    const QString text = xLabel ? xLabel(v) : QString::number(v, 'g', 4);
    const int left = X(v) - fm.horizontalAdvance(text) / 2;
    if (left < freeFrom) continue;
    p.drawText(left, plot.bottom() + 2 + fm.ascent(), text);
    freeFrom = left + fm.horizontalAdvance(text) + 4;
  }
  for (int i = 0; i <= yCount; ++i) {
    const double v = yFirst + i * yStep;
    const QString text = QString::number(v, 'g', 4);
    // The y labels end 3 pixels left of the plot and are centred on their grid lines; none are
    // dropped.
    p.drawText(plot.left() - 3 - fm.horizontalAdvance(text), Y(v) + fm.ascent() / 2 - 1, text);
  }
  // The x title is right-aligned a line below the labels; the y title is centred on the left edge
  // above the plot.
  p.drawText(plot.right() - fm.horizontalAdvance(xTitle), plot.bottom() + 2 + 2 * fm.height() - 2,
             xTitle);
  p.drawText(plot.left() - fm.horizontalAdvance(yTitle) / 2, plot.top() - 4, yTitle);
}
