// The AUX port dialog on real widgets, with receivers and clients on
// pseudo-terminals, the profile and driver settings in temporary folders, and
// the real relay behind it.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QtTest>
#include <memory>

#include "app/aux_port_dlg.h"
#include "gui/gui_kit.h"
#include "link/gps_feed.h"
#include "link/relay.h"
#include "views/demo_settings.h"

namespace {

// The bytes of a frame: A0 A2, length, payload, checksum (15 bits), B0 B3.
QByteArray Frame(const QByteArray& payload) {
  // Builds a frame with a big-endian 16-bit length and a checksum that is the byte sum masked to
  // 15 bits after each add. For payload 84 00: the length is 00 02, the sum is 0x84, and the frame
  // is A0 A2 00 02 84 00 00 84 B0 B3.
  QByteArray f("\xA0\xA2", 2);
  f.append(static_cast<char>(payload.size() >> 8)).append(static_cast<char>(payload.size() & 0xFF));
  f.append(payload);
  int sum = 0;
  for (char c : payload) sum = (sum + static_cast<uint8_t>(c)) & 0x7FFF;
  f.append(static_cast<char>(sum >> 8)).append(static_cast<char>(sum & 0xFF));
  f.append("\xB0\xB3", 2);
  return f;
}

}  // namespace

