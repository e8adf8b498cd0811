/*
 * Simulates a receiver driving a 300 m circle once every 120 s round a fixed centre, with twelve
 * satellites on slow sine paths, and encodes its state as binary payloads and NMEA sentences. The
 * constructor takes GPS week and time of week from the system clock, draws the satellites' phases
 * and the clock drift from the seeded generator, and calls Update. Step advances one second, Reset
 * goes back to the start of the track without a fix, and FirstFix marks the fix; each ends with
 * Update, which recomputes position, velocity and every satellite. The payload and sentence
 * builders are const and only read what Update last computed. Frame and WithNmeaChecksum wrap
 * those payloads and sentences for the wire.
 */
#include "tools/sim_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr double kWgsA = 6378137.0;
constexpr double kWgsF = 1.0 / 298.257223563;
constexpr double kWgsE2 = kWgsF * (2.0 - kWgsF);

// Centre of the simulated track and its size.
constexpr double kCentreLat = 37.3;
constexpr double kCentreLon = -121.9;
constexpr double kCentreHeight = 30.0;
constexpr double kTrackRadius = 300.0;  // metres
constexpr double kTrackPeriod = 120.0;  // seconds per lap

// GPS time starts 1980-01-06; the program takes 13 s off to reach UTC, so the
// simulated clock uses the same offset and both sides show the same time.
constexpr long long kGpsEpochUnix = 315964800;
constexpr long long kGpsUtcOffset = 13;
constexpr long long kSecondsPerWeek = 604800;

constexpr uint8_t kSvids[] = {2, 5, 7, 9, 12, 15, 17, 20, 23, 26, 29, 31};
// Twelve channels, one per entry of kSvids; every per-satellite vector and payload loop is sized
// by it.
constexpr int kChannels = sizeof kSvids / sizeof kSvids[0];
constexpr int kCnoReadings = 10;  // per channel and second, one per 100 ms

// Satellite paths: azimuth turns once in 12 hours, elevation swings round
// kMeanElevation in 6; masks as a receiver sets them.
constexpr double kAzimuthPeriod = 43200.0;
constexpr double kElevationPeriod = 21600.0;
constexpr double kMeanElevation = 35.0;
constexpr double kElevationSwing = 45.0;
constexpr double kTrackingMaskDeg = 5.0;
constexpr double kNavigationMaskDeg = 10.0;
constexpr double kMinCno = 20.0;  // dB-Hz
constexpr double kMaxCno = 52.0;

// Wire scales and flags.
constexpr double kVelocityPerMps = 8.0;  // velocity in 1/8 m/s
// HDOP goes on the wire in steps of 0.2; for example Hdop(10) = 1.2 is sent as 6.
constexpr double kHdopStep = 0.2;
constexpr double kAzimuthStep = 1.5;  // degrees per unit in the tracker message
constexpr double kElevationStep = 0.5;
constexpr uint8_t kMode1Fix3d = 0x04;
constexpr uint8_t kMode2ValidatedWithVelocity = 0x12;
constexpr uint16_t kStateTracked = 0xBF;  // acquired, locked, navigating
constexpr uint16_t kStateSearching = 0x01;
constexpr double kNoFixHdop = 99.9;         // what NMEA shows without a fix
constexpr double kGeoidSeparation = -32.0;  // metres, near the track's centre
constexpr double kKnotsPerMps = 1.943844;

// HDOP of a solution from `used` satellites: better with more of them.
double Hdop(int used) { return 0.8 + 4.0 / used; }

constexpr uint8_t kStartByte1 = 0xA0;
constexpr uint8_t kStartByte2 = 0xA2;
constexpr uint8_t kEndByte1 = 0xB0;
constexpr uint8_t kEndByte2 = 0xB3;
// Flips bits in the low 15 of the checksum word, which every reader compares.
constexpr uint32_t kSpoilChecksum = 0x0155;

// Deterministic small jitter in [-1, 1] for per-reading C/No variation.
double Jitter(uint32_t a, uint32_t b, uint32_t c) {
  // The final h % 2001 gives 0 to 2000, so the result runs from -1.000 to 1.000 in steps of 0.001
  // and is the same for the same three inputs.
  uint32_t h = a * 2654435761u ^ (b + 0x9E3779B9u) * 40503u ^ c * 2246822519u;
  h ^= h >> 15;
  h *= 2246822519u;
  h ^= h >> 13;
  return static_cast<double>(h % 2001u) / 1000.0 - 1.0;
}

