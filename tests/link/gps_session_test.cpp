// The GPS port session through CGpsFeed on a real pseudo-terminal: the switch
// to binary, frames into the store, commands, the switch back to NMEA and the
// reconnect after a hang-up.
#include "link/gps_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "feed_fixture.h"
#include "link/gps_feed.h"
#include "link/relay.h"

namespace {

using feedtest::RecordingTarget;
using testsupport::PtyDevice;

constexpr int kPort = 4;

// The switch sentence with its checksum worked out here, independently.
std::string SwitchSentence(int binaryBaud) {
  char body[64];
  std::snprintf(body, sizeof body, "PKRL100,0,%d,8,1,0", binaryBaud);
  unsigned sum = 0;
  for (const char* p = body; *p; ++p) sum ^= static_cast<unsigned char>(*p);
  char sentence[80];
  std::snprintf(sentence, sizeof sentence, "$%s*%02X\r\n", body, sum);
  return sentence;
}

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

class GpsSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device_.ok());
    ASSERT_EQ(g_pGpsFeed, &feed_);
    feed_.SetNotifyWindow(&target_);
  }
  // Opens with the given rates and takes the switch sentence off the line.
  void Open(int binaryBaud, int nmeaBaud, int resetFlag) {
    ASSERT_EQ(feed_.OpenPort(kPort, binaryBaud, nmeaBaud, resetFlag), 0u);
    ASSERT_EQ(feed_.m_bPortOpen.load(), 1);
    std::string sentence = SwitchSentence(binaryBaud);
    ASSERT_TRUE(device_.ReadUntilSize(sentence.size()));
    EXPECT_EQ(device_.Consume(), sentence);
  }

  testsupport::PortFolder folder_;
  PtyDevice device_{folder_, kPort};
  RecordingTarget target_;
  CGpsFeed feed_;
};

TEST_F(GpsSession, OpenSwitchesToBinaryThenReadsFramesIntoTheStore) {
  Open(57600, 4800, 0);
  EXPECT_EQ(device_.Speed(), static_cast<speed_t>(B57600));

  // Frames arrive as a receiver sends them, with noise and a bad frame between.
  std::vector<uint8_t> stream = {0x00, 0xA0, 0x13};
  auto append = [&](const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f = testsupport::MakeFrame(payload);
    stream.insert(stream.end(), f.begin(), f.end());
  };
  append(feedtest::SampleNavPayload());
  std::vector<uint8_t> bad =
      testsupport::MakeFrame(testsupport::TextPayload(MID_DEV_TEXT, "broken"));
  bad[bad.size() - 3] ^= 0x01;  // checksum off by one
  stream.insert(stream.end(), bad.begin(), bad.end());
  append(testsupport::TextPayload(MID_SW_VERSION, "GSW2 2.7"));
  append(testsupport::TextPayload(MID_DEV_TEXT, "hello from the receiver"));
  // Split in two writes in the middle of a frame.
  size_t half = stream.size() / 2 + 3;
  ASSERT_TRUE(device_.Write(stream.data(), half));
  ASSERT_TRUE(device_.Write(stream.data() + half, stream.size() - half));

  ASSERT_TRUE(target_.WaitForCount(MID_DEV_TEXT, 1));
  EXPECT_EQ(target_.Mids(), (std::vector<uint32_t>{MID_NAV, MID_SW_VERSION, MID_DEV_TEXT}));

  // The counters, as another thread sees them once the reader is through:
  // 00 A0 13 and the end bytes behind the bad checksum are skipped.
  FrameStats counts{};
  counts.frames[MID_NAV] = 1;
  counts.frames[MID_SW_VERSION] = 1;
  counts.frames[MID_DEV_TEXT] = 1;
  counts.bytes = stream.size();
  counts.badChecksum = 1;
  counts.skipped = 5;
  FrameStats stats{};
  EXPECT_TRUE(testsupport::WaitFor([&] {
    GpsGetFrameStats(stats);
    return stats == counts;
  })) << "bytes "
      << stats.bytes << ", checksum " << stats.badChecksum << ", length " << stats.badLength
      << ", end " << stats.badEnd << ", skipped " << stats.skipped << ", frames 2/6/255 "
      << stats.frames[MID_NAV] << "/" << stats.frames[MID_SW_VERSION] << "/"
      << stats.frames[MID_DEV_TEXT];

  LockData();
  NavMsg nav = feedtest::SampleNav();
  EXPECT_EQ(feed_.m_nav.x, nav.x);
  EXPECT_EQ(feed_.m_nav.y, nav.y);
  EXPECT_EQ(feed_.m_nav.tow, nav.tow);
  EXPECT_EQ(feed_.m_nav.svCount, nav.svCount);
  EXPECT_STREQ(feed_.GetSwVersion()->text, "GSW2 2.7");
  const char* line = feed_.NextTextLine();
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "hello from the receiver");
  UnlockData();

  // A command goes out as its frame.
  PollCmd poll{};
  EXPECT_EQ(feed_.SendCommand(MID_POLL_SW_VERSION, &poll, sizeof poll), 0u);
  std::string expected = Bytes({0xA0, 0xA2, 0x00, 0x02, 0x84, 0x00, 0x00, 0x84, 0xB0, 0xB3});
  ASSERT_TRUE(device_.ReadUntilSize(expected.size()));
  EXPECT_EQ(device_.Consume(), expected);
  EXPECT_EQ(feed_.SendCommand(3, &poll, sizeof poll), ERR_MSG_UNKNOWN_ID);

  // Closing without the reset flag sends nothing.
  target_.Clear();
  EXPECT_EQ(feed_.ClosePort(), 0u);
  EXPECT_EQ(device_.ReadAvailable(), "");
  EXPECT_EQ(feed_.m_bPortOpen.load(), 0);
  EXPECT_EQ(target_.Mids(), (std::vector<uint32_t>{MID_NAV, MID_TRACKER}));
  EXPECT_EQ(feed_.SendCommand(MID_POLL_SW_VERSION, &poll, sizeof poll), ERR_COMM);
}

