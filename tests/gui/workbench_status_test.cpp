// The workbench's status bar for known store contents: the receiver's state
// in the words that explain the tab colour, the age of the last fix turning
// amber, the message rate, the log and the AUX relay.
#include "gui_kit.h"

#include <QLabel>
#include <QStatusBar>

#include "app/main_frame.h"
#include "app/play_controls.h"
#include "app/workbench.h"
#include "app/workbench_status.h"
#include "views/demo_settings.h"
#include "views/feed_doc.h"
#include "views/palette.h"
#include "views/signal_view.h"

namespace {

// A hand-driven millisecond clock. It is global and never reset, so each slot's times carry on
// from where the previous slot left them.
uint32_t g_now = 100000;
// Installed as the receiver status tick source, so every "No data", fix age and colour timeout
// here is measured on g_now, not on real time.
uint32_t TestTicks() { return g_now; }

// One step of the receiver's story and what the status bar says after it.
struct Step {
  const char* name;
  bool portOpen;
  int fixType;     // NAV_FIX_*
  int satellites;  // in the solution
  bool tracking;   // a channel follows its satellite
  bool notify;     // navigation and tracking messages arrive
  // Added to g_now before the step is stored and announced. Ages in the expected texts are counted
  // from these advances.
  uint32_t advanceMs;
  const char* receiver;
  const char* fix;
  // Expected FixIsLate; the Fix label must also carry a style sheet exactly when this is set.
  bool late;
};

}  // namespace

class WorkbenchStatusTest : public QObject {
  Q_OBJECT

  // The data store the pages read; made before anything that reads it.
  CGpsFeed feed_;

 private slots:
  void initTestCase() {
    QVERIFY(g_pGpsFeed == &feed_);
    SetZoom(1);
    // Set once in initTestCase, before any slot builds a frame, so every workbench in this class
    // reads the fake clock.
    SetReceiverStatusTickSource(TestTicks);
    g_settings.LoadSettings();
  }

  void theReceiverInWordsForEachState() {
    CFeedDoc doc;
    CMainFrame frame(&doc);
    frame.SetWorkbench(true, false);
    CWorkbench* bench = frame.Workbench();
    CWorkbenchStatus* status = bench->Status();
    // Traced through the advances: "silent two seconds" comes 2000 ms after the 500 ms step with
    // nothing notified, giving "No data for 2 s". "Lost the fix" is 2000 ms after the last 3D fix,
    // giving "Fix 2 s ago". "Closed again" adds 1000 ms to the quiet step's 3 s, giving "Fix 4 s
    // ago", but it is not late because the port is closed.
    const Step steps[] = {
        {"closed", false, 0, 0, false, true, 0, "Port closed", "", false},
        {"opened, nothing yet", true, 0, 0, false, false, 500, "Searching", "No fix", false},
        {"silent two seconds", true, 0, 0, false, false, 2000, "No data for 2 s", "No fix", true},
        {"tracking", true, NAV_FIX_NONE, 0, true, true, 0, "Tracking without a fix", "No fix",
         true},
        {"navigating", true, NAV_FIX_3D, 5, true, true, 0, "Navigating", "Fix 0 s ago", false},
        {"navigating on", true, NAV_FIX_3D, 5, true, true, 1000, "Navigating", "Fix 0 s ago",
         false},
        {"lost the fix", true, NAV_FIX_NONE, 0, true, true, 2000, "Tracking without a fix",
         "Fix 2 s ago", true},
        {"fix again", true, NAV_FIX_2D, 3, true, true, 1000, "Navigating", "Fix 0 s ago", false},
        {"receiver gone quiet", true, NAV_FIX_2D, 3, true, false, 3000, "No data for 3 s",
         "Fix 3 s ago", true},
        {"closed again", false, 0, 0, false, true, 1000, "Port closed", "Fix 4 s ago", false},
    };
    for (const Step& step : steps) {
      // The clock moves first, so this step's store and notifications happen at the new time.
      g_now += step.advanceMs;
      GpsMessageCopy message;
      if (!step.portOpen) {
        // A closed step stores nothing. With notify set, the default message is still passed
        // through below.
        kit::ClosePort();
      } else {
        NavMsg& nav = message.nav;
        nav.mode1 = static_cast<uint8_t>(step.fixType);
        nav.svCount = static_cast<uint8_t>(step.satellites);
        // The PRNs are numbered 1 to n, so svCount matches the filled entries.
        for (int i = 0; i < step.satellites; ++i) nav.prn[i] = static_cast<uint8_t>(i + 1);
        // Only channel 0 is filled, enough for a tracked satellite without any fix.
        if (step.tracking) message.tracker.channel[0] = kit::Channel(7, 10, 40, 0xBF, 40);
        kit::Store(&message.nav, &message.tracker);
      }
      if (step.notify) {
        // Both ids are sent, each with the views updated before the workbench hears of the
        // message.
        for (uint32_t mid : {MID_NAV, MID_TRACKER}) {
          doc.UpdateAllViews(nullptr, static_cast<int>(mid));
          message.mid = mid;
          bench->OnGpsMessage(message);
        }
      } else {
        // The refresh timer's tick: the tab colour may time out.
        doc.UpdateAllViews(nullptr, 0);
      }
      // OnSecond is what rewrites the status texts, so it runs after every step before the fields
      // are read.
      bench->OnSecond();
      QVERIFY2(
          status->Text(CWorkbenchStatus::Receiver) == step.receiver,
          qPrintable(QString("%1: %2").arg(step.name, status->Text(CWorkbenchStatus::Receiver))));
      QVERIFY2(status->Text(CWorkbenchStatus::Fix) == step.fix,
               qPrintable(QString("%1: %2").arg(step.name, status->Text(CWorkbenchStatus::Fix))));
      QVERIFY2(status->FixIsLate() == step.late, step.name);
      // Lateness is shown only through the label's style sheet: empty means on time.
      QVERIFY2(status->Label(CWorkbenchStatus::Fix)->styleSheet().isEmpty() != step.late,
               step.name);
    }
  }