// QtTest runs these private slots in order. initTestCase runs once, init runs before each test
// function, and each _data slot feeds rows to its namesake.
class AuxPortDlgTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The feed object is held for the whole run. Creating it must set the global g_pGpsFeed that
    // the dialog code uses.
    feed_ = std::make_unique<CGpsFeed>();
    QVERIFY(g_pGpsFeed != nullptr);
  }
  void cleanupTestCase() { feed_.reset(); }

  // Each test starts with no linked ports and a reset profile, so stored settings and ports cannot
  // leak from one test into the next.
  void init() { kit::ResetPortsAndProfile(); }

  // Presets, lists and the visibility rule without a virtual driver.
  void auxDialogPresetsAndVisibility() {
    // One pseudo-terminal linked as port 4. With it as the only port, the list shows COM4: and the
    // stored defaults pick it.
    testsupport::PtyDevice com4(kit::PortsPath(), 4);
    kit::AuxDialog dlg;
    dlg->show();
    QCOMPARE(dlg->windowTitle(), QStringLiteral("Set AUX Serial Port"));
    QVERIFY(kit::Child<QRadioButton>(dlg.get(), "disableRadio")->isChecked());
    QCOMPARE(kit::Child<QComboBox>(dlg.get(), "portList")->currentText(), QStringLiteral("COM4:"));
    QCOMPARE(kit::Entries(kit::Child<QComboBox>(dlg.get(), "baudList")),
             QStringList({"4800", "9600", "19200", "38400", "57600", "115200"}));
    QCOMPARE(kit::Child<QComboBox>(dlg.get(), "baudList")->currentText(), QStringLiteral("57600"));
    QCOMPARE(kit::Entries(kit::Child<QComboBox>(dlg.get(), "protocolList")),
             QStringList({"Krel", "NMEA"}));
    QCOMPARE(kit::Child<QComboBox>(dlg.get(), "protocolList")->currentIndex(), 0);
    auto* virtualRadio = kit::Child<QRadioButton>(dlg.get(), "virtualRadio");
    // Without driver settings the virtual radio is disabled and its text names no port. Uninstall
    // is also disabled.
    QVERIFY(!virtualRadio->isEnabled());
    QCOMPARE(virtualRadio->text(), QStringLiteral("Enable virtual port"));
    QVERIFY(!kit::Child<QPushButton>(dlg.get(), "uninstallButton")->isEnabled());

    // Gives, for each radio, whether the port widgets should show and whether the baud and
    // protocol widgets should show.
    struct Case {
      const char* radio;
      bool port, rest;
    };
    for (Case c : {Case{"disableRadio", false, false}, Case{"physicalRadio", true, true},
                   Case{"virtualRadio", false, true}}) {
      // Enabling first is required: clicking a disabled Qt button does nothing, and the virtual
      // radio starts disabled here.
      kit::Child<QRadioButton>(dlg.get(), c.radio)->setEnabled(true);
      kit::Child<QRadioButton>(dlg.get(), c.radio)->click();
      QVERIFY2(kit::Child<QRadioButton>(dlg.get(), c.radio)->isChecked(), c.radio);
      for (const char* name : {"portList", "portLabel"}) {
        QVERIFY2(dlg->findChild<QWidget*>(name)->isVisible() == c.port, c.radio);
      }
      for (const char* name : {"baudList", "baudLabel", "protocolList", "protocolLabel"}) {
        QVERIFY2(dlg->findChild<QWidget*>(name)->isVisible() == c.rest, c.radio);
      }
    }
    dlg->reject();
  }

  // Set asks only for what the chosen mode uses, and checks before it stops
  // the running relay: a refused Set, and Cancel after it, leave the relay
  // running and the settings as they were. "Disable" is always accepted.
  // Stored values missing from their lists are not replaced by first entries.
  void auxDialogChecksWhatTheModeUses_data() {
    // mode, port, baud and protocol are written to the profile. driver adds driver settings with
    // ports 5 and 6. shownRadio, accepted, storedMode and storedPort are what the dialog must show
    // and store after Set.
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("driver");
    QTest::addColumn<QString>("shownRadio");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("storedMode");
    QTest::addColumn<int>("storedPort");
    // Only COM1 and COM3 are linked, the relay holds COM3; 0 physical, 1 disabled, 2 virtual.
    QTest::newRow("disable, nothing selected")
        << 1 << 4 << 12345 << 7 << false << QString("disableRadio") << true << 1 << 4;
    // "Disable" is accepted even when the port is unlinked (4), the rate unoffered (12345) and the
    // protocol unknown (7). The stored port then stays as it was.
    QTest::newRow("disable, all selected")
        << 1 << 1 << 9600 << 1 << false << QString("disableRadio") << true << 1 << 1;
    // Physical mode uses all three fields, so any one missing refuses Set and nothing changes.
    QTest::newRow("physical, port not listed")
        << 0 << 4 << 57600 << 0 << false << QString("physicalRadio") << false << 0 << 4;
    QTest::newRow("physical, rate not offered")
        << 0 << 1 << 12345 << 0 << false << QString("physicalRadio") << false << 0 << 1;
    QTest::newRow("physical, protocol unknown")
        << 0 << 1 << 57600 << 7 << false << QString("physicalRadio") << false << 0 << 1;
    // In virtual mode the missing port 4 is not needed; the stored port becomes 6, the driver's
    // GPS port. The rate is still used, so 12345 is refused.
    QTest::newRow("virtual, port not listed")
        << 2 << 4 << 57600 << 0 << true << QString("virtualRadio") << true << 2 << 6;
    QTest::newRow("virtual, rate not offered")
        << 2 << 4 << 12345 << 0 << true << QString("virtualRadio") << false << 2 << 4;
    // A stored virtual mode with no driver opens on "Disable". Set then stores mode 1 and keeps
    // port 4.
    QTest::newRow("virtual, driver gone")
        << 2 << 4 << 57600 << 0 << false << QString("disableRadio") << true << 1 << 4;
  }
  void auxDialogChecksWhatTheModeUses() {
    QFETCH(int, mode);
    QFETCH(int, port);
    QFETCH(int, baud);
    QFETCH(int, protocol);
    QFETCH(bool, driver);
    QFETCH(QString, shownRadio);
    QFETCH(bool, accepted);
    QFETCH(int, storedMode);
    QFETCH(int, storedPort);
    // Only COM1 and COM3 are linked. COM3 is then held by the relay, which is opened outside the
    // dialog, so only COM1: is listed.
    testsupport::PtyDevice com1(kit::PortsPath(), 1), com3(kit::PortsPath(), 3);
    std::unique_ptr<testsupport::PtyDevice> com5, com6;
    if (driver) {
      kit::Folders().WriteDriverSettings(5, 6);
      com5 = std::make_unique<testsupport::PtyDevice>(kit::PortsPath(), 5);
      com6 = std::make_unique<testsupport::PtyDevice>(kit::PortsPath(), 6);
    }
    {
      // The block scope destroys the QSettings, which writes the values before LoadSettings reads
      // them.
      QSettings profile(QStringLiteral("Krel"), QStringLiteral("TorvexDemo"));
      profile.setValue(QStringLiteral("Miravo/AUX Enabled"), mode);
      profile.setValue(QStringLiteral("Miravo/AUX Serial Port"), port);
      profile.setValue(QStringLiteral("Miravo/AUX Baud Rate"), baud);
      profile.setValue(QStringLiteral("Miravo/AUX Protocol"), protocol);
    }
    g_settings.LoadSettings();
    QCOMPARE(RelayOpenPort(3, 57600, 0), 0u);
    kit::AuxDialog dlg;
    dlg->show();
    QCOMPARE(kit::Entries(kit::Child<QComboBox>(dlg.get(), "portList")), QStringList({"COM1:"}));
    // A stored value missing from its list leaves the selection at -1 or empty text, rather than
    // falling back to the first entry.
    QCOMPARE(kit::Child<QComboBox>(dlg.get(), "portList")->currentIndex(), port == 1 ? 0 : -1);
    QCOMPARE(kit::Child<QComboBox>(dlg.get(), "baudList")->currentText(),
             baud == 12345 ? QString() : QString::number(baud));
    QCOMPARE(kit::Child<QComboBox>(dlg.get(), "protocolList")->currentIndex(),
             protocol > 1 ? -1 : protocol);
    QVERIFY(kit::Child<QRadioButton>(dlg.get(), qPrintable(shownRadio))->isChecked());

    kit::MessageBoxScript boxes;
    // Return triggers the dialog's default button, Set. MessageBoxScript records every message box
    // shown.
    QTest::keyClick(dlg.get(), Qt::Key_Return);
    QCOMPARE(boxes.texts(), accepted ? QStringList() : QStringList({"Please enter all fields."}));
    QCOMPARE(dlg->isVisible(), !accepted);
    QCOMPARE(kit::StoredInt("AUX Enabled"), storedMode);
    QCOMPARE(kit::StoredInt("AUX Serial Port"), storedPort);
    QCOMPARE(g_settings.auxPort, storedPort);
    if (accepted) {
      QCOMPARE(kit::StoredInt("AUX Baud Rate"), baud);
      // The relay stays open only when virtual mode is stored. It was on COM3 before, so accepting
      // "Disable" closes it. Virtual mode also writes the default greeting to COM6.
      QCOMPARE(CommIsOpen(RelayPort()), storedMode == 2);
      if (storedMode == 2) QCOMPARE(kit::ReadAtLeast(*com6, 4), QByteArray("KRVP"));
      return;
    }
    // Refused: the relay still runs, after Cancel too, and nothing was stored.
    QVERIFY(CommIsOpen(RelayPort()));
    QCOMPARE(g_settings.auxMode, mode);
    QCOMPARE(g_settings.auxBaud, baud);
    QCOMPARE(g_settings.auxProtocol, protocol);
    dlg->reject();
    QVERIFY(CommIsOpen(RelayPort()));
    QCOMPARE(dlg->m_auxOpenPort, 0);
  }

  // A physical port is opened for the relay and then listed although this
  // program holds it; "Disable" and Set close it again and store mode 1.
  void auxDialogPhysicalThenDisable() {
    testsupport::PtyDevice com2(kit::PortsPath(), 2);
    // This test and the ones below set g_settings directly instead of going through the profile.
    g_settings.auxMode = 0;
    g_settings.auxPort = 2;
    g_settings.auxBaud = 9600;
    g_settings.auxProtocol = 1;
    kit::AuxDialog dlg;
    dlg->show();
    kit::MessageBoxScript boxes;
    kit::Child<QPushButton>(dlg.get(), "setButton")->click();
    QCOMPARE(boxes.texts(), QStringList());
    QVERIFY(!dlg->isVisible());
    QVERIFY(CommIsOpen(RelayPort()));
    // The dialog records COM2 as the port it opened for the relay, and the choice is stored.
    QCOMPARE(dlg->m_auxOpenPort, 2);
    QCOMPARE(kit::StoredInt("AUX Enabled"), 0);
    QCOMPARE(kit::StoredInt("AUX Protocol"), 1);

    dlg->show();
    // COM2 is still listed because the dialog itself holds it for the relay, unlike the earlier
    // COM3, which was opened outside the dialog.
    QCOMPARE(kit::Entries(kit::Child<QComboBox>(dlg.get(), "portList")), QStringList({"COM2:"}));
    QVERIFY(kit::Child<QRadioButton>(dlg.get(), "physicalRadio")->isChecked());
    kit::Child<QRadioButton>(dlg.get(), "disableRadio")->click();
    kit::Child<QPushButton>(dlg.get(), "setButton")->click();
    QCOMPARE(boxes.texts(), QStringList());
    QVERIFY(!dlg->isVisible());
    QVERIFY(!CommIsOpen(RelayPort()));
    QCOMPARE(dlg->m_auxOpenPort, 0);
    QCOMPARE(g_settings.auxMode, 1);
    QCOMPARE(kit::StoredInt("AUX Enabled"), 1);
  }

  // A relay port that fails: the fixed text plus the reason; the relay stays
  // closed and the choice is stored.
  void auxDialogOpenFailure() {
    auto com7 = std::make_unique<testsupport::PtyDevice>(kit::PortsPath(), 7);
    g_settings.auxMode = 0;
    g_settings.auxPort = 7;
    kit::AuxDialog dlg;
    dlg->show();
    // The link is removed after the dialog has listed COM7, so Set picks a port that can no longer
    // be opened.
    com7->Unlink();
    com7.reset();
    kit::MessageBoxScript boxes;
    kit::Child<QPushButton>(dlg.get(), "setButton")->click();
    // The message box shows the fixed text followed by the reason. The dialog stays open, the
    // relay stays closed, and yet the chosen port 7 and mode 0 are stored.
    QCOMPARE(boxes.texts().size(), 1);
    QVERIFY2(boxes.texts()[0].startsWith("Could not open COM port. COM7"),
             qPrintable(boxes.texts()[0]));
    QVERIFY2(boxes.texts()[0].contains("there is no link COM7"), qPrintable(boxes.texts()[0]));
    QVERIFY(dlg->isVisible());
    QVERIFY(!CommIsOpen(RelayPort()));
    QCOMPARE(dlg->m_auxOpenPort, 0);
    QCOMPARE(kit::StoredInt("AUX Serial Port"), 7);
    QCOMPARE(kit::StoredInt("AUX Enabled"), 0);
    dlg->reject();
  }

  // The virtual driver with AppPort 5 and GPSPort 6: neither is listed, the
  // radio names COM5:, and Set opens COM6 for the relay, stores 6 and writes
  // the greeting there (the default, or the profile's own).
  void auxDialogVirtualDriver_data() {
    // The profile greeting is space-separated hex bytes. "0102" has no separators and is not read,
    // so the default KRVP is sent.
    QTest::addColumn<QString>("profileGreeting");
    QTest::addColumn<QByteArray>("greeting");
    QTest::newRow("default") << QString() << QByteArray("KRVP");
    QTest::newRow("from the profile")
        << QStringLiteral("01 02 a0 FF") << QByteArray("\x01\x02\xA0\xFF", 4);
    QTest::newRow("unreadable profile value") << QStringLiteral("0102") << QByteArray("KRVP");
  }
  void auxDialogVirtualDriver() {
    QFETCH(QString, profileGreeting);
    QFETCH(QByteArray, greeting);
    // The default row writes nothing, so the profile has no greeting key at all.
    if (!profileGreeting.isEmpty()) {
      QSettings(QStringLiteral("Krel"), QStringLiteral("TorvexDemo"))
          .setValue(QStringLiteral("Miravo/Virtual Port Greeting"), profileGreeting);
    }
    // Driver settings name AppPort 5 and GPSPort 6. Those two links belong to the driver and are
    // kept out of the port list, leaving COM3:.
    kit::Folders().WriteDriverSettings(5, 6);
    testsupport::PtyDevice com3(kit::PortsPath(), 3), com5(kit::PortsPath(), 5),
        com6(kit::PortsPath(), 6);
    g_settings.auxMode = 2;
    g_settings.auxPort = 3;
    kit::AuxDialog dlg;
    dlg->show();
    QCOMPARE(dlg->m_driverAppPort, 5);
    QCOMPARE(dlg->m_driverGpsPort, 6);
    QCOMPARE(kit::Entries(kit::Child<QComboBox>(dlg.get(), "portList")), QStringList({"COM3:"}));
    auto* virtualRadio = kit::Child<QRadioButton>(dlg.get(), "virtualRadio");
    QVERIFY(virtualRadio->isEnabled());
    QVERIFY(virtualRadio->isChecked());
    QCOMPARE(virtualRadio->text(), QStringLiteral("Enable virtual port COM5:"));
    QVERIFY(kit::Child<QPushButton>(dlg.get(), "uninstallButton")->isEnabled());
    QVERIFY(!kit::Child<QComboBox>(dlg.get(), "portList")->isVisible());

    kit::MessageBoxScript boxes;
    kit::Child<QPushButton>(dlg.get(), "setButton")->click();
    QCOMPARE(boxes.texts(), QStringList());
    QVERIFY(!dlg->isVisible());
    // Virtual mode replaces the stored port 3 with the driver's GPS port 6 and opens it for the
    // relay.
    QCOMPARE(g_settings.auxPort, 6);
    QCOMPARE(kit::StoredInt("AUX Serial Port"), 6);
    QCOMPARE(kit::StoredInt("AUX Enabled"), 2);
    QCOMPARE(dlg->m_auxOpenPort, 6);
    QVERIFY(CommIsOpen(RelayPort()));
    // ReadAtLeast collects at least 4 bytes from the COM6 pseudo-terminal, which must be exactly
    // the greeting.
    QCOMPARE(kit::ReadAtLeast(com6, 4), greeting);

    // Shown again: the radio's text is built afresh, not appended to.
    dlg->show();
    QCOMPARE(virtualRadio->text(), QStringLiteral("Enable virtual port COM5:"));
    dlg->reject();
  }

  // End to end with the stand-in driver: the greeting is taken by the driver,
  // and a client on the application side talks to the relay through it.
  void auxDialogVirtualWithStandInDriver() {
    QProcess driver;
    // Runs the built binary as a virtual-port driver with app port 7 and GPS port 8. It waits up
    // to ten seconds for its settings message or its exit. `said` accumulates output, which may
    // arrive in pieces.
    driver.start(QStringLiteral(MIRAVO_KREL_BINARY), {"vport", "--app", "7", "--gps", "8"});
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += driver.readAllStandardOutput()).contains("settings in") ||
                                 driver.state() == QProcess::NotRunning,
                             10000);
    // If the driver exited early, its error output becomes the failure message.
    QVERIFY2(driver.state() == QProcess::Running, driver.readAllStandardError().constData());
    testsupport::PtyDevice com1(kit::PortsPath(), 1);
    g_settings.auxMode = 2;
    g_settings.auxPort = 1;
    kit::AuxDialog dlg;
    dlg->show();
    QCOMPARE(kit::Child<QRadioButton>(dlg.get(), "virtualRadio")->text(),
             QStringLiteral("Enable virtual port COM7:"));
    QCOMPARE(kit::Entries(kit::Child<QComboBox>(dlg.get(), "portList")), QStringList({"COM1:"}));
    kit::MessageBoxScript boxes;
    kit::Child<QPushButton>(dlg.get(), "setButton")->click();
    QCOMPARE(boxes.texts(), QStringList());
    // Set switches the relay to the driver's GPS port 8, and the driver reports that the greeting
    // arrived there.
    QCOMPARE(g_settings.auxPort, 8);
    QTRY_VERIFY_WITH_TIMEOUT(
        (said += driver.readAllStandardOutput()).contains("greeting received on COM8"), 10000);

    // A client on COM7 polls the software version; with no receiver port open
    // the relay answers with a negative acknowledgement for MID 132.
    int client = open((kit::Folders().Ports() + "/COM7").toLocal8Bit().constData(),
                      O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(client >= 0);
    termios t;
    tcgetattr(client, &t);
    cfmakeraw(&t);
    tcsetattr(client, TCSANOW, &t);
    // Payload 84 00 asks for MID 132. The expected reply payload is 0C 84, which must lead the
    // answer.
    QByteArray request = Frame(QByteArray("\x84\x00", 2));
    QVERIFY(write(client, request.constData(), static_cast<size_t>(request.size())) ==
            request.size());
    QByteArray answer;
    QByteArray nak = Frame(QByteArray("\x0C\x84", 2));
    QDeadlineTimer deadline(10000);
    while (!answer.contains(nak) && !deadline.hasExpired()) {
      char buffer[256];
      ssize_t n = read(client, buffer, sizeof buffer);
      if (n > 0) answer.append(buffer, static_cast<int>(n));
      // qWait also processes Qt events between polls until the reply arrives or ten seconds pass.
      QTest::qWait(10);
    }
    close(client);
    QVERIFY2(answer.startsWith(nak), answer.toHex(' ').constData());
    // The greeting must not reach the application side; the driver consumed it.
    QVERIFY(!answer.contains("KRVP"));
    RelayClosePort();
    driver.terminate();
    QVERIFY(driver.waitForFinished(10000));
    // Once terminated, the driver must have removed both of its port links.
    QVERIFY(!QFile::exists(kit::Folders().Ports() + "/COM7"));
    QVERIFY(!QFile::exists(kit::Folders().Ports() + "/COM8"));
  }

  // The uninstall button asks first; on Yes it starts the remover, which
  // disables the driver; a remover that cannot start is reported.
  void auxDialogUninstall_data() {
    // answer is the scripted reply to the confirmation box. removerPresent selects a real or a
    // missing remover program. messages lists the expected boxes. driverRemoved says whether the
    // driver files should disappear.
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("removerPresent");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("driverRemoved");
    const QString ask = QStringLiteral(
        "Are you sure that you want to disable virtual serial port driver? If you click Yes, "
        "virtual port driver will be disabled after next device reset.");
    QTest::newRow("no") << int(QMessageBox::No) << true << QStringList{ask} << false;
    QTest::newRow("yes") << int(QMessageBox::Yes) << true << QStringList{ask} << true;
    QTest::newRow("yes, remover missing")
        << int(QMessageBox::Yes) << false
        << QStringList{ask, QStringLiteral("Error: could not disable virtual ports.")} << false;
  }
  void auxDialogUninstall() {
    QFETCH(int, answer);
    QFETCH(bool, removerPresent);
    QFETCH(QStringList, messages);
    QFETCH(bool, driverRemoved);
    // Creates the driver settings and an empty library file, which a successful remover must
    // delete along with the xdg/Lantrel folder.
    kit::Folders().WriteDriverSettings(5, 6);
    QString library = kit::Folders().Path("krel/vcport.dll");
    QFile(library).open(QIODevice::WriteOnly);
    g_settings.auxMode = 2;
    kit::AuxDialog dlg;
    // Set before show, so the uninstall button starts this path. A missing program produces the
    // second error message.
    dlg->m_removerProgram = removerPresent ? QStringLiteral(MIRAVO_PORTWIPE_BINARY)
                                           : kit::Folders().Path("krel/no-such-portwipe");
    dlg->show();
    auto* uninstall = kit::Child<QPushButton>(dlg.get(), "uninstallButton");
    QVERIFY(uninstall->isEnabled());
    kit::MessageBoxScript boxes;
    boxes.Answer(static_cast<QMessageBox::StandardButton>(answer));
    uninstall->click();
    QCOMPARE(boxes.texts(), messages);
    // Checks the first box's caption, its Yes/No buttons, and that its parent is the dialog.
    QCOMPARE(boxes.captions().value(0), QStringLiteral("TorvexDemo"));
    QCOMPARE(boxes.boxes.value(0).buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(boxes.boxes.value(0).parent, static_cast<QWidget*>(dlg.get()));
    QVERIFY(dlg->isVisible());
    auto* virtualRadio = kit::Child<QRadioButton>(dlg.get(), "virtualRadio");
    if (driverRemoved) {
      // The remover is a separate process, so its deletions are waited for rather than checked at
      // once.
      QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(kit::Folders().DriverSettings()), 10000);
      QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(library), 10000);
      QVERIFY(!QDir(kit::Folders().Path("xdg/Lantrel")).exists());
      // The driver's port is no choice any more: the dialog falls back to
      // "Disable", which Set takes without touching the stored port.
      QVERIFY(!virtualRadio->isEnabled());
      QCOMPARE(virtualRadio->text(), QStringLiteral("Enable virtual port"));
      QVERIFY(kit::Child<QRadioButton>(dlg.get(), "disableRadio")->isChecked());
      QVERIFY(!uninstall->isEnabled());
      kit::Child<QPushButton>(dlg.get(), "setButton")->click();
      QCOMPARE(boxes.texts(), messages);
      QVERIFY(!dlg->isVisible());
      QCOMPARE(kit::StoredInt("AUX Enabled"), 1);
      QCOMPARE(kit::StoredInt("AUX Serial Port"), 4);
    } else {
      // Nothing was started that could still change them.
      QVERIFY(QFile::exists(kit::Folders().DriverSettings()));
      QVERIFY(QFile::exists(library));
      QVERIFY(virtualRadio->isChecked());
      QVERIFY(uninstall->isEnabled());
      // The driver settings and library were checked above to still exist, so the dialog keeps the
      // virtual choice and is cancelled.
      dlg->reject();
    }
    // Removes the library file in case the remover did not, so later tests start without it.
    QFile::remove(library);
  }

 private:
  // Owns the feed from initTestCase to cleanupTestCase.
  std::unique_ptr<CGpsFeed> feed_;
};

// Supplies the test program's main function for this test class.
MIRAVO_GUI_TEST_MAIN(AuxPortDlgTest)

#include "aux_port_dlg_test.moc"
