// Encoding: the command frames the receiver expects, refusals, and the exact
// inverse of decoding for every message that has both directions.
#include <gtest/gtest.h>

#include <random>

#include "codec/layouts.h"
#include "codec_test_util.h"

namespace {

// Each poll frame is A0 A2, a two-byte big-endian payload length, the payload (message id, then
// the control byte), a two-byte checksum and B0 B3. For the version poll the payload 84 00 sums to
// 0x0084, which is why 00 84 follows it.
TEST(EncoderTest, CommandFrames) {
  PollCmd poll{0};
  EXPECT_EQ(Encode(MID_POLL_SW_VERSION, poll), Hex("A0 A2 00 02 84 00 00 84 B0 B3"));
  EXPECT_EQ(Encode(MID_POLL_CLOCK_STATUS, poll), Hex("A0 A2 00 02 90 00 00 90 B0 B3"));
  // Sixteen-bit fields go out high byte first, so 50 becomes 00 32 and 75 becomes 00 4B behind the
  // id 0x8B.
  ElevationMaskCmd elevation{50, 75};
  EXPECT_EQ(PayloadOf(Encode(MID_ELEVATION_MASK, elevation)), Hex("8B 00 32 00 4B"));
  PowerMaskCmd power{28, 30};
  EXPECT_EQ(PayloadOf(Encode(MID_POWER_MASK, power)), Hex("8C 1C 1E"));
  // The third argument is the record length. The acknowledged id 128 goes out as the single byte
  // 0x80, so the checksum is 0x0B + 0x80 = 0x8B for the ACK and 0x8C for the NAK.
  AckNakMsg ack{128};
  EXPECT_EQ(Encode(MID_ACK, ack, 1), Hex("A0 A2 00 02 0B 80 00 8B B0 B3"));
  EXPECT_EQ(Encode(MID_NAK, ack, 1), Hex("A0 A2 00 02 0C 80 00 8C B0 B3"));
  DopMaskCmd dop{4, 10, 8, 6};
  EXPECT_EQ(PayloadOf(Encode(MID_DOP_MASK, dop)), Hex("89 04 0A 08 06"));
  // Only resetConfig is set, and it lands on the last payload byte. The frame is 8 framing bytes
  // plus a 25-byte payload, so index 4 holds the id and index 28 (4 + 24) holds resetConfig.
  InitCmd init{};
  init.resetConfig = 40;
  const Bytes initFrame = Encode(MID_INIT, init);
  ASSERT_EQ(initFrame.size(), 33u);
  EXPECT_EQ(initFrame[4], 0x80);
  EXPECT_EQ(initFrame[28], 40);
  TestModeMsg testMode{7};
  EXPECT_EQ(PayloadOf(Encode(MID_TEST_MODE_ACK, testMode)), Hex("33 07"));
  // Both 32-bit values must keep their byte order on the wire, so a swapped or little-endian write
  // shows up here.
  SbasCmd sbas{122, 0x01020304, 0xA0B0C0D0};
  EXPECT_EQ(PayloadOf(Encode(MID_SBAS, sbas)), Hex("AA 7A 01 02 03 04 A0 B0 C0 D0"));
  // The middle field is four bytes wide, so 0x100 comes out as 00 00 01 00 between the one-byte
  // source and the trailing 9.
  DgpsSourceCmd dgps{1, 0x00000100, 9};
  EXPECT_EQ(PayloadOf(Encode(MID_DGPS_SOURCE, dgps)), Hex("85 01 00 00 01 00 09"));
}

TEST(EncoderTest, SwitchToNmeaFrame) {
  // The session's switch back: mode 2, the ten rate pairs, and the NMEA rate.
  SwitchToNmeaCmd cmd{};
  cmd.mode = 2;
  const uint8_t rates[10] = {1, 0, 1, 5, 1, 0, 0, 0, 0, 0};
  for (int i = 0; i < 10; ++i) cmd.pair[i] = {rates[i], 1};
  cmd.baud = 4800;
  // Checksum trace: 0x81 + mode 2 + rates 8 + ten flags 10 = 0x95; adding the baud bytes 0x12 +
  // 0xC0 gives 0x167, written 01 67.
  EXPECT_EQ(Encode(MID_SWITCH_TO_NMEA, cmd),
            Hex("A0 A2 00 18 81 02 01 01 00 01 01 01 05 01 01 01 00 01 00 01 00 01 00 01 00 01"
                " 12 C0 01 67 B0 B3"));
  // The baud field is sixteen bits wide, so 115200 (0x1C200) can only travel as its low half
  // 0xC200, written C2 00 in the last two payload bytes.
  cmd.baud = static_cast<uint16_t>(115200 & 0xFFFF);  // 49664
  const Bytes payload = PayloadOf(Encode(MID_SWITCH_TO_NMEA, cmd));
  ASSERT_EQ(payload.size(), 24u);
  EXPECT_EQ(payload[22], 0xC2);
  EXPECT_EQ(payload[23], 0x00);
}

TEST(EncoderTest, CopiedTexts) {
  DevTextMsg text{};
  // With record length 0 the payload is only the id 0xFF, so the frame is 9 bytes and the checksum
  // is 0x00FF.
  EXPECT_EQ(Encode(MID_DEV_TEXT, text, 0), Hex("A0 A2 00 01 FF 00 FF B0 B3"));
  int32_t length = -1;
  uint8_t frame[kFrameBufferSize];
  // A null record is accepted when the length is 0, unlike the nonzero length that
  // NullRecordIsRefused rejects.
  EXPECT_EQ(EncodeMessage(MID_DEV_TEXT, nullptr, 0, frame, length), 0u);
  EXPECT_EQ(length, 9);
  std::memcpy(text.text, "Hello", 5);
  EXPECT_EQ(PayloadOf(Encode(MID_SW_VERSION, text, 5)), Hex("06 48 65 6C 6C 6F"));
  // 1013 text bytes plus the id make a 1014-byte payload, the largest the GPS port accepts, and
  // the 8 framing bytes bring the frame to 1022.
  EXPECT_EQ(Encode(MID_DEV_TEXT, text, 1013).size(), 1022u);
}

// Every refusal returns a code, sets the reported length to 0 and writes nothing at or beyond
// kFrameBufferSize. Decode-only ids and ids above 255 give ERR_MSG_UNKNOWN_ID; lengths that do not
// fit give ERR_MSG_FAILED.
TEST(EncoderTest, RefusesWhatItCannotWrite) {
  struct Case {
    const char* name;
    uint32_t mid;
    int32_t recordLength;
    uint32_t code;
  };
  // For message 45 the round trips below send 12 and 120 bytes; 24 and 0 are refused here as
  // unknown.
  const Case cases[] = {
      {"ModeControl", MID_MODE_CONTROL, 14, ERR_MSG_UNKNOWN_ID},
      {"RelayControl", MID_RELAY_CONTROL, 2, ERR_MSG_UNKNOWN_ID},
      {"Throughput", MID_THROUGHPUT, 8, ERR_MSG_UNKNOWN_ID},
      {"VisibleList", MID_VISIBLE_LIST, 194, ERR_MSG_UNKNOWN_ID},
      {"OkToSend", MID_OK_TO_SEND, 1, ERR_MSG_UNKNOWN_ID},
      {"RawBlock", 190, 10, ERR_MSG_UNKNOWN_ID},
      {"Mid97", 97, 1, ERR_MSG_UNKNOWN_ID},
      {"Mid127", 127, 1, ERR_MSG_UNKNOWN_ID},
      {"Mid143", MID_ALMANAC_POLL, 1, ERR_MSG_UNKNOWN_ID},
      {"MidAbove255", 256 + MID_NAV, 41, ERR_MSG_UNKNOWN_ID},
      {"AdcOddLength", MID_ADC, 24, ERR_MSG_UNKNOWN_ID},
      {"AdcZero", MID_ADC, 0, ERR_MSG_UNKNOWN_ID},
      // Lengths that would read past the record or write past the frame buffer.
      {"TextTooLong", MID_DEV_TEXT, 1014, ERR_MSG_FAILED},
      {"TextNegative", MID_DEV_TEXT, -1, ERR_MSG_FAILED},
      {"VersionTooLong", MID_SW_VERSION, 5000, ERR_MSG_FAILED},
  };
  // The buffer is static, hence zero-filled, and four record buffers long, so the record pointer
  // has room beyond a single record.
  static uint8_t record[4 * kRecordBufferSize];
  for (const Case& c : cases) {
    // Sixteen guard bytes of 0xEE sit after the frame buffer. The loop's last check confirms the
    // encoder left them untouched.
    uint8_t frame[kFrameBufferSize + 16];
    std::memset(frame, 0xEE, sizeof frame);
    // Preset to 99 so the check below proves the encoder clears the length when it refuses.
    int32_t length = 99;
    EXPECT_EQ(EncodeMessage(c.mid, record, c.recordLength, frame, length), c.code) << c.name;
    EXPECT_EQ(length, 0) << c.name;
    for (int i = kFrameBufferSize; i < kFrameBufferSize + 16; ++i) ASSERT_EQ(frame[i], 0xEE);
  }
}

// The count field is checked against the parameter array rather than taken as given, so one past
// kMaxErrorParams is refused.
TEST(EncoderTest, ErrorParamCountBeyondRecordIsRefused) {
  ErrorMsg e{};
  e.errorId = 2;
  e.paramCount = kMaxErrorParams + 1;
  int32_t length = 99;
  uint8_t frame[kFrameBufferSize];
  EXPECT_EQ(EncodeMessage(MID_ERROR, &e, sizeof e, frame, length), ERR_MSG_FAILED);
  EXPECT_EQ(length, 0);
  e.paramCount = kMaxErrorParams;
  EXPECT_EQ(EncodeMessage(MID_ERROR, &e, sizeof e, frame, length), 0u);
  // The payload is id 1 + errorId 2 + paramCount 2 + 4 per parameter. Adding the 8 framing bytes,
  // the frame at the limit must still fit the frame buffer.
  EXPECT_EQ(length, 5 + 4 * kMaxErrorParams + 8);
  EXPECT_LE(length, kFrameBufferSize);
}

// A null record with a nonzero length is refused and the reported length is cleared.
TEST(EncoderTest, NullRecordIsRefused) {
  int32_t length = 99;
  uint8_t frame[kFrameBufferSize];
  EXPECT_EQ(EncodeMessage(MID_NAV, nullptr, 41, frame, length), ERR_MSG_FAILED);
  EXPECT_EQ(length, 0);
}

// ---- decode(encode(r)) == r for randomised records ----

struct RandomVisitor {
  // Held by reference, so successive records draw fresh values from the caller's one seeded
  // stream.
  std::mt19937_64& rng;
  template <class T>
  void operator()(T& v) {
    // Arrays are walked element by element, so each element gets its own bits.
    if constexpr (std::is_array_v<T>) {
      for (auto& e : v) (*this)(e);
    } else {
      // One 64-bit draw per scalar; memcpy takes only sizeof v bytes of it, so every field up to 8
      // bytes wide is fully random.
      const uint64_t bits = rng();
      std::memcpy(&v, &bits, sizeof v);  // any bit pattern, NaNs included
    }
  }
};

// Filled in place: a copy need not carry the zero padding along.
template <class T>
void RandomRecord(T& r, std::mt19937_64& rng) {
  // ClearRecord zeroes the padding, and Fields visits only the declared fields, so the padding
  // stays zero and whole-record memcmp comparisons hold.
  krel_wire::ClearRecord(r);
  RandomVisitor v{rng};
  krel_wire::Layout<T>::Fields(v, r);
}

// Encodes, receives the frame on the GPS port, decodes; the record must come
// back byte for byte (padding is zero on both sides, floats compare by bits).
void ExpectRoundTrip(uint32_t mid, const void* record, int32_t recordLength,
                     int32_t expectedLength) {
  uint8_t frame[kFrameBufferSize];
  int32_t frameLength = 0;
  ASSERT_EQ(EncodeMessage(mid, record, recordLength, frame, frameLength), 0u) << "mid " << mid;
  // Passing through Receive also checks framing, length and checksum as the GPS-port receiver sees
  // them.
  const auto frames = Receive(FramePort::Gps, Bytes(frame, frame + frameLength));
  ASSERT_EQ(frames.size(), 1u) << "mid " << mid;
  RecordBuffer out;
  uint32_t decodedMid = 0;
  int32_t decodedLength = -1;
  ASSERT_EQ(DecodePayload(frames[0].data(), static_cast<int>(frames[0].size()), decodedMid,
                          out.bytes, decodedLength),
            0u)
      << "mid " << mid;
  EXPECT_EQ(decodedMid, mid);
  // expectedLength may be smaller than recordLength. An error record is sent with sizeof e but
  // decodes to 4 + 4 * paramCount bytes.
  ASSERT_EQ(decodedLength, expectedLength) << "mid " << mid;
  // Comparing bytes rather than fields lets NaN floats count as equal when their bits match.
  EXPECT_EQ(std::memcmp(out.bytes, record, static_cast<size_t>(expectedLength)), 0)
      << "mid " << mid;
}

template <class T>
void RoundTripFixed(uint32_t mid, std::mt19937_64& rng) {
  // Two hundred random records per layout.
  for (int i = 0; i < 200; ++i) {
    T r;
    RandomRecord(r, rng);
    ExpectRoundTrip(mid, &r, sizeof r, sizeof r);
  }
}

TEST(RoundTripTest, FixedLayouts) {
  // A fixed seed makes any failing record reproducible.
  std::mt19937_64 rng(20260101);
  RoundTripFixed<NavMsg>(MID_NAV, rng);
  RoundTripFixed<TrackerMsg>(MID_TRACKER, rng);
  RoundTripFixed<RawTrackerMsg>(MID_RAW_TRACKER, rng);
  RoundTripFixed<ClockStatusMsg>(MID_CLOCK_STATUS, rng);
  RoundTripFixed<NavDataMsg>(MID_NAV_DATA, rng);
  RoundTripFixed<AckNakMsg>(MID_ACK, rng);
  RoundTripFixed<AckNakMsg>(MID_NAK, rng);
  RoundTripFixed<NavLibMeasMsg>(MID_NAV_LIB_MEAS, rng);
  RoundTripFixed<NavLibDgpsMsg>(MID_NAV_LIB_DGPS, rng);
  RoundTripFixed<NavLibSvStateMsg>(MID_NAV_LIB_SV_STATE, rng);
  RoundTripFixed<NavLibInitMsg>(MID_NAV_LIB_INIT, rng);
  RoundTripFixed<InitCmd>(MID_INIT, rng);
  RoundTripFixed<PollCmd>(MID_POLL_SW_VERSION, rng);
  RoundTripFixed<PollCmd>(MID_POLL_CLOCK_STATUS, rng);
  RoundTripFixed<DgpsSourceCmd>(MID_DGPS_SOURCE, rng);
  RoundTripFixed<DopMaskCmd>(MID_DOP_MASK, rng);
  RoundTripFixed<ElevationMaskCmd>(MID_ELEVATION_MASK, rng);
  RoundTripFixed<PowerMaskCmd>(MID_POWER_MASK, rng);
  RoundTripFixed<SbasCmd>(MID_SBAS, rng);
}

TEST(RoundTripTest, CopiedTexts) {
  std::mt19937_64 rng(7);
  // Not cleared between lengths. Each pass overwrites only the first length bytes, and the round
  // trip compares only those. The lengths cover empty, both sides of 100 and 256, and the
  // 1013-byte maximum.
  DevTextMsg text;
  for (int length : {0, 1, 2, 99, 100, 255, 256, 999, 1012, 1013}) {
    for (int i = 0; i < length; ++i) text.text[i] = static_cast<char>(rng());
    ExpectRoundTrip(MID_DEV_TEXT, &text, length, length);
    ExpectRoundTrip(MID_SW_VERSION, &text, length, length);
  }
}

TEST(RoundTripTest, ErrorMessages) {
  std::mt19937_64 rng(11);
  ErrorMsg e;
  // Counts run from none to 252; 252 parameters make a payload of 1 + 4 + 1008 = 1013 bytes.
  for (int count : {0, 1, 5, 18, 251, 252}) {
    // Cleared on each pass, so parameters left from a larger count, and the padding, start at
    // zero.
    krel_wire::ClearRecord(e);
    e.errorId = static_cast<uint16_t>(rng());
    e.paramCount = static_cast<uint16_t>(count);
    for (int i = 0; i < count; ++i) e.param[i] = static_cast<uint32_t>(rng());
    ExpectRoundTrip(MID_ERROR, &e, sizeof e, 4 + 4 * count);
  }
}

TEST(RoundTripTest, AdcReadings) {
  std::mt19937_64 rng(13);
  AdcMsg readings[10];
  for (AdcMsg& a : readings) RandomRecord(a, rng);
  // One reading is 12 record bytes and ten readings are 120. The array is contiguous, so memcmp
  // covers all ten readings.
  ExpectRoundTrip(MID_ADC, readings, 12, 12);
  ExpectRoundTrip(MID_ADC, readings, 120, 120);
}

// Decoding a payload and encoding the record gives the payload back.
TEST(RoundTripTest, PayloadsSurviveDecodeThenEncode) {
  std::mt19937_64 rng(17);
  // The payload length for each id. Id 45 appears twice (one and ten readings), 6 and 255 carry
  // text, and 10 is the error message.
  const struct {
    uint8_t mid;
    int n;
  } layouts[] = {{2, 41},  {4, 188}, {5, 51},  {7, 20},  {8, 43},   {11, 2},   {12, 2},  {28, 56},
                 {29, 26}, {30, 83}, {31, 84}, {45, 12}, {45, 111}, {128, 25}, {132, 2}, {144, 2},
                 {133, 7}, {137, 5}, {139, 5}, {140, 3}, {170, 10}, {255, 60}, {6, 30},  {10, 9}};
  for (const auto& l : layouts) {
    for (int i = 0; i < 50; ++i) {
      Bytes p(static_cast<size_t>(l.n));
      for (auto& b : p) b = static_cast<uint8_t>(rng());
      p[0] = l.mid;
      // For message 10, bytes 3 and 4 hold the parameter count. Setting it to 1 makes the 9-byte
      // payload (1 + 2 + 2 + 4) hold exactly one parameter.
      if (l.mid == MID_ERROR) p[3] = 0, p[4] = 1;
      RecordBuffer out;
      uint32_t mid = 0;
      int32_t length = 0;
      // Random bytes include NaN and other odd float patterns, and re-encoding must reproduce them
      // exactly.
      ASSERT_EQ(DecodePayload(p.data(), l.n, mid, out.bytes, length), 0u) << int(l.mid);
      uint8_t frame[kFrameBufferSize];
      int32_t frameLength = 0;
      ASSERT_EQ(EncodeMessage(mid, out.bytes, length, frame, frameLength), 0u) << int(l.mid);
      // Drops the 4 header bytes (start pair and length) and the 4 trailer bytes (checksum and end
      // pair), so only the payload is compared.
      EXPECT_EQ(Bytes(frame + 4, frame + frameLength - 4), p) << int(l.mid);
    }
  }
}

}  // namespace
