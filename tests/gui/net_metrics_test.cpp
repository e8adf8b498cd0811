// miravo --metrics: the program serves the figures as asked, remembers the
// endpoint and its label in the profile for the next start, forgets it with
// --metrics off, refuses a wrong address; the workbench's status bar shows the
// endpoint and why it does not listen. Each run ends by SIGTERM.
#include <unistd.h>

#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QStatusBar>
#include <QtTest>

#include <string>

#include "app/workbench_status.h"
#include "gui/gui_kit.h"
#include "tests/support/net.h"

namespace {

// Polled by QTRY until the program listens. It returns true only once /metrics holds the port-open
// series carrying the given receiver label.
bool Serves(int port, const char* receiver) {
  return testsupport::HttpGet(port, "/metrics")
             .find(std::string("miravo_port_open{receiver=\"") + receiver + "\"}") !=
         std::string::npos;
}

// Reads Network/<key> from the profile the program writes. sync() rereads the store so that a
// value written by the child process is seen.
QString Remembered(const char* key) {
  QSettings s("Krel", "TorvexDemo");
  s.sync();
  return s.value(QStringLiteral("Network/%1").arg(QLatin1String(key))).toString();
}

}  // namespace

class NetMetricsTest : public QObject {
  Q_OBJECT

 private slots:
  void servesRemembersAndForgets() {
    const testsupport::ReservedPort reserved;
    const int port = reserved.port();
    // The program is asked to serve this address, and the profile must then hold it exactly as
    // given.
    const QString address = QStringLiteral("127.0.0.1:%1").arg(port);
    {
      QProcess program;
      program.start(QStringLiteral(MIRAVO_BINARY),
                    {"--metrics", address, "--metrics-receiver", "roof"});
      QTRY_VERIFY_WITH_TIMEOUT(Serves(port, "roof"), 20000);
      kit::EndProgram(program);
    }
    QCOMPARE(Remembered("Metrics"), address);
    QCOMPARE(Remembered("MetricsReceiver"), QStringLiteral("roof"));
    {
      // No option: the profile's endpoint and label.
      QProcess program;
      // With no options, the endpoint and label come back from the profile that the first run
      // wrote.
      program.start(QStringLiteral(MIRAVO_BINARY), {});
      QTRY_VERIFY_WITH_TIMEOUT(Serves(port, "roof"), 20000);
      kit::EndProgram(program);
    }
    struct Refused {
      QStringList args;
      const char* says;
    };
    // Each refusal must exit with code 2, print its reason and leave the remembered endpoint
    // unchanged. Merged channels let the reason be found on either output.
    const Refused refused[] = {
        {{"--metrics", "localhost:99999"}, "the port is a number from 0 to 65535"},
        {{"--metrics-receiver", "mast"}, "--metrics-receiver goes with --metrics"},
    };
    for (const Refused& r : refused) {
      QProcess program;
      program.setProcessChannelMode(QProcess::MergedChannels);
      program.start(QStringLiteral(MIRAVO_BINARY), r.args);
      QVERIFY(program.waitForFinished(20000));
      QCOMPARE(program.exitCode(), 2);
      QVERIFY2(program.readAll().contains(r.says), r.says);
      QCOMPARE(Remembered("Metrics"), address);
    }
    {
      QProcess program;
      program.start(QStringLiteral(MIRAVO_BINARY), {"--metrics", "off"});
      // With --metrics off, the profile entry is cleared while the program keeps running, and
      // nothing answers on the old port.
      QTRY_VERIFY_WITH_TIMEOUT(Remembered("Metrics").isEmpty(), 20000);
      QVERIFY(program.state() == QProcess::Running);
      QVERIFY(testsupport::HttpGet(port, "/metrics").empty());
      kit::EndProgram(program);
    }
  }

  // An endpoint without an error shows host and port, a tooltip naming --metrics off, and no
  // style. With an error, the text says not listening, the tooltip gives the reason and a style
  // marks the label. An empty endpoint hides the label again.
  void statusBarShowsTheEndpoint() {
    QStatusBar bar;
    CWorkbenchStatus status(&bar);
    QVERIFY(status.Text(CWorkbenchStatus::Metrics).isEmpty());
    QVERIFY(status.Label(CWorkbenchStatus::Metrics)->isHidden());
    status.SetMetricsEndpoint({QStringLiteral("http://127.0.0.1:9100/metrics"), QString()});
    QCOMPARE(status.Text(CWorkbenchStatus::Metrics), QStringLiteral("Metrics 127.0.0.1:9100"));
    QVERIFY(status.Label(CWorkbenchStatus::Metrics)->toolTip().contains("--metrics off"));
    QVERIFY(status.Label(CWorkbenchStatus::Metrics)->styleSheet().isEmpty());
    status.SetMetricsEndpoint(
        {QStringLiteral("http://127.0.0.1:9100/metrics"), QStringLiteral("address in use")});
    QCOMPARE(status.Text(CWorkbenchStatus::Metrics), QStringLiteral("Metrics not listening"));
    QVERIFY(status.Label(CWorkbenchStatus::Metrics)->toolTip().contains("address in use"));
    QVERIFY(!status.Label(CWorkbenchStatus::Metrics)->styleSheet().isEmpty());
    status.SetMetricsEndpoint({});
    QVERIFY(status.Label(CWorkbenchStatus::Metrics)->isHidden());
  }
};

MIRAVO_GUI_TEST_MAIN(NetMetricsTest)

#include "net_metrics_test.moc"
