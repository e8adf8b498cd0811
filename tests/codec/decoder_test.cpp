// Decoding of payloads into records: lengths, results and field placement.
#include <gtest/gtest.h>
#include <string>

#include "codec_test_util.h"

namespace {

// The three outputs of DecodePayload: result code, message id and record length.
struct DecodeResult {
  uint32_t code;
  uint32_t mid;
  int32_t length;
};

DecodeResult Decode(const Bytes& payload, RecordBuffer& out) {
  DecodeResult r{};
  // Preset to values the decoder never returns, so each test sees that DecodePayload wrote mid and
  // length, including the zeros on failure.
  r.mid = 0xDEAD;
  r.length = -7;
  r.code =
      DecodePayload(payload.data(), static_cast<int>(payload.size()), r.mid, out.bytes, r.length);
  return r;
}

Bytes Payload(uint8_t mid, int n, uint8_t fill = 0) {
  // n counts the id byte too: Payload(2, 41) is a navigation payload of 41 bytes, the id followed
  // by 40 bytes of fill.
  Bytes p(static_cast<size_t>(n), fill);
  p[0] = mid;
  return p;
}

struct LengthCase {
  int mid;
  int n;
  uint32_t code;
  // Ignored unless code is 0.
  int32_t length;  // expected record length on success
};

class DecodeLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(DecodeLengthTest, ResultMidAndRecordLength) {
  const LengthCase& c = GetParam();
  RecordBuffer out;
  const DecodeResult r = Decode(Payload(static_cast<uint8_t>(c.mid), c.n), out);
  EXPECT_EQ(r.code, c.code);
  // Three outcomes: success reports the id and record length; an unknown id keeps the id but gives
  // length 0; any other failure clears both.
  if (c.code == 0) {
    EXPECT_EQ(r.mid, static_cast<uint32_t>(c.mid));
    EXPECT_EQ(r.length, c.length);
  } else if (c.code == ERR_MSG_UNKNOWN_ID) {
    EXPECT_EQ(r.mid, static_cast<uint32_t>(c.mid));
    EXPECT_EQ(r.length, 0);
  } else {
    EXPECT_EQ(r.mid, 0u);
    EXPECT_EQ(r.length, 0);
  }
}

// sizeof converted to the int32_t the record length uses.
constexpr int32_t Size(size_t s) { return static_cast<int32_t>(s); }

// Fixed layouts accept exactly one payload length, one byte more or less fails. Ids 6, 255, 190,
// 180 and 199 take a variable record of n - 1 bytes up to 1024 (payload 1025); at 1026 bytes id
// 199 reports an unknown id, not a failure. Id 45 gives 12 bytes per reading: 12 bytes for one,
// 120 for ten (111-byte payload). Id 10 gives 5 bytes to a 4-byte record.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DecodeLengthTest,
    ::testing::Values(
        LengthCase{2, 41, 0, Size(sizeof(NavMsg))}, LengthCase{2, 40, ERR_MSG_FAILED, 0},
        LengthCase{2, 42, ERR_MSG_FAILED, 0}, LengthCase{4, 188, 0, Size(sizeof(TrackerMsg))},
        LengthCase{4, 187, ERR_MSG_FAILED, 0}, LengthCase{5, 51, 0, Size(sizeof(RawTrackerMsg))},
        LengthCase{5, 52, ERR_MSG_FAILED, 0}, LengthCase{6, 1, 0, 0}, LengthCase{6, 1014, 0, 1013},
        LengthCase{255, 1, 0, 0}, LengthCase{255, 1014, 0, 1013}, LengthCase{255, 1025, 0, 1024},
        LengthCase{255, 1026, ERR_MSG_FAILED, 0}, LengthCase{6, 1026, ERR_MSG_FAILED, 0},
        LengthCase{7, 20, 0, Size(sizeof(ClockStatusMsg))}, LengthCase{7, 19, ERR_MSG_FAILED, 0},
        LengthCase{9, 9, 0, Size(sizeof(ThroughputMsg))}, LengthCase{9, 10, ERR_MSG_FAILED, 0},
        LengthCase{18, 2, 0, Size(sizeof(OkToSendMsg))}, LengthCase{18, 1, ERR_MSG_FAILED, 0},
        LengthCase{190, 1014, 0, 1013}, LengthCase{180, 1, 0, 0}, LengthCase{199, 1025, 0, 1024},
        LengthCase{199, 1026, ERR_MSG_UNKNOWN_ID, 0},
        LengthCase{8, 43, 0, Size(sizeof(NavDataMsg))}, LengthCase{8, 42, ERR_MSG_FAILED, 0},
        LengthCase{11, 2, 0, 1}, LengthCase{12, 2, 0, 1}, LengthCase{11, 3, ERR_MSG_FAILED, 0},
        LengthCase{28, 56, 0, Size(sizeof(NavLibMeasMsg))},
        LengthCase{29, 26, 0, Size(sizeof(NavLibDgpsMsg))},
        LengthCase{30, 83, 0, Size(sizeof(NavLibSvStateMsg))},
        LengthCase{31, 84, 0, Size(sizeof(NavLibInitMsg))}, LengthCase{31, 83, ERR_MSG_FAILED, 0},
        LengthCase{45, 12, 0, 12}, LengthCase{45, 111, 0, 120},
        LengthCase{45, 23, ERR_MSG_FAILED, 0}, LengthCase{45, 1, ERR_MSG_FAILED, 0},
        LengthCase{10, 5, 0, 4}, LengthCase{10, 4, ERR_MSG_FAILED, 0},
        LengthCase{128, 25, 0, Size(sizeof(InitCmd))}, LengthCase{128, 24, ERR_MSG_FAILED, 0},
        LengthCase{132, 2, 0, 1}, LengthCase{144, 2, 0, 1}, LengthCase{144, 3, ERR_MSG_FAILED, 0},
        LengthCase{133, 7, 0, Size(sizeof(DgpsSourceCmd))},
        LengthCase{136, 14, 0, Size(sizeof(ModeControlCmd))},
        LengthCase{137, 5, 0, Size(sizeof(DopMaskCmd))},
        LengthCase{139, 5, 0, Size(sizeof(ElevationMaskCmd))},
        LengthCase{140, 3, 0, Size(sizeof(PowerMaskCmd))}, LengthCase{143, 2, 0, 1},
        LengthCase{152, 2, 0, 1}, LengthCase{161, 3, 0, Size(sizeof(RelayControlCmd))},
        LengthCase{166, 8, 0, Size(sizeof(StaticNavCmd))},
        LengthCase{170, 10, 0, Size(sizeof(SbasCmd))}, LengthCase{170, 9, ERR_MSG_FAILED, 0},
        // Not read by this decoder: the switch to NMEA goes only to the receiver.
        LengthCase{129, 24, ERR_MSG_UNKNOWN_ID, 0}, LengthCase{51, 2, ERR_MSG_UNKNOWN_ID, 0},
        LengthCase{3, 10, ERR_MSG_UNKNOWN_ID, 0}, LengthCase{0, 1, ERR_MSG_UNKNOWN_ID, 0},
        LengthCase{97, 2, ERR_MSG_UNKNOWN_ID, 0}, LengthCase{200, 2, ERR_MSG_UNKNOWN_ID, 0},
        LengthCase{179, 2, ERR_MSG_UNKNOWN_ID, 0}),
    [](const ::testing::TestParamInfo<LengthCase>& i) {
      // Names such as Mid2Bytes41; each mid and byte-count pair in the table has to be unique, or
      // the suite's names clash.
      return "Mid" + std::to_string(i.param.mid) + "Bytes" + std::to_string(i.param.n);
    });

