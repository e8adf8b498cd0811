// SVG drawings of the report.
#include "tools/report_svg.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "navmath/plot_colours.h"
#include "tools/report_text.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A tidy span for a scale: 1, 2 or 5 times a power of ten, at least `v`.
double NiceSpan(double v) {
  if (!(v > 0.0)) return 1.0;
  const double p = std::pow(10.0, std::floor(std::log10(v)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * p >= v) return m * p;
  return 10.0 * p;
}

std::string Axes(double cx, double cy, double half, double metres) {
  std::string out;
  out += Format("<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" class=\"axis\"/>", cx - half,
                cy, cx + half, cy);
  out += Format("<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" class=\"axis\"/>", cx,
                cy - half, cx, cy + half);
  out += Format("<text x=\"%.0f\" y=\"%.0f\" class=\"lbl\" text-anchor=\"end\">%g m</text>",
                cx + half - 2, cy - 4, metres);
  out += Format("<text x=\"%.0f\" y=\"%.0f\" class=\"lbl\">N</text>", cx + 4, cy - half + 12);
  out += Format("<text x=\"%.0f\" y=\"%.0f\" class=\"lbl\">E</text>", cx + half - 10, cy + 14);
  return out;
}

std::string Hex(Rgb c) { return Format("#%02x%02x%02x", c.r, c.g, c.b); }

// A label's room on the drawing.
struct Box {
  double x, y, w, h;  // left, top, width, height
  bool Overlaps(const Box& o) const {
    return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
  }
  double Overlap(const Box& o) const {
    const double dx = std::min(x + w, o.x + o.w) - std::max(x, o.x);
    const double dy = std::min(y + h, o.y + o.h) - std::max(y, o.y);
    return dx > 0 && dy > 0 ? dx * dy : 0.0;
  }
};

constexpr double kSvFont = 10.0, kLabelFont = 11.0;  // px, as the page's style sets them

// A generous width for `text` in a sans-serif font of `px`: digits are about
// 0.56 of the size, the degree sign less.
double LabelWidth(const std::string& text, double px) {
  return static_cast<double>(text.size()) * 0.62 * px + 2.0;
}

struct SkyFrame {
  double c, radius;
  // The point of an azimuth and elevation (degrees), north up.
  void At(double azimuth, double elevation, double& x, double& y) const {
    const double rr = radius * std::max(0.0, 90.0 - elevation) / 90.0;
    x = c + rr * std::sin(azimuth * kPi / 180.0);
    y = c - rr * std::cos(azimuth * kPi / 180.0);
  }
};

struct SkyMark {
  int svid;
  double x, y;  // the track's last point
  size_t end;   // where its track ends in the tracks' text
};

std::string CompassLetters(const SkyFrame& sky, const std::string& colour,
                           std::vector<Box>& placed) {
  std::string out;
  const char* names[] = {"N", "E", "S", "W"};
  for (int k = 0; k < 4; ++k) {
    double x = 0, y = 0;
    sky.At(k * 90.0, -90.0 * 12.0 / sky.radius, x, y);
    out += Format(
        "<text x=\"%.1f\" y=\"%.1f\" class=\"lbl\" fill=\"%s\" style=\"fill:%s\" "
        "text-anchor=\"middle\">%s</text>",
        x, y + 4, colour.c_str(), colour.c_str(), names[k]);
    placed.push_back({x - 5, y - 6, 10, 12});
  }
  return out;
}

// The 0, 30 and 60 degree labels along the bearing (between the compass
// points) that the tracks leave most free.
std::string RingLabels(const SkyFrame& sky, const std::vector<Box>& dots, const std::string& colour,
                       std::vector<Box>& placed) {
  std::vector<Box> best;
  double bestCover = -1;
  for (int k = 0; k < 8; ++k) {
    std::vector<Box> boxes;
    double cover = 0;
    for (int el : {0, 30, 60}) {
      double x = 0, y = 0;
      sky.At(22.5 + 45.0 * k, el + 3.0, x, y);  // just inside the ring
      const double w = LabelWidth("60d", kLabelFont);
      const Box b{x - w / 2, y - kLabelFont / 2, w, kLabelFont + 1};
      for (const Box& d : dots) cover += b.Overlap(d);
      boxes.push_back(b);
    }
    if (bestCover < 0 || cover < bestCover) best = boxes, bestCover = cover;
  }
  std::string out;
  const int rings[] = {0, 30, 60};
  for (size_t i = 0; i < best.size(); ++i) {
    out += Format(
        "<text x=\"%.1f\" y=\"%.1f\" class=\"lbl ring\" fill=\"%s\" style=\"fill:%s\">"
        "%d&#176;</text>",
        best[i].x, best[i].y + kLabelFont - 2, colour.c_str(), colour.c_str(), rings[i]);
    placed.push_back(best[i]);
  }
  return out;
}

// A label `w` by `h` beside (x, y): right, left, above or below, then
// farther out step by step; the first place that covers no other label, and
// the fewest dots, inside the drawing.
Box PlaceLabel(double x, double y, double w, double h, const std::vector<Box>& dots,
               const std::vector<Box>& placed, double size) {
  Box best{x + 5, y - h, w, h};
  double bestCost = -1;
  for (int reach = 0; reach < 6 && bestCost != 0; ++reach) {
    const double d = 4 + reach * 7;
    const Box tries[8] = {{x + d, y - h + 2, w, h},     {x + d, y - 2, w, h},
                          {x - d - w, y - h + 2, w, h}, {x - d - w, y - 2, w, h},
                          {x - w / 2, y - d - h, w, h}, {x - w / 2, y + d, w, h},
                          {x + d, y - h / 2, w, h},     {x - d - w, y - h / 2, w, h}};
    for (const Box& b : tries) {
      double cost = 0;
      for (const Box& p : placed) cost += 1000 * b.Overlap(p);
      for (const Box& p : dots) cost += b.Overlap(p);
      if (b.x < 0 || b.y < 0 || b.x + b.w > size || b.y + b.h > size) cost += 1e6;
      if (bestCost < 0 || cost < bestCost) best = b, bestCost = cost;
      if (cost == 0) break;
    }
  }
  return best;
}

}  // namespace

