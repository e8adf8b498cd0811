/*
 * Draws the Signal page, a table of twelve tracking channels each with five text cells and a C/No
 * bar, and keeps one process-wide receiver status colour and brush that the tab host paints on its
 * tabs. OnUpdate is called once per message hint. Navigation records only note whether the
 * solution has satellites. Tracking records choose the colour. A green that is not renewed within
 * three seconds of the status clock turns yellow. paintEvent copies the channel records into Cells
 * under the data lock and draws from those copies after releasing it.
 */
#include "views/signal_view.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>
#include <chrono>

#include "link/gps_feed.h"
#include "link/relay.h"
#include "views/palette.h"

namespace {

const QColor kSilver(192, 192, 192);

// Tracking states that mean the channel follows its satellite.
constexpr int kTrackingBits = 0x33;
// Milliseconds of the status clock after the last green before the status turns yellow.
constexpr int kGreenTimeoutMs = 3000;

// The count is cut to 32 bits and so wraps; the unsigned subtraction in OnUpdate still gives the
// right elapsed time across a wrap.
uint32_t MonotonicTicks() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Shared by every Signal view through Status(); starts red with no timer running.
struct ReceiverStatus {
  QColor colour = colorRed;
  const QBrush* brush = &brushRed;
  bool navigationSeen = false;
  bool navigationHasSatellites = false;
  bool greenTimerRunning = false;
  uint32_t greenSince = 0;
  TickSource ticks = MonotonicTicks;
  // While held (a capture paused or at its end) the clock stands still, so
  // nothing times out because of the pause.
  bool held = false;
  // Raw tick at which the current hold began.
  uint32_t heldAt = 0;
  // Sum of all finished holds, taken off every reading so paused time never counts.
  uint32_t heldTotal = 0;
};

ReceiverStatus& Status() {
  static ReceiverStatus status;
  return status;
}

const char* const kHeaders[5] = {"Sat\nPRN", "Stat.\n[hex]", "  Az.\n  [ \u00b0 ]",
                                 "Elev.\n [ \u00b0 ]", "C/No\n[dB\u00b7Hz]"};

bool RecordsPresent() { return g_pGpsFeed != nullptr && g_pGpsFeed->m_bPortOpen != 0; }

}  // namespace

// Checked in order: in the solution is green, then an SBAS satellite (id 100 or more) under DGPS
// is teal, then tracking is blue, else red.
QColor GetChannelColour(int channel, const QPen** pen) {
  const NavMsg& nav = g_pGpsFeed->m_nav;
  const TrackerChannel& ch = g_pGpsFeed->m_tracker.channel[channel];
  // Only the first svCount solution ids, at most twelve, are searched.
  const int used = std::min<int>(nav.svCount, 12);
  QColor colour;
  const QPen* chosen;
  if (std::find(nav.prn, nav.prn + used, ch.svid) != nav.prn + used) {
    colour = colorGreen;
    chosen = &penGreen;
  } else if (ch.svid >= 100 && (nav.mode1 & NAV_MODE1_DGPS) != 0) {
    // An SBAS satellite while differential corrections are applied.
    colour = colorTeal;
    chosen = &penTeal;
  } else if ((ch.state & kTrackingBits) != 0) {
    colour = colorBlue;
    chosen = &penBlue;
  } else {
    colour = colorRed;
    chosen = &penRed;
  }
  if (pen != nullptr) *pen = chosen;
  return colour;
}

const QFont& SignalCellFont() { return ArialFont(11); }

QColor ReceiverStatusColour() { return Status().colour; }
const QBrush& ReceiverStatusBrush() { return *Status().brush; }

// With raw 10000 and heldTotal 2000 this gives 8000; while held it returns heldAt minus heldTotal,
// so the value stands still.
uint32_t ReceiverStatusTicks() {
  const ReceiverStatus& s = Status();
  return (s.held ? s.heldAt : s.ticks()) - s.heldTotal;
}