TEST(DecoderTest, EmptyPayloadIsALengthMismatch) {
  RecordBuffer out;
  uint32_t mid = 77;
  int32_t length = 77;
  // A valid navigation id, so only the length or pointer is at fault: zero, negative and null all
  // fail, and the first call shows both outputs cleared.
  const uint8_t byte = MID_NAV;
  EXPECT_EQ(DecodePayload(&byte, 0, mid, out.bytes, length), ERR_MSG_FAILED);
  EXPECT_EQ(mid, 0u);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(DecodePayload(&byte, -5, mid, out.bytes, length), ERR_MSG_FAILED);
  EXPECT_EQ(DecodePayload(nullptr, 41, mid, out.bytes, length), ERR_MSG_FAILED);
}

TEST(DecoderTest, NavigationFieldsHighByteFirst) {
  // Big-endian fields: x 00000001 = 1, y FFFFFFFE = -2, z 3, vx 0008 = 8, vy FFF8 = -8, vz 0,
  // mode1 4, hdop 5, mode2 0x90, week 04B0 = 1200, tow 0001E240 = 123456, svCount 7, then twelve
  // ids.
  const Bytes p =
      Hex("02 00 00 00 01 FF FF FF FE 00 00 00 03 00 08 FF F8 00 00 04 05 90 04 B0 00 01 E2 40 07"
          " 01 02 03 04 05 06 07 08 09 0A 0B 0C");
  ASSERT_EQ(p.size(), 41u);
  RecordBuffer out;
  ASSERT_EQ(Decode(p, out).code, 0u);
  const NavMsg& n = out.As<NavMsg>();
  EXPECT_EQ(n.x, 1);
  EXPECT_EQ(n.y, -2);
  EXPECT_EQ(n.z, 3);
  EXPECT_EQ(n.vx, 8);
  EXPECT_EQ(n.vy, -8);
  EXPECT_EQ(n.vz, 0);
  EXPECT_EQ(n.mode1, 4);
  EXPECT_EQ(n.hdop, 5);
  EXPECT_EQ(n.mode2, 0x90);
  EXPECT_EQ(n.week, 1200);
  EXPECT_EQ(n.tow, 123456u);
  EXPECT_EQ(n.svCount, 7);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(n.prn[i], i + 1);
}

