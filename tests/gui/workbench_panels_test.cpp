// The workbench panels drawn offscreen for known input: lines, circles and
// tracks where their geometry puts them and in their colours; the message
// table for a known sequence on a real port; each reset clearing.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <cmath>
#include <cstdio>
#include <string>

#include "codec/encoder.h"
#include "gui_kit.h"
#include "navmath/position_stats.h"
#include "panel_rig.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"
#include "views/demo_settings.h"
#include "views/messages_panel.h"
#include "views/palette.h"
#include "views/panel_kit.h"
#include "views/scatter_panel.h"
#include "views/signal_history_panel.h"
#include "views/sky_tracks_panel.h"

namespace {

using namespace paneltest;

// The figure krel prints on the line starting "name: ", as text.
QString KrelFigure(const std::string& out, const std::string& name) {
  const size_t at = out.find(name + ": ");
  if (at == std::string::npos) return {};
  const size_t end = out.find_first_of(" \n", at + name.size() + 2);
  return QString::fromStdString(out.substr(at + name.size() + 2, end - at - name.size() - 2));
}

}  // namespace

class WorkbenchPanelsTest : public paneltest::PanelFeed {
  Q_OBJECT

 private slots:
  void ringKeepsTheNewest() {
    CRing<int, 4> ring;
    for (int i = 1; i <= 6; ++i) ring.Push(i);
    QCOMPARE(ring.Size(), 4);
    QCOMPARE(ring.At(0), 3);
    QCOMPARE(ring.Newest(), 6);
    ring.DropNewest();
    ring.Push(9);
    QCOMPARE(ring.At(0), 3);
    QCOMPARE(ring.Newest(), 9);
    ring.Clear();
    QVERIFY(ring.Empty());
  }

  // Satellite 5 in the solution at 40 dB-Hz, satellite 17 tracked but unused
  // at 25 dB-Hz, for two minutes; then the channels change places.
  void signalHistoryLines() {
    CSignalHistoryPanel panel;
    panel.resize(640, 320);
    const NavMsg nav = UsingSatellites({5});
    Track(panel, nav,
          Tracker({kit::Channel(5, 10, 40, 0xBF, 40), kit::Channel(17, 20, 80, 0xBF, 25)}), 60);
    Track(panel, nav,
          Tracker({kit::Channel(17, 20, 80, 0xBF, 25), kit::Channel(5, 10, 40, 0xBF, 40)}), 60);
    QCOMPARE(panel.SatelliteCount(), 2);
    QCOMPARE(panel.SampleCount(), 120);
    const QImage img = kit::Render(panel);
    const ChartFrame& f = panel.Frame();
    QVERIFY(f.plot.width() > 400 && f.plot.height() > 200);
    const QColor five = SatelliteColour(5);
    const QColor seventeen = SatelliteColour(17);
    QVERIFY(five != seventeen);
    // The colour goes with the satellite, whichever channel it came on:
    // both halves of each line are in it.
    for (double secondsAgo : {90.0, 30.0}) {
      const int x = f.X(f.xMax - secondsAgo);
      QVERIFY2(Near(img, QPoint(x, f.Y(40)), five) >= 2, qPrintable(QString::number(secondsAgo)));
      QCOMPARE(Near(img, QPoint(x, f.Y(40) + 4), five), 0);
      // Unused: a thin dotted line, some of it in any five pixels along.
      QVERIFY(kit::Count(img, QRect(x - 2, f.Y(25), 5, 1), seventeen) >= 1);
      QCOMPARE(kit::Count(img, QRect(x - 2, f.Y(25) - 1, 5, 1), seventeen), 0);
    }
    // Nothing before the satellites came.
    const QRect before(f.X(f.xMax - 540), f.Y(45), f.X(f.xMax - 180) - f.X(f.xMax - 540),
                       f.Y(20) - f.Y(45));
    QCOMPARE(kit::Count(img, before, five), 0);

    panel.ResetHistory();
    QCOMPARE(panel.SatelliteCount(), 0);
    QCOMPARE(panel.SampleCount(), 0);
    const QImage cleared = kit::Render(panel);
    QCOMPARE(kit::Count(cleared, f.plot, five), 0);
    QCOMPARE(kit::Count(cleared, f.plot, seventeen), 0);
  }

