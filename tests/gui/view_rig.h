// What the page tests share: a real receiver data store whose records they fill
// under the data lock, settings in a temporary folder, and pixel helpers.
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>
#include <cstring>

#include "codec/krel.h"
#include "link/gps_feed.h"
#include "link/relay.h"
#include "views/feed_view.h"

namespace rig {

// Sets the records as the reader thread would, port open.
inline void Store(const NavMsg* nav, const TrackerMsg* tracker) {
  LockData();
  if (nav != nullptr) g_pGpsFeed->m_nav = *nav;
  if (tracker != nullptr) g_pGpsFeed->m_tracker = *tracker;
  g_pGpsFeed->m_bPortOpen = 1;
  UnlockData();
}

// The records as a closed port leaves them.
inline void ClosePort() {
  LockData();
  g_pGpsFeed->m_bPortOpen = 0;
  std::memset(&g_pGpsFeed->m_nav, 0, sizeof(NavMsg));
  std::memset(&g_pGpsFeed->m_tracker, 0, sizeof(TrackerMsg));
  UnlockData();
}

inline TrackerChannel Channel(int svid, int azimuth, int elevation, int state, int cno = 0) {
  TrackerChannel ch{};
  ch.svid = static_cast<uint8_t>(svid);
  ch.azimuth = static_cast<uint8_t>(azimuth);
  ch.elevation = static_cast<uint8_t>(elevation);
  ch.state = static_cast<uint16_t>(state);
  for (uint8_t& c : ch.cno) c = static_cast<uint8_t>(cno);
  return ch;
}

inline QImage Render(QWidget& w) {
  return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

inline QColor At(const QImage& img, int x, int y) { return img.pixelColor(x, y); }

// Pixels of exactly this colour inside the rectangle.
inline int Count(const QImage& img, const QRect& rect, const QColor& colour) {
  int n = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      if (img.valid(x, y) && img.pixelColor(x, y) == colour) ++n;
    }
  }
  return n;
}

}  // namespace rig

// main() of a page test: settings in a temporary folder, a real data store,
// the handheld's zoom.
#define MIRAVO_VIEW_TEST_MAIN(TestClass)                     \
  int main(int argc, char** argv) {                          \
    QTemporaryDir config;                                    \
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit()); \
    qputenv("KREL_PORT_DIR", config.path().toLocal8Bit());   \
    QApplication app(argc, argv);                            \
    CGpsFeed feed;                                           \
    if (g_pGpsFeed == nullptr) return 1;                     \
    SetZoom(1);                                              \
    TestClass test;                                          \
    return QTest::qExec(&test, argc, argv);                  \
  }
