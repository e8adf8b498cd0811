#include "views/map_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "link/gps_feed.h"
#include "link/relay.h"
#include "navmath/coords.h"
#include "views/demo_settings.h"
#include "views/gdi_draw.h"
#include "views/palette.h"
#include "views/radar_view.h"

namespace {

constexpr double kMetresPerDegreeLat = 111199.233;

// Truncates a pixel offset toward zero. Offsets far beyond the plan are
// limited first: they end on its edge anyway, and must not overflow.
int TruncatePixels(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(v, -1.0e9, 1.0e9));
}

}  // namespace

const QColor CMapView::kRamp[kTrackLength] = {
    QColor(0, 0, 255),   QColor(32, 0, 220), QColor(64, 0, 160), QColor(96, 0, 140),
    QColor(120, 0, 120), QColor(160, 0, 32), QColor(220, 0, 20), QColor(255, 0, 0),
};

CMapView::CMapView(CFeedDoc* /*doc*/, QWidget* parent) : CFeedView(parent) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, colorBackground);
  setPalette(pal);
  setFocusPolicy(Qt::StrongFocus);
}

void CMapView::OnInitialUpdate() { RebuildMap(); }

void CMapView::RebuildMap() {
  // Without a positive scale nothing could be placed; the default takes over.
  if (!(g_settings.mapScale > 0.0)) g_settings.mapScale = kDefaultScale;
  m_pixelsPerMetre = 1.0 / g_settings.mapScale;
  m_nCenterFixed = g_settings.mapCenterFixed;
  m_originLat = g_settings.mapLat;
  m_originLon = g_settings.mapLon;
  std::copy(g_settings.ringRadius, g_settings.ringRadius + 3, m_ringRadius);
  m_centreX = m_centreY = kSurfaceSize / 2;

  m_surface = QImage(kSurfaceSize, kSurfaceSize, QImage::Format_RGB32);
  m_surface.fill(colorWhite);
  QPainter p(&m_surface);
  p.setPen(QPen(Qt::black, 1));
  const QPoint border[5] = {{0, 0}, {199, 0}, {199, 199}, {0, 199}, {0, 0}};
  p.drawPolyline(border, 5);
  p.drawLine(m_centreX - 200, m_centreY, m_centreX + 200, m_centreY);
  p.drawLine(m_centreX, m_centreY + 200, m_centreX, m_centreY - 200);
  p.setBrush(Qt::NoBrush);
  for (int radius : m_ringRadius) {
    if (radius == 0) continue;
    const double r = std::abs(radius * m_pixelsPerMetre);
    // A circle this large round the middle lies wholly outside the plan.
    if (r > kSurfaceSize * 2) continue;
    const int ri = static_cast<int>(r);
    DrawBoxEllipse(p, m_centreX - ri, m_centreY - ri, m_centreX + ri, m_centreY + ri);
  }
  update();
}

void CMapView::CenterOn(double latitudeDeg, double longitudeDeg) {
  g_settings.mapLat = latitudeDeg;
  g_settings.mapLon = longitudeDeg;
  g_settings.SaveMapSettings();
  ClearTrack();
}

void CMapView::ClearTrack() {
  m_nWriteIndex = m_nOldestIndex = m_nPointCount = 0;
  RebuildMap();
  update();
}

void CMapView::OnUpdate(CFeedView* /*sender*/, int hint) {
  if (hint != MID_NAV) return;
  double latitude = 0.0;
  double longitude = 0.0;
  bool converted = false;
  bool validated = false;
  LockData();
  if (g_pGpsFeed != nullptr && g_pGpsFeed->m_bPortOpen != 0) {
    ConvertNavSolution(g_pGpsFeed->m_nav, &latitude, &longitude, nullptr, nullptr, nullptr);
    validated = (g_pGpsFeed->m_nav.mode2 & NAV_MODE2_VALIDATED) != 0;
    converted = true;
  }
  UnlockData();
  if (!converted) return;
  // The first validated fix becomes the origin when none is set.
  if (g_settings.mapLat == 0.0 && g_settings.mapLon == 0.0 && validated) {
    CenterOn(latitude, longitude);
  }
  Plot(latitude, longitude);
}

void CMapView::Plot(double latitudeDeg, double longitudeDeg) {
  m_metresPerDegreeLon = MetresPerDegreeLongitude(latitudeDeg);
  int x = m_centreX +
          TruncatePixels((m_pixelsPerMetre * m_metresPerDegreeLon) * (longitudeDeg - m_originLon));
  int y = m_centreY -
          TruncatePixels((m_pixelsPerMetre * (latitudeDeg - m_originLat)) * kMetresPerDegreeLat);
  // A position off the plan is drawn on its edge.
  x = std::clamp(x, 0, kSurfaceSize - 1);
  y = std::clamp(y, 0, kSurfaceSize - 1);

  m_track[m_nWriteIndex] = QPoint(x, y);
  m_nLastIndex = m_nWriteIndex;
  m_nWriteIndex = (m_nWriteIndex + 1) % kTrackLength;
  if (m_nPointCount < kTrackLength) ++m_nPointCount;

  // Redraw the kept positions oldest first along the ramp: the newest is red,
  // one that leaves the ring keeps the blue of its last drawing.
  for (int j = 0; j < m_nPointCount; ++j) {
    const QPoint& at = m_track[(m_nOldestIndex + j) % kTrackLength];
    const QColor& colour = kRamp[kTrackLength - m_nPointCount + j];
    // The ellipse in the box (x - 1, y - 1)-(x + 1, y + 1) is these four pixels.
    for (int dy = -1; dy <= 0; ++dy) {
      for (int dx = -1; dx <= 0; ++dx) {
        const int px = at.x() + dx;
        const int py = at.y() + dy;
        if (px >= 0 && py >= 0) m_surface.setPixelColor(px, py, colour);
      }
    }
  }
  if (m_nPointCount == kTrackLength) m_nOldestIndex = (m_nOldestIndex + 1) % kTrackLength;
  update();
}

void CMapView::paintEvent(QPaintEvent* /*event*/) {
  const int zoom = Zoom();
  const int width = this->width() / zoom;
  const int height = this->height() / zoom;
  // The origin stays in the middle, or with the centre fixed, the newest position.
  QPoint anchor(m_centreX, m_centreY);
  if (m_nCenterFixed != 0 && m_nPointCount > 0) anchor = m_track[m_nLastIndex];

  QPainter p(this);
  p.scale(zoom, zoom);
  p.setFont(SkyLabelFont());
  const QString caption = QString::asprintf("Rings: %d, %d, %d [m]     ", m_ringRadius[0],
                                            m_ringRadius[1], m_ringRadius[2]);
  const QFontMetrics fm(SkyLabelFont());
  const QPoint captionAt(2, height - 16);
  p.fillRect(QRect(captionAt, QSize(fm.horizontalAdvance(caption), fm.height())), colorWhite);
  p.setPen(Qt::black);
  p.drawText(QPoint(captionAt.x(), captionAt.y() + fm.ascent()), caption);

  // The plan goes over the caption where they meet. Copied pixel for pixel,
  // each one zoom x zoom on screen.
  if (m_surface.isNull()) return;
  const int dx = width / 2 - anchor.x();
  const int dy = height / 2 - anchor.y();
  p.drawImage(QRect(dx, dy, kSurfaceSize, kSurfaceSize), m_surface);
}

void CMapView::mouseDoubleClickEvent(QMouseEvent* event) {
  // Taken and ignored, so it reaches nobody else.
  event->accept();
}

void CMapView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  CFeedView::mouseReleaseEvent(event);
}
