// WGS-84 conversions of the receiver's earth-centred solution, time of week to
// UTC, and the helpers of the map and the sky plot.
#pragma once

#include <cstdint>

#include "codec/krel.h"

struct EcefVector {
  double x;
  double y;
  double z;
};

struct GeodeticPosition {
  double latitude;   // radians, north positive
  double longitude;  // radians, east positive
  double height;     // metres above the ellipsoid
};

struct NedMatrix {
  double m[9];  // row-major: north, east, down, each in earth-centred axes
};

struct PolarPoint {
  int32_t radius = 0;  // pixels
  double angle = 0.0;  // radians, clockwise from screen up
};

struct ScreenPoint {
  int32_t x;
  int32_t y;
};

void EcefToGeodetic(EcefVector in, GeodeticPosition& out);
void NedRotation(double latitude, double longitude, NedMatrix& out);
// Every output is optional: a null one is neither computed nor written.
void ConvertNavSolution(const NavMsg& nav, double* latitudeDeg, double* longitudeDeg,
                        double* height, double* speed, double* heading);
// The horizontal part of the receiver's velocity: speed over ground (m/s, 0
// when not finite) and its course (degrees from true north, 0 up to 360).
void GroundVelocity(const NavMsg& nav, double& speed, double& course);
double MetresPerDegreeLongitude(double latitudeDeg);
void GpsTowToUtcTime(double towSeconds, int& hours, int& minutes, double& seconds);
ScreenPoint PolarToScreen(const PolarPoint& p, ScreenPoint origin, double rotation);