std::string CnoColour(double cno) { return Hex(plotcolours::Cno(cno)); }

std::string SkySvg(const CaptureReport& r) {
  const double size = 420, c = size / 2, radius = 190;
  const SkyFrame sky{c, radius};
  std::string out = Format(
      "<svg class=\"chart sky\" viewBox=\"0 0 %.0f %.0f\" width=\"%.0f\" height=\"%.0f\" "
      "role=\"img\"><title>Sky plot</title><rect width=\"%.0f\" height=\"%.0f\" fill=\"%s\"/>",
      size, size, size, size, size, size, Hex(plotcolours::kSkyBackground).c_str());
  const std::string grid = Hex(plotcolours::kSkyGrid), text = Hex(plotcolours::kSkyText);
  // Every track's dots, and where each ends: its label goes beside that.
  std::vector<Box> keepClear;
  std::vector<SkyMark> marks;
  std::string tracks;
  for (const auto& [svid, cells] : r.sky) {
    const SatelliteFigures& s = r.satellites.at(svid);
    tracks += Format(
        "<g><title>SV %d: C/No mean %.1f, max %.1f dB-Hz; elevation %.1f to %.1f&#176;"
        "</title>",
        svid, s.cnoCount ? s.cnoSum / static_cast<double>(s.cnoCount) : 0.0, s.cnoMax,
        s.elevationMin, s.elevationMax);
    double lx = 0, ly = 0;
    for (const auto& [key, cell] : cells) {
      sky.At((key / 1000 * 2 + 1), key % 1000 * 2 + 1, lx, ly);
      tracks += Format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3\" fill=\"%s\"/>", lx, ly,
                       CnoColour(cell.cnoSum / cell.count).c_str());
      keepClear.push_back({lx - 3, ly - 3, 6, 6});
    }
    marks.push_back({svid, lx, ly, tracks.size()});
  }
  for (int el : {0, 30, 60})
    out += Format("<circle cx=\"%.0f\" cy=\"%.0f\" r=\"%.1f\" fill=\"none\" stroke=\"%s\"/>", c, c,
                  radius * (90 - el) / 90.0, grid.c_str());
  std::vector<Box> placed;
  out += CompassLetters(sky, text, placed);
  out += RingLabels(sky, keepClear, text, placed);
  // Each track, then its number where it covers nothing placed so far.
  size_t from = 0;
  for (const SkyMark& m : marks) {
    out += tracks.substr(from, m.end - from);
    from = m.end;
    const std::string label = std::to_string(m.svid);
    const Box b =
        PlaceLabel(m.x, m.y, LabelWidth(label, kSvFont), kSvFont + 1, keepClear, placed, size);
    placed.push_back(b);
    out += Format("<text x=\"%.1f\" y=\"%.1f\" class=\"sv\" style=\"fill:%s\">%s</text></g>", b.x,
                  b.y + kSvFont - 1, text.c_str(), label.c_str());
  }
  return out + "</svg>";
}

