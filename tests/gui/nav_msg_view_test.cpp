// The "Position" page on real widgets: what each field shows for the receiver's
// navigation records in every unit and format, the fix time in UTC and local
// time, and the closed port.
#include <QApplication>
#include <QImage>
#include <QTest>
#include <cmath>
#include <ctime>

#include "gui/gui_kit.h"
#include "tests/worked_records.h"
#include "views/demo_settings.h"
#include "views/feed_doc.h"
#include "views/form_field.h"
#include "views/nav_msg_view.h"

namespace {

// A record at a geodetic position, as the receiver would report it (whole metres).
NavMsg NavAt(double latDeg, double lonDeg, double height = 0.0) {
  // Converts a geodetic position to earth-centred cartesian coordinates, with n the ellipsoid's
  // radius of curvature at latitude phi and the z term shrunk by (1 - e2). At 0 N 0 E and height 0
  // this gives x = 6378137, y = 0, z = 0.
  const double a = 6378137.0, e2 = 0.0066943799901413165;
  const double phi = latDeg * M_PI / 180.0, lam = lonDeg * M_PI / 180.0;
  const double n = a / std::sqrt(1.0 - e2 * std::sin(phi) * std::sin(phi));
  NavMsg nav{};
  // lround followed by the int32 cast keeps whole metres, as the receiver reports them, so a
  // height of 2.0 shows as 2 m and any fraction is lost.
  nav.x = static_cast<int32_t>(std::lround((n + height) * std::cos(phi) * std::cos(lam)));
  nav.y = static_cast<int32_t>(std::lround((n + height) * std::cos(phi) * std::sin(lam)));
  nav.z = static_cast<int32_t>(std::lround((n * (1.0 - e2) + height) * std::sin(phi)));
  // This mode pair is the one the mode table shows as 3D Fix and Validated; the week and tow give
  // every record a time that the time tests can override.
  nav.mode1 = 0x04;
  nav.mode2 = 0x12;
  nav.week = 1200;
  nav.tow = 123456;
  return nav;
}

// 37.300005 N, 121.899997 W, 29.86 m, 11.247 m/s heading 26.66 degrees.
NavMsg MovingNav(uint8_t mode1 = 0x04, uint8_t mode2 = 0x12) {
  // Starts from the shared worked record and overrides only the mode pair and the week, so the
  // mode table varies the flags over a fixed position and velocity.
  NavMsg nav = worked::PositionNav();
  nav.mode1 = mode1;
  nav.mode2 = mode2;
  nav.week = 1200;
  return nav;
}

// Reads the status field's rendered background. Pixel (1,1) lies inside the field and is red while
// the port is closed and white once it is open. The view must be shown and exposed for grab() to
// paint real pixels.
QColor StatusColour(CNavMsgView& view) {
  CFormField* status = view.Field(kIdStatus);
  QImage image = status->grab().toImage();
  return image.pixelColor(1, 1);
}

}  // namespace

class NavMsgViewTest : public QObject {
  Q_OBJECT

 private:
  // Created in initTestCase and kept for the whole run, so each test sees the page as the previous
  // one left it. They are deleted view first, then document, then link: the reverse of creation.
  kit::OpenFeed* m_link = nullptr;
  CFeedDoc* m_doc = nullptr;
  CNavMsgView* m_view = nullptr;

  // Puts the record in the feed's store as the reader would, then notifies every view
  // synchronously, so the fields are already updated when Show returns.
  void Show(const NavMsg& nav) {
    kit::OpenFeed::Store(MID_NAV, &nav, sizeof nav);
    m_doc->UpdateAllViews(nullptr, MID_NAV);
  }
  QString Text(int id) const { return m_view->FieldText(id); }

