// The colours of the figures the workbench and krel report both draw, so a
// satellite or a circle looks the same in either: red, green and blue values
// alone, read by the Qt panels and by the report's page.
#pragma once

#include <algorithm>
#include <cstdint>

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  constexpr bool operator==(const Rgb&) const = default;
};

namespace plotcolours {

// The circles of the position scatter, and its fixes.
inline constexpr Rgb kCep50{20, 210, 20};
inline constexpr Rgb kCep95{0, 0, 255};
inline constexpr Rgb kDrms2{255, 0, 0};
inline constexpr Rgb kScatterFix{96, 96, 96};

// The sky plot: the C/No ramp below reads on its black, rings in green.
inline constexpr Rgb kSkyBackground{0, 0, 0};
inline constexpr Rgb kSkyGrid{20, 210, 20};
inline constexpr Rgb kSkyText{255, 255, 255};

// 32 colours picked by search from the sRGB colours with at least 3:1
// contrast on white, to make the smallest CIEDE2000 difference between any
// two as large as it goes (about 17: another colour at a glance), then put
// in the order whose neighbours (the last with the first too) differ most
// (40 and more), so that ids in sequence, as a legend lists them, never look
// alike. Ids past 32 (SBAS) take the table again.
inline constexpr Rgb kSatellites[32] = {
    {0, 105, 210}, {105, 105, 0},   {165, 0, 135},   {0, 90, 0},     {135, 135, 150},
    {60, 60, 15},  {255, 0, 60},    {15, 0, 255},    {150, 90, 15},  {75, 45, 75},
    {240, 90, 0},  {105, 90, 150},  {150, 150, 0},   {90, 60, 45},   {0, 165, 165},
    {135, 0, 45},  {0, 150, 210},   {180, 120, 180}, {195, 135, 15}, {240, 30, 135},
    {15, 60, 105}, {135, 150, 120}, {135, 90, 105},  {0, 105, 120},  {180, 135, 120},
    {45, 60, 60},  {135, 135, 255}, {105, 105, 90},  {180, 45, 255}, {0, 120, 90},
    {180, 30, 0},  {0, 165, 15},
};

// The satellite's own colour: the same for the same id wherever it appears.
constexpr Rgb Satellite(int svid) { return kSatellites[((svid - 1) % 32 + 32) % 32]; }

// A C/No on a ramp from red (weak, kCnoWeak dB-Hz and below) through yellow
// to green (strong, kCnoStrong and above).
inline constexpr int kCnoWeak = 20;
inline constexpr int kCnoStrong = 45;
constexpr Rgb Cno(double cno) {
  const double t = std::clamp((cno - kCnoWeak) / double(kCnoStrong - kCnoWeak), 0.0, 1.0);
  if (t < 0.5) return {255, static_cast<uint8_t>(510 * t), 0};
  return {static_cast<uint8_t>(255 * (2.0 - 2.0 * t)), static_cast<uint8_t>(210 + 45 * (1.0 - t)),
          0};
}

}  // namespace plotcolours
