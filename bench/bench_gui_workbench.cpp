// The workbench panels, offscreen: one paint of each with ten minutes of
// history for 32 satellites at the share of a 1920 x 1080 window a panel gets
// (a quarter of what the pages leave: 800 x 500). Goal: under 4 ms each.
// And the GUI thread's work for one second of a receiver sending 10
// navigation and 10 tracking messages a second: every panel takes them, ticks
// once and paints once. Goal: under 20 ms (2 % of a core).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>

#include "link/gps_feed.h"
#include "link/relay.h"
#include "views/messages_panel.h"
#include "views/scatter_panel.h"
#include "views/signal_history_panel.h"
#include "views/sky_tracks_panel.h"

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 500;

// The messages of tick `t` at `timeNs`: twelve of 32 satellites, the twelve
// changing every 20 ticks, moving over the sky; a fix wandering round a point.
void MakeTick(int t, uint64_t timeNs, GpsMessageCopy& navMessage, GpsMessageCopy& trackerMessage) {
  navMessage = GpsMessageCopy{MID_NAV, timeNs, {}, {}};
  trackerMessage = GpsMessageCopy{MID_TRACKER, timeNs, {}, {}};
  NavMsg& nav = navMessage.nav;
  nav.x = 4510000 + t % 7;
  nav.y = 100000 + t % 5;
  nav.z = 4487000 + t % 11;
  nav.mode1 = NAV_FIX_3D;
  nav.mode2 = NAV_MODE2_VALIDATED;
  TrackerMsg& tracker = trackerMessage.tracker;
  tracker.channelCount = 12;
  for (int i = 0; i < 12; ++i) {
    TrackerChannel& ch = tracker.channel[i];
    const int sat = ((t / 20) * 12 + i) % 32;
    ch.svid = static_cast<uint8_t>(sat + 1);
    // Satellites rise and set over hours: a few degrees in ten minutes
    // (sped up here so that each keeps moving).
    ch.azimuth = static_cast<uint8_t>((sat * 15 + t / 8) % 240);
    const int phase = (sat * 23 + t / 4) % 320;
    ch.elevation = static_cast<uint8_t>(10 + (phase < 160 ? phase : 320 - phase));
    ch.state = 0xBF;
    for (uint8_t& c : ch.cno) c = static_cast<uint8_t>(25 + (sat + t / 30) % 25);
    if (i < 8) nav.prn[nav.svCount++] = ch.svid;
  }
}

constexpr uint64_t kSecond = 1'000'000'000;

template <typename Panel>
void Fill(Panel& panel, int ticks) {
  GpsMessageCopy nav, tracker;
  for (int t = 0; t < ticks; ++t) {
    MakeTick(t, t * kSecond, nav, tracker);
    panel.OnMessage(nav);
    panel.OnMessage(tracker);
  }
  panel.OnSecond();
}

template <typename Panel>
void PaintPanel(benchmark::State& state) {
  Panel panel;
  panel.resize(kWidth, kHeight);
  Fill(panel, 600);
  QImage target(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    panel.render(&target);
    benchmark::DoNotOptimize(target.constBits());
  }
}

void FeedOneSecond(benchmark::State& state) {
  CSignalHistoryPanel history;
  CScatterPanel scatter;
  CSkyTracksPanel sky;
  CMessagesPanel messages;
  QWidget* all[4] = {&history, &scatter, &sky, &messages};
  for (QWidget* w : all) w->resize(kWidth, kHeight);
  Fill(history, 600);
  Fill(scatter, 600);
  Fill(sky, 600);
  QImage target(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  int t = 600;
  GpsMessageCopy nav, tracker;
  for (auto _ : state) {
    for (int k = 0; k < 10; ++k, ++t) {
      // Ten a second from here on.
      MakeTick(t, 600 * kSecond + (t - 600) * kSecond / 10, nav, tracker);
      for (const GpsMessageCopy* m : {&nav, &tracker}) {
        history.OnMessage(*m);
        scatter.OnMessage(*m);
        sky.OnMessage(*m);
        messages.OnMessage(*m);
      }
    }
    history.OnSecond();
    scatter.OnSecond();
    sky.OnSecond();
    messages.OnSecond();
    for (QWidget* w : all) w->render(&target);
    benchmark::DoNotOptimize(target.constBits());
  }
}

// --shots=DIR: each panel with the benchmark's history, as PNG files in DIR.
bool WriteShots(const QString& dir) {
  CSignalHistoryPanel history;
  CScatterPanel scatter;
  CSkyTracksPanel sky;
  CMessagesPanel messages;
  const struct {
    QWidget* panel;
    const char* name;
  } panels[4] = {{&history, "signal-history"},
                 {&scatter, "scatter"},
                 {&sky, "sky-tracks"},
                 {&messages, "messages"}};
  for (const auto& p : panels) p.panel->resize(kWidth / 2 + 80, kHeight / 2 + 80);
  Fill(history, 600);
  Fill(scatter, 600);
  Fill(sky, 600);
  Fill(messages, 600);
  bool ok = true;
  for (const auto& p : panels)
    ok = p.panel->grab().save(dir + "/" + QString::fromLatin1(p.name) + ".png") && ok;
  return ok;
}

}  // namespace

BENCHMARK(PaintPanel<CSignalHistoryPanel>)->Unit(benchmark::kMicrosecond);
BENCHMARK(PaintPanel<CScatterPanel>)->Unit(benchmark::kMicrosecond);
BENCHMARK(PaintPanel<CSkyTracksPanel>)->Unit(benchmark::kMicrosecond);
BENCHMARK(PaintPanel<CMessagesPanel>)->Unit(benchmark::kMicrosecond);
BENCHMARK(FeedOneSecond)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  CGpsFeed feed;
  if (g_pGpsFeed == nullptr) return 1;
  for (int i = 1; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg.startsWith("--shots=")) return WriteShots(arg.mid(8)) ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