// NMEA ddmm.mmmm form; for example 37.3 gives 37 degrees and 0.3 × 60 = 18 minutes, written
// "3718.0000,N".
std::string NmeaLatitude(double lat) {
  double a = std::fabs(lat);
  int deg = static_cast<int>(a);
  double min = (a - deg) * 60.0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d%07.4f,%c", deg, min, lat >= 0 ? 'N' : 'S');
  return buf;
}

// Same as the latitude but with three degree digits; for example -121.9 is written "12154.0000,W".
std::string NmeaLongitude(double lon) {
  double a = std::fabs(lon);
  int deg = static_cast<int>(a);
  double min = (a - deg) * 60.0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%03d%07.4f,%c", deg, min, lon >= 0 ? 'E' : 'W');
  return buf;
}

}  // namespace

// Keeps only the low byte of v; Put16 and Put32 write big-endian, high byte first.
void Put8(Bytes& b, uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}

// The length field counts only the payload. The checksum is the plain sum of the payload bytes,
// kept to its low 16 bits. The 8 reserved bytes are two start bytes, two of length, two of
// checksum and two end bytes.
Bytes Frame(const Bytes& payload, bool badChecksum) {
  Bytes f;
  f.reserve(payload.size() + 8);
  f.push_back(kStartByte1);
  f.push_back(kStartByte2);
  Put16(f, static_cast<uint32_t>(payload.size()));
  uint32_t sum = 0;
  for (uint8_t c : payload) sum += c;
  f.insert(f.end(), payload.begin(), payload.end());
  if (badChecksum) sum ^= kSpoilChecksum;
  Put16(f, sum & 0xFFFF);
  f.push_back(kEndByte1);
  f.push_back(kEndByte2);
  return f;
}

std::string WithNmeaChecksum(const std::string& sentence) {
  uint8_t x = 0;
  // Starts at index 1 so the leading '$' is left out of the XOR; the sentence must be passed
  // without '*' or line end, since those are added here.
  for (size_t i = 1; i < sentence.size(); ++i) x ^= static_cast<uint8_t>(sentence[i]);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", x);
  return sentence + tail;
}

// WGS-84 geodetic to earth-centred coordinates; n is the prime vertical radius of curvature at the
// latitude.
void GeodeticToEcef(double latDeg, double lonDeg, double height, double& x, double& y, double& z) {
  double lat = latDeg * kDeg, lon = lonDeg * kDeg;
  double s = std::sin(lat);
  double n = kWgsA / std::sqrt(1.0 - kWgsE2 * s * s);
  x = (n + height) * std::cos(lat) * std::cos(lon);
  y = (n + height) * std::cos(lat) * std::sin(lon);
  z = (n * (1.0 - kWgsE2) + height) * s;
}

SimWorld::SimWorld(uint32_t seed) : rng_(seed) {
  // Seconds since the GPS epoch, with the same 13 s that NmeaEpoch takes off again.
  long long gps = static_cast<long long>(std::time(nullptr)) - kGpsEpochUnix + kGpsUtcOffset;
  week_ = static_cast<uint32_t>(gps / kSecondsPerWeek);
  tow_ = static_cast<uint32_t>(gps % kSecondsPerWeek);
  std::uniform_real_distribution<double> phase(0.0, 2.0 * kPi);
  std::uniform_real_distribution<double> drift(94000.0, 98000.0);
  clockDrift_ = drift(rng_);
  for (int k = 0; k < kChannels; ++k) {
    SimSatellite s{};
    s.svid = kSvids[k];
    s.azimuthDeg = k * 30.0 + phase(rng_) * 2.0;
    sats_.push_back(s);
    // Phases spread round the cycle: whatever the time, about eight of the
    // twelve stand above the 10-degree mask, so the fix never drops out.
    satPhase_.push_back(2.0 * kPi * k / kChannels + 0.1 * (phase(rng_) - kPi) / kPi);
  }
  // Fills position, velocity and satellites so a payload can be built before the first Step.
  Update();
}

// With epoch_ at 0 the track is back at its start, and Update marks no satellite as tracked, since
// tracking needs epoch_ of 1 or more.
void SimWorld::Reset() {
  epoch_ = 0;
  fixed_ = false;
  Update();
}

// Update runs again so the satellites' used flags follow the new fix state at once.
void SimWorld::FirstFix() {
  fixed_ = true;
  Update();
}

