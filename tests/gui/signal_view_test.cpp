// The Signal page drawn offscreen: row pitch, bars and colours per channel role,
// cell texts; and the receiver status through its notifications.
#include "gui/gui_kit.h"

#include <QKeyEvent>
#include <QPainter>
#include <functional>

#include "views/feed_doc.h"
#include "views/map_view.h"
#include "views/palette.h"
#include "views/radar_view.h"
#include "views/signal_view.h"

namespace {

// Draws the Signal page offscreen from records placed in the real data store and checks its
// pixels, cell texts and receiver status colours. StoreOne and kit::Store fill the navigation and
// tracker records under the data lock, Draw builds a fresh CSignalView on doc_ and renders it, and
// kit::At and kit::Count read the result. The status test sends notifications through
// doc_.UpdateAllViews and reads time from g_now, which init installs as the tick source and
// cleanup removes. feed_ is declared before doc_, so the store exists before anything that reads
// it.
const QColor kWhite(255, 255, 255);
const QColor kSilver(192, 192, 192);
const QColor kRed(255, 0, 0);
const QColor kGreen(20, 210, 20);
const QColor kBlue(0, 0, 255);
const QColor kTeal(20, 210, 210);
const QColor kYellow(255, 255, 0);

// The fake clock for the receiver status, in the units the steps use: adding 3000 is three
// seconds. It is never reset, so only differences between readings matter.
uint32_t g_now = 1000;
uint32_t TestTicks() { return g_now; }

// Channel 0 tracks `ch`; the solution uses the satellites in `used`.
void StoreOne(const TrackerChannel& ch, std::initializer_list<int> used = {}, int mode1 = 0) {
  NavMsg nav{};
  nav.mode1 = static_cast<uint8_t>(mode1);
  // nav starts zeroed, so svCount counts exactly the PRNs given in used.
  for (int prn : used) nav.prn[nav.svCount++] = static_cast<uint8_t>(prn);
  TrackerMsg tracker{};
  // Twelve rows are drawn; channels 1 to 11 stay zeroed with svid 0, which draws a blank row.
  tracker.channelCount = 12;
  tracker.channel[0] = ch;
  kit::Store(&nav, &tracker);
}

// The first row's cells as they should read: each text 16 pixels into its
// 41-pixel column, on white.
QImage CellsAt35(const QStringList& texts, const QColor& colour) {
  // Same size as Draw's default, so callers can compare copied regions pixel for pixel.
  QImage ref(300, 215, QImage::Format_RGB32);
  ref.fill(kWhite);
  QPainter p(&ref);
  p.setFont(SignalCellFont());
  p.setPen(colour);
  for (int k = 0; k < texts.size(); ++k) {
    // The baseline is 35 plus the ascent, so the text's top sits at the first row's top; for k = 2
    // the text starts at x = 98.
    p.drawText(QPoint(41 * k + 16, 35 + p.fontMetrics().ascent()), texts[k]);
  }
  return ref;
}

// Keeps the key presses that reach it from its children.
class KeySink : public QWidget {
 public:
  QList<int> keys;

 protected:
  void keyPressEvent(QKeyEvent* e) override { keys.append(e->key()); }
};

}  // namespace

class SignalViewTest : public QObject {
  Q_OBJECT

  // The data store the pages read; made before anything that reads it.
  CGpsFeed feed_;

 private:
  // Declared after feed_, so it is built once the store exists.
  CFeedDoc doc_;

  // Each call builds, renders and destroys a view, so it always draws the records stored at that
  // moment.
  QImage Draw(int width, int height) {
    CSignalView view(&doc_, nullptr);
    view.resize(width, height);
    return kit::Render(view);
  }

 private slots:
  void initTestCase() {
    // The pages read the store through g_pGpsFeed, so it must name this member.
    QVERIFY(g_pGpsFeed == &feed_);
    SetZoom(1);  // the handheld's
  }

