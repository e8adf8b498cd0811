// The miravo program's own start and end: wrong options are refused with
// exit status 2 before anything needs a display (Qt's own options pass); the
// remembered network servers reach the status bar as start-up leaves them;
// SIGTERM ends it as Exit does, the log closed with its closing line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include "app/demo_app.h"
#include "app/main_frame.h"
#include "app/open_port_dlg.h"
#include "app/workbench.h"
#include "app/workbench_status.h"
#include "gui/gui_kit.h"

namespace {

// Keys for the program under Xvfb: the port dialog cancelled, a log started
// through its dialog (the profile's file offered), then SIGTERM. Every wait is
// bounded; the program's id is printed first so the test can end it.
const char kScenario[] = R"(
miravo=$1
log=$2
"$miravo" & pid=$!
echo "pid=$pid"
win() { i=0; while [ $i -lt 300 ]; do w=$(xdotool search --name "$1" 2>/dev/null | head -1)
  if [ -n "$w" ]; then echo "$w"; return 0; fi; sleep 0.1; i=$((i+1)); done; return 1; }
gone() { i=0; while [ $i -lt 300 ]; do xdotool search --name "$1" >/dev/null 2>&1 || return 0
  sleep 0.1; i=$((i+1)); done; return 1; }
fail() { echo "step failed: $1"; kill -KILL $pid; exit 1; }
dialog=$(win '^Open GPS Port$') || fail "no Open GPS Port dialog"
xdotool windowfocus --sync "$dialog"
xdotool key Escape
gone '^Open GPS Port$' || fail "port dialog stayed"
main=$(win '^TorvexDemo$') || fail "no main window"
xdotool windowfocus --sync "$main"
xdotool key alt+s l
box=$(win '^Specify a Name for the Log File$') || fail "no log file dialog"
xdotool windowfocus --sync "$box"
xdotool key Return
gone '^Specify a Name for the Log File$' || fail "log file dialog stayed"
i=0; while [ ! -s "$log" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done
[ -s "$log" ] || fail "no log opened"
echo "log opened"
kill -TERM $pid
wait $pid
echo "miravo exit=$?"
)";

}  // namespace

class ProgramStartStopTest : public QObject {
  Q_OBJECT

