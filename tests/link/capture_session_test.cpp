// A capture made on a live session starts at the switch to binary: what the
// receiver sent in NMEA before it is read by the session but not recorded.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "feed_fixture.h"
#include "link/capture_file.h"
#include "link/capture_writer.h"
#include "link/gps_feed.h"
#include "link/gps_session.h"

namespace {

using testsupport::Bytes;

constexpr int kPort = 6;

// Keeps the bytes it is told; read by the test once it is no longer a tap.
class KeepingSink : public ReceiverTap {
 public:
  void OnBytes(const TapBytes& read) override {
    kept.insert(kept.end(), read.bytes, read.bytes + read.count);
  }
  Bytes kept;
};

// Waits until the session has taken in `count` more bytes than `from`.
bool WaitForBytes(uint64_t from, uint64_t count) {
  return testsupport::WaitFor([&] {
    FrameStats stats{};
    GpsGetFrameStats(stats);
    return stats.bytes >= from + count;
  });
}

uint64_t BytesRead() {
  FrameStats stats{};
  GpsGetFrameStats(stats);
  return stats.bytes;
}

TEST(CaptureSession, FirstRecordComesAfterTheSwitchSentence) {
  testsupport::PortFolder folder;
  testsupport::PtyDevice device(folder, kPort);
  ASSERT_TRUE(device.ok());
  testsupport::TempDir dir;
  const std::string path = dir.File("c.krc");
  CaptureWriter capture;
  std::string reason;
  ASSERT_EQ(capture.Open(path.c_str(), reason), 0u) << reason;
  ASSERT_TRUE(GpsAddTap(&capture));

  // The receiver talks NMEA until it is switched; the program reads that
  // during the settle time before it sends the switch sentence.
  const std::string nmea =
      "$GPGGA,101723.78,5230.0000,N,01323.0000,E,1,08,1.0,40.0,M,,,,0000*00\r\n";
  const Bytes frame = testsupport::MakeFrame(testsupport::TextPayload(MID_DEV_TEXT, "binary"));
  {
    feedtest::RecordingTarget target;
    CGpsFeed feed;
    feed.SetNotifyWindow(&target);
    ASSERT_TRUE(device.Write(nmea.data(), nmea.size()));
    uint32_t opened = 1;
    std::thread open([&] { opened = feed.OpenPort(kPort, 57600, 4800, 0); });
    FrameStats stats{};
    EXPECT_TRUE(testsupport::WaitFor([&] {
      GpsGetFrameStats(stats);
      return stats.bytes >= nmea.size();
    }));
    // The settle time is a second: the NMEA was read well before the switch.
    EXPECT_EQ(device.received().find("PKRL100"), std::string::npos);
    open.join();
    ASSERT_EQ(opened, 0u);
    ASSERT_TRUE(device.ReadUntilContains("$PKRL100,"));
    ASSERT_TRUE(device.Write(frame));
    ASSERT_TRUE(target.WaitForCount(MID_DEV_TEXT, 1));
    feed.ClosePort();
  }
  GpsRemoveTap(&capture);
  capture.Close();

  const std::string file = testsupport::ReadFile(path);
  Bytes content(file.begin(), file.end());
  FILE* in = fmemopen(content.data(), content.size(), "rb");
  ASSERT_NE(in, nullptr);
  CaptureReader reader(in);
  ASSERT_TRUE(reader.ReadHeader()) << reader.error();
  Bytes recorded;
  CaptureRecord record;
  while (reader.Next(record) == CaptureStatus::Record)
    recorded.insert(recorded.end(), record.bytes.begin(), record.bytes.end());
  std::fclose(in);
  // Exactly the binary frame: no byte of the NMEA before the switch.
  EXPECT_EQ(std::string(recorded.begin(), recorded.end()), std::string(frame.begin(), frame.end()));
}

// A tap added while the port already talks binary (recording started from the
// window) begins with a whole frame, never with the tail of one; a tap taken
// away is out of use as soon as the call returns and may go at once.
TEST(CaptureSession, SinkSetDuringTheSessionStartsWithAWholeFrame) {
  testsupport::PortFolder folder;
  testsupport::PtyDevice device(folder, kPort);
  ASSERT_TRUE(device.ok());
  feedtest::RecordingTarget target;
  CGpsFeed feed;
  feed.SetNotifyWindow(&target);
  ASSERT_EQ(feed.OpenPort(kPort, 57600, 4800, 0), 0u);
  ASSERT_TRUE(device.ReadUntilContains("$PKRL100,"));

  const Bytes cut = testsupport::MakeFrame(testsupport::TextPayload(MID_DEV_TEXT, "cut in two"));
  const Bytes whole = testsupport::MakeFrame(testsupport::TextPayload(MID_DEV_TEXT, "whole"));
  const Bytes head(cut.begin(), cut.begin() + static_cast<long>(cut.size() / 2));
  const Bytes tail(cut.begin() + static_cast<long>(cut.size() / 2), cut.end());
  uint64_t read = BytesRead();
  ASSERT_TRUE(device.Write(head));
  ASSERT_TRUE(WaitForBytes(read, head.size()));
  auto sink = std::make_unique<KeepingSink>();
  ASSERT_TRUE(GpsAddTap(sink.get()));
  read = BytesRead();
  ASSERT_TRUE(device.Write(tail));
  ASSERT_TRUE(WaitForBytes(read, tail.size()));
  ASSERT_TRUE(device.Write(whole));
  ASSERT_TRUE(target.WaitForCount(MID_DEV_TEXT, 2));
  GpsRemoveTap(sink.get());
  EXPECT_EQ(sink->kept, whole);

  // Frames keep coming while sinks come and go; each goes right after.
  std::thread sender([&] {
    for (int i = 0; i < 200; ++i) device.Write(whole);
  });
  for (int i = 0; i < 50; ++i) {
    auto passing = std::make_unique<KeepingSink>();
    ASSERT_TRUE(GpsAddTap(passing.get()));
    std::this_thread::yield();
    GpsRemoveTap(passing.get());
  }
  sender.join();
  feed.ClosePort();
}

}  // namespace
