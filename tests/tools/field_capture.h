// Synthetic field captures for the report's tests and bench: a receiver on a
// roof or a drive, written as the capture writer lays a capture out, with
// every figure it should yield known in advance.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct FieldPlan {
  double seconds = 600.0;  // length of the capture
  int navHz = 1;           // navigation messages a second; the tracker message comes once a second
  uint16_t week = 2400;    // GPS week and second of week of the first record
  double tow = 300000.0;
  double firstFixAfter = 0.0;  // seconds of navigation without a fix at the start
  // [from, to) seconds without a fix (a restart): navigation messages with no solution.
  std::vector<std::pair<double, double>> fixLost;
  // [from, to) seconds moving at `speed` m/s to the east; still otherwise.
  std::vector<std::pair<double, double>> moving;
  double speed = 5.0;
  double noise = 1.5;  // metres, per axis, of the still positions
  double latitude = 47.3769, longitude = 8.5417, height = 430.0;
  double cnoOffset = 0.0;                       // added to every C/No
  std::string version = "GSW2.5.0ES-KREL 2.7";  // empty: no version message
  uint32_t seed = 1;
  bool nmeaOnly = false;  // NMEA sentences only, no binary message
  // [from, to) seconds the receiver sends nothing at all.
  std::vector<std::pair<double, double>> silent;
  // Damage on the line at `at` seconds: bytes of noise, and frames whose
  // checksum does not match.
  struct Junk {
    double at;
    int noiseBytes;
    int badChecksums;
  };
  std::vector<Junk> junk;
  int corruptFrames = 0;  // navigation frames sent with a wrong checksum, spread evenly
};

// Writes the capture of `plan` to `path`; false when it cannot be written.
bool WriteFieldCapture(const std::string& path, const FieldPlan& plan);
