// The program's own tab host with the Signal, Sky and Map pages: unselected tabs
// repaint in the receiver status colour, and Center Map reaches the Map page.
#include "gui/gui_kit.h"

#include <QSettings>
#include <QTabBar>

#include "app/main_frame.h"
#include "views/demo_settings.h"
#include "views/feed_doc.h"
#include "views/map_view.h"
#include "views/radar_view.h"
#include "views/signal_view.h"
#include "views/tab_view.h"

namespace {

const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);
const QColor kRed(255, 0, 0);
const QColor kGreen(20, 210, 20);
const QColor kYellow(255, 255, 0);

uint32_t g_now = 5000;
uint32_t TestTicks() { return g_now; }

// Counts the paints of a widget.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// A corner of the tab's own fill, away from its centred label.
QColor TabFill(QTabBar* bar, int index) {
  const QImage img = bar->grab().toImage();
  const QPoint p = bar->tabRect(index).topLeft() + QPoint(3, 3);
  return img.pixelColor(p);
}

}  // namespace

class TabStatusTest : public QObject {
  Q_OBJECT

  // The data store the pages read; made before anything that reads it.
  CGpsFeed feed_;

 private slots:
  void initTestCase() {
    QVERIFY(g_pGpsFeed == &feed_);
    SetZoom(1);
    SetReceiverStatusTickSource(TestTicks);
  }

  void pagesInTheirPlaces() {
    CFeedDoc doc;
    CMainFrame frame(&doc);
    CDemoTabView* tabs = frame.TabView();
    QVERIFY(qobject_cast<CSignalView*>(tabs->GetPage(kPageSignal)) != nullptr);
    QVERIFY(qobject_cast<CRadarView*>(tabs->GetPage(kPageSky)) != nullptr);
    QVERIFY(qobject_cast<CMapView*>(tabs->GetPage(kPageMap)) != nullptr);
  }

  void unselectedTabsRepaintInTheStatusColour() {
    CFeedDoc doc;
    CMainFrame frame(&doc);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    QTabBar* bar = frame.TabView()->TabBar();
    kit::ClosePort();
    doc.UpdateAllViews(nullptr, MID_TRACKER);
    QCOMPARE(ReceiverStatusColour(), kRed);
    QCOMPARE(TabFill(bar, kPageText), kRed);

    PaintCounter counter;
    bar->installEventFilter(&counter);
    QCoreApplication::processEvents();
    counter.paints = 0;
    NavMsg nav{};
    nav.svCount = 4;
    TrackerMsg tracker{};
    kit::Store(&nav, &tracker);
    doc.UpdateAllViews(nullptr, MID_NAV);
    doc.UpdateAllViews(nullptr, MID_TRACKER);
    QCOMPARE(ReceiverStatusColour(), kGreen);
    QTRY_VERIFY_WITH_TIMEOUT(counter.paints > 0, 10000);
    for (int i : {kPageSignal, kPageSky, kPageMap, kPageText}) QCOMPARE(TabFill(bar, i), kGreen);
    QCOMPARE(TabFill(bar, kPagePosition), kWhite);

    // The Sky tab, selected, is black like the plot below it.
    frame.TabView()->SelectPage(kPageSky);
    QCOMPARE(TabFill(bar, kPageSky), kBlack);
    QCOMPARE(TabFill(bar, kPagePosition), kGreen);

    // Three seconds on, the next notification turns them yellow.
    counter.paints = 0;
    g_now += 3000;
    doc.UpdateAllViews(nullptr, 0);
    QCOMPARE(ReceiverStatusColour(), kYellow);
    QTRY_VERIFY_WITH_TIMEOUT(counter.paints > 0, 10000);
    QCOMPARE(TabFill(bar, kPagePosition), kYellow);
    bar->removeEventFilter(&counter);
  }

  void centerMapMovesTheMapOrigin() {
    CFeedDoc doc;
    CMainFrame frame(&doc);
    auto* map = qobject_cast<CMapView*>(frame.TabView()->GetPage(kPageMap));
    QVERIFY(map != nullptr);
    g_settings.mapLat = 1.0;
    g_settings.mapLon = 2.0;
    map->RebuildMap();
    NavMsg nav{};
    nav.x = -2684419;  // 37.300005 N, 121.899997 W
    nav.y = -4312700;
    nav.z = 3843949;
    kit::Store(&nav, nullptr);
    doc.UpdateAllViews(nullptr, MID_NAV);
    QCOMPARE(map->PointCount(), 1);
    frame.OnCommand(ID_CENTER_MAP);
    QCOMPARE(map->PointCount(), 0);
    QVERIFY(std::abs(g_settings.mapLat - 37.300005) < 1e-6);
    QVERIFY(std::abs(g_settings.mapLon + 121.899997) < 1e-6);
    QSettings profile("Krel", "TorvexDemo");
    QCOMPARE(profile.value("Map View/Lat").toString(), QString("37.300005"));
  }
};

MIRAVO_GUI_TEST_MAIN(TabStatusTest)
#include "tab_status_test.moc"
