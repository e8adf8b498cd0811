// The workbench panels drawn offscreen for known input: lines, circles and
// tracks where their geometry puts them and in their colours; the message
// table for a known sequence on a real port; each reset clearing. What makes
// them readable: satellite colours apart, the legend whole, the Scatter's
// figures and notes clear of its plot, Sky Tracks' numbers apart.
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

const QColor kWhite(255, 255, 255);

TrackerMsg Tracker(std::initializer_list<TrackerChannel> channels) {
  TrackerMsg t{};
  for (const TrackerChannel& ch : channels) t.channel[t.channelCount++] = ch;
  return t;
}

NavMsg UsingSatellites(std::initializer_list<int> prns) {
  NavMsg nav{};
  for (int prn : prns) nav.prn[nav.svCount++] = static_cast<uint8_t>(prn);
  return nav;
}

// A 3D fix at earth-centred metres (x, y, z).
NavMsg FixAt(int32_t x, int32_t y, int32_t z) {
  NavMsg nav{};
  nav.x = x;
  nav.y = y;
  nav.z = z;
  nav.mode1 = NAV_FIX_3D;
  nav.mode2 = NAV_MODE2_VALIDATED;
  nav.svCount = 6;
  return nav;
}

// Pixels of `colour` in the square of side 2 * reach + 1 round `at`.
int Near(const QImage& img, QPoint at, const QColor& colour, int reach = 1) {
  return kit::Count(img, QRect(at - QPoint(reach, reach), QSize(2 * reach + 1, 2 * reach + 1)),
                    colour);
}

// CIEDE2000 colour difference of two sRGB colours (D65), as Sharma, Wu and
// Dalal give it.
struct Lab {
  double L, a, b;
};

