// The main frame against a simulated receiver on a pseudo-terminal: menu and
// enabling, notifications (also under a modal dialog), keys, polls and their
// boxes, logging with its retry loop, Factory Reset, zoom, About and Exit.
#include <QAction>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTabBar>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/main_frame.h"
#include "gui/gui_kit.h"
#include "link/relay.h"
#include "navmath/coords.h"
#include "views/demo_settings.h"
#include "views/feed_doc.h"
#include "views/tab_view.h"

namespace {

// The simulated receiver runs on COM3 of the sandbox's ports folder, and the frame's own port
// commands open that same number.
constexpr int kSimPort = 3;
// One generous deadline, in milliseconds, for everything that waits on the simulator or on
// notifications.
constexpr int kWaitMs = 20000;

// The items of a menu as "text" lines, separators as "-".
QStringList Items(QMenu* menu) {
  // Separators become "-" so a whole menu compares as one list. Texts keep their '&' mnemonics, so
  // the expected lists must keep them too.
  QStringList items;
  for (QAction* a : menu->actions()) items << (a->isSeparator() ? QString("-") : a->text());
  return items;
}

// Returns the first menu-bar popup whose text matches `title` exactly, mnemonic included. Returns
// nullptr when none matches; callers use the result at once, so a renamed menu crashes the test
// rather than failing it.
QMenu* Popup(QMainWindow* frame, const QString& title) {
  for (QAction* a : frame->menuBar()->actions())
    if (a->text() == title) return a->menu();
  return nullptr;
}

}  // namespace

// All slots share one rig: one simulator, one frame and one probe for the whole run. Port, log,
// settings and zoom therefore carry from one test to the next unless a test or cleanup() puts them
// back.
class MainFrameTest : public QObject {
  Q_OBJECT

  kit::SimFrame rig;
  // Borrowed from `rig` in initTestCase. They stay valid until cleanupTestCase stops the rig.
  CMainFrame* frame = nullptr;
  kit::ProbeView* probe = nullptr;

  // Opens the receiver's port through the frame, as the menu command does, so the menus are
  // updated at once.
  bool OpenPort() { return rig.OpenPort(); }
  void ClosePort() { rig.ClosePort(); }
  // Waits for `count` more notifications with hint `mid` than the probe had seen when called, not
  // for a running total.
  bool WaitNotifications(int mid, int count) { return rig.WaitNotifications(mid, count, kWaitMs); }
  // Reads the action's state as last refreshed. The tests below show it changes only when a
  // notification arrives, a popup is about to show, or the frame itself opens or closes the port.
  bool Enabled(int id) { return frame->Action(id)->isEnabled(); }

 private slots:
  // If the simulator or window fails to come up, this verify fails initTestCase, and QtTest then
  // skips every other slot.
  void initTestCase() {
    QVERIFY(rig.Start(kSimPort));
    frame = rig.frame.get();
    probe = rig.probe;
  }

  void cleanupTestCase() { rig.Stop(); }

  // Runs after every slot, so each test starts with the port closed and no log. The first checks
  // of enablingFollowsPortAndLog depend on that.
  void cleanup() {
    ClosePort();
    if (g_pGpsFeed->m_logFile.IsOpen()) g_pGpsFeed->CloseLog();
  }

  // Only the first two Display items are pinned; the rest of that menu, such as the Zoom submenu,
  // is checked by the zoom tests.
  void menuHasEveryItem() {
    QStringList popups;
    for (QAction* a : frame->menuBar()->actions()) popups << a->text();
    QCOMPARE(popups, QStringList({"&Setup", "&Command", "&Poll", "&Display", "&Help"}));
    QCOMPARE(Items(Popup(frame, "&Setup")),
             QStringList({"&Open GPS Port...", "&Close GPS Port", "-", "Set &AUX Serial Port...",
                          "-", "Start &Logging...", "Stop Lo&gging", "-", "E&xit"}));
    QCOMPARE(Items(Popup(frame, "&Command")),
             QStringList({"&Hot Start", "&Warm Start", "&Cold Start", "&Factory Reset", "-",
                          "Set &Elevation Mask...", "Set &DOP Mask...", "Set &Power Mask..."}));
    QCOMPARE(Items(Popup(frame, "&Poll")), QStringList({"SW &Version", "&Clock Status"}));
    QStringList display = Items(Popup(frame, "&Display"));
    QCOMPARE(display.mid(0, 2), QStringList({"&Center Map", "&Preferences..."}));
    QCOMPARE(Items(Popup(frame, "&Help")), QStringList({"&About"}));
    QCOMPARE(frame->windowTitle(), QString("TorvexDemo"));
  }

