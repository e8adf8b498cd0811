// The settings' profile: defaults, round trips, stored formats, and the rules
// for the message flags and the map's numbers.
#include <QFile>
#include <QSettings>
#include <QTest>

#include "gui/gui_kit.h"
#include "views/demo_settings.h"
#include "views/feed_view.h"

// Each test reads and writes the process-wide g_settings and checks what reached the profile
// through separate QSettings objects opened with the same organisation and application names.
class SettingsTest : public QObject {
  Q_OBJECT

 private:
  // Both halves are needed: clearing only the stored profile would leave old values in g_settings
  // for the next Save, and resetting only g_settings would let the next Load read old keys.
  static void ClearProfile() {
    QSettings("Krel", "TorvexDemo").clear();
    g_settings = CDemoSettings();
  }
  // Runs all three loaders so every group of the profile reaches g_settings.
  static void LoadAll() {
    g_settings.LoadSettings();
    g_settings.LoadMapSettings();
    g_settings.LoadLogSettings();
  }
  // A fresh QSettings per call reads the same profile file that g_settings writes, so this shows
  // what a later start of the program would see.
  static QVariant Stored(const QString& key) { return QSettings("Krel", "TorvexDemo").value(key); }
  static void Store(const QString& key, const QVariant& value) {
    QSettings("Krel", "TorvexDemo").setValue(key, value);
  }

 private slots:
  // init runs before every test function and before every data row, so each row of the data-driven
  // tests also starts from an empty profile.
  void init() { ClearProfile(); }

  void profileLivesInTheConfigFolder() {
    g_settings.SaveSettings();
    QVERIFY(QFile::exists(kit::Sandbox::ProfilePath()));
  }

  void cleanProfileGivesDefaults() {
    LoadAll();
    const CDemoSettings& s = g_settings;
    QCOMPARE(s.timeFormat, 0);
    QCOMPARE(s.latLonFormat, 0);
    QCOMPARE(s.altitudeUnits, 0);
    QCOMPARE(s.velocityUnits, 0);
    QCOMPARE(s.gpsPort, 1);
    QCOMPARE(s.gpsBaud, 38400);
    QCOMPARE(s.nmeaBaud, 4800);
    QCOMPARE(s.resetOnClose, 1);
    QCOMPARE(s.auxMode, 1);
    QCOMPARE(s.auxPort, 4);
    QCOMPARE(s.auxBaud, 57600);
    QCOMPARE(s.auxProtocol, 0);
    QCOMPARE(s.mapScale, 0.5);
    QCOMPARE(s.mapLat, 0.0);
    QCOMPARE(s.mapLon, 0.0);
    QCOMPARE(s.mapCenterFixed, 0);
    QCOMPARE(s.ringRadius[0], 10);
    QCOMPARE(s.ringRadius[1], 20);
    QCOMPARE(s.ringRadius[2], 30);
    QCOMPARE(s.logFileName, QString("krelchip.gps"));
    // Only message flag 2 is set by default; the other 255 are clear.
    for (int i = 0; i < 256; ++i) QCOMPARE(s.logMessages[i], i == 2 ? 1 : 0);
  }

