// The taps of the GPS session: several at once, each told every read, frame,
// message and link event in order; added and removed while a receiver sends or
// a capture plays, starting between two frames; and a removal that returns only
// once the reader has left the tap.
#include "link/receiver_tap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "link/gps_session.h"
#include "tests/link/player_rig.h"
#include "tests/support/pty_device.h"

namespace {

using playertest::Bytes;
using playertest::Read;

// Keeps what it is told; read by the test once it is no longer a tap, or
// under its lock (events come on other threads).
class Probe : public ReceiverTap {
 public:
  void OnBytes(const TapBytes& read) override {
    std::lock_guard<std::mutex> guard(mutex);
    if (reads.empty() && read.count > 0) firstByte = read.bytes[0];
    reads.push_back(Read{read.timeNs, Bytes(read.bytes, read.bytes + read.count),
                         static_cast<uint32_t>(read.lost)});
    played = read.played;
  }
  void OnFrame(const uint8_t*, int, uint16_t) override { frames.fetch_add(1); }
  void OnMessage(uint32_t mid, const void*, int32_t, uint64_t) override {
    std::lock_guard<std::mutex> guard(mutex);
    mids.push_back(mid);
  }
  void OnReadDone() override { readsDone.fetch_add(1); }
  void OnLinkEvent(TapEvent event) override {
    std::lock_guard<std::mutex> guard(mutex);
    events.push_back(event);
  }
  std::vector<TapEvent> Events() {
    std::lock_guard<std::mutex> guard(mutex);
    return events;
  }

  std::mutex mutex;
  std::vector<Read> reads;
  std::vector<uint32_t> mids;
  std::vector<TapEvent> events;
  int firstByte = -1;
  bool played = false;
  std::atomic<int> frames{0};
  std::atomic<int> readsDone{0};
};

class ReceiverTapPlaying : public playertest::CapturePlayerTest {};

TEST_F(ReceiverTapPlaying, SeveralTapsAreEachToldEverything) {
  const std::vector<Read> reads = playertest::TextReads(40, 100);
  Probe first, second;
  ASSERT_TRUE(GpsAddTap(&first));
  ASSERT_TRUE(GpsAddTap(&second));
  ASSERT_TRUE(GpsAddTap(&first)) << "a second registration is the same one";
  CapturePlayer player;
  Open(player, Write(reads));
  player.SetSpeed(0);
  ASSERT_EQ(player.Start(false), 0u);
  ASSERT_TRUE(playertest::WaitEnded(player));
  player.Stop();
  GpsRemoveTap(&first);
  GpsRemoveTap(&second);
  for (Probe* probe : {&first, &second}) {
    EXPECT_TRUE(probe->played);
    ASSERT_EQ(probe->reads.size(), reads.size());
    for (size_t i = 0; i < reads.size(); ++i) {
      EXPECT_EQ(probe->reads[i].timeNs, reads[i].timeNs) << i;
      EXPECT_EQ(probe->reads[i].bytes, reads[i].bytes) << i;
    }
    EXPECT_EQ(probe->frames.load(), 44) << "40 texts and 4 fixes";
    EXPECT_EQ(probe->mids.size(), 44u);
    EXPECT_EQ(probe->readsDone.load(), 40);
    EXPECT_EQ(probe->events,
              (std::vector<TapEvent>{TapEvent::CaptureStarted, TapEvent::CaptureEnded}));
  }
}

// Taps come and go while a capture plays as fast as it can: each one taken
// away is out of use at once (it is freed at once), and each starts with a
// whole frame.
TEST_F(ReceiverTapPlaying, TapsComeAndGoWhileACapturePlays) {
  CapturePlayer player;
  Open(player, Write(playertest::TextReads(3000, 10)));
  player.SetSpeed(0);
  Probe steady;
  ASSERT_TRUE(GpsAddTap(&steady));
  ASSERT_EQ(player.Start(false), 0u);
  int passed = 0;
  while (!player.GetStatus().ended) {
    auto passing = std::make_unique<Probe>();
    ASSERT_TRUE(GpsAddTap(passing.get()));
    std::this_thread::yield();
    GpsRemoveTap(passing.get());
    EXPECT_TRUE(passing->firstByte == -1 || passing->firstByte == 0xA0) << passing->firstByte;
    ++passed;
  }
  player.Stop();
  GpsRemoveTap(&steady);
  EXPECT_GT(passed, 0);
  EXPECT_EQ(steady.frames.load(), 3300);
}

constexpr int kPort = 7;

class ReceiverTapLive : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device_.ok());
    feed_.SetNotifyWindow(&target_);
  }
  void Open() {
    ASSERT_EQ(feed_.OpenPort(kPort, 57600, 4800, 0), 0u);
    ASSERT_TRUE(device_.ReadUntilContains("$PKRL100,"));
  }

  testsupport::PortFolder folder_;
  testsupport::PtyDevice device_{folder_, kPort};
  feedtest::RecordingTarget target_;
  CGpsFeed feed_;
};

// The reader is inside a tap that takes its time (against the rule, to make
// the wait visible): the removal returns only after it has left.
TEST_F(ReceiverTapLive, RemoveReturnsOnlyOnceTheReaderHasLeft) {
  class Slow : public ReceiverTap {
   public:
    void OnBytes(const TapBytes&) override {
      entered = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      left = true;
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> left{false};
  } slow;
  Probe events;
  ASSERT_TRUE(GpsAddTap(&events));
  Open();
  ASSERT_TRUE(GpsAddTap(&slow));
  ASSERT_TRUE(device_.WriteFrame(feedtest::SampleNavPayload()));
  ASSERT_TRUE(testsupport::WaitFor([&] { return slow.entered.load(); }));
  GpsRemoveTap(&slow);
  EXPECT_TRUE(slow.left.load());
  ASSERT_TRUE(testsupport::WaitFor([&] { return events.frames.load() == 1; }));
  feed_.ClosePort();
  GpsRemoveTap(&events);
  EXPECT_EQ(events.events, (std::vector<TapEvent>{TapEvent::Opened, TapEvent::Closed}));
  EXPECT_EQ(events.mids, (std::vector<uint32_t>{MID_NAV}));
}

// Frames keep coming from the receiver while taps come and go: one that stays
// hears every frame, each passing one starts between two frames.
TEST_F(ReceiverTapLive, TapsComeAndGoWhileTheReceiverSends) {
  Open();
  Probe steady;
  ASSERT_TRUE(GpsAddTap(&steady));
  const Bytes frame = playertest::TextFrame(1);
  constexpr int kFrames = 300;
  std::thread sender([&] {
    // Each frame in two writes, so that reads often begin inside one.
    const Bytes head(frame.begin(), frame.begin() + 5), tail(frame.begin() + 5, frame.end());
    for (int i = 0; i < kFrames; ++i) {
      device_.Write(head);
      device_.Write(tail);
    }
  });
  while (steady.frames.load() < kFrames / 2) {
    auto passing = std::make_unique<Probe>();
    ASSERT_TRUE(GpsAddTap(passing.get()));
    std::this_thread::yield();
    GpsRemoveTap(passing.get());
    EXPECT_TRUE(passing->firstByte == -1 || passing->firstByte == 0xA0) << passing->firstByte;
  }
  sender.join();
  EXPECT_TRUE(testsupport::WaitFor([&] { return steady.frames.load() == kFrames; }));
  feed_.ClosePort();
  GpsRemoveTap(&steady);
}

}  // namespace