// A read the reader took just before the close is handed on before the
// records are cleared: its message is told first, and nothing of it is in the
// store after the close. Here the capture's medium is slow, so the close comes
// while that read is still in the reader's hands.
TEST_F(GpsSession, ReadInHandAtTheCloseComesBeforeTheClearing) {
  class SlowSink : public ReceiverTap {
   public:
    void OnBytes(const TapBytes&) override {
      handed = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a medium that lags
    }
    std::atomic<bool> handed{false};
  } sink;
  Open(57600, 4800, 0);
  ASSERT_TRUE(GpsAddTap(&sink));
  target_.Clear();
  ASSERT_TRUE(device_.WriteFrame(feedtest::SampleNavPayload()));
  ASSERT_TRUE(testsupport::WaitFor([&] { return sink.handed.load(); }));
  EXPECT_EQ(feed_.ClosePort(), 0u);
  // Anything still on its way would come now.
  EXPECT_TRUE(GpsWaitReadHandled(testsupport::kDefaultTimeoutMs));
  GpsRemoveTap(&sink);
  // The message, then the clearing (its two notifications), then nothing.
  EXPECT_EQ(target_.Mids(), (std::vector<uint32_t>{MID_NAV, MID_NAV, MID_TRACKER}));
  EXPECT_EQ(target_.Closings(), 1);
  LockData();
  EXPECT_EQ(feed_.m_nav.tow, 0u) << "the closed port's store holds no fix";
  UnlockData();
}

TEST_F(GpsSession, CloseWithResetFlagSwitchesBackToNmea) {
  const struct {
    int nmeaBaud;
    uint8_t baudHigh, baudLow;
  } cases[] = {{4800, 0x12, 0xC0}, {115200, 0xC2, 0x00}};  // 115200 keeps its low 16 bits
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nmeaBaud);
    Open(38400, c.nmeaBaud, 1);
    EXPECT_EQ(device_.Speed(), static_cast<speed_t>(B38400));
    EXPECT_EQ(feed_.ClosePort(), 0u);
    std::vector<uint8_t> payload = {0x81, 0x02, 0x01, 0x01, 0x00, 0x01, 0x01,       0x01,
                                    0x05, 0x01, 0x01, 0x01, 0x00, 0x01, 0x00,       0x01,
                                    0x00, 0x01, 0x00, 0x01, 0x00, 0x01, c.baudHigh, c.baudLow};
    std::string expected = Bytes(testsupport::MakeFrame(payload));
    ASSERT_TRUE(device_.ReadUntilSize(expected.size()));
    EXPECT_EQ(device_.Consume(), expected);
  }
}