  // The values differ from every default, so a field that is not saved or not loaded fails its
  // comparison. The file name has a comma and spaces to check that it comes back as one string.
  void everyValueRoundTrips() {
    CDemoSettings& s = g_settings;
    s.timeFormat = 1;
    s.latLonFormat = 1;
    s.altitudeUnits = 1;
    s.velocityUnits = 2;
    s.gpsPort = 7;
    s.gpsBaud = 115200;
    s.nmeaBaud = 9600;
    s.resetOnClose = 0;
    s.auxMode = 2;
    s.auxPort = 9;
    s.auxBaud = 19200;
    s.auxProtocol = 1;
    s.mapScale = 2.25;
    s.mapLat = 51.477928;
    s.mapLon = -0.001545;
    s.mapCenterFixed = 3;
    s.ringRadius[0] = 100;
    s.ringRadius[1] = 250;
    s.ringRadius[2] = 1000;
    s.logFileName = "/var/tmp/a log, with comma.gps";
    for (int i = 0; i < 256; ++i) s.logMessages[i] = (i % 3 == 0);
    s.SaveSettings();
    s.SaveMapSettings();
    s.SaveLogSettings();
    // The copy is taken before the reset, so each comparison is against what was saved and not
    // against the defaults.
    const CDemoSettings saved = s;
    s = CDemoSettings();
    LoadAll();
    QCOMPARE(s.timeFormat, saved.timeFormat);
    QCOMPARE(s.latLonFormat, saved.latLonFormat);
    QCOMPARE(s.altitudeUnits, saved.altitudeUnits);
    QCOMPARE(s.velocityUnits, saved.velocityUnits);
    QCOMPARE(s.gpsPort, saved.gpsPort);
    QCOMPARE(s.gpsBaud, saved.gpsBaud);
    QCOMPARE(s.nmeaBaud, saved.nmeaBaud);
    QCOMPARE(s.resetOnClose, saved.resetOnClose);
    QCOMPARE(s.auxMode, saved.auxMode);
    QCOMPARE(s.auxPort, saved.auxPort);
    QCOMPARE(s.auxBaud, saved.auxBaud);
    QCOMPARE(s.auxProtocol, saved.auxProtocol);
    QCOMPARE(s.mapScale, saved.mapScale);
    QCOMPARE(s.mapLat, saved.mapLat);
    QCOMPARE(s.mapLon, saved.mapLon);
    QCOMPARE(s.mapCenterFixed, saved.mapCenterFixed);
    for (int i = 0; i < 3; ++i) QCOMPARE(s.ringRadius[i], saved.ringRadius[i]);
    QCOMPARE(s.logFileName, saved.logFileName);
    for (int i = 0; i < 256; ++i) QCOMPARE(s.logMessages[i], saved.logMessages[i]);
  }

  // Map numbers are stored as fixed-point text: the scale with two decimals (0.125 becomes "0.13")
  // and latitude and longitude with six (-123.4567891 becomes "-123.456789").
  void storedFormats() {
    g_settings.mapScale = 0.125;
    g_settings.mapLat = 48.1;
    g_settings.mapLon = -123.4567891;
    g_settings.SaveMapSettings();
    QCOMPARE(Stored("Map View/Scale").toString(), QString("0.13"));
    QCOMPARE(Stored("Map View/Lat").toString(), QString("48.100000"));
    QCOMPARE(Stored("Map View/Lon").toString(), QString("-123.456789"));
    // Integers are numbers, not text with a type of its own.
    g_settings.gpsBaud = 38400;
    g_settings.SaveSettings();
    QCOMPARE(Stored("Miravo/GPS Baud Rate").toInt(), 38400);
  }

  // A stored version is read but not kept. Every save writes MIRAVO_VERSION over it.
  void versionIsWrittenOnEverySave() {
    Store("Miravo/Version", "1.0 beta");
    g_settings.LoadSettings();
    QCOMPARE(Stored("Miravo/Version").toString(), QString("1.0 beta"));  // read and discarded
    g_settings.SaveSettings();
    QCOMPARE(Stored("Miravo/Version").toString(), QString(MIRAVO_VERSION));
    QCOMPARE(QString(MIRAVO_VERSION), QString("2.7"));
  }