TEST(DecoderTest, TrackerAlwaysReadsTwelveChannels) {
  Bytes p = Payload(MID_TRACKER, 188);
  // The count says 3, yet all twelve 15-byte channels from offset 8 are decoded (8 + 15 * 12 =
  // 188).
  p[7] = 3;  // channel count says 3
  for (int k = 0; k < 12; ++k) {
    const int base = 8 + 15 * k;
    p[base] = static_cast<uint8_t>(k + 1);
    // State is the two bytes at base + 3, high first, 0x01BF; the tenth C/No is the channel's last
    // byte.
    p[base + 3] = 0x01;
    p[base + 4] = 0xBF;
    p[base + 14] = static_cast<uint8_t>(40 + k);
  }
  RecordBuffer out;
  ASSERT_EQ(Decode(p, out).code, 0u);
  const TrackerMsg& t = out.As<TrackerMsg>();
  EXPECT_EQ(t.channelCount, 3);
  for (int k = 0; k < 12; ++k) {
    EXPECT_EQ(t.channel[k].svid, k + 1);
    EXPECT_EQ(t.channel[k].state, 0x01BF);
    EXPECT_EQ(t.channel[k].cno[9], 40 + k);
  }
}

TEST(DecoderTest, VisibleListCountsAndClamp) {
  struct Case {
    int count;
    int n;
    uint32_t code;
    int entries;
  };
  // Each entry takes 5 bytes after id and count: count 3 needs 17 bytes, 16 fails. A count of 40
  // in a 162-byte payload (room for 32) is clamped to 32, while count 33 with its exact 167 bytes
  // fails.
  const Case cases[] = {{3, 17, 0, 3}, {40, 162, 0, 32},           {33, 167, ERR_MSG_FAILED, 0},
                        {0, 2, 0, 0},  {3, 16, ERR_MSG_FAILED, 0}, {32, 162, 0, 32}};
  for (const Case& c : cases) {
    Bytes p = Payload(MID_VISIBLE_LIST, c.n, 0x11);
    p[1] = static_cast<uint8_t>(c.count);
    RecordBuffer out;
    const DecodeResult r = Decode(p, out);
    EXPECT_EQ(r.code, c.code) << "count " << c.count << " n " << c.n;
    if (c.code == 0) {
      EXPECT_EQ(out.As<VisibleListMsg>().count, c.entries);
    }
  }
  RecordBuffer out;
  // The id byte alone lacks the count byte.
  EXPECT_EQ(Decode(Hex("0D"), out).code, ERR_MSG_FAILED);
}

TEST(DecoderTest, VisibleListNegativeAngles) {
  RecordBuffer out;
  // Entry: svid 0x17 = 23, azimuth FFFF = -1, elevation FFF6 = -10, both signed 16-bit.
  ASSERT_EQ(Decode(Hex("0D 01 17 FF FF FF F6"), out).code, 0u);
  const VisibleListMsg& v = out.As<VisibleListMsg>();
  EXPECT_EQ(v.sv[0].svid, 23);
  EXPECT_EQ(v.sv[0].azimuth, -1);
  EXPECT_EQ(v.sv[0].elevation, -10);
}

TEST(DecoderTest, TextCopiedAsIs) {
  RecordBuffer out;
  // The five bytes after the id are copied untouched, NUL and CR LF included; the buffer was
  // zeroed, so byte 5 staying 0 shows nothing more was written.
  ASSERT_EQ(Decode(Hex("FF 50 00 0D 0A 51"), out).length, 5);
  EXPECT_EQ(Bytes(out.bytes, out.bytes + 5), Hex("50 00 0D 0A 51"));
  EXPECT_EQ(out.bytes[5], 0);  // no NUL added, nothing written behind
}