std::string ScatterSvg(const FixStore& fixes, size_t first, size_t last,
                       const PositionStats& stats) {
  const double size = 420, c = size / 2, half = 190;
  // The frame holds CEP95 and 2DRMS with room; farther points are counted.
  const double metres = NiceSpan(std::max({stats.cep95, stats.drms2, 0.01}) * 1.25);
  const double scale = half / metres;
  std::string out = Format(
      "<svg class=\"chart scatter\" viewBox=\"0 0 %.0f %.0f\" width=\"%.0f\" height=\"%.0f\" "
      "role=\"img\"><title>Positions around their mean</title>",
      size, size, size, size);
  out += Axes(c, c, half, metres);
  // A dot per pixel: the frame's pixels, (x, y) at x * kSide + y.
  constexpr int kSide = 421;
  std::vector<bool> pixels(kSide * kSide);
  size_t outside = 0;
  std::string dots;
  const NeuFrame neu(stats.reference);
  fixes.ForEach(first, last, [&](double, const EcefVector& q) {
    double north = 0, east = 0, up = 0;
    neu(q, north, east, up);
    if (std::fabs(north) > metres || std::fabs(east) > metres) {
      ++outside;
      return;
    }
    const int x = static_cast<int>(std::lround(c + east * scale));
    const int y = static_cast<int>(std::lround(c - north * scale));
    const size_t pixel = static_cast<size_t>(x * kSide + y);
    if (pixels[pixel]) return;
    pixels[pixel] = true;
    dots += Format("M%d %dh1", x, y);
  });
  out += "<path class=\"dots\" style=\"stroke:" + Hex(plotcolours::kScatterFix) + "\" d=\"" + dots +
         "\"/>";
  // In the workbench's Scatter colours.
  const struct {
    const char* name;
    double value;
    const char* cls;
    Rgb colour;
  } circles[] = {{"CEP50", stats.cep50, "c50", plotcolours::kCep50},
                 {"CEP95", stats.cep95, "c95", plotcolours::kCep95},
                 {"2DRMS", stats.drms2, "c2d", plotcolours::kDrms2}};
  int row = 0;
  for (const auto& k : circles) {
    const std::string colour = Hex(k.colour);
    out += Format(
        "<circle cx=\"%.0f\" cy=\"%.0f\" r=\"%.2f\" class=\"%s\" style=\"stroke:%s\">"
        "<title>%s %.3f m</title></circle>",
        c, c, k.value * scale, k.cls, colour.c_str(), k.name, k.value);
    out += Format("<text x=\"8\" y=\"%d\" class=\"lbl %s\" style=\"fill:%s\">%s %.3f m</text>",
                  16 + 14 * row++, k.cls, colour.c_str(), k.name, k.value);
  }
  if (outside != 0)
    out += Format("<text x=\"8\" y=\"%.0f\" class=\"lbl\">%zu fixes beyond the frame</text>",
                  size - 8, outside);
  return out + "</svg>";
}

std::string TrackSvg(const CaptureReport& r) {
  const double size = 420, c = size / 2, half = 190;
  const PositionStats& stats = *r.position;
  // Two passes over the fixes, the frame's extent and then the line: a day
  // of fixes is not copied.
  double extent = 0.01;
  const NeuFrame neu(stats.reference);
  r.fixes.ForEach(0, r.fixes.size(), [&](double, const EcefVector& q) {
    double north = 0, east = 0, up = 0;
    neu(q, north, east, up);
    extent = std::max({extent, std::fabs(north), std::fabs(east)});
  });
  const double metres = NiceSpan(extent * 1.05);
  const double scale = half / metres;
  std::string out = Format(
      "<svg class=\"chart track\" viewBox=\"0 0 %.0f %.0f\" width=\"%.0f\" height=\"%.0f\" "
      "role=\"img\"><title>Track, metres east and north of the mean</title>",
      size, size, size, size);
  out += Axes(c, c, half, metres);
  std::string d;
  int lx = -1, ly = -1;
  double lastT = -1e300;
  r.fixes.ForEach(0, r.fixes.size(), [&](double t, const EcefVector& q) {
    double north = 0, east = 0, up = 0;
    neu(q, north, east, up);
    const int x = static_cast<int>(std::lround(c + east * scale));
    const int y = static_cast<int>(std::lround(c - north * scale));
    // A break in the fixes of more than 5 s is a break in the line.
    const bool jump = t - lastT > 5.0;
    lastT = t;
    if (!jump && x == lx && y == ly) return;
    d += Format(jump ? "M%d %dh0" : "L%d %d", x, y);
    lx = x, ly = y;
  });
  out += "<path class=\"line\" d=\"" + d + "\"/>";
  return out + "</svg>";
}
