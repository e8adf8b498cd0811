// A capture made on a live session starts at the switch to binary: what the
// receiver sent in NMEA before it is read by the session but not recorded.
#include <gtest/gtest.h>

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

TEST(CaptureSession, FirstRecordComesAfterTheSwitchSentence) {
  testsupport::PortFolder folder;
  testsupport::PtyDevice device(folder, kPort);
  ASSERT_TRUE(device.ok());
  testsupport::TempDir dir;
  const std::string path = dir.File("c.krc");
  CaptureWriter capture;
  std::string reason;
  ASSERT_EQ(capture.Open(path.c_str(), reason), 0u) << reason;
  GpsSetByteSink(&capture);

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
  GpsSetByteSink(nullptr);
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

}  // namespace
