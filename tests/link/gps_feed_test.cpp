// The receiver data store: what the dispatch keeps, the text ring and the
// notifications, driven directly as the reader thread drives them.
#include "link/gps_feed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/render.h"
#include "feed_fixture.h"
#include "link/gps_session.h"
#include "link/relay.h"

namespace {

using feedtest::DispatchText;
using feedtest::RecordingTarget;

// Fixture around one CGpsFeed whose construction publishes it as g_pGpsFeed, so OnDecodedMessage
// reaches it; target_ is declared before feed_, so the feed is destroyed first and never outlives
// the target it notifies.
class FeedStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this global, every OnDecodedMessage below would do nothing, as
    // DispatchWithoutAFeedDoesNothing shows.
    ASSERT_EQ(g_pGpsFeed, &feed_) << "the feed publishes itself once the relay runs";
    feed_.SetNotifyWindow(&target_);
    feed_.m_bPortOpen = 1;  // as after a successful open; the ring is read only then
  }
  // Puts the flag back to 0, the value a freshly constructed feed has.
  void TearDown() override { feed_.m_bPortOpen = 0; }

  // Drains the ring under the data lock; NextTextLine returns null once the ring is empty or the
  // port is closed, ending the loop, and each line is copied into a std::string before the lock is
  // released.
  std::vector<std::string> ReadAllLines() {
    std::vector<std::string> lines;
    LockData();
    while (const char* line = feed_.NextTextLine()) lines.emplace_back(line);
    UnlockData();
    return lines;
  }

  RecordingTarget target_;
  CGpsFeed feed_;
};

// Lines come back in dispatch order, and a second drain finds nothing, so reading consumes them.
TEST_F(FeedStore, RingKeepsLinesInOrder) {
  DispatchText("first");
  DispatchText("second");
  EXPECT_EQ(ReadAllLines(), (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(ReadAllLines().empty());
}

TEST_F(FeedStore, RingOverflowLosesTheUnreadLines) {
  // 32 lines without a read bring the writer round to the reader: the ring
  // looks empty, and the 33rd line is the only one the reader then gets.
  for (int i = 0; i < 32; ++i) DispatchText("line " + std::to_string(i));
  LockData();
  EXPECT_EQ(feed_.NextTextLine(), nullptr);
  UnlockData();
  DispatchText("line 32");
  EXPECT_EQ(ReadAllLines(), std::vector<std::string>{"line 32"});
}

TEST_F(FeedStore, ErrorMessagesShareTheRingWithTheTextLines) {
  ErrorMsg error{};
  error.errorId = 0x0123;
  error.paramCount = 1;
  error.param[0] = 7;
  char rendered[kRenderBufferSize];
  // Renders the same record to get the expected line; a return of 0 is taken as success.
  ASSERT_EQ(RenderMessageText(MID_ERROR, &error, sizeof error, rendered), 0u);
  DispatchText("before");
  OnDecodedMessage(MID_ERROR, &error, sizeof error);
  OnDecodedMessage(MID_DEV_TEXT, "", -5);  // a broken length gives an empty line
  DispatchText("after");
  // The rendered error sits between the text lines in dispatch order, so both kinds go through the
  // one ring.
  EXPECT_EQ(ReadAllLines(), (std::vector<std::string>{"before", rendered, "", "after"}));
}

TEST_F(FeedStore, RingLineIsCutAt255Characters) {
  std::string longText(300, 'x');
  // 300 letters cycling a to z, so a cut at the wrong place shows as a different letter.
  for (size_t i = 0; i < longText.size(); ++i) longText[i] = static_cast<char>('a' + i % 26);
  DispatchText(longText);
  std::vector<std::string> lines = ReadAllLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], longText.substr(0, 255));
}

// The line stays in the ring while the port is closed: NextTextLine refuses to read but does not
// empty the ring, since the reopened read still gets "waiting".
TEST_F(FeedStore, NothingIsReadWhileThePortIsClosed) {
  DispatchText("waiting");
  feed_.m_bPortOpen = 0;
  LockData();
  EXPECT_EQ(feed_.NextTextLine(), nullptr);
  UnlockData();
  feed_.m_bPortOpen = 1;
  EXPECT_EQ(ReadAllLines(), std::vector<std::string>{"waiting"});
}

TEST_F(FeedStore, VersionTextKeepsAtMost99Bytes) {
  const struct {
    size_t length;
    size_t kept;
  } cases[] = {{0, 0}, {5, 5}, {99, 99}, {120, 99}};
  for (const auto& c : cases) {
    std::string text(c.length, 'v');
    OnDecodedMessage(MID_SW_VERSION, text.data(), static_cast<int32_t>(text.size()));
    LockData();
    EXPECT_EQ(std::string(feed_.GetSwVersion()->text), std::string(c.kept, 'v')) << c.length;
    UnlockData();
  }
}

// Each record lands in its own member as a byte copy, tracker.channel[11].cno[9] included, and the
// target hears each message ID once, in dispatch order.
TEST_F(FeedStore, RecordsAreStoredByMessageId) {
  NavMsg nav = feedtest::SampleNav();
  OnDecodedMessage(MID_NAV, &nav, sizeof nav);
  TrackerMsg tracker{};
  tracker.week = 1201;
  tracker.channelCount = 12;
  tracker.channel[11].cno[9] = 44;
  OnDecodedMessage(MID_TRACKER, &tracker, sizeof tracker);
  ClockStatusMsg clock{};
  clock.week = 1202;
  clock.clockBias = 99999;
  OnDecodedMessage(MID_CLOCK_STATUS, &clock, sizeof clock);

  LockData();
  EXPECT_EQ(std::memcmp(&feed_.m_nav, &nav, sizeof nav), 0);
  EXPECT_EQ(std::memcmp(&feed_.m_tracker, &tracker, sizeof tracker), 0);
  EXPECT_EQ(feed_.GetClockStatus()->week, 1202);
  EXPECT_EQ(feed_.GetClockStatus()->clockBias, 99999u);
  UnlockData();
  EXPECT_EQ(target_.Mids(), (std::vector<uint32_t>{MID_NAV, MID_TRACKER, MID_CLOCK_STATUS}));
}