 private slots:
  // The OpenFeed must become the program's global feed before the view reads it. The port is left
  // closed here: startsWithThePortClosed, which Qt runs first because slots run in declaration
  // order, checks the closed look and then opens the port.
  void initTestCase() {
    m_link = new kit::OpenFeed;
    QVERIFY(g_pGpsFeed == &m_link->feed());
    m_doc = new CFeedDoc;
    m_view = new CNavMsgView(m_doc, nullptr);
    m_doc->AddView(m_view);
    m_view->OnInitialUpdate();
    m_view->resize(m_view->sizeHint());
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view));
  }

  void cleanupTestCase() {
    delete m_view;
    delete m_doc;
    delete m_link;
  }

  // Before the port opens: empty fields, the red status line.
  void startsWithThePortClosed() {
    // While closed, the status text carries sixteen leading spaces, the satellite count shows 0,
    // and the other fields are empty.
    QCOMPARE(Text(kIdStatus), QString(16, ' ') + "GPS Port Not Open");
    QCOMPARE(Text(kIdSvCount), QString("0"));
    QCOMPARE(Text(kIdLat), QString());
    QCOMPARE(Text(kIdMode), QString());
    QCOMPARE(StatusColour(*m_view), QColor(255, 0, 0));

    // Opening the port does not repaint the form by itself. UpdateData(false) pushes the view's
    // state to the fields, which blanks the status and turns it white.
    QVERIFY(m_link->Open());
    m_view->UpdateData(false);
    QCOMPARE(Text(kIdStatus), QString());
    QCOMPARE(StatusColour(*m_view), QColor(255, 255, 255));
  }

  // Runs before every test function. A test that changes a display setting, such as localTime with
  // timeFormat 1, therefore does not leak that setting into the next test.
  void init() {
    g_settings.timeFormat = 0;
    g_settings.latLonFormat = 0;
    g_settings.altitudeUnits = 0;
    g_settings.velocityUnits = 0;
  }

  // Each row pairs mode bytes with the expected mode and validation texts. Bad DOP drops the fix
  // type but keeps the notes that mode2 adds (0x4C against 0xCF with 0x0C). A mode2 of 0x82 shows
  // No Tracker in place of Validated.
  void modeAndValidation_data() {
    QTest::addColumn<int>("mode1");
    QTest::addColumn<int>("mode2");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("fix");
    QTest::newRow("3D validated") << 0x04 << 0x12 << "3D Fix"
                                  << "Validated";
    QTest::newRow("DGPS and TP") << 0x8C << 0x00 << "3D Fix + DGPS; TP"
                                 << "Unvalidated";
    QTest::newRow("bad DOP hides the rest") << 0x4C << 0x00 << "Bad DOP"
                                            << "Unvalidated";
    QTest::newRow("bad DOP keeps DR flags") << 0xCF << 0x0C << "Bad DOP, DR timed out, edited by UI"
                                            << "Unvalidated";
    QTest::newRow("DR sensor timed out") << 0x07 << 0x05 << "DR using sensor, DR timed out"
                                         << "Unvalidated";
    QTest::newRow("DR") << 0x07 << 0x00 << "DR"
                        << "Unvalidated";
    QTest::newRow("longest") << 0x8F << 0x0D
                             << "DR using sensor + DGPS; TP, DR timed out, edited by UI"
                             << "Unvalidated";
    QTest::newRow("1 SV") << 0x01 << 0x00 << "1 SV Degraded Fix"
                          << "Unvalidated";
    QTest::newRow("2 SV") << 0x02 << 0x02 << "2 SV Degraded Fix"
                          << "Validated";
    QTest::newRow("2D") << 0x03 << 0x00 << "2D Fix"
                        << "Unvalidated";
    QTest::newRow("2D LSQR") << 0x05 << 0x00 << "2D LSQR Fix"
                             << "Unvalidated";
    QTest::newRow("3D LSQR") << 0x06 << 0x00 << "3D LSQR Fix"
                             << "Unvalidated";
    QTest::newRow("no nav") << 0x00 << 0x00 << "No Nav"
                            << "Unvalidated";
    QTest::newRow("no tracker wins") << 0x04 << 0x82 << "3D Fix"
                                     << "No Tracker";
  }
  void modeAndValidation() {
    QFETCH(int, mode1);
    QFETCH(int, mode2);
    QFETCH(QString, mode);
    QFETCH(QString, fix);
    // The table holds ints; they are narrowed here to the record's byte fields.
    Show(MovingNav(static_cast<uint8_t>(mode1), static_cast<uint8_t>(mode2)));
    QCOMPARE(Text(kIdMode), mode);
    QCOMPARE(Text(kIdTracker), fix);
  }

  // Rounding from the worked values: 37.300005 becomes 37.30001, -121.899997 becomes -121.90000,
  // 29.86 m becomes 30, 11.247 m/s becomes 11.2 and 26.66 degrees becomes 27. Each field keeps its
  // fixed width with padding.
  void workedRecord() {
    // The worked record: position, speed and heading in metres and m/s.
    Show(MovingNav());
    QCOMPARE(Text(kIdLat), QString("  37.30001\u00b0 "));
    QCOMPARE(Text(kIdLon), QString("-121.90000\u00b0 "));
    QCOMPARE(Text(kIdAlt), QString("   30 m         "));
    QCOMPARE(Text(kIdSpeed), QString(" 11.2 m/s"));
    QCOMPARE(Text(kIdHeading), QString(" 27\u00b0    "));
    QCOMPARE(Text(kIdHdop), QString("1.2"));
    QCOMPARE(Text(kIdSvCount), QString("7"));
  }

  // A mode1 of zero (No Nav) blanks the position, speed and heading to three spaces each. The raw
  // HDOP of 10 shows as 2.0, so the field reads HDOP in fifths.
  void noSolutionBlanksThePosition() {
    NavMsg nav = MovingNav(0x00, 0x12);
    nav.hdop = 10;
    Show(nav);
    for (int id : {kIdLat, kIdLon, kIdAlt, kIdSpeed, kIdHeading})
      QCOMPARE(Text(id), QString("   "));
    // HDOP, validation and time still follow the record.
    QCOMPARE(Text(kIdHdop), QString("2.0"));
    QCOMPARE(Text(kIdTracker), QString("Validated"));
    QCOMPARE(Text(kIdMode), QString("No Nav"));
    QVERIFY(!Text(kIdTime).trimmed().isEmpty());
  }

  void units_data() {
    QTest::addColumn<int>("altitudeUnits");
    QTest::addColumn<int>("velocityUnits");
    QTest::addColumn<QString>("alt");
    QTest::addColumn<QString>("speed");
    // 10 m/s straight along x; 100 m above the ellipsoid at the equator.
    QTest::newRow("m, m/s") << 0 << 0 << "  100 m         "
                            << " 10.0 m/s";
    // 100 m is 328 ft, and 10 m/s is 22.4 mph or 36.0 km/h. Any velocity setting other than 0 or
    // 1, such as 7, falls back to km/h.
    QTest::newRow("ft, mph") << 1 << 1 << "  328 ft         "
                             << " 22.4 mph";
    QTest::newRow("m, km/h") << 0 << 2 << "  100 m         "
                             << " 36.0 km/h";
    QTest::newRow("other means km/h") << 0 << 7 << "  100 m         "
                                      << " 36.0 km/h";
  }
  void units() {
    QFETCH(int, altitudeUnits);
    QFETCH(int, velocityUnits);
    QFETCH(QString, alt);
    QFETCH(QString, speed);
    g_settings.altitudeUnits = altitudeUnits;
    g_settings.velocityUnits = velocityUnits;
    // At 0 N 0 E the x axis points straight up, so adding 100 to x raises the point 100 m. vx is
    // in eighths of a metre per second, so 80 is 10 m/s.
    NavMsg nav = NavAt(0.0, 0.0);
    nav.x += 100;
    nav.vx = 80;
    Show(nav);
    QCOMPARE(Text(kIdAlt), alt);
    QCOMPARE(Text(kIdSpeed), speed);
  }

  // 16 eighths is exactly 2.0 m/s and leaves the heading blank, while 17 eighths (2.125 m/s) shows
  // heading 0, so a heading needs more than 2 m/s. Without the 0x10 bit in mode2 the speed is
  // empty and the heading blank.
  void headingNeedsSpeedAndTheVelocityFlag_data() {
    QTest::addColumn<int>("eighths");
    QTest::addColumn<int>("mode2");
    QTest::addColumn<QString>("speed");
    QTest::addColumn<QString>("heading");
    // Straight north at the equator: heading 0 once it counts.
    QTest::newRow("2.0 m/s exactly") << 16 << 0x10 << " 2.0 m/s"
                                     << "      ";
    QTest::newRow("2.125 m/s") << 17 << 0x10 << " 2.1 m/s"
                               << "  0\u00b0    ";
    QTest::newRow("no velocity flag") << 17 << 0x00 << ""
                                      << "      ";
  }
  void headingNeedsSpeedAndTheVelocityFlag() {
    QFETCH(int, eighths);
    QFETCH(int, mode2);
    QFETCH(QString, speed);
    QFETCH(QString, heading);
    NavMsg nav = NavAt(0.0, 0.0);
    nav.mode2 = static_cast<uint8_t>(mode2);
    // At 0 N 0 E the z axis points north, so a velocity purely in vz heads due north.
    nav.vz = static_cast<int16_t>(eighths);
    Show(nav);
    QCOMPARE(Text(kIdSpeed), speed);
    QCOMPARE(Text(kIdHeading), heading);
  }

  // Format 0 shows signed decimal degrees and format 1 shows degrees and minutes. In format 1,
  // -0.25 keeps its sign as -0 degrees 15 minutes, and the altitude field gains one trailing
  // space.
  void latLonFormats_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<double>("lat");
    QTest::addColumn<double>("lon");
    QTest::addColumn<QString>("latText");
    QTest::addColumn<QString>("lonText");
    QTest::addColumn<QString>("alt");
    QTest::newRow("degrees") << 0 << -33.5 << 180.0 << " -33.50000\u00b0 "
                             << " 180.00000\u00b0 "
                             << "    2 m         ";
    QTest::newRow("minutes, south and west") << 1 << -33.5 << -0.25 << " -33\u00b0 30.000'"
                                             << "  -0\u00b0 15.000'"
                                             << "    2 m          ";
    QTest::newRow("minutes, north and east") << 1 << 0.25 << 151.75 << "   0\u00b0 15.000'"
                                             << " 151\u00b0 45.000'"
                                             << "    2 m          ";
  }
  void latLonFormats() {
    QFETCH(int, format);
    QFETCH(double, lat);
    QFETCH(double, lon);
    QFETCH(QString, latText);
    QFETCH(QString, lonText);
    QFETCH(QString, alt);
    g_settings.latLonFormat = format;
    Show(NavAt(lat, lon, 2.0));
    QCOMPARE(Text(kIdLat), latText);
    QCOMPARE(Text(kIdLon), lonText);
    QCOMPARE(Text(kIdAlt), alt);
  }

  // Feet combined with the minutes format: the altitude shows one more trailing space than the 328
  // ft seen in the degrees format.
  void feetInMinutesFormat() {
    g_settings.latLonFormat = 1;
    g_settings.altitudeUnits = 1;
    NavMsg nav = NavAt(0.0, 0.0);
    nav.x += 100;
    Show(nav);
    QCOMPARE(Text(kIdAlt), QString("  328 ft          "));
  }

  // Only the first svCount PRNs are listed, zero entries are skipped, and each listed number is
  // followed by a space.
  void satellitesUsed() {
    NavMsg nav = MovingNav();
    nav.svCount = 3;
    nav.prn[0] = 5;
    nav.prn[1] = 0;
    nav.prn[2] = 17;
    nav.prn[3] = 9;  // beyond the count: not listed
    Show(nav);
    QCOMPARE(Text(kIdSvCount), QString("3"));
    QCOMPARE(Text(kIdSvList), QString("5 17 "));

    // The count field shows the raw 14, while the list stops at the twelve entries the record
    // holds.
    nav.svCount = 14;  // more than the record carries: twelve at most
    for (int i = 0; i < 12; ++i) nav.prn[i] = static_cast<uint8_t>(i + 1);
    Show(nav);
    QCOMPARE(Text(kIdSvCount), QString("14"));
    QCOMPARE(Text(kIdSvList), QString("1 2 3 4 5 6 7 8 9 10 11 12 "));
  }

  // tow counts hundredths of a second, so 500 is 5 s and 3600000 is 10:00:00 into the week, shown
  // as 9:59:47 UTC, 13 s earlier. Week 0 is read as 1024 and week 173 as 1197, while 1100 is kept
  // as it is.
  void utcTime_data() {
    QTest::addColumn<int>("week");
    QTest::addColumn<int>("tow");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");
    // A receiver without time sends week 0 at time 0: no date rather than one in 1999.
    QTest::newRow("no time yet") << 0 << 0 << " "
                                 << " "
                                 << " ";
    QTest::newRow("5 s into week 0 (1024)") << 0 << 500 << "UTC Time:"
                                            << "Saturday, August 21, 1999"
                                            << "23:59:52";
    QTest::newRow("week 173 is 1197") << 173 << 3600000 << "UTC Time:"
                                      << "Sunday, December 15, 2002"
                                      << "9:59:47";
    QTest::newRow("week 1100 as it is") << 1100 << 3600000 << "UTC Time:"
                                        << "Sunday, February 4, 2001"
                                        << "9:59:47";
  }
  void utcTime() {
    QFETCH(int, week);
    QFETCH(int, tow);
    QFETCH(QString, label);
    QFETCH(QString, date);
    QFETCH(QString, time);
    NavMsg nav = MovingNav();
    nav.week = static_cast<uint16_t>(week);
    nav.tow = static_cast<uint32_t>(tow);
    Show(nav);
    QCOMPARE(Text(kIdTimeLabel), label);
    QCOMPARE(Text(kIdDate), date);
    QCOMPARE(Text(kIdTime), time);
  }

  // The UTC moment 9:59:47 is shifted by the zone's offset: minus five hours in New York in
  // winter, minus four in summer, and plus nine in Tokyo. The label is the zone's own name for its
  // standard or daylight time.
  void localTime_data() {
    QTest::addColumn<QString>("zone");
    QTest::addColumn<int>("week");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");
    // 09:59:47 UTC on 2002-12-15 and on 2001-07-01: winter and summer.
    QTest::newRow("New York, winter") << "America/New_York" << 1197 << "Eastern Standard Time"
                                      << "Sunday, December 15, 2002"
                                      << "4:59:47";
    QTest::newRow("New York, summer") << "America/New_York" << 1121 << "Eastern Daylight Time"
                                      << "Sunday, July 1, 2001"
                                      << "5:59:47";
    QTest::newRow("Tokyo, no summer time") << "Asia/Tokyo" << 1121 << "Japan Standard Time"
                                           << "Sunday, July 1, 2001"
                                           << "18:59:47";
  }
  void localTime() {
    QFETCH(QString, zone);
    QFETCH(int, week);
    QFETCH(QString, label);
    QFETCH(QString, date);
    QFETCH(QString, time);
    // TZ is set and tzset() called so that the C library's local time follows the chosen zone.
    // Both are restored before the comparisons, because a failing QCOMPARE returns at once and
    // would otherwise leave the zone changed for later tests.
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", zone.toUtf8());
    tzset();
    g_settings.timeFormat = 1;
    NavMsg nav = MovingNav();
    nav.week = static_cast<uint16_t>(week);
    nav.tow = 3600000;
    Show(nav);
    qputenv("TZ", oldTz);
    tzset();
    QCOMPARE(Text(kIdTimeLabel), label);
    QCOMPARE(Text(kIdDate), date);
    QCOMPARE(Text(kIdTime), time);
  }

  // Through the whole road: a frame on the line, the reader, the store, the
  // posted notification, the page.
  void frameOnTheLineReachesThePage() {
    // The bridge turns the feed's posted notices into document updates. Mode 0x06 differs from the
    // 3D Fix left by earlier tests, so the changed mode text proves the frame came through. The
    // wait polls the event loop for up to 10 s.
    kit::NotifyBridge bridge(m_doc);
    m_link->feed().SetNotifyWindow(&bridge);
    NavMsg nav = MovingNav(0x06, 0x12);
    QVERIFY(m_link->SendFrame(MID_NAV, &nav, sizeof nav));
    QTRY_COMPARE_WITH_TIMEOUT(Text(kIdMode), QString("3D LSQR Fix"), 10000);
    // The reader queues under the data lock: none is under way after this.
    LockData();
    m_link->feed().SetNotifyWindow(nullptr);
    UnlockData();
  }

  // Last: the port closes and the frame refreshes the page.
  void closingThePortEmptiesTheForm() {
    // One satellite and an open port make the page filled and white before closing, so the
    // blanking can be seen. This test must run last, because the port stays closed afterwards.
    NavMsg nav = MovingNav();
    nav.svCount = 1;
    nav.prn[0] = 4;
    Show(nav);
    QCOMPARE(StatusColour(*m_view), QColor(255, 255, 255));
    m_link->Close();
    m_view->UpdateData(false);
    for (int id : {kIdLat, kIdLon, kIdAlt, kIdSpeed, kIdHeading, kIdHdop, kIdTracker, kIdMode,
                   kIdSvList, kIdTimeLabel, kIdDate, kIdTime})
      QCOMPARE(Text(id), QString());
    QCOMPARE(Text(kIdSvCount), QString("0"));
    QCOMPARE(Text(kIdStatus), QString(16, ' ') + "GPS Port Not Open");
    QCOMPARE(StatusColour(*m_view), QColor(255, 0, 0));

    // A navigation notice while closed changes nothing.
    Show(MovingNav());
    QCOMPARE(Text(kIdMode), QString());
    QCOMPARE(Text(kIdStatus), QString(16, ' ') + "GPS Port Not Open");
  }
};

MIRAVO_GUI_TEST_MAIN(NavMsgViewTest)

#include "nav_msg_view_test.moc"
