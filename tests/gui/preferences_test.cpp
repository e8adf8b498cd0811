// The Display Preferences sheet through the frame's command: the page it opens
// on, units that show on the Position page at once, map changes that rebuild
// the Map page, the Map page's refusals, and Cancel leaving profile and
// settings as they were. A receiver's port on a pseudo-terminal feeds the pages.
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTabWidget>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/data_exchange.h"
#include "app/main_frame.h"
#include "app/preferences_sheet.h"
#include "gui/gui_kit.h"
#include "link/gps_feed.h"
#include "views/demo_settings.h"
#include "views/feed_doc.h"
#include "views/map_view.h"
#include "views/nav_msg_view.h"
#include "views/tab_view.h"

namespace {

constexpr int kPort = 4;
constexpr double kOriginLat = 37.3;
constexpr double kOriginLon = -121.9;

// "name=text" sets an edit, "tab:N" picks a page, a bare name clicks a button.
void Act(CPreferencesSheet* sheet, const QStringList& steps) {
  for (const QString& step : steps) {
    if (step.startsWith("tab:")) {
      sheet->Tabs()->setCurrentIndex(step.mid(4).toInt());
    } else {
      kit::ActStep(sheet, step);
    }
  }
}

// A record at a geodetic position, whole metres as the receiver reports them,
// moving 10 m/s north with a validated 3D fix.
NavMsg NavAt(double latDeg, double lonDeg) {
  const double a = 6378137.0, e2 = 0.0066943799901413165;
  const double phi = latDeg * M_PI / 180.0, lam = lonDeg * M_PI / 180.0;
  const double n = a / std::sqrt(1.0 - e2 * std::sin(phi) * std::sin(phi));
  NavMsg nav{};
  nav.x = static_cast<int32_t>(std::lround(n * std::cos(phi) * std::cos(lam)));
  nav.y = static_cast<int32_t>(std::lround(n * std::cos(phi) * std::sin(lam)));
  nav.z = static_cast<int32_t>(std::lround(n * (1.0 - e2) * std::sin(phi)));
  nav.vz = 80;
  nav.mode1 = 0x04;
  nav.mode2 = 0x12;
  nav.week = 1200;
  nav.tow = 123456;
  nav.svCount = 5;
  return nav;
}

QByteArray ProfileBytes() {
  QSettings profile("Krel", "TorvexDemo");
  profile.sync();
  QFile f(profile.fileName());
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QVariant Stored(const QString& key) { return QSettings("Krel", "TorvexDemo").value(key); }

// True when the edit shows all of its text: scrolled to its end, as after the
// text was set, it looks the same as scrolled to its start.
bool ShowsWholeText(QLineEdit* edit) {
  edit->clearFocus();
  edit->end(false);
  const QImage atEnd = edit->grab().toImage();
  edit->home(false);
  const QImage atStart = edit->grab().toImage();
  return atEnd == atStart;
}

}  // namespace

class PreferencesTest : public QObject {
  Q_OBJECT

  std::unique_ptr<CGpsFeed> feed_;
  std::unique_ptr<testsupport::PtyDevice> receiver_;
  std::unique_ptr<CFeedDoc> doc_;
  std::unique_ptr<CMainFrame> frame_;

  CNavMsgView* Position() {
    return static_cast<CNavMsgView*>(frame_->TabView()->GetPage(kPagePosition));
  }
  CMapView* Map() { return static_cast<CMapView*>(frame_->TabView()->GetPage(kPageMap)); }
  // A fix arrives and the pages hear of it as from the frame.
  void Fix(const NavMsg& nav) {
    OnDecodedMessage(MID_NAV, &nav, sizeof nav);
    doc_->UpdateAllViews(nullptr, MID_NAV);
  }
  // A Map page made now from the settings, with no track.
  QImage FreshPlan() {
    CMapView fresh(doc_.get(), nullptr);
    fresh.RebuildMap();
    return fresh.Surface();
  }

