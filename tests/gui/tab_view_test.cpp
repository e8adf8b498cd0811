// The tab host: page layout below the tab row, page selection by program and
// by tab clicks (only clicks call the hooks), focus memory per page, and the
// tab painting.
#include <QLineEdit>
#include <QTabBar>
#include <QTest>

#include "gui/gui_kit.h"
#include "views/palette.h"
#include "views/tab_view.h"

namespace {

// A page with two fields, so that focus has somewhere to be.
class FieldsPage : public kit::ProbeView {
 public:
  explicit FieldsPage(QWidget* parent = nullptr) : ProbeView(parent) {
    first = new QLineEdit(this);
    first->setGeometry(10, 10, 100, 20);
    second = new QLineEdit(this);
    second->setGeometry(10, 40, 100, 20);
  }
  QLineEdit* first;
  QLineEdit* second;
};

// Records the hooks in the order they come.
class HookedTabView : public CTabView {
 public:
  QStringList calls;

 protected:
  void OnPageActivated(int index, int data) override {
    calls << QString("activated %1/%2").arg(index).arg(data);
  }
  void OnPageDeactivating(int index, int data) override {
    calls << QString("deactivating %1/%2").arg(index).arg(data);
  }
  void OnPageRemoved(int index, int data) override {
    calls << QString("removed %1/%2").arg(index).arg(data);
  }
};

void ClickTab(QTabBar* bar, int index) {
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
}

QColor PixelAt(QWidget* w, QPoint p) { return w->grab().toImage().pixelColor(p); }

}  // namespace

class TabViewTest : public QObject {
  Q_OBJECT

  std::unique_ptr<HookedTabView> host;
  QList<FieldsPage*> pages;

 private slots:
  void initTestCase() { SetZoom(1); }

  void init() {
    host = std::make_unique<HookedTabView>();
    pages.clear();
    const char* labels[] = {"Position", "Signal", "Sky", "Map", "Text"};
    for (int i = 0; i < 5; ++i) {
      // Page 2 has no view, as a page whose view could not be made.
      FieldsPage* page = i == 2 ? nullptr : new FieldsPage;
      pages.append(page);
      QCOMPARE(host->AddPage(labels[i], i == 0 ? 0 : 10 + i, page, false), i);
    }
    host->resize(240, 240);
    host->show();
    QVERIFY(QTest::qWaitForWindowExposed(host.get()));
    host->activateWindow();
    QTRY_VERIFY(host->isActiveWindow());
  }
  void cleanup() { host.reset(); }

  void pageSitsBelowTheTabRow() {
    QCOMPARE(host->TabBar()->tabRect(0).height(), 20);
    QCOMPARE(pages[0]->geometry(), QRect(0, 24, 240, 216));
    host->resize(300, 200);
    QCOMPARE(pages[0]->geometry(), QRect(0, 24, 300, 176));
    // Pages not shown are laid out when they next show.
    host->SelectPage(4);
    QCOMPARE(pages[4]->geometry(), QRect(0, 24, 300, 176));
    host->ResizePage(4, 240, 240);
    QCOMPARE(pages[4]->geometry(), QRect(0, 24, 240, 216));
  }

  void pagesScaleWithTheZoom() {
    SetZoom(2);
    host->ApplyZoom();
    host->resize(480, 480);
    QCOMPARE(host->TabBar()->tabRect(0).height(), 40);
    QCOMPARE(pages[0]->geometry(), QRect(0, 44, 480, 436));
    SetZoom(1);
    host->ApplyZoom();
    host->resize(240, 240);
    QCOMPARE(pages[0]->geometry(), QRect(0, 24, 240, 216));
  }

