#include "views/signal_history_panel.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

#include "views/palette.h"

namespace {

constexpr int kLegendWidth = 40;
constexpr int kLegendPitch = 13;

}  // namespace

CSignalHistoryPanel::CSignalHistoryPanel(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(240, 160);
  m_run.reserve(kSamples);
}

int CSignalHistoryPanel::SatelliteCount() const {
  return static_cast<int>(
      std::count_if(m_slots, m_slots + kSlots, [](const Slot& s) { return s.svid != 0; }));
}

void CSignalHistoryPanel::OnGpsData(uint32_t mid) {
  // One sample per tracking message: it carries every channel's C/No.
  if (mid != MID_TRACKER) return;
  NavMsg nav;
  TrackerMsg tracker;
  if (!CopyRecords(&nav, &tracker)) return;
  TakeSample(nav, tracker);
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
  m_nTicks = 0;
  m_bChanged = false;
  update();
}

CSignalHistoryPanel::Slot* CSignalHistoryPanel::SlotFor(int svid) {
  Slot* free = nullptr;
  Slot* stalest = &m_slots[0];
  for (Slot& slot : m_slots) {
    if (slot.svid == svid) return &slot;
    if (slot.svid == 0 && free == nullptr) free = &slot;
    if (slot.lastSeen < stalest->lastSeen) stalest = &slot;
  }
  // All taken: the satellite tracked longest ago gives its line up.
  Slot* slot = free != nullptr ? free : stalest;
  slot->svid = svid;
  slot->samples.Clear();
  return slot;
}

void CSignalHistoryPanel::TakeSample(const NavMsg& nav, const TrackerMsg& tracker) {
  ++m_nTicks;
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
    now[k].used = InSolution(nav, ch.svid) ? 1 : 0;
    slot->lastSeen = m_nTicks;
  }
  // Every line moves on by one; a line that has not been tracked for the whole
  // window is gone.
  for (int k = 0; k < kSlots; ++k) {
    Slot& slot = m_slots[k];
    if (slot.svid == 0) continue;
    if (m_nTicks - slot.lastSeen >= kSamples) {
      slot.svid = 0;
      slot.samples.Clear();
      continue;
    }
    slot.samples.Push(now[k]);
  }
  m_bChanged = true;
}

void CSignalHistoryPanel::Layout() {
  const QFontMetrics fm(PanelFont());
  const int top = fm.height() + 6;
  const int bottom = height() - 2 * fm.height() - 4;
  // As many legend columns as the satellites need at the plot's height.
  const int rows = std::max(1, (bottom - top) / kLegendPitch);
  const int columns = std::max(1, (SatelliteCount() + rows - 1) / rows);
  m_frame.plot = QRect(QPoint(fm.horizontalAdvance("60") + 8, top),
                       QPoint(width() - columns * kLegendWidth - 8, bottom));
  m_frame.xMin = -kMinutes;
  m_frame.xMax = 0.0;
  m_frame.yMin = 0.0;
  m_frame.yMax = kFullScale;
}

void CSignalHistoryPanel::paintEvent(QPaintEvent* /*event*/) {
  Layout();
  QPainter p(this);
  p.fillRect(rect(), colorBackground);
  m_frame.DrawAxes(p, 1.0, 10.0, QStringLiteral("min"), QStringLiteral("dB-Hz"));
  p.setClipRect(m_frame.plot.adjusted(1, 1, -1, -1));
  for (const Slot& slot : m_slots) {
    if (slot.svid != 0) DrawSlot(p, slot);
  }
  p.setClipping(false);
  const QString key = QStringLiteral("thick: in solution, dotted: not");
  p.setPen(Qt::black);
  p.drawText(m_frame.plot.right() - QFontMetrics(PanelFont()).horizontalAdvance(key),
             m_frame.plot.top() - 4, key);
  DrawLegend(p);
}

void CSignalHistoryPanel::DrawSlot(QPainter& p, const Slot& slot) {
  const QColor colour = SatelliteColour(slot.svid);
  const QPen solid(colour, 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  const QPen thin(colour, 1, Qt::DotLine);
  const int n = slot.samples.Size();
  // Lines of equal use; each goes on from the last point of the one before.
  int i = 0;
  while (i < n) {
    const Sample& first = slot.samples.At(i);
    if (first.cno == 0) {
      ++i;
      continue;
    }
    m_run.resize(0);
    if (i > 0 && slot.samples.At(i - 1).cno != 0) {
      const int ticksAgo = n - i;
      m_run.append(QPoint(m_frame.X(-ticksAgo / 60.0), m_frame.Y(slot.samples.At(i - 1).cno)));
    }
    int j = i;
    for (; j < n; ++j) {
      const Sample& s = slot.samples.At(j);
      if (s.cno == 0 || s.used != first.used) break;
      const int ticksAgo = n - 1 - j;
      m_run.append(QPoint(m_frame.X(-ticksAgo / 60.0), m_frame.Y(s.cno)));
    }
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
  const int left = m_frame.plot.right() + 6;
  const int rows = std::max(1, (m_frame.plot.height()) / kLegendPitch);
  for (int k = 0; k < count; ++k) {
    const int x = left + (k / rows) * kLegendWidth;
    const int y = m_frame.plot.top() + (k % rows) * kLegendPitch;
    const QColor colour = SatelliteColour(ids[k]);
    p.fillRect(QRect(x, y + 3, 8, 6), colour);
    p.setPen(Qt::black);
    p.drawText(x + 11, y + fm.ascent(), QString::number(ids[k]));
  }
}
