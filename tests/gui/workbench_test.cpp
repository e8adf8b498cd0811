// The workbench around the pages: off, the window is exactly the handheld's
// (the pixels of a grab made before the workbench existed, the same menu); on,
// the window grows by the toolbar, status bar and panels so the pages keep
// their size at every zoom; the choice and the panels' layout are remembered.
#include <QAction>
#include <QDockWidget>
#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include <memory>

#include "app/main_frame.h"
#include "app/workbench.h"
#include "gui_kit.h"
#include "views/demo_settings.h"
#include "views/feed_doc.h"
#include "views/feed_view.h"
#include "views/tab_view.h"

namespace {

// Made from the window as it was before the workbench, a new profile, zoom 1,
// no port; its "font" text names the font it was drawn with.
const char kReference[] = MIRAVO_SOURCE_DIR "/tests/gui/data/window-1x.png";

// Every popup's items with what a user sees of them, in order.
QStringList MenuSeen(QMainWindow* frame) {
  QStringList seen;
  for (QAction* popup : frame->menuBar()->actions()) {
    seen << popup->text();
    if (popup->menu() == nullptr) continue;
    emit popup->menu()->aboutToShow();
    for (QAction* a : popup->menu()->actions()) {
      seen << QString("  %1 enabled=%2 checkable=%3 checked=%4 keys=%5")
                  .arg(a->isSeparator() ? QString("-") : a->text())
                  .arg(a->isEnabled())
                  .arg(a->isCheckable())
                  .arg(a->isChecked())
                  .arg(QKeySequence::listToString(a->shortcuts()));
    }
  }
  return seen;
}

QImage Grab(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

QAction* WorkbenchItem(QMainWindow* frame) {
  for (QAction* popup : frame->menuBar()->actions()) {
    if (popup->text() != "&Display") continue;
    for (QAction* a : popup->menu()->actions())
      if (a->text() == "&Workbench") return a;
  }
  return nullptr;
}

// A panel with a size of its own, as the real ones will have.
QWidget* Panel() {
  auto* panel = new QLabel("panel");
  panel->setMinimumSize(150, 120);
  return panel;
}

}  // namespace

class WorkbenchTest : public QObject {
  Q_OBJECT

  std::unique_ptr<CGpsFeed> feed;
  std::unique_ptr<CFeedDoc> doc;

  std::unique_ptr<CMainFrame> MakeFrame() {
    auto frame = std::make_unique<CMainFrame>(doc.get());
    frame->show();
    if (!QTest::qWaitForWindowExposed(frame.get())) return nullptr;
    return frame;
  }

 private slots:
  void initTestCase() {
    QFile::remove(kit::Sandbox::ProfilePath());
    SetZoom(1);
    feed = std::make_unique<CGpsFeed>();
    QVERIFY(g_pGpsFeed == feed.get());
    g_settings.LoadSettings();
    g_settings.LoadMapSettings();
    g_settings.LoadLogSettings();
    doc = std::make_unique<CFeedDoc>();
  }

  void cleanupTestCase() {
    doc.reset();
    feed.reset();
  }

  // Off, the window is pixel for pixel the one drawn before the workbench
  // existed; only where the reference's font is the one this machine draws with.
  void offTheWindowIsTheReference() {
    QImage reference(kReference);
    QVERIFY(!reference.isNull());
    auto frame = MakeFrame();
    QVERIFY(frame);
    const QString font = QFontInfo(frame->font()).family();
    if (reference.text("font") != font) {
      QSKIP(qPrintable(QString("reference drawn with font '%1', this machine draws with '%2'")
                           .arg(reference.text("font"), font)));
    }
    QTest::qWait(100);
    const QImage before = Grab(frame.get());
    QCOMPARE(before.size(), reference.size());
    QVERIFY(before == reference.convertToFormat(QImage::Format_RGB32));
  }

  void offInANewProfileTheWindowIsAsBefore() {
    auto frame = MakeFrame();
    QVERIFY(frame);
    QVERIFY(!frame->Workbench()->IsOn());
    QVERIFY(!WorkbenchItem(frame.get())->isChecked());
    QVERIFY(!frame->Workbench()->ToolBar()->isVisible());
    QVERIFY(!frame->Workbench()->StatusBar()->isVisible());
    QTest::qWait(100);
    const QImage before = Grab(frame.get());

    // On and off again, with a panel: the same window again.
    frame->Workbench()->AddPanel("Probe", "probePanel", Panel());
    frame->SetWorkbench(true, false);
    QVERIFY(frame->size() != before.size());
    frame->SetWorkbench(false, false);
    QTest::qWait(100);
    const QImage after = Grab(frame.get());
    QCOMPARE(after.size(), before.size());
    QVERIFY(after == before);
  }

