// The synthetic field capture.
#include "tests/tools/field_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "codec/encoder.h"
#include "codec/krel.h"
#include "link/capture_file.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// The WGS84 ellipsoid's semi-major axis in metres and its first eccentricity squared, used by
// ToEcef.
constexpr double kA = 6378137.0, kE2 = 6.69437999014e-3;

// Geodetic to earth-centred conversion: n is the prime vertical radius at the latitude, and the
// height adds along the ellipsoid normal.
void ToEcef(double latDeg, double lonDeg, double h, double& x, double& y, double& z) {
  const double lat = latDeg * kPi / 180, lon = lonDeg * kPi / 180;
  const double n = kA / std::sqrt(1 - kE2 * std::sin(lat) * std::sin(lat));
  x = (n + h) * std::cos(lat) * std::cos(lon);
  y = (n + h) * std::cos(lat) * std::sin(lon);
  z = (n * (1 - kE2) + h) * std::sin(lat);
}

// Spans are half-open, so a time equal to a span's end is outside it.
bool Inside(const std::vector<std::pair<double, double>>& spans, double t) {
  for (const auto& [from, to] : spans)
    if (t >= from && t < to) return true;
  return false;
}

class Writer {
 public:
  explicit Writer(FILE* f) : f_(f) {}
  // `corrupt`: one payload byte changed after the checksum was taken.
  void Frame(uint32_t mid, const void* record, int32_t length, bool corrupt = false) {
    uint8_t frame[kFrameBufferSize];
    int32_t n = 0;
    // A failed encode queues nothing, so that frame is simply left out.
    if (EncodeMessage(mid, record, length, frame, n) != 0) return;
    if (corrupt) frame[5] ^= 0x40;
    pending_.insert(pending_.end(), frame, frame + n);
  }
  void Text(const std::string& text) { pending_.insert(pending_.end(), text.begin(), text.end()); }
  // A frame whose checksum does not match: a payload byte changed after encoding.
  void BadFrame(uint32_t mid, const void* record, int32_t length) {
    const size_t from = pending_.size();
    Frame(mid, record, length);
    if (pending_.size() > from + 6) pending_[from + 5] ^= 0x55;
  }
  // One read of the port at `t` seconds holding what was queued.
  void Record(double t) {
    if (pending_.empty()) return;
    uint8_t header[kCaptureRecordHeaderSize];
    // Timestamps are t seconds plus a fixed 5 s, in nanoseconds: t = 1.25 gives 6 250 000 000.
    const uint64_t ns = 5000000000ULL + static_cast<uint64_t>(std::llround(t * 1e9));
    CaptureRecordHeader(ns, pending_.data(), static_cast<uint32_t>(pending_.size()), 0, header);
    std::fwrite(header, 1, sizeof header, f_);
    std::fwrite(pending_.data(), 1, pending_.size(), f_);
    pending_.clear();
  }

 private:
  FILE* f_;
  std::vector<uint8_t> pending_;
};

}  // namespace