  // A capture held (paused or at its end) is not a silent receiver: while
  // the clock is held, nothing times out; released, the timeouts run again.
  void aPauseIsNotSilence() {
    CFeedDoc doc;
    CMainFrame frame(&doc);
    frame.SetWorkbench(true, false);
    CWorkbench* bench = frame.Workbench();
    CWorkbenchStatus* status = bench->Status();
    GpsMessageCopy message;
    message.nav.mode1 = NAV_FIX_3D;
    message.nav.svCount = 1;
    message.nav.prn[0] = 7;
    message.tracker.channel[0] = kit::Channel(7, 10, 40, 0xBF, 40);
    kit::Store(&message.nav, &message.tracker);
    for (uint32_t mid : {MID_NAV, MID_TRACKER}) {
      doc.UpdateAllViews(nullptr, static_cast<int>(mid));
      message.mid = mid;
      bench->OnGpsMessage(message);
    }
    bench->OnSecond();
    // A stored 3D fix with one tracked channel must start out green.
    QCOMPARE(ReceiverStatusColour(), colorGreen);
    // While held, the 10 s jump below must neither yellow the tab nor make the fix late.
    HoldReceiverStatusClock(true);
    g_now += 10000;
    doc.UpdateAllViews(nullptr, 0);
    bench->OnSecond();
    QCOMPARE(ReceiverStatusColour(), colorGreen);
    QCOMPARE(status->Text(CWorkbenchStatus::Receiver), QString("Navigating"));
    QVERIFY(!status->FixIsLate());
    HoldReceiverStatusClock(false);
    // Once released, 4 s more is enough to turn the colour yellow and mark the fix late.
    g_now += 4000;
    doc.UpdateAllViews(nullptr, 0);
    bench->OnSecond();
    QCOMPARE(ReceiverStatusColour(), colorYellow);
    QVERIFY(status->FixIsLate());
    // Closing the port leaves the next slot starting from a closed port.
    kit::ClosePort();
  }