 private slots:
  // Start-up as main() runs it, a remembered server's port held by another.
  void startUpTellsAServerThatCannotListen() {
    const int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    QVERIFY(bind(held, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(held, 1) == 0);
    QVERIFY(getsockname(held, reinterpret_cast<sockaddr*>(&at), &length) == 0);
    const QString spec = QString("nmea:127.0.0.1:%1").arg(ntohs(at.sin_port));
    QSettings("Krel", "TorvexDemo").setValue("Network/Serve", spec);
    {
      CDemoApp app;
      app.SetWorkbenchOptions(true, QString());
      {
        kit::WhenShown<COpenPortDlg> cancel([](COpenPortDlg* dialog) { dialog->reject(); });
        QVERIFY(app.InitInstance());
      }
      CWorkbenchStatus* status = app.MainFrame()->Workbench()->Status();
      QCOMPARE(status->Text(CWorkbenchStatus::Network), QString("Network server not listening"));
      const QString tip = status->Label(CWorkbenchStatus::Network)->toolTip();
      QVERIFY2(tip.contains(spec + ": not listening: cannot listen on 127.0.0.1 port") &&
                   tip.contains("Address already in use"),
               qPrintable(tip));
    }
    close(held);
    QSettings("Krel", "TorvexDemo").remove("Network");
  }

  // No X server, no Wayland: QApplication would abort; the options are told first.
  void wrongOptionsRefusedWithoutADisplay() {
    struct Case {
      QStringList arguments;
      int status;
      const char* says;
    };
    const Case cases[] = {
        {{"--bogus"}, 2, "miravo: Unknown option 'bogus'."},
        {{"--serve"}, 2, "miravo: Missing value after '--serve'."},
        {{"--serve-commands"}, 2, "miravo: --serve-commands goes with --serve"},
        {{"--serve-clients", "8"}, 2, "miravo: --serve-clients goes with --serve"},
        {{"--serve", "nmea:10110", "--serve-clients", "many"}, 2, "--serve-clients needs a number"},
        {{"-style", "fusion", "--serve", "gga:1"}, 2, "FORMAT:[HOST:]PORT"},
        {{"--play", "drive.krc", "--speed", "0.001"}, 2, "miravo: --speed wants max or a number"},
        {{"--speed", "2"}, 2, "miravo: --speed goes with --play"},
        {{"--publish-frames"}, 2, "miravo: --publish-frames goes with --publish"},
        {{"--publish-password-file", "pw"}, 2, "--publish-password-file goes with --publish"},
        {{"--publish", "http://broker/lab"}, 2, "mqtt:// or mqtts://"},
        {{"--publish", "mqtt://alice:pw@broker/lab"}, 2, "no password in the address"},
        {{"--publish", "mqtt://broker/lab", "--publish-keepalive", "1"}, 2, "5 to 3600"},
        {{"--publish", "mqtt://broker/lab", "--publish-qos", "fix=9"}, 2, "--publish-qos"},
        {{"stray"}, 2, "miravo: takes no arguments: stray"},
        // Qt's own options and their values are Qt's: here the platform
        // needs no display, and --help-all lists them.
        {{"-platform", "offscreen", "--help-all"}, 0, "--platform"},
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    for (const Case& c : cases) {
      const QString name = c.arguments.join(' ');
      QProcess program;
      program.setProcessEnvironment(env);
      program.start(QStringLiteral(MIRAVO_BINARY), c.arguments);
      QVERIFY2(program.waitForFinished(20000), qPrintable(name));
      const QByteArray said = program.readAllStandardError() + program.readAllStandardOutput();
      QVERIFY2(program.exitStatus() == QProcess::NormalExit, qPrintable(name + ": " + said));
      QVERIFY2(program.exitCode() == c.status,
               qPrintable(QString("%1: exit %2: %3").arg(name).arg(program.exitCode()).arg(said)));
      QVERIFY2(said.contains(c.says), qPrintable(name + ": " + said));
      // Not Qt's abort for want of a display.
      if (c.status != 0)
        QVERIFY2(!said.contains("could not connect to display") && !said.contains("plugin"),
                 qPrintable(name + ": " + said));
    }
    QVERIFY(QSettings("Krel", "TorvexDemo").value("Network/Serve").toString().isEmpty());
    QVERIFY(QSettings("Krel", "TorvexDemo").value("Publish/Url").toString().isEmpty());
  }

  // The program in its own process under an X server, a log open.
  void sigtermClosesTheLog() {
    if (QStandardPaths::findExecutable("xvfb-run").isEmpty() ||
        QStandardPaths::findExecutable("xdotool").isEmpty()) {
      QSKIP("needs xvfb-run and xdotool (scripts/setup-debian.sh installs them)");
    }
    const QString log = kit::Folders().Path("stopped.gps");
    QSettings("Krel", "TorvexDemo").setValue("Logging/FileName", log);
    const QString script = kit::Folders().Path("sigterm.sh");
    {
      QFile f(script);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(kScenario);
    }
    bool finished = false;
    const QByteArray said =
        kit::RunUnderXvfb(script, {QStringLiteral(MIRAVO_BINARY), log}, finished);
    QVERIFY2(finished, said.constData());
    QVERIFY2(said.contains("log opened") && said.contains("miravo exit=0"), said.constData());
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    const qsizetype closing = content.lastIndexOf("\r\n\r\nLog file closed ");
    QVERIFY2(closing > 0, content.constData());
    QVERIFY2(content.endsWith("\r\n"), content.constData());
  }
};

MIRAVO_GUI_TEST_MAIN(ProgramStartStopTest)

#include "program_start_stop_test.moc"
