#include "views/signal_history_panel.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

#include "views/palette.h"

namespace {

constexpr int kSwatchWidth = 8;
constexpr int kLegendGap = 6;  // between the plot and the legend, and between columns

// One legend entry's width: the swatch and the widest id (three digits).
int LegendColumnWidth(const QFontMetrics& fm) {
  return kSwatchWidth + 3 + fm.horizontalAdvance(QStringLiteral("000")) + kLegendGap;
}

}  // namespace

CSignalHistoryPanel::CSignalHistoryPanel(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Room for a legend of every satellite a slot can hold beside a plot still
  // wide enough to read (see Layout).
  setMinimumSize(300, 200);
  m_run.reserve(kSamples);
  m_labels = TimeLabels::ForPort();
}

int CSignalHistoryPanel::SatelliteCount() const {
  return static_cast<int>(
      std::count_if(m_slots, m_slots + kSlots, [](const Slot& s) { return s.svid != 0; }));
}

std::vector<int> CSignalHistoryPanel::Satellites() const {
  std::vector<int> ids;
  for (const Slot& slot : m_slots)
    if (slot.svid != 0) ids.push_back(slot.svid);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<CSignalHistoryPanel::Point> CSignalHistoryPanel::Series(int svid) const {
  std::vector<Point> points;
  for (const Slot& slot : m_slots) {
    if (slot.svid != svid) continue;
    for (int i = 0; i < slot.samples.Size(); ++i) {
      const Sample& s = slot.samples.At(i);
      points.push_back({TimeOf(slot, i), s.cno, s.used != 0});
    }
  }
  return points;
}

void CSignalHistoryPanel::OnMessage(const GpsMessageCopy& message) {
  // The solution's satellites as of this moment, and one sample per tracking
  // message: it carries every channel's C/No.
  if (message.mid == MID_NAV) m_nav = message.nav;
  if (message.mid == MID_TRACKER) TakeSample(message.timeNs, message.tracker);
}

void CSignalHistoryPanel::OnSecond() {
  if (!m_bChanged) return;
  m_bChanged = false;
  update();
}

void CSignalHistoryPanel::ResetHistory() {
  for (Slot& slot : m_slots) {
    slot.svid = 0;
    slot.samples.Clear();
  }
  m_times.Clear();
  m_breaks.Clear();
  m_gapRule.Reset();
  m_nav = NavMsg{};
  m_bChanged = false;
  update();
}

void CSignalHistoryPanel::SetTimeLabels(const TimeLabels& labels) {
  m_labels = labels;
  update();
}

CSignalHistoryPanel::Slot* CSignalHistoryPanel::SlotFor(int svid) {
  return SatelliteSlot(m_slots, svid, [](Slot& slot) { slot.samples.Clear(); });
}

uint64_t CSignalHistoryPanel::TimeOf(const Slot& slot, int i) const {
  return m_times.At(m_times.Size() - slot.samples.Size() + i);
}

bool CSignalHistoryPanel::BreakBefore(const Slot& slot, int i) const {
  return m_breaks.At(m_breaks.Size() - slot.samples.Size() + i) != 0;
}

void CSignalHistoryPanel::TakeSample(uint64_t timeNs, const TrackerMsg& tracker) {
  if (!m_times.Empty() && timeNs < m_times.Newest() + kMinStepNs) return;
  if (m_times.Empty()) m_originNs = timeNs;
  m_times.Push(timeNs);
  m_breaks.Push(m_gapRule.Next(Seconds(timeNs)) ? 1 : 0);
  Sample now[kSlots];
  const int channels = std::min<int>(tracker.channelCount, 12);
  for (int i = 0; i < channels; ++i) {
    const TrackerChannel& ch = tracker.channel[i];
    if (ch.svid == 0) continue;
    Slot* slot = SlotFor(ch.svid);
    const int k = static_cast<int>(slot - m_slots);
    // A satellite on two channels shows the stronger.
    const int cno = std::clamp(ChannelCno(ch), 1, 255);
    if (cno > now[k].cno) now[k].cno = static_cast<uint8_t>(cno);
    now[k].used = InSolution(m_nav, ch.svid) ? 1 : 0;
    slot->lastSeenNs = timeNs;
  }
  // Every line moves on by one; a line not tracked for the whole window is gone.
  for (int k = 0; k < kSlots; ++k) {
    Slot& slot = m_slots[k];
    if (slot.svid == 0) continue;
    if (timeNs - slot.lastSeenNs >= kWindowNs) {
      slot.svid = 0;
      slot.samples.Clear();
      continue;
    }
    slot.samples.Push(now[k]);
  }
  m_bChanged = true;
}

double CSignalHistoryPanel::X(uint64_t timeNs) const {
  return (static_cast<double>(timeNs) - static_cast<double>(m_originNs)) / 1e9;
}

void CSignalHistoryPanel::Layout() {
  const QFontMetrics fm(PanelFont());
  const int top = fm.height() + 6;
  const int bottom = height() - 2 * fm.height() - 4;
  // The legend runs from the plot's top to the widget's foot (nothing else is
  // beside the plot), in as many columns as the satellites need.
  m_legendPitch = fm.height();
  m_legendRows = std::max(1, (height() - 2 - top) / m_legendPitch);
  const int count = SatelliteCount();
  const int columns = (count + m_legendRows - 1) / m_legendRows;
  const int legendWidth = columns * LegendColumnWidth(fm);
  m_frame.plot = QRect(QPoint(fm.horizontalAdvance("60") + 8, top),
                       QPoint(width() - 1 - legendWidth - kLegendGap, bottom));
  m_legendRect = count == 0 ? QRect()
                            : QRect(m_frame.plot.right() + 1 + kLegendGap, top, legendWidth,
                                    std::min(count, m_legendRows) * m_legendPitch);
  // The last ten minutes up to the newest sample.
  const double newest = m_times.Empty() ? 0.0 : X(m_times.Newest());
  m_frame.xMin = newest - kWindowNs / 1e9;
  m_frame.xMax = newest;
  m_frame.yMin = 0.0;
  m_frame.yMax = kFullScale;
}

void CSignalHistoryPanel::paintEvent(QPaintEvent* /*event*/) {
  Layout();
  QPainter p(this);
  p.fillRect(rect(), colorBackground);
  const auto label = [this](double x) {
    return m_labels.Label(static_cast<uint64_t>(std::max(0.0, m_originNs + x * 1e9)));
  };
  // A grid line every two minutes of the receiver's time.
  m_frame.DrawAxes(p, 120.0, 10.0, m_labels.Title(), QStringLiteral("dB-Hz"), label);
  p.setClipRect(m_frame.plot.adjusted(1, 1, -1, -1));
  for (const Slot& slot : m_slots) {
    if (slot.svid != 0) DrawSlot(p, slot);
  }
  p.setClipping(false);
  // The key at the top right, clear of the y axis' title on the left.
  const QFontMetrics fm(PanelFont());
  const int keyLeft = m_frame.plot.left() + fm.horizontalAdvance(QStringLiteral("dB-Hz")) / 2 + 8;
  const QString key = fm.elidedText(QStringLiteral("thick: in solution, dotted: not"),
                                    Qt::ElideRight, width() - 4 - keyLeft);
  p.setPen(Qt::black);
  p.drawText(width() - 4 - fm.horizontalAdvance(key), m_frame.plot.top() - 4, key);
  DrawLegend(p);
}

void CSignalHistoryPanel::DrawSlot(QPainter& p, const Slot& slot) {
  const QColor colour = SatelliteColour(slot.svid);
  const QPen solid(colour, 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  const QPen thin(colour, 1, Qt::DotLine);
  const int n = slot.samples.Size();
  const auto point = [&](int i) {
    return QPoint(m_frame.X(X(TimeOf(slot, i))), m_frame.Y(slot.samples.At(i).cno));
  };
  // Whether the samples i - 1 and i are joined: both tracked, no gap between.
  const auto joined = [&](int i) {
    return i > 0 && slot.samples.At(i - 1).cno != 0 && slot.samples.At(i).cno != 0 &&
           !BreakBefore(slot, i);
  };
  // Runs of equal use; each goes on from the last point of the one before.
  int i = 0;
  while (i < n) {
    const Sample& first = slot.samples.At(i);
    if (first.cno == 0) {
      ++i;
      continue;
    }
    m_run.resize(0);
    if (joined(i)) m_run.append(point(i - 1));
    m_run.append(point(i));
    int j = i + 1;
    for (; j < n && joined(j) && slot.samples.At(j).used == first.used; ++j) m_run.append(point(j));
    p.setPen(first.used != 0 ? solid : thin);
    if (m_run.size() == 1) {
      p.drawPoint(m_run[0]);
    } else {
      p.drawPolyline(m_run);
    }
    i = j;
  }
}

void CSignalHistoryPanel::DrawLegend(QPainter& p) {
  int ids[kSlots];
  int count = 0;
  for (const Slot& slot : m_slots) {
    if (slot.svid != 0) ids[count++] = slot.svid;
  }
  std::sort(ids, ids + count);
  const QFontMetrics fm(PanelFont());
  const int columnWidth = LegendColumnWidth(fm);
  for (int k = 0; k < count; ++k) {
    const int x = m_legendRect.left() + (k / m_legendRows) * columnWidth;
    const int y = m_legendRect.top() + (k % m_legendRows) * m_legendPitch;
    p.fillRect(QRect(x, y + (m_legendPitch - 6) / 2, kSwatchWidth, 6), SatelliteColour(ids[k]));
    p.setPen(Qt::black);
    p.drawText(x + kSwatchWidth + 3, y + (m_legendPitch + fm.ascent() - fm.descent()) / 2,
               QString::number(ids[k]));
  }
}