Lab ToLab(const QColor& c) {
  auto lin = [](int c8) {
    const double v = c8 / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  const double r = lin(c.red()), g = lin(c.green()), b = lin(c.blue());
  const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
  auto f = [](double t) {
    return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
  };
  return Lab{116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double Ciede2000(const Lab& p, const Lab& q) {
  const double deg = M_PI / 180.0;
  const double pow25 = std::pow(25.0, 7);
  const double cMean7 = std::pow((std::hypot(p.a, p.b) + std::hypot(q.a, q.b)) / 2, 7);
  const double g = 0.5 * (1 - std::sqrt(cMean7 / (cMean7 + pow25)));
  const double a1 = (1 + g) * p.a, a2 = (1 + g) * q.a;
  const double c1 = std::hypot(a1, p.b), c2 = std::hypot(a2, q.b);
  auto hue = [&](double b, double a) {
    if (a == 0 && b == 0) return 0.0;
    const double h = std::atan2(b, a) / deg;
    return h < 0 ? h + 360 : h;
  };
  const double h1 = hue(p.b, a1), h2 = hue(q.b, a2);
  double dh = 0, hMean = h1 + h2;
  if (c1 * c2 != 0) {
    dh = h2 - h1;
    if (dh > 180) dh -= 360;
    if (dh < -180) dh += 360;
    if (std::fabs(h1 - h2) <= 180) {
      hMean = (h1 + h2) / 2;
    } else {
      hMean = h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
    }
  }
  const double dL = q.L - p.L, dC = c2 - c1;
  const double dH = 2 * std::sqrt(c1 * c2) * std::sin(dh / 2 * deg);
  const double lMean = (p.L + q.L) / 2, cMean = (c1 + c2) / 2;
  const double t = 1 - 0.17 * std::cos((hMean - 30) * deg) + 0.24 * std::cos(2 * hMean * deg) +
                   0.32 * std::cos((3 * hMean + 6) * deg) - 0.20 * std::cos((4 * hMean - 63) * deg);
  const double dTheta = 30 * std::exp(-std::pow((hMean - 275) / 25, 2));
  const double cp7 = std::pow(cMean, 7);
  const double rt = -std::sin(2 * dTheta * deg) * 2 * std::sqrt(cp7 / (cp7 + pow25));
  const double sl =
      1 + 0.015 * (lMean - 50) * (lMean - 50) / std::sqrt(20 + (lMean - 50) * (lMean - 50));
  const double sc = 1 + 0.045 * cMean, sh = 1 + 0.015 * cMean * t;
  return std::sqrt(std::pow(dL / sl, 2) + std::pow(dC / sc, 2) + std::pow(dH / sh, 2) +
                   rt * (dC / sc) * (dH / sh));
}

// Relative luminance (0 black, 1 white).
double Luminance(const QColor& c) {
  auto lin = [](int c8) {
    const double v = c8 / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c.red()) + 0.7152 * lin(c.green()) + 0.0722 * lin(c.blue());
}

// A fix moving at `speed` m/s northwards at 45 N.
NavMsg FixMoving(int second, double speed) {
  NavMsg nav = FixAt(4510000 + second % 3, 100000 + second % 5, 4487000);
  // North at 45 N, 1.27 E in earth-centred axes: (-sin lat cos lon, -sin lat sin lon, cos lat).
  nav.vx = static_cast<int16_t>(std::lround(-0.70696 * speed * 8));
  nav.vy = static_cast<int16_t>(std::lround(-0.01567 * speed * 8));
  nav.vz = static_cast<int16_t>(std::lround(0.70711 * speed * 8));
  return nav;
}

// The figure krel prints on the line starting "name: ", as text.
QString KrelFigure(const std::string& out, const std::string& name) {
  const size_t at = out.find(name + ": ");
  if (at == std::string::npos) return {};
  const size_t end = out.find_first_of(" \n", at + name.size() + 2);
  return QString::fromStdString(out.substr(at + name.size() + 2, end - at - name.size() - 2));
}

}  // namespace

class WorkbenchPanelsTest : public QObject {
  Q_OBJECT

 private:
  uint64_t m_clockNs = 1'000'000'000'000;  // the receiver's time the panels are fed at

  static GpsMessageCopy Message(uint32_t mid, uint64_t timeNs) {
    GpsMessageCopy m;
    m.mid = mid;
    m.timeNs = timeNs;
    return m;
  }
  // `times` seconds of a navigation and a tracking message each, one second apart.
  template <typename Panel>
  void Track(Panel& panel, const NavMsg& nav, const TrackerMsg& tracker, int times,
             uint64_t stepNs = 1'000'000'000) {
    for (int i = 0; i < times; ++i) {
      m_clockNs += stepNs;
      GpsMessageCopy m = Message(MID_NAV, m_clockNs);
      m.nav = nav;
      panel.OnMessage(m);
      m = Message(MID_TRACKER, m_clockNs);
      m.tracker = tracker;
      panel.OnMessage(m);
    }
  }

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

  // Every two of the 32 colours apart by a CIEDE2000 difference that reads as
  // another colour at a glance, neighbouring ids (and the wrap from 32 to 33)
  // much further; each dark enough to read on white (3:1 contrast at least).
  void satelliteColoursApart() {
    // The difference itself, against pairs Sharma, Wu and Dalal publish.
    const struct {
      Lab p, q;
      double expected;
    } pairs[] = {{{50, 2.6772, -79.7751}, {50, 0, -82.7485}, 2.0425},
                 {{50, 2.5, 0}, {73, 25, -18}, 27.1492},
                 {{50, -1.3802, -84.2814}, {50, 0, -82.7485}, 1.0000},
                 {{2.0776, 0.0795, -1.135}, {0.9033, -0.0636, -0.5514}, 0.9082},
                 {{90.8027, -2.0831, 1.441}, {91.1528, -1.6435, 0.0447}, 1.4441}};
    for (const auto& pair : pairs)
      QVERIFY(std::fabs(Ciede2000(pair.p, pair.q) - pair.expected) < 1e-4);

    constexpr double kApart = 15.0, kNeighboursApart = 35.0;
    double closest = 1e9, closestNeighbours = 1e9;
    for (int i = 1; i <= 32; ++i) {
      const QColor a = SatelliteColour(i);
      QVERIFY2(1.05 / (Luminance(a) + 0.05) >= 3.0, qPrintable(a.name()));
      closestNeighbours =
          std::min(closestNeighbours, Ciede2000(ToLab(a), ToLab(SatelliteColour(i + 1))));
      for (int j = i + 1; j <= 32; ++j)
        closest = std::min(closest, Ciede2000(ToLab(a), ToLab(SatelliteColour(j))));
    }
    QVERIFY2(closest >= kApart, qPrintable(QString::number(closest)));
    QVERIFY2(closestNeighbours >= kNeighboursApart, qPrintable(QString::number(closestNeighbours)));
    // Ids past 32 (SBAS) reuse the table in order, so each keeps one colour.
    for (int i = 1; i <= 32; ++i) {
      QCOMPARE(SatelliteColour(i + 32), SatelliteColour(i));
      QCOMPARE(SatelliteColour(i + 64), SatelliteColour(i));
    }
  }

  // 32 satellites at the panel's smallest size and at a usual one: every
  // entry of the legend inside the panel, beside the plot, in its colour.
  void signalHistoryLegendWhole() {
    CSignalHistoryPanel panel;
    const NavMsg nav = UsingSatellites({});
    for (int svid = 1; svid <= 32; ++svid) {
      Track(panel, nav, Tracker({kit::Channel(svid, 0, 0, 0xBF, 20 + svid)}), 1);
    }
    QCOMPARE(panel.SatelliteCount(), 32);
    for (const QSize size : {panel.minimumSize(), QSize(640, 320), QSize(900, 200)}) {
      panel.resize(size);
      const QImage img = kit::Render(panel);
      const QRect legend = panel.LegendRect();
      const QString where = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
      QVERIFY2(panel.rect().contains(legend), qPrintable(where));
      QVERIFY2(!legend.intersects(panel.Frame().plot), qPrintable(where));
      QVERIFY2(panel.Frame().plot.width() >= 150, qPrintable(where));
      for (int svid = 1; svid <= 32; ++svid) {
        QVERIFY2(kit::Count(img, legend, SatelliteColour(svid)) >= 30,
                 qPrintable(where + QStringLiteral(" satellite %1").arg(svid)));
      }
    }
  }

  // A cloud whose circles fill the plot, in a wide, a tall and the smallest
  // panel: the figures' box and the plot apart, every circle inside the plot,
  // and nothing of the plot in the box but the short lines naming the colours.
  void scatterFiguresClearOfCircles() {
    CScatterPanel panel;
    for (int i = 0; i < 200; ++i) {
      const NavMsg nav =
          FixAt(4510000 + (i * 7) % 23 - 11, 100000 + (i * 5) % 19 - 9, 4487000 + (i * 3) % 17 - 8);
      GpsMessageCopy m = Message(MID_NAV, m_clockNs += 1'000'000'000);
      m.nav = nav;
      panel.OnMessage(m);
    }
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    for (const QSize size : {QSize(600, 300), QSize(300, 600), panel.minimumSizeHint()}) {
      panel.resize(size);
      QApplication::processEvents();
      const QImage img = kit::Render(*panel.Plot());
      const QString where = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
      const QRect box = panel.FiguresRect(), plot = panel.PlotRect();
      QVERIFY2(!box.intersects(plot), qPrintable(where));
      QVERIFY2(panel.Plot()->rect().contains(box), qPrintable(where));
      QVERIFY2(panel.NotesRect().isEmpty(), qPrintable(where));
      const PositionStats& s = panel.Stats();
      const double reach = std::max({s.cep95, s.drms2, s.maxHorizontal}) * panel.PixelsPerMetre();
      const QRectF circles(panel.Centre() - QPointF(reach, reach), QSizeF(2 * reach, 2 * reach));
      QVERIFY2(QRectF(plot).contains(circles), qPrintable(where));
      QVERIFY2(reach > std::min(plot.width(), plot.height()) / 4.0, qPrintable(where));
      const QRect text = box.adjusted(20, 0, 0, 0);  // right of the colour lines
      for (const QColor& c : {colorGreen, colorBlue, colorRed}) {
        QVERIFY2(kit::Count(img, text, c) == 0, qPrintable(where + " " + c.name()));
      }
      QVERIFY2(kit::Count(img, box, colorBlue) > 0, qPrintable(where));  // CEP95's line
    }
  }

  // Still fixes, then walking pace, then still again: the note while moving,
  // another while fixes of the walk are kept, none after a reset; the note
  // has its own room above the plot.
  void scatterSaysWhenTheReceiverMoves() {
    CScatterPanel panel;
    panel.resize(420, 420);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    auto feed = [&](int from, int to, double speed) {
      for (int second = from; second < to; ++second) {
        GpsMessageCopy m = Message(MID_NAV, m_clockNs + second * 1'000'000'000ull);
        m.nav = FixMoving(second, speed);
        panel.OnMessage(m);
      }
    };
    feed(0, 60, 0.1);
    QCOMPARE(panel.MotionNote(), QString());
    kit::Render(*panel.Plot());
    QVERIFY(panel.NotesRect().isEmpty());
    feed(60, 70, 1.5);
    QCOMPARE(panel.MotionNote(), QString("moving: the circles describe a still receiver"));
    const QImage img = kit::Render(*panel.Plot());
    QVERIFY(!panel.NotesRect().isEmpty());
    QVERIFY(!panel.NotesRect().intersects(panel.PlotRect()));
    QVERIFY(!panel.NotesRect().intersects(panel.FiguresRect()));
    const QRect notes = panel.NotesRect();
    QVERIFY(notes.width() * notes.height() - kit::Count(img, notes, colorBackground) > 40);
    feed(70, 100, 0.0);
    QVERIFY(panel.MotionNote().startsWith("moved during these fixes"));
    QTest::mouseClick(panel.findChild<QPushButton*>("scatterReset"), Qt::LeftButton);
    feed(100, 110, 0.0);
    QCOMPARE(panel.MotionNote(), QString());
    kit::Render(*panel.Plot());
    QVERIFY(panel.NotesRect().isEmpty());
  }

  // Ten satellites crowded near one spot and two at the plot's edge: every
  // number apart from the others and from every mark, inside the plot.
  void skyTrackLabelsApart() {
    CSkyTracksPanel panel;
    panel.resize(400, 300);
    const NavMsg nav{};
    TrackerMsg tracker{};
    for (int k = 0; k < 10; ++k) {
      tracker.channel[tracker.channelCount++] =
          kit::Channel(100 + k, 40 + 2 * (k % 3), 60 + 4 * (k / 3), 0xBF, 30 + k);
    }
    tracker.channel[tracker.channelCount++] = kit::Channel(7, 60, 1, 0xBF, 40);   // east horizon
    tracker.channel[tracker.channelCount++] = kit::Channel(8, 180, 1, 0xBF, 40);  // west horizon
    Track(panel, nav, tracker, 1);
    const QImage img = kit::Render(panel);
    QCOMPARE(panel.LabelCount(), 12);
    const QRect plot(0, 0, 2 * panel.Centre().x() + 4, panel.height());
    for (int i = 0; i < panel.LabelCount(); ++i) {
      const QRect label = panel.LabelRect(i);
      const QString which = QString::number(panel.LabelSvid(i));
      QVERIFY2(plot.contains(label), qPrintable(which));
      QVERIFY2(label.width() * label.height() - kit::Count(img, label, QColor(0, 0, 0)) > 5,
               qPrintable(which));
      for (int j = 0; j < panel.LabelCount(); ++j) {
        if (j != i) QVERIFY2(!label.intersects(panel.LabelRect(j)), qPrintable(which));
      }
      for (int k = 0; k < tracker.channelCount; ++k) {
        const TrackerChannel& ch = tracker.channel[k];
        const QPoint mark = panel.PointAt(ch.azimuth, ch.elevation);
        QVERIFY2(!label.intersects(QRect(mark - QPoint(3, 3), QSize(7, 7))), qPrintable(which));
      }
    }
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
