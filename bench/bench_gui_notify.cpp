// Receiver notifications through the desktop program's real event path: a
// thread stands in for the GPS reader (stores each record and posts through
// the main frame), the GUI thread handles the posted events, updates the pages
// and paints them offscreen. Reports the GUI thread's CPU time per
// notification for a burst of 10,000, and, for each page, the time from each
// post until every page has handled it (p50, p99, max) at ten times the
// receiver's normal rate. Goal: p99 under 1 ms on every page. The queue depth
// is sampled by the posting thread after each post, so a GUI thread busy
// draining cannot hide it.
//
//   bench_gui_notify [--burst N] [--seconds S]
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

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

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One run's notifications: when each was posted (written by the posting
// thread before the post, whose lock hands it over) and how long it waited
// until the last page had handled it (written by the GUI thread).
struct Timing {
  explicit Timing(long count)
      : posted(static_cast<size_t>(count)), waited(static_cast<size_t>(count)) {}
  std::vector<int64_t> posted;
  std::vector<int64_t> waited;
  long next = 0;   // posting thread: the next post's index
  long first = 0;  // the handled count as the run began
};

// Sits between the receiver link and the main frame: notes the time of each
// post, then posts through the frame.
class StampingTarget : public CNotifyTarget {
 public:
  explicit StampingTarget(CNotifyTarget* frame) : m_frame(frame) {}
  void PostGpsData(uint32_t mid) override {
    if (Timing* t = timing.load(); t != nullptr && t->next < static_cast<long>(t->posted.size()))
      t->posted[static_cast<size_t>(t->next++)] = NowNs();
    m_frame->PostGpsData(mid);
  }
  void SetWaitCursor(bool on) override { m_frame->SetWaitCursor(on); }
  void LogWriteFailed(const char* reason) override { m_frame->LogWriteFailed(reason); }
  std::atomic<Timing*> timing{nullptr};

 private:
  CNotifyTarget* m_frame;
};

// The last view of the document: counts the notifications the frame has
// handed to the pages and notes how long each waited.
class CountingView : public CFeedView {
 public:
  void OnUpdate(CFeedView*, int hint) override {
    if (hint == 0) return;
    const long n = handled.load(std::memory_order_relaxed);
    if (timing != nullptr) {
      const long i = n - timing->first;
      if (i >= 0 && i < static_cast<long>(timing->waited.size()))
        timing->waited[static_cast<size_t>(i)] = NowNs() - timing->posted[static_cast<size_t>(i)];
    }
    handled.store(n + 1, std::memory_order_relaxed);
  }
  std::atomic<long> handled{0};
  Timing* timing = nullptr;  // GUI thread only
};

// Times every post of a run: from the construction to the destruction.
class TimedRun {
 public:
  TimedRun(StampingTarget& stamper, CountingView& counter, long count)
      : m_stamper(stamper), m_counter(counter), m_timing(count) {
    m_timing.first = counter.handled.load();
    counter.timing = &m_timing;
    stamper.timing.store(&m_timing);
  }
  ~TimedRun() {
    m_stamper.timing.store(nullptr);
    m_counter.timing = nullptr;
  }
  TimedRun(const TimedRun&) = delete;
  TimedRun& operator=(const TimedRun&) = delete;

  // p50, p99 and max of the waits, in microseconds; after the run.
  struct Waits {
    double p50, p99, max;
  };
  Waits Summary() const {
    std::vector<int64_t> w = m_timing.waited;
    std::sort(w.begin(), w.end());
    auto rank = [&](double p) {
      size_t k = static_cast<size_t>(p * static_cast<double>(w.size()) + 0.999999);
      return static_cast<double>(w[std::clamp<size_t>(k, 1, w.size()) - 1]) * 1e-3;
    };
    if (w.empty()) return {0, 0, 0};
    return {rank(0.50), rank(0.99), static_cast<double>(w.back()) * 1e-3};
  }
  void Print() const {
    const Waits w = Summary();
    std::printf("  post to handled: p50 %.0f us, p99 %.0f us, max %.0f us\n", w.p50, w.p99, w.max);
  }

