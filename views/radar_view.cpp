/*
 * Draws the Sky page off screen and copies it to the widget whole. Each paint sizes the plot to
 * the widget divided by the zoom. While a port is open, it copies the navigation and tracker
 * records under the data lock and draws the circles, the velocity arrow, the compass letters and
 * one symbol per tracked channel into m_work, then swaps m_work with m_shown. DrawPlot sets
 * m_centre and m_horizonRadius before DrawArrow, DrawCompass and the satellite loop read them, so
 * that order must stay. While no port is open, the last plot stays on screen; showEvent drops it.
 */
#include "views/radar_view.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <utility>

#include "link/gps_feed.h"
#include "link/relay.h"
#include "navmath/coords.h"
#include "views/gdi_draw.h"
#include "views/palette.h"
#include "views/signal_view.h"

namespace {

// The plot is inset by this on every side: a plot of 240 gives a diameter of 210, a horizon radius
// of 105 and a centre at (120, 120).
constexpr int kMargin = 15;  // between the plot's edge and the horizon circle
// 1.5 degrees in radians, as the receiver's azimuth unit; and 1/90.
constexpr double kAzimuthUnit = 0.026179938783333336;
// Elevation 90 gives radius 0 (the centre), and elevation 0 gives the horizon.
constexpr double kOneNinetieth = 0.011111111111111112;

const QFont& CompassFont() { return ArialFont(12, true); }

// PolarToScreen takes angles as bearings: DrawCompass puts N at 0 and E at π/2, so north is up.
QPoint Polar(QPoint centre, int radius, double angle) {
  PolarPoint polar;
  polar.radius = radius;
  polar.angle = angle;
  const ScreenPoint s = PolarToScreen(polar, ScreenPoint{centre.x(), centre.y()}, 0.0);
  return QPoint(s.x, s.y);
}

}  // namespace

const QFont& SkyLabelFont() { return ArialFont(11, true); }

CRadarView::CRadarView(CFeedDoc* /*doc*/, QWidget* parent) : CFeedView(parent) {
  // Every paint covers the whole view: the plot, and black beside it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // With focus, key presses reach keyPressEvent, which hands them on.
  setFocusPolicy(Qt::StrongFocus);
}

void CRadarView::OnUpdate(CFeedView* /*sender*/, int hint) {
  if (hint == MID_TRACKER) update();
}

void CRadarView::paintEvent(QPaintEvent* /*event*/) {
  // The plot side is in the handheld's pixels: a 480×400 widget at zoom 2 gives 200 and an image
  // of 400 square. When nothing is drawn, m_shown keeps the last plot, and the swap leaves the old
  // image as the next buffer to draw into.
  const int zoom = Zoom();
  const int plotSize = std::min(width(), height()) / zoom;
  if (plotSize > 0 && DrawPlot(plotSize, zoom)) std::swap(m_work, m_shown);
  QPainter p(this);
  const QRegion plot = m_shown.isNull() ? QRegion() : QRegion(m_shown.rect());
  // Only the part outside the image is filled, so with the opaque attribute every pixel is painted
  // once.
  for (const QRect& r : QRegion(rect()).subtracted(plot)) p.fillRect(r, brushBlack);
  if (!m_shown.isNull()) p.drawImage(0, 0, m_shown);
}

void CRadarView::showEvent(QShowEvent* event) {
  // Shown again: the background is erased, the old plot is gone.
  m_shown = QImage();
  CFeedView::showEvent(event);
}

void CRadarView::keyPressEvent(QKeyEvent* event) {
  // The tab host handles the page keys: an ignored key goes on to the parent.
  event->ignore();
}

bool CRadarView::DrawPlot(int plotSize, int zoom) {
  // The records are copied under the data lock; the drawing needs no lock.
  NavMsg nav;
  TrackerMsg tracker;
  LockData();
  const bool open = g_pGpsFeed != nullptr && g_pGpsFeed->m_bPortOpen != 0;
  if (open) {
    nav = g_pGpsFeed->m_nav;
    tracker = g_pGpsFeed->m_tracker;
  }
  UnlockData();
  // With the port closed, the geometry and m_plotSize keep the values of the last plot drawn.
  if (!open) return false;

  m_plotSize = plotSize;
  const int side = plotSize * zoom;
  // The image is reallocated only when its size changes; otherwise fillRect overwrites all of it.
  if (m_work.width() != side || m_work.height() != side) {
    m_work = QImage(side, side, QImage::Format_RGB32);
  }
  QPainter p(&m_work);
  // Everything below is in the handheld's pixels, each drawn as a zoom×zoom block.
  p.scale(zoom, zoom);
  p.fillRect(QRect(0, 0, plotSize, plotSize), colorBlack);

  // Horizon and 45-degree circles. Their black fill is the black already there.
  p.setPen(QPen(colorGreen, 1));
  p.setBrush(Qt::NoBrush);
  DrawBoxEllipse(p, kMargin, kMargin, plotSize - kMargin, plotSize - kMargin);
  const int d = plotSize - 2 * kMargin;
  m_horizonRadius = d / 2;
  // The inner circle has half the horizon radius, which is elevation 45, since the radius is (1 -
  // e/90) × R.
  const int q = d / 4;
  m_centre = QPoint(kMargin + m_horizonRadius, kMargin + m_horizonRadius);
  DrawBoxEllipse(p, kMargin + q, kMargin + q, plotSize - kMargin - q, plotSize - kMargin - q);

  p.setPen(QPen(colorRed, 1));
  DrawArrow(p, nav);
  DrawCompass(p);

  p.setFont(SkyLabelFont());
  // At most 12 channels are read; a channel with svid 0 is empty and gets no symbol.
  const int channels = std::min<int>(tracker.channelCount, 12);
  for (int i = 0; i < channels; ++i) {
    const TrackerChannel& ch = tracker.channel[i];
    if (ch.svid == 0) continue;
    const QColor colour = GetChannelColour(i);
    // The elevation passes through single precision, as the receiver's software has it.
    const float elevation = ch.elevation * 0.5f;
    const int length = static_cast<int>((1.0 - elevation * kOneNinetieth) * m_horizonRadius);
    // A raw azimuth of 60 gives 90 degrees, so the satellite is drawn to the east.
    const QPoint at = Polar(m_centre, length, ch.azimuth * kAzimuthUnit);
    DrawSatellite(p, at.x(), at.y(), QString::asprintf("%2d", ch.svid), colour);
  }
  return true;
}

