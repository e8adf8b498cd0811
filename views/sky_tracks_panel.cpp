#include "views/sky_tracks_panel.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>

#include "navmath/coords.h"
#include "views/gdi_draw.h"
#include "views/palette.h"
#include "views/radar_view.h"

namespace {

constexpr int kMargin = 15;  // between the plot's edge and the horizon circle, as on the Sky page
constexpr double kAzimuthUnit = 0.026179938783333336;  // 1.5 degrees in radians
constexpr int kScaleWidth = 46;                        // the C/No scale right of the plot
// Steps between two points of a path larger than these (10 degrees) are gaps.
constexpr int kJumpAzimuth = 7;     // 1.5 degree units
constexpr int kJumpElevation = 20;  // 0.5 degree units

// The sky's colours are krel report's too.
QColor Colour(Rgb c) { return QColor(c.r, c.g, c.b); }

}  // namespace

CSkyTracksPanel::CSkyTracksPanel(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(200, 160);
  m_run.reserve(kPoints);
}

int CSkyTracksPanel::SatelliteCount() const {
  return static_cast<int>(
      std::count_if(m_slots, m_slots + kSlots, [](const Slot& s) { return s.svid != 0; }));
}

void CSkyTracksPanel::OnMessage(const GpsMessageCopy& message) {
  if (message.mid == MID_TRACKER) TakeSample(message.timeNs, message.tracker);
}

void CSkyTracksPanel::OnSecond() {
  if (!m_bChanged) return;
  m_bChanged = false;
  update();
}

void CSkyTracksPanel::ResetHistory() {
  for (Slot& slot : m_slots) {
    slot.svid = 0;
    slot.points.Clear();
  }
  m_gapRule.Reset();
  m_bChanged = false;
  update();
}

void CSkyTracksPanel::TakeSample(uint64_t timeNs, const TrackerMsg& tracker) {
  // No data for longer than the gap rule allows, or a step back in time (a
  // seek): every path breaks here; a satellite untracked as long breaks its own.
  const double limit = m_gapRule.Limit();
  const bool back = m_gapRule.Started() && Seconds(timeNs) < m_gapRule.Last();
  const bool silence = m_gapRule.Next(Seconds(timeNs)) || back;
  const int channels = std::min<int>(tracker.channelCount, 12);
  for (int i = 0; i < channels; ++i) {
    const TrackerChannel& ch = tracker.channel[i];
    if (ch.svid == 0 || (ch.azimuth == 0 && ch.elevation == 0)) continue;  // no position yet
    Slot* slot = SatelliteSlot(m_slots, ch.svid, [](Slot& s) { s.points.Clear(); });
    const bool gap = !slot->points.Empty() && (silence || timeNs < slot->lastSeenNs ||
                                               Seconds(timeNs) - Seconds(slot->lastSeenNs) > limit);
    slot->lastSeenNs = timeNs;
    TrackPoint point{ch.azimuth, ch.elevation, static_cast<uint8_t>(ChannelCno(ch)),
                     static_cast<uint8_t>(gap ? 1 : 0)};
    const bool moved = slot->points.Empty() || slot->points.Newest().azimuth != point.azimuth ||
                       slot->points.Newest().elevation != point.elevation;
    if (gap) {
      // After a gap the path starts again, even where it stopped.
      slot->points.Push(point);
      m_bChanged = true;
    } else if (moved || slot->points.Newest().cno != point.cno) {
      // Still at the same spot: the point takes the latest C/No.
      if (!moved) {
        point.afterGap = slot->points.Newest().afterGap;
        slot->points.DropNewest();
      }
      slot->points.Push(point);
      m_bChanged = true;
    }
  }
  for (Slot& slot : m_slots) {
    if (slot.svid != 0 && timeNs - slot.lastSeenNs >= kForgetNs) {
      slot.svid = 0;
      slot.points.Clear();
      m_bChanged = true;
    }
  }
}

int CSkyTracksPanel::ScaleLeft() const {
  return std::min(width() - kScaleWidth + 8, 2 * (kMargin + m_horizonRadius) + 8);
}

