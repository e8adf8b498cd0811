// miravo --serve: the program listens as asked, remembers it in the profile
// for the next start, and forgets it with --serve off. Each run ends by SIGTERM.
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include "gui/gui_kit.h"
#include "tests/support/net.h"

namespace {

QString Remembered() {
  QSettings s("Krel", "TorvexDemo");
  s.sync();
  return s.value("Network/Serve").toString();
}

}  // namespace

class NetServeTest : public QObject {
  Q_OBJECT

 private slots:
  void listensRemembersAndForgets() {
    const testsupport::ReservedPort reserved;
    const int port = reserved.port();
    const QString spec = QStringLiteral("nmea:%1").arg(port);
    {
      QProcess program;
      program.start(QStringLiteral(MIRAVO_BINARY), {"--serve", spec});
      QTRY_VERIFY_WITH_TIMEOUT(testsupport::Accepts(port), 20000);
      kit::EndProgram(program);
    }
    QCOMPARE(Remembered(), spec);
    {
      // No option: the profile's servers.
      QProcess program;
      program.start(QStringLiteral(MIRAVO_BINARY), {});
      QTRY_VERIFY_WITH_TIMEOUT(testsupport::Accepts(port), 20000);
      kit::EndProgram(program);
    }
    {
      QProcess program;
      program.setProcessChannelMode(QProcess::MergedChannels);
      program.start(QStringLiteral(MIRAVO_BINARY), {"--serve", "gga:1"});
      QVERIFY(program.waitForFinished(20000));
      QCOMPARE(program.exitCode(), 2);
      QVERIFY2(program.readAll().contains("FORMAT:[HOST:]PORT"), "says what is expected");
      QCOMPARE(Remembered(), spec);
    }
    {
      QProcess program;
      program.start(QStringLiteral(MIRAVO_BINARY), {"--serve", "off"});
      QTRY_VERIFY_WITH_TIMEOUT(Remembered().isEmpty(), 20000);
      // Running without a server: the port it served before is not listened on.
      QVERIFY(program.state() == QProcess::Running);
      QVERIFY(!testsupport::Accepts(port));
      kit::EndProgram(program);
    }
  }
};

MIRAVO_GUI_TEST_MAIN(NetServeTest)

#include "net_serve_test.moc"