bool WriteFieldCapture(const std::string& path, const FieldPlan& plan) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  uint8_t head[kCaptureHeaderSize];
  CaptureHeader(head);
  std::fwrite(head, 1, sizeof head, f);
  Writer w(f);
  std::mt19937 rng(plan.seed);
  std::normal_distribution<double> noise(0.0, plan.noise);
  std::normal_distribution<double> cnoNoise(0.0, 1.0);
  const double metresPerDegLat = 111320.0;
  // A degree of longitude shrinks with the cosine of the latitude: at 60 degrees it is about 55
  // 660 m.
  const double metresPerDegLon = 111320.0 * std::cos(plan.latitude * kPi / 180);
  double east = 0.0;  // where the moving has taken the receiver
  const int steps = static_cast<int>(std::llround(plan.seconds * plan.navHz));
  const double dt = 1.0 / plan.navHz;
  // The version frame goes out once, recorded at t = 0, before any navigation step.
  if (!plan.version.empty()) {
    SwVersionMsg v{};
    std::strncpy(v.text, plan.version.c_str(), sizeof v.text - 1);
    w.Frame(MID_SW_VERSION, &v, static_cast<int32_t>(plan.version.size()));
    w.Record(0.0);
  }
  for (int k = 0; k < steps; ++k) {
    const double t = k * dt;
    // A silent step writes nothing at all, so junk planned inside a silent span is dropped as
    // well.
    if (Inside(plan.silent, t)) continue;
    for (const FieldPlan::Junk& j : plan.junk) {
      // Each junk entry fires only in the step whose interval [t, t + dt) holds its time.
      if (j.at < t || j.at >= t + dt) continue;
      // Noise below the frame's start byte, so it is all skipped.
      w.Text(std::string(static_cast<size_t>(j.noiseBytes), '\x11'));
      SwVersionMsg v{};
      for (int i = 0; i < j.badChecksums; ++i) w.BadFrame(MID_SW_VERSION, &v, 8);
    }
    const bool moving = Inside(plan.moving, t);
    if (moving) east += plan.speed * dt;
    const double tow = plan.tow + t;
    if (plan.nmeaOnly) {
      char line[96];
      std::snprintf(line, sizeof line,
                    "$GPGGA,%06.0f,4722.614,N,00832.502,E,1,08,1.0,430.0,M,,M,,*00\r\n",
                    std::fmod(tow, 86400.0));
      w.Text(line);
      w.Record(t);
      continue;
    }
    const bool fix = t >= plan.firstFixAfter && !Inside(plan.fixLost, t);
    // Twelve satellites on slow arcs; the ones above 10 degrees are used.
    const int minute = static_cast<int>(t / 60.0);
    TrackerMsg tracker{};
    tracker.week = plan.week;
    tracker.tow = static_cast<uint32_t>(std::llround(tow * 100));
    tracker.channelCount = 12;
    NavMsg nav{};
    for (int s = 0; s < 12; ++s) {
      // Elevation swings between 5 and 85 degrees over a 720-minute cycle, with each satellite
      // offset by a twelfth of it. It changes once per minute.
      const double el = 45 + 40 * std::sin(2 * kPi * (s / 12.0 + minute / 720.0));
      const double az = std::fmod(s * 30.0 + minute * 0.25, 360.0);
      TrackerChannel& c = tracker.channel[s];
      c.svid = static_cast<uint8_t>(s * 2 + 1);
      // Azimuth is stored in 1.5-degree steps and elevation in 0.5-degree steps, so 45 degrees of
      // elevation is stored as 90.
      c.azimuth = static_cast<uint8_t>(az / 1.5);
      c.elevation = static_cast<uint8_t>(std::max(0.0, el) / 0.5);
      c.state = 0xbf;
      // C/N0 rises with elevation, plus the plan's offset and unit noise, and is kept within 1 to
      // 60. At 40 degrees, with no offset and no noise, it is 38.
      const double cno = std::clamp(28.0 + el / 4.0 + plan.cnoOffset + cnoNoise(rng), 1.0, 60.0);
      for (uint8_t& v : c.cno) v = static_cast<uint8_t>(std::lround(cno));
      if (fix && el > 10 && nav.svCount < 12) nav.prn[nav.svCount++] = c.svid;
    }
    // Noise applies only while stationary, so a moving receiver follows `east` exactly. The random
    // draws come in a fixed order, so the same plan and seed give the same file.
    const double north = moving ? 0.0 : noise(rng);
    const double eastNow = east + (moving ? 0.0 : noise(rng));
    double x, y, z;
    ToEcef(plan.latitude + north / metresPerDegLat, plan.longitude + eastNow / metresPerDegLon,
           plan.height + (moving ? 0.0 : noise(rng)), x, y, z);
    if (fix) {
      nav.x = static_cast<int32_t>(std::lround(x));
      nav.y = static_cast<int32_t>(std::lround(y));
      nav.z = static_cast<int32_t>(std::lround(z));
      // Velocity east, in earth-centred axes, 1/8 m/s.
      const double lon = plan.longitude * kPi / 180;
      const double v = moving ? plan.speed : 0.0;
      // In earth-centred axes the east unit vector is (-sin lon, cos lon, 0). At 10 m/s and
      // longitude 0 this gives vx = 0 and vy = 80.
      nav.vx = static_cast<int16_t>(std::lround(-std::sin(lon) * v * 8));
      nav.vy = static_cast<int16_t>(std::lround(std::cos(lon) * v * 8));
      nav.mode1 = NAV_FIX_3D;
      nav.mode2 = NAV_MODE2_VALIDATED | NAV_MODE2_VELOCITY_VALID;
      nav.hdop = static_cast<uint8_t>(5 + static_cast<int>(t / 300) % 3);
    } else {
      // Without a fix, position, velocity and modes stay zero, and no satellites are listed.
      nav.svCount = 0;
    }
    nav.week = plan.week;
    nav.tow = static_cast<uint32_t>(std::llround(tow * 100));
    // Spreads corruptFrames corrupted frames evenly. With 100 steps and 4 of them, steps k = 24,
    // 49, 74 and 99 are corrupted. When corruptFrames exceeds the step count, every step is
    // corrupted.
    const bool corrupt = plan.corruptFrames > 0 &&
                         (k + 1) % std::max(1, steps / plan.corruptFrames) == 0 &&
                         (k + 1) / std::max(1, steps / plan.corruptFrames) <= plan.corruptFrames;
    w.Frame(MID_NAV, &nav, sizeof nav, corrupt);
    // The tracker frame goes out once per second, on steps whose index is a multiple of navHz.
    if (k % plan.navHz == 0) w.Frame(MID_TRACKER, &tracker, sizeof tracker);
    w.Record(t + 0.05);
  }
  // A write error on any record is caught here through the stream's error flag, before fclose.
  const bool ok = std::ferror(f) == 0;
  return std::fclose(f) == 0 && ok;
}