void HoldReceiverStatusClock(bool hold) {
  ReceiverStatus& s = Status();
  // A repeated call with the same value is ignored, so a second hold cannot overwrite heldAt.
  if (hold == s.held) return;
  const uint32_t raw = s.ticks();
  if (hold) {
    s.heldAt = raw;
  } else {
    // A hold from raw 5000 to 8000 adds 3000.
    s.heldTotal += raw - s.heldAt;
  }
  s.held = hold;
}

void SetReceiverStatusTickSource(TickSource source) {
  Status().ticks = source != nullptr ? source : MonotonicTicks;
}

// --- CSignalRow ---

void CSignalRow::Layout(int index, int width, int pitch) {
  // Rows start below two pitches of header plus a 5-pixel margin: with pitch 20, row 0 has top 45,
  // bottom 60 and cell height 18.
  m_top = pitch * (index + 2) + 5;
  m_barRight = width - 5;
  m_bottom = pitch * (index + 3);
  m_bFirstRow = index == 0;
  // Width from the table's edge to 5 pixels short of the right, capped at 64; it can be zero or
  // less on a narrow widget, and Draw then skips the bar.
  m_barWidth = std::min(m_barRight - kTableRight, 64);
  m_cellHeight = m_bottom - m_top + 3;
}

void CSignalRow::DrawHeaders(QPainter& p) const {
  if (!m_bFirstRow) return;
  const int top = m_top - 2 * m_cellHeight - 5;
  const int bottom = m_top - 5;
  p.setPen(Qt::black);
  for (int k = 0; k < 5; ++k) {
    // Left edges use an exact fifth of the table width, right edges whole multiples of
    // kColumnWidth: for k = 4, left is 169 and right is 210.
    const int left = kLeft + (kTableRight - kLeft) * k / 5;
    const int right = kLeft + kColumnWidth * (k + 1);
    const QRect rect(left, top, right - left, bottom - top);
    p.fillRect(rect, colorBackground);
    p.drawText(rect, Qt::AlignLeft | Qt::AlignTop, QString::fromUtf8(kHeaders[k]));
  }
}

void CSignalRow::Draw(QPainter& p, const Cells& cells) const {
  // White, the Cells default, marks an empty channel: its text is drawn in the background colour
  // and its bar erased.
  const bool blank = cells.colour == colorWhite;
  const QString texts[5] = {
      QString::number(cells.svid),    QString::asprintf("%02X", static_cast<unsigned>(cells.state)),
      QString::number(cells.azimuth), QString::number(cells.elevation),
      QString::number(cells.average),
  };
  const int ascent = p.fontMetrics().ascent();
  p.setPen(blank ? colorBackground : cells.colour);
  for (int k = 0; k < 5; ++k) {
    const int x = kColumnWidth * k;
    p.fillRect(QRect(x, m_top, kColumnWidth - 1, m_cellHeight - 1), colorBackground);
    p.drawText(QPoint(x + 16, m_top + ascent), texts[k]);
  }
  // The bar: silver, filled from the left in proportion to the mean C/No.
  if (m_barWidth <= 0) return;
  const QRect bar(kTableRight, m_top + 1, m_barWidth, m_cellHeight - 3);
  if (blank) {
    p.fillRect(bar, colorBackground);
    return;
  }
  p.fillRect(bar, kSilver);
  // With a 64-pixel bar and a mean of 45 dB-Hz, 64 * 45 / 60 fills 48 pixels; a mean above 60
  // fills the whole bar.
  const int filled = std::min(m_barWidth * cells.average / kFullScale, m_barWidth);
  if (filled > 0) p.fillRect(QRect(bar.left(), bar.top(), filled, bar.height()), cells.colour);
}

// --- CSignalView ---

CSignalView::CSignalView(CFeedDoc* /*doc*/, QWidget* parent) : CFeedView(parent) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, colorBackground);
  setPalette(pal);
  setFocusPolicy(Qt::StrongFocus);
}