 private slots:
  void initTestCase() {
    feed_ = std::make_unique<CGpsFeed>();
    receiver_ = std::make_unique<testsupport::PtyDevice>(kit::PortsPath(), kPort);
    QVERIFY(receiver_->ok());
    QCOMPARE(g_pGpsFeed->OpenPort(kPort, 38400, 4800, 0), 0u);
  }
  void cleanupTestCase() {
    g_pGpsFeed->ClosePort();
    feed_.reset();
  }

  // Known settings in profile and memory, and a fresh frame with empty pages.
  void init() {
    QSettings("Krel", "TorvexDemo").clear();
    g_settings = CDemoSettings();
    g_settings.LoadSettings();
    g_settings.LoadMapSettings();
    g_settings.mapLat = kOriginLat;
    g_settings.mapLon = kOriginLon;
    g_settings.SaveSettings();
    g_settings.SaveMapSettings();
    doc_ = std::make_unique<CFeedDoc>();
    frame_ = std::make_unique<CMainFrame>(doc_.get());
    frame_->show();
  }
  void cleanup() {
    frame_.reset();
    doc_.reset();
  }

  void opensOnMapPageOnlyFromMapTab_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("page");
    QTest::newRow("Position") << kPagePosition << "Units";
    QTest::newRow("Signal") << kPageSignal << "Units";
    QTest::newRow("Sky") << kPageSky << "Units";
    QTest::newRow("Map") << kPageMap << "Map";
    QTest::newRow("Text") << kPageText << "Units";
  }
  void opensOnMapPageOnlyFromMapTab() {
    QFETCH(int, tab);
    QFETCH(QString, page);
    QVERIFY(frame_->TabView()->SelectPage(tab));
    QString title, current;
    QStringList tabs, buttons;
    {
      kit::WhenShown<CPreferencesSheet> answer([&](CPreferencesSheet* sheet) {
        title = sheet->windowTitle();
        current = sheet->Tabs()->tabText(sheet->Tabs()->currentIndex());
        for (int i = 0; i < sheet->Tabs()->count(); ++i) tabs << sheet->Tabs()->tabText(i);
        for (QPushButton* b : sheet->findChildren<QPushButton*>())
          if (b->isVisible()) buttons << b->text().remove('&');
      });
      frame_->OnCommand(ID_PREFERENCES);
    }
    QCOMPARE(current, page);
    QCOMPARE(title, QString("Display Preferences"));
    QCOMPARE(tabs, QStringList({"Units", "Map"}));
    buttons.sort();
    QCOMPARE(buttons, QStringList({"Cancel", "OK"}));  // no Apply, no Help
  }

