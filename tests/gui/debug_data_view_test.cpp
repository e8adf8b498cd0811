// The "Text" page on real widgets: lines pulled from the feed's ring, the list
// of the newest 300, following the newest line unless the user scrolled up,
// CR/LF on one line, and the batched repaint.
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>
#include <string>

#include "gui/gui_kit.h"
#include "views/debug_data_view.h"
#include "views/feed_doc.h"

namespace {

// Counts the paints of a widget.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

}  // namespace

class DebugDataViewTest : public QObject {
  Q_OBJECT

 private:
  kit::OpenFeed* m_link = nullptr;
  CFeedDoc* m_doc = nullptr;
  CDebugDataView* m_view = nullptr;

  // One development text from the receiver and its notification.
  void Receive(const std::string& text, int hint = MID_DEV_TEXT) {
    kit::OpenFeed::StoreText(text);
    m_doc->UpdateAllViews(nullptr, hint);
  }
  int Count() const { return m_view->List()->count(); }
  QString Line(int row) const { return m_view->List()->item(row)->text(); }
  QString Last() const { return Line(Count() - 1); }
  int Top() const { return m_view->TopIndex(); }
  // The top index at which the newest line is the bottom one in view.
  int BottomTop() const { return std::max(0, Count() - m_view->LinesThatFit()); }
  void FillTo(int lines) {
    while (Count() < lines) Receive("filler " + std::to_string(Count()));
  }

