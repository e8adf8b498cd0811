// The Map page offscreen: the plan with its border, cross and rings, dots where
// known fixes fall, the colour ramp, the automatic origin, the caption.
#include "gui/gui_kit.h"

#include <QPainter>
#include <QSettings>

#include "views/demo_settings.h"
#include "views/feed_doc.h"
#include "views/map_view.h"
#include "views/radar_view.h"

namespace {

const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);
const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);

// Near latitude 0, longitude 0: z metres north, y metres east. At the map's
// default 0.5 m per pixel 10 m north is 20.1 pixels and 12 m east 23.97.
NavMsg Equator(int north, int east, int mode2 = 0) {
  NavMsg nav{};
  nav.x = 6378137;
  nav.y = east;
  nav.z = north;
  nav.mode2 = static_cast<uint8_t>(mode2);
  return nav;
}

void Settings(double scale, double lat, double lon, int r1 = 10, int r2 = 20, int r3 = 30,
              int centerFixed = 0) {
  g_settings.mapScale = scale;
  g_settings.mapLat = lat;
  g_settings.mapLon = lon;
  g_settings.ringRadius[0] = r1;
  g_settings.ringRadius[1] = r2;
  g_settings.ringRadius[2] = r3;
  g_settings.mapCenterFixed = centerFixed;
}

// The four pixels of a dot drawn for surface point (x, y).
bool DotIs(const QImage& img, int x, int y, const QColor& colour) {
  for (int dy = -1; dy <= 0; ++dy) {
    for (int dx = -1; dx <= 0; ++dx) {
      if (img.valid(x + dx, y + dy) && img.pixelColor(x + dx, y + dy) != colour) return false;
    }
  }
  return true;
}

}  // namespace

class MapViewTest : public QObject {
  Q_OBJECT

  // The data store the pages read; made before anything that reads it.
  CGpsFeed feed_;

 private:
  CFeedDoc doc_;

  void Fix(CMapView& view, const NavMsg& nav) {
    kit::Store(&nav, nullptr);
    view.OnUpdate(nullptr, MID_NAV);
  }

 private slots:
  void initTestCase() {
    QVERIFY(g_pGpsFeed == &feed_);
    SetZoom(1);  // the handheld's
  }

  void init() { Settings(0.5, 0.0, 0.0); }

  void planWithBorderCrossAndRings() {
    CMapView view(&doc_, nullptr);
    view.OnInitialUpdate();
    const QImage& s = view.Surface();
    QCOMPARE(s.size(), QSize(200, 200));
    for (QPoint p : {QPoint(0, 0), QPoint(199, 0), QPoint(199, 199), QPoint(0, 199), QPoint(57, 0),
                     QPoint(0, 57), QPoint(199, 57), QPoint(57, 199), QPoint(100, 30),
                     QPoint(30, 100), QPoint(100, 170), QPoint(170, 100)}) {
      QCOMPARE(kit::At(s, p.x(), p.y()), kBlack);
    }
    // Rings of 20, 40 and 60 pixels in the boxes (100 - r, 100 - r)-(100 + r, 100 + r).
    for (int r : {20, 40, 60}) {
      QCOMPARE(kit::At(s, 100 - r, 99), kBlack);
      QCOMPARE(kit::At(s, 100 - r - 1, 99), kWhite);
      QCOMPARE(kit::At(s, 100 - r + 1, 99), kWhite);
      QCOMPARE(kit::At(s, 100 + r - 1, 99), kBlack);
      QCOMPARE(kit::At(s, 100 + r, 99), kWhite);
      QCOMPARE(kit::At(s, 99, 100 - r), kBlack);
      QCOMPARE(kit::At(s, 99, 100 + r - 1), kBlack);
    }
    QCOMPARE(kit::At(s, 50, 50), kWhite);
  }

  void ringsOffThePlanOrOfNoRadius() {
    // Border and cross alone: 4 x 199 + 200 + 200 - 1 - 4 black pixels.
    const int bare = 1191;
    Settings(0.5, 0.0, 0.0, 0, 0, 0);
    CMapView view(&doc_, nullptr);
    view.RebuildMap();
    QCOMPARE(kit::Count(view.Surface(), QRect(0, 0, 200, 200), kBlack), bare);
    // 0.01 m per pixel: rings of 1000 to 3000 pixels pass outside the plan.
    Settings(0.01, 0.0, 0.0);
    view.RebuildMap();
    QCOMPARE(kit::Count(view.Surface(), QRect(0, 0, 200, 200), kBlack), bare);
    // A radius of 0 leaves out that ring only.
    Settings(0.5, 0.0, 0.0, 10, 0, 30);
    view.RebuildMap();
    QCOMPARE(kit::At(view.Surface(), 80, 99), kBlack);
    QCOMPARE(kit::At(view.Surface(), 60, 99), kWhite);
    QCOMPARE(kit::At(view.Surface(), 40, 99), kBlack);
  }

