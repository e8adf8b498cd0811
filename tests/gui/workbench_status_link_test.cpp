// The status bar's port and network fields on real links: a network server
// that cannot listen is told in the warning colour with its reason, the
// remembered servers are listed in the tooltip; a port behind a TCP bridge
// (a real ser2net) shows its address, and a lost bridge "Connection lost,
// reconnecting" until data flows again; and no text, however long, widens
// the window.
#include <unistd.h>

#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QStatusBar>
#include <memory>

#include "app/main_frame.h"
#include "app/net_serve.h"
#include "app/play_controls.h"
#include "app/workbench.h"
#include "app/workbench_status.h"
#include "gui_kit.h"
#include "link/net_server.h"
#include "tests/support/net.h"
#include "tests/support/process.h"
#include "views/demo_settings.h"
#include "views/feed_doc.h"

namespace {

// For a person to look at: MIRAVO_TEST_PICTURES names a folder.
void Picture(QWidget& window, const char* name) {
  const QString folder = qEnvironmentVariable("MIRAVO_TEST_PICTURES");
  if (folder.isEmpty()) return;
  // Laid out as the event loop would before painting.
  QCoreApplication::processEvents();
  window.grab().save(QString("%1/%2.png").arg(folder, name));
}

bool Amber(const QLabel* label) { return label->styleSheet().contains("color"); }

// ser2net serving a device on 127.0.0.1:port, with a config file of its own.
class Bridge {
 public:
  Bridge(const QString& device, int port) : port_(port) {
    config_ = kit::Folders().Path("ser2net.yaml");
    QFile file(config_);
    if (file.open(QIODevice::WriteOnly)) {
      file.write(QStringLiteral("connection: &receiver\n"
                                "  accepter: tcp,127.0.0.1,%1\n"
                                "  connector: serialdev,%2,57600n81,local\n"
                                "  options:\n"
                                "    kickolduser: true\n")
                     .arg(port)
                     .arg(device)
                     .toUtf8());
    }
  }
  ~Bridge() { Stop(); }
  // Started and accepting connections. A plain fork, not QProcess: it starts
  // while the reader thread runs, and QProcess's child shares the parent's
  // memory until it runs ser2net, which the thread checker takes for the
  // test's own thread closing descriptors.
  bool Start() {
    testsupport::ChildOptions options;
    options.error.clear();
    process_ = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"/usr/sbin/ser2net", "-n", "-u", "-c", config_.toStdString(), "-P",
                                 kit::Folders().Path("ser2net.pid").toStdString()},
        options);
    return QTest::qWaitFor([this] { return testsupport::Accepts(port_); }, 20000);
  }
  void Stop() {
    if (process_ == nullptr) return;
    process_->Stop();
    process_.reset();
  }

 private:
  int port_;
  QString config_;
  std::unique_ptr<testsupport::ChildProcess> process_;
};

}  // namespace

class WorkbenchStatusLinkTest : public QObject {
  Q_OBJECT

  // The data store and the receiver link; made before anything that reads them.
  CGpsFeed feed_;

 private slots:
  void initTestCase() {
    QVERIFY(g_pGpsFeed == &feed_);
    SetZoom(1);
    g_settings.LoadSettings();
  }

  void networkServersAndWhyOneDoesNotListen() {
    CFeedDoc doc;
    CMainFrame frame(&doc);
    frame.SetWorkbench(true, false);
    CWorkbench* bench = frame.Workbench();
    frame.show();
    CWorkbenchStatus* status = bench->Status();
    QLabel* field = status->Label(CWorkbenchStatus::Network);
    testsupport::ReservedPort taken;
    QVERIFY(taken.Listen());
    QVERIFY(taken.port() != 0);
    const QString held = QString("127.0.0.1:%1").arg(taken.port());
    const QString refusal = QString(
                                "not listening: cannot listen on 127.0.0.1 port %1: Address "
                                "already in use; free the port")
                                .arg(taken.port());
    struct Case {
      const char* name;
      QStringList specs;
      QString text;
      bool warning;
      QStringList tooltipHas;
    };
    const Case cases[] = {
        {"one of two ports taken",
         {"nmea:" + held, "krel:127.0.0.1:0"},
         "Network clients 0, 1 of 2 servers not listening",
         true,
         {"miravo --serve off forgets", "nmea:" + held + ": " + refusal, "krel:127.0.0.1:"}},
        {"the only port taken",
         {"krel:" + held},
         "Network server not listening",
         true,
         {"krel:" + held + ": " + refusal}},
        {"both taken",
         {"krel:" + held, "nmea:" + held},
         "Network servers not listening",
         true,
         {"krel:" + held + ": " + refusal, "nmea:" + held + ": " + refusal}},
        {"all listening", {"nmea:0"}, "Network clients 0", false, {"nmea:127.0.0.1:"}},
    };
    for (const Case& c : cases) {
      SaveServeSettings({c.specs, false, 4});
      NetHub hub(NetServeLog);
      const QList<ServedServer> servers = StartNetworkServers(hub);
      status->SetNetworkServers(servers, &hub);
      bench->OnSecond();
      QVERIFY2(status->Text(CWorkbenchStatus::Network) == c.text,
               qPrintable(QString("%1: %2").arg(c.name, status->Text(CWorkbenchStatus::Network))));
      QVERIFY2(Amber(field) == c.warning, c.name);
      if (&c == &cases[0]) Picture(frame, "status_bar_server_not_listening");
      for (const QString& part : c.tooltipHas)
        QVERIFY2(field->toolTip().contains(part),
                 qPrintable(QString("%1: %2 not in %3").arg(c.name, part, field->toolTip())));
      // Those that listen are listed with the port they got.
      QCOMPARE(servers.size(), c.specs.size());
      for (const ServedServer& server : servers) {
        if (!server.problem.isEmpty()) continue;
        QVERIFY2(!server.spec.endsWith(":0"), qPrintable(server.spec));
        QVERIFY2(field->toolTip().contains(server.spec + ": listening"), qPrintable(server.spec));
      }
      StopNetworkServers(hub);
      status->SetNetworkServers({});
      bench->OnSecond();
      QVERIFY2(status->Text(CWorkbenchStatus::Network).isEmpty(), c.name);
      QVERIFY2(!Amber(field), c.name);
    }
    SaveServeSettings({});
  }