  // More satellites than lines: the longest gone give theirs up; the newest stay.
  void signalHistoryReusesLines() {
    CSignalHistoryPanel panel;
    panel.resize(640, 320);
    const NavMsg nav = UsingSatellites({});
    for (int svid = 1; svid <= 40; ++svid) {
      Track(panel, nav, Tracker({kit::Channel(svid, 0, 0, 0xBF, 30)}), 2);
    }
    QCOMPARE(panel.SatelliteCount(), CSignalHistoryPanel::kSlots);
    const QImage img = kit::Render(panel);
    const ChartFrame& f = panel.Frame();
    QVERIFY(Near(img, QPoint(f.X(f.xMax), f.Y(30)), SatelliteColour(40)) >= 1);
  }

  // The axis is the receiver's time: a silence is a gap with no line across
  // it, and a fast receiver fills two minutes in two minutes.
  void signalHistoryTimeAxis() {
    CSignalHistoryPanel panel;
    panel.resize(640, 320);
    const NavMsg nav = UsingSatellites({7});
    const TrackerMsg tracker = Tracker({kit::Channel(7, 10, 40, 0xBF, 40)});
    Track(panel, nav, tracker, 60);
    m_clockNs += 40'000'000'000;  // 40 s without a message
    Track(panel, nav, tracker, 60);
    QImage img = kit::Render(panel);
    const ChartFrame& f = panel.Frame();
    QCOMPARE(f.xMax - f.xMin, 600.0);
    const QColor seven = SatelliteColour(7);
    // Data either side of the silence, none in its middle.
    QVERIFY(Near(img, QPoint(f.X(f.xMax - 30), f.Y(40)), seven) >= 2);
    QVERIFY(Near(img, QPoint(f.X(f.xMax - 110), f.Y(40)), seven) >= 2);
    QCOMPARE(Near(img, QPoint(f.X(f.xMax - 80), f.Y(40)), seven, 2), 0);

    // Five tracking messages a second for two minutes: two minutes of line.
    panel.ResetHistory();
    Track(panel, nav, tracker, 600, 200'000'000);
    const std::vector<CSignalHistoryPanel::Point> series = panel.Series(7);
    QVERIFY(!series.empty());
    QCOMPARE((series.back().timeNs - series.front().timeNs) / 1'000'000'000, uint64_t(119));
    img = kit::Render(panel);
    QVERIFY(Near(img, QPoint(f.X(f.xMax - 100), f.Y(40)), seven) >= 2);
    QCOMPARE(Near(img, QPoint(f.X(f.xMax - 200), f.Y(40)), seven, 2), 0);

    // A receiver set to one tracking message every 5 s: one line, the gap
    // rule (navmath/gap_rule.h) learns its interval.
    panel.ResetHistory();
    Track(panel, nav, tracker, 60, 5'000'000'000);
    img = kit::Render(panel);
    QVERIFY(Near(img, QPoint(f.X(f.xMax - 102.5), f.Y(40)), seven) >= 2);
    QVERIFY(Near(img, QPoint(f.X(f.xMax - 202.5), f.Y(40)), seven) >= 2);
  }

  // The circles have the radii krel stats prints for the same fixes, around
  // the mean and around the map origin.
  void scatterCirclesAsKrelStats() {
    testsupport::TempDir dir;
    testsupport::Bytes stream;
    CScatterPanel panel;
    panel.resize(500, 460);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    // Near 45 N: a spread of a few metres, and a fix that is not valid.
    for (int i = 0; i < 40; ++i) {
      NavMsg nav =
          FixAt(4510000 + (i * 7) % 11 - 5, 100000 + (i * 5) % 9 - 4, 4487000 + (i * 3) % 13 - 6);
      if (i == 20) nav.mode1 = NAV_FIX_2SV;  // degraded: left out by both
      GpsMessageCopy m = Message(MID_NAV, m_clockNs += 1'000'000'000);
      m.nav = nav;
      panel.OnMessage(m);
      uint8_t frame[kFrameBufferSize];
      int32_t n = 0;
      QCOMPARE(EncodeMessage(MID_NAV, &nav, sizeof nav, frame, n), 0u);
      stream.insert(stream.end(), frame, frame + n);
    }
    const std::string path = dir.File("fixes.bin");
    QVERIFY(testsupport::WriteFile(path, stream));
    QCOMPARE(panel.FixCount(), 39);

    struct Case {
      CScatterPanel::Around around;
      std::vector<std::string> extra;
    };
    g_settings.mapLat = 45.03909;
    g_settings.mapLon = 1.27023;
    const Case cases[2] = {{CScatterPanel::Around::Mean, {}},
                           {CScatterPanel::Around::MapOrigin, {"--origin", "45.03909,1.27023"}}};
    for (const Case& c : cases) {
      panel.SetAround(c.around);
      std::vector<std::string> argv = {MIRAVO_KREL_BINARY, "stats"};
      argv.insert(argv.end(), c.extra.begin(), c.extra.end());
      argv.push_back(path);
      const testsupport::RunResult run = testsupport::RunProgram(argv);
      QVERIFY(run.finished);
      QCOMPARE(run.exitCode, 0);
      QCOMPARE(KrelFigure(run.out, "count"), QString("39"));
      const PositionStats& s = panel.Stats();
      QCOMPARE(QString::asprintf("%.3f", s.cep50), KrelFigure(run.out, "cep50"));
      QCOMPARE(QString::asprintf("%.3f", s.cep95), KrelFigure(run.out, "cep95"));
      QCOMPARE(QString::asprintf("%.3f", s.drms2), KrelFigure(run.out, "2drms"));

      const QImage img = kit::Render(*panel.Plot());
      const QPointF centre = panel.Centre();
      const double scale = panel.PixelsPerMetre();
      const struct {
        double metres;
        QColor colour;
      } circles[3] = {{s.cep50, colorGreen}, {s.cep95, colorBlue}, {s.drms2, colorRed}};
      for (const auto& circle : circles) {
        // On the circle to the south-west, away from the cross and the figures.
        const double r = circle.metres * scale / std::sqrt(2.0);
        const QPoint on = (centre + QPointF(-r, r)).toPoint();
        QVERIFY2(Near(img, on, circle.colour) >= 1, qPrintable(circle.colour.name()));
      }
    }
    g_settings.mapLat = 0.0;
    g_settings.mapLon = 0.0;

    // Reset, as its button does it: the fixes' dots go. (The middle of the
    // plot holds most of them and none of the figures' text.)
    panel.SetAround(CScatterPanel::Around::Mean);
    const QColor dot(96, 96, 96);
    const int reach = static_cast<int>(panel.Plot()->height() * 0.3);
    const QRect middle(panel.Centre().toPoint() - QPoint(reach, reach),
                       QSize(2 * reach, 2 * reach));
    QVERIFY(kit::Count(kit::Render(*panel.Plot()), middle, dot) > 0);
    QTest::mouseClick(panel.findChild<QPushButton*>("scatterReset"), Qt::LeftButton);
    QCOMPARE(panel.FixCount(), 0);
    QCOMPARE(panel.Stats().count, 0);
    QCOMPARE(kit::Count(kit::Render(*panel.Plot()), middle, dot), 0);
  }

  // A satellite rising in the east to azimuth 90 and elevation 30 degrees,
  // from 40 degrees: in a 400 x 300 panel the plot is 300 pixels square, its
  // horizon 135 pixels round (150, 150); 30 degrees up is 90 pixels out, 40
  // degrees 75. A second satellite seen again across the sky after a gap.
  void skyTrackPoints() {
    CSkyTracksPanel panel;
    panel.resize(400, 300);
    const NavMsg nav{};
    Track(panel, nav, Tracker({kit::Channel(12, 0, 20, 0xBF, 30)}), 1);
    for (int units = 80; units >= 60; units -= 4) {
      Track(panel, nav,
            Tracker({kit::Channel(9, 60, units, 0xBF, units == 80 ? 22 : 44),
                     kit::Channel(12, units == 60 ? 120 : 0, 20, 0xBF, 30)}),
            2);
    }
    QCOMPARE(panel.SatelliteCount(), 2);
    const QImage img = kit::Render(panel);
    QCOMPARE(panel.Centre(), QPoint(150, 150));
    QCOMPARE(panel.HorizonRadius(), 135);
    // The mark in the C/No's colour where the geometry puts it, and the path
    // to it in the colour of the points it leads to.
    const QColor strong = CnoColour(44);
    QCOMPARE(kit::At(img, 240, 150), strong);
    QVERIFY(Near(img, QPoint(230, 150), strong) >= 3);
    QCOMPARE(kit::At(img, 230, 145), QColor(0, 0, 0));
    QVERIFY(CnoColour(22) != strong);
    // No line through the zenith from the north to the south.
    QCOMPARE(Near(img, QPoint(150, 100), CnoColour(30), 3), 0);
    QCOMPARE(kit::At(img, 150, 270), CnoColour(30));

    panel.ResetHistory();
    QCOMPARE(panel.SatelliteCount(), 0);
    const QImage cleared = kit::Render(panel);
    QCOMPARE(Near(cleared, QPoint(240, 150), strong, 4), 0);
  }

  // Counts per id, rates over the receiver's time (steady for a message that
  // comes every ten seconds) and the faults the workbench hands over.
  void messageCounts() {
    CMessagesPanel panel;
    panel.resize(400, 300);
    panel.ResetHistory();
    const uint64_t second = 1'000'000'000;
    // A minute: navigation five times a second, tracking each second, a text
    // every ten seconds.
    QTableWidget* table = panel.Table();
    auto row = [table](int id) {
      for (int r = 0; r < table->rowCount(); ++r) {
        if (table->item(r, 0)->text() == QString::number(id)) return r;
      }
      return -1;
    };
    for (int tenth = 0; tenth < 600; ++tenth) {
      const uint64_t t = m_clockNs + tenth * second / 10;
      if (tenth % 2 == 0) panel.OnMessage(Message(MID_NAV, t));
      if (tenth % 10 == 0) panel.OnMessage(Message(MID_TRACKER, t));
      if (tenth % 100 == 5) panel.OnMessage(Message(MID_DEV_TEXT, t));
      // Each second the table shows the same steady rate for the text.
      if (tenth % 10 == 9 && tenth > 200) {
        panel.OnSecond();
        QCOMPARE(table->item(row(MID_DEV_TEXT), 2)->text(), QString("0.1"));
      }
    }
    m_clockNs += 60 * second;
    panel.OnSecond();
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(table->item(row(MID_NAV), 1)->text(), QString("300"));
    QCOMPARE(table->item(row(MID_TRACKER), 1)->text(), QString("60"));
    QCOMPARE(table->item(row(MID_DEV_TEXT), 1)->text(), QString("6"));
    QCOMPARE(table->item(row(MID_NAV), 2)->text(), QString("5.0"));
    QCOMPARE(table->item(row(MID_TRACKER), 2)->text(), QString("1.0"));
    QCOMPARE(table->item(row(MID_DEV_TEXT), 3)->text(), QString("9.3 s"));

    CMessagesPanel::LinkFaults faults;
    faults.frames.badChecksum = 2;
    faults.frames.skipped = 31;
    faults.capture = true;
    faults.damagedStretches = 1;
    faults.damagedBytes = 40;
    faults.lostBytes = 512;
    panel.SetLinkFaults(faults);
    panel.OnSecond();
    const QString link = panel.LinkLabel()->text();
    QVERIFY2(link.contains("Checksum faults: 2") && link.contains("Skipped bytes: 31") &&
                 link.contains("Damaged stretches: 1 (40 bytes)") &&
                 link.contains("Lost while recording: 512 bytes"),
             qPrintable(link));

    panel.ResetHistory();
    QCOMPARE(table->rowCount(), 0);
    QVERIFY(panel.LinkLabel()->text().contains("Checksum faults: 0"));
  }
};

MIRAVO_GUI_TEST_MAIN(WorkbenchPanelsTest)

#include "workbench_panels_test.moc"
