// The simulated receiver's world: a position moving on a circle, twelve
// satellites crossing the sky, the receiver clock, and the wire payloads and
// NMEA sentences built from them. Deliberately independent of codec/ and
// navmath/: the simulator is the other end of the wire and must not share the
// program's own mistakes.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

// Big-endian field writers for payloads.
void Put8(Bytes& b, uint32_t v);
void Put16(Bytes& b, uint32_t v);
void Put32(Bytes& b, uint32_t v);

// A complete frame around `payload`. `badChecksum` sends a wrong checksum word
// (wrong in the low 15 bits, so the GPS port's check fails too).
Bytes Frame(const Bytes& payload, bool badChecksum = false);

// "*hh\r\n" appended to a sentence that starts with '$'.
std::string WithNmeaChecksum(const std::string& sentence);

// Geodetic (degrees, metres) to earth-centred coordinates (metres), WGS-84.
void GeodeticToEcef(double latDeg, double lonDeg, double height, double& x, double& y, double& z);

struct SimSatellite {
  uint8_t svid;
  double azimuthDeg;
  double elevationDeg;
  double cno;
  bool tracked;  // elevation above the tracking mask
  bool used;     // used in the navigation solution
};

class SimWorld {
 public:
  explicit SimWorld(uint32_t seed);

  // Back to the start of the track, satellites reacquiring, no fix until
  // FirstFix. The clock keeps running.
  void Reset();
  void FirstFix();
  // One solution epoch: one second of receiver time.
  void Step();

  bool HasFix() const { return fixed_; }
  uint32_t Week() const { return week_; }
  uint32_t TowCentiseconds() const { return tow_ * 100; }
  int UsedCount() const;

  // Payloads (MID first) of the messages the receiver sends.
  Bytes NavPayload() const;                                        // 2
  Bytes TrackerPayload() const;                                    // 4
  Bytes ClockStatusPayload() const;                                // 7
  Bytes ThroughputPayload() const;                                 // 9
  Bytes VisibleListPayload() const;                                // 13
  static Bytes TextPayload(uint8_t mid, const std::string& text);  // 6 and 255

  // NMEA output of one epoch: GGA, RMC and the GSV group, CR LF ended.
  std::string NmeaEpoch() const;

  const std::vector<SimSatellite>& Satellites() const { return sats_; }
  double LatitudeDeg() const { return lat_; }
  double LongitudeDeg() const { return lon_; }

 private:
  void Update();

  std::mt19937 rng_;
  std::vector<SimSatellite> sats_;
  std::vector<double> satPhase_;
  uint32_t week_ = 0;
  uint32_t tow_ = 0;    // seconds of the week
  uint32_t epoch_ = 0;  // seconds since the last reset
  bool fixed_ = true;   // false from a reset to the first fix
  double lat_ = 0, lon_ = 0, height_ = 0;
  double x_ = 0, y_ = 0, z_ = 0;
  double vx_ = 0, vy_ = 0, vz_ = 0;
  double speed_ = 0, course_ = 0;
  double clockDrift_ = 0;
};

}  // namespace sim
