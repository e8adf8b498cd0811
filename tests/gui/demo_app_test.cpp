// Start-up: the first-start port links, the normal start, and the start whose
// receiver link did not come up.
#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include "app/demo_app.h"
#include "app/main_frame.h"
#include "app/port_links.h"
#include "app/workbench.h"
#include "gui/gui_kit.h"
#include "views/demo_settings.h"

class DemoAppTest : public QObject {
  Q_OBJECT

  // Runs `body` with the ports folder and the by-id folder moved elsewhere.
  template <typename F>
  void WithFolders(const QString& ports, const QString& byId, F body) {
    const QByteArray oldPorts = qgetenv("KREL_PORT_DIR");
    const QByteArray oldById = qgetenv("KREL_SERIAL_BY_ID");
    qputenv("KREL_PORT_DIR", ports.toLocal8Bit());
    qputenv("KREL_SERIAL_BY_ID", byId.toLocal8Bit());
    body();
    qputenv("KREL_PORT_DIR", oldPorts);
    qputenv("KREL_SERIAL_BY_ID", oldById);
  }

 private slots:
  void firstStartLinksTheDevicesInOrder() {
    QTemporaryDir dir;
    const QString byId = dir.filePath("by-id");
    QVERIFY(QDir().mkpath(byId));
    for (const char* name : {"usb-Zeta_GPS-if00", "usb-Alpha_GPS-if00", "usb-Mid_GPS-if00"}) {
      QFile f(byId + "/" + name);
      QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString ports = dir.filePath("fresh/ports");
    WithFolders(ports, byId, [] { LinkSerialPortsOnFirstStart(); });
    QCOMPARE(QFileInfo(ports + "/COM1").symLinkTarget(), byId + "/usb-Alpha_GPS-if00");
    QCOMPARE(QFileInfo(ports + "/COM2").symLinkTarget(), byId + "/usb-Mid_GPS-if00");
    QCOMPARE(QFileInfo(ports + "/COM3").symLinkTarget(), byId + "/usb-Zeta_GPS-if00");
    const auto all = QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot;
    QCOMPARE(QDir(ports).entryList(all).size(), 3);

    // Afterwards the folder is the user's: a removed link stays removed.
    QVERIFY(QFile::remove(ports + "/COM2"));
    WithFolders(ports, byId, [] { LinkSerialPortsOnFirstStart(); });
    QVERIFY(!QFileInfo(ports + "/COM2").isSymLink());
  }

  void firstStartWithoutDevicesMakesAnEmptyFolder() {
    QTemporaryDir dir;
    const QString ports = dir.filePath("ports");
    WithFolders(ports, dir.filePath("no-by-id"), [] { LinkSerialPortsOnFirstStart(); });
    QVERIFY(QFileInfo(ports).isDir());
    QVERIFY(QDir(ports).isEmpty(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot));
  }

  void startShowsTheWindowThenTheOpenPortDialogOnce() {
    QStringList dialogs;
    kit::MessageBoxScript recorder;
    kit::WhenShown<QDialog> anyDialog([&](QDialog* w) {
      dialogs << w->metaObject()->className();
      w->reject();
    });
    CDemoApp app;
    QVERIFY(app.InitInstance());
    QVERIFY(app.MainFrame()->isVisible());
    QVERIFY(recorder.boxes.isEmpty());
    QCOMPARE(dialogs, QStringList({"COpenPortDlg"}));
    // A clean profile: the defaults are in place.
    QCOMPARE(g_settings.gpsBaud, 38400);
    QCOMPARE(g_settings.logFileName, QString("krelchip.gps"));
    QCOMPARE(g_pGpsFeed->m_bPortOpen.load(), 0);  // no port without the user
  }

  // --workbench shows it for the run only; --record records from before the
  // port opens, and a capture that cannot be made ends the start.
  void commandLineWorkbenchAndRecord() {
    QTemporaryDir dir;
    kit::MessageBoxScript recorder;
    kit::WhenShown<QDialog> openPort([](QDialog* w) { w->reject(); });
    {
      CDemoApp app;
      app.SetWorkbenchOptions(true, dir.filePath("start.krc"));
      QVERIFY(app.InitInstance());
      QVERIFY(app.MainFrame()->Workbench()->IsOn());
      QVERIFY(app.MainFrame()->Workbench()->IsRecording());
      QVERIFY(QFileInfo(dir.filePath("start.krc")).size() > 0);  // its header
      QVERIFY(!CProfile().value("Display/Workbench").toBool());
    }
    CDemoApp app;
    app.SetWorkbenchOptions(false, dir.filePath("missing/start.krc"));
    QVERIFY(!app.InitInstance());
    QVERIFY(!app.MainFrame()->Workbench()->IsOn());
    QVERIFY(!app.MainFrame()->Workbench()->IsRecording());
  }

  void linkThatDidNotStartEndsTheProgram() {
    kit::MessageBoxScript recorder;
    CDemoApp app;
    QVERIFY(g_pGpsFeed == &app.Feed());
    g_pGpsFeed = nullptr;  // as if the relay had not started
    const bool started = app.InitInstance();
    const bool shown = app.MainFrame()->isVisible();
    const bool canOpen = app.MainFrame()->Action(ID_OPEN_GPS_PORT)->isEnabled();
    const bool canLog = app.MainFrame()->Action(ID_START_LOGGING)->isEnabled();
    g_pGpsFeed = &app.Feed();  // the link's own shut-down looks for itself
    QVERIFY(!started);
    QVERIFY(shown);
    QVERIFY(!canOpen);
    QVERIFY(!canLog);
    QCOMPARE(recorder.boxes.size(), 1);
    QCOMPARE(recorder.boxes[0].text, QString("Could not start Miravo"));
    QCOMPARE(recorder.boxes[0].caption, QString("TorvexDemo"));
    QCOMPARE(recorder.boxes[0].icon, QMessageBox::Critical);
  }
};

MIRAVO_GUI_TEST_MAIN(DemoAppTest)
#include "demo_app_test.moc"