// The ECEF velocity is projected onto the north and east rows of the rotation at the fix's
// position, so the heading is a bearing. The arrow is drawn only when the velocity-valid bit is
// set, and its length is the horizontal speed × 0.125 / kSpeedFullScale × R.
void CRadarView::DrawArrow(QPainter& p, const NavMsg& nav) {
  GeodeticPosition geo;
  EcefToGeodetic(EcefVector{double(nav.x), double(nav.y), double(nav.z)}, geo);
  NedMatrix ned;
  NedRotation(geo.latitude, geo.longitude, ned);
  const double north = nav.vx * ned.m[0] + nav.vy * ned.m[1] + nav.vz * ned.m[2];
  const double east = nav.vx * ned.m[3] + nav.vy * ned.m[4] + nav.vz * ned.m[5];
  const double heading = std::atan2(east, north);
  int length = 0;
  if ((nav.mode2 & NAV_MODE2_VELOCITY_VALID) != 0) {
    length = static_cast<int>(std::sqrt(east * east + north * north) * 0.125 / kSpeedFullScale *
                              m_horizonRadius);
  }
  // An arrow beyond the horizon is clipped to 10 pixels past it: with R 105, a length of 140
  // becomes 115.
  if (length > m_horizonRadius) length = m_horizonRadius + 10;
  if (length == 0) return;  // three lines of no length
  const QPoint tip = Polar(m_centre, length, heading);
  p.drawLine(m_centre, tip);
  // The two barbs run back 5 pixels at ±0.05 rad; an arrow of 5 pixels or less has its barbs run
  // to the centre.
  const int barb = length > 5 ? length - 5 : 0;
  p.drawLine(tip, Polar(m_centre, barb, heading + 0.05));
  p.drawLine(tip, Polar(m_centre, barb, heading - 0.05));
}

// Each letter is centred on the horizon at its bearing, taken in order from kAngles; the black box
// hides the circle under it.
void CRadarView::DrawCompass(QPainter& p) {
  static const char* const kLetters[4] = {"N", "E", "S", "W"};
  static const double kAngles[4] = {0.0, M_PI / 2, M_PI, 4.71238898038469};
  p.setFont(CompassFont());
  const QFontMetrics fm(CompassFont());
  p.setPen(colorGreen);
  for (int i = 0; i < 4; ++i) {
    const QString letter = QString::fromLatin1(kLetters[i]);
    const QPoint at = Polar(m_centre, m_horizonRadius, kAngles[i]);
    const int w = fm.horizontalAdvance(letter);
    const int h = fm.height();
    const QRect box(at.x() - w / 2, at.y() - h / 2, w, h);
    p.fillRect(box, colorBlack);  // opaque text
    p.drawText(QPoint(box.left(), box.top() + fm.ascent()), letter);
  }
}

// "%2d" always gives at least two characters, so only ids of 100 and above get the wider 22×14
// body instead of 16×16.
void CRadarView::DrawSatellite(QPainter& p, int x, int y, const QString& label,
                               const QColor& colour) {
  p.setPen(QPen(colour, 1));
  p.setBrush(colour);
  const bool narrow = label.size() < 3;
  if (narrow) {
    DrawBoxEllipse(p, x - 8, y - 8, x + 8, y + 8);
  } else {
    DrawBoxEllipse(p, x - 11, y - 7, x + 11, y + 7);
  }
  // Arms and solar panels; a red satellite's panels are brackets.
  p.drawLine(x + 7, y, x + 14, y);
  p.drawLine(x - 7, y, x - 14, y);
  if (colour == colorRed) {
    const QPoint right[4] = {{x + 11, y - 11}, {x + 14, y - 7}, {x + 14, y + 7}, {x + 11, y + 11}};
    const QPoint left[4] = {{x - 11, y - 11}, {x - 14, y - 7}, {x - 14, y + 7}, {x - 11, y + 11}};
    p.drawPolyline(right, 4);
    p.drawPolyline(left, 4);
  } else {
    p.drawLine(x + 14, y - 9, x + 14, y + 9);
    p.drawLine(x - 14, y - 9, x - 14, y + 9);
  }
  if (!label.isEmpty()) {
    p.setPen(colorBlack);
    const int left = narrow ? x - 6 : x - 10;
    // The text's top sits at y - 7, inside the body.
    p.drawText(QPoint(left, y - 7 + p.fontMetrics().ascent()), label);
  }
  // The brush is set back to the empty one set before the circles were drawn.
  p.setBrush(Qt::NoBrush);
}