  void theMenuIsTheSameWithItOn() {
    auto frame = MakeFrame();
    QVERIFY(frame);
    const QStringList off = MenuSeen(frame.get());
    frame->SetWorkbench(true, false);
    QStringList on = MenuSeen(frame.get());
    // Only the item's own tick differs.
    const int item = static_cast<int>(on.indexOf(QRegularExpression("  &Workbench .*")));
    QVERIFY(item > 0);
    QVERIFY(on[item].contains("checked=1"));
    on[item].replace("checked=1", "checked=0");
    QCOMPARE(on, off);
    // Behind a separator after Zoom, the last item of Display.
    QCOMPARE(off[item - 1].left(3), QString("  -"));
    QVERIFY(off[item - 2].startsWith("  &Zoom "));
    QCOMPARE(off[item + 1], QString("&Help"));
    frame->SetWorkbench(false, false);
  }

  void thePagesKeepTheirSizeAtEveryZoom() {
    auto frame = MakeFrame();
    QVERIFY(frame);
    frame->Workbench()->AddPanel("Probe", "probePanel", Panel());
    QSize pagesAt[3];
    for (int zoom : {1, 2}) {
      const QString where = QString("zoom %1").arg(zoom);
      frame->ApplyZoom(zoom);
      QCOMPARE(Zoom(), zoom);
      const QSize window = frame->size();
      pagesAt[zoom] = frame->TabView()->size();
      frame->SetWorkbench(true, false);
      QTRY_COMPARE_WITH_TIMEOUT(frame->TabView()->size(), pagesAt[zoom], 10000);
      const QSize grown = frame->size();
      QVERIFY2(grown.width() >= window.width() + 150, qPrintable(where));
      QVERIFY2(grown.height() > window.height(), qPrintable(where));
      QVERIFY2(frame->Workbench()->StatusBar()->isVisible(), qPrintable(where));
      frame->SetWorkbench(false, false);
      QTRY_COMPARE_WITH_TIMEOUT(frame->size(), window, 10000);
      QCOMPARE(frame->TabView()->size(), pagesAt[zoom]);
    }
    // Zoomed with the workbench on: still the pages' size for that zoom.
    frame->ApplyZoom(1);
    frame->SetWorkbench(true, false);
    frame->ApplyZoom(2);
    QTRY_COMPARE_WITH_TIMEOUT(frame->TabView()->size(), pagesAt[2], 10000);
    frame->ApplyZoom(1);
    QTRY_COMPARE_WITH_TIMEOUT(frame->TabView()->size(), pagesAt[1], 10000);
    frame->SetWorkbench(false, false);
  }

  void theChoiceAndThePanelsPlacesAreRemembered() {
    {
      auto frame = MakeFrame();
      QVERIFY(frame);
      QDockWidget* dock = frame->Workbench()->AddPanel("Probe", "probePanel", Panel());
      QCOMPARE(dock->objectName(), QString("probePanel"));
      // The command line's choice lasts for the run only.
      frame->SetWorkbench(true, false);
      QVERIFY(!CProfile().value("Display/Workbench").toBool());
      WorkbenchItem(frame.get())->trigger();  // off, remembered
      QVERIFY(!frame->Workbench()->IsOn());
      WorkbenchItem(frame.get())->trigger();  // on, remembered
      QVERIFY(frame->Workbench()->IsOn());
      QVERIFY(CProfile().value("Display/Workbench").toBool());
      frame->addDockWidget(Qt::LeftDockWidgetArea, dock);
      QCOMPARE(frame->dockWidgetArea(dock), Qt::LeftDockWidgetArea);
    }
    auto frame = MakeFrame();
    QVERIFY(frame);
    QVERIFY(frame->Workbench()->IsOn());
    QVERIFY(WorkbenchItem(frame.get())->isChecked());
    // A panel added after the start takes the place it was left in.
    QDockWidget* dock = frame->Workbench()->AddPanel("Probe", "probePanel", Panel());
    QCOMPARE(frame->dockWidgetArea(dock), Qt::LeftDockWidgetArea);
    QVERIFY(dock->isVisible());
    frame->SetWorkbench(false, true);
    QVERIFY(!dock->isVisible());
    QVERIFY(!CProfile().value("Display/Workbench").toBool());
  }
};

MIRAVO_GUI_TEST_MAIN(WorkbenchTest)
#include "workbench_test.moc"
