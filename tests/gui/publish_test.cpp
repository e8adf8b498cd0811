// miravo --publish against a real mosquitto: the program says "online" on the
// broker's retained status topic and "offline" when it ends, remembers the
// broker for the next start and forgets it with --publish off; the workbench's
// status bar shows the broker's state, in the warning colour while it is away.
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
#include "tests/support/net.h"

namespace {

const char kMosquitto[] = "/usr/sbin/mosquitto";
const char kSub[] = "/usr/bin/mosquitto_sub";

// The test's own broker on a free loopback port.
class Broker {
 public:
  Broker() : m_port(m_reserved.port()) {
    QFile config(kit::Folders().Path("mosquitto.conf"));
    if (config.open(QIODevice::WriteOnly))
      config.write(QString("listener %1 127.0.0.1\npersistence false\nallow_anonymous true\n")
                       .arg(m_port)
                       .toUtf8());
  }
  ~Broker() { Stop(); }
  bool Start() {
    m_process.start(kMosquitto, {"-c", kit::Folders().Path("mosquitto.conf")});
    return QTest::qWaitFor([this] { return testsupport::Accepts(m_port); }, 20000);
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
  // Held while the broker lives: mosquitto listens with SO_REUSEADDR and takes it.
  testsupport::ReservedPort m_reserved;
  int m_port;
  QProcess m_process;
};

QString Remembered() {
  QSettings s("Krel", "TorvexDemo");
  s.sync();
  return s.value("Publish/Url").toString();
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
      kit::EndProgram(program);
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
      kit::EndProgram(program);
    }
    {
      QProcess program;
      program.start(QStringLiteral(MIRAVO_BINARY), {"--publish", "off"});
      QTRY_VERIFY_WITH_TIMEOUT(Remembered().isEmpty(), 20000);
      kit::EndProgram(program);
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