  // OK stores the choice, saves it and the Position page shows it at once.
  void unitChangeShowsOnPositionPage() {
    Fix(NavAt(kOriginLat, kOriginLon));
    const QString latBefore = Position()->FieldText(kIdLat);
    QVERIFY(Position()->FieldText(kIdSpeed).endsWith("m/s"));
    QVERIFY(Position()->FieldText(kIdAlt).contains(" m "));
    {
      kit::WhenShown<CPreferencesSheet> answer([](CPreferencesSheet* s) {
        Act(s, {"kmh", "feet", "degMinutes", "okButton"});
      });
      frame_->OnCommand(ID_PREFERENCES);
    }
    QCOMPARE(g_settings.velocityUnits, 2);
    QCOMPARE(g_settings.altitudeUnits, 1);
    QCOMPARE(g_settings.latLonFormat, 1);
    QCOMPARE(Stored("Miravo/Velocity Units").toInt(), 2);
    QCOMPARE(Stored("Miravo/Altitude Units").toInt(), 1);
    QCOMPARE(Stored("Miravo/Lat Lon Format").toInt(), 1);
    QVERIFY2(Position()->FieldText(kIdSpeed).endsWith("km/h"),
             qPrintable(Position()->FieldText(kIdSpeed)));
    QVERIFY(Position()->FieldText(kIdAlt).contains(" ft "));
    QVERIFY(Position()->FieldText(kIdLat) != latBefore);

    {
      kit::WhenShown<CPreferencesSheet> answer([](CPreferencesSheet* s) {
        Act(s, {"mph", "localTime", "okButton"});
      });
      frame_->OnCommand(ID_PREFERENCES);
    }
    QCOMPARE(g_settings.velocityUnits, 1);
    QCOMPARE(g_settings.timeFormat, 1);
    QVERIFY(Position()->FieldText(kIdSpeed).endsWith("mph"));

    // The time zone switches back without waiting for the next fix.
    const QString localLabel = Position()->FieldText(kIdTimeLabel);
    {
      kit::WhenShown<CPreferencesSheet> answer([](CPreferencesSheet* s) {
        Act(s, {"utcTime", "okButton"});
      });
      frame_->OnCommand(ID_PREFERENCES);
    }
    QCOMPARE(g_settings.timeFormat, 0);
    QCOMPARE(Position()->FieldText(kIdTimeLabel), QStringLiteral("UTC Time:"));
    QVERIFY(localLabel != Position()->FieldText(kIdTimeLabel));
  }

