// What makes the workbench panels readable: satellite colours apart, the
// legend whole, the Scatter's figures and notes clear of its plot, Sky
// Tracks' numbers apart.
#include <QLabel>
#include <QPushButton>
#include <cmath>

#include "gui_kit.h"
#include "panel_rig.h"
#include "views/palette.h"
#include "views/panel_kit.h"
#include "views/scatter_panel.h"
#include "views/signal_history_panel.h"
#include "views/sky_tracks_panel.h"

namespace {

using namespace paneltest;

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

}  // namespace

class PanelLegibilityTest : public paneltest::PanelFeed {
  Q_OBJECT

 private slots:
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
};

MIRAVO_GUI_TEST_MAIN(PanelLegibilityTest)

#include "panel_legibility_test.moc"