  // krel sim on COM1, ser2net serving it, COM2 the bridge's entry.
  void portBehindABridgeAndTheBridgeLost() {
    if (access("/usr/sbin/ser2net", X_OK) != 0)
      QSKIP("ser2net is not installed (scripts/setup-debian.sh installs it)");
    kit::SimReceiver sim(1);
    QVERIFY(sim.WaitReady());
    const QString device = QFileInfo(kit::Folders().Ports() + "/COM1").symLinkTarget();
    const testsupport::ReservedPort bridgeReserved;
    const int bridgePort = bridgeReserved.port();
    Bridge bridge(device, bridgePort);
    QVERIFY(bridge.Start());
    {
      QFile entry(kit::Folders().Ports() + "/COM2");
      QVERIFY(entry.open(QIODevice::WriteOnly));
      entry.write(QString("tcp://127.0.0.1:%1\n").arg(bridgePort).toUtf8());
    }
    CFeedDoc doc;
    CMainFrame frame(&doc);
    frame.SetWorkbench(true, false);
    CWorkbench* bench = frame.Workbench();
    frame.show();
    CWorkbenchStatus* status = bench->Status();
    QLabel* port = status->Label(CWorkbenchStatus::Port);
    g_settings.gpsPort = 2;
    g_settings.gpsBaud = 57600;
    g_settings.nmeaBaud = 4800;
    QCOMPARE(feed_.OpenPort(2, 57600, 4800, 0), 0u);
    const QString address = QString("COM2 tcp://127.0.0.1:%1").arg(bridgePort);
    auto says = [&](const QString& text) {
      bench->OnSecond();
      return status->Text(CWorkbenchStatus::Port) == text;
    };
    QVERIFY2(says(address), qPrintable(status->Text(CWorkbenchStatus::Port)));
    QVERIFY2(!Amber(port), qPrintable(port->styleSheet()));
    QVERIFY2(port->toolTip().contains("COM2 is a TCP bridge at tcp://127.0.0.1:"),
             qPrintable(port->toolTip()));

    // The bridge goes: told until the receiver's data comes again.
    bridge.Stop();
    const QString lost = "Connection lost, reconnecting to " + address;
    QTRY_VERIFY2_WITH_TIMEOUT(says(lost), qPrintable(status->Text(CWorkbenchStatus::Port)), 20000);
    QVERIFY(Amber(port));
    Picture(frame, "status_bar_bridge_lost");
    QVERIFY2(port->toolTip().contains("this clears once data flows"), qPrintable(port->toolTip()));
    QVERIFY(bridge.Start());
    QTRY_VERIFY2_WITH_TIMEOUT(says(address), qPrintable(status->Text(CWorkbenchStatus::Port)),
                              30000);
    QVERIFY(!Amber(port));
    feed_.ClosePort();
    QVERIFY(says("GPS port closed"));
    QFile::remove(kit::Folders().Ports() + "/COM2");
  }

  void longTextsNeverWidenTheWindow() {
    CFeedDoc doc;
    CMainFrame frame(&doc);
    frame.SetWorkbench(true, false);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    CWorkbench* bench = frame.Workbench();
    CWorkbenchStatus* status = bench->Status();
    bench->OnSecond();
    QCoreApplication::processEvents();
    const int width = frame.width();
    const QString name = QString("a-capture-of-a-long-drive-with-a-long-name-%1.krc")
                             .arg(QString(120, QLatin1Char('x')));
    status->SetRecording({kit::Folders().Path(name), 0, "the disk is full"});
    CPlayControls::Info playing;
    playing.playing = true;
    playing.file = "/data/" + name;
    playing.positionNs = 3725'500'000'000ULL;
    playing.durationNs = 7200'000'000'000ULL;
    playing.speed = 4;
    bench->SetPlaying(playing);
    frame.layout()->activate();
    QCoreApplication::processEvents();
    QCOMPARE(frame.width(), width);
    QVERIFY2(frame.minimumSizeHint().width() <= width,
             qPrintable(QString::number(frame.minimumSizeHint().width())));
    for (CWorkbenchStatus::Field field : {CWorkbenchStatus::Port, CWorkbenchStatus::Capture}) {
      QLabel* label = status->Label(field);
      QVERIFY2(label->width() < label->fontMetrics().horizontalAdvance(label->text()),
               qPrintable(label->text()));
      QCOMPARE(label->toolTip(), label->text());
    }
    // The long ones are cut first: a short field stays whole.
    QLabel* log = status->Label(CWorkbenchStatus::Log);
    QVERIFY2(log->width() >= log->fontMetrics().horizontalAdvance(log->text()),
             qPrintable(QString("%1: %2").arg(log->text()).arg(log->width())));
    Picture(frame, "status_bar_long_texts");
    bench->ClearPlaying();
    status->SetRecording({});
  }
};

MIRAVO_GUI_TEST_MAIN(WorkbenchStatusLinkTest)

#include "workbench_status_link_test.moc"
