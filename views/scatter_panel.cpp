/*
 * Plots the recent valid navigation fixes as east/north offsets from a reference, either their
 * mean or the map origin, with CEP50, CEP95 and 2DRMS circles, a box of figures and a scale bar.
 * OnMessage pushes each fix into the ring m_fixes and the motion tracker; the fix only marks the
 * results stale and changed. Stats() recomputes them on the next paint through Recompute, and
 * OnSecond repaints at most once per call. CScatterPlot is the child widget whose paint calls
 * Draw, which lays out notes, figures and plot each time and keeps their rectangles.
 */
#include "views/scatter_panel.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>

#include "navmath/coords.h"
#include "navmath/plot_colours.h"
#include "views/demo_settings.h"
#include "views/palette.h"

// The drawing area below the controls; the panel draws into it.
class CScatterPlot : public QWidget {
 public:
  explicit CScatterPlot(CScatterPanel* panel) : QWidget(panel), m_pPanel(panel) {
    // The attribute is allowed because Draw fills the whole area before drawing.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The figures' box beside a plot of about 130 pixels square.
    setMinimumSize(260, 180);
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter p(this);
    m_pPanel->Draw(p, rect());
  }

 private:
  CScatterPanel* m_pPanel;
};

namespace {

const QColor kPointColour(plotcolours::kScatterFix.r, plotcolours::kScatterFix.g,
                          plotcolours::kScatterFix.b);
// The newest fix is drawn black, last, so it stands out over the older ones.
const QColor kNewestColour(0, 0, 0);
const QColor colorNote(170, 60, 0);  // dark orange: read as a warning, legible on white
constexpr int kSwatch = 12;          // the length of a circle's line beside its figure

struct Circle {
  double metres;
  QColor colour;
  const char* name;
};

QColor Colour(Rgb c) { return QColor(c.r, c.g, c.b); }

// In krel report's colours too (navmath/plot_colours.h).
std::array<Circle, 3> Circles(const PositionStats& s) {
  // This order gives both the rings and the lines of the figures' box.
  return {{{s.cep50, Colour(plotcolours::kCep50), "CEP50"},
           {s.cep95, Colour(plotcolours::kCep95), "CEP95"},
           {s.drms2, Colour(plotcolours::kDrms2), "2DRMS"}}};
}

// 1, 2 or 5 times a power of ten, near `metres`.
double NiceLength(double metres) {
  // This is the largest of 5, 2 or 1 times 10^floor(log10) that does not exceed the length: 37
  // gives 20, and 0.8 gives 0.5. It expects a positive length.
  const double power = std::pow(10.0, std::floor(std::log10(metres)));
  for (double step : {5.0, 2.0, 1.0}) {
    if (step * power <= metres) return step * power;
  }
  return power;
}

}  // namespace

CScatterPanel::CScatterPanel(QWidget* parent) : QWidget(parent) {
  // The storage is reserved once, so refilling it on each recompute reuses it.
  m_points.reserve(kFixes);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);
  auto* bar = new QHBoxLayout();
  bar->addWidget(new QLabel(QStringLiteral("Around:"), this));
  m_pAround = new QComboBox(this);
  m_pAround->setObjectName(QStringLiteral("scatterAround"));
  m_pAround->addItem(QStringLiteral("Mean"));
  m_pAround->addItem(QStringLiteral("Map origin"));
  bar->addWidget(m_pAround);
  bar->addStretch(1);
  m_pReset = new QPushButton(QStringLiteral("Reset"), this);
  m_pReset->setObjectName(QStringLiteral("scatterReset"));
  bar->addWidget(m_pReset);
  layout->addLayout(bar);
  m_pPlot = new CScatterPlot(this);
  layout->addWidget(m_pPlot, 1);
  // A new reference invalidates the results and repaints at once, without waiting for OnSecond.
  connect(m_pAround, &QComboBox::currentIndexChanged, this, [this] {
    m_bStale = true;
    m_pPlot->update();
  });
  connect(m_pReset, &QPushButton::clicked, this, &CScatterPanel::ResetHistory);
}

void CScatterPanel::SetAround(Around around) { m_pAround->setCurrentIndex(int(around)); }

CScatterPanel::Around CScatterPanel::GetAround() const {
  return m_pAround->currentIndex() == 1 ? Around::MapOrigin : Around::Mean;
}

void CScatterPanel::OnMessage(const GpsMessageCopy& message) {
  // The fixes krel stats takes, chosen by the same rule.
  if (message.mid != MID_NAV || !IsValidFix(message.nav, false)) return;
  const NavMsg& nav = message.nav;
  GeoPoint fix;
  // Only latitude, longitude and height are wanted; the null outputs are skipped. The motion
  // tracker takes seconds and the ground speed.
  ConvertNavSolution(nav, &fix.latitudeDeg, &fix.longitudeDeg, &fix.height, nullptr, nullptr);
  m_fixes.Push(fix);
  m_motion.Add(message.timeNs / 1e9, GroundSpeed(nav));
  m_bStale = true;
  m_bChanged = true;
}

