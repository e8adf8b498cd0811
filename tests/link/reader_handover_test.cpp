// What the GPS reader tells may go away while still registered: a hub or a
// publisher destroyed leaves the reader, and the taps beside it stay.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "link/gps_session.h"
#include "link/mqtt_publisher.h"
#include "link/net_server.h"
#include "tests/support/frames.h"

namespace {

class CountingTap : public ReceiverTap {
 public:
  void OnFrame(const uint8_t*, int, uint16_t) override { frames.fetch_add(1); }
  std::atomic<int> frames{0};
};

// One read of one whole frame, as the reader hands it on.
void DispatchOneFrame() {
  FrameReceiver rx;
  FrameReceiverInit(rx, FramePort::Gps);
  alignas(16) static uint8_t record[kRecordBufferSize];
  const testsupport::Bytes frame =
      testsupport::MakeFrame(testsupport::TextPayload(MID_DEV_TEXT, "still here"));
  TapBytes read;
  read.bytes = frame.data();
  read.count = static_cast<int>(frame.size());
  const std::atomic<int> running{1};
  GpsDispatchBytes(rx, record, read, true, running, 0);
}

// The sanitizer builds see a freed tap being called; the plain build sees the
// slots given back (every other slot can be taken again).
TEST(ReaderHandOver, DestroyedHubAndPublisherLeaveTheReader) {
  CountingTap kept;
  ASSERT_TRUE(GpsAddTap(&kept));
  {
    NetHub hub(nullptr);
    ASSERT_EQ(hub.Start(), 0u);
    ASSERT_TRUE(GpsAddTap(&hub));
    MqttPublisher publisher(nullptr);
    ASSERT_TRUE(GpsAddTap(&publisher));
    DispatchOneFrame();
  }
  DispatchOneFrame();
  EXPECT_EQ(kept.frames.load(), 2);
  std::vector<CountingTap> others(kMaxReceiverTaps - 1);
  for (CountingTap& tap : others) EXPECT_TRUE(GpsAddTap(&tap));
  CountingTap oneTooMany;
  EXPECT_FALSE(GpsAddTap(&oneTooMany)) << "the slots are few and fixed";
  for (CountingTap& tap : others) GpsRemoveTap(&tap);
  GpsRemoveTap(&kept);
  DispatchOneFrame();
  EXPECT_EQ(kept.frames.load(), 2) << "a removed tap hears nothing more";
}

}  // namespace
