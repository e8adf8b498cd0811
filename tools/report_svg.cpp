// SVG drawings of the report.
#include "tools/report_svg.h"

#include <algorithm>
#include <cmath>
#include <vector>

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

}  // namespace

std::string CnoColour(double cno) {
  // 20 dB-Hz and below red, through amber, to 50 and above green.
  const double f = std::clamp((cno - 20.0) / 30.0, 0.0, 1.0);
  const int red = static_cast<int>(f < 0.5 ? 220 : 220 - (f - 0.5) * 2 * 190);
  const int green = static_cast<int>(f < 0.5 ? 60 + f * 2 * 130 : 190 - (f - 0.5) * 2 * 30);
  return Format("#%02x%02x%02x", red, green, 40);
}

std::string SkySvg(const CaptureReport& r) {
  const double size = 420, c = size / 2, radius = 190;
  std::string out = Format(
      "<svg class=\"chart sky\" viewBox=\"0 0 %.0f %.0f\" width=\"%.0f\" height=\"%.0f\" "
      "role=\"img\"><title>Sky plot</title>",
      size, size, size, size);
  for (int el : {0, 30, 60}) {
    out += Format("<circle cx=\"%.0f\" cy=\"%.0f\" r=\"%.1f\" class=\"grid\"/>", c, c,
                  radius * (90 - el) / 90.0);
    out += Format("<text x=\"%.0f\" y=\"%.1f\" class=\"lbl\">%d&#176;</text>", c + 3,
                  c - radius * (90 - el) / 90.0 + 11, el);
  }
  const char* names[] = {"N", "E", "S", "W"};
  for (int k = 0; k < 4; ++k) {
    const double a = k * kPi / 2;
    out += Format("<text x=\"%.1f\" y=\"%.1f\" class=\"lbl\" text-anchor=\"middle\">%s</text>",
                  c + (radius + 12) * std::sin(a), c - (radius + 12) * std::cos(a) + 4, names[k]);
  }
  for (const auto& [svid, cells] : r.sky) {
    const SatelliteFigures& s = r.satellites.at(svid);
    out += Format(
        "<g><title>SV %d: C/No mean %.1f, max %.1f dB-Hz; elevation %.1f to %.1f&#176;"
        "</title>",
        svid, s.cnoCount ? s.cnoSum / static_cast<double>(s.cnoCount) : 0.0, s.cnoMax,
        s.elevationMin, s.elevationMax);
    double lx = 0, ly = 0;
    for (const auto& [key, cell] : cells) {
      const double az = (key / 1000 * 2 + 1) * kPi / 180.0;
      const double el = key % 1000 * 2 + 1;
      const double rr = radius * std::max(0.0, 90.0 - el) / 90.0;
      lx = c + rr * std::sin(az);
      ly = c - rr * std::cos(az);
      out += Format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3\" fill=\"%s\"/>", lx, ly,
                    CnoColour(cell.cnoSum / cell.count).c_str());
    }
    out += Format("<text x=\"%.1f\" y=\"%.1f\" class=\"sv\">%d</text></g>", lx + 4, ly - 4, svid);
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
  out += "<path class=\"dots\" d=\"" + dots + "\"/>";
  const struct {
    const char* name;
    double value;
    const char* cls;
  } circles[] = {
      {"CEP50", stats.cep50, "c50"}, {"CEP95", stats.cep95, "c95"}, {"2DRMS", stats.drms2, "c2d"}};
  int row = 0;
  for (const auto& k : circles) {
    out += Format(
        "<circle cx=\"%.0f\" cy=\"%.0f\" r=\"%.2f\" class=\"%s\"><title>%s %.3f m"
        "</title></circle>",
        c, c, k.value * scale, k.cls, k.name, k.value);
    out += Format("<text x=\"8\" y=\"%d\" class=\"lbl %s\">%s %.3f m</text>", 16 + 14 * row++,
                  k.cls, k.name, k.value);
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