void CSignalView::OnUpdate(CFeedView* /*sender*/, int hint) {
  ReceiverStatus& s = Status();
  QColor colour = s.colour;
  const QBrush* brush = s.brush;
  const uint32_t now = ReceiverStatusTicks();
  // A running green timer that has expired wins: the message is not looked at on this call.
  if (s.greenTimerRunning && static_cast<uint32_t>(now - s.greenSince) >= kGreenTimeoutMs) {
    // Navigation with satellites has not been followed by tracking for a while.
    colour = colorYellow;
    brush = &brushYellow;
    s.greenTimerRunning = false;
  } else {
    LockData();
    const bool present = RecordsPresent();
    // A navigation record changes no colour, only what the next tracking record decides.
    if (hint == MID_NAV) {
      if (present) {
        s.navigationSeen = true;
        s.navigationHasSatellites = g_pGpsFeed->m_nav.svCount > 0;
      }
    } else if (hint == MID_TRACKER) {
      if (!present) {
        colour = colorRed;
        brush = &brushRed;
        // A closed port shows red; a timeout left running would turn it yellow.
        s.greenTimerRunning = false;
      } else if (s.navigationSeen && s.navigationHasSatellites) {
        colour = colorGreen;
        brush = &brushGreen;
        s.greenTimerRunning = true;
        s.greenSince = now;
      } else {
        s.greenTimerRunning = false;
        const TrackerMsg& tracker = g_pGpsFeed->m_tracker;
        const bool tracking =
            std::any_of(tracker.channel, tracker.channel + 12, [](const TrackerChannel& ch) {
              return ch.svid != 0 && (ch.state & kTrackingBits) != 0;
            });
        if (tracking) {
          colour = colorBlue;
          brush = &brushLightBlue;
        } else if ((g_pGpsFeed->m_nav.mode2 & NAV_MODE2_NO_TRACKER) != 0) {
          colour = colorYellow;
          brush = &brushYellow;
        } else {
          colour = colorRed;
          brush = &brushRed;
        }
      }
      // Cleared after each tracking record, so green needs a fresh navigation record with
      // satellites before every one.
      s.navigationSeen = false;
      s.navigationHasSatellites = false;
      update();
    }
    UnlockData();
  }
  // The brush is always stored, but the signal goes out only when the colour differs.
  s.brush = brush;
  if (colour != s.colour) {
    // The unselected tabs show the status.
    s.colour = colour;
    emit StatusColourChanged();
    update();
  }
}

void CSignalView::paintEvent(QPaintEvent* /*event*/) {
  const int zoom = Zoom();
  const int width = this->width() / zoom;
  const int height = this->height() / zoom;
  // Height 285 gives pitch 20.
  const int pitch = (height - 5) / 14;  // two pitches of header, twelve rows
  for (int i = 0; i < kRows; ++i) m_rows[i].Layout(i, width, pitch);

  LockData();
  if (RecordsPresent()) {
    const TrackerMsg& tracker = g_pGpsFeed->m_tracker;
    for (int i = 0; i < kRows; ++i) {
      const TrackerChannel& ch = tracker.channel[i];
      CSignalRow::Cells& cells = m_cells[i];
      cells = CSignalRow::Cells();
      if (ch.svid == 0) continue;
      int sum = 0;
      for (uint8_t cno : ch.cno) sum += cno;
      cells.svid = ch.svid;
      cells.state = ch.state;
      // The raw fields are scaled by 1.5 and 0.5 to the degrees the row shows; the C/No sum is
      // divided by ten.
      cells.azimuth = static_cast<int>(ch.azimuth * 1.5);
      cells.elevation = static_cast<int>(ch.elevation * 0.5);
      cells.average = sum / 10;
      cells.colour = GetChannelColour(i);
    }
    // Stays true while the port is closed, so the last cells are drawn again.
    m_bHaveCells = true;
  }
  UnlockData();

  QPainter p(this);
  p.scale(zoom, zoom);
  p.setFont(SignalCellFont());
  m_rows[0].DrawHeaders(p);
  if (!m_bHaveCells) return;
  for (int i = 0; i < kRows; ++i) m_rows[i].Draw(p, m_cells[i]);
}

void CSignalView::showEvent(QShowEvent* event) {
  // Shown again: the background is erased, so old rows are gone.
  m_bHaveCells = false;
  CFeedView::showEvent(event);
}

void CSignalView::keyPressEvent(QKeyEvent* event) {
  // The tab host handles the page keys: an ignored key goes on to the parent.
  event->ignore();
}
