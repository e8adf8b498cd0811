// The Sky page drawn offscreen in a 238 x 190 view: circles, compass letters,
// satellites and the velocity arrow where the geometry puts them.
#include "gui/gui_kit.h"

#include <cmath>

#include "views/palette.h"
#include "views/radar_view.h"

namespace {

const QColor kRed(255, 0, 0);
const QColor kGreen(20, 210, 20);
const QColor kBlue(0, 0, 255);
const QColor kBlack(0, 0, 0);

// On the equator at longitude 0: north is +z and east is +y of the record.
NavMsg EquatorNav(int16_t north, int16_t east, uint8_t mode2) {
  NavMsg nav{};
  nav.x = 6378137;
  nav.vz = north;
  nav.vy = east;
  nav.mode2 = mode2;
  return nav;
}

TrackerMsg Tracker(std::initializer_list<TrackerChannel> channels) {
  TrackerMsg t{};
  for (const TrackerChannel& ch : channels) t.channel[t.channelCount++] = ch;
  return t;
}

}  // namespace

class RadarViewTest : public QObject {
  Q_OBJECT

  // The data store the pages read; made before anything that reads it.
  CGpsFeed feed_;

 private:
  CFeedDoc* doc_ = nullptr;

  QImage Draw(const NavMsg& nav, const TrackerMsg& tracker) {
    kit::Store(&nav, &tracker);
    CRadarView view(doc_, nullptr);
    view.resize(238, 190);
    return kit::Render(view);
  }

 private slots:
  void initTestCase() {
    QVERIFY(g_pGpsFeed == &feed_);
    SetZoom(1);  // the handheld's
  }

  void circlesAndBackground() {
    const NavMsg nav = EquatorNav(0, 0, 0);
    CRadarView view(doc_, nullptr);
    view.resize(238, 190);
    const TrackerMsg none{};
    kit::Store(&nav, &none);
    const QImage img = kit::Render(view);
    QCOMPARE(view.HorizonRadius(), 80);
    QCOMPARE(view.Centre(), QPoint(95, 95));
    // Horizon circle of radius 80 round (95, 95), sampled away from the compass
    // letters; 45-degree circle of radius 40 in the box (55, 55)-(135, 135).
    const QPointF centre(94.5, 94.5);  // the box's pixels run from 15 to 174
    for (int degrees = 20; degrees < 360; degrees += 10) {
      if (degrees % 90 < 20 || degrees % 90 > 70) continue;
      const double a = degrees * M_PI / 180;
      const QPointF unit(std::sin(a), -std::cos(a));
      for (int radius : {80, 40}) {
        const QPoint on = (centre + unit * (radius - 0.5)).toPoint();
        QVERIFY2(kit::Count(img, QRect(on - QPoint(1, 1), QSize(3, 3)), kGreen) > 0,
                 qPrintable(QString("radius %1 at %2 degrees").arg(radius).arg(degrees)));
        for (int off : {-4, 4}) {
          const QPoint p = (centre + unit * (radius - 0.5 + off)).toPoint();
          QVERIFY2(kit::At(img, p.x(), p.y()) == kBlack,
                   qPrintable(QString("off radius %1 at %2 degrees").arg(radius).arg(degrees)));
        }
      }
    }
    QCOMPARE(kit::At(img, 55, 95), kGreen);
    QCOMPARE(kit::At(img, 134, 95), kGreen);
    QCOMPARE(kit::At(img, 95, 55), kGreen);
    QCOMPARE(kit::At(img, 95, 134), kGreen);
    // Black inside, outside and in the strip right of the plot.
    for (QPoint p : {QPoint(14, 120), QPoint(176, 120), QPoint(56, 120), QPoint(95, 95),
                     QPoint(30, 30), QPoint(200, 100), QPoint(237, 189)}) {
      QCOMPARE(kit::At(img, p.x(), p.y()), kBlack);
    }
  }

  void compassLettersOutsideTheCircle() {
    const QImage img = Draw(EquatorNav(0, 0, 0), TrackerMsg{});
    // Each letter sits centred on the horizon; the parts of it beyond the circle line
    // are the only green there.
    QVERIFY(kit::Count(img, QRect(89, 17, 13, 5), kGreen) > 0);   // N, below the top
    QVERIFY(kit::Count(img, QRect(176, 89, 5, 13), kGreen) > 0);  // E, right of it
    QVERIFY(kit::Count(img, QRect(89, 176, 13, 5), kGreen) > 0);  // S, below it
    QVERIFY(kit::Count(img, QRect(10, 89, 4, 13), kGreen) > 0);   // W, left of it
  }

