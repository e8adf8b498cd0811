// The zoom shared by the pages and the tab row, kept in the profile.
#include "views/feed_view.h"
#include "views/demo_settings.h"

#include <QSettings>

#include <algorithm>

namespace {

int g_zoom = 0;  // 0: not read from the profile yet

}  // namespace

int Zoom() {
  if (g_zoom == 0) {
    CProfile profile;
    bool ok = false;
    int stored = profile.value("Display/Zoom").toInt(&ok);
    g_zoom = ok ? std::clamp(stored, kMinZoom, kMaxZoom) : kDefaultZoom;
  }
  return g_zoom;
}

void SetZoom(int zoom) {
  g_zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
  CProfile profile;
  profile.setValue("Display/Zoom", g_zoom);
}