QPoint CSkyTracksPanel::PointAt(int azimuth, int elevation) const {
  // As the Sky page places its satellites.
  const float degrees = elevation * 0.5f;
  PolarPoint polar;
  polar.radius = static_cast<int32_t>((1.0 - degrees / 90.0) * m_horizonRadius);
  polar.angle = azimuth * kAzimuthUnit;
  const ScreenPoint s = PolarToScreen(polar, ScreenPoint{m_centre.x(), m_centre.y()}, 0.0);
  return QPoint(s.x, s.y);
}

void CSkyTracksPanel::paintEvent(QPaintEvent* /*event*/) {
  const int plotSize = std::max(2 * kMargin + 2, std::min(width() - kScaleWidth, height()));
  m_horizonRadius = (plotSize - 2 * kMargin) / 2;
  m_centre = QPoint(kMargin + m_horizonRadius, kMargin + m_horizonRadius);
  QPainter p(this);
  p.fillRect(rect(), Colour(plotcolours::kSkyBackground));
  DrawPlot(p);
  DrawScale(p);
}

void CSkyTracksPanel::DrawPlot(QPainter& p) {
  // Horizon, 30 and 60 degree circles, and the compass letters.
  p.setPen(QPen(Colour(plotcolours::kSkyGrid), 1));
  p.setBrush(Qt::NoBrush);
  for (int elevation : {0, 30, 60}) {
    const int r = static_cast<int>((1.0 - elevation / 90.0) * m_horizonRadius);
    DrawBoxEllipse(p, m_centre.x() - r, m_centre.y() - r, m_centre.x() + r, m_centre.y() + r);
  }
  p.setFont(SkyLabelFont());
  const QFontMetrics fm(SkyLabelFont());
  static const char* const kLetters[4] = {"N", "E", "S", "W"};
  std::array<QRect, 4> letterBoxes;
  for (int i = 0; i < 4; ++i) {
    const QPoint at = PointAt(i * 60, 0);
    const QString letter = QString::fromLatin1(kLetters[i]);
    const int w = fm.horizontalAdvance(letter);
    const QRect box(at.x() - w / 2, at.y() - fm.height() / 2, w, fm.height());
    letterBoxes[static_cast<size_t>(i)] = box;
    p.fillRect(box, colorBlack);
    p.drawText(QPoint(box.left(), box.top() + fm.ascent()), letter);
  }

  // Each path: segments in the C/No of the point they lead to.
  m_markCount = 0;
  for (const Slot& slot : m_slots) {
    if (slot.svid == 0) continue;
    const int n = slot.points.Size();
    // Runs of one C/No go as one line: a polyline in one pen is much cheaper
    // than its segments one by one.
    m_run.resize(0);
    int runCno = -1;
    QPoint from = PointAt(slot.points.At(0).azimuth, slot.points.At(0).elevation);
    auto flush = [&] {
      if (m_run.size() > 1) {
        p.setPen(QPen(CnoColour(runCno), 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        p.drawPolyline(m_run);
      }
      m_run.resize(0);
    };
    for (int i = 1; i < n; ++i) {
      const TrackPoint& tp = slot.points.At(i);
      const QPoint to = PointAt(tp.azimuth, tp.elevation);
      // A satellite seen again after a gap (set and risen, or a long seek)
      // starts a new path rather than a line across the sky.
      const TrackPoint& before = slot.points.At(i - 1);
      const int azimuthStep = std::abs(tp.azimuth - before.azimuth);
      const bool jump = tp.afterGap != 0 ||
                        std::min(azimuthStep, 240 - azimuthStep) > kJumpAzimuth ||
                        std::abs(tp.elevation - before.elevation) > kJumpElevation;
      // Each segment is in the C/No of the point it leads to.
      if (jump || tp.cno != runCno) {
        flush();
        runCno = tp.cno;
        if (!jump) m_run.append(from);
      }
      if (!jump) m_run.append(to);
      from = to;
    }
    flush();
    m_marks[m_markCount++] = Mark{slot.svid, from, slot.points.Newest().cno};
  }
  // The numbers on black over the paths, then the satellites where they are
  // now over everything, so that no number hides a satellite.
  PlaceLabels(letterBoxes);
  p.setPen(Qt::white);
  for (int k = 0; k < m_markCount; ++k) {
    p.fillRect(m_labels[k], colorBlack);
    p.drawText(QPoint(m_labels[k].left(), m_labels[k].top() + fm.ascent()),
               QString::number(m_marks[k].svid));
  }
  for (int k = 0; k < m_markCount; ++k) {
    const Mark& m = m_marks[k];
    const QColor colour = CnoColour(m.cno);
    p.setPen(QPen(colour, 1));
    p.setBrush(colour);
    DrawBoxEllipse(p, m.at.x() - 3, m.at.y() - 3, m.at.x() + 4, m.at.y() + 4);
  }
  p.setBrush(Qt::NoBrush);
}

void CSkyTracksPanel::PlaceLabels(const std::array<QRect, 4>& letterBoxes) {
  const QFontMetrics fm(SkyLabelFont());
  const QRect room(0, 0, ScaleLeft() - 4, height());
  auto markBox = [](QPoint at) { return QRect(at.x() - 3, at.y() - 3, 7, 7); };
  // How much of `r` lies over what a label must not cover: the marks, the
  // compass letters and the labels placed so far; off the plot counts most.
  auto covered = [&](const QRect& r, int placed) {
    long area = 0;
    auto add = [&](const QRect& other) {
      const QRect both = r.intersected(other);
      if (!both.isEmpty()) area += long(both.width()) * both.height();
    };
    for (int k = 0; k < m_markCount; ++k) add(markBox(m_marks[k].at));
    for (const QRect& box : letterBoxes) add(box);
    for (int k = 0; k < placed; ++k) add(m_labels[k]);
    const QRect inside = r.intersected(room);
    area += 100L * (long(r.width()) * r.height() - long(inside.width()) * inside.height());
    return area;
  };
  // Beside the mark first (right, left, above, below), then farther out step
  // by step; the first place that covers nothing, or else the least covered.
  for (int k = 0; k < m_markCount; ++k) {
    const QPoint at = m_marks[k].at;
    const QString text = QString::number(m_marks[k].svid);
    const int w = fm.horizontalAdvance(text), h = fm.height();
    QRect best;
    long bestArea = -1;
    for (int reach = 0; reach < 5 && bestArea != 0; ++reach) {
      const int d = 5 + reach * 9;
      const QPoint corners[8] = {
          {at.x() + d, at.y() - h + 2},     {at.x() + d, at.y() - 2},
          {at.x() - d - w, at.y() - h + 2}, {at.x() - d - w, at.y() - 2},
          {at.x() - w / 2, at.y() - d - h}, {at.x() - w / 2, at.y() + d},
          {at.x() + d, at.y() - h / 2},     {at.x() - d - w, at.y() - h / 2}};
      for (const QPoint& corner : corners) {
        const QRect r(corner, QSize(w, h));
        const long area = covered(r, k);
        if (bestArea < 0 || area < bestArea) {
          best = r;
          bestArea = area;
          if (area == 0) break;
        }
      }
    }
    m_labels[k] = best;
  }
}

void CSkyTracksPanel::DrawScale(QPainter& p) {
  // The C/No ramp, strong at the top.
  const int left = ScaleLeft();
  const int top = kMargin + 14;
  const int bottom = std::max(top + 20, std::min(height() - kMargin, top + 160));
  const QFontMetrics fm(PanelFont());
  p.setFont(PanelFont());
  p.setPen(Qt::white);
  p.drawText(left - 4, top - 4, QStringLiteral("dB-Hz"));
  for (int y = top; y <= bottom; ++y) {
    const int cno = kCnoStrong + 5 - (kCnoStrong + 5 - (kCnoWeak - 5)) * (y - top) / (bottom - top);
    p.setPen(CnoColour(cno));
    p.drawLine(left, y, left + 8, y);
  }
  p.setPen(Qt::white);
  for (int cno : {kCnoStrong, kCnoWeak}) {
    const int y = top + (kCnoStrong + 5 - cno) * (bottom - top) / (kCnoStrong - kCnoWeak + 10);
    p.drawText(left + 11, y + fm.ascent() / 2 - 1, QString::number(cno));
  }
}