  void satellitesWhereAzimuthAndElevationPutThem() {
    NavMsg nav = EquatorNav(0, 0, 0);
    // Channel roles: 5 used (green), 7 tracked (blue), 122 neither (red).
    nav.svCount = 1;
    nav.prn[0] = 5;
    const QImage img = Draw(nav, Tracker({kit::Channel(5, 0, 180, 0x3F),    // zenith
                                          kit::Channel(7, 60, 90, 0x01),    // east, 45 deg
                                          kit::Channel(122, 120, 0, 0x00),  // south horizon
                                          kit::Channel(0, 0, 0, 0x3F)}));   // empty channel
    struct Case {
      int x, y;
      QColor colour;
      bool wide;  // three-character label
    };
    // Due south lands on x = 94: 1.5 degrees in radians is taken a little over, so
    // the sine of the angle is a little below zero and the pixel is truncated.
    for (const Case& c :
         {Case{95, 95, kGreen, false}, Case{135, 95, kBlue, false}, Case{94, 175, kRed, true}}) {
      // Body below the label, and the arm on each side.
      QCOMPARE(kit::At(img, c.x, c.y + 5), c.colour);
      QCOMPARE(kit::At(img, c.x + 12, c.y), c.colour);
      QCOMPARE(kit::At(img, c.x - 12, c.y), c.colour);
      // A 16 x 16 circle for " 5", a 22 x 14 ellipse for "122".
      QCOMPARE(kit::At(img, c.x, c.y - 8) == c.colour, !c.wide);
      QCOMPARE(kit::At(img, c.x - 10, c.y + 3) == c.colour, c.wide);
      QCOMPARE(kit::At(img, c.x + 9, c.y + 3) == c.colour, c.wide);
      // Red satellites carry bracket panels, the others straight ones.
      const bool red = c.colour == kRed;
      QCOMPARE(kit::At(img, c.x + 11, c.y - 11) == c.colour, red);
      QCOMPARE(kit::At(img, c.x - 11, c.y - 11) == c.colour, red);
      QCOMPARE(kit::At(img, c.x + 14, c.y - 9) == c.colour, !red);
      QCOMPARE(kit::At(img, c.x - 14, c.y + 8) == c.colour, !red);
      // The label is black text on the body.
      QVERIFY(kit::Count(img, QRect(c.x - 10, c.y - 7, 20, 11), kBlack) > 0);
    }
    // The empty channel draws nothing at the top of the horizon.
    QCOMPARE(kit::Count(img, QRect(85, 5, 21, 21), kRed), 0);
  }

  void channelCountLimitsTheSatellites() {
    TrackerMsg tracker = Tracker({kit::Channel(9, 0, 180, 0)});
    tracker.channelCount = 0;
    QImage img = Draw(EquatorNav(0, 0, 0), tracker);
    QCOMPARE(kit::At(img, 95, 100), kBlack);
    tracker.channelCount = 200;  // treated as 12
    img = Draw(EquatorNav(0, 0, 0), tracker);
    QCOMPARE(kit::At(img, 95, 100), kRed);
  }

  void velocityArrow_data() {
    QTest::addColumn<int>("north");
    QTest::addColumn<int>("east");
    QTest::addColumn<int>("mode2");
    QTest::addColumn<QPoint>("onShaft");
    QTest::addColumn<QPoint>("beyondTip");
    // 2 m/s north: half the horizon radius, tip at (95, 55).
    QTest::newRow("2 m/s north") << 16 << 0 << 0x10 << QPoint(95, 60) << QPoint(95, 50);
    QTest::newRow("2 m/s east") << 0 << 16 << 0x10 << QPoint(130, 95) << QPoint(140, 95);
    QTest::newRow("2 m/s west") << 0 << -16 << 0x10 << QPoint(60, 95) << QPoint(50, 95);
    // 8 m/s south: past full scale, drawn ten pixels beyond the horizon.
    QTest::newRow("8 m/s south") << -64 << 0 << 0x10 << QPoint(95, 184) << QPoint(95, 187);
  }

  void velocityArrow() {
    QFETCH(int, north);
    QFETCH(int, east);
    QFETCH(int, mode2);
    QFETCH(QPoint, onShaft);
    QFETCH(QPoint, beyondTip);
    const QImage img =
        Draw(EquatorNav(int16_t(north), int16_t(east), uint8_t(mode2)), TrackerMsg{});
    QCOMPARE(kit::At(img, onShaft.x(), onShaft.y()), kRed);
    QCOMPARE(kit::At(img, 95 + (95 - onShaft.x()), 95 + (95 - onShaft.y())) == kRed, false);
    QCOMPARE(kit::Count(img, QRect(beyondTip, QSize(1, 1)), kRed), 0);
  }

  void noArrowWithoutTheVelocityBit() {
    const QImage img = Draw(EquatorNav(64, 64, 0x00), TrackerMsg{});
    QCOMPARE(kit::Count(img, img.rect(), kRed), 0);
  }

  void closedPortKeepsTheLastPlotUntilShownAgain() {
    const NavMsg nav = EquatorNav(16, 0, 0x10);
    const TrackerMsg none{};
    kit::Store(&nav, &none);
    CRadarView view(doc_, nullptr);
    view.resize(238, 190);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(kit::Count(kit::Render(view), view.rect(), kRed) > 0);
    kit::ClosePort();
    view.OnUpdate(nullptr, MID_TRACKER);
    QVERIFY(kit::Count(kit::Render(view), view.rect(), kRed) > 0);
    view.hide();
    view.show();
    const QImage img = kit::Render(view);
    QCOMPARE(kit::Count(img, img.rect(), kBlack), img.width() * img.height());
  }

  void zoomScalesTheGeometry() {
    SetZoom(2);
    NavMsg nav = EquatorNav(0, 0, 0);
    CRadarView view(doc_, nullptr);
    view.resize(476, 380);
    const TrackerMsg none{};
    kit::Store(&nav, &none);
    const QImage img = kit::Render(view);
    SetZoom(1);
    QCOMPARE(view.HorizonRadius(), 80);
    QCOMPARE(kit::At(img, 2 * 95, 2 * 95), kBlack);
    QCOMPARE(kit::At(img, 2 * 55, 2 * 95), kGreen);
    QCOMPARE(kit::At(img, 2 * 55 - 3, 2 * 95), kBlack);
    QCOMPARE(kit::At(img, 2 * 134, 2 * 95), kGreen);
    QCOMPARE(kit::At(img, 2 * 135 + 2, 2 * 95), kBlack);
  }
};

MIRAVO_GUI_TEST_MAIN(RadarViewTest)
#include "radar_view_test.moc"
