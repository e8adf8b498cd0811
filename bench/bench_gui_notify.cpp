// Receiver notifications through the desktop program's real event path: a
// thread stands in for the GPS reader (stores each record and posts through
// the main frame), the GUI thread handles the posted events, updates the pages
// and paints them offscreen. Reports the GUI thread's CPU time per
// notification for a burst of 10,000, and shows that the event queue drains
// at ten times the receiver's normal rate.
//
//   bench_gui_notify [--burst N] [--seconds S]
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "app/main_frame.h"
#include "link/gps_feed.h"
#include "tests/support/files.h"
#include "tests/support/pty_device.h"
#include "views/debug_data_view.h"
#include "views/demo_settings.h"
#include "views/feed_doc.h"
#include "views/feed_view.h"
#include "views/tab_view.h"

namespace {

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Counts the notifications the frame has handed to the pages.
class CountingView : public CFeedView {
 public:
  void OnUpdate(CFeedView*, int hint) override {
    if (hint != 0) handled.fetch_add(1, std::memory_order_relaxed);
  }
  std::atomic<long> handled{0};
};

// One second of a receiver at its normal rate: a navigation solution, the
// tracking state and a few development texts.
constexpr uint32_t kCycle[] = {MID_NAV, MID_TRACKER, MID_DEV_TEXT, MID_DEV_TEXT, MID_DEV_TEXT};
constexpr int kCycleLength = sizeof kCycle / sizeof kCycle[0];

// What the GPS reader does for one decoded message: store it and post.
void Dispatch(uint32_t mid, long n) {
  static NavMsg nav = [] {
    NavMsg m{};
    m.x = -2684419;
    m.y = -4312700;
    m.z = 3843949;
    m.vx = 60;
    m.vy = 20;
    m.vz = 64;
    m.mode1 = 0x04;
    m.mode2 = 0x12;
    m.hdop = 6;
    m.week = 2190;
    m.svCount = 7;
    for (int i = 0; i < 7; ++i) m.prn[i] = static_cast<uint8_t>(3 + 4 * i);
    return m;
  }();
  static TrackerMsg tracker = [] {
    TrackerMsg t{};
    t.channelCount = 12;
    for (int i = 0; i < 12; ++i) t.channel[i].svid = static_cast<uint8_t>(i + 1);
    return t;
  }();
  if (mid == MID_NAV) {
    nav.tow = static_cast<uint32_t>(n * 100);
    nav.x += 1;
    OnDecodedMessage(mid, &nav, sizeof nav);
  } else if (mid == MID_TRACKER) {
    OnDecodedMessage(mid, &tracker, sizeof tracker);
  } else {
    char text[96];
    int len = std::snprintf(text, sizeof text,
                            "notification %ld: channel 4 sv 17 c/n0 43 dB-Hz, bit sync\r\n", n);
    OnDecodedMessage(mid, text, len);
  }
}

// Handles events until `target` notifications have reached the pages; sleeps
// while none are queued.
void RunUntilHandled(QApplication& app, CountingView& counter, long target) {
  while (counter.handled.load() < target) app.processEvents(QEventLoop::WaitForMoreEvents);
  app.processEvents();  // the last paints
}

// Posts `count` notifications as fast as the store takes them while the GUI
// thread works them off.
void Burst(QApplication& app, CountingView& counter, CDebugDataView* text, long count) {
  std::atomic<long> posted{0};
  const long start = counter.handled.load();
  const int lines0 = text->List()->count();
  long maxQueue = 0;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    maxQueue = std::max(maxQueue, posted.load() - (counter.handled.load() - start));
  });
  sampler.start(5);
  app.processEvents();
  const double cpu0 = ThreadCpuSeconds();
  QElapsedTimer wall;
  wall.start();
  std::thread reader([&] {
    for (long i = 0; i < count; ++i) {
      Dispatch(kCycle[i % kCycleLength], i);
      posted.fetch_add(1, std::memory_order_relaxed);
    }
  });
  RunUntilHandled(app, counter, start + count);
  const double cpu = ThreadCpuSeconds() - cpu0;
  const double ms = static_cast<double>(wall.nsecsElapsed()) * 1e-6;
  reader.join();
  std::printf(
      "  %.2f us GUI CPU per notification (%.1f ms CPU, %.1f ms wall); queue at most %ld, "
      "then 0; %d text lines reached the list (the ring keeps 32)\n",
      cpu * 1e6 / static_cast<double>(count), cpu * 1e3, ms, maxQueue,
      text->List()->count() - lines0);
}