void SimWorld::Step() {
  // One call is one second; time of week wraps to 0 at 604800 s and the week goes up by one.
  if (++tow_ >= kSecondsPerWeek) {
    tow_ = 0;
    ++week_;
  }
  ++epoch_;
  std::normal_distribution<double> walk(0.0, 3.0);
  // The clock drift takes a random-walk step with a standard deviation of 3 per second.
  clockDrift_ += walk(rng_);
  Update();
}

int SimWorld::UsedCount() const {
  return static_cast<int>(
      std::count_if(sats_.begin(), sats_.end(), [](const SimSatellite& s) { return s.used; }));
}

void SimWorld::Update() {
  // Position on the circle, as north/east offsets from the centre.
  double w = 2.0 * kPi / kTrackPeriod;
  // w = 2π / 120 rad/s, so the speed is 300 × w ≈ 15.7 m/s. At epoch 0 the receiver is 300 m north
  // of the centre, heading east (course 90).
  double angle = w * epoch_;
  double north = kTrackRadius * std::cos(angle);
  double east = kTrackRadius * std::sin(angle);
  double vNorth = -kTrackRadius * w * std::sin(angle);
  double vEast = kTrackRadius * w * std::cos(angle);

  // The local frame is taken at the centre, not at the moving position; the 300 m offset is
  // rotated into earth-centred axes and added to the centre's coordinates.
  double phi = kCentreLat * kDeg, lam = kCentreLon * kDeg;
  double sp = std::sin(phi), cp = std::cos(phi), sl = std::sin(lam), cl = std::cos(lam);
  double cx, cy, cz;
  GeodeticToEcef(kCentreLat, kCentreLon, kCentreHeight, cx, cy, cz);
  // Local north/east to earth-centred axes.
  auto rotate = [&](double n, double e, double& dx, double& dy, double& dz) {
    dx = -sp * cl * n - sl * e;
    dy = -sp * sl * n + cl * e;
    dz = cp * n;
  };
  double dx, dy, dz;
  rotate(north, east, dx, dy, dz);
  x_ = cx + dx;
  y_ = cy + dy;
  z_ = cz + dz;
  rotate(vNorth, vEast, vx_, vy_, vz_);
  speed_ = kTrackRadius * w;
  course_ = std::atan2(vEast, vNorth) / kDeg;
  if (course_ < 0) course_ += 360.0;

  // m is the meridian radius and n the prime vertical radius; they turn the metre offsets into
  // degrees. For example 300 m north is about 0.0027 degrees of latitude.
  double m = kWgsA * (1 - kWgsE2) / std::pow(1 - kWgsE2 * sp * sp, 1.5);
  double n = kWgsA / std::sqrt(1 - kWgsE2 * sp * sp);
  lat_ = kCentreLat + north / m / kDeg;
  lon_ = kCentreLon + east / (n * cp) / kDeg;
  height_ = kCentreHeight;

  // Satellites.
  double t = static_cast<double>(week_) * kSecondsPerWeek + tow_;
  std::normal_distribution<double> noise(0.0, 1.2);
  for (size_t k = 0; k < sats_.size(); ++k) {
    SimSatellite& s = sats_[k];
    double az = std::fmod(k * 30.0 + satPhase_[k] * 40.0 + 360.0 * t / kAzimuthPeriod, 360.0);
    // fmod keeps the sign of its argument, so a negative angle is moved into 0 to 360.
    s.azimuthDeg = az < 0 ? az + 360.0 : az;
    s.elevationDeg = kMeanElevation +
                     kElevationSwing * std::sin(satPhase_[k] + 2.0 * kPi * t / kElevationPeriod);
    // A satellite is tracked at 5 degrees or more, and only from the second epoch after a start.
    // Its C/No is 30 + 0.2 × elevation plus noise, clamped to 20–52; for example 50 degrees gives
    // about 40 dB-Hz.
    s.tracked = s.elevationDeg >= kTrackingMaskDeg && epoch_ >= 1;
    s.cno =
        s.tracked ? std::clamp(30.0 + s.elevationDeg * 0.2 + noise(rng_), kMinCno, kMaxCno) : 0.0;
    // Used in the solution only above the 10-degree navigation mask and only once there is a fix.
    s.used = s.tracked && s.elevationDeg >= kNavigationMaskDeg && HasFix();
  }
}