 private slots:
  void initTestCase() {
    m_link = new kit::OpenFeed;
    QVERIFY(m_link->Open());
    m_doc = new CFeedDoc;
    m_view = new CDebugDataView(m_doc, 255, nullptr);
    m_doc->AddView(m_view);
    m_view->resize(240 * Zoom(), 216 * Zoom());
    m_view->OnInitialUpdate();
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view));
    QVERIFY(m_view->LinesThatFit() > 5);
  }

  void cleanupTestCase() {
    delete m_view;
    delete m_doc;
    delete m_link;
  }

  void init() {
    m_view->List()->clear();
    LockData();
    while (g_pGpsFeed->NextTextLine() != nullptr) {}
    UnlockData();
  }

  void linesComeOneNotificationAtATime() {
    kit::OpenFeed::StoreText("first");
    kit::OpenFeed::StoreText("second");
    m_doc->UpdateAllViews(nullptr, MID_DEV_TEXT);
    QCOMPARE(Count(), 1);
    QCOMPARE(Last(), QString("first"));
    m_doc->UpdateAllViews(nullptr, MID_DEV_TEXT);
    QCOMPARE(Last(), QString("second"));
    m_doc->UpdateAllViews(nullptr, MID_DEV_TEXT);  // the ring is empty
    QCOMPARE(Count(), 2);
  }

  void whichNotificationsTakeALine_data() {
    QTest::addColumn<int>("hint");
    QTest::addColumn<int>("added");
    QTest::newRow("development text") << 255 << 1;
    QTest::newRow("error message feeds the ring too") << 10 << 1;
    QTest::newRow("navigation") << 2 << 0;
    QTest::newRow("tracking") << 4 << 0;
    QTest::newRow("one-second refresh") << 0 << 0;
  }
  void whichNotificationsTakeALine() {
    QFETCH(int, hint);
    QFETCH(int, added);
    Receive("a line", hint);
    QCOMPARE(Count(), added);
    // Whatever was left in the ring goes with the next text notification.
    m_doc->UpdateAllViews(nullptr, MID_DEV_TEXT);
  }

  void lineEndsBecomeBlanks_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("CR LF pair") << QByteArray("fix\r\nlost") << "fix  lost";
    QTest::newRow("trailing CR LF") << QByteArray("tracking 7\r\n") << "tracking 7  ";
    QTest::newRow("lone LF and CR") << QByteArray("a\nb\rc") << "a b c";
    QTest::newRow("8-bit text") << QByteArray("t=25\xb0") << "t=25\u00b0";
  }
  void lineEndsBecomeBlanks() {
    QFETCH(QByteArray, text);
    QFETCH(QString, shown);
    Receive(text.toStdString());
    QCOMPARE(Count(), 1);
    QCOMPARE(Last(), shown);
  }

  void emptyTextAddsNoLine() {
    Receive("one");
    Receive("");
    QCOMPARE(Count(), 1);
  }

  void keepsTheNewest300() {
    for (int i = 0; i < 301; ++i) Receive("line " + std::to_string(i));
    QCOMPARE(Count(), 300);
    QCOMPARE(Line(0), QString("line 1"));
    QCOMPARE(Last(), QString("line 300"));
    for (int i = 301; i < 650; ++i) Receive("line " + std::to_string(i));
    QCOMPARE(Count(), 300);
    QCOMPARE(Line(0), QString("line 350"));
    QCOMPARE(Last(), QString("line 649"));
    QCOMPARE(Top(), BottomTop());
  }

  // Scrolled up from the bottom by `up` lines, do `added` new lines move the list?
  void followsTheNewestUnlessScrolledUp_data() {
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("up");
    QTest::addColumn<int>("added");
    QTest::addColumn<bool>("follows");
    QTest::newRow("at the bottom") << 100 << 0 << 1 << true;
    QTest::newRow("two lines up") << 100 << 2 << 1 << true;
    QTest::newRow("three lines up") << 100 << 3 << 1 << false;
    QTest::newRow("far up") << 100 << 60 << 1 << false;
    QTest::newRow("full list, at the bottom") << 300 << 0 << 1 << true;
    QTest::newRow("full list, far up") << 300 << 60 << 1 << false;
    // Several lines between two repaints.
    QTest::newRow("far up, five lines") << 100 << 60 << 5 << false;
    QTest::newRow("full list, at the bottom, five lines") << 300 << 0 << 5 << true;
    QTest::newRow("full list, far up, five lines") << 300 << 60 << 5 << false;
  }
  void followsTheNewestUnlessScrolledUp() {
    QFETCH(int, lines);
    QFETCH(int, up);
    QFETCH(int, added);
    QFETCH(bool, follows);
    FillTo(lines);
    QCOMPARE(Top(), BottomTop());
    m_view->List()->verticalScrollBar()->setValue(BottomTop() - up);
    const int scrolledTo = Top();
    const QString topLine = Line(scrolledTo);
    for (int i = 0; i < added; ++i) Receive("newest " + std::to_string(i));
    if (follows) {
      QCOMPARE(Top(), BottomTop());
    } else {
      // The same line stays at the top, even when the oldest line went.
      QCOMPARE(Line(Top()), topLine);
    }
  }

  void followsWhileThePageIsHidden() {
    FillTo(20);
    m_view->hide();
    FillTo(120);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view));
    QCOMPARE(Top(), BottomTop());
  }

  void nothingArrivesWhileThePortIsClosed() {
    kit::OpenFeed::StoreText("before");
    m_link->Close();
    m_doc->UpdateAllViews(nullptr, MID_DEV_TEXT);
    QCOMPARE(Count(), 0);
    // Open again, the ring is read again: the line kept from before comes first.
    QVERIFY(m_link->Open());
    Receive("after");
    m_doc->UpdateAllViews(nullptr, MID_DEV_TEXT);
    QCOMPARE(Count(), 2);
    QCOMPARE(Last(), QString("after"));
  }

  // A burst of lines costs one repaint; the timer shows the rest. The repaint
  // comes from the event loop, not from the notification that asked for it.
  void repaintsAtMostAboutOnceASecond() {
    PaintCounter counter;
    m_view->List()->viewport()->installEventFilter(&counter);
    // A repaint now, then a pause longer than the repaint period: the next
    // line is shown at once.
    QTRY_VERIFY_WITH_TIMEOUT((m_view->OnFeedTimer(), m_view->List()->updatesEnabled()), 5000);
    QTest::qWait(kTextRepaintMs + 100);
    counter.paints = 0;
    QElapsedTimer burst;
    burst.start();
    for (int i = 0; i < 50; ++i) {
      Receive("burst " + std::to_string(i));
      if (i == 0) {
        QCOMPARE(counter.paints, 0);
        QTRY_COMPARE_WITH_TIMEOUT(counter.paints, 1, 5000);
      }
    }
    const qint64 took = burst.elapsed();
    const int paintsInBurst = counter.paints;
    const bool heldBack = !m_view->List()->updatesEnabled();
    QCOMPARE(Count(), 50);
    if (took < kTextRepaintMs) {
      QCOMPARE(paintsInBurst, 1);  // the first line, nothing after it
      QVERIFY(heldBack);
    }
    // The one-second tick brings the rest on screen.
    QTRY_VERIFY_WITH_TIMEOUT((m_view->OnFeedTimer(), m_view->List()->updatesEnabled()), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(counter.paints > paintsInBurst, 5000);
    m_view->List()->viewport()->removeEventFilter(&counter);
    if (took >= kTextRepaintMs) QSKIP("the burst took too long to show the batching");
  }

  // Through the whole road: frames on the line, the reader, the ring, the
  // posted notifications, the page.
  void framesOnTheLineReachThePage() {
    kit::NotifyBridge bridge(m_doc);
    m_link->feed().SetNotifyWindow(&bridge);
    for (int i = 0; i < 5; ++i) {
      std::string text = "frame text " + std::to_string(i) + "\r\n";
      QVERIFY(m_link->SendFrame(MID_DEV_TEXT, text.data(), static_cast<int32_t>(text.size())));
    }
    QTRY_COMPARE_WITH_TIMEOUT(Count(), 5, 10000);
    QCOMPARE(Line(0), QString("frame text 0  "));
    QCOMPARE(Last(), QString("frame text 4  "));
    // The reader queues under the data lock: none is under way after this.
    LockData();
    m_link->feed().SetNotifyWindow(nullptr);
    UnlockData();
  }
};

MIRAVO_GUI_TEST_MAIN(DebugDataViewTest)

#include "debug_data_view_test.moc"
