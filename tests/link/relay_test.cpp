// What the AUX client sees and what reaches the receiver, end to end over
// pseudo-terminals on both sides.
#include <termios.h>

#include <utility>

#include "navmath/nmea.h"
#include "relay_rig.h"

using namespace relaytest;

namespace {

TEST_F(RelayRig, RelaysEncodableMessagesByteIdenticalAndInOrder) {
  OpenAux();
  struct Item {
    Bytes payload;
    bool relayed;
  };
  Bytes visible = {13, 2, 5, 0, 45, 0, 30, 9, 1, 0x2C, 0, 60};
  Bytes rawBlock = {190, 1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<Item> items = {
      {NavPayload(100), true},
      {{9, 0, 40, 0, 180, 0, 31, 3, 132}, false},
      {TrackerPayload(100), true},
      {visible, false},
      {RawTrackerPayload(), true},
      {{18, 1}, false},
      {TextPayload(6, "KREL 2.7"), true},
      {rawBlock, false},
      {ClockStatusPayload(), true},
      {TextPayload(255, "hello client"), true},
  };
  std::string sent, expected;
  for (const Item& item : items) {
    sent += Frame(item.payload);
    if (item.relayed) expected += Frame(item.payload);
  }
  ASSERT_TRUE(gps_.Write(sent.data(), sent.size()));
  // A last message closes the sequence, so nothing can still be on its way.
  std::string last = Frame(TextPayload(255, "end"));
  ASSERT_TRUE(gps_.Write(last.data(), last.size()));
  ExpectClientGets(expected + last);
}

TEST_F(RelayRig, ClientPollIsAcknowledgedAndReachesTheReceiver) {
  OpenAux();
  ASSERT_TRUE(aux_.WriteFrame({132, 0}));
  ExpectClientGets(AsString({0xA0, 0xA2, 0x00, 0x02, 0x0B, 0x84, 0x00, 0x8F, 0xB0, 0xB3}));
  ExpectReceiverGets(AsString({0xA0, 0xA2, 0x00, 0x02, 0x84, 0x00, 0x00, 0x84, 0xB0, 0xB3}));
  // The receiver's answer goes back to the client.
  ASSERT_TRUE(gps_.WriteFrame(TextPayload(6, "KREL 2.7")));
  ExpectClientGets(Frame(TextPayload(6, "KREL 2.7")));
}

TEST_F(RelayRig, BadClientChecksumGetsNoAnswer) {
  OpenAux();
  // Bit 15 of the checksum word counts on the AUX port.
  ASSERT_TRUE(aux_.Write(Bytes{0xA0, 0xA2, 0x00, 0x02, 0x84, 0x00, 0x80, 0x84, 0xB0, 0xB3}));
  ASSERT_TRUE(aux_.Write(Bytes{0xA0, 0xA2, 0x00, 0x02, 0x84, 0x00, 0x00, 0x85, 0xB0, 0xB3}));
  // The next good frame is the first to be answered or forwarded.
  ASSERT_TRUE(aux_.WriteFrame({144, 0}));
  ExpectClientGets(Ack(144));
  ExpectReceiverGets(Frame({144, 0}));
}

TEST_F(RelayRig, RefusedClientMessagesGetANakAndAreNotForwarded) {
  OpenAux();
  struct Case {
    const char* name;
    Bytes payload;
    uint8_t nakMid;
  };
  auto sized = [](uint8_t mid, size_t n) {
    Bytes p(n, 0);
    p[0] = mid;
    return p;
  };
  const std::vector<Case> cases = {
      // Receiver output that the decoder reads, but a client may not send.
      {"error", {10, 0x10, 0x01, 0, 1, 0, 0, 0, 5}, 10},
      {"ack", {11, 132}, 11},
      {"nak", {12, 132}, 12},
      {"nav_data", sized(8, 43), 8},
      {"meas", sized(28, 56), 28},
      {"dgps", sized(29, 26), 29},
      {"sv_state", sized(30, 83), 30},
      {"init_data", sized(31, 84), 31},
      {"adc", sized(45, 12), 45},
      // The decoder's refusals: a wrong length gives MID 0, an unknown id its own.
      {"wrong_length", {132, 0, 0}, 0},
      {"unknown", {99, 1}, 99},
      // Read from the client but without an encoding: cannot be forwarded.
      {"mode_control", sized(136, 14), 136},
      {"relay_control_other", {161, 0, 1}, 161},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(aux_.WriteFrame(c.payload));
    ASSERT_TRUE(aux_.WriteFrame({144, 0}));
    ExpectClientGets(Nak(c.nakMid) + Ack(144));
    ExpectReceiverGets(Frame({144, 0}));
  }
}

TEST_F(RelayRig, RelayModeOneBlocksResetsUntilRestored) {
  OpenAux();
  ASSERT_TRUE(aux_.WriteFrame({161, 1, 1}));
  ASSERT_TRUE(aux_.WriteFrame(InitPayload(0x20)));
  ASSERT_TRUE(aux_.WriteFrame({144, 0}));
  ExpectClientGets(Ack(144));
  ExpectReceiverGets(Frame({144, 0}));

  ASSERT_TRUE(aux_.WriteFrame({161, 1, 0}));
  ASSERT_TRUE(aux_.WriteFrame(InitPayload(0x20)));
  ExpectClientGets(Ack(128));
  ExpectReceiverGets(Frame(InitPayload(0x20)));
}

TEST_F(RelayRig, NmeaModeSendsOneGgaPerNavigationMessageAndNoAnswers) {
  OpenAux(1);
  // A command is still forwarded, but not answered.
  ASSERT_TRUE(aux_.WriteFrame({132, 0}));
  ExpectReceiverGets(Frame({132, 0}));

  std::string expected, sent;
  for (uint32_t i = 0; i < 3; ++i) {
    Bytes nav = NavPayload(12345678 + i * 100);
    sent += Frame(nav) + Frame(TrackerPayload(i)) + Frame(TextPayload(255, "text"));
    NavMsg record;
    uint32_t mid = 0;
    int32_t length = 0;
    alignas(8) uint8_t buffer[kRecordBufferSize];
    ASSERT_EQ(DecodePayload(nav.data(), static_cast<int>(nav.size()), mid, buffer, length), 0u);
    std::memcpy(&record, buffer, sizeof record);
    char gga[kNmeaSentenceMax + 8] = {};
    BuildGgaSentence(record, gga);
    expected += gga;
  }
  const std::string first = "$GPGGA,101723.780,3718.0003,N,12153.9998,W,1,07,1.2,29.9,M,,,,*29\r\n";
  EXPECT_EQ(expected.substr(0, first.size()), first);
  ASSERT_TRUE(gps_.Write(sent.data(), sent.size()));
  ExpectClientGets(expected);
}

TEST_F(RelayRig, ClosedAuxPortDiscardsAndNeverFills) {
  // Far more than the buffer holds, while nobody has the AUX port open.
  std::string burst;
  for (uint32_t i = 0; i < 200; ++i) burst += Frame(TrackerPayload(i));
  ASSERT_TRUE(gps_.Write(burst.data(), burst.size()));
  ASSERT_TRUE(testsupport::WaitFor([&] { return target_.Count(4) == 200; }));
  OpenAux();
  // Messages still get through once the port is open: the buffer was drained.
  std::string marker = Frame(TextPayload(255, "after"));
  EXPECT_TRUE(testsupport::WaitFor([&] {
    gps_.Write(marker.data(), marker.size());
    return aux_.ReadUntilContains(marker, 200);
  }));
}

// While no AUX port is wanted open, a message costs the relay nothing: it is
// neither encoded nor queued, and the writer does not wake. A port that is
// wanted open but missing, and retried, keeps taking them.
TEST_F(RelayRig, NothingIsQueuedWhileNoAuxPortIsWanted) {
  int trackers = 0;
  auto queuedForTrackers = [&](int n) {
    RelayStats before;
    RelayGetStats(before);
    std::string burst;
    for (int i = 0; i < n; ++i) burst += Frame(TrackerPayload(static_cast<uint32_t>(i)));
    EXPECT_TRUE(gps_.Write(burst.data(), burst.size()));
    trackers += n;
    // The relay has had each message before its notification.
    EXPECT_TRUE(testsupport::WaitFor([&] { return target_.Count(4) == trackers; }));
    RelayStats after;
    RelayGetStats(after);
    return std::pair(after.queued - before.queued, after.wakeups - before.wakeups);
  };
  using Counts = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(queuedForTrackers(20), Counts(0, 0)) << "never opened";

  OpenAux();
  ASSERT_TRUE(gps_.WriteFrame(TrackerPayload(1)));
  ExpectClientGets(Frame(TrackerPayload(1)));
  ++trackers;
  ASSERT_EQ(RelayClosePort(), 0u);
  EXPECT_EQ(queuedForTrackers(20), Counts(0, 0)) << "closed by the user";

  // COM3 has no device behind it.
  ASSERT_NE(RelayOpenPortRetrying(3, 57600, 0), 0u);
  RelayStats before;
  RelayGetStats(before);
  EXPECT_EQ(queuedForTrackers(20).first, 20u) << "wanted open, not there yet";
  EXPECT_TRUE(testsupport::WaitFor([&] {
    RelayStats now;
    RelayGetStats(now);
    return now.wakeups > before.wakeups;
  }));
}

// The relay sets the line when it opens the port; the test sets it to
// something else, so a reopen shows as the line being set again.
void SetLine(const testsupport::PtyDevice& device, speed_t speed) {
  ASSERT_TRUE(device.SetSpeed(speed));
  ASSERT_EQ(device.Speed(), speed);
}

TEST_F(RelayRig, NoTrackerBitReopensTheAuxPortAndStillRelays) {
  OpenAux();
  SetLine(aux_, B9600);
  ASSERT_TRUE(gps_.WriteFrame(NavPayload(100, 0x12)));
  ExpectClientGets(Frame(NavPayload(100, 0x12)));
  EXPECT_EQ(aux_.Speed(), static_cast<speed_t>(B9600)) << "no reopen without the bit";

  ASSERT_TRUE(gps_.WriteFrame(NavPayload(200, 0x80)));
  ExpectClientGets(Frame(NavPayload(200, 0x80)));
  EXPECT_EQ(aux_.Speed(), static_cast<speed_t>(B57600)) << "reopened and set again";
}

TEST_F(RelayRig, ReceiverHangupAlsoReopensTheAuxPort) {
  OpenAux();
  SetLine(aux_, B9600);
  ASSERT_TRUE(gps_.Renew());
  ASSERT_TRUE(gps_.ReadUntilContains("$PKRL100", 15000)) << "the receiver was reconnected";
  EXPECT_TRUE(testsupport::WaitFor([&] { return aux_.Speed() == static_cast<speed_t>(B57600); }))
      << "and the AUX port reopened with its settings";
  gps_.Consume();
  ASSERT_TRUE(gps_.WriteFrame(TextPayload(255, "back")));
  ExpectClientGets(Frame(TextPayload(255, "back")));
}

TEST_F(RelayRig, CommandThatCannotReachTheReceiverGetsANak) {
  OpenAux();
  ASSERT_EQ(feed_->ClosePort(), 0u);
  ASSERT_TRUE(aux_.WriteFrame({132, 0}));
  ExpectClientGets(Nak(132));
  EXPECT_EQ(gps_.ReadAvailable(), "");
}

TEST_F(RelayRig, EveryAppendWakesTheWriter) {
  OpenAux();
  // One message at a time, each waited for: a lost wake-up would leave a
  // message in the buffer with nothing coming after it to push it out.
  for (int i = 0; i < 1000; ++i) {
    std::string text = "line " + std::to_string(i);
    RelayMessage(MID_DEV_TEXT, text.data(), static_cast<int32_t>(text.size()));
    std::string frame = Frame(TextPayload(255, text));
    ASSERT_TRUE(aux_.ReadUntilSize(frame.size())) << "message " << i << " stuck";
    ASSERT_EQ(aux_.Consume(), frame);
  }
}

}  // namespace