  // Relies on cleanup() having closed the port, so the port commands start greyed.
  void enablingFollowsPortAndLog() {
    const QList<int> needPort = {
        ID_CLOSE_GPS_PORT, ID_HOT_START, ID_WARM_START, ID_COLD_START,      ID_FACTORY_RESET,
        ID_ELEVATION_MASK, ID_DOP_MASK,  ID_POWER_MASK, ID_POLL_SW_VERSION, ID_POLL_CLOCK_STATUS};
    const QList<int> always = {ID_SET_AUX_PORT, ID_EXIT, ID_CENTER_MAP, ID_PREFERENCES, ID_ABOUT};
    for (int id : needPort) QVERIFY2(!Enabled(id), qPrintable(QString::number(id)));
    for (int id : always) QVERIFY(Enabled(id));
    QVERIFY(Enabled(ID_OPEN_GPS_PORT));
    QVERIFY(Enabled(ID_START_LOGGING));
    QVERIFY(!Enabled(ID_STOP_LOGGING));

    // Opened behind the frame's back: the next notification brings the
    // items up to date.
    QVERIFY(g_pGpsFeed->OpenPort(kSimPort, 38400, 4800, 0) == 0);
    // Opening the port on the feed directly tells the frame nothing. The items change only once a
    // notification refreshes them, hence the timed wait.
    QTRY_VERIFY_WITH_TIMEOUT(Enabled(ID_HOT_START), kWaitMs);
    for (int id : needPort) QVERIFY(Enabled(id));
    for (int id : always) QVERIFY(Enabled(id));
    QVERIFY(!Enabled(ID_OPEN_GPS_PORT));

    // A log opened: showing a menu refreshes the items.
    QTemporaryDir dir;
    QVERIFY(g_pGpsFeed->OpenLog(QFile::encodeName(dir.filePath("a.gps")).constData()) == 0);
    // Emitting aboutToShow stands for the user opening the Setup menu; that refresh is what greys
    // Start Logging here.
    emit Popup(frame, "&Setup")->aboutToShow();
    QVERIFY(!Enabled(ID_START_LOGGING));
    QVERIFY(Enabled(ID_STOP_LOGGING));
    // Going through the frame's action updates the items immediately, with no menu shown.
    frame->Action(ID_STOP_LOGGING)->trigger();
    QVERIFY(!g_pGpsFeed->m_logFile.IsOpen());
    QVERIFY(Enabled(ID_START_LOGGING));
    QVERIFY(!Enabled(ID_STOP_LOGGING));

    // The frame's own Close greys the port commands at once, without waiting for a notification.
    frame->Action(ID_CLOSE_GPS_PORT)->trigger();
    QCOMPARE(g_pGpsFeed->m_bPortOpen.load(), 0);
    for (int id : needPort) QVERIFY(!Enabled(id));
    QVERIFY(Enabled(ID_OPEN_GPS_PORT));
  }

  // The port is closed here, so each of these seven commands must raise the same plain box.
  void commandsNeedingThePortSayItIsNotOpen() {
    kit::MessageBoxScript recorder;
    for (int id : {ID_CLOSE_GPS_PORT, ID_HOT_START, ID_WARM_START, ID_COLD_START, ID_FACTORY_RESET,
                   ID_POLL_SW_VERSION, ID_POLL_CLOCK_STATUS})
      frame->OnCommand(id);
    QCOMPARE(recorder.boxes.size(), 7);
    for (const kit::BoxSeen& box : recorder.boxes) {
      QCOMPARE(box.caption, QString("TorvexDemo"));
      QCOMPARE(box.text, QString("GPS Port Not Open"));
      QCOMPARE(box.icon, QMessageBox::NoIcon);
    }
    // The mask commands say nothing.
    for (int id : {ID_ELEVATION_MASK, ID_DOP_MASK, ID_POWER_MASK}) frame->OnCommand(id);
    // Still seven: the mask commands add no box when the port is closed.
    QCOMPARE(recorder.boxes.size(), 7);
  }