  void init() { SetReceiverStatusTickSource(TestTicks); }
  void cleanup() { SetReceiverStatusTickSource(nullptr); }

  void rowPitchAndHeaders() {
    // Every channel tracks, in twelve rows of pitch (215 - 5) / 14 = 15.
    TrackerMsg tracker{};
    // Every channel has state 0x01, which counts as tracking, and 30 dB-Hz, so each row has a blue
    // bar.
    for (int i = 0; i < 12; ++i) tracker.channel[i] = kit::Channel(i + 1, 0, 0, 0x01, 30);
    const NavMsg nav{};
    kit::Store(&nav, &tracker);
    const QImage img = Draw(300, 215);
    for (int i = 0; i < 12; ++i) {
      // Two pitches of headers plus five: row 0 gives 15 * 2 + 5 = 35, row 11 gives 15 * 13 + 5 =
      // 200.
      const int top = 15 * (i + 2) + 5;  // row 0 at 35, row 11 at 200
      // The bar takes the rows top + 1 ... top + 10 (the pitch less five).
      QCOMPARE(kit::At(img, 210, top), kWhite);
      QCOMPARE(kit::At(img, 210, top + 1), kBlue);
      QCOMPARE(kit::At(img, 210, top + 10), kBlue);
      QCOMPARE(kit::At(img, 210, top + 11), kWhite);
      // The row's text lies within the row; three white lines part the rows.
      QVERIFY(kit::Count(img, QRect(0, top, 205, 12), kWhite) < 205 * 12);
      QCOMPARE(kit::Count(img, QRect(0, top + 12, 300, 3), kWhite), 300 * 3);
    }
    // Below the last bar, which ends at 210.
    QCOMPARE(kit::At(img, 210, 215 - 2), kWhite);
    // The column headers stand between y = 4 and 30, starting at x = 5 + 41 k.
    for (int k = 0; k < 5; ++k) {
      // The headers are two lines of 13 pixels each, starting at y = 4 and y = 17.
      QVERIFY(kit::Count(img, QRect(5 + 41 * k, 4, 38, 13), kWhite) < 38 * 13);
      QVERIFY(kit::Count(img, QRect(5 + 41 * k, 17, 38, 13), kWhite) < 38 * 13);
    }
    QCOMPARE(kit::Count(img, QRect(0, 0, 300, 4), kWhite), 300 * 4);
    QCOMPARE(kit::Count(img, QRect(0, 31, 300, 4), kWhite), 300 * 4);
  }

