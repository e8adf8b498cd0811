// Text lines of the messages: exact formats, the odd scalings, and the longest lines.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "codec/render.h"
#include "codec_test_util.h"
#include "tests/worked_records.h"

namespace {

// Renders into a buffer guarded by a sentinel zone behind kRenderBufferSize.
struct Rendered {
  // The value RenderMessageText returned. Zero means success.
  uint32_t code;
  // Filled only when code is 0. It holds the bytes before the first NUL.
  std::string text;
};

// The bytes past kRenderBufferSize are prefilled with '#'. Any write beyond the render buffer
// changes them and fails the check in Render.
constexpr int kGuard = 64;

// Renders the record, then checks that the guard zone is still all '#'. On code 0 it takes the
// text up to the first NUL inside kRenderBufferSize. On any other code it expects byte 0
// untouched, so a failed render must write nothing at all.
Rendered Render(uint32_t mid, const void* record, int32_t length) {
  static char buffer[kRenderBufferSize + kGuard];
  // The buffer is static, so it still holds the previous line. Refilling it on every call keeps
  // old text from passing the checks.
  std::memset(buffer, '#', sizeof buffer);
  Rendered r;
  r.code = RenderMessageText(mid, record, length, buffer);
  for (int i = kRenderBufferSize; i < kRenderBufferSize + kGuard; ++i) {
    EXPECT_EQ(buffer[i], '#') << "written past the render buffer, mid " << mid;
  }
  if (r.code == 0) {
    const void* nul = std::memchr(buffer, '\0', kRenderBufferSize);
    EXPECT_NE(nul, nullptr) << "line not terminated inside the buffer, mid " << mid;
    if (nul != nullptr)
      r.text.assign(buffer, static_cast<size_t>(static_cast<const char*>(nul) - buffer));
  } else {
    EXPECT_EQ(buffer[0], '#') << "buffer touched on failure, mid " << mid;
  }
  return r;
}

// Renders a record that must succeed and returns its line. The length defaults to sizeof(T).
template <class T>
std::string Line(uint32_t mid, const T& record, int32_t length = sizeof(T)) {
  const Rendered r = Render(mid, &record, length);
  EXPECT_EQ(r.code, 0u) << "mid " << mid;
  return r.text;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(RenderTest, NavigationLine) {
  NavMsg nav = worked::SmallNav();
  EXPECT_EQ(Line(MID_NAV, nav),
            "2,1,-2,3,1.000,-1.000,0.000,4,1.0,0,1200,123456,7" + Repeat(",0", 12));
  // Week prints unsigned, time of week as a signed 32-bit value, hdop from single precision.
  nav.week = 65535;
  nav.tow = 0x80000000u;
  nav.hdop = 255;
  nav.vx = -32768;
  nav.prn[11] = 32;
  EXPECT_EQ(Line(MID_NAV, nav), "2,1,-2,3,-4096.000,-1.000,0.000,4,51.0,0,65535,-2147483648,7" +
                                    Repeat(",0", 11) + ",32");
}

TEST(RenderTest, TrackerTruncatesDegrees) {
  TrackerMsg t{};
  t.week = 0xFFFF;  // printed as a signed 16-bit value
  t.tow = 5;
  t.channelCount = 12;
  t.channel[0].svid = 17;
  // Azimuth is scaled by 1.5 and elevation is halved. The fraction is dropped rather than rounded,
  // so 4.5 prints 4 and 45.5 prints 45.
  t.channel[0].azimuth = 3;     // 4.5 degrees
  t.channel[0].elevation = 91;  // 45.5 degrees
  t.channel[0].state = 0xBF;
  for (int i = 0; i < 10; ++i) t.channel[0].cno[i] = static_cast<uint8_t>(40 + i);
  // Each of the other eleven channels prints zeros for svid, azimuth, elevation and state,
  // followed by ten zero C/N0 values.
  const std::string idle = ",0,0,0,0" + Repeat(",0", 10);
  EXPECT_EQ(Line(MID_TRACKER, t),
            "4,-1,5,12,17,4,45,191,40,41,42,43,44,45,46,47,48,49" + Repeat(idle, 11));
}

TEST(RenderTest, RawTrackerStateInHex) {
  RawTrackerMsg r{};
  r.channel = 3;
  r.svid = -1;
  r.state = 0xBF;
  r.raw1 = -5;
  r.raw8 = -1;
  r.cno[9] = 9;
  r.count1 = 1;
  r.count2 = 2;
  r.interval1 = -3;
  r.interval2 = 4;
  // The state prints in lowercase hex with at least two digits.
  EXPECT_EQ(Line(MID_RAW_TRACKER, r),
            "5,3,-1,bf,-5,0,0,0,0,0,0,-1" + Repeat(",0", 9) + ",9,1,2,-3,4");
  r.state = -2;
  r.state = static_cast<int16_t>(r.state);
  // A negative state is sign-extended to eight hex digits, so -2 prints fffffffe.
  EXPECT_EQ(Line(MID_RAW_TRACKER, r).substr(0, 16), "5,3,-1,fffffffe,");
  r.state = 5;
  EXPECT_EQ(Line(MID_RAW_TRACKER, r).substr(0, 10), "5,3,-1,05,");
  // The channel prints as a signed value, so 0xFFFFFFFF gives -1.
  r.channel = 0xFFFFFFFF;
  EXPECT_EQ(Line(MID_RAW_TRACKER, r).substr(0, 7), "5,-1,-1");
}

TEST(RenderTest, StatusLines) {
  ClockStatusMsg c{1200, 0xFFFFFFFF, 8, 96000, 12345, 400000};
  EXPECT_EQ(Line(MID_CLOCK_STATUS, c),
            "Week:1200  TOW:4294967295  EstGPSTime:400000 ms  SVCnt:8  Clock Drift:96000 Hz  "
            "Clock Bias:12345 ns");
  // The second field prints as Latency and the first as SegStatMax. The first three print with 3
  // digits and Nav Complete with 4.
  ThroughputMsg t{1, 2, 3, 4};
  EXPECT_EQ(Line(MID_THROUGHPUT, t),
            "ThrPut(186=1ms): Latency:002 SegStatMax:001 AveTrkTime:003 Nav Complete:0004 ms");
  // Any nonzero value prints as 1.
  EXPECT_EQ(Line(MID_OK_TO_SEND, OkToSendMsg{2}), "OkToSend: 1");
  EXPECT_EQ(Line(MID_OK_TO_SEND, OkToSendMsg{0}), "OkToSend: 0");
  EXPECT_EQ(Line(MID_ACK, AckNakMsg{0x80}, 1), "Ack: 0x80");
  // The byte prints as two uppercase hex digits, so 0x0a gives 0x0A.
  EXPECT_EQ(Line(MID_NAK, AckNakMsg{0x0a}, 1), "Nak: 0x0A");
}

TEST(RenderTest, VisibleList) {
  VisibleListMsg v{};
  // The header is 13 characters including its newline.
  EXPECT_EQ(Line(MID_VISIBLE_LIST, v), "Visible List\n");
  v.count = 2;
  v.sv[0] = {5, 270, 45};
  // An azimuth of -1 prints as -01: the sign counts inside the three-character width.
  v.sv[1] = {23, -1, -10};
  EXPECT_EQ(Line(MID_VISIBLE_LIST, v),
            "Visible List\nSVID:05  Az:270  El:045\nSVID:23  Az:-01  El:-10\n");
  v.count = 200;  // never more entries than the record holds
  // Each entry line is 24 characters, such as "SVID:05  Az:270  El:045\n". A count of 200 is held
  // to 32 entries, giving 13 + 32 * 24 = 781.
  EXPECT_EQ(Line(MID_VISIBLE_LIST, v).size(), 13u + 32u * 24u);
}

TEST(RenderTest, CopiedTexts) {
  struct Case {
    const char* name;
    uint32_t mid;
    std::string bytes;
    int32_t length;
    std::string expected;
  };
  // Text records print as follows. CR and LF become spaces. A NUL ends the text, and the line is
  // right-aligned in a field as wide as the length. A negative length prints nothing. The version
  // text stops at the first NUL or at the length, whichever comes first.
  const Case cases[] = {
      {"DevTextBreaksBlanked", MID_DEV_TEXT, std::string("PQ\r\nR", 5), 5, "PQ  R"},
      {"DevTextRightAligned", MID_DEV_TEXT, std::string("PQ\0xy", 5), 5, "   PQ"},
      {"DevTextEmpty", MID_DEV_TEXT, "", 0, ""},
      {"DevTextLeadingNul", MID_DEV_TEXT, std::string("\0ab", 3), 3, "   "},
      {"DevTextNegativeLength", MID_DEV_TEXT, "abc", -4, ""},
      {"Version", MID_SW_VERSION, "GSW2.2.0", 8, "SW Version: GSW2.2.0"},
      {"VersionStopsAtNul", MID_SW_VERSION, std::string("V1\0junk", 7), 7, "SW Version: V1"},
      {"VersionStopsAtLength", MID_SW_VERSION, "V1.23", 2, "SW Version: V1"},
      {"VersionEmpty", MID_SW_VERSION, "", 0, "SW Version: "},
  };
  for (const Case& c : cases) {
    // The record is zero-filled, so any bytes the renderer reads past the copied string are zeros.
    char record[kRecordBufferSize] = {};
    std::memcpy(record, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(Line(c.mid, record, c.length), c.expected) << c.name;
  }
}

TEST(RenderTest, NavDataWords) {
  NavDataMsg d{};
  d.channel = 3;
  d.svid = 0;
  // An svid of 0 has no text and fails.
  EXPECT_EQ(Render(MID_NAV_DATA, &d, sizeof d).code, ERR_MSG_FAILED);
  d.svid = 9;
  for (int i = 0; i < 10; ++i) d.word[i] = static_cast<uint32_t>(0xABC0 + i);
  d.word[9] = 0xFFFFFFFF;
  // The channel and svid print with two digits. Each word prints in lowercase hex, left-aligned in
  // 8 columns and followed by a space.
  EXPECT_EQ(Line(MID_NAV_DATA, d),
            ": 03 09 abc0     abc1     abc2     abc3     abc4     abc5     abc6     abc7     "
            "abc8     ffffffff ");
}

TEST(RenderTest, ErrorTexts) {
  struct Case {
    uint16_t id;
    std::string expected;
  };
  // Parameters 7, -2, 3, 4, ... ; unused ones print nothing.
  const Case cases[] = {
      {2, "Bad parity from SV 07, subframe -2"},
      {8, "KFDBG @7: Bad altitude = -2"},
      {9, "RxM error in getting SV 07's position"},
      {10, "RxM: Pseudo range in seconds exceeds limit: 7"},
      {11, "RxM error: tdop=7 overflow"},
      {12, "RxM: Ephemeris for SV 07 exceeds valid time duration by -2 sec"},
      {13, "SRAM: Bad position during startup, x:7 y:-2 z:3"},
      {0x1001, "VCO lock lost in 7 msec"},
      {0x1003, "Assuming false acquisition and reseting receiver at 7"},
      {0x1004, "Kalman Filter @7: Kill chan -2, range res=3"},
      {0x1007,
       "Krause solution poor:\nPOS = 7 -2 3 PR = 4 5 6\nSAT1= 7 8 9\nSAT2= 10 11 12\n"
       "SAT3= 13 14 15\nSAT4= 16 17 18"},
      {0x1008, "SRAM control flags contain bad checksum"},
      {0x1009, "RTC time or SRAM backup invalid, TOW:7, WNUM:-2"},
      {0x100A, "SRAM backup not done: Velocity sum exceeds maximum."},
      {0x100B, "SRAM backup not done: Too few SVs used in a solution."},
      {0x2001, "UART buffer allocation error: 7"},
      {0x2002, "OSOR #7 (-2 ms)"},
      {0x2003, "Memory test failed at 0x7"},
      {0x2301, "Error in serial communication with tracker"},
      {0x2302, "Error: tracker data not available"},
      {0x4242, "Error in unknown format: err_id=4242 params: 7 fffffffe 3 4 5"},
  };
  ErrorMsg e{};
  e.paramCount = 18;
  // The parameters run 1 to 18, then the first two are set to 7 and -2. So the list reads 7, -2,
  // 3, 4, ..., 18, and -2 prints in hex as fffffffe.
  for (int i = 0; i < 18; ++i) e.param[i] = static_cast<uint32_t>(i + 1);
  e.param[0] = 7;
  e.param[1] = static_cast<uint32_t>(-2);
  for (const Case& c : cases) {
    e.errorId = c.id;
    // The length is the 4-byte header plus 18 parameters: 4 + 4 * 18 = 76. Id 0x1007 uses all 18:
    // three for POS, three for PR and three for each of SAT1 to SAT4.
    EXPECT_EQ(Line(MID_ERROR, e, 4 + 4 * 18), c.expected) << "error id " << c.id;
  }
  // Parameters the message did not carry print as zero.
  e.errorId = 0x7777;
  e.paramCount = 2;
  // With paramCount 2 and length 12, only the first two parameters count. The next three print 0
  // even though the record still holds 3, 4 and 5.
  EXPECT_EQ(Line(MID_ERROR, e, 12),
            "Error in unknown format: err_id=7777 params: 7 fffffffe 0 0 0");
  e.errorId = 0x1009;
  e.paramCount = 0;
  EXPECT_EQ(Line(MID_ERROR, e, 4), "RTC time or SRAM backup invalid, TOW:0, WNUM:0");
}

TEST(RenderTest, NavLibLines) {
  NavLibMeasMsg m{};
  m.channel = 1;
  m.timeTag = 0xFFFFFFFF;
  m.svid = 2;
  m.gpsSwTime = 1.5;
  m.pseudorange = -2.25e7;
  m.carrierFreq = 0.5f;
  m.carrierPhase = 0;
  m.timeInTrack = 65535;
  m.syncFlags = 3;
  m.cno[0] = 44;
  m.deltaRangeInterval = 1000;
  m.meanDeltaRangeTime = 500;
  m.extrapolationTime = -7;
  m.phaseErrorCount = 8;
  m.lowPowerCount = 9;
  // Floating values print as %.10e. The time tag 0xFFFFFFFF prints signed as -1.
  EXPECT_EQ(Line(MID_NAV_LIB_MEAS, m),
            "28,1,-1,2,1.5000000000e+00,-2.2500000000e+07,5.0000000000e-01,0.0000000000e+00,"
            "65535,3,44,0,0,0,0,0,0,0,0,0,1000,500,-7,8,9");
  NavLibDgpsMsg d{-3, 2, 1, {1.0f, 2.0f, 0.25f, -1.0f, 0.0f}};
  EXPECT_EQ(Line(MID_NAV_LIB_DGPS, d),
            "29,-3,2,1,1.0000000000e+00,2.0000000000e+00,2.5000000000e-01,-1.0000000000e+00,"
            "0.0000000000e+00");
  NavLibSvStateMsg s{};
  s.svid = 5;
  s.time = 2.0;
  s.pos[0] = 1.0;
  s.vel[2] = -1.0;
  s.clockBias = 3.0;
  s.clockDrift = 0.5f;
  s.ephemerisFlag = 1;
  s.value[2] = 4.0f;
  const std::string z = "0.0000000000e+00";
  EXPECT_EQ(Line(MID_NAV_LIB_SV_STATE, s),
            "30,5,2.00000000000e+00,1.0000000000e+00," + z + "," + z + "," + z + "," + z +
                ",-1.0000000000e+00,3.0000000000e+00,5.0000000000e-01,1," + z + "," + z +
                ",4.0000000000e+00");
  NavLibInitMsg n{};
  n.b1 = 1;
  n.b3 = 3;
  n.f1 = 1.0f;
  n.h1[0] = -1;
  n.g2[1] = 200;
  n.h6 = -6;
  n.d1[2] = 2.0;
  n.g7 = 7;
  n.h7 = -7;
  n.g9 = 9;
  EXPECT_EQ(Line(MID_NAV_LIB_INIT, n),
            "31,1,0,3,1.0000000000e+00,0,-1,0,0,0,200,0,0,0,0,0,0,0,0,0,0,0,0,-6," + z + "," + z +
                ",2.0000000000e+00,7," + z + ",-7,0," + z + ",9");
}

TEST(RenderTest, NoTextLeavesBufferUntouched) {
  uint8_t record[kRecordBufferSize] = {};
  // Each of these ids has no text line. The call must fail with ERR_MSG_FAILED and, as Render
  // checks, leave the buffer untouched, including 258, which is beyond a byte.
  for (uint32_t mid : {3u, 128u, 180u, 45u, 51u, 0u, 129u, 256u + 2u}) {
    EXPECT_EQ(Render(mid, record, 12).code, ERR_MSG_FAILED) << "mid " << mid;
  }
}

// The longest lines each message can give: all fit, and nothing is cut.
TEST(RenderTest, WorstCaseLinesFit) {
  TrackerMsg t;
  std::memset(&t, 0xFF, sizeof t);
  t.week = 0x8000;
  t.tow = 0x80000000u;
  // All bytes 0xFF with the most negative week and time of week give the tracker's longest line,
  // 720 characters.
  EXPECT_EQ(Line(MID_TRACKER, t).size(), 720u);

  VisibleListMsg v{};
  v.count = 32;
  for (VisibleSv& sv : v.sv) sv = {255, -32768, -32768};
  // Each entry "SVID:255  Az:-32768  El:-32768\n" is 31 characters, so the total is 13 + 32 * 31 =
  // 1005.
  EXPECT_EQ(Line(MID_VISIBLE_LIST, v).size(), 1005u);

  char text[kRecordBufferSize];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(Line(MID_DEV_TEXT, text, 1013).size(), 1013u);
  // "SW Version: " adds 12 characters. Line requires a NUL inside the render buffer, so the
  // 1036-character line below needs kRenderBufferSize of at least 1037.
  EXPECT_EQ(Line(MID_SW_VERSION, text, 1013).size(), 12u + 1013u);
  // Longer than any record: held to the record buffer.
  EXPECT_EQ(Line(MID_DEV_TEXT, text, 5000).size(), 1024u);
  EXPECT_EQ(Line(MID_SW_VERSION, text, 5000).size(), 12u + 1024u);

  RawTrackerMsg r;
  // Filling every byte with 0x80 makes each signed field its most negative value or close to it.
  std::memset(&r, 0x80, sizeof r);
  EXPECT_LT(Line(MID_RAW_TRACKER, r).size(), 300u);

  ErrorMsg e;
  std::memset(&e, 0x80, sizeof e);
  e.errorId = 0x1007;
  // paramCount is far above what the record holds, yet the line stays bounded.
  e.paramCount = 0xFFFF;
  EXPECT_LT(Line(MID_ERROR, e, sizeof e).size(), 400u);

  NavLibSvStateMsg s;
  // Printing -DBL_MAX in exponent form gives a three-digit exponent, the widest these values can
  // print.
  for (double& d : s.pos) d = -1.7976931348623157e308;
  s.time = s.clockBias = -1.7976931348623157e308;
  for (double& d : s.vel) d = -1.7976931348623157e308;
  s.clockDrift = -3.4e38f;
  for (float& f : s.value) f = -3.4e38f;
  s.svid = 255;
  s.ephemerisFlag = 255;
  EXPECT_LT(Line(MID_NAV_LIB_SV_STATE, s).size(), 300u);

  NavLibInitMsg n;
  std::memset(&n, 0xFF, sizeof n);  // NaNs and -1s
  n.d1[0] = n.d2 = n.d3 = -1.7976931348623157e308;
  EXPECT_LT(Line(MID_NAV_LIB_INIT, n).size(), 300u);
}

}  // namespace
