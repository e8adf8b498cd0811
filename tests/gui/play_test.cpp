// Playing a capture in the window: the controls on their own toolbar, the
// receiver commands refused while a capture plays, and, end to end, a session
// of the simulated receiver recorded by `krel run --capture`, then played with
// logging on: the log says what `krel decode` says, pause holds the Position
// page, and a seek shows the fix recorded at that time.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QSlider>
#include <QToolBar>
#include <QtTest>
#include <cmath>
#include <cstring>
#include <memory>

#include "app/demo_app.h"
#include "app/main_frame.h"
#include "app/mask_dlgs.h"
#include "app/open_port_dlg.h"
#include "app/play_controls.h"
#include "codec/decoder.h"
#include "codec/frame.h"
#include "codec/krel.h"
#include "gui/gui_kit.h"
#include "link/capture_file.h"
#include "link/gps_session.h"
#include "link/relay.h"
#include "views/demo_settings.h"
#include "views/map_view.h"
#include "views/nav_msg_view.h"
#include "views/tab_view.h"

namespace {

constexpr int kSimPort = 3;
constexpr int kRecordedNavs = 12;

// `krel decode`'s lines for a capture.
QStringList DecodeLines(const QString& path, const QStringList& options = {}) {
  QProcess decode;
  decode.start(QStringLiteral(MIRAVO_KREL_BINARY),
               QStringList{"decode"} + options + QStringList{path});
  if (!decode.waitForFinished(60000)) return {};
  return QString::fromLatin1(decode.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Each navigation record of a capture with the time of the record its frame
// ended in, as the player hands them on.
struct TimedNav {
  uint64_t timeNs;
  NavMsg nav;
};
std::vector<TimedNav> NavsOf(const QString& path, uint64_t* firstNs = nullptr) {
  std::vector<TimedNav> navs;
  FILE* in = std::fopen(path.toLocal8Bit().constData(), "rb");
  if (in == nullptr) return navs;
  CaptureReader reader(in);
  static FrameReceiver rx;
  FrameReceiverInit(rx, FramePort::Gps);
  alignas(16) static uint8_t record[kRecordBufferSize];
  CaptureRecord read;
  if (reader.ReadHeader()) {
    for (CaptureStatus s;
         (s = reader.Next(read)) != CaptureStatus::End && s != CaptureStatus::Error;) {
      if (s != CaptureStatus::Record) continue;
      if (firstNs != nullptr && reader.records() == 1) *firstNs = read.timeNs;
      FrameReceiverForEach(
          rx, read.bytes.data(), static_cast<int>(read.bytes.size()),
          [&](const uint8_t* payload, int length) {
            uint32_t mid = 0;
            int32_t n = 0;
            if (DecodePayload(payload, length, mid, record, n) == 0 && mid == MID_NAV) {
              TimedNav t{read.timeNs, {}};
              std::memcpy(&t.nav, record, sizeof t.nav);
              navs.push_back(t);
            }
            return true;
          });
    }
  }
  std::fclose(in);
  return navs;
}

CNavMsgView* PositionPage(CDemoApp& app) {
  return dynamic_cast<CNavMsgView*>(app.MainFrame()->TabView()->GetPage(kPagePosition));
}

QStringList PositionTexts(CNavMsgView* page) {
  return {page->FieldText(kIdTime), page->FieldText(kIdDate), page->FieldText(kIdLat),
          page->FieldText(kIdLon), page->FieldText(kIdAlt)};
}

}  // namespace

class PlayTest : public QObject {
  Q_OBJECT

  QString m_capture;  // a session of the simulated receiver, made once

 private slots:
  void initTestCase() {
    // The simulated receiver on COM3, recorded by krel run until it has sent
    // enough fixes.
    QProcess sim;
    sim.start(QStringLiteral(MIRAVO_KREL_BINARY),
              {"sim", "--port", QString::number(kSimPort), "--verbose", "--seed", "7"});
    QByteArray simSaid;
    QTRY_VERIFY_WITH_TIMEOUT((simSaid += sim.readAllStandardOutput()).contains("COM3 is"), 10000);
    m_capture = kit::Folders().Path("session.krc");
    QProcess run;
    run.start(QStringLiteral(MIRAVO_KREL_BINARY),
              {"run", "--gps", QString::number(kSimPort), "--capture", m_capture});
    QTRY_VERIFY_WITH_TIMEOUT(DecodeLines(m_capture, {"--gga"}).size() >= kRecordedNavs, 60000);
    run.terminate();
    QVERIFY(run.waitForFinished(10000));
    sim.terminate();
    QVERIFY(sim.waitForFinished(10000));
    QVERIFY(NavsOf(m_capture).size() >= static_cast<size_t>(kRecordedNavs));
  }

  void init() {
    kit::Folders().ClearPorts();
    CProfile().clear();
  }

  void speedsAndTimes() {
    const struct {
      const char* text;
      double speed;
    } speeds[] = {{"0.25x", 0.25}, {"0.5", 0.5},  {"1x", 1},    {"64x", 64},    {"max", 0},
                  {"MAX", 0},      {"3.5x", 3.5}, {"128", 128}, {"0.01", 0.01}, {"10000", 10000},
                  {"0.005", -1},   {"20000", -1}, {"0", -1},    {"-1", -1},     {"nan", -1},
                  {"inf", -1},     {"", -1},      {"fast", -1}};
    for (const auto& s : speeds)
      QVERIFY2(CPlayControls::ParseSpeed(QString::fromLatin1(s.text)) == s.speed, s.text);
    QCOMPARE(CPlayControls::FormatSpeed(3.5), QStringLiteral("3.5x"));
    QCOMPARE(CPlayControls::FormatSpeed(0.01), QStringLiteral("0.01x"));
    QCOMPARE(CPlayControls::FormatSpeed(10000), QStringLiteral("10000x"));
    QCOMPARE(CPlayControls::FormatSpeed(0), QStringLiteral("max"));
    QCOMPARE(CPlayControls::FormatTime(0), QStringLiteral("0:00:00"));
    QCOMPARE(CPlayControls::FormatTime(61'900'000'000ull), QStringLiteral("0:01:01"));
    QCOMPARE(CPlayControls::FormatTime(3'723'000'000'000ull), QStringLiteral("1:02:03"));
  }

  // Built for the workbench's toolbar: standalone here.
  void controlsGoOnAToolbar() {
    QWidget parent;
    auto* controls = new CPlayControls(&parent);
    QToolBar bar;
    controls->AddTo(&bar);
    const QList<QAction*> actions = bar.actions();
    QVERIFY(actions.contains(controls->PlayCaptureAction()));
    QVERIFY(actions.contains(controls->PauseAction()));
    for (QWidget* w :
         {static_cast<QWidget*>(controls->SpeedBox()), static_cast<QWidget*>(controls->Slider()),
          static_cast<QWidget*>(controls->TimeLabel())})
      QVERIFY(w->parentWidget() == &bar);
    // Each speed the box offers is the speed the player then plays at.
    QCOMPARE(controls->SpeedBox()->currentText(), QStringLiteral("1x"));
    for (int i = controls->SpeedBox()->count() - 1; i >= 0; --i) {
      // As the user's choice does.
      controls->SpeedBox()->setCurrentIndex(i);
      emit controls->SpeedBox()->activated(i);
      const QString text = controls->SpeedBox()->itemText(i);
      QVERIFY2(controls->Query().speed == CPlayControls::ParseSpeed(text), qPrintable(text));
    }
    QVERIFY(!controls->PauseAction()->isEnabled());
    QVERIFY(!controls->Slider()->isEnabled());
    QVERIFY(!controls->Query().playing);
  }

  // A speed not in the list gets an entry of its own, in its place by size,
  // until another is chosen; what is set beyond the range is its nearest end.
  void speedBoxShowsASpeedNotInTheList() {
    QWidget parent;
    auto* controls = new CPlayControls(&parent);
    QComboBox* box = controls->SpeedBox();
    auto texts = [box] {
      QStringList all;
      for (int i = 0; i < box->count(); ++i) all << box->itemText(i);
      return all;
    };
    const QStringList list{"0.25x", "0.5x", "1x", "2x", "4x", "8x", "16x", "32x", "64x", "max"};
    const struct {
      double set;
      const char* shown;
      int at;  // the extra entry's place, or -1 for none
    } steps[] = {{3.5, "3.5x", 4},     {4, "4x", -1},  {10000, "10000x", 9}, {0.01, "0.01x", 0},
                 {20000, "10000x", 9}, {0, "max", -1}, {0.001, "0.01x", 0},  {64, "64x", -1}};
    for (const auto& step : steps) {
      controls->SetSpeed(step.set);
      QCOMPARE(box->currentText(), QString::fromLatin1(step.shown));
      QStringList expected = list;
      if (step.at >= 0) expected.insert(step.at, QString::fromLatin1(step.shown));
      QCOMPARE(texts(), expected);
    }
    // Chosen in the box, an entry sets its own speed.
    controls->SetSpeed(3.5);
    box->activated(box->findText("8x"));
    QCOMPARE(controls->Query().speed, 8.0);
    QCOMPARE(texts(), list);
  }

  // `miravo --speed X` takes what `krel sim --speed` takes: refused values end
  // it with exit status 2 and one line; taken ones get as far as asking for
  // --play. Played at a speed not in the list, the box shows it.
  void speedOptionTakesTheSimulatorsRange() {
    const struct {
      const char* value;
      const char* says;
    } cases[] = {
        {"0.01", "miravo: --speed goes with --play"},
        {"10000", "miravo: --speed goes with --play"},
        {"3.5x", "miravo: --speed goes with --play"},
        {"0.005", "miravo: --speed wants max or a number from 0.01 to 10000, not '0.005'"},
        {"20000", "miravo: --speed wants max or a number from 0.01 to 10000, not '20000'"},
    };
    for (const auto& c : cases) {
      QProcess program;
      program.start(QStringLiteral(MIRAVO_BINARY), {"--speed", c.value});
      QVERIFY(program.waitForFinished(20000));
      QCOMPARE(program.exitCode(), 2);
      // Its own one line (Qt may add warnings of its own).
      const QStringList said = QString::fromLocal8Bit(program.readAllStandardError())
                                   .split('\n', Qt::SkipEmptyParts)
                                   .filter(QRegularExpression("^miravo: "));
      QCOMPARE(said, QStringList{QString(c.says)});
    }
    auto app = std::make_unique<CDemoApp>();
    app->PlayAtStart(m_capture, 10000);
    QVERIFY(app->InitInstance());
    CPlayControls* play = app->MainFrame()->PlayControls();
    QCOMPARE(play->Query().speed, 10000.0);
    QCOMPARE(play->SpeedBox()->currentText(), QStringLiteral("10000x"));
    app.reset();
  }

  // A click on the slider puts the capture at the clicked time: either end,
  // and the middle, from wherever it was.
  void sliderClickGoesToTheClickedTime() {
    auto app = std::make_unique<CDemoApp>();
    app->PlayAtStart(m_capture, 1);
    QVERIFY(app->InitInstance());
    app->MainFrame()->SetWorkbench(true, false);  // its toolbar holds the slider
    CPlayControls* play = app->MainFrame()->PlayControls();
    play->PauseAction()->trigger();
    QVERIFY(play->Query().paused);
    QSlider* slider = play->Slider();
    QTRY_VERIFY(slider->isEnabled() && slider->isVisible());
    const uint64_t duration = play->Query().durationNs;
    QVERIFY(duration > 10'000'000'000ull);
    const uint64_t step = duration / static_cast<uint64_t>(slider->maximum());
    const int middle = slider->width() / 2;
    const struct {
      int x;
      double fraction;
    } clicks[] = {{slider->width() - 1, 1.0}, {0, 0.0}, {middle, 0.5}};
    for (const auto& click : clicks) {
      QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(click.x, slider->height() / 2));
      const CPlayControls::Info info = play->Query();
      QCOMPARE(info.positionNs, static_cast<uint64_t>(slider->value()) * 100'000'000ull);
      const double expected = click.fraction * static_cast<double>(duration);
      // The handle's centre lands on the pixel clicked: a pixel's worth of time or two.
      const double pixel = static_cast<double>(duration) / slider->width();
      QVERIFY2(std::abs(static_cast<double>(info.positionNs) - expected) <= 2 * pixel + step,
               qPrintable(QString("clicked at %1 of %2: %3 s of %4 s")
                              .arg(click.x)
                              .arg(slider->width())
                              .arg(info.positionNs / 1e9)
                              .arg(duration / 1e9)));
    }
    app.reset();
  }

  // The port open, then a capture played: the port closes in its favour, every
  // receiver command says so and nothing reaches the receiver; Close GPS Port
  // ends the playing.
  void commandsWhilePlayingSendNothing() {
    testsupport::PtyDevice receiver(kit::PortsPath(), 2);
    QVERIFY(receiver.ok());
    {
      CProfile profile;
      profile.setValue(QStringLiteral("Miravo/GPS Serial Port"), 2);
      profile.setValue(QStringLiteral("Miravo/GPS Baud Rate"), 57600);
    }
    auto app = std::make_unique<CDemoApp>();
    {
      kit::WhenShown<COpenPortDlg> answer(
          [](COpenPortDlg* dialog) { QTest::keyClick(dialog, Qt::Key_Return); });
      QVERIFY(app->InitInstance());
    }
    QCOMPARE(g_pGpsFeed->m_bPortOpen.load(), 1);
    QVERIFY(kit::ReadUntil(receiver, [](const QByteArray& b) {
              return b.contains("\r\n");
            }).startsWith("$PKRL100,"));
    CMainFrame* frame = app->MainFrame();
    CPlayControls* play = frame->PlayControls();
    QString error;
    QVERIFY2(play->Play(m_capture, 1.0, &error), qPrintable(error));
    play->SetPaused(true);
    QVERIFY(GpsIsPlaying());
    QCOMPARE(g_pGpsFeed->m_bPortOpen.load(), 1);
    QTRY_VERIFY(play->PauseAction()->isEnabled());
    QVERIFY(play->PauseAction()->isChecked());
    // The port closed as Close GPS Port closes it: back to NMEA, as the profile asks.
    const QByteArray switchBack("\xA0\xA2\x00\x18\x81", 5);
    QVERIFY(kit::ReadUntil(receiver, [&](const QByteArray& b) {
              return b.contains(switchBack);
            }).contains(switchBack));
    receiver.Consume();

    // The spec's enabling: the feed counts as open, so the commands are there
    // to be chosen; each says why it sends nothing.
    frame->UpdateCommandUI();
    QVERIFY(!frame->Action(ID_OPEN_GPS_PORT)->isEnabled());
    for (int id : {ID_HOT_START, ID_WARM_START, ID_COLD_START, ID_FACTORY_RESET, ID_POLL_SW_VERSION,
                   ID_POLL_CLOCK_STATUS, ID_CLOSE_GPS_PORT})
      QVERIFY(frame->Action(id)->isEnabled());
    kit::MessageBoxScript boxes;
    for (int id : {ID_HOT_START, ID_WARM_START, ID_COLD_START, ID_FACTORY_RESET, ID_POLL_SW_VERSION,
                   ID_POLL_CLOCK_STATUS})
      frame->OnCommand(id);
    // A mask dialog's Set: the dialog closes, nothing is sent.
    {
      kit::WhenShown<CMaskDlg> answer([](CMaskDlg* dialog) { dialog->accept(); });
      for (int id : {ID_ELEVATION_MASK, ID_DOP_MASK, ID_POWER_MASK}) frame->OnCommand(id);
      QCOMPARE(answer.shown(), 3);
    }
    const QString said = QStringLiteral("A capture is playing: nothing is sent to the receiver.");
    QCOMPARE(boxes.texts(), QStringList(9, said));
    QCOMPARE(boxes.captions(), QStringList(9, QStringLiteral("TorvexDemo")));
    // The AUX relay's and network clients' way in is refused too.
    PollCmd poll{};
    QCOMPARE(GpsSendMessage(MID_POLL_SW_VERSION, &poll, sizeof poll), ERR_COMM);
    // Whatever had been sent would have arrived well within this.
    QCOMPARE(kit::ReadUntil(
                 receiver, [](const QByteArray&) { return false; }, 500),
             QByteArray());

    frame->OnCommand(ID_CLOSE_GPS_PORT);
    QVERIFY(!GpsIsPlaying());
    QCOMPARE(g_pGpsFeed->m_bPortOpen.load(), 0);
    QVERIFY(!play->Query().playing);
    QTRY_VERIFY(!play->PauseAction()->isEnabled());
    app.reset();
  }

  // `miravo --play FILE --speed max` with logging on: the log's lines are
  // `krel decode`'s.
  void playedAtMaxTheLogIsDecodes() {
    auto app = std::make_unique<CDemoApp>();
    const QString log = kit::Folders().Path("played.log");
    char reason[kLogReasonSize];
    QCOMPARE(app->Feed().OpenLog(log.toLocal8Bit().constData(), reason, sizeof reason), 0u);
    app->PlayAtStart(m_capture, 0);
    QVERIFY(app->InitInstance());
    CPlayControls* play = app->MainFrame()->PlayControls();
    QVERIFY(play->Query().playing);
    QCOMPARE(play->SpeedBox()->currentText(), QStringLiteral("max"));
    QTRY_VERIFY_WITH_TIMEOUT(play->Query().ended, 60000);
    app->Feed().CloseLog();
    const CPlayControls::Info info = play->Query();
    QCOMPARE(info.file, m_capture);
    QCOMPARE(info.positionNs, info.durationNs);
    QCOMPARE(info.speed, 0.0);
    QVERIFY(info.frames.frames[MID_NAV] >= static_cast<uint64_t>(kRecordedNavs));
    QCOMPARE(info.damagedStretches, 0u);
    const QStringList decoded = DecodeLines(m_capture);
    QVERIFY(decoded.size() > kRecordedNavs);
    QCOMPARE(kit::LogMessageLines(log), decoded);
    QCOMPARE(app->Feed().LogLinesLost(), 0u);
    app.reset();
  }

  // Paused, the Position page holds still; moved to the middle, it shows the
  // fix recorded there.
  void pauseHoldsAndSeekShowsTheFixThere() {
    auto app = std::make_unique<CDemoApp>();
    app->PlayAtStart(m_capture, 4);
    QVERIFY(app->InitInstance());
    CPlayControls* play = app->MainFrame()->PlayControls();
    CNavMsgView* page = PositionPage(*app);
    QVERIFY(page != nullptr);
    // A recorded fix shown (the blanks of a page without one are not enough).
    QTRY_VERIFY_WITH_TIMEOUT(page->FieldText(kIdLat).contains(QRegularExpression("[0-9]")), 30000);
    CMainFrame* frame = app->MainFrame();
    play->PauseAction()->trigger();
    QVERIFY(play->Query().paused);
    // What was on its way before the pause is shown; then nothing changes.
    QTRY_COMPARE_WITH_TIMEOUT(frame->PendingNotifications(), size_t{0}, 10000);
    const QStringList held = PositionTexts(page);
    const uint64_t heldAt = play->Query().positionNs;
    QTest::qWait(1500);
    QCOMPARE(PositionTexts(page), held);
    QCOMPARE(play->Query().positionNs, heldAt);

    uint64_t first = 0;
    const std::vector<TimedNav> navs = NavsOf(m_capture, &first);
    const uint64_t middle = play->Query().durationNs / 2;
    const TimedNav* expected = nullptr;
    for (const TimedNav& t : navs)
      if (t.timeNs <= first + middle) expected = &t;
    QVERIFY(expected != nullptr);
    auto* map = dynamic_cast<CMapView*>(app->MainFrame()->TabView()->GetPage(kPageMap));
    QVERIFY(map != nullptr);
    QVERIFY(map->PointCount() > 0);
    QSignalSpy seeked(play, &CPlayControls::Seeked);
    play->Seek(middle);
    QCOMPARE(seeked.count(), 1);
    // As a new origin would: the track starts afresh.
    QCOMPARE(map->PointCount(), 0);
    {
      DataLockGuard guard;
      QVERIFY(std::memcmp(&g_pGpsFeed->m_nav, &expected->nav, sizeof(NavMsg)) == 0);
    }
    // The seek has told everything it handed on; the page has taken it.
    QTRY_COMPARE_WITH_TIMEOUT(frame->PendingNotifications(), size_t{0}, 10000);
    const QStringList shown = PositionTexts(page);
    QVERIFY(shown != held);
    // The page shows exactly what that fix shows when it arrives by itself.
    OnDecodedMessage(MID_NAV, &expected->nav, sizeof(NavMsg));
    QTRY_COMPARE_WITH_TIMEOUT(frame->PendingNotifications(), size_t{0}, 10000);
    QCOMPARE(PositionTexts(page), shown);
    app.reset();
  }
};

MIRAVO_GUI_TEST_MAIN(PlayTest)

#include "play_test.moc"