// One message kind, each notification handled (and painted) before the
// reader sends the next: the full cost of one.
void LockStep(QApplication& app, CountingView& counter, uint32_t mid, long count) {
  std::atomic<long> posted{0};
  const long start = counter.handled.load();
  app.processEvents();
  const double cpu0 = ThreadCpuSeconds();
  std::thread reader([&] {
    for (long i = 0; i < count; ++i) {
      Dispatch(mid, i);
      posted.fetch_add(1);
      while (counter.handled.load() - start < posted.load()) std::this_thread::yield();
    }
  });
  RunUntilHandled(app, counter, start + count);
  const double cpu = ThreadCpuSeconds() - cpu0;
  reader.join();
  std::printf("  message %3u: %.1f us GUI CPU per notification\n", mid,
              cpu * 1e6 / static_cast<double>(count));
}

// Posts at `perSecond` notifications a second for `seconds`, evenly spaced,
// and samples the queue (posted minus handled) ten times a second.
void SteadyRate(QApplication& app, CountingView& counter, int perSecond, int seconds) {
  std::atomic<long> posted{0};
  const long start = counter.handled.load();
  const long total = static_cast<long>(perSecond) * seconds;
  long maxQueue = 0;
  int samples = 0;
  std::printf("  queue (posted - handled) each second:");
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    const long queue = posted.load() - (counter.handled.load() - start);
    maxQueue = std::max(maxQueue, queue);
    if (++samples % 10 == 0) {
      std::printf(" %ld", queue);
      std::fflush(stdout);
    }
  });
  sampler.start(100);
  app.processEvents();
  const double cpu0 = ThreadCpuSeconds();
  QElapsedTimer wall;
  wall.start();
  std::thread reader([&] {
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < total; ++i) {
      std::this_thread::sleep_until(t0 + std::chrono::microseconds(i * 1000000L / perSecond));
      Dispatch(kCycle[i % kCycleLength], i);
      posted.fetch_add(1, std::memory_order_relaxed);
    }
  });
  RunUntilHandled(app, counter, start + total);
  const double cpu = ThreadCpuSeconds() - cpu0;
  const double elapsed = static_cast<double>(wall.elapsed()) * 1e-3;
  reader.join();
  std::printf(
      "\n  %ld notifications in %.1f s; queue at most %ld, at the end %ld; GUI thread "
      "CPU %.1f%% of one core\n",
      posted.load(), elapsed, maxQueue, posted.load() - (counter.handled.load() - start),
      100.0 * cpu / elapsed);
}

}  // namespace

int main(int argc, char** argv) {
  long burst = 10000;
  int seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--burst") == 0) burst = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
  }
  // Headless, with settings and ports of its own.
  testsupport::TempDir profile;
  setenv("XDG_CONFIG_HOME", profile.path().c_str(), 1);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testsupport::PortFolder ports;
  testsupport::PtyDevice device(ports.path(), 1);
  QApplication app(argc, argv);

  CGpsFeed feed;
  if (g_pGpsFeed != &feed || !device.ok()) {
    std::fprintf(stderr, "the receiver link did not start\n");
    return 1;
  }
  g_settings.LoadSettings();
  g_settings.LoadMapSettings();
  g_settings.LoadLogSettings();
  CFeedDoc doc;
  CMainFrame frame(&doc);
  CountingView counter;
  doc.AddView(&counter);
  frame.show();
  if (!QTest::qWaitForWindowExposed(&frame) || feed.OpenPort(1, 38400, 4800, 0) != 0) {
    std::fprintf(stderr, "no window or no port\n");
    return 1;
  }
  CTabView* tabs = frame.TabView();
  auto* text = static_cast<CDebugDataView*>(tabs->GetPage(kPageText));
  const char* names[] = {"Position", "Signal", "Sky", "Map", "Text"};
  std::printf("zoom %d; cycle of the normal rate: navigation, tracking, 3 texts a second\n",
              Zoom());
  for (int page : {kPagePosition, kPageText}) {
    tabs->SelectPage(page);
    std::printf("burst of %ld, %s page shown:\n", burst, names[page]);
    Burst(app, counter, text, burst);
  }
  std::printf("one at a time, each handled and painted before the next (1000 each):\n");
  tabs->SelectPage(kPagePosition);
  LockStep(app, counter, MID_NAV, 1000);
  LockStep(app, counter, MID_TRACKER, 1000);
  tabs->SelectPage(kPageText);
  LockStep(app, counter, MID_DEV_TEXT, 1000);
  const int normal = kCycleLength;  // notifications a second at the normal rate
  for (int page : {kPagePosition, kPageText}) {
    tabs->SelectPage(page);
    std::printf("10x the normal rate (%d a second) for %d s, %s page shown:\n", 10 * normal,
                seconds, names[page]);
    SteadyRate(app, counter, 10 * normal, seconds);
  }
  doc.RemoveView(&counter);
  feed.ClosePort();
  return 0;
}
