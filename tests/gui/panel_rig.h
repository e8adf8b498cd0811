// What the workbench panels' tests share: tracking and navigation records
// made to order, pixels near a point, and a feed of messages at the
// receiver's time.
#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <initializer_list>

#include "codec/krel.h"
#include "gui_kit.h"
#include "link/gps_feed.h"
#include "views/panel_kit.h"

namespace paneltest {

inline const QColor kWhite(255, 255, 255);

inline TrackerMsg Tracker(std::initializer_list<TrackerChannel> channels) {
  TrackerMsg t{};
  for (const TrackerChannel& ch : channels) t.channel[t.channelCount++] = ch;
  return t;
}

inline NavMsg UsingSatellites(std::initializer_list<int> prns) {
  NavMsg nav{};
  for (int prn : prns) nav.prn[nav.svCount++] = static_cast<uint8_t>(prn);
  return nav;
}

// A 3D fix at earth-centred metres (x, y, z).
inline NavMsg FixAt(int32_t x, int32_t y, int32_t z) {
  NavMsg nav{};
  nav.x = x;
  nav.y = y;
  nav.z = z;
  nav.mode1 = NAV_FIX_3D;
  nav.mode2 = NAV_MODE2_VALIDATED;
  nav.svCount = 6;
  return nav;
}

// Pixels of `colour` in the square of side 2 * reach + 1 round `at`.
inline int Near(const QImage& img, QPoint at, const QColor& colour, int reach = 1) {
  return kit::Count(img, QRect(at - QPoint(reach, reach), QSize(2 * reach + 1, 2 * reach + 1)),
                    colour);
}

// A test class whose panels are fed messages at the receiver's time.
class PanelFeed : public QObject {
 protected:
  uint64_t m_clockNs = 1'000'000'000'000;  // the receiver's time the panels are fed at

  static GpsMessageCopy Message(uint32_t mid, uint64_t timeNs) {
    GpsMessageCopy m;
    m.mid = mid;
    m.timeNs = timeNs;
    return m;
  }
  // `times` seconds of a navigation and a tracking message each, one second apart.
  template <typename Panel>
  void Track(Panel& panel, const NavMsg& nav, const TrackerMsg& tracker, int times,
             uint64_t stepNs = 1'000'000'000) {
    for (int i = 0; i < times; ++i) {
      m_clockNs += stepNs;
      GpsMessageCopy m = Message(MID_NAV, m_clockNs);
      m.nav = nav;
      panel.OnMessage(m);
      m = Message(MID_TRACKER, m_clockNs);
      m.tracker = tracker;
      panel.OnMessage(m);
    }
  }
};

}  // namespace paneltest