  void barWidthAndFill_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("cno");
    QTest::addColumn<int>("filled");
    QTest::addColumn<int>("barWidth");
    // filled is barWidth * cno / 60 in integers, so 64 * 44 / 60 = 46. The 99 row shows C/No is
    // capped at 60, and the 215-wide row shows there is no bar at that width.
    QTest::newRow("300 wide, 44 dB-Hz") << 300 << 44 << 64 * 44 / 60 << 64;
    QTest::newRow("300 wide, 60 dB-Hz") << 300 << 60 << 64 << 64;
    QTest::newRow("300 wide, 99 dB-Hz") << 300 << 99 << 64 << 64;
    QTest::newRow("300 wide, 0 dB-Hz") << 300 << 0 << 0 << 64;
    QTest::newRow("250 wide") << 250 << 30 << 35 * 30 / 60 << 35;
    QTest::newRow("220 wide") << 220 << 60 << 5 << 5;
    QTest::newRow("215 wide, no bar") << 215 << 60 << 0 << 0;
  }

  void barWidthAndFill() {
    QFETCH(int, width);
    QFETCH(int, cno);
    QFETCH(int, filled);
    QFETCH(int, barWidth);
    StoreOne(kit::Channel(3, 0, 0, 0x01, cno));
    const QImage img = Draw(width, 215);
    // Row 0's bar covers y = 36 to 45, so y = 40 crosses it.
    const int y = 35 + 5;
    QCOMPARE(kit::Count(img, QRect(210, y, width - 210, 1), kBlue), filled);
    // The bar's unfilled part is silver, so filled and unfilled together add up to the bar width.
    QCOMPARE(kit::Count(img, QRect(210, y, width - 210, 1), kSilver), barWidth - filled);
  }

  void averageOfTheTenValues() {
    TrackerChannel ch = kit::Channel(3, 0, 0, 0x01);
    // The ten values 40 to 49 average 44.5, which is taken as 44, so 64 * 44 / 60 = 46 pixels are
    // blue.
    for (int i = 0; i < 10; ++i) ch.cno[i] = static_cast<uint8_t>(40 + i);  // mean 44.5 -> 44
    StoreOne(ch);
    const QImage img = Draw(300, 215);
    QCOMPARE(kit::Count(img, QRect(210, 40, 90, 1), kBlue), 64 * 44 / 60);
  }

  void colourPerRole_data() {
    QTest::addColumn<int>("svid");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("used");
    QTest::addColumn<int>("mode1");
    QTest::addColumn<QColor>("colour");
    // Being used in the solution comes first. Next, ids 100 and 120 with mode1 0x80 are teal
    // whatever their state, while 99 is not. Then states 0x01, 0x02, 0x10 and 0x20 are blue, and
    // 0x00 and 0xCC are red.
    QTest::newRow("used in the solution") << 7 << 0x00 << true << 0 << kGreen;
    QTest::newRow("used beats SBAS") << 120 << 0x3F << true << 0x80 << kGreen;
    QTest::newRow("SBAS with DGPS") << 120 << 0x00 << false << 0x80 << kTeal;
    QTest::newRow("SBAS id 100") << 100 << 0x01 << false << 0x80 << kTeal;
    QTest::newRow("SBAS without DGPS, tracked") << 120 << 0x01 << false << 0x00 << kBlue;
    QTest::newRow("SBAS without DGPS, not tracked") << 120 << 0x00 << false << 0x00 << kRed;
    QTest::newRow("id 99 with DGPS, tracked") << 99 << 0x20 << false << 0x80 << kBlue;
    QTest::newRow("tracked 0x02") << 7 << 0x02 << false << 0 << kBlue;
    QTest::newRow("tracked 0x10") << 7 << 0x10 << false << 0 << kBlue;
    QTest::newRow("not tracked 0xCC") << 7 << 0xCC << false << 0 << kRed;
  }

  void colourPerRole() {
    QFETCH(int, svid);
    QFETCH(int, state);
    QFETCH(bool, used);
    QFETCH(int, mode1);
    QFETCH(QColor, colour);
    // The solution lists the satellite second; when it is not used, svCount ends
    // the list before it.
    NavMsg nav{};
    nav.mode1 = static_cast<uint8_t>(mode1);
    // With svCount 1 only prn[0] = 31 is in the list, so the channel's satellite is not used.
    nav.svCount = used ? 2 : 1;
    nav.prn[0] = 31;
    nav.prn[1] = static_cast<uint8_t>(svid);
    TrackerMsg tracker{};
    tracker.channel[0] = kit::Channel(svid, 0, 0, state, 60);
    kit::Store(&nav, &tracker);
    const QImage img = Draw(300, 215);
    // At 60 dB-Hz the whole bar is filled, so this pixel has the bar's colour.
    QCOMPARE(kit::At(img, 240, 40), colour);
    QCOMPARE(img.copy(QRect(0, 35, 40, 12)),
             CellsAt35({QString::number(svid)}, colour).copy(QRect(0, 35, 40, 12)));
    // GetChannelColour reads the store, so it is called under the data lock; it also hands back
    // the matching pen.
    LockData();
    const QPen* pen = nullptr;
    const QColor returned = GetChannelColour(0, &pen);
    UnlockData();
    QCOMPARE(returned, colour);
    QCOMPARE(pen->color(), colour);
  }

  void emptyChannelDrawsABlankRow() {
    // State 0x3F with svid 9 draws blue. The same view is reused so the second render shows the
    // row being redrawn.
    StoreOne(kit::Channel(9, 100, 100, 0x3F, 50));
    CSignalView view(&doc_, nullptr);
    view.resize(300, 215);
    QVERIFY(kit::Count(kit::Render(view), QRect(0, 35, 300, 13), kBlue) > 0);
    // svid 0 with everything else set: the row and its bar turn white.
    StoreOne(kit::Channel(0, 100, 100, 0x3F, 50));
    const QImage img = kit::Render(view);
    QCOMPARE(kit::Count(img, QRect(0, 35, 300, 13), kWhite), 300 * 13);
  }

  void cellTexts() {
    // azimuth 201 * 1.5 = 301.5 shows "301", elevation 91 * 0.5 = 45.5 shows "45", and the state
    // is shown in hex, so 0x0BF reads "BF".
    StoreOne(kit::Channel(17, 201, 91, 0x0BF, 44));
    const QImage bf = Draw(300, 215);
    StoreOne(kit::Channel(17, 201, 91, 0x100, 44));
    const QImage hundred = Draw(300, 215);
    const QRect cells(0, 35, 205, 12);
    // svid, state in hex, azimuth x 1.5, elevation x 0.5, mean C/No; 0x100 is not tracking.
    QCOMPARE(bf.copy(cells), CellsAt35({"17", "BF", "301", "45", "44"}, kBlue).copy(cells));
    QCOMPARE(hundred.copy(cells), CellsAt35({"17", "100", "301", "45", "44"}, kRed).copy(cells));
  }

  void closedPortKeepsRowsUntilShownAgain() {
    StoreOne(kit::Channel(9, 0, 0, 0x01, 50));
    CSignalView view(&doc_, nullptr);
    view.resize(300, 215);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(kit::Count(kit::Render(view), view.rect(), kBlue) > 0);
    // ClosePort zeroes the records. The tracker notification alone keeps the rows already drawn;
    // only hiding and showing again clears them.
    kit::ClosePort();
    view.OnUpdate(nullptr, MID_TRACKER);
    QVERIFY(kit::Count(kit::Render(view), view.rect(), kBlue) > 0);
    view.hide();
    view.show();
    QCOMPARE(kit::Count(kit::Render(view), view.rect(), kBlue), 0);
  }

  void zoomDoublesTheGeometry() {
    // At zoom 2 every length doubles: the bar starts at x = 420, is 128 pixels long, and covers y
    // = 72 to 91.
    SetZoom(2);
    StoreOne(kit::Channel(3, 0, 0, 0x01, 60));
    const QImage img = Draw(600, 430);  // 300 x 215 handheld pixels
    // The zoom is restored before the comparisons, so a failing check does not leave later tests
    // at zoom 2.
    SetZoom(1);
    QCOMPARE(kit::Count(img, QRect(420, 2 * 40, 180, 1), kBlue), 2 * 64);
    QCOMPARE(kit::At(img, 420, 2 * 35 + 1), kWhite);
    QCOMPARE(kit::At(img, 420, 2 * 36), kBlue);
    QCOMPARE(kit::At(img, 420, 2 * 46 - 1), kBlue);
    QCOMPARE(kit::At(img, 420, 2 * 46), kWhite);
  }

  void receiverStatusSequence() {
    CSignalView view(&doc_, nullptr);
    // Registered so UpdateAllViews reaches it; it is removed before it is destroyed at the end of
    // this scope.
    doc_.AddView(&view);
    NavMsg nav{};
    TrackerMsg tracker{};
    auto navigation = [&](int svCount, int mode2) {
      nav.svCount = static_cast<uint8_t>(svCount);
      nav.mode2 = static_cast<uint8_t>(mode2);
      kit::Store(&nav, nullptr);
      doc_.UpdateAllViews(nullptr, MID_NAV);
    };
    auto tracking = [&](int state) {
      tracker.channel[4] = kit::Channel(12, 0, 0, state);
      kit::Store(nullptr, &tracker);
      doc_.UpdateAllViews(nullptr, MID_TRACKER);
    };
    auto hint = [&](int id) { doc_.UpdateAllViews(nullptr, id); };
    auto close = [&] {
      kit::ClosePort();
      doc_.UpdateAllViews(nullptr, MID_NAV);
      doc_.UpdateAllViews(nullptr, MID_TRACKER);
    };
    struct Step {
      const char* what;
      std::function<void()> act;
      QColor colour;
      const QBrush* brush;
    };
    // Green needs a navigation with satellites followed by a tracking notification. Tracking
    // alone, with a channel tracking, gives blue. Green turns yellow on the first notification
    // 3000 ticks after it was set, so 2999 ticks stays green. A closed port is red.
    const Step steps[] = {
        {"closed port", close, kRed, &brushRed},
        {"navigation with 5 satellites", [&] { navigation(5, 0); }, kRed, &brushRed},
        {"then tracking", [&] { tracking(0x01); }, kGreen, &brushGreen},
        {"tracking alone, a channel tracks", [&] { tracking(0x01); }, kBlue, &brushLightBlue},
        {"navigation, tracking", [&] { navigation(5, 0), tracking(0); }, kGreen, &brushGreen},
        {"2.999 s later", [&] { g_now += 2999, hint(0); }, kGreen, &brushGreen},
        {"3 s after green", [&] { g_now += 1, hint(0); }, kYellow, &brushYellow},
        {"navigation, tracking again", [&] { navigation(3, 0), tracking(0); }, kGreen, &brushGreen},
        // The notification that finds the timeout is not evaluated.
        {"3 s later with tracking", [&] { g_now += 3000, navigation(3, 0); }, kYellow,
         &brushYellow},
        {"that navigation was not noted", [&] { tracking(0); }, kRed, &brushRed},
        {"no satellites in the solution", [&] { navigation(0, 0), tracking(0x01); }, kBlue,
         &brushLightBlue},
        {"nothing tracks, no tracker bit", [&] { tracking(0x40); }, kRed, &brushRed},
        {"nothing tracks, \"No Tracker\"", [&] { navigation(0, 0x80), tracking(0); }, kYellow,
         &brushYellow},
        {"green again", [&] { navigation(1, 0), tracking(0); }, kGreen, &brushGreen},
        {"port closes", close, kRed, &brushRed},
        // A closed port stays red; the green timeout no longer runs.
        {"5 s later", [&] { g_now += 5000, hint(0); }, kRed, &brushRed},
        {"text messages", [&] { hint(255), hint(2); }, kRed, &brushRed},
    };
    // The steps share nav, tracker and g_now, so each expected colour depends on every step before
    // it.
    for (const Step& step : steps) {
      step.act();
      QVERIFY2(ReceiverStatusColour() == step.colour, step.what);
      // The brush is compared by address, so the status must hand back one of the shared palette
      // brushes.
      QVERIFY2(&ReceiverStatusBrush() == step.brush, step.what);
    }
    doc_.RemoveView(&view);
  }

  void keysGoToTheParent() {
    KeySink parent;
    // The views are children of parent and are deleted with it. Each key pressed on any of them
    // must reach the parent in order.
    CFeedView* views[] = {new CSignalView(&doc_, &parent), new CRadarView(&doc_, &parent),
                          new CMapView(&doc_, &parent)};
    for (CFeedView* view : views) {
      QTest::keyClick(view, Qt::Key_A);
      QTest::keyClick(view, Qt::Key_Escape);
    }
    QCOMPARE(parent.keys, QList<int>({Qt::Key_A, Qt::Key_Escape, Qt::Key_A, Qt::Key_Escape,
                                      Qt::Key_A, Qt::Key_Escape}));
  }
};

MIRAVO_GUI_TEST_MAIN(SignalViewTest)
#include "signal_view_test.moc"
