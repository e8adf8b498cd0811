// What the workbench panels share: a fixed ring of samples per series, the
// colour of a satellite and of a C/No, the labels of message times, and the
// plot frame with its axes. The panels are fed each message with its record
// and time (GpsMessageCopy), in order; they never read the store.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>

#include "codec/krel.h"
#include "link/gps_feed.h"
#include "navmath/plot_colours.h"

class QPainter;

// The last `N` values pushed; pushing into a full ring drops the oldest. The
// storage is part of the object: nothing is allocated per sample.
template <typename T, int N>
class CRing {
 public:
  void Push(const T& value) {
    m_items[static_cast<size_t>(m_next)] = value;
    m_next = (m_next + 1) % N;
    if (m_size < N) ++m_size;
  }
  void Clear() {
    m_size = 0;
    m_next = 0;
  }
  int Size() const { return m_size; }
  bool Empty() const { return m_size == 0; }
  // 0 is the oldest kept, Size() - 1 the newest.
  const T& At(int i) const { return m_items[static_cast<size_t>((m_next - m_size + i + N) % N)]; }
  const T& Newest() const { return At(m_size - 1); }
  // Takes the newest back out (to put a corrected one in its place).
  void DropNewest() {
    if (m_size == 0) return;
    m_next = (m_next - 1 + N) % N;
    --m_size;
  }

 private:
  std::array<T, N> m_items{};
  int m_next = 0;
  int m_size = 0;
};

// The line of `svid` among a panel's `lines` (each with `svid`, 0 when free,
// and `lastSeenNs`): its own, else a free one, else the one tracked longest
// ago, which `clear` empties before it is given to `svid`.
template <typename Slot, size_t N, typename Clear>
Slot* SatelliteSlot(Slot (&lines)[N], int svid, Clear clear) {
  Slot* free = nullptr;
  Slot* stalest = &lines[0];
  for (Slot& slot : lines) {
    if (slot.svid == svid) return &slot;
    if (slot.svid == 0 && free == nullptr) free = &slot;
    if (slot.lastSeenNs < stalest->lastSeenNs) stalest = &slot;
  }
  Slot* slot = free != nullptr ? free : stalest;
  clear(*slot);
  slot->svid = svid;
  return slot;
}

// The satellite's own colour: the same for the same id wherever and whenever
// it appears (in krel report's pages too: navmath/plot_colours.h), well apart
// for neighbouring ids, dark enough on white.
QColor SatelliteColour(int svid);

// A C/No on a ramp from red (weak, 20 dB-Hz and below) through yellow to green
// (strong, 45 dB-Hz and above), as plotcolours::Cno.
QColor CnoColour(int cno);
constexpr int kCnoWeak = plotcolours::kCnoWeak;
constexpr int kCnoStrong = plotcolours::kCnoStrong;

// The mean of the channel's ten C/No readings, as the Signal page shows it.
int ChannelCno(const TrackerChannel& ch);
// Whether `svid` is among the satellites of the solution.
bool InSolution(const NavMsg& nav, int svid);

// How a panel labels the times of its messages: a capture's time from its
// first record ("0:02:52"), or the UTC time of day of a port's reads.
struct TimeLabels {
  bool captureTime = false;
  int64_t utcMinusClockNs = 0;  // UTC less the monotonic clock the reads are timed by
  // The labels of a port's reads from now on.
  static TimeLabels ForPort();
  // "h:mm:ss" of a capture's time, or "hh:mm:ss" UTC of a read.
  QString Label(uint64_t timeNs) const;
  // The title of a time axis.
  QString Title() const;
};

// Where a panel's lines break: navmath/gap_rule.h, the report's rule too.
inline double Seconds(uint64_t timeNs) { return static_cast<double>(timeNs) / 1e9; }

// The small font of the panels' labels and figures.
const QFont& PanelFont();

// A chart's frame: the plot area inside the widget with room for the labels,
// and the mapping of values onto it.
struct ChartFrame {
  QRect plot;  // the area the data is drawn in
  double xMin = 0.0, xMax = 1.0, yMin = 0.0, yMax = 1.0;
  int X(double x) const;
  int Y(double y) const;
  // Grid lines and labels at the multiples of `xStep` and `yStep`, the axes'
  // titles beside; `xLabel` names an x value (its number when not given).
  void DrawAxes(QPainter& p, double xStep, double yStep, const QString& xTitle,
                const QString& yTitle,
                const std::function<QString(double)>& xLabel = nullptr) const;
};

// The chart colours: black on white, as the Signal page.
extern const QColor colorChartGrid;  // 220, 220, 220