  // The rows pin the length rules. Fewer than 255 characters falls back to the default (flag 2
  // only). Exactly 255 fills flags 0 to 254 and leaves 255 clear. Past 256, only the first 256
  // count: text300 has '0' at even positions, so the odd flags 1 to 255 are set.
  void messagesString_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QList<int>>("set");  // flags expected set; all others clear
    QString ones254(254, '1');
    QString ones255(255, '1');
    QString text256(256, '0');
    text256[0] = '1';
    text256[255] = '1';
    QString text300(300, '1');
    for (int i = 0; i < 300; i += 2) text300[i] = '0';
    QList<int> odd;
    for (int i = 1; i < 256; i += 2) odd.append(i);
    QList<int> first255;
    for (int i = 0; i < 255; ++i) first255.append(i);
    QTest::newRow("absent") << QString() << QList<int>{2};
    QTest::newRow("254 characters: default") << ones254 << QList<int>{2};
    QTest::newRow("255 characters: flag 255 clear") << ones255 << first255;
    QTest::newRow("256 characters") << text256 << QList<int>{0, 255};
    QTest::newRow("300 characters: first 256 count") << text300 << odd;
    QTest::newRow("anything but 1 is clear")
        << QString(256, 'x').replace(5, 1, "1") << QList<int>{5};
  }
  void messagesString() {
    QFETCH(QString, stored);
    QFETCH(QList<int>, set);
    // The "absent" row's null string writes nothing, so the key is missing from the profile rather
    // than empty.
    if (!stored.isNull()) Store("Logging/Messages", stored);
    g_settings.LoadLogSettings();
    for (int i = 0; i < 256; ++i) QCOMPARE(g_settings.logMessages[i], set.contains(i) ? 1 : 0);
    // Saved back as exactly 256 characters.
    g_settings.SaveLogSettings();
    QString written = Stored("Logging/Messages").toString();
    QCOMPARE(written.size(), 256);
    for (int i = 0; i < 256; ++i) QCOMPARE(written[i], QChar(set.contains(i) ? '1' : '0'));
  }

  // Parsing stops at the first character that cannot continue a number. Leading blanks are
  // skipped, "7.5 degrees" gives 7.5, and text with no number gives 0. A comma is not a decimal
  // point, so "4,5" reads as 4.
  void mapNumbersReadLikeScanf_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<double>("value");
    QTest::newRow("plain") << "12.5" << 12.5;
    QTest::newRow("leading blanks") << "  -3.25" << -3.25;
    QTest::newRow("trailing text") << "7.5 degrees" << 7.5;
    QTest::newRow("not a number") << "north" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("exponent") << "1e-3" << 0.001;
    QTest::newRow("comma is not a point") << "4,5" << 4.0;
  }
  void mapNumbersReadLikeScanf() {
    QFETCH(QString, stored);
    QFETCH(double, value);
    // The same text goes under all three keys, since each map number is expected to parse the same
    // way.
    for (const char* key : {"Scale", "Lat", "Lon"}) Store(QString("Map View/") + key, stored);
    g_settings.LoadMapSettings();
    QCOMPARE(g_settings.mapScale, value);
    QCOMPARE(g_settings.mapLat, value);
    QCOMPARE(g_settings.mapLon, value);
  }

  // An unparsable latitude loads as 0. Saving then replaces the bad text with "0.000000".
  void unreadableLatIsWrittenBackAsZero() {
    Store("Map View/Lat", "somewhere");
    g_settings.LoadMapSettings();
    QCOMPARE(g_settings.mapLat, 0.0);
    g_settings.SaveMapSettings();
    QCOMPARE(Stored("Map View/Lat").toString(), QString("0.000000"));
  }

  // Integers that do not parse keep their default (38400, 20) instead of becoming 0, unlike the
  // map's decimal numbers.
  void nonNumericIntegersGiveTheDefault() {
    Store("Miravo/GPS Baud Rate", "fast");
    Store("Map View/Ring 2", "");
    g_settings.LoadSettings();
    g_settings.LoadMapSettings();
    QCOMPARE(g_settings.gpsBaud, 38400);
    QCOMPARE(g_settings.ringRadius[1], 20);
  }

  // Zoom is clamped to kMinZoom through kMaxZoom before it is kept: 9 becomes kMaxZoom and 0
  // becomes kMinZoom. The clamped value is what is stored under Display/Zoom.
  void zoomIsRememberedAndClamped() {
    QCOMPARE(Zoom(), kDefaultZoom);
    SetZoom(9);
    QCOMPARE(Zoom(), kMaxZoom);
    QCOMPARE(Stored("Display/Zoom").toInt(), kMaxZoom);
    SetZoom(0);
    QCOMPARE(Zoom(), kMinZoom);
    QCOMPARE(Stored("Display/Zoom").toInt(), kMinZoom);
  }
};

MIRAVO_GUI_TEST_MAIN(SettingsTest)
#include "settings_test.moc"
