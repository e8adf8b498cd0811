// One paint of each drawing page, offscreen, with a full sky: at the handheld's
// 240 x 320 and a desktop's 1920 x 1080, at zoom 1 and 4. Goal: under 4 ms
// at 1920 x 1080.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <memory>

#include "link/gps_feed.h"
#include "link/relay.h"
#include "views/demo_settings.h"
#include "views/feed_doc.h"
#include "views/map_view.h"
#include "views/radar_view.h"
#include "views/signal_view.h"

namespace {

// Twelve channels, eight of them in the solution, moving north-east.
void FillRecords() {
  // Writes to g_pGpsFeed's records are made between LockData and UnlockData, as in PaintPage's
  // track loop.
  LockData();
  NavMsg& nav = g_pGpsFeed->m_nav;
  // Resetting to a value-initialised record starts svCount at zero, so the loop below leaves it at
  // exactly 8.
  nav = NavMsg{};
  nav.x = -2684419;
  nav.y = -4312700;
  nav.z = 3843949;
  nav.vx = 12;
  nav.vy = 8;
  nav.vz = 10;
  nav.mode1 = 0x84;
  nav.mode2 = 0x12;
  TrackerMsg& tracker = g_pGpsFeed->m_tracker;
  tracker = TrackerMsg{};
  tracker.channelCount = 12;
  for (int i = 0; i < 12; ++i) {
    TrackerChannel& ch = tracker.channel[i];
    // Channels 0 to 9 get svids 2, 5, … 29; channels 10 and 11 get 130 and 131.
    ch.svid = static_cast<uint8_t>(i < 10 ? 2 + 3 * i : 120 + i);
    ch.azimuth = static_cast<uint8_t>(20 * i);
    ch.elevation = static_cast<uint8_t>(15 * i % 180);
    // Channels 0, 3, 6 and 9 get state 0x00; the other eight get 0xBF.
    ch.state = i % 3 == 0 ? 0x00 : 0xBF;
    for (int k = 0; k < 10; ++k) ch.cno[k] = static_cast<uint8_t>(25 + 2 * i + k % 3);
    if (i < 8) nav.prn[nav.svCount++] = ch.svid;
  }
  g_pGpsFeed->m_bPortOpen = 1;
  UnlockData();
}

template <typename View>
void PaintPage(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  // The zoom is global, so it is put back to 1 after the run.
  SetZoom(static_cast<int>(state.range(2)));
  CFeedDoc doc;
  View view(&doc, nullptr);
  view.OnInitialUpdate();
  view.resize(width, height);
  // A map with a track of eight fixes.
  for (int i = 0; i < 8; ++i) {
    LockData();
    // Each pass raises z by 3 and sends one MID_NAV update, so the view gets eight distinct fixes
    // before timing starts.
    g_pGpsFeed->m_nav.z += 3;
    UnlockData();
    view.OnUpdate(nullptr, MID_NAV);
  }
  QImage target(width, height, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    // Each iteration repaints the same image; DoNotOptimize keeps the pixel writes from being
    // dropped.
    view.render(&target);
    benchmark::DoNotOptimize(target.constBits());
  }
  SetZoom(1);
}

void Sizes(benchmark::internal::Benchmark* b) {
  // Gives four runs per view: 240 x 320 and 1920 x 1080, each at zoom 1 and 4.
  for (int zoom : {1, 4}) {
    b->Args({240, 320, zoom});
    b->Args({1920, 1080, zoom});
  }
  b->ArgNames({"w", "h", "zoom"})->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK_TEMPLATE(PaintPage, CSignalView)->Apply(Sizes);
BENCHMARK_TEMPLATE(PaintPage, CRadarView)->Apply(Sizes);
BENCHMARK_TEMPLATE(PaintPage, CMapView)->Apply(Sizes);

int main(int argc, char** argv) {
  QTemporaryDir config;
  // Settings go to a temporary directory that is deleted when main returns.
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  // Offscreen is used only when the caller has not chosen a platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  CGpsFeed feed;
  // FillRecords and PaintPage dereference g_pGpsFeed, so a null pointer ends the run with 1.
  if (g_pGpsFeed == nullptr) return 1;
  g_settings.mapScale = 0.5;
  g_settings.mapLat = 37.3;
  g_settings.mapLon = -121.9;
  g_settings.ringRadius[0] = 10;
  g_settings.ringRadius[1] = 20;
  g_settings.ringRadius[2] = 30;
  FillRecords();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