  void portRateLogAndRelay() {
    CFeedDoc doc;
    CMainFrame frame(&doc);
    frame.SetWorkbench(true, false);
    CWorkbench* bench = frame.Workbench();
    CWorkbenchStatus* status = bench->Status();
    kit::ClosePort();
    bench->OnSecond();
    QCOMPARE(status->Text(CWorkbenchStatus::Port), QString("GPS port closed"));
    QVERIFY(status->Text(CWorkbenchStatus::Rate).isEmpty());
    QCOMPARE(status->Text(CWorkbenchStatus::Log), QString("No log"));
    // The port settings are set before anything is stored, so once the port is open, its text at
    // 435 is built from them: port 3, 57600 baud, NMEA 4800.
    g_settings.auxMode = 1;
    g_settings.gpsPort = 3;
    g_settings.gpsBaud = 57600;
    g_settings.nmeaBaud = 4800;
    bench->OnSecond();
    QCOMPARE(status->Text(CWorkbenchStatus::Aux), QString("AUX off"));

    NavMsg nav{};
    // Storing even an all-zero nav message is what turns "GPS port closed" into the port's
    // description.
    kit::Store(&nav, nullptr);
    bench->OnSecond();
    QCOMPARE(status->Text(CWorkbenchStatus::Port), QString("COM3 57600 baud (NMEA 4800)"));
    QCOMPARE(status->Text(CWorkbenchStatus::Faults), QString("Frame faults 0"));
    for (int i = 0; i < 6; ++i) bench->OnGpsMessage(GpsMessageCopy{MID_NAV, 0, {}, {}});
    // Six NAV messages followed by 2000 ms of clock give 6 / 2 = 3 msg/s.
    g_now += 2000;
    bench->OnSecond();
    QCOMPARE(status->Text(CWorkbenchStatus::Rate), QString("3 msg/s"));

    QTemporaryDir dir;
    g_settings.logFileName = dir.filePath("session.gps");
    // OpenLog returns 0 on success. The status shows only the log file's base name.
    QCOMPARE(g_pGpsFeed->OpenLog(QFile::encodeName(g_settings.logFileName).constData()), 0u);
    g_pGpsFeed->WriteLogLine("one");
    bench->OnSecond();
    QCOMPARE(status->Text(CWorkbenchStatus::Log), QString("Log session.gps: 3 lines, 0 lost"));
    g_pGpsFeed->CloseLog();

    // A capture being played stands in for the port; what it does is said in
    // words, and the damage it met is counted as krel decode counts it.
    struct PlayCase {
      const char* name;
      bool paused, ended;
      uint64_t records, positionNs, stretches, lost;
      uint32_t badChecksum;
      const char* port;
      const char* receiver;  // nullptr: the receiver's own state
      const char* faults;
    };
    // The times are truncated to whole seconds: 3725.5 s is 1:02:05, 172 s is 0:02:52 and 1518 s
    // is 0:25:18. One stretch is named in the singular and three in the plural, and lost bytes are
    // reported only when nonzero. With zero records, "Capture holds no records" is shown instead
    // of "End of capture".
    const PlayCase plays[] = {
        {"playing", false, false, 10, 3725'500'000'000, 0, 0, 0, "Playing drive.krc at 1:02:05, 4x",
         nullptr, "Frame faults 0"},
        {"paused", true, false, 10, 172'000'000'000, 1, 0, 2, "Playing drive.krc at 0:02:52, 4x",
         "Paused at 0:02:52", "Frame faults 2, 1 damaged stretch"},
        {"at the end", false, true, 10, 1518'000'000'000, 3, 512, 0,
         "Playing drive.krc at 0:25:18, 4x", "End of capture at 0:25:18",
         "Frame faults 0, 3 damaged stretches, 512 bytes lost while recording"},
        {"empty", false, true, 0, 0, 0, 0, 0, "Playing drive.krc at 0:00:00, 4x",
         "Capture holds no records", "Frame faults 0"},
    };
    for (const PlayCase& c : plays) {
      CPlayControls::Info info;
      info.playing = true;
      // Only the base name, drive.krc, appears in the port text.
      info.file = "/data/drive.krc";
      info.speed = 4;
      info.paused = c.paused;
      info.ended = c.ended;
      info.records = c.records;
      info.positionNs = c.positionNs;
      info.damagedStretches = c.stretches;
      info.lostBytes = c.lost;
      info.frames.badChecksum = c.badChecksum;
      // SetPlaying only takes the info in; the expected texts appear after the OnSecond that
      // follows.
      bench->SetPlaying(info);
      bench->OnSecond();
      QVERIFY2(status->Text(CWorkbenchStatus::Port) == c.port, c.name);
      if (c.receiver != nullptr)
        QVERIFY2(
            status->Text(CWorkbenchStatus::Receiver) == c.receiver,
            qPrintable(QString("%1: %2").arg(c.name, status->Text(CWorkbenchStatus::Receiver))));
      QVERIFY2(status->Text(CWorkbenchStatus::Faults) == c.faults,
               qPrintable(QString("%1: %2").arg(c.name, status->Text(CWorkbenchStatus::Faults))));
      // The toolbar shows the same time.
      QVERIFY(QString(c.port).contains(CPlayControls::FormatTime(c.positionNs)));
    }
    // With no OnSecond before the check, the port text must go straight back to the COM3
    // description once playing is cleared.
    bench->ClearPlaying();
    QCOMPARE(status->Text(CWorkbenchStatus::Port), QString("COM3 57600 baud (NMEA 4800)"));
    kit::ClosePort();
  }
};

MIRAVO_GUI_TEST_MAIN(WorkbenchStatusTest)
#include "workbench_status_test.moc"
