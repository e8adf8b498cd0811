// miravo --publish against a real mosquitto: the program says "online" on the
// broker's retained status topic and "offline" when it ends, remembers the
// broker for the next start and forgets it with --publish off; the workbench's
// status bar shows the broker's state, in the warning colour while it is away.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include "app/demo_app.h"
#include "app/main_frame.h"
#include "app/open_port_dlg.h"
#include "app/workbench.h"
#include "app/workbench_status.h"
#include "gui/gui_kit.h"

namespace {

const char kMosquitto[] = "/usr/sbin/mosquitto";
const char kSub[] = "/usr/bin/mosquitto_sub";

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
  close(fd);
  return ntohs(at.sin_port);
}

bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  close(fd);
  return ok;
}

// The test's own broker on a free loopback port.
class Broker {
 public:
  Broker() : m_port(FreePort()) {
    QFile config(kit::Folders().Path("mosquitto.conf"));
    if (config.open(QIODevice::WriteOnly))
      config.write(QString("listener %1 127.0.0.1\npersistence false\nallow_anonymous true\n")
                       .arg(m_port)
                       .toUtf8());
  }
  ~Broker() { Stop(); }
  bool Start() {
    m_process.start(kMosquitto, {"-c", kit::Folders().Path("mosquitto.conf")});
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && !Accepts(m_port)) QTest::qWait(50);
    return Accepts(m_port);
  }
  void Stop() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();
    m_process.waitForFinished(20000);
  }
  int port() const { return m_port; }
  QString Url(const QString& prefix) const {
    return QString("mqtt://127.0.0.1:%1/%2").arg(m_port).arg(prefix);
  }
  // The retained status, "" when none comes within a few seconds.
  QString Status(const QString& prefix) const {
    QProcess sub;
    sub.start(kSub, {"-V", "mqttv5", "-p", QString::number(m_port), "-t", prefix + "/status", "-C",
                     "1", "-W", "5"});
    sub.waitForFinished(20000);
    return QString::fromUtf8(sub.readAllStandardOutput()).trimmed();
  }

 private:
  int m_port;
  QProcess m_process;
};

QString Remembered() {
  QSettings s("Krel", "TorvexDemo");
  s.sync();
  return s.value("Publish/Url").toString();
}

void EndProgram(QProcess& program) {
  // SIGTERM during start-up's port dialog: the orderly way out.
  program.terminate();
  QVERIFY(program.waitForFinished(20000));
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), 0);
}

}  // namespace

class PublishTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    if (access(kMosquitto, X_OK) != 0 || access(kSub, X_OK) != 0)
      QSKIP("needs mosquitto and mosquitto-clients (scripts/setup-debian.sh installs them)");
  }

  void publishesRemembersAndForgets() {
    Broker broker;
    QVERIFY(broker.Start());
    const QString url = broker.Url("lab/gui");
    {
      QProcess program;
      program.start(QStringLiteral(MIRAVO_BINARY), {"--publish", url, "--publish-frames"});
      QTRY_VERIFY_WITH_TIMEOUT(broker.Status("lab/gui").contains("\"state\":\"online\""), 30000);
      EndProgram(program);
      // A clean goodbye: offline, with the run's last frames message (none: 0).
      QVERIFY2(broker.Status("lab/gui").startsWith("{\"state\":\"offline\",\"run\":\"") &&
                   broker.Status("lab/gui").endsWith("\"last_seq\":0}"),
               qPrintable(broker.Status("lab/gui")));
    }
    QCOMPARE(Remembered(), url);
    QCOMPARE(QSettings("Krel", "TorvexDemo").value("Publish/Frames").toInt(), 1);
    {
      // No option: the profile's broker.
      QProcess program;
      program.start(QStringLiteral(MIRAVO_BINARY), {});
      QTRY_VERIFY_WITH_TIMEOUT(broker.Status("lab/gui").contains("\"state\":\"online\""), 30000);
      EndProgram(program);
    }
    {
      QProcess program;
      program.start(QStringLiteral(MIRAVO_BINARY), {"--publish", "off"});
      QTRY_VERIFY_WITH_TIMEOUT(Remembered().isEmpty(), 20000);
      EndProgram(program);
    }
    QVERIFY(Remembered().isEmpty());
  }

  void statusBarShowsTheBroker() {
    Broker broker;
    QVERIFY(broker.Start());
    QSettings("Krel", "TorvexDemo").setValue("Publish/Url", broker.Url("lab/bar"));
    {
      CDemoApp app;
      app.SetWorkbenchOptions(true, QString());
      {
        kit::WhenShown<COpenPortDlg> cancel([](COpenPortDlg* dialog) { dialog->reject(); });
        QVERIFY(app.InitInstance());
      }
      CWorkbenchStatus* status = app.MainFrame()->Workbench()->Status();
      QTRY_COMPARE_WITH_TIMEOUT(status->Text(CWorkbenchStatus::Broker),
                                QString("Broker online, 0 dropped"), 20000);
      QVERIFY(status->Label(CWorkbenchStatus::Broker)->styleSheet().isEmpty());
      QVERIFY(status->Label(CWorkbenchStatus::Broker)->toolTip().contains(broker.Url("lab/bar")));
      broker.Stop();
      QTRY_VERIFY_WITH_TIMEOUT(status->Text(CWorkbenchStatus::Broker).startsWith("Broker away"),
                               20000);
      QVERIFY(!status->Label(CWorkbenchStatus::Broker)->styleSheet().isEmpty());
    }
    QSettings("Krel", "TorvexDemo").remove("Publish");
  }

  // Nothing remembered: no field.
  void noBrokerNoField() {
    QSettings("Krel", "TorvexDemo").remove("Publish");
    CDemoApp app;
    app.SetWorkbenchOptions(true, QString());
    {
      kit::WhenShown<COpenPortDlg> cancel([](COpenPortDlg* dialog) { dialog->reject(); });
      QVERIFY(app.InitInstance());
    }
    CWorkbenchStatus* status = app.MainFrame()->Workbench()->Status();
    QVERIFY(status->Text(CWorkbenchStatus::Broker).isEmpty());
    QVERIFY(status->Label(CWorkbenchStatus::Broker)->isHidden());
  }
};

MIRAVO_GUI_TEST_MAIN(PublishTest)

#include "publish_test.moc"
