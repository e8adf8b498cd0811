// krel sample: a small capture of what a receiver sends on the GPS port once it
// speaks the binary protocol: five seconds of navigation, tracking, raw tracking
// and development text, with the visible list, clock status and software
// version, the tail of the NMEA output before the switch, line noise and one
// damaged frame. The same bytes every run, so `krel decode` output is stable.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "codec/encoder.h"
#include "codec/frame.h"
#include "tools/krel_args.h"
#include "tools/krel_commands.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kWgs84A = 6378137.0;          // semi-major axis, metres
constexpr double kWgs84E2 = 6.69437999014e-3;  // first eccentricity squared

struct Sky {
  uint8_t prn;
  double azimuth;    // degrees
  double elevation;  // degrees
  uint8_t cno;       // dB-Hz
};

constexpr Sky kSky[] = {{3, 48.0, 62.5, 47},   {6, 131.0, 21.0, 40}, {14, 302.5, 44.0, 45},
                        {16, 201.0, 12.5, 36}, {19, 85.5, 33.0, 43}, {22, 255.0, 71.0, 48},
                        {25, 12.0, 8.0, 33},   {31, 170.5, 54.5, 46}};
constexpr int kSkyCount = sizeof kSky / sizeof kSky[0];

class Capture {
 public:
  bool ok = true;

  void Raw(const void* bytes, size_t count) {
    if (std::fwrite(bytes, 1, count, stdout) != count) ok = false;
  }

  void Message(uint32_t mid, const void* record, int32_t length) {
    uint8_t frame[kFrameBufferSize];
    int32_t frameLength = 0;
    if (EncodeMessage(mid, record, length, frame, frameLength) == 0) {
      Raw(frame, static_cast<size_t>(frameLength));
    }
  }

  void Text(const char* text) {
    Message(MID_DEV_TEXT, text, static_cast<int32_t>(std::strlen(text)));
  }

  // For messages the encoder does not write: the payload framed as it is.
  void Payload(const uint8_t* payload, int n) {
    uint8_t frame[kFrameBufferSize];
    std::memcpy(frame + 4, payload, static_cast<size_t>(n));
    Raw(frame, static_cast<size_t>(FrameMessage(frame, 4 + n)));
  }
};

// Earth-centred coordinates of a WGS-84 position.
void ToEcef(double latDeg, double lonDeg, double height, double out[3]) {
  const double lat = latDeg * kPi / 180.0;
  const double lon = lonDeg * kPi / 180.0;
  const double n = kWgs84A / std::sqrt(1.0 - kWgs84E2 * std::sin(lat) * std::sin(lat));
  out[0] = (n + height) * std::cos(lat) * std::cos(lon);
  out[1] = (n + height) * std::cos(lat) * std::sin(lon);
  out[2] = (n * (1.0 - kWgs84E2) + height) * std::sin(lat);
}

void PutU16(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>((v >> 8) & 0xFF);
  p[1] = static_cast<uint8_t>(v & 0xFF);
}

// The scene the five seconds walk through: a week and time, a place, a pace.
constexpr uint16_t kWeek = 1350;
constexpr uint32_t kTow0 = 30416200;  // hundredths of a second: Wednesday, about 12:29
constexpr double kLat = 47.376900;
constexpr double kLon0 = 8.541700;
constexpr double kHeight = 431.0;
constexpr double kEastSpeed = 1.5;  // m/s, walking pace

// What the receiver said before its first fix: the NMEA tail, the version, a reset.
void WriteOpening(Capture& out) {
  // What the receiver still said in NMEA before it switched to binary.
  const char kNmeaTail[] =
      "4.2,M,47.3,M,,0000*5E\r\n$GPGSA,A,3,03,06,14,19,22,31,,,,,,,1.8,1.0,1.5*3C\r\n";
  out.Raw(kNmeaTail, sizeof kNmeaTail - 1);

  SwVersionMsg version;
  const char kVersion[] = "GSW2.5.0ES-KREL 2.7";
  std::memcpy(version.text, kVersion, sizeof kVersion - 1);
  out.Message(MID_SW_VERSION, &version, sizeof kVersion - 1);
  out.Text("Receiver reset: hot start");
}

NavMsg NavAt(int t, uint32_t tow) {
  const double metresPerDegree = kWgs84A * std::cos(kLat * kPi / 180.0) * kPi / 180.0;
  double here[3];
  double ahead[3];
  ToEcef(kLat, kLon0 + kEastSpeed * t / metresPerDegree, kHeight, here);
  ToEcef(kLat, kLon0 + kEastSpeed * (t + 1) / metresPerDegree, kHeight, ahead);

  NavMsg nav{};
  nav.x = static_cast<int32_t>(std::lround(here[0]));
  nav.y = static_cast<int32_t>(std::lround(here[1]));
  nav.z = static_cast<int32_t>(std::lround(here[2]));
  nav.vx = static_cast<int16_t>(std::lround((ahead[0] - here[0]) * 8));
  nav.vy = static_cast<int16_t>(std::lround((ahead[1] - here[1]) * 8));
  nav.vz = static_cast<int16_t>(std::lround((ahead[2] - here[2]) * 8));
  nav.mode1 = NAV_FIX_3D;
  nav.hdop = 5;  // 1.0
  nav.mode2 = NAV_MODE2_VELOCITY_VALID;
  nav.week = kWeek;
  nav.tow = tow;
  nav.svCount = 6;
  const uint8_t used[] = {3, 6, 14, 19, 22, 31};
  for (int i = 0; i < 6; ++i) nav.prn[i] = used[i];
  return nav;
}

