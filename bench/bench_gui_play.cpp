// Playing a capture as fast as possible through the desktop program: a
// synthesised hour of a receiver (a navigation solution and the tracking state
// every second, a development text every ten) is written as a capture, then
// played by the main frame's player with the log on and the pages shown
// (offscreen). Reports the time taken, the GUI thread's CPU and whether the
// log is complete.
//
//   bench_gui_play [--seconds S]   (capture time, default 3600)
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "app/main_frame.h"
#include "app/play_controls.h"
#include "codec/encoder.h"
#include "link/capture_file.h"
#include "link/gps_feed.h"
#include "tests/support/files.h"
#include "views/demo_settings.h"
#include "views/feed_doc.h"
#include "views/tab_view.h"

namespace {

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void Append(std::vector<uint8_t>& out, uint32_t mid, const void* record, int32_t length,
            long& messages) {
  uint8_t frame[kFrameBufferSize];
  int32_t size = 0;
  if (EncodeMessage(mid, record, length, frame, size) != 0) return;
  out.insert(out.end(), frame, frame + size);
  ++messages;
}

// `seconds` of a receiver at its normal rate, one read of the port a second.
// Returns the number of messages in it, or -1.
long WriteCapture(const std::string& path, int seconds) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return -1;
  uint8_t header[kCaptureHeaderSize];
  CaptureHeader(header);
  std::fwrite(header, 1, sizeof header, out);
  NavMsg nav{};
  nav.x = -2684419;
  nav.y = -4312700;
  nav.z = 3843949;
  nav.mode1 = 0x04;
  nav.mode2 = 0x12;
  nav.hdop = 6;
  nav.week = 2190;
  nav.svCount = 8;
  for (int i = 0; i < 8; ++i) nav.prn[i] = static_cast<uint8_t>(3 + 4 * i);
  TrackerMsg tracker{};
  tracker.week = 2190;
  tracker.channelCount = 12;
  long messages = 0;
  std::vector<uint8_t> read;
  for (int s = 0; s < seconds; ++s) {
    read.clear();
    nav.tow = static_cast<uint32_t>(s * 100);
    nav.x = -2684419 + (s % 7) - 3;
    tracker.tow = nav.tow;
    for (int i = 0; i < 12; ++i) {
      TrackerChannel& c = tracker.channel[i];
      c.svid = static_cast<uint8_t>(1 + 2 * i);
      c.azimuth = static_cast<uint8_t>((i * 20 + s / 60) % 240);
      c.elevation = static_cast<uint8_t>(20 + i * 10);
      c.state = 0xBF;
      for (uint8_t& cn : c.cno) cn = static_cast<uint8_t>(30 + (i + s) % 15);
    }
    Append(read, MID_NAV, &nav, sizeof nav, messages);
    Append(read, MID_TRACKER, &tracker, sizeof tracker, messages);
    if (s % 10 == 0) {
      char text[64];
      const int n = std::snprintf(text, sizeof text, "second %d of the bench capture", s);
      Append(read, MID_DEV_TEXT, text, n, messages);
    }
    uint8_t record[kCaptureRecordHeaderSize];
    const uint64_t timeNs = 1'000'000'000ull * static_cast<uint64_t>(s + 1);
    CaptureRecordHeader(timeNs, read.data(), static_cast<uint32_t>(read.size()), 0, record);
    std::fwrite(record, 1, sizeof record, out);
    std::fwrite(read.data(), 1, read.size(), out);
  }
  return std::fclose(out) == 0 ? messages : -1;
}

// The log's message lines (its opening and closing lines and blank ones aside).
long LogMessageLines(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return -1;
  long lines = 0;
  while (!file.atEnd()) {
    const QByteArray line = file.readLine().trimmed();
    if (!line.isEmpty() && !line.contains("log file opened") && !line.startsWith("Log file closed"))
      ++lines;
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 3600;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
  testsupport::TempDir dir;
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string capture = dir.File("hour.krc");
  const std::string log = dir.File("hour.log");
  const long messages = WriteCapture(capture, seconds);
  if (messages < 0) {
    std::fprintf(stderr, "cannot write the capture\n");
    return 1;
  }
  QApplication app(argc, argv);
  CGpsFeed feed;
  if (g_pGpsFeed != &feed) {
    std::fprintf(stderr, "the receiver link did not start\n");
    return 1;
  }
  g_settings.LoadSettings();
  g_settings.LoadMapSettings();
  g_settings.LoadLogSettings();
  CFeedDoc doc;
  CMainFrame frame(&doc);
  frame.show();
  if (!QTest::qWaitForWindowExposed(&frame)) {
    std::fprintf(stderr, "no window\n");
    return 1;
  }
  std::printf("capture: %d s of receiver time, %ld messages, %lld bytes\n", seconds, messages,
              static_cast<long long>(QFile(QString::fromStdString(capture)).size()));
  // Every panel open beside the page shown.
  frame.SetWorkbench(true, false);
  std::printf("the workbench on, its four panels open\n");
  const char* names[] = {"Position", "Signal", "Sky", "Map", "Text"};
  for (int page : {kPagePosition, kPageSky, kPageText}) {
    frame.TabView()->SelectPage(page);
    if (feed.OpenLog(log.c_str()) != 0) {
      std::fprintf(stderr, "cannot open the log\n");
      return 1;
    }
    CPlayControls* play = frame.PlayControls();
    app.processEvents();
    const double cpu0 = ThreadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QString error;
    if (!play->Play(QString::fromStdString(capture), 0, &error)) {
      std::fprintf(stderr, "cannot play: %s\n", qPrintable(error));
      return 1;
    }
    while (!play->Query().ended) app.processEvents(QEventLoop::AllEvents, 50);
    const double playedMs = static_cast<double>(wall.nsecsElapsed()) * 1e-6;
    // What the pages still have queued.
    QTest::qWait(200);
    const double cpu = ThreadCpuSeconds() - cpu0;
    feed.CloseLog();
    const long lines = LogMessageLines(log);
    std::printf(
        "%s page shown: played in %.0f ms (%.0fx the recorded pace), GUI thread CPU %.0f ms; "
        "log %ld of %ld lines, %ld lost, %u lost to writes\n",
        names[page], playedMs, seconds * 1000.0 / playedMs, cpu * 1e3, lines, messages,
        messages - lines, feed.LogLinesLost());
    feed.ClosePort();
    if (lines != messages) return 1;
  }
  return 0;
}