  // OK makes the Map page take its settings again: a fresh plan (the dots of
  // the old one gone) with the new scale and rings, and fixes placed round the
  // new origin. Also when nothing changed.
  void mapChangeRebuildsMap_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("planChanges");
    QTest::newRow("scale") << QStringList{"scaleEdit=1"} << true;
    QTest::newRow("ring") << QStringList{"ring1Edit=45"} << true;
    QTest::newRow("origin") << QStringList{"latEdit=37.31", "lonEdit=-121.91"} << false;
    QTest::newRow("nothing") << QStringList{} << false;
  }
  void mapChangeRebuildsMap() {
    QFETCH(QStringList, steps);
    QFETCH(bool, planChanges);
    const QImage emptyBefore = FreshPlan();
    Fix(NavAt(kOriginLat + 0.0001, kOriginLon));
    QVERIFY(Map()->Surface() != emptyBefore);  // a dot on it
    QVERIFY(frame_->TabView()->SelectPage(kPageMap));
    {
      kit::WhenShown<CPreferencesSheet> answer(
          [&](CPreferencesSheet* s) { Act(s, steps + QStringList{"okButton"}); });
      frame_->OnCommand(ID_PREFERENCES);
    }
    const QImage fresh = FreshPlan();
    QCOMPARE(Map()->Surface(), fresh);
    QCOMPARE(fresh != emptyBefore, planChanges);

    // A fix at the stored origin lands in the plan's middle.
    Fix(NavAt(g_settings.mapLat, g_settings.mapLon));
    const QImage plan = Map()->Surface();
    const QColor newest = CMapView::kRamp[CMapView::kTrackLength - 1];
    QCOMPARE(plan.pixelColor(CMapView::kSurfaceSize / 2 - 1, CMapView::kSurfaceSize / 2 - 1),
             newest);
    QCOMPARE(plan.pixelColor(CMapView::kSurfaceSize / 2, CMapView::kSurfaceSize / 2), newest);
    QCOMPARE(Stored("Map View/Lat").toString(), QString::asprintf("%f", g_settings.mapLat));
    QCOMPARE(Stored("Map View/Ring 1").toInt(), g_settings.ringRadius[0]);
  }

  // A refused field keeps the sheet open and on the Map page, and nothing of
  // the page reaches the settings; the limits themselves are taken and saved.
  void mapPageRefusals_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    auto refused = [](const char* name, const QStringList& steps, const QString& message) {
      QTest::newRow(name) << steps << message << QString() << QString();
    };
    auto taken = [](const char* name, const QString& step, const QString& key,
                    const QString& stored) {
      QTest::newRow(name) << QStringList{step} << QString() << key << stored;
    };
    const QString scaleRange = "Please enter a number between 0.01 and 10000.";
    const QString latRange = "Please enter a number between -90 and 90.";
    const QString lonRange = "Please enter a number between -180 and 180.";
    const QString ringRange = "Please enter an integer between 0 and 1000000.";
    refused("scale 0.009", {"scaleEdit=0.009"}, scaleRange);
    refused("scale 0.005", {"scaleEdit=0.005"}, scaleRange);
    refused("scale 10000.5", {"scaleEdit=10000.5"}, scaleRange);
    taken("scale 0.01", "scaleEdit=0.01", "Map View/Scale", "0.01");
    taken("scale 10000", "scaleEdit=10000", "Map View/Scale", "10000.00");
    refused("latitude not a number", {"latEdit=37N"}, "Please enter a number.");
    refused("longitude empty", {"lonEdit="}, "Please enter a number.");
    refused("ring not whole", {"ring2Edit=20.5"}, "Please enter an integer.");
    refused("latitude 90.000001", {"latEdit=90.000001"}, latRange);
    refused("latitude -91", {"latEdit=-91"}, latRange);
    refused("latitude 1e308", {"latEdit=1e308"}, latRange);
    taken("latitude 90", "latEdit=90", "Map View/Lat", "90.000000");
    taken("latitude -90", "latEdit=-90", "Map View/Lat", "-90.000000");
    refused("longitude 180.5", {"lonEdit=180.5"}, lonRange);
    refused("longitude -181", {"lonEdit=-181"}, lonRange);
    taken("longitude -180", "lonEdit=-180", "Map View/Lon", "-180.000000");
    taken("longitude 180", "lonEdit=180", "Map View/Lon", "180.000000");
    refused("ring -1", {"ring1Edit=-1"}, ringRange);
    refused("ring 1000001", {"ring3Edit=1000001"}, ringRange);
    taken("ring 0", "ring1Edit=0", "Map View/Ring 1", "0");
    taken("ring 1000000", "ring3Edit=1000000", "Map View/Ring 3", "1000000");
    // Fields before the refused one are not taken either.
    refused("scale 3, longitude 200", {"scaleEdit=3", "latEdit=10", "lonEdit=200"}, lonRange);
    refused("origin moved, ring -5", {"latEdit=10", "lonEdit=20", "ring1Edit=15", "ring2Edit=-5"},
            ringRange);
  }
  void mapPageRefusals() {
    QFETCH(QStringList, steps);
    QFETCH(QString, message);
    kit::MessageBoxScript boxes;
    QVERIFY(frame_->TabView()->SelectPage(kPageMap));
    const CDemoSettings before = g_settings;
    bool openAfterOk = false;
    bool openAfterSwitch = false;
    int pageAfterSwitch = -1;
    bool settingsKept = false;
    {
      kit::WhenShown<CPreferencesSheet> answer([&](CPreferencesSheet* s) {
        Act(s, steps + QStringList{"tab:0"});
        pageAfterSwitch = s->Tabs()->currentIndex();
        openAfterSwitch = s->isVisible();
        settingsKept = g_settings.mapScale == before.mapScale &&
                       g_settings.mapLat == before.mapLat && g_settings.mapLon == before.mapLon &&
                       std::equal(before.ringRadius, before.ringRadius + 3, g_settings.ringRadius);
        Act(s, {"tab:1", "okButton"});
        openAfterOk = s->isVisible();
      });
      frame_->OnCommand(ID_PREFERENCES);
    }
    if (message.isEmpty()) {
      QFETCH(QString, key);
      QFETCH(QString, stored);
      QCOMPARE(boxes.texts(), QStringList{});
      QCOMPARE(pageAfterSwitch, 0);
      QVERIFY(!openAfterOk);
      QCOMPARE(Stored(key).toString(), stored);
    } else {
      QCOMPARE(boxes.texts(), QStringList({message, message}));
      QCOMPARE(boxes.captions(), QStringList({"TorvexDemo", "TorvexDemo"}));
      QCOMPARE(pageAfterSwitch, 1);
      QVERIFY(openAfterSwitch);
      QVERIFY(settingsKept);
      QVERIFY(openAfterOk);
      // Closed by Cancel in the end: the saved map settings are still the first ones.
      QCOMPARE(Stored("Map View/Scale").toString(), QString("0.50"));
      QCOMPARE(Stored("Map View/Lat").toString(), QString::asprintf("%f", kOriginLat));
      QCOMPARE(Stored("Map View/Ring 1").toInt(), 10);
      QCOMPARE(g_settings.mapScale, 0.5);
    }
  }

  // The origin's edits show the whole of what they hold, from the first digit
  // to the last, for every latitude and longitude the page takes.
  void originShowsWholeValue_data() {
    QTest::addColumn<double>("lat");
    QTest::addColumn<double>("lon");
    QTest::newRow("a fix's position") << 37.3008314342532 << -121.900000000001;
    QTest::newRow("longest fixed") << -89.9999999999999 << -179.999999999999;
    QTest::newRow("longest with exponent") << -1.23456789012345e-05 << -9.87654321098765e-05;
  }
  void originShowsWholeValue() {
    QFETCH(double, lat);
    QFETCH(double, lon);
    g_settings.mapLat = lat;
    g_settings.mapLon = lon;
    QVERIFY(frame_->TabView()->SelectPage(kPageMap));
    QStringList texts;
    QList<bool> whole;
    {
      kit::WhenShown<CPreferencesSheet> answer([&](CPreferencesSheet* s) {
        for (const char* name : {"latEdit", "lonEdit"}) {
          auto* edit = kit::Child<QLineEdit>(s, name);
          texts << edit->text();
          whole << ShowsWholeText(edit);
        }
        Act(s, {"okButton"});
      });
      frame_->OnCommand(ID_PREFERENCES);
    }
    QCOMPARE(texts, QStringList({NumberText(lat), NumberText(lon)}));
    QCOMPARE(whole, QList<bool>({true, true}));
  }

  // What the pages wrote while the user moved between them is undone, and the
  // profile's file is not touched.
  void cancelLeavesProfileAndSettings() {
    const QByteArray fileBefore = ProfileBytes();
    QVERIFY(!fileBefore.isEmpty());
    const CDemoSettings before = g_settings;
    int unitsWhileOpen = -1;
    double scaleWhileOpen = 0;
    {
      kit::WhenShown<CPreferencesSheet> answer([&](CPreferencesSheet* s) {
        Act(s, {"kmh", "feet", "localTime", "tab:1", "scaleEdit=3", "ring3Edit=99", "latEdit=1",
                "tab:0"});
        unitsWhileOpen = g_settings.velocityUnits;
        scaleWhileOpen = g_settings.mapScale;
        Act(s, {"cancelButton"});
      });
      frame_->OnCommand(ID_PREFERENCES);
    }
    QCOMPARE(unitsWhileOpen, 2);  // the pages write straight into the settings
    QCOMPARE(scaleWhileOpen, 3.0);
    QCOMPARE(ProfileBytes(), fileBefore);
    QCOMPARE(g_settings.velocityUnits, before.velocityUnits);
    QCOMPARE(g_settings.altitudeUnits, before.altitudeUnits);
    QCOMPARE(g_settings.timeFormat, before.timeFormat);
    QCOMPARE(g_settings.mapScale, before.mapScale);
    QCOMPARE(g_settings.mapLat, before.mapLat);
    QCOMPARE(g_settings.ringRadius[2], before.ringRadius[2]);
  }
};

MIRAVO_GUI_TEST_MAIN(PreferencesTest)

#include "preferences_test.moc"