Bytes SimWorld::NavPayload() const {
  Bytes p;
  Put8(p, 2);
  // Earth-centred position in whole metres, sent as signed 32-bit values.
  Put32(p, static_cast<uint32_t>(static_cast<int32_t>(std::lround(x_))));
  Put32(p, static_cast<uint32_t>(static_cast<int32_t>(std::lround(y_))));
  Put32(p, static_cast<uint32_t>(static_cast<int32_t>(std::lround(z_))));
  // Velocity in 1/8 m/s as signed 16-bit values; for example 15.7 m/s is sent as 126.
  Put16(p, static_cast<uint16_t>(static_cast<int16_t>(std::lround(vx_ * kVelocityPerMps))));
  Put16(p, static_cast<uint16_t>(static_cast<int16_t>(std::lround(vy_ * kVelocityPerMps))));
  Put16(p, static_cast<uint16_t>(static_cast<int16_t>(std::lround(vz_ * kVelocityPerMps))));
  int used = UsedCount();
  // Without a fix, or with fewer than four satellites used, both mode bytes and the HDOP are 0;
  // Hdop is called only when used ≥ 4, so it never divides by zero.
  bool fix = HasFix() && used >= 4;
  Put8(p, fix ? kMode1Fix3d : 0x00);
  double hdop = fix ? Hdop(used) : 0.0;
  Put8(p, static_cast<uint32_t>(std::lround(hdop / kHdopStep)));
  Put8(p, fix ? kMode2ValidatedWithVelocity : 0x00);
  Put16(p, week_);
  Put32(p, TowCentiseconds());
  Put8(p, static_cast<uint32_t>(used));
  // A receiver lists the satellites of its solution first, then empty slots.
  size_t listed = 0;
  for (const SimSatellite& s : sats_)
    if (s.used) Put8(p, s.svid), ++listed;
  // The list is padded with zeros to a full twelve slots.
  for (; listed < sats_.size(); ++listed) Put8(p, 0);
  return p;
}

// Each channel gets its id, azimuth, elevation, state and ten C/No readings. A satellite below the
// horizon has all of these at zero, and one above the horizon but not tracked is sent as
// searching.
Bytes SimWorld::TrackerPayload() const {
  Bytes p;
  Put8(p, 4);
  Put16(p, week_);
  Put32(p, TowCentiseconds());
  Put8(p, kChannels);
  for (size_t k = 0; k < sats_.size(); ++k) {
    const SimSatellite& s = sats_[k];
    bool above = s.elevationDeg >= 0.0;
    Put8(p, above ? s.svid : 0);
    const uint32_t azimuthUnits = static_cast<uint32_t>(360.0 / kAzimuthStep);
    // Azimuth is sent in units of 1.5 degrees, kept below 240 by the modulo; for example 359.9
    // degrees gives 239.
    Put8(p, above ? static_cast<uint32_t>(s.azimuthDeg / kAzimuthStep) % azimuthUnits : 0);
    // Elevation is capped at 90 degrees and sent in 0.5 degree units, so it is at most 180.
    Put8(p, above ? static_cast<uint32_t>(std::min(s.elevationDeg, 90.0) / kElevationStep) : 0);
    Put16(p, s.tracked ? kStateTracked : (above ? kStateSearching : 0x00));
    for (int i = 0; i < kCnoReadings; ++i) {
      double c = s.tracked
                     ? s.cno + Jitter(tow_, static_cast<uint32_t>(k), static_cast<uint32_t>(i))
                     : 0.0;
      // Each reading is jittered by up to ±1 dB-Hz and truncated to a whole number; the clamp
      // keeps it from going below zero.
      Put8(p, static_cast<uint32_t>(std::max(0.0, c)));
    }
  }
  return p;
}

Bytes SimWorld::ClockStatusPayload() const {
  Bytes p;
  Put8(p, 7);
  Put16(p, week_);
  Put32(p, TowCentiseconds());
  Put8(p, static_cast<uint32_t>(UsedCount()));
  // The drift is truncated to a whole number before it is sent.
  Put32(p, static_cast<uint32_t>(clockDrift_));
  Put32(p, 125000u + epoch_ % 1000u * 7u);
  Put32(p, tow_ * 1000u);
  return p;
}

Bytes SimWorld::ThroughputPayload() const {
  Bytes p;
  Put8(p, 9);
  Put16(p, 40 + tow_ % 7);
  Put16(p, 180 + tow_ % 23);
  Put16(p, 31);
  Put16(p, 900 + tow_ % 11);
  return p;
}

