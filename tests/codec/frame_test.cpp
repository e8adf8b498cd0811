// Frame format, checksum and the receive state machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "codec_test_util.h"

namespace {

// The sum comes back at full width: 1014 bytes of 0xFF give 258570, beyond sixteen bits. Any
// reduction happens only where a frame is written or checked.
TEST(ChecksumTest, SumsUnsignedBytesWithoutReducing) {
  EXPECT_EQ(ComputeChecksum(nullptr, 0), 0u);
  const Bytes poll = Hex("84 00");
  EXPECT_EQ(ComputeChecksum(poll.data(), 2), 0x84u);
  const Bytes big(1014, 0xFF);
  EXPECT_EQ(ComputeChecksum(big.data(), 1014), 1014u * 255u);
}

// The caller leaves 4 bytes for the start pair and length and passes the total so far (4 + 2
// payload bytes). FrameMessage fills the header, appends the checksum and end pair, and returns
// the frame length, 10.
TEST(FrameMessageTest, FramesThePollCommand) {
  uint8_t buffer[16] = {};
  buffer[4] = 0x84;
  buffer[5] = 0x00;
  EXPECT_EQ(FrameMessage(buffer, 6), 10);
  EXPECT_EQ(Bytes(buffer, buffer + 10), Hex("A0 A2 00 02 84 00 00 84 B0 B3"));
}

// Length 1014 is written 03 F6. The checksum 0x3F20A loses its top bits and goes out as F2 0A at
// offset 4 + 1014 = 1018, followed by B0 B3.
TEST(FrameMessageTest, SendsLow16BitsOfLargeSums) {
  uint8_t buffer[kFrameBufferSize] = {};
  for (int i = 0; i < 1014; ++i) buffer[4 + i] = 0xFF;  // sum 258570 = 0x3F20A
  ASSERT_EQ(FrameMessage(buffer, 4 + 1014), 1022);
  EXPECT_EQ(buffer[2], 0x03);
  EXPECT_EQ(buffer[3], 0xF6);
  EXPECT_EQ(buffer[1018], 0xF2);
  EXPECT_EQ(buffer[1019], 0x0A);
  EXPECT_EQ(buffer[1020], 0xB0);
  EXPECT_EQ(buffer[1021], 0xB3);
}

// One byte stream fed to a receiver on the given port, and the payloads it must yield, in order.
struct StreamCase {
  const char* name;
  FramePort port;
  Bytes stream;
  std::vector<Bytes> expected;
};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A payload of n copies of one byte, so its checksum is simply n times the value.
Bytes Filled(int n, uint8_t value) { return Bytes(static_cast<size_t>(n), value); }

std::vector<StreamCase> StreamCases() {
  const Bytes poll = Hex("84 00");
  const Bytes big1014 = Filled(1014, 0xFF);  // sum 0x3F20A: above both compared widths
  const Bytes big1000 = Filled(1000, 0x80);  // sum 128000 = 0x1F400
  // The sum is exactly 0x8000, with only bit 15 set. The GPS port compares 15 bits and sees 0; the
  // Aux port compares 16 bits and does not.
  const Bytes sum32768 = Concat({Filled(128, 0xFF), Hex("80")});  // 32640 + 128
  // Traces: GpsIgnoresChecksumBit15 sends 0x8084 for a sum of 0x84, which matches after masking to
  // 15 bits but not on the Aux port. GpsReduces15BitsOfWireWord sends 0xF20A, whose low 15 bits
  // equal those of 0x3F20A. TruncatedFrameThenGood reads the start of the poll frame as the rest
  // of a 5-byte payload and its checksum, so both frames are lost.
  return {
      {"PollFrame", FramePort::Gps, Hex("A0 A2 00 02 84 00 00 84 B0 B3"), {poll}},
      {"GpsIgnoresChecksumBit15", FramePort::Gps, Hex("A0 A2 00 02 84 00 80 84 B0 B3"), {poll}},
      {"AuxComparesChecksumBit15", FramePort::Aux, Hex("A0 A2 00 02 84 00 80 84 B0 B3"), {}},
      {"AuxPollFrame", FramePort::Aux, Hex("A0 A2 00 02 84 00 00 84 B0 B3"), {poll}},
      {"WrongChecksum", FramePort::Gps, Hex("A0 A2 00 02 84 00 00 85 B0 B3"), {}},
      {"WrongEndByte1", FramePort::Gps, Hex("A0 A2 00 02 84 00 00 84 B1 B3"), {}},
      {"WrongEndByte2", FramePort::Gps, Hex("A0 A2 00 02 84 00 00 84 B0 B4"), {}},
      {"DoubleStartByteDoesNotStart", FramePort::Gps, Hex("A0 A0 A2 00 02 84 00 00 84 B0 B3"), {}},
      {"NoiseThenFrame",
       FramePort::Gps,
       Concat({Hex("00 A2 A0 13 B0 B3"), MakeFrame(poll)}),
       {poll}},
      {"ZeroLengthResetsAndRescans",
       FramePort::Gps,
       Concat({Hex("A0 A2 00 00"), MakeFrame(poll)}),
       {poll}},
      {"GpsLength1015Refused",
       FramePort::Gps,
       Concat({Hex("A0 A2 03 F7"), MakeFrame(poll)}),
       {poll}},
      {"AuxLength1001Refused",
       FramePort::Aux,
       Concat({Hex("A0 A2 03 E9"), MakeFrame(poll)}),
       {poll}},
      {"GpsAccepts1014ReducedTo15Bits", FramePort::Gps, MakeFrame(big1014), {big1014}},
      {"GpsReduces15BitsOfWireWord", FramePort::Gps, MakeFrame(big1014, 0xF20A), {big1014}},
      {"AuxRefuses1014", FramePort::Aux, MakeFrame(big1014), {}},
      {"AuxAccepts1000ReducedTo16Bits", FramePort::Aux, MakeFrame(big1000), {big1000}},
      {"GpsSum32768", FramePort::Gps, MakeFrame(sum32768), {sum32768}},
      {"AuxSum32768NeedsBit15", FramePort::Aux, MakeFrame(sum32768, 0x0000), {}},
      {"BackToBack",
       FramePort::Gps,
       Concat({MakeFrame(poll), MakeFrame(Hex("FF 41 42"))}),
       {poll, Hex("FF 41 42")}},
      {"StartBytesInsidePayload",
       FramePort::Gps,
       MakeFrame(Hex("FF A0 A2 00 02 B0 B3")),
       {Hex("FF A0 A2 00 02 B0 B3")}},
      {"TruncatedFrameThenGood",
       FramePort::Gps,
       Concat({Hex("A0 A2 00 05 01 02"), MakeFrame(poll)}),
       {}},
      // A byte that ends a frame attempt is used up, even when it is 0xA0: the
      // bytes behind it are not taken as a frame, and the next real frame is.
      {"A0AsLengthLowIsUsedUp",
       FramePort::Gps,
       Concat({Hex("A0 A2 04 A0 A2 00 02 84 00 00 84 B0 B3"), MakeFrame(poll)}),
       {poll}},
      {"A0AsChecksumLowIsUsedUp",
       FramePort::Gps,
       Concat({Hex("A0 A2 00 02 84 00 00 A0 A2 00 02 84 00 00 84 B0 B3"), MakeFrame(poll)}),
       {poll}},
      {"A0AsEndByte1IsUsedUp",
       FramePort::Gps,
       Concat({Hex("A0 A2 00 02 84 00 00 84 A0 A2 00 02 84 00 00 84 B0 B3"), MakeFrame(poll)}),
       {poll}},
      {"A0AsEndByte2IsUsedUp",
       FramePort::Aux,
       Concat({Hex("A0 A2 00 02 84 00 00 84 B0 A0 A2 00 02 84 00 00 84 B0 B3"), MakeFrame(poll)}),
       {poll}},
  };
}

// Each StreamCase runs as its own test, named after the case.
class FrameStreamTest : public ::testing::TestWithParam<StreamCase> {};

// The stream fed byte by byte must give exactly the expected payloads, in order.
TEST_P(FrameStreamTest, ByteByByte) {
  const StreamCase& c = GetParam();
  EXPECT_EQ(Receive(c.port, c.stream), c.expected);
}

// Feeds bytes[from .. to) in bulk; appends the payloads of the good frames.
void FeedBulk(FrameReceiver& rx, const Bytes& stream, int from, int to, std::vector<Bytes>& out) {
  // FrameReceiverFeedBytes returns how many bytes it took. When it reports done, the payload is
  // copied out of rx at once, before more bytes go in.
  int pos = from;
  while (pos < to) {
    bool done = false;
    pos += FrameReceiverFeedBytes(rx, stream.data() + pos, to - pos, done);
    if (done) out.emplace_back(rx.payload, rx.payload + rx.length);
  }
}

// Frames and counters alike, with the stream in two reads cut at every position.
TEST_P(FrameStreamTest, BulkFeedAgreesWithByteFeed) {
  const StreamCase& c = GetParam();
  FrameReceiver each;
  FrameReceiverInit(each, c.port);
  FeedOneByOne(each, c.stream);
  const int n = static_cast<int>(c.stream.size());
  // Every byte fed is counted, whether it lands in a frame, a failed attempt or noise.
  EXPECT_EQ(each.stats.bytes, static_cast<uint64_t>(n));
  // Cuts at 0 and n leave one of the two reads empty. A cut anywhere inside a frame must leave the
  // state machine where the byte-by-byte feed would.
  for (int cut = 0; cut <= n; ++cut) {
    FrameReceiver rx;
    FrameReceiverInit(rx, c.port);
    std::vector<Bytes> frames;
    FeedBulk(rx, c.stream, 0, cut, frames);
    FeedBulk(rx, c.stream, cut, n, frames);
    ASSERT_EQ(frames, c.expected) << "cut at " << cut;
    // Counters must match as well as frames, so a bulk path that skipped counting would fail here.
    ASSERT_EQ(rx.stats, each.stats) << "cut at " << cut;
  }
}

// Test names come from the case names, so each name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Vectors, FrameStreamTest, ::testing::ValuesIn(StreamCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The counters against hand-made streams whose faults are known, fed byte by
// byte, in bulk, in two reads cut at every position and in reads of 1 to 3
// bytes: every way gives the same, exact counts.
struct StatsCase {
  const char* name;
  FramePort port;
  Bytes stream;
  std::vector<std::pair<int, uint64_t>> frames;  // message id, good frames
  uint64_t bad[4];                               // checksum, length, end, skipped
};

// Bytes of a failed attempt go to its fault counter, not to skipped. In BadChecksum the attempt
// through the checksum counts once as a bad checksum, and only B0 B3 are skipped. In BadEndByte1
// the B1 is the bad end and only B3 is skipped. In StartPairInGarbage, 55 and 66 are skipped and
// A0 A2 03 F7 is one bad length, since 1015 is over the GPS limit.
TEST(FrameStatsTest, CountsKnownFaultsExactly) {
  const Bytes poll = MakeFrame(Hex("84 00"));
  const Bytes badSum = Hex("A0 A2 00 02 84 00 00 85 B0 B3");
  const Bytes auxBit15 = Hex("A0 A2 00 02 84 00 80 84 B0 B3");
  const Bytes badEnd1 = Hex("A0 A2 00 02 84 00 00 84 B1 B3");
  const Bytes badEnd2 = Hex("A0 A2 00 02 84 00 00 84 B0 B4");
  const Bytes startAsEnd = Hex("A0 A2 00 02 84 00 00 84 A0 A2 00 02 84 00 00 84 B0 B3");
  const FramePort gps = FramePort::Gps;
  const StatsCase cases[] = {
      {"GoodFrames",
       gps,
       Concat({poll, MakeFrame(Hex("FF 41")), poll}),
       {{0x84, 2}, {0xFF, 1}},
       {0, 0, 0, 0}},
      // The end bytes behind a refused checksum are noise.
      {"BadChecksum", gps, Concat({badSum, poll}), {{0x84, 1}}, {1, 0, 0, 2}},
      {"AuxChecksumBit15", FramePort::Aux, Concat({auxBit15, poll}), {{0x84, 1}}, {1, 0, 0, 2}},
      {"ZeroLength", gps, Concat({Hex("A0 A2 00 00"), poll}), {{0x84, 1}}, {0, 1, 0, 0}},
      {"LengthAboveLimit", gps, Concat({Hex("A0 A2 03 F7"), poll}), {{0x84, 1}}, {0, 1, 0, 0}},
      {"BadEndByte1", gps, Concat({badEnd1, poll}), {{0x84, 1}}, {0, 0, 1, 1}},
      {"BadEndByte2", gps, Concat({badEnd2, poll}), {{0x84, 1}}, {0, 0, 1, 0}},
      {"GarbageBeforeStart",
       gps,
       Concat({Hex("00 11 22 33 B0 B3"), poll}),
       {{0x84, 1}},
       {0, 0, 0, 6}},
      // Lone and doubled start bytes are noise like the rest.
      {"StartBytesInGarbage",
       gps,
       Concat({Hex("A0 13 A2 A0 A0 13"), poll}),
       {{0x84, 1}},
       {0, 0, 0, 6}},
      {"DoubledStartByte", gps, Hex("A0 A0 A2 00 02 84 00 00 84 B0 B3"), {}, {0, 0, 0, 11}},
      // A start pair in the garbage begins an attempt, ended by its length.
      {"StartPairInGarbage",
       gps,
       Concat({Hex("55 A0 A2 03 F7 66"), poll}),
       {{0x84, 1}},
       {0, 1, 0, 2}},
      // A frame cut short takes the start of the next as payload and checksum;
      // the rest of that one is noise, the one after it is good.
      {"CutShortFrame",
       gps,
       Concat({Hex("A0 A2 00 05 01 02"), poll, poll}),
       {{0x84, 1}},
       {1, 0, 0, 5}},
      // A start byte in the place of the first end byte is used up.
      {"StartByteAsEndByte", gps, Concat({startAsEnd, poll}), {{0x84, 1}}, {0, 0, 1, 9}},
  };
  for (const StatsCase& c : cases) {
    SCOPED_TRACE(c.name);
    FrameStats expected{};
    // One counter per message id; ids not listed stay 0.
    for (const auto& [id, count] : c.frames) expected.frames[id] = count;
    expected.bytes = c.stream.size();
    expected.badChecksum = c.bad[0];
    expected.badLength = c.bad[1];
    expected.badEnd = c.bad[2];
    expected.skipped = c.bad[3];

    FrameReceiver each;
    FrameReceiverInit(each, c.port);
    // The byte-by-byte feed must give the exact counts before the other ways are compared against
    // it.
    FeedOneByOne(each, c.stream);
    EXPECT_EQ(each.stats, expected);

    const int n = static_cast<int>(c.stream.size());
    // Two reads cut at every position, with a callback that ignores the payloads.
    for (int cut = 0; cut <= n; ++cut) {
      FrameReceiver rx;
      FrameReceiverInit(rx, c.port);
      FrameReceiverForEach(rx, c.stream.data(), cut, [](const uint8_t*, int) {});
      FrameReceiverForEach(rx, c.stream.data() + cut, n - cut, [](const uint8_t*, int) {});
      ASSERT_EQ(rx.stats, expected) << "cut at " << cut;
    }
    // Reads of 1, 2 and 3 bytes; the last read is shorter when n is not a multiple of the chunk.
    for (int chunk : {1, 2, 3}) {
      FrameReceiver rx;
      FrameReceiverInit(rx, c.port);
      for (int pos = 0; pos < n; pos += chunk) {
        FrameReceiverForEach(rx, c.stream.data() + pos, std::min(chunk, n - pos),
                             [](const uint8_t*, int) {});
      }
      EXPECT_EQ(rx.stats, expected) << "reads of " << chunk;
    }
  }
}

// Bytes a stopping reader leaves unexamined are not counted; the copy for
// other threads has every counter; a new start clears them.
TEST(FrameStatsTest, CountsOnlyExaminedBytesAndInitClears) {
  // The stream is 2 noise bytes, a 10-byte poll frame, then a frame with id 0xFF.
  const Bytes stream = Concat({Hex("00 11"), MakeFrame(Hex("84 00")), MakeFrame(Hex("FF 41"))});
  FrameReceiver rx;
  FrameReceiverInit(rx, FramePort::Gps);
  // A callback returning false stops the reader after the first frame, so the second frame's bytes
  // are never examined. That gives 2 + 10 = 12 bytes, one 0x84 frame and none for 0xFF.
  FrameReceiverForEach(rx, stream.data(), static_cast<int>(stream.size()),
                       [](const uint8_t*, int) { return false; });
  EXPECT_EQ(rx.stats.bytes, 12u);
  EXPECT_EQ(rx.stats.frames[0x84], 1u);
  EXPECT_EQ(rx.stats.frames[0xFF], 0u);
  EXPECT_EQ(rx.stats.skipped, 2u);
  FrameStats copy{};
  FrameReceiverReadStats(rx, copy);
  EXPECT_EQ(copy, rx.stats);
  // Re-initialising resets the counters to a value-initialised FrameStats.
  FrameReceiverInit(rx, FramePort::Gps);
  EXPECT_EQ(rx.stats, FrameStats{});
}

// Payload lengths: the GPS port takes 1 to 1014 bytes and the Aux port 1 to 1000; 0 is refused on
// both.
TEST(FrameReceiverTest, LengthLimitsPerPort) {
  struct Case {
    FramePort port;
    int length;
    bool accepted;
  };
  const Case cases[] = {{FramePort::Gps, 1, true},     {FramePort::Gps, 1014, true},
                        {FramePort::Gps, 1015, false}, {FramePort::Aux, 1, true},
                        {FramePort::Aux, 1000, true},  {FramePort::Aux, 1001, false},
                        {FramePort::Gps, 0, false},    {FramePort::Aux, 0, false}};
  for (const Case& c : cases) {
    const Bytes payload = Filled(c.length, 0x01);
    const auto frames = Receive(c.port, MakeFrame(payload));
    EXPECT_EQ(frames.size(), c.accepted ? 1u : 0u) << "length " << c.length;
  }
}

// 1014 payload bytes plus 8 framing bytes.
TEST(FrameReceiverTest, AcceptedFrameIs1022BytesAt1014) {
  const Bytes frame = MakeFrame(Filled(1014, 0x5A));
  EXPECT_EQ(frame.size(), 1022u);
  EXPECT_EQ(Receive(FramePort::Gps, frame).size(), 1u);
}

// FrameReceiverFeed returns false until the last end byte. That byte completes the frame, returns
// true and leaves the receiver idle in state 0, with the length 2 kept for the caller.
TEST(FrameReceiverTest, StateSurvivesBetweenFeedsAndEndsAtZero) {
  FrameReceiver rx;
  FrameReceiverInit(rx, FramePort::Gps);
  const Bytes frame = MakeFrame(Hex("84 00"));
  for (size_t i = 0; i + 1 < frame.size(); ++i) EXPECT_FALSE(FrameReceiverFeed(rx, frame[i]));
  EXPECT_TRUE(FrameReceiverFeed(rx, frame.back()));
  EXPECT_EQ(rx.state, 0);
  EXPECT_EQ(rx.length, 2);
}

// An out-of-range state drops back to 0 and takes the byte with it, so even a start byte does not
// begin a frame; the next frame is still received.
TEST(FrameReceiverTest, CorruptStateRecovers) {
  FrameReceiver rx;
  FrameReceiverInit(rx, FramePort::Gps);
  rx.state = 42;
  EXPECT_FALSE(FrameReceiverFeed(rx, 0xA0));
  EXPECT_EQ(rx.state, 0);
  EXPECT_EQ(FeedOneByOne(rx, MakeFrame(Hex("84 00"))).size(), 1u);
}

}  // namespace
