// miravo --serve: the program listens as asked, remembers it in the profile
// for the next start, and forgets it with --serve off. Each run ends by SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QSettings>
#include <QtTest>

#include "gui/gui_kit.h"

namespace {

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
    const int port = FreePort();
    const QString spec = QStringLiteral("nmea:%1").arg(port);
    {
      QProcess program;
      program.start(QStringLiteral(MIRAVO_BINARY), {"--serve", spec});
      QTRY_VERIFY_WITH_TIMEOUT(Accepts(port), 20000);
      // SIGTERM during start-up's port dialog: the orderly way out.
      program.terminate();
      QVERIFY(program.waitForFinished(20000));
      QCOMPARE(program.exitStatus(), QProcess::NormalExit);
      QCOMPARE(program.exitCode(), 0);
    }
    QCOMPARE(Remembered(), spec);
    {
      // No option: the profile's servers.
      QProcess program;
      program.start(QStringLiteral(MIRAVO_BINARY), {});
      QTRY_VERIFY_WITH_TIMEOUT(Accepts(port), 20000);
      program.terminate();
      QVERIFY(program.waitForFinished(20000));
      QCOMPARE(program.exitStatus(), QProcess::NormalExit);
      QCOMPARE(program.exitCode(), 0);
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
      QVERIFY(!Accepts(port));
      program.terminate();
      QVERIFY(program.waitForFinished(20000));
      QCOMPARE(program.exitStatus(), QProcess::NormalExit);
      QCOMPARE(program.exitCode(), 0);
    }
  }
};

MIRAVO_GUI_TEST_MAIN(NetServeTest)

#include "net_serve_test.moc"