Bytes SimWorld::VisibleListPayload() const {
  Bytes p;
  Put8(p, 13);
  // The count has to come before the entries but is only known after the loop, so the entries are
  // built apart and appended.
  Bytes entries;
  uint32_t count = 0;
  for (const SimSatellite& s : sats_) {
    if (s.elevationDeg < 0.0) continue;
    ++count;
    Put8(entries, s.svid);
    // Azimuth and elevation are truncated to whole degrees as signed 16-bit values; satellites
    // below the horizon are left out.
    Put16(entries, static_cast<uint16_t>(static_cast<int16_t>(s.azimuthDeg)));
    Put16(entries, static_cast<uint16_t>(static_cast<int16_t>(s.elevationDeg)));
  }
  Put8(p, count);
  p.insert(p.end(), entries.begin(), entries.end());
  return p;
}

Bytes SimWorld::TextPayload(uint8_t mid, const std::string& text) {
  // The id is followed by the raw characters, with no terminator.
  Bytes p(text.size() + 1);
  p[0] = mid;
  std::copy(text.begin(), text.end(), p.begin() + 1);
  return p;
}

std::string SimWorld::NmeaEpoch() const {
  long long gps = static_cast<long long>(week_) * kSecondsPerWeek + tow_;
  // This turns GPS time back into UTC with the same 13 s offset the constructor added, so the NMEA
  // time matches the program's.
  time_t utc = static_cast<time_t>(gps - kGpsUtcOffset + kGpsEpochUnix);
  struct tm tmv;
  gmtime_r(&utc, &tmv);
  char hms[48], dmy[48];
  std::snprintf(hms, sizeof hms, "%02d%02d%02d.00", tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  // tm_year % 100 gives the two-digit year of the RMC date.
  std::snprintf(dmy, sizeof dmy, "%02d%02d%02d", tmv.tm_mday, tmv.tm_mon + 1, tmv.tm_year % 100);
  int used = UsedCount();
  bool fix = HasFix() && used >= 4;
  std::string lat = NmeaLatitude(lat_), lon = NmeaLongitude(lon_);
  char buf[160];
  std::string out;

  // GGA gives the height above the geoid and the geoid's separation.
  std::snprintf(buf, sizeof buf, "$GPGGA,%s,%s,%s,%d,%02d,%.1f,%.1f,M,%.1f,M,,", hms, lat.c_str(),
                lon.c_str(), fix ? 1 : 0, used, fix ? Hdop(used) : kNoFixHdop,
                height_ - kGeoidSeparation, kGeoidSeparation);
  out += WithNmeaChecksum(buf);
  std::snprintf(buf, sizeof buf, "$GPRMC,%s,%c,%s,%s,%.1f,%.1f,%s,,,%c", hms, fix ? 'A' : 'V',
                lat.c_str(), lon.c_str(), speed_ * kKnotsPerMps, course_, dmy, fix ? 'A' : 'N');
  out += WithNmeaChecksum(buf);

  std::vector<const SimSatellite*> inView;
  for (const SimSatellite& s : sats_)
    if (s.elevationDeg >= 0.0) inView.push_back(&s);
  // GSV carries four satellites per sentence, rounded up, and there is at least one sentence even
  // with none in view; for example nine in view gives three sentences, the last holding one
  // satellite.
  int total = std::max<int>(1, static_cast<int>((inView.size() + 3) / 4));
  for (int m = 0; m < total; ++m) {
    std::string line;
    std::snprintf(buf, sizeof buf, "$GPGSV,%d,%d,%02d", total, m + 1,
                  static_cast<int>(inView.size()));
    line = buf;
    for (size_t i = static_cast<size_t>(m) * 4;
         i < inView.size() && i < static_cast<size_t>(m) * 4 + 4; ++i) {
      const SimSatellite& s = *inView[i];
      // A satellite that is in view but not tracked is written with an empty SNR field.
      if (s.tracked)
        std::snprintf(buf, sizeof buf, ",%02d,%02d,%03d,%02d", s.svid,
                      static_cast<int>(s.elevationDeg), static_cast<int>(s.azimuthDeg),
                      static_cast<int>(s.cno));
      else
        std::snprintf(buf, sizeof buf, ",%02d,%02d,%03d,", s.svid, static_cast<int>(s.elevationDeg),
                      static_cast<int>(s.azimuthDeg));
      line += buf;
    }
    out += WithNmeaChecksum(line);
  }
  return out;
}

}  // namespace sim
