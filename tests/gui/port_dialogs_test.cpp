// The Open GPS Port dialog on real widgets, with receivers on pseudo-terminals,
// the profile in a temporary folder and the real GPS session behind it; and the
// links both port dialogs make for devices plugged in later.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QtTest>
#include <memory>

#include "app/aux_port_dlg.h"
#include "app/open_port_dlg.h"
#include "gui/gui_kit.h"
#include "link/gps_feed.h"
#include "link/relay.h"
#include "views/demo_settings.h"

namespace {}  // namespace

class PortDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    feed_ = std::make_unique<CGpsFeed>();
    QVERIFY(g_pGpsFeed != nullptr);
  }
  void cleanupTestCase() { feed_.reset(); }

  void init() { kit::ResetPortsAndProfile(); }

  // Free ports are listed; a dangling link and a port another process holds are
  // not, and the note under the list says who holds the busy one.
  void openDialogListsFreePortsAndPresets() {
    testsupport::PtyDevice com1(kit::PortsPath(), 1), com3(kit::PortsPath(), 3),
        com4(kit::PortsPath(), 4);
    kit::Folders().LinkDangling(2);
    QProcess other;
    other.start(QStringLiteral(MIRAVO_KREL_BINARY), {"run", "--gps", "4"});
    // The other program holds COM4 once its switch sentence arrives.
    QVERIFY(kit::ReadUntil(com4, [](const QByteArray& b) {
              return b.contains("$PKRL100");
            }).contains("$PKRL100"));
    g_settings.gpsPort = 3;
    g_settings.gpsBaud = 57600;
    g_settings.nmeaBaud = 9600;
    g_settings.resetOnClose = 1;

    COpenPortDlg dlg;
    dlg.show();
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Open GPS Port"));
    auto* ports = kit::Child<QComboBox>(&dlg, "portList");
    QCOMPARE(kit::Entries(ports), QStringList({"COM1:", "COM3:"}));
    QCOMPARE(ports->currentText(), QStringLiteral("COM3:"));
    const QStringList bauds{"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};
    QCOMPARE(kit::Entries(kit::Child<QComboBox>(&dlg, "binaryBaudList")), bauds);
    QCOMPARE(kit::Entries(kit::Child<QComboBox>(&dlg, "nmeaBaudList")), bauds);
    QCOMPARE(kit::Child<QComboBox>(&dlg, "binaryBaudList")->currentText(), QStringLiteral("57600"));
    QCOMPARE(kit::Child<QComboBox>(&dlg, "nmeaBaudList")->currentText(), QStringLiteral("9600"));
    QVERIFY(kit::Child<QCheckBox>(&dlg, "resetOnClose")->isChecked());
    auto* note = kit::Child<QLabel>(&dlg, "noPortsNote");
    QVERIFY(note->isVisible());
    const QString busy = QStringLiteral(
                             "Device or resource busy; krel (process %1) holds it: "
                             "close that program first")
                             .arg(other.processId());
    QVERIFY2(note->text().startsWith(QStringLiteral("COM4 (")) && note->text().endsWith(busy),
             qPrintable(note->text()));
    dlg.reject();
    other.terminate();
    QVERIFY(other.waitForFinished(10000));
  }

  // With no port the list stays empty, the note names the ports folder, and
  // Open refuses.
  void openDialogWithoutPortsRefuses() {
    COpenPortDlg dlg;
    dlg.show();
    QCOMPARE(kit::Child<QComboBox>(&dlg, "portList")->count(), 0);
    auto* note = kit::Child<QLabel>(&dlg, "noPortsNote");
    QVERIFY(note->isVisible());
    QVERIFY2(note->text().contains(kit::Folders().Ports()), qPrintable(note->text()));
    kit::MessageBoxScript boxes;
    kit::Child<QPushButton>(&dlg, "openButton")->click();
    QCOMPARE(boxes.texts(), QStringList({"Please enter all fields."}));
    QCOMPARE(boxes.captions(), QStringList({"TorvexDemo"}));
    QCOMPARE(boxes.icons().value(0), QMessageBox::NoIcon);
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.m_openPort, 0);
    dlg.reject();
  }

  // A stored port or rate that is not in its list leaves that list without a
  // selection: Return is refused, nothing is opened and the profile keeps its
  // values. Chosen by hand, the port opens.
  void openDialogSelectsOnlyStoredValues_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("binary");
    QTest::addColumn<int>("nmea");
    QTest::addColumn<QString>("empty");
    QTest::newRow("port not linked") << 3 << 38400 << 4800 << QString("portList");
    QTest::newRow("binary rate not offered") << 1 << 12345 << 4800 << QString("binaryBaudList");
    QTest::newRow("NMEA rate not offered") << 1 << 38400 << 12345 << QString("nmeaBaudList");
    QTest::newRow("port and rate") << 3 << 12345 << 4800 << QString("portList binaryBaudList");
  }
  void openDialogSelectsOnlyStoredValues() {
    QFETCH(int, port);
    QFETCH(int, binary);
    QFETCH(int, nmea);
    QFETCH(QString, empty);
    testsupport::PtyDevice com1(kit::PortsPath(), 1);
    {
      QSettings profile(QStringLiteral("Krel"), QStringLiteral("TorvexDemo"));
      profile.setValue(QStringLiteral("Miravo/GPS Serial Port"), port);
      profile.setValue(QStringLiteral("Miravo/GPS Baud Rate"), binary);
      profile.setValue(QStringLiteral("Miravo/Original Baud Rate"), nmea);
    }
    g_settings.LoadSettings();
    g_settings.resetOnClose = 0;
    COpenPortDlg dlg;
    dlg.show();
    QCOMPARE(kit::Entries(kit::Child<QComboBox>(&dlg, "portList")), QStringList({"COM1:"}));
    for (const char* name : {"portList", "binaryBaudList", "nmeaBaudList"}) {
      QCOMPARE(kit::Child<QComboBox>(&dlg, name)->currentIndex() < 0,
               empty.split(' ').contains(QLatin1String(name)));
    }
    kit::MessageBoxScript boxes;
    QTest::keyClick(&dlg, Qt::Key_Return);
    QCOMPARE(boxes.texts(), QStringList({"Please enter all fields."}));
    QVERIFY(dlg.isVisible());
    QCOMPARE(g_pGpsFeed->m_bPortOpen.load(), 0);
    QCOMPARE(g_settings.gpsPort, port);
    QCOMPARE(kit::StoredInt("GPS Serial Port"), port);
    QCOMPARE(kit::StoredInt("GPS Baud Rate"), binary);
    QCOMPARE(kit::StoredInt("Original Baud Rate"), nmea);

    kit::Child<QComboBox>(&dlg, "portList")->setCurrentIndex(0);
    kit::Child<QComboBox>(&dlg, "binaryBaudList")->setCurrentText(QStringLiteral("38400"));
    kit::Child<QComboBox>(&dlg, "nmeaBaudList")->setCurrentText(QStringLiteral("4800"));
    QTest::keyClick(&dlg, Qt::Key_Return);
    QCOMPARE(boxes.texts().size(), 1);
    QVERIFY(!dlg.isVisible());
    QVERIFY(kit::ReadUntil(com1, [](const QByteArray& b) {
              return b.contains("*");
            }).startsWith("$PKRL100,0,38400,8,1,0*"));
    QCOMPARE(kit::StoredInt("GPS Serial Port"), 1);
    QCOMPARE(kit::StoredInt("GPS Baud Rate"), 38400);
  }

  // A port that is gone by the time Open is pressed: the message keeps the
  // fixed text and adds why; the choice is stored all the same.
  void openDialogFailureTellsWhyAndKeepsTheChoice_data() {
    QTest::addColumn<bool>("dangling");
    QTest::addColumn<QString>("reason");
    QTest::newRow("link removed") << false
                                  << QStringLiteral("there is no link COM2 in the ports folder");
    QTest::newRow("device gone") << true
                                 << QStringLiteral("points to a device that does not exist");
  }
  void openDialogFailureTellsWhyAndKeepsTheChoice() {
    QFETCH(bool, dangling);
    QFETCH(QString, reason);
    auto com2 = std::make_unique<testsupport::PtyDevice>(kit::PortsPath(), 2);
    g_settings.gpsPort = 2;
    COpenPortDlg dlg;
    dlg.show();
    QCOMPARE(kit::Child<QComboBox>(&dlg, "portList")->currentText(), QStringLiteral("COM2:"));
    com2->Unlink();
    com2.reset();
    if (dangling) kit::Folders().LinkDangling(2);
    g_settings.gpsPort = 1;
    kit::MessageBoxScript boxes;
    kit::Child<QPushButton>(&dlg, "openButton")->click();
    QCOMPARE(boxes.texts().size(), 1);
    QVERIFY2(boxes.texts()[0].startsWith("Could not open specified port. "),
             qPrintable(boxes.texts()[0]));
    QVERIFY2(boxes.texts()[0].contains(reason), qPrintable(boxes.texts()[0]));
    QVERIFY(dlg.isVisible());
    QCOMPARE(kit::StoredInt("GPS Serial Port"), 2);
    QCOMPARE(g_pGpsFeed->m_bPortOpen.load(), 0);
    QCOMPARE(dlg.m_openPort, 0);
    dlg.reject();
  }

  // Open switches the receiver to binary and closes the dialog; shown again,
  // the port this program now holds is listed although its probe fails.
  void openDialogOpensAndListsItsOwnPort() {
    testsupport::PtyDevice com1(kit::PortsPath(), 1), com5(kit::PortsPath(), 5);
    g_settings.gpsPort = 5;
    g_settings.gpsBaud = 19200;
    g_settings.nmeaBaud = 4800;
    COpenPortDlg dlg;
    dlg.show();
    kit::MessageBoxScript boxes;
    kit::Child<QPushButton>(&dlg, "openButton")->click();
    QCOMPARE(boxes.texts(), QStringList());
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.m_openPort, 5);
    QCOMPARE(g_pGpsFeed->m_bPortOpen.load(), 1);
    QVERIFY(kit::ReadUntil(com5, [](const QByteArray& b) {
              return b.contains("*");
            }).startsWith("$PKRL100,0,19200,8,1,0*"));
    QCOMPARE(kit::StoredInt("GPS Serial Port"), 5);
    QCOMPARE(kit::StoredInt("GPS Baud Rate"), 19200);

    dlg.show();
    QCOMPARE(kit::Entries(kit::Child<QComboBox>(&dlg, "portList")),
             QStringList({"COM1:", "COM5:"}));
    QCOMPARE(kit::Child<QComboBox>(&dlg, "portList")->currentText(), QStringLiteral("COM5:"));
    dlg.reject();
    // Held by this program but no longer as GPS port: a busy port like any other.
    COpenPortDlg other;
    other.show();
    QCOMPARE(kit::Entries(kit::Child<QComboBox>(&other, "portList")), QStringList({"COM1:"}));
    other.reject();
  }

  // A receiver plugged in after the first start: each showing of either
  // dialog links every device of the by-id folder that no entry leads to, to
  // the lowest free number, never replacing an entry, and says so.
  void dialogsLinkDevicesPluggedInLater() {
    testsupport::PtyDevice com1(kit::PortsPath(), 1), com3(kit::PortsPath(), 3);
    kit::Folders().LinkDangling(2);
    // COM1's device is in the by-id folder too; two are new.
    const QString byId = kit::Folders().ById();
    QVERIFY(QFile::link(kit::DevicePath(com1), byId + "/usb-Krel_GPS_A-if00"));
    testsupport::PtyDevice zeta(kit::LinkAt(byId + "/usb-Krel_GPS_Z-if00")),
        beta(kit::LinkAt(byId + "/usb-Krel_GPS_B-if00"));
    const auto note = [byId](std::initializer_list<std::pair<int, const char*>> links) {
      QStringList lines;
      for (const auto& [n, name] : links)
        lines << QStringLiteral("New link: COM%1 -> %2/%3").arg(n).arg(byId, QLatin1String(name));
      return lines.join('\n');
    };

    COpenPortDlg open;
    open.show();
    QCOMPARE(kit::Entries(kit::Child<QComboBox>(&open, "portList")),
             QStringList({"COM1:", "COM3:", "COM4:", "COM5:"}));
    QCOMPARE(QFileInfo(kit::Folders().Ports() + "/COM4").symLinkTarget(),
             byId + "/usb-Krel_GPS_B-if00");
    QCOMPARE(QFileInfo(kit::Folders().Ports() + "/COM5").symLinkTarget(),
             byId + "/usb-Krel_GPS_Z-if00");
    QVERIFY(QFileInfo(kit::Folders().Ports() + "/COM2").isSymLink());  // dangling, kept
    auto* openNote = kit::Child<QLabel>(&open, "noPortsNote");
    QCOMPARE(openNote->text(), note({{4, "usb-Krel_GPS_B-if00"}, {5, "usb-Krel_GPS_Z-if00"}}));
    QVERIFY(openNote->isVisible());
    open.reject();
    // Shown again: nothing new, nothing to say.
    open.show();
    QCOMPARE(kit::Entries(kit::Child<QComboBox>(&open, "portList")),
             QStringList({"COM1:", "COM3:", "COM4:", "COM5:"}));
    QVERIFY(!openNote->isVisible());
    open.reject();

    // The AUX dialog links too, leaving out the virtual driver's numbers.
    kit::Folders().WriteDriverSettings(6, 7);
    testsupport::PtyDevice gamma(kit::LinkAt(byId + "/usb-Krel_GPS_G-if00"));
    g_settings.auxMode = 0;
    kit::AuxDialog aux;
    aux->show();
    QCOMPARE(kit::Entries(kit::Child<QComboBox>(aux.get(), "portList")),
             QStringList({"COM1:", "COM3:", "COM4:", "COM5:", "COM8:"}));
    auto* auxNote = kit::Child<QLabel>(aux.get(), "noPortsNote");
    QCOMPARE(auxNote->text(), note({{8, "usb-Krel_GPS_G-if00"}}));
    QVERIFY(auxNote->isVisible());
    aux->reject();
  }

 private:
  std::unique_ptr<CGpsFeed> feed_;
};

MIRAVO_GUI_TEST_MAIN(PortDialogsTest)

#include "port_dialogs_test.moc"
