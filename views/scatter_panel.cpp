#include "views/scatter_panel.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "navmath/coords.h"
#include "views/demo_settings.h"
#include "views/palette.h"

// The drawing area below the controls; the panel draws into it.
class CScatterPlot : public QWidget {
 public:
  explicit CScatterPlot(CScatterPanel* panel) : QWidget(panel), m_pPanel(panel) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(160, 160);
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

const QColor kPointColour(96, 96, 96);
const QColor kNewestColour(0, 0, 0);
// 1, 2 or 5 times a power of ten, near `metres`.
double NiceLength(double metres) {
  const double power = std::pow(10.0, std::floor(std::log10(metres)));
  for (double step : {5.0, 2.0, 1.0}) {
    if (step * power <= metres) return step * power;
  }
  return power;
}

}  // namespace

CScatterPanel::CScatterPanel(QWidget* parent) : QWidget(parent) {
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
  ConvertNavSolution(nav, &fix.latitudeDeg, &fix.longitudeDeg, &fix.height, nullptr, nullptr);
  m_fixes.Push(fix);
  m_bStale = true;
  m_bChanged = true;
}

void CScatterPanel::OnSecond() {
  if (!m_bChanged) return;
  m_bChanged = false;
  m_pPlot->update();
}

void CScatterPanel::ResetHistory() {
  m_fixes.Clear();
  m_bStale = true;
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
    m_stats = PositionStats();
    return;
  }
  m_stats = ComputePositionStats(m_points, origin);
  for (size_t i = 0; i < m_points.size(); ++i) {
    double north = 0.0, east = 0.0, up = 0.0;
    GeoToNeu(m_stats.reference, m_points[i], north, east, up);
    m_deviation[i] = QPointF(east, north);
  }
}

void CScatterPanel::Draw(QPainter& p, const QRect& area) {
  const PositionStats& s = Stats();
  p.fillRect(area, colorBackground);
  p.setFont(PanelFont());
  const QFontMetrics fm(PanelFont());
  const int margin = 8;
  const double radius = std::max(1, std::min(area.width(), area.height()) / 2 - margin);
  m_centre = QPointF(area.left() + area.width() / 2, area.top() + area.height() / 2);
  // The scale fits the farthest fix and every circle.
  const double extent = std::max({s.maxHorizontal, s.cep95, s.drms2, 0.5}) * 1.08;
  m_pixelsPerMetre = radius / extent;

  // The cross through the reference, and a scale bar.
  p.setPen(colorChartGrid);
  p.drawLine(QPointF(m_centre.x() - radius, m_centre.y()),
             QPointF(m_centre.x() + radius, m_centre.y()));
  p.drawLine(QPointF(m_centre.x(), m_centre.y() - radius),
             QPointF(m_centre.x(), m_centre.y() + radius));
  p.setPen(Qt::black);
  p.drawText(QPointF(m_centre.x() + 3, m_centre.y() - radius + fm.ascent()), QStringLiteral("N"));
  p.drawText(QPointF(m_centre.x() + radius - fm.horizontalAdvance('E'), m_centre.y() - 3),
             QStringLiteral("E"));
  const double bar = NiceLength(extent / 2.0);
  const int barPixels = static_cast<int>(std::lround(bar * m_pixelsPerMetre));
  const int barY = area.bottom() - 4;
  p.drawLine(area.left() + 6, barY, area.left() + 6 + barPixels, barY);
  p.drawLine(area.left() + 6, barY - 3, area.left() + 6, barY);
  p.drawLine(area.left() + 6 + barPixels, barY - 3, area.left() + 6 + barPixels, barY);
  p.drawText(area.left() + 6, barY - 5, QStringLiteral("%1 m").arg(bar, 0, 'g', 3));

  auto pixel = [&](const QPointF& en) {
    return QPointF(m_centre.x() + en.x() * m_pixelsPerMetre,
                   m_centre.y() - en.y() * m_pixelsPerMetre);
  };
  const int n = m_fixes.Size();
  for (int i = 0; i < n; ++i) {
    const QPointF at = pixel(m_deviation[i]);
    p.fillRect(QRectF(std::floor(at.x()) - 1, std::floor(at.y()) - 1, 3, 3),
               i == n - 1 ? kNewestColour : kPointColour);
  }

  // The circles round the reference, and their figures.
  struct Circle {
    double metres;
    const QColor& colour;
    const char* name;
  };
  const Circle circles[3] = {
      {s.cep50, colorGreen, "CEP50"}, {s.cep95, colorBlue, "CEP95"}, {s.drms2, colorRed, "2DRMS"}};
  p.setBrush(Qt::NoBrush);
  int line = 0;
  p.setPen(Qt::black);
  QString head = QStringLiteral("Fixes: %1").arg(s.count);
  if (m_bNoOrigin) head += QStringLiteral(" (no map origin: around the mean)");
  p.drawText(area.left() + 4, area.top() + fm.ascent() + 2, head);
  for (const Circle& c : circles) {
    ++line;
    p.setPen(QPen(c.colour, 1));
    if (s.count > 0)
      p.drawEllipse(m_centre, c.metres * m_pixelsPerMetre, c.metres * m_pixelsPerMetre);
    p.drawText(area.left() + 4, area.top() + fm.ascent() + 2 + line * fm.height(),
               s.count > 0 ? QStringLiteral("%1: %2 m").arg(c.name).arg(c.metres, 0, 'f', 3)
                           : QStringLiteral("%1: -").arg(c.name));
  }
}