  void scaleThatIsNotPositiveIsTheDefault() {
    CMapView view(&doc_, nullptr);
    view.RebuildMap();
    const QImage standard = view.Surface();
    for (double scale : {0.0, -2.0, std::nan("")}) {
      Settings(scale, 0.0, 0.0);
      view.RebuildMap();
      QCOMPARE(g_settings.mapScale, 0.5);
      QCOMPARE(view.Surface(), standard);
    }
  }

  void dotWhereTheFixFalls_data() {
    QTest::addColumn<int>("north");
    QTest::addColumn<int>("east");
    QTest::addColumn<QPoint>("dot");
    QTest::newRow("origin") << 0 << 0 << QPoint(100, 100);
    QTest::newRow("10 m north") << 10 << 0 << QPoint(100, 80);
    QTest::newRow("12 m east") << 0 << 12 << QPoint(123, 100);
    QTest::newRow("south-west") << -10 << -12 << QPoint(77, 120);
    QTest::newRow("off the plan east") << 0 << 1000 << QPoint(199, 100);
    QTest::newRow("off the plan north-west") << 5000 << -5000 << QPoint(0, 0);
  }

  void dotWhereTheFixFalls() {
    QFETCH(int, north);
    QFETCH(int, east);
    QFETCH(QPoint, dot);
    CMapView view(&doc_, nullptr);
    view.OnInitialUpdate();
    view.resize(240, 320);
    Fix(view, Equator(north, east));
    QVERIFY(DotIs(view.Surface(), dot.x(), dot.y(), kRed));
    QCOMPARE(view.PointCount(), 1);
    // On screen the origin is in the middle: the plan starts at (20, 60).
    const QImage screen = kit::Render(view);
    QCOMPARE(kit::At(screen, dot.x() + 20, dot.y() + 60), kRed);
    QCOMPARE(kit::At(screen, 19, 100), kWhite);
    QCOMPARE(kit::At(screen, 20, 100), kBlack);
    QCOMPARE(kit::At(screen, 219, 100), kBlack);
    QCOMPARE(kit::At(screen, 220, 100), kWhite);
  }

  void longitudeIsNotWrapped() {
    // Origin 179.9 E, fix 179.9 W: 359.8 degrees west of it, on the left edge.
    Settings(0.5, 0.0, 179.9);
    CMapView view(&doc_, nullptr);
    view.OnInitialUpdate();
    NavMsg nav{};
    nav.x = -6378127;
    nav.y = -11132;  // about 179.9 W
    Fix(view, nav);
    QVERIFY(DotIs(view.Surface(), 0, 100, kRed));
  }

  void rampOfTheNewestEight() {
    CMapView view(&doc_, nullptr);
    view.OnInitialUpdate();
    // Nine fixes 10 m apart from south to north, 30 m west: x = 41, y = 180 ... 20.
    auto y = [](int k) { return 180 - 20 * k; };
    for (int k = 0; k < 8; ++k) Fix(view, Equator(-40 + 10 * k, -30));
    for (int k = 0; k < 8; ++k) {
      QVERIFY2(DotIs(view.Surface(), 41, y(k), CMapView::kRamp[k]), qPrintable(QString::number(k)));
    }
    QCOMPARE(CMapView::kRamp[0], kBlue);
    QCOMPARE(CMapView::kRamp[7], kRed);
    // The ninth leaves the first blue and draws the other seven one step bluer.
    Fix(view, Equator(40, -30));
    QVERIFY(DotIs(view.Surface(), 41, y(0), kBlue));
    for (int k = 1; k < 9; ++k) {
      QVERIFY2(DotIs(view.Surface(), 41, y(k), CMapView::kRamp[k - 1]),
               qPrintable(QString::number(k)));
    }
    QCOMPARE(view.PointCount(), 8);
  }

  void firstValidatedFixBecomesTheOrigin() {
    CMapView view(&doc_, nullptr);
    view.OnInitialUpdate();
    NavMsg nav{};
    nav.x = -2684419;  // 37.300005 N, 121.899997 W
    nav.y = -4312700;
    nav.z = 3843949;
    Fix(view, nav);
    QVERIFY(DotIs(view.Surface(), 0, 0, kRed));
    QCOMPARE(g_settings.mapLat, 0.0);
    nav.mode2 = 0x02;  // validated
    Fix(view, nav);
    QCOMPARE(view.PointCount(), 1);
    QVERIFY(DotIs(view.Surface(), 100, 100, kRed));
    QCOMPARE(kit::At(view.Surface(), 0, 0), kBlack);  // the plan was rebuilt
    QVERIFY(std::abs(g_settings.mapLat - 37.300005) < 1e-6);
    QVERIFY(std::abs(g_settings.mapLon + 121.899997) < 1e-6);
    QSettings profile("Krel", "TorvexDemo");
    QCOMPARE(profile.value("Map View/Lat").toString(), QString("37.300005"));
    QCOMPARE(profile.value("Map View/Lon").toString(), QString("-121.899997"));
    // Later validated fixes leave the origin where it is.
    nav.z += 10;
    Fix(view, nav);
    QVERIFY(std::abs(g_settings.mapLat - 37.300005) < 1e-6);
    QCOMPARE(view.PointCount(), 2);
  }