  void selectPageByProgram() {
    QCOMPARE(host->GetPageCount(), 5);
    QCOMPARE(host->GetCurrentPage(), 0);
    QVERIFY(pages[0]->isVisible());
    for (int i : {1, 3, 4}) QVERIFY(!pages[i]->isVisible());
    QVERIFY(host->SelectPage(0));  // the current page: nothing changes
    QCOMPARE(host->GetCurrentPage(), 0);
    QVERIFY(!host->SelectPage(5));
    QVERIFY(!host->SelectPage(-1));
    QCOMPARE(host->GetCurrentPage(), 0);
    QVERIFY(host->SelectPage(3));
    QCOMPARE(host->GetCurrentPage(), 3);
    QVERIFY(pages[3]->isVisible());
    QVERIFY(!pages[0]->isVisible());
    // A page without a view hides the one before and shows nothing.
    QVERIFY(host->SelectPage(2));
    QVERIFY(!pages[3]->isVisible());
    QVERIFY(host->GetPage(2) == nullptr);
    QVERIFY(host->GetPage(5) == nullptr);
    QVERIFY(host->GetPage(-1) == nullptr);
    QVERIFY(host->calls.isEmpty());
  }

  void tabClicksCallTheHooks() {
    ClickTab(host->TabBar(), 3);
    QCOMPARE(host->GetCurrentPage(), 3);
    QVERIFY(pages[3]->isVisible());
    QVERIFY(!pages[0]->isVisible());
    QCOMPARE(host->calls, QStringList({"deactivating 0/0", "activated 3/13"}));
    host->calls.clear();
    ClickTab(host->TabBar(), 3);  // the current tab: no change
    QVERIFY(host->calls.isEmpty());
    ClickTab(host->TabBar(), 2);
    QVERIFY(!pages[3]->isVisible());
    QCOMPARE(host->calls, QStringList({"deactivating 3/13", "activated 2/12"}));
  }

  void focusReturnsWherePageLeftIt() {
    // The first field is a page's focus to begin with.
    host->SelectPage(1);
    QTRY_COMPARE(QApplication::focusWidget(), pages[1]->first);
    pages[1]->second->setFocus();
    host->SelectPage(4);
    QTRY_COMPARE(QApplication::focusWidget(), pages[4]->first);
    host->SelectPage(1);
    QTRY_COMPARE(QApplication::focusWidget(), pages[1]->second);
    // The same by tab clicks.
    ClickTab(host->TabBar(), 4);
    QTRY_COMPARE(QApplication::focusWidget(), pages[4]->first);
    pages[4]->second->setFocus();
    ClickTab(host->TabBar(), 0);
    ClickTab(host->TabBar(), 4);
    QTRY_COMPARE(QApplication::focusWidget(), pages[4]->second);
  }

  void pagesAreRemovedLastFirst() {
    QPointer<FieldsPage> watch = pages[4];
    host->DestroyPages();
    QCOMPARE(host->calls, QStringList({"removed 4/14", "removed 3/13", "removed 2/12",
                                       "removed 1/11", "removed 0/0"}));
    QVERIFY(watch.isNull());
    QVERIFY(host->GetPage(0) == nullptr);
  }
};

// The program's host: unselected tabs in the status colours, the selected one
// white, or black when it is the Sky tab.
class DemoTabViewTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { SetZoom(1); }

  void tabsShowTheReceiverStatus() {
    CDemoTabView host(nullptr);
    host.resize(240, 240);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QTabBar* bar = host.TabBar();
    QStringList labels;
    for (int i = 0; i < bar->count(); ++i) labels << bar->tabText(i);
    QCOMPARE(labels, QStringList({"Position", "Signal", "Sky", "Map", "Text"}));
    QCOMPARE(host.GetCurrentPage(), 0);
    // Inside a tab, off its label.
    auto inside = [bar](int i) { return bar->tabRect(i).topLeft() + QPoint(3, 3); };
    QCOMPARE(PixelAt(bar, inside(0)), colorWhite);
    for (int i = 1; i < 5; ++i) QCOMPARE(PixelAt(bar, inside(i)), colorRed);
    host.SelectPage(kPageSky);
    QCOMPARE(PixelAt(bar, inside(2)), colorBlack);
    QCOMPARE(PixelAt(bar, inside(0)), colorRed);
  }
};

MIRAVO_GUI_TEST_MAIN(TabViewTest, DemoTabViewTest)
#include "tab_view_test.moc"