// A raw tracker message changes neither the navigation record nor the ring but is still posted to
// the target.
TEST_F(FeedStore, UnstoredMessagesAreStillAnnounced) {
  NavMsg before = feed_.m_nav;
  RawTrackerMsg raw{};
  raw.channel = 3;
  raw.svid = 17;
  OnDecodedMessage(MID_RAW_TRACKER, &raw, sizeof raw);
  EXPECT_EQ(target_.Mids(), std::vector<uint32_t>{MID_RAW_TRACKER});
  EXPECT_EQ(std::memcmp(&before, &feed_.m_nav, sizeof before), 0);
  EXPECT_TRUE(ReadAllLines().empty());
}

TEST_F(FeedStore, ErrorMessageGoesToTheTextRing) {
  ErrorMsg error{};
  error.errorId = 2;
  error.paramCount = 2;
  error.param[0] = 5;
  error.param[1] = 3;
  // The length covers the header up to param plus the two parameters in use.
  int32_t length = static_cast<int32_t>(offsetof(ErrorMsg, param) + 2 * sizeof(uint32_t));
  OnDecodedMessage(MID_ERROR, &error, length);
  // errorId 2 with parameters 5 and 3 renders as the parity text, the SV number padded to two
  // digits.
  EXPECT_EQ(ReadAllLines(), std::vector<std::string>{"Bad parity from SV 05, subframe 3"});
  EXPECT_EQ(target_.Mids(), std::vector<uint32_t>{MID_ERROR});
}

TEST_F(FeedStore, AdcKeepsTheLatestReading) {
  AdcMsg readings[10] = {};
  for (int i = 0; i < 10; ++i) readings[i].counter = static_cast<uint16_t>(100 + i);
  OnDecodedMessage(MID_ADC, &readings[0], sizeof(AdcMsg));
  LockData();
  EXPECT_EQ(feed_.m_adc.counter, 100);
  UnlockData();
  // Ten readings in one message leave counter 109, the last one, not 100, the first.
  OnDecodedMessage(MID_ADC, readings, sizeof readings);
  LockData();
  EXPECT_EQ(feed_.m_adc.counter, 109);
  UnlockData();
}

TEST_F(FeedStore, ClosePortClearsTheViewsAndTellsThem) {
  NavMsg nav = feedtest::SampleNav();
  OnDecodedMessage(MID_NAV, &nav, sizeof nav);
  TrackerMsg tracker{};
  tracker.week = 7;
  OnDecodedMessage(MID_TRACKER, &tracker, sizeof tracker);
  // Drops the two dispatches' notifications so only the close's are checked.
  target_.Clear();

  // ClosePort returns 0, clears the flag, zeroes both records and posts MID_NAV then MID_TRACKER.
  EXPECT_EQ(feed_.ClosePort(), 0u);
  EXPECT_EQ(feed_.m_bPortOpen.load(), 0);
  NavMsg zeroNav{};
  TrackerMsg zeroTracker{};
  std::memset(&zeroNav, 0, sizeof zeroNav);
  std::memset(&zeroTracker, 0, sizeof zeroTracker);
  EXPECT_EQ(std::memcmp(&feed_.m_nav, &zeroNav, sizeof zeroNav), 0);
  EXPECT_EQ(std::memcmp(&feed_.m_tracker, &zeroTracker, sizeof zeroTracker), 0);
  EXPECT_EQ(target_.Mids(), (std::vector<uint32_t>{MID_NAV, MID_TRACKER}));
}

// With the target detached, neither the text dispatch nor the close posts anything to it.
TEST_F(FeedStore, NoTargetNoNotification) {
  feed_.SetNotifyWindow(nullptr);
  DispatchText("quiet");
  feed_.ClosePort();
  EXPECT_TRUE(target_.Mids().empty());
}

// Constructing a feed publishes it, destroying it clears the global again, and a later feed
// publishes itself anew.
TEST(FeedLifecycle, DispatchWithoutAFeedDoesNothing) {
  ASSERT_EQ(g_pGpsFeed, nullptr);
  NavMsg nav = feedtest::SampleNav();
  OnDecodedMessage(MID_NAV, &nav, sizeof nav);  // must not touch anything
  {
    RecordingTarget target;
    CGpsFeed feed;
    feed.SetNotifyWindow(&target);
    EXPECT_EQ(g_pGpsFeed, &feed);
    EXPECT_EQ(feed.m_bPortOpen.load(), 0);
    // A fresh feed starts closed with a zero navigation record.
    EXPECT_EQ(feed.m_nav.week, 0);
  }
  EXPECT_EQ(g_pGpsFeed, nullptr) << "cleared when the feed goes";
  // A second feed starts again from nothing (the program's tables were given back).
  CGpsFeed again;
  EXPECT_EQ(g_pGpsFeed, &again);
}

// Without an open port, both SendCommand and the free GpsSendMessage return ERR_COMM.
TEST(FeedLifecycle, CommandsNeedAnOpenPort) {
  CGpsFeed feed;
  PollCmd poll{};
  EXPECT_EQ(feed.SendCommand(MID_POLL_SW_VERSION, &poll, sizeof poll), ERR_COMM);
  EXPECT_EQ(GpsSendMessage(MID_POLL_SW_VERSION, &poll, sizeof poll), ERR_COMM);
}

}  // namespace