 private:
  StampingTarget& m_stamper;
  CountingView& m_counter;
  Timing m_timing;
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
void Burst(QApplication& app, StampingTarget& stamper, CountingView& counter, CDebugDataView* text,
           long count) {
  const long start = counter.handled.load();
  const int lines0 = text->List()->count();
  long maxQueue = 0;
  app.processEvents();
  TimedRun run(stamper, counter, count);
  const double cpu0 = ThreadCpuSeconds();
  QElapsedTimer wall;
  wall.start();
  std::thread reader([&] {
    for (long i = 0; i < count; ++i) {
      Dispatch(kCycle[i % kCycleLength], i);
      maxQueue = std::max(maxQueue, i + 1 - (counter.handled.load() - start));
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
  run.Print();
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

// Posts at `perSecond` notifications a second for `seconds`, evenly spaced;
// the posting thread notes the queue (posted minus handled) after each post.
// Returns the waits.
TimedRun::Waits SteadyRate(QApplication& app, StampingTarget& stamper, CountingView& counter,
                           int perSecond, int seconds) {
  const long start = counter.handled.load();
  const long total = static_cast<long>(perSecond) * seconds;
  std::vector<long> maxQueue(static_cast<size_t>(seconds), 0);  // per second
  app.processEvents();
  TimedRun run(stamper, counter, total);
  const double cpu0 = ThreadCpuSeconds();
  QElapsedTimer wall;
  wall.start();
  std::thread reader([&] {
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < total; ++i) {
      std::this_thread::sleep_until(t0 + std::chrono::microseconds(i * 1000000L / perSecond));
      Dispatch(kCycle[i % kCycleLength], i);
      long& most = maxQueue[static_cast<size_t>(i / perSecond)];
      most = std::max(most, i + 1 - (counter.handled.load() - start));
    }
  });
  RunUntilHandled(app, counter, start + total);
  const double cpu = ThreadCpuSeconds() - cpu0;
  const double elapsed = static_cast<double>(wall.elapsed()) * 1e-3;
  reader.join();
  std::printf("  queue (posted - handled) at most, each second:");
  for (long most : maxQueue) std::printf(" %ld", most);
  std::printf(
      "\n  %ld notifications in %.1f s; queue at most %ld, at the end %ld; GUI thread "
      "CPU %.1f%% of one core\n",
      total, elapsed, *std::max_element(maxQueue.begin(), maxQueue.end()),
      total - (counter.handled.load() - start), 100.0 * cpu / elapsed);
  run.Print();
  return run.Summary();
}

}  // namespace

int main(int argc, char** argv) {
  long burst = 10000;
  int seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--burst") == 0) burst = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
  }
  burst = std::max(1L, burst);
  seconds = std::max(1, seconds);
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
  StampingTarget stamper(&frame);
  feed.SetNotifyWindow(&stamper);
  frame.show();
  if (!QTest::qWaitForWindowExposed(&frame) || feed.OpenPort(1, 38400, 4800, 0) != 0) {
    std::fprintf(stderr, "no window or no port\n");
    return 1;
  }
  CTabView* tabs = frame.TabView();
  auto* text = static_cast<CDebugDataView*>(tabs->GetPage(kPageText));
  const int pages[] = {kPagePosition, kPageSignal, kPageSky, kPageMap, kPageText};
  const char* names[] = {"Position", "Signal", "Sky", "Map", "Text"};
  std::printf("zoom %d; cycle of the normal rate: navigation, tracking, 3 texts a second\n",
              Zoom());
  for (int page : pages) {
    tabs->SelectPage(page);
    std::printf("burst of %ld, %s page shown:\n", burst, names[page]);
    Burst(app, stamper, counter, text, burst);
  }
  std::printf("one at a time, each handled and painted before the next (1000 each):\n");
  tabs->SelectPage(kPagePosition);
  LockStep(app, counter, MID_NAV, 1000);
  LockStep(app, counter, MID_TRACKER, 1000);
  tabs->SelectPage(kPageText);
  LockStep(app, counter, MID_DEV_TEXT, 1000);
  const int normal = kCycleLength;  // notifications a second at the normal rate
  TimedRun::Waits waits[std::size(pages)];
  for (int page : pages) {
    tabs->SelectPage(page);
    std::printf("10x the normal rate (%d a second) for %d s, %s page shown:\n", 10 * normal,
                seconds, names[page]);
    waits[page] = SteadyRate(app, stamper, counter, 10 * normal, seconds);
  }
  std::printf("post to handled at 10x, p99 (goal: under 1000 us on every page):");
  for (int page : pages) std::printf(" %s %.0f us;", names[page], waits[page].p99);
  std::printf("\n");
  feed.SetNotifyWindow(&frame);
  doc.RemoveView(&counter);
  feed.ClosePort();
  return 0;
}