TEST(DecoderTest, ErrorMessageParameters) {
  RecordBuffer out;
  // Error id 0x1001, count 2, then two 32-bit parameters 5 and FFFFFFFF: 5 + 4 * 2 = 13 bytes.
  const DecodeResult r = Decode(Hex("0A 10 01 00 02 00 00 00 05 FF FF FF FF"), out);
  ASSERT_EQ(r.code, 0u);
  EXPECT_EQ(r.length, 12);
  const ErrorMsg& e = out.As<ErrorMsg>();
  EXPECT_EQ(e.errorId, 0x1001);
  EXPECT_EQ(e.paramCount, 2);
  EXPECT_EQ(e.param[0], 5u);
  EXPECT_EQ(e.param[1], 0xFFFFFFFFu);
  // N must be 5 + 4 * count exactly.
  EXPECT_EQ(Decode(Hex("0A 10 01 00 02 00 00 00 05"), out).code, ERR_MSG_FAILED);
  EXPECT_EQ(Decode(Hex("0A 10 01 00 00 00"), out).code, ERR_MSG_FAILED);
  // A count the record cannot hold is refused even when the length agrees.
  Bytes tooMany = Payload(MID_ERROR, 5 + 4 * 253);
  tooMany[3] = 0;
  tooMany[4] = 253;
  EXPECT_EQ(Decode(tooMany, out).code, ERR_MSG_FAILED);
  // 252 parameters is the most the record holds, so the same layout with 252 decodes.
  Bytes most = Payload(MID_ERROR, 5 + 4 * 252);
  most[4] = 252;
  EXPECT_EQ(Decode(most, out).code, 0u);
}

TEST(DecoderTest, AdcOneOrTenReadings) {
  RecordBuffer out;
  // Time tag 00000100 = 256, adc0 FFFE = -2, adc1 5, counter 0x1234, gpio 0x81: eleven bytes per
  // reading.
  ASSERT_EQ(Decode(Hex("2D 00 00 01 00 FF FE 00 05 12 34 81"), out).code, 0u);
  const AdcMsg& a = out.As<AdcMsg>();
  EXPECT_EQ(a.timeTag, 256u);
  EXPECT_EQ(a.adc0, -2);
  EXPECT_EQ(a.adc1, 5);
  EXPECT_EQ(a.counter, 0x1234);
  EXPECT_EQ(a.gpio, 0x81);
  Bytes ten = Payload(MID_ADC, 111);
  // The gpio byte ends each 11-byte reading; the record spaces readings 12 bytes apart (120 / 10).
  for (int i = 0; i < 10; ++i) ten[1 + 11 * i + 10] = static_cast<uint8_t>(i);
  ASSERT_EQ(Decode(ten, out).length, 120);
  const auto* readings = reinterpret_cast<const AdcMsg*>(out.bytes);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(readings[i].gpio, i);
}

TEST(DecoderTest, ClientCommandsWithoutEncoding) {
  RecordBuffer out;
  // Id 0x88 = 136: five bytes, a signed 16-bit FF9C = -100, then six bytes, all copied in order.
  ASSERT_EQ(Decode(Hex("88 01 02 03 04 05 FF 9C 06 07 08 09 0A 0B"), out).code, 0u);
  const ModeControlCmd& m = out.As<ModeControlCmd>();
  EXPECT_EQ(m.b[4], 5);
  EXPECT_EQ(m.value, -100);
  EXPECT_EQ(m.c[0], 6);
  EXPECT_EQ(m.c[5], 11);
  // Ids 0xA1 = 161, 0xA6 = 166 and 0x8F = 143 are read byte for byte into their command records.
  ASSERT_EQ(Decode(Hex("A1 01 02"), out).code, 0u);
  EXPECT_EQ(out.As<RelayControlCmd>().control, 1);
  EXPECT_EQ(out.As<RelayControlCmd>().value, 2);
  ASSERT_EQ(Decode(Hex("A6 01 02 03 04 05 06 07"), out).code, 0u);
  EXPECT_EQ(out.As<StaticNavCmd>().b[6], 7);
  ASSERT_EQ(Decode(Hex("8F 09"), out).code, 0u);
  EXPECT_EQ(out.As<OneByteCmd>().value, 9);
}

TEST(DecoderTest, DoublesAndFloatsAreIeeeBitsHighByteFirst) {
  // The first float begins at payload byte 6; the rest of its bytes are the 0 fill.
  Bytes p = Payload(MID_NAV_LIB_DGPS, 26);
  // 1.5f = 3F C0 00 00 as the first single-precision value.
  p[6] = 0x3F;
  p[7] = 0xC0;
  RecordBuffer out;
  ASSERT_EQ(Decode(p, out).code, 0u);
  EXPECT_EQ(out.As<NavLibDgpsMsg>().value[0], 1.5f);
  Bytes q = Payload(MID_NAV_LIB_SV_STATE, 83);
  // -2.0 = C0 00 00 00 00 00 00 00 as the first double.
  q[2] = 0xC0;
  ASSERT_EQ(Decode(q, out).code, 0u);
  EXPECT_EQ(out.As<NavLibSvStateMsg>().time, -2.0);
}

}  // namespace