  void centerOnEmptiesTheTrackRebuildKeepsIt() {
    CMapView view(&doc_, nullptr);
    view.OnInitialUpdate();
    for (int k = 0; k < 3; ++k) Fix(view, Equator(10 * k, 0));
    QCOMPARE(view.PointCount(), 3);
    // Preferences OK: a fresh plan, but the next fix draws the kept three again.
    Settings(1.0, 0.0, 0.0);
    view.RebuildMap();
    QCOMPARE(kit::At(view.Surface(), 99, 79), kWhite);
    Fix(view, Equator(-20, 0));  // 20 pixels south at 1 m per pixel
    QCOMPARE(view.PointCount(), 4);
    QVERIFY(DotIs(view.Surface(), 100, 80, CMapView::kRamp[5]));
    QVERIFY(DotIs(view.Surface(), 100, 100, CMapView::kRamp[4]));
    QVERIFY(DotIs(view.Surface(), 100, 120, kRed));
    // Center Map: the origin moves and is saved, the track starts again.
    view.CenterOn(0.0001, 0.0002);
    QCOMPARE(view.PointCount(), 0);
    QCOMPARE(g_settings.mapLat, 0.0001);
    QSettings profile("Krel", "TorvexDemo");
    QCOMPARE(profile.value("Map View/Lon").toString(), QString("0.000200"));
    QCOMPARE(kit::At(view.Surface(), 99, 120), kWhite);
    Fix(view, Equator(0, 0));
    QCOMPARE(view.PointCount(), 1);
  }

  void onlyNavigationWithAnOpenPortPlots() {
    CMapView view(&doc_, nullptr);
    view.OnInitialUpdate();
    const NavMsg nav = Equator(0, 0);
    kit::Store(&nav, nullptr);
    for (int hint : {0, 4, 255}) view.OnUpdate(nullptr, hint);
    QCOMPARE(view.PointCount(), 0);
    kit::ClosePort();
    view.OnUpdate(nullptr, MID_NAV);
    QCOMPARE(view.PointCount(), 0);
  }

  void caption() {
    Settings(0.5, 0.0, 0.0, 15, 0, 250);
    CMapView view(&doc_, nullptr);
    view.OnInitialUpdate();
    view.resize(240, 320);
    QImage expected(240, 320, QImage::Format_RGB32);
    expected.fill(kWhite);
    {
      QPainter p(&expected);
      p.setFont(SkyLabelFont());
      p.setPen(kBlack);
      p.drawText(QPoint(2, 304 + p.fontMetrics().ascent()), "Rings: 15, 0, 250 [m]     ");
    }
    const QRect band(0, 300, 240, 20);
    QCOMPARE(kit::Render(view).copy(band), expected.copy(band));
    // In a view 220 high the plan (from y = 10) covers the caption's top rows.
    view.resize(240, 220);
    const QImage screen = kit::Render(view);
    QCOMPARE(screen.copy(QRect(20, 204, 200, 6)), view.Surface().copy(QRect(0, 194, 200, 6)));
  }

  void centreFixedKeepsTheNewestFixInTheMiddle() {
    Settings(0.5, 0.0, 0.0, 10, 20, 30, 1);
    CMapView view(&doc_, nullptr);
    view.OnInitialUpdate();
    view.resize(240, 320);
    Fix(view, Equator(0, 0));
    Fix(view, Equator(10, 12));  // surface (123, 80)
    const QImage screen = kit::Render(view);
    QVERIFY(DotIs(screen, 120, 160, kRed));
    // The plan sits at (-3, 80): outside it the screen is white.
    QCOMPARE(kit::At(screen, 196, 100), kBlack);
    QCOMPARE(kit::At(screen, 197, 100), kWhite);
    QCOMPARE(kit::At(screen, 100, 79), kWhite);
    QCOMPARE(kit::At(screen, 230, 10), kWhite);
  }

  void zoomMagnifiesEachPixel() {
    SetZoom(2);
    CMapView view(&doc_, nullptr);
    view.OnInitialUpdate();
    view.resize(480, 640);
    Fix(view, Equator(10, 12));  // surface (123, 80), screen (143, 140) at 1x
    const QImage screen = kit::Render(view);
    SetZoom(1);
    for (int y = 2 * 139; y < 2 * 141; ++y) {
      for (int x = 2 * 142; x < 2 * 144; ++x) QCOMPARE(kit::At(screen, x, y), kRed);
    }
    QCOMPARE(kit::At(screen, 2 * 20, 2 * 100), kBlack);
    QCOMPARE(kit::At(screen, 2 * 20 + 1, 2 * 100 + 1), kBlack);
    QCOMPARE(kit::At(screen, 2 * 20 - 1, 2 * 100), kWhite);
  }
};

MIRAVO_GUI_TEST_MAIN(MapViewTest)
#include "map_view_test.moc"
