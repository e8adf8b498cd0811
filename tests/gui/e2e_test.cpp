// End to end: the program's own start-up against a receiver on a
// pseudo-terminal. In this process, CDemoApp comes up as miravo's main() brings
// it up and the test works its widgets; then the miravo program itself runs
// under Xvfb, driven by keys (xdotool), with the simulated receiver reporting
// what reached the wire.
#include <QAction>
#include <QMainWindow>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>
#include <memory>

#include "app/demo_app.h"
#include "app/main_frame.h"
#include "app/open_port_dlg.h"
#include "codec/encoder.h"
#include "codec/krel.h"
#include "gui/gui_kit.h"
#include "views/nav_msg_view.h"
#include "views/tab_view.h"
#include "worked_records.h"

namespace {

QByteArray FrameOf(uint32_t mid, const void* record, int32_t length) {
  uint8_t buffer[kFrameBufferSize];
  int32_t size = 0;
  if (EncodeMessage(mid, record, length, buffer, size) != 0) return QByteArray();
  return QByteArray(reinterpret_cast<const char*>(buffer), size);
}

QAction* MenuItem(QWidget* frame, const QString& text) {
  for (QAction* action : frame->findChildren<QAction*>()) {
    if (action->text() == text) return action;
  }
  return nullptr;
}

// The receiver side of each frame: A0 A2, the two length bytes, then the MID.
QByteArray FrameStart(int payloadLength, uint8_t mid) {
  QByteArray start("\xA0\xA2", 2);
  start.append(static_cast<char>(payloadLength >> 8))
      .append(static_cast<char>(payloadLength & 0xFF));
  start.append(static_cast<char>(mid));
  return start;
}

// Keys for the miravo program under Xvfb. Every wait is bounded; the script
// prints the program's process id first so the test can end it if need be.
const char kScenario[] = R"(
miravo=$1
"$miravo" & pid=$!
echo "pid=$pid"
win() { i=0; while [ $i -lt 300 ]; do w=$(xdotool search --name "$1" 2>/dev/null | head -1)
  if [ -n "$w" ]; then echo "$w"; return 0; fi; sleep 0.1; i=$((i+1)); done; return 1; }
gone() { i=0; while [ $i -lt 300 ]; do xdotool search --name "$1" >/dev/null 2>&1 || return 0
  sleep 0.1; i=$((i+1)); done; return 1; }
fail() { echo "step failed: $1"; kill $pid; exit 1; }
dialog=$(win '^Open GPS Port$') || fail "no Open GPS Port dialog"
echo "dialog shown"
xdotool windowfocus --sync "$dialog"
xdotool key Return
gone '^Open GPS Port$' || fail "dialog stayed"
main=$(win '^TorvexDemo$') || fail "no main window"
xdotool windowfocus --sync "$main"
xdotool key alt+p v
box=$(win '^SW Version$') || fail "no answer to the poll"
echo "answer shown"
xdotool windowfocus --sync "$box"
xdotool key Return
gone '^SW Version$' || fail "answer stayed"
xdotool windowfocus --sync "$main"
xdotool key alt+s x
wait $pid
echo "miravo exit=$?"
)";

}  // namespace

class EndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    kit::Folders().ClearPorts();
    QSettings(QStringLiteral("Krel"), QStringLiteral("TorvexDemo")).clear();
  }

  // Start-up shows the Open GPS Port dialog; Return opens the stored port.
  // A navigation record reaches the Position page, a poll goes out and its
  // answer is shown, and Exit leaves the receiver speaking NMEA again.
  void startUpOpenPollAndExit() {
    testsupport::PtyDevice receiver(kit::PortsPath(), 2);
    QVERIFY(receiver.ok());
    {
      QSettings profile(QStringLiteral("Krel"), QStringLiteral("TorvexDemo"));
      profile.setValue(QStringLiteral("Miravo/GPS Serial Port"), 2);
      profile.setValue(QStringLiteral("Miravo/GPS Baud Rate"), 57600);
    }
    auto app = std::make_unique<CDemoApp>();
    // The dialog runs modally inside InitInstance: answer it from the loop.
    bool dialogSeen = false;
    {
      kit::WhenShown<COpenPortDlg> answer([&](COpenPortDlg* dialog) {
        dialogSeen = true;
        QTest::keyClick(dialog, Qt::Key_Return);
      });
      QVERIFY(app->InitInstance());
    }
    QVERIFY(dialogSeen);
    QCOMPARE(g_pGpsFeed->m_bPortOpen.load(), 1);
    QVERIFY(kit::ReadUntil(receiver, [](const QByteArray& b) {
              return b.contains("\r\n");
            }).startsWith("$PKRL100,0,57600,8,1,0*"));

    NavMsg nav = worked::PositionNav();
    kit::Write(receiver, FrameOf(MID_NAV, &nav, sizeof nav));
    QVERIFY(app->MainFrame() != nullptr && app->MainFrame()->TabView() != nullptr);
    auto* position =
        dynamic_cast<CNavMsgView*>(app->MainFrame()->TabView()->GetPage(kPagePosition));
    QVERIFY(position != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(position->FieldText(kIdLat).contains("37.300"), 10000);
    QVERIFY2(position->FieldText(kIdLon).contains("-121.900"),
             qPrintable(position->FieldText(kIdLon)));

    QWidget* frame = app->MainFrame();
    receiver.Consume();
    QAction* poll = MenuItem(frame, QStringLiteral("SW &Version"));
    QVERIFY(poll != nullptr);
    poll->trigger();
    QVERIFY(kit::ReadUntil(receiver, [](const QByteArray& b) {
              return b.contains(FrameStart(2, 132));
            }).contains(FrameStart(2, 132)));
    SwVersionMsg version{};
    std::snprintf(version.text, sizeof version.text, "KREL-2.7.1 test receiver");
    kit::MessageBoxScript boxes;
    kit::Write(receiver, FrameOf(MID_SW_VERSION, &version, sizeof version));
    QTRY_COMPARE_WITH_TIMEOUT(boxes.texts(), QStringList({"KREL-2.7.1 test receiver"}), 10000);
    QCOMPARE(boxes.captions(), QStringList({"SW Version"}));

    // Exit leaves the loop; going down, the program switches the receiver back.
    receiver.Consume();
    QAction* exitItem = MenuItem(frame, QStringLiteral("E&xit"));
    QVERIFY(exitItem != nullptr);
    QTimer::singleShot(0, exitItem, &QAction::trigger);
    QTimer failSafe;
    failSafe.setSingleShot(true);
    connect(&failSafe, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    failSafe.start(60000);
    QCOMPARE(QApplication::exec(), 0);
    app.reset();
    QVERIFY(g_pGpsFeed == nullptr);
    QVERIFY(kit::ReadAtLeast(receiver, 5).startsWith(FrameStart(24, 129)));
  }

  // The program itself, in its own process, with keys on an X server.
  void programUnderXvfb() {
    if (QStandardPaths::findExecutable("xvfb-run").isEmpty() ||
        QStandardPaths::findExecutable("xdotool").isEmpty()) {
      QSKIP("needs xvfb-run and xdotool (scripts/setup-debian.sh installs them)");
    }
    QProcess receiver;
    receiver.start(QStringLiteral(MIRAVO_KREL_BINARY),
                   {"sim", "--port", "1", "--verbose", "--seed", "7"});
    QByteArray receiverSaid;
    QTRY_VERIFY_WITH_TIMEOUT((receiverSaid += receiver.readAllStandardOutput()).contains("COM1 is"),
                             10000);
    QString script = kit::Folders().Path("scenario.sh");
    {
      QFile f(script);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(kScenario);
    }
    bool finished = false;
    const QByteArray said = kit::RunUnderXvfb(script, {QStringLiteral(MIRAVO_BINARY)}, finished);
    receiver.terminate();
    receiver.waitForFinished(10000);
    QByteArray wire = receiver.readAllStandardError();
    QVERIFY2(finished, said.constData());
    QVERIFY2(said.contains("dialog shown") && said.contains("answer shown") &&
                 said.contains("miravo exit=0"),
             said.constData());
    for (const char* step : {"switching to binary (asked for 38400 baud)", "<- MID 132",
                             "<- MID 129", "switching to NMEA at 4800 baud"}) {
      QVERIFY2(wire.contains(step), wire.constData());
    }
  }
};

MIRAVO_GUI_TEST_MAIN(EndToEndTest)

#include "e2e_test.moc"