  // Hint 2 is the notification the tests use for navigation updates. Counting them while the About
  // box is modal shows that the reader thread's queue is drained by nested event loops too.
  void notificationsReachThePagesAlsoUnderAModalDialog() {
    QVERIFY(OpenPort());
    QVERIFY(WaitNotifications(2, 1));
    // While the About box runs its own loop, navigation keeps arriving.
    int atOpen = -1;
    bool sawMore = false;
    QString caption;
    QStringList lines;
    // Matches any modal QDialog. The About box is the only one this command opens, as shown()
    // confirms below.
    kit::WhenShown<QDialog> about([&](QDialog* w) {
      atOpen = probe->counts[2];
      caption = w->windowTitle();
      for (QLabel* label : w->findChildren<QLabel*>())
        if (!label->text().isEmpty()) lines << label->text();
      // Waits inside the box's own loop.
      sawMore = QTest::qWaitFor([&] { return probe->counts[2] >= atOpen + 2; }, kWaitMs);
      // Closes the box from inside its own loop, so OnCommand returns and the checks below run.
      w->accept();
    });
    frame->OnCommand(ID_ABOUT);
    // Exactly one modal dialog appeared for the command.
    QCOMPARE(about.shown(), 1);
    QVERIFY(sawMore);
    QCOMPARE(caption, QString("About TorvexDemo"));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QString("Version " MIRAVO_VERSION));
  }

  // Runs with the port closed by cleanup(), so two hint-0 notifications can only come from the
  // frame's timer.
  void everySecondThePagesRefresh() {
    // Hint 0 comes from the timer alone, port open or not.
    QVERIFY(WaitNotifications(0, 2));
  }

  void swVersionTwiceBeforeTheAnswerShowsOneBox() {
    QVERIFY(OpenPort());
    QVERIFY(WaitNotifications(2, 1));
    kit::MessageBoxScript recorder;
    // counts[6] counts notifications with hint 6, which this test treats as the version answers.
    // The baseline lets it wait for two new ones.
    const int answers = probe->counts[6];
    frame->OnCommand(ID_POLL_SW_VERSION);
    frame->OnCommand(ID_POLL_SW_VERSION);
    // Both answers come; only the first is shown.
    QTRY_VERIFY_WITH_TIMEOUT(probe->counts[6] >= answers + 2, kWaitMs);
    // Two polls sent back to back, two answers received, yet one box: the second answer did not
    // raise a box of its own.
    QCOMPARE(recorder.boxes.size(), 1);
    QCOMPARE(recorder.boxes[0].caption, QString("SW Version"));
    // What the simulated receiver answers to the poll, word for word.
    QCOMPARE(recorder.boxes[0].text, QString("KREL-SIM " MIRAVO_VERSION " simulated receiver"));
    QCOMPARE(recorder.boxes[0].icon, QMessageBox::NoIcon);
  }

  void clockStatusBox() {
    QVERIFY(OpenPort());
    QVERIFY(WaitNotifications(2, 1));
    kit::MessageBoxScript recorder;
    frame->OnCommand(ID_POLL_CLOCK_STATUS);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.boxes.size() == 1, kWaitMs);
    QCOMPARE(recorder.boxes[0].caption, QString("Clock Status"));
    const QString text = recorder.boxes[0].text;
    // Six numbers in fixed form: time with two decimals, estimated time with three, offset and
    // bias possibly negative.
    QRegularExpression form(
        "^GPS week = (\\d+)\\nGPS time = (\\d+\\.\\d\\d) s\\nsv cnt = (\\d+)\\n"
        "clk offset = (-?\\d+) Hz\\nclk bias = (-?\\d+) ns\\nest\\. time = (\\d+\\.\\d\\d\\d) s$");
    QRegularExpressionMatch m = form.match(text);
    QVERIFY2(m.hasMatch(), qPrintable(text));
    // The reader thread writes the store under this lock, so the record is copied while it is
    // held.
    LockData();
    const ClockStatusMsg c = *g_pGpsFeed->GetClockStatus();
    UnlockData();
    // The box shows the record stored with the answer (no later one came:
    // the simulator sends message 7 only when polled).
    QCOMPARE(m.captured(1).toLong(), long(c.week));
    // TOW is kept in hundredths of a second: 12345678 shows as "123456.78". The estimated time is
    // in milliseconds: 123456789 shows as "123456.789".
    QCOMPARE(m.captured(2), QString::number(c.tow / 100.0, 'f', 2));
    QCOMPARE(m.captured(3).toLong(), long(c.svCount));
    // The cast reads the field as signed 32-bit, so a value with the top bit set compares as
    // negative, matching the optional minus sign in the pattern.
    QCOMPARE(m.captured(4).toLong(), long(int32_t(c.clockDrift)));
    QCOMPARE(m.captured(5).toLong(), long(int32_t(c.clockBias)));
    QCOMPARE(m.captured(6), QString::number(c.estGpsTime / 1000.0, 'f', 3));
    QVERIFY(c.week > 0);
  }

  void startLoggingAsksAgainUntilTheFileOpens() {
    QTemporaryDir dir;
    // An empty plain file, so a path beneath it fails to open with ENOTDIR.
    QFile blocker(dir.filePath("plain-file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString bad = dir.filePath("plain-file/x.gps");  // a file is no folder
    const QString good = dir.filePath("good.gps");
    // The stored name is saved first so that the first dialog's preselected file can be checked
    // against it.
    g_settings.logFileName = "krelchip.gps";
    g_settings.SaveLogSettings();
    QStringList offered;
    QString title;
    int dialogs = 0;
    kit::MessageBoxScript recorder;
    kit::WhenShown<QFileDialog> files([&](QFileDialog* dlg) {
      title = dlg->windowTitle();
      offered << dlg->selectedFiles().value(0);
      // The first dialog gets the impossible path and the second the good one, which drives
      // exactly one failure and one retry.
      kit::ChooseFile(dlg, ++dialogs == 1 ? bad : good);
    });
    frame->OnCommand(ID_START_LOGGING);
    QCOMPARE(title, QString("Specify a Name for the Log File"));
    QCOMPARE(dialogs, 2);
    QVERIFY2(offered.value(0).endsWith("/krelchip.gps"), qPrintable(offered.value(0)));
    // After a failure the dialog comes back offering the name that failed, not the stored one.
    QCOMPARE(offered.value(1), bad);
    QCOMPARE(recorder.boxes.size(), 1);
    // The fixed sentence, then the path, the system's reason and what to do.
    QCOMPARE(recorder.boxes[0].text, QString("Could not open specified file. Please try again. ") +
                                         bad + ": " + QString::fromLocal8Bit(strerror(ENOTDIR)) +
                                         "; the folder must exist; create it or choose another");
    QCOMPARE(recorder.boxes[0].caption, QString("TorvexDemo"));
    QVERIFY(g_pGpsFeed->m_logFile.IsOpen());
    // Both the in-memory name and the profile hold the good path once the file has opened.
    QCOMPARE(g_settings.logFileName, good);
    QCOMPARE(QSettings("Krel", "TorvexDemo").value("Logging/FileName").toString(), good);
    QVERIFY(!Enabled(ID_START_LOGGING));
    QVERIFY(Enabled(ID_STOP_LOGGING));
  }

  // Shows the profile is written only after a successful open. The in-memory name still follows
  // the last choice, even though it failed.
  void cancelAfterAFailedOpenKeepsTheLastGoodNameStored() {
    QTemporaryDir dir;
    const QString bad = dir.filePath("missing-folder/x.gps");
    g_settings.logFileName = "last-good.gps";
    g_settings.SaveLogSettings();
    int dialogs = 0;
    kit::MessageBoxScript recorder;
    kit::WhenShown<QFileDialog> files([&](QFileDialog* dlg) {
      if (++dialogs == 1) {
        kit::ChooseFile(dlg, bad);
      } else {
        // Cancelling the retry dialog ends the command with no log open.
        dlg->reject();
      }
    });
    frame->OnCommand(ID_START_LOGGING);
    QCOMPARE(dialogs, 2);
    QVERIFY(!g_pGpsFeed->m_logFile.IsOpen());
    QCOMPARE(g_settings.logFileName, bad);
    QCOMPARE(QSettings("Krel", "TorvexDemo").value("Logging/FileName").toString(),
             QString("last-good.gps"));
  }

  void aFailedLogWriteIsReportedOnce() {
    QVERIFY(OpenPort());
    kit::MessageBoxScript recorder;
    // Every write to /dev/full fails for want of space, the opening line first.
    QVERIFY(g_pGpsFeed->OpenLog("/dev/full") == 0);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.boxes.size() == 1, kWaitMs);
    QCOMPARE(recorder.boxes[0].caption, QString("TorvexDemo"));
    QVERIFY2(recorder.boxes[0].text.startsWith("Could not write to the log file: "),
             qPrintable(recorder.boxes[0].text));
    QVERIFY2(recorder.boxes[0].text.contains(QString::fromLocal8Bit(strerror(ENOSPC))),
             qPrintable(recorder.boxes[0].text));
    // The lines of the next messages fail too, without a word.
    QVERIFY(WaitNotifications(2, 3));
    // More than three lost lines shows the writes kept failing after the first report, while the
    // box count below stays at one.
    QVERIFY(g_pGpsFeed->LogLinesLost() > 3);
    QCOMPARE(recorder.boxes.size(), 1);
    QVERIFY(g_pGpsFeed->m_logFile.IsOpen());
    // Stopping through the frame closes the log even though every write to it failed.
    frame->OnCommand(ID_STOP_LOGGING);
    QVERIFY(!g_pGpsFeed->m_logFile.IsOpen());
  }

  void centerMapTakesTheCurrentPositionOnly() {
    g_settings.mapLat = 12.5;
    g_settings.mapLon = 7.25;
    // With the port closed there is no position, so the stored centre must stay as set.
    frame->OnCommand(ID_CENTER_MAP);  // port closed: no position
    QCOMPARE(g_settings.mapLat, 12.5);
    QCOMPARE(g_settings.mapLon, 7.25);
    QVERIFY(OpenPort());
    // Two: one may still be the closing notification of the test before.
    QVERIFY(WaitNotifications(2, 2));
    frame->OnCommand(ID_CENTER_MAP);
    double latitude = 0.0;
    double longitude = 0.0;
    LockData();
    // The null arguments are outputs this test does not need; only latitude and longitude are
    // read.
    ConvertNavSolution(g_pGpsFeed->m_nav, &latitude, &longitude, nullptr, nullptr, nullptr);
    UnlockData();
    // The receiver moves a little between the command and this look.
    QVERIFY2(qAbs(g_settings.mapLat - latitude) < 0.01, qPrintable(QString::number(latitude)));
    QVERIFY(qAbs(g_settings.mapLon - longitude) < 0.01);
    QSettings profile("Krel", "TorvexDemo");
    // The profile keeps the numbers as "%f" text, six decimals: 12.5 would be stored as
    // "12.500000".
    QCOMPARE(profile.value("Map View/Lat").toString(), QString::asprintf("%f", g_settings.mapLat));
    QCOMPARE(profile.value("Map View/Lon").toString(), QString::asprintf("%f", g_settings.mapLon));
  }

  // The edit stands for any control in the tab view. Its cursor staying at 3 after every key
  // proves the key turned the page and never reached the edit.
  void keysTurnPagesAndNeverReachTheControl() {
    CDemoTabView* tabs = frame->TabView();
    // Any control of the window; the page shown takes the focus after each key.
    auto* edit = new QLineEdit("abc", tabs);
    edit->setGeometry(0, 200, 100, 20);
    edit->show();
    frame->activateWindow();
    QTRY_VERIFY(frame->isActiveWindow());
    edit->setFocus();
    edit->setCursorPosition(3);
    tabs->SelectPage(0);
    struct Step {
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      int page;
    };
    // Five pages, 0 to 4, wrapping both ways: Left from 0 gives 4 and Right from 4 gives 0. Tab
    // and Right go forward; Left and Shift+Backtab go back.
    const Step steps[] = {
        {Qt::Key_Left, Qt::NoModifier, 4}, {Qt::Key_Right, Qt::NoModifier, 0},
        {Qt::Key_Tab, Qt::NoModifier, 1},  {Qt::Key_Right, Qt::NoModifier, 2},
        {Qt::Key_Tab, Qt::NoModifier, 3},  {Qt::Key_Tab, Qt::NoModifier, 4},
        {Qt::Key_Tab, Qt::NoModifier, 0},  {Qt::Key_Left, Qt::NoModifier, 4},
        {Qt::Key_Left, Qt::NoModifier, 3}, {Qt::Key_Backtab, Qt::ShiftModifier, 4},
    };
    for (const Step& s : steps) {
      // Focus is put back each time because, as the comment above says, the shown page takes it
      // after each key.
      edit->setFocus();
      QTest::keyClick(edit, s.key, s.modifiers);
      QCOMPARE(tabs->GetCurrentPage(), s.page);
      QCOMPARE(edit->cursorPosition(), 3);
    }
    // Another window keeps its keys.
    QDialog other(frame);
    auto* field = new QLineEdit("xyz", &other);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    field->setFocus();
    field->setCursorPosition(3);
    // In a separate dialog the key moves the cursor from 3 to 2, and the page stays at 4: only
    // keys inside the frame turn pages.
    QTest::keyClick(field, Qt::Key_Left);
    QCOMPARE(field->cursorPosition(), 2);
    QCOMPARE(tabs->GetCurrentPage(), 4);
    // The edit was parented to the tab view, so it is deleted here to leave the pages as they were
    // for later tests. The dialog is on the stack and goes by itself.
    delete edit;
  }

  void factoryResetWaitsThenTalksBinaryAgain() {
    QVERIFY(OpenPort());
    QVERIFY(WaitNotifications(2, 1));
    bool waitCursorSeen = false;
    QTimer check;
    connect(&check, &QTimer::timeout, [&] {
      const QCursor* c = QApplication::overrideCursor();
      if (c != nullptr && c->shape() == Qt::WaitCursor) waitCursorSeen = true;
    });
    // The timer can only fire if the reset processes events while it waits, so seeing the wait
    // cursor shows both the cursor and a loop that keeps running.
    check.start(100);
    QElapsedTimer t;
    t.start();
    frame->OnCommand(ID_FACTORY_RESET);
    const qint64 took = t.elapsed();
    check.stop();
    // The reset is expected to block the command for at least four seconds.
    QVERIFY2(took >= 4000, qPrintable(QString::number(took)));
    QVERIFY(waitCursorSeen);
    // The override cursor must be removed again once the command returns.
    QVERIFY(QApplication::overrideCursor() == nullptr);
    // The receiver came back in NMEA; the switch brings binary back.
    QVERIFY(WaitNotifications(2, 2));
  }

  void zoomScalesTheTabsAndIsRemembered() {
    CDemoTabView* tabs = frame->TabView();
    frame->ApplyZoom(1);
    // Tab height scales with the zoom: 20 at 1x, 40 at 2x.
    QCOMPARE(tabs->TabBar()->tabRect(0).height(), 20);
    frame->activateWindow();
    QTRY_VERIFY(frame->isActiveWindow());
    QTest::keyClick(frame, Qt::Key_Plus, Qt::ControlModifier);
    QCOMPARE(Zoom(), 2);
    QCOMPARE(tabs->TabBar()->tabRect(0).height(), 40);
    // 480 x 640 is the 240 x 320 handheld screen doubled.
    QCOMPARE(frame->size(), QSize(480, 640));
    QCOMPARE(QSettings("Krel", "TorvexDemo").value("Display/Zoom").toInt(), 2);
    QTest::keyClick(frame, Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(Zoom(), 1);
    // Asking for 7 gives 3, the largest zoom that fits the 1080-high free area.
    frame->ApplyZoom(7);
    QCOMPARE(Zoom(), 3);  // the largest that fits this screen
    frame->ApplyZoom(1);
  }

  // The window at each zoom is the handheld's screen times the zoom (no
  // narrower than the menu bar), however it got there; a zoom whose window
  // would not fit the screen's free area is greyed and, asked for all the
  // same, gives the largest that fits. This screen is 1920 x 1080: 3x fits,
  // 4x (960 x 1280) does not.
  void zoomKeepsTheWindowOnTheScreen() {
    QMenu* zoomMenu = nullptr;
    for (QAction* a : Popup(frame, "&Display")->actions())
      if (a->menu() != nullptr && a->text() == "&Zoom") zoomMenu = a->menu();
    QVERIFY(zoomMenu != nullptr);
    auto item = [&](int z) {
      for (QAction* a : zoomMenu->actions())
        if (a->isCheckable() && a->data().toInt() == z) return a;
      return static_cast<QAction*>(nullptr);
    };
    const QRect screen = frame->screen()->availableGeometry();
    QCOMPARE(screen.size(), QSize(1920, 1080));
    const int menuWidth = frame->menuBar()->sizeHint().width();
    // Width is the larger of 240 and the menu bar's width, so a wide menu bar widens the 1x
    // window.
    const QSize atOne(std::max(240, menuWidth), 320);
    const struct {
      int asked;
      int zoom;
      QSize size;
    } steps[] = {{1, 1, atOne},
                 {3, 3, QSize(720, 960)},
                 {4, 3, QSize(720, 960)},
                 {2, 2, QSize(480, 640)},
                 {1, 1, atOne},
                 {4, 3, QSize(720, 960)},
                 {1, 1, atOne}};
    // The same sequence runs twice: first through ApplyZoom, then through the menu items. The
    // results must match except where a greyed item cannot be triggered.
    for (bool byMenu : {false, true}) {
      for (const auto& step : steps) {
        const QString where = QString("%1 %2x").arg(byMenu ? "menu" : "call").arg(step.asked);
        if (byMenu) {
          Popup(frame, "&Display")->aboutToShow();
          // Only items up to 3x are enabled: 4x would be 960 x 1280, and 1280 exceeds the 1080
          // available.
          QCOMPARE(item(step.asked)->isEnabled(), step.asked <= 3);
          // Triggering a disabled action does nothing, so the zoom stays where the step before
          // left it.
          item(step.asked)->trigger();  // a greyed item is not triggered
        } else {
          frame->ApplyZoom(step.asked);
        }
        // For the greyed 4x item the only checks are that some item is checked and the window
        // fits; size is not compared.
        const int expectedZoom = byMenu && step.asked == 4 ? Zoom() : step.zoom;
        QVERIFY2(Zoom() == expectedZoom, qPrintable(where));
        QVERIFY2(item(Zoom())->isChecked(), qPrintable(where));
        if (!(byMenu && step.asked == 4)) {
          QVERIFY2(frame->size() == step.size,
                   qPrintable(
                       QString("%1: %2 x %3").arg(where).arg(frame->width()).arg(frame->height())));
        }
        // frameGeometry includes the window decorations, so the whole framed window must lie
        // within the free area.
        QVERIFY2(screen.contains(frame->frameGeometry()), qPrintable(where));
      }
    }
    // Zoom In stops at the largest that fits.
    frame->ApplyZoom(3);
    frame->activateWindow();
    QTRY_VERIFY(frame->isActiveWindow());
    // Ctrl+Plus at the largest fitting zoom leaves it at 3 and the size unchanged.
    QTest::keyClick(frame, Qt::Key_Plus, Qt::ControlModifier);
    QCOMPARE(Zoom(), 3);
    QCOMPARE(frame->size(), QSize(720, 960));
    frame->ApplyZoom(1);
    QCOMPARE(frame->size(), atOne);
  }

  void exitEndsTheLoopWithZero() {
    // Posted before exec() so the trigger runs inside the loop that exec() starts. Exit must end
    // that loop with status 0.
    QTimer::singleShot(0, frame, [this] { frame->Action(ID_EXIT)->trigger(); });
    QCOMPARE(QApplication::exec(), 0);
    // Exit ended the loop without closing the window.
    QVERIFY(frame->isVisible());  // not asked to close
  }
};

// On the kit's 1920 x 1080 screen, so that what fits is known.
MIRAVO_GUI_TEST_MAIN(MainFrameTest)
#include "main_frame_test.moc"