// A burst of fixes between two calls costs one repaint.
void CScatterPanel::OnSecond() {
  if (!m_bChanged) return;
  m_bChanged = false;
  m_pPlot->update();
}

void CScatterPanel::ResetHistory() {
  m_fixes.Clear();
  m_motion.Reset();
  m_bStale = true;
  // m_bChanged is cleared because the update below already repaints.
  m_bChanged = false;
  m_pPlot->update();
}

const PositionStats& CScatterPanel::Stats() {
  if (m_bStale) Recompute();
  return m_stats;
}

void CScatterPanel::Recompute() {
  m_bStale = false;
  m_points.clear();
  // The points are copied oldest first, so m_deviation[i] matches m_fixes.At(i), which Draw walks
  // with the same index.
  for (int i = 0; i < m_fixes.Size(); ++i) m_points.push_back(m_fixes.At(i));
  std::optional<GeoPoint> origin;
  m_bNoOrigin = false;
  if (GetAround() == Around::MapOrigin) {
    // As krel stats --origin LAT,LON takes it: on the ellipsoid.
    if (g_settings.mapLat != 0.0 || g_settings.mapLon != 0.0) {
      origin = GeoPoint{g_settings.mapLat, g_settings.mapLon, 0.0};
    } else {
      m_bNoOrigin = true;
    }
  }
  if (m_points.empty()) {
    // With no fixes the defaults stand (count 0), and no deviations are computed; Draw's loop then
    // runs zero times.
    m_stats = PositionStats();
    return;
  }
  m_stats = ComputePositionStats(m_points, origin);
  for (size_t i = 0; i < m_points.size(); ++i) {
    double north = 0.0, east = 0.0, up = 0.0;
    // The offsets are taken from the reference chosen by ComputePositionStats, stored as x east
    // and y north.
    GeoToNeu(m_stats.reference, m_points[i], north, east, up);
    m_deviation[i] = QPointF(east, north);
  }
}

QString CScatterPanel::MotionNote() const {
  // Moving now takes precedence. Otherwise, any fix not counted as still gives the past-motion
  // note; a still history or no fixes gives no note.
  if (m_motion.Moving()) return QStringLiteral("moving: the circles describe a still receiver");
  if (FixCount() > 0 && m_motion.StillFixes() < FixCount())
    return QStringLiteral("moved during these fixes: the circles describe a still receiver");
  return {};
}