TrackerMsg TrackerAt(int t, uint32_t tow) {
  TrackerMsg tracker{};
  tracker.week = kWeek;
  tracker.tow = tow;
  tracker.channelCount = 12;
  for (int k = 0; k < kSkyCount; ++k) {
    TrackerChannel& c = tracker.channel[k];
    const Sky& s = kSky[k];
    c.svid = s.prn;
    c.azimuth = static_cast<uint8_t>((s.azimuth + 0.02 * t) / 1.5);
    c.elevation = static_cast<uint8_t>((s.elevation + 0.01 * t) / 0.5);
    c.state = s.cno >= 40 ? 0xBF : 0x3F;
    for (int i = 0; i < 10; ++i) c.cno[i] = static_cast<uint8_t>(s.cno + ((i + t + k) % 3) - 1);
  }
  return tracker;
}

// Two channels' raw tracking each second, taking turns.
void WriteRawTrackers(Capture& out, const TrackerMsg& tracker, int t) {
  for (int k = 0; k < 2; ++k) {
    const int channel = (2 * t + k) % kSkyCount;
    RawTrackerMsg raw{};
    raw.channel = static_cast<uint32_t>(channel);
    raw.svid = kSky[channel].prn;
    raw.state = tracker.channel[channel].state;
    raw.raw1 = 20981234 + 1117 * t + 31 * channel;
    raw.raw2 = static_cast<int16_t>(-412 + 7 * t);
    raw.raw3 = 1023;
    raw.raw4 = 73000 * (channel + 1);
    raw.raw5 = -1250 + 3 * t;
    raw.raw6 = 5000000 + t;
    raw.raw7 = -2;
    raw.raw8 = 16;
    std::memcpy(raw.cno, tracker.channel[channel].cno, sizeof raw.cno);
    raw.count1 = static_cast<uint8_t>(10 + t);
    raw.count2 = 2;
    raw.interval1 = 1000;
    raw.interval2 = -1;
    out.Message(MID_RAW_TRACKER, &raw, sizeof raw);
  }
}

// The visible list, framed as the receiver sends it, and the clock status.
void WriteSkyAndClock(Capture& out, int t, uint32_t tow, uint8_t svCount) {
  uint8_t visible[2 + 5 * kSkyCount];
  visible[0] = MID_VISIBLE_LIST;
  visible[1] = kSkyCount;
  for (int k = 0; k < kSkyCount; ++k) {
    visible[2 + 5 * k] = kSky[k].prn;
    PutU16(visible + 3 + 5 * k, static_cast<int>(kSky[k].azimuth));
    PutU16(visible + 5 + 5 * k, static_cast<int>(kSky[k].elevation));
  }
  out.Payload(visible, sizeof visible);

  ClockStatusMsg clock{};
  clock.week = kWeek;
  clock.tow = tow;
  clock.svCount = svCount;
  clock.clockDrift = 94315;
  clock.clockBias = 102437 + 12 * static_cast<uint32_t>(t);
  clock.estGpsTime = tow * 10u;
  out.Message(MID_CLOCK_STATUS, &clock, sizeof clock);
}

// Line noise, then a text frame whose checksum was hit: neither decodes.
void WriteDamage(Capture& out) {
  const uint8_t noise[] = {0x00, 0xFF, 0xA0, 0x17, 0xA0, 0xA2, 0x00, 0x00, 0x55, 0xB0, 0xB3};
  out.Raw(noise, sizeof noise);
  uint8_t frame[kFrameBufferSize];
  int32_t frameLength = 0;
  const char kLost[] = "this line was damaged on the way";
  if (EncodeMessage(MID_DEV_TEXT, kLost, sizeof kLost - 1, frame, frameLength) == 0) {
    frame[frameLength - 3] ^= 0x5A;  // low checksum byte
    out.Raw(frame, static_cast<size_t>(frameLength));
  }
}

// Second `t` of the five.
void WriteSecond(Capture& out, int t) {
  const uint32_t tow = kTow0 + 100u * static_cast<uint32_t>(t);
  const NavMsg nav = NavAt(t, tow);
  out.Message(MID_NAV, &nav, sizeof nav);
  const TrackerMsg tracker = TrackerAt(t, tow);
  out.Message(MID_TRACKER, &tracker, sizeof tracker);
  WriteRawTrackers(out, tracker, t);

  char text[96];
  std::snprintf(text, sizeof text, "NAV: 3D fix, %d SVs used, PDOP 1.8, TOW %lu", nav.svCount,
                static_cast<unsigned long>(tow / 100));
  out.Text(text);

  if (t == 0 || t == 3) WriteSkyAndClock(out, t, tow, nav.svCount);
  if (t == 1) WriteDamage(out);
  if (t == 2) out.Text("Almanac collected for SV 25");
}

}  // namespace

int KrelSample(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(
          "usage: krel sample\n"
          "\n"
          "Writes a small capture of a receiver's GPS-port output to standard output:\n"
          "a few seconds of binary messages with some noise and a damaged frame.\n"
          "Example: krel sample > capture.bin; krel decode capture.bin\n",
          stdout);
      return 0;
    }
    return ArgumentError("sample", "unexpected argument '%s'", argv[i]);
  }

  Capture out;
  WriteOpening(out);
  for (int t = 0; t < 5; ++t) WriteSecond(out, t);
  if (std::fflush(stdout) != 0 || !out.ok) {
    std::fputs("krel sample: cannot write the output\n", stderr);
    return 1;
  }
  return 0;
}