TEST_F(GpsSession, PortThatCannotOpenStaysClosed) {
  EXPECT_EQ(feed_.OpenPort(kPort + 1, 57600, 4800, 0), ERR_COMM);
  EXPECT_EQ(feed_.m_bPortOpen.load(), 0);
  EXPECT_EQ(device_.ReadAvailable(), "");
}

TEST_F(GpsSession, ReconnectsAfterAHangup) {
  Open(57600, 4800, 0);
  ASSERT_TRUE(device_.WriteFrame(testsupport::TextPayload(MID_DEV_TEXT, "before")));
  ASSERT_TRUE(target_.WaitForCount(MID_DEV_TEXT, 1));

  // The receiver is unplugged and plugged back under the same COM number.
  ASSERT_TRUE(device_.Renew());
  ASSERT_TRUE(device_.ReadUntilContains(SwitchSentence(57600), 15000))
      << "the session switches the receiver to binary again";
  EXPECT_TRUE(
      testsupport::WaitFor([&] { return device_.Speed() == static_cast<speed_t>(B57600); }));
  ASSERT_TRUE(testsupport::WaitFor([&] { return target_.Cursor().size() == 2; }));
  EXPECT_EQ(target_.Cursor(), (std::vector<bool>{true, false}));
  ASSERT_TRUE(device_.WriteFrame(testsupport::TextPayload(MID_DEV_TEXT, "after")));
  ASSERT_TRUE(target_.WaitForCount(MID_DEV_TEXT, 2));
  EXPECT_EQ(feed_.m_bPortOpen.load(), 1);
}

TEST_F(GpsSession, ReconnectLeavesAPortTheUserReopenedAlone) {
  Open(57600, 4800, 0);
  ASSERT_TRUE(device_.Renew());
  // The reconnect has begun; the user closes and opens the port meanwhile.
  ASSERT_TRUE(testsupport::WaitFor([&] { return !target_.Cursor().empty(); }, 15000));
  EXPECT_EQ(feed_.ClosePort(), 0u);
  device_.Consume();
  Open(57600, 4800, 0);
  // The reconnect neither closed nor reopened the user's port.
  ASSERT_TRUE(testsupport::WaitFor([&] { return target_.Cursor().size() == 2; }, 15000));
  EXPECT_EQ(device_.ReadAvailable().find("$PKRL100"), std::string::npos);
  ASSERT_TRUE(device_.WriteFrame(testsupport::TextPayload(MID_DEV_TEXT, "still mine")));
  ASSERT_TRUE(target_.WaitForCount(MID_DEV_TEXT, 1));
  EXPECT_EQ(feed_.m_bPortOpen.load(), 1);
}

TEST_F(GpsSession, KeepsTryingUntilTheReceiverComesBack) {
  Open(57600, 4800, 0);
  EXPECT_FALSE(GpsConnectionLost());
  // Unplugged, and nothing under the COM number when the reconnect tries.
  device_.Hangup();
  ASSERT_TRUE(folder_.Link(kPort, folder_.path() + "/unplugged"));
  ASSERT_TRUE(testsupport::WaitFor([&] { return target_.Cursor().size() == 2; }, 15000))
      << "the reconnect ran and gave up";
  EXPECT_TRUE(GpsConnectionLost());
  // Plugged back later: read again without anyone reopening the port. The
  // connection counts as lost until the receiver's bytes come.
  ASSERT_TRUE(device_.Renew());
  ASSERT_TRUE(device_.ReadUntilContains(SwitchSentence(57600), 15000));
  EXPECT_TRUE(GpsConnectionLost());
  ASSERT_TRUE(device_.WriteFrame(testsupport::TextPayload(MID_DEV_TEXT, "back")));
  ASSERT_TRUE(target_.WaitForCount(MID_DEV_TEXT, 1));
  EXPECT_FALSE(GpsConnectionLost());

  // Once the user closes the port, a vanished receiver is left alone.
  EXPECT_EQ(feed_.ClosePort(), 0u);
  device_.Consume();
  ASSERT_TRUE(device_.Renew());
  EXPECT_FALSE(device_.ReadUntilContains("$PKRL100", 4500));
}

}  // namespace