void CScatterPanel::Draw(QPainter& p, const QRect& area) {
  const PositionStats& s = Stats();
  p.fillRect(area, colorBackground);
  p.setFont(PanelFont());
  const QFontMetrics fm(PanelFont());
  const int pad = 4;

  // The notes across the top, wrapped to the width.
  QStringList notes;
  if (m_bNoOrigin) notes << QStringLiteral("No map origin: around the mean");
  const QString motion = MotionNote();
  if (!motion.isEmpty()) notes << motion;
  QRect rest = area;
  m_notesRect = QRect();
  const int wrap = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;
  if (!notes.isEmpty()) {
    const QString text = notes.join(QLatin1Char('\n'));
    const QRect room = area.adjusted(pad, pad, -pad, -pad);
    // The notes' height comes from wrapping them to the padded width; the rest of the layout
    // starts below them.
    m_notesRect =
        QRect(room.topLeft(), QSize(room.width(), fm.boundingRect(room, wrap, text).height()));
    p.setPen(colorNote);
    p.drawText(m_notesRect, wrap, text);
    rest.setTop(m_notesRect.bottom() + 1);
  }

  // The figures' box: four lines and the scale bar, beside the plot or above
  // it, whichever leaves the larger square.
  const int boxWidth =
      kSwatch + 4 + fm.horizontalAdvance(QStringLiteral("2DRMS: 00000.000 m")) + 2 * pad;
  const int boxHeight = 5 * fm.height() + 6 + 2 * pad;
  // For example, with rest 400×300 and a box of 150×90, beside gives min(250, 300) = 250 and above
  // gives min(400, 210) = 210, so the box goes beside the plot.
  const int besideSide = std::min(rest.width() - boxWidth, rest.height());
  const int aboveSide = std::min(rest.width(), rest.height() - boxHeight);
  if (besideSide >= aboveSide) {
    m_figuresRect = QRect(rest.topLeft(), QSize(boxWidth, boxHeight));
    m_plotRect = rest.adjusted(boxWidth, 0, 0, 0);
  } else {
    m_figuresRect = QRect(rest.topLeft(), QSize(rest.width(), boxHeight));
    m_plotRect = rest.adjusted(0, boxHeight, 0, 0);
  }

  const int margin = 8;
  const double radius = std::max(1, std::min(m_plotRect.width(), m_plotRect.height()) / 2 - margin);
  m_centre = QPointF(m_plotRect.left() + m_plotRect.width() / 2,
                     m_plotRect.top() + m_plotRect.height() / 2);
  // The scale fits the farthest fix and every circle inside the compass
  // letters at the cross's ends.
  const double extent = std::max({s.maxHorizontal, s.cep95, s.drms2, 0.5}) * 1.08;
  // The extent is the farthest fix or circle, at least 0.5 m, plus 8%, and one font height is kept
  // free for the letters. With a radius of 100, a font of 13 and an extent of 10.8 m, the scale is
  // 85 / 10.8 ≈ 7.9 px per metre.
  m_pixelsPerMetre = std::max(1.0, radius - fm.height() - 2) / extent;

  // The cross through the reference.
  p.setPen(colorChartGrid);
  p.drawLine(QPointF(m_centre.x() - radius, m_centre.y()),
             QPointF(m_centre.x() + radius, m_centre.y()));
  p.drawLine(QPointF(m_centre.x(), m_centre.y() - radius),
             QPointF(m_centre.x(), m_centre.y() + radius));
  p.setPen(Qt::black);
  p.drawText(QPointF(m_centre.x() + 3, m_centre.y() - radius + fm.ascent()), QStringLiteral("N"));
  p.drawText(QPointF(m_centre.x() + radius - fm.horizontalAdvance('E'), m_centre.y() - 3),
             QStringLiteral("E"));

  // East is to the right and north is up; the y axis is flipped.
  auto pixel = [&](const QPointF& en) {
    return QPointF(m_centre.x() + en.x() * m_pixelsPerMetre,
                   m_centre.y() - en.y() * m_pixelsPerMetre);
  };
  const int n = m_fixes.Size();
  for (int i = 0; i < n; ++i) {
    const QPointF at = pixel(m_deviation[i]);
    // Each fix is a 3×3 square around its pixel, and the newest is drawn last.
    p.fillRect(QRectF(std::floor(at.x()) - 1, std::floor(at.y()) - 1, 3, 3),
               i == n - 1 ? kNewestColour : kPointColour);
  }
  p.setBrush(Qt::NoBrush);
  // No circles are drawn before the first fix.
  if (s.count > 0) {
    for (const Circle& c : Circles(s)) {
      p.setPen(QPen(c.colour, 1));
      p.drawEllipse(m_centre, c.metres * m_pixelsPerMetre, c.metres * m_pixelsPerMetre);
    }
  }
  // The bar at most as long as the box is wide.
  const double barRoom = (m_figuresRect.width() - 2 * pad) / m_pixelsPerMetre;
  DrawFigures(p, m_figuresRect, NiceLength(std::min(extent / 2.0, barRoom)));
}

// Reads m_stats directly, so it relies on Draw having called Stats() first. It writes the count
// line, then one line per circle (three decimals, or "-" before any fix), then the bar's label
// with the bar 5 pixels below it and 3-pixel ticks at its ends.
void CScatterPanel::DrawFigures(QPainter& p, const QRect& box, double barMetres) {
  const PositionStats& s = m_stats;
  const QFontMetrics fm(PanelFont());
  const int left = box.left() + 4;
  int baseline = box.top() + 4 + fm.ascent();
  p.setPen(Qt::black);
  p.drawText(left, baseline, QStringLiteral("Fixes: %1").arg(s.count));
  for (const Circle& c : Circles(s)) {
    baseline += fm.height();
    // A short stretch of the circle's line names its colour; the text stays black.
    p.fillRect(QRect(left, baseline - fm.ascent() / 2 - 1, kSwatch, 2), c.colour);
    p.setPen(Qt::black);
    p.drawText(left + kSwatch + 4, baseline,
               s.count > 0 ? QStringLiteral("%1: %2 m").arg(c.name).arg(c.metres, 0, 'f', 3)
                           : QStringLiteral("%1: -").arg(c.name));
  }
  baseline += fm.height();
  // With 'g' and 3 digits, 20 prints as "20 m" and 0.5 as "0.5 m".
  p.drawText(left, baseline, QStringLiteral("%1 m").arg(barMetres, 0, 'g', 3));
  const int barPixels = static_cast<int>(std::lround(barMetres * m_pixelsPerMetre));
  const int barY = baseline + 5;
  p.drawLine(left, barY, left + barPixels, barY);
  p.drawLine(left, barY - 3, left, barY);
  p.drawLine(left + barPixels, barY - 3, left + barPixels, barY);
}
