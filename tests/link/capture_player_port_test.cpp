// The capture player in the port's place: the port closes and commands are
// refused while it plays, each end closes once, a byte sink gets the played
// reads; what is not a capture is refused, a damaged header checked, and the
// opening tells its progress.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "link/gps_session.h"
#include "link/relay.h"
#include "player_rig.h"

namespace {

using namespace playertest;

// The player takes the port's place: the open port closes, commands are
// refused and nothing is sent; opening the port again ends the playing.
TEST_F(CapturePlayerTest, TakesThePortsPlace) {
  constexpr int kPort = 7;
  testsupport::PortFolder folder;
  testsupport::PtyDevice device(folder, kPort);
  ASSERT_TRUE(device.ok());
  ASSERT_EQ(feed_.OpenPort(kPort, 57600, 4800, 0), 0u);
  ASSERT_TRUE(device.ReadUntilContains("$PKRL100,"));
  PollCmd poll{};
  ASSERT_EQ(feed_.SendCommand(MID_POLL_SW_VERSION, &poll, sizeof poll), 0u);

  CapturePlayer player;
  Open(player, Write(TextReads(20, 100)));
  ASSERT_EQ(player.Start(/*paused=*/true), 0u);
  EXPECT_EQ(feed_.m_bPortOpen.load(), 1);
  EXPECT_TRUE(GpsIsPlaying());
  EXPECT_EQ(feed_.SendCommand(MID_POLL_SW_VERSION, &poll, sizeof poll), ERR_COMM);
  EXPECT_EQ(feed_.SendReset(RESET_HOT), ERR_COMM);

  // A second player replaces the first.
  CapturePlayer other;
  Open(other, Write(TextReads(5, 100)));
  other.SetSpeed(0);
  ASSERT_EQ(other.Start(), 0u);
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_EQ(CapturePlayer::Active(), &other);
  ASSERT_TRUE(WaitEnded(other));

  ASSERT_EQ(feed_.OpenPort(kPort, 57600, 4800, 0), 0u);
  EXPECT_FALSE(other.IsPlaying());
  EXPECT_EQ(CapturePlayer::Active(), nullptr);
  EXPECT_FALSE(GpsIsPlaying());
  EXPECT_EQ(feed_.SendCommand(MID_POLL_SW_VERSION, &poll, sizeof poll), 0u);
  feed_.ClosePort();
}

// Whatever ends the playing, the store closes once: the pages are told
// "records cleared" once per close, and the port's place is free again.
TEST_F(CapturePlayerTest, EachEndOfPlayingClosesOnce) {
  const std::string path = Write(TextReads(20, 100));
  struct Case {
    const char* name;
    void (*end)(CGpsFeed& feed, CapturePlayer& player);
  };
  const Case cases[] = {
      {"the port closed", [](CGpsFeed& feed, CapturePlayer&) { feed.ClosePort(); }},
      {"the player stopped", [](CGpsFeed&, CapturePlayer& player) { player.Stop(); }},
  };
  for (const Case& c : cases) {
    CapturePlayer player;
    Open(player, path);
    ASSERT_EQ(player.Start(/*paused=*/true), 0u) << c.name;
    EXPECT_EQ(feed_.Source(), FeedSource::Capture) << c.name;
    target_.Clear();
    c.end(feed_, player);
    EXPECT_EQ(target_.Closings(), 1) << c.name;
    EXPECT_FALSE(player.IsPlaying()) << c.name;
    EXPECT_EQ(feed_.Source(), FeedSource::None) << c.name;
    EXPECT_EQ(feed_.m_bPortOpen.load(), 0) << c.name;
    EXPECT_FALSE(GpsIsPlaying()) << c.name;
    // Closing what is closed tells nothing more.
    feed_.ClosePort();
    EXPECT_EQ(target_.Closings(), 1) << c.name;
  }
}

// Keeps each played read told to it; read by the test once it is no longer a tap.
class PlayedReads : public ReceiverTap {
 public:
  void OnBytes(const TapBytes& read) override {
    if (!read.played) {
      ++live;
      return;
    }
    reads.push_back({read.timeNs, Bytes(read.bytes, read.bytes + read.count),
                     static_cast<uint32_t>(read.lost)});
  }
  std::vector<Read> reads;
  int live = 0;
};

// A tap added while a capture plays gets the played reads with their times,
// from the first one that starts between two frames; a recorded loss and a
// damaged stretch behind it come as losses before the next read.
TEST_F(CapturePlayerTest, ASinkGetsThePlayedReadsFromAFrameStart) {
  std::vector<Read> reads = TextReads(40, 100);
  // Frame 21 starts in read 20: read 21 begins inside it.
  const Bytes frame21 = TextFrame(21);
  reads[20].bytes.insert(reads[20].bytes.end(), frame21.begin(), frame21.begin() + 3);
  reads[21].bytes.assign(frame21.begin() + 3, frame21.end());
  reads[25].lost = 9;
  Bytes file = CaptureBytes(reads);
  size_t offset = kCaptureHeaderSize;
  for (int i = 0; i < 30; ++i) offset += RecordBytes(reads[i]).size();
  const uint64_t damagedSize = RecordBytes(reads[30]).size();
  file[offset + kCaptureRecordHeaderSize] ^= 0xFF;  // read 30 damaged

  CapturePlayer player;
  Open(player, WriteBytes(file));
  player.SetSpeed(0);
  ASSERT_EQ(player.Start(/*paused=*/true), 0u);
  player.Seek(2'000 * kMs);  // up to read 20, in the middle of frame 21
  PlayedReads sink;
  ASSERT_TRUE(GpsAddTap(&sink));
  player.SetPaused(false);
  ASSERT_TRUE(WaitEnded(player));
  GpsRemoveTap(&sink);
  player.Stop();

  std::vector<Read> expected(reads.begin() + 22, reads.end());
  expected.erase(expected.begin() + (30 - 22));
  expected[31 - 23].lost = static_cast<uint32_t>(damagedSize);
  ASSERT_EQ(sink.reads.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sink.reads[i].timeNs, expected[i].timeNs);
    EXPECT_EQ(sink.reads[i].bytes, expected[i].bytes);
    EXPECT_EQ(sink.reads[i].lost, expected[i].lost);
  }
  EXPECT_EQ(sink.live, 0);
}

TEST_F(CapturePlayerTest, RefusesWhatIsNotACapture) {
  CapturePlayer player;
  std::string reason;
  EXPECT_EQ(player.Open(dir_.File("missing.krc").c_str(), reason), ERR_OS_FAILED);
  EXPECT_NE(reason.find("cannot open"), std::string::npos) << reason;
  const std::string plain = WriteBytes(TextFrame(1));
  EXPECT_EQ(player.Open(plain.c_str(), reason), ERR_OS_FAILED);
  EXPECT_NE(reason.find("not a capture"), std::string::npos) << reason;
  EXPECT_EQ(player.Start(), ERR_OS_FAILED);
  EXPECT_FALSE(player.IsPlaying());
}

// As krel reads it: a header whose magic took a flipped bit is a capture when
// the records behind it check, opened with a warning and played whole; a
// plain stream that merely starts like the magic is refused.
TEST_F(CapturePlayerTest, DamagedHeaderOpensWhenItsRecordsCheck) {
  const std::vector<Read> reads = TextReads(20, 10);
  Bytes oneBit = CaptureBytes(reads);
  oneBit[2] ^= 0x10;
  Bytes similar = {'K', 'R', 'E', 'L', 'C', 'A', 'P', 0x1B, 1, 0, 16, 0, 0, 0, 0, 0};
  for (const Read& read : reads)
    similar.insert(similar.end(), read.bytes.begin(), read.bytes.end());
  struct Case {
    const char* name;
    Bytes bytes;
    bool opens;
    std::string said;  // the warning, or the start of why not
  };
  const Case cases[] = {
      {"intact", CaptureBytes(reads), true, ""},
      {"one bit of the magic", oneBit, true,
       "the capture header is damaged (1 bit of its magic differs); read as a capture, since the "
       "records behind it check"},
      {"plain stream like the magic", similar, false, "not a capture file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturePlayer player;
    std::string reason;
    const std::string path = WriteBytes(c.bytes);
    ASSERT_EQ(player.Open(path.c_str(), reason) == 0, c.opens) << reason;
    if (!c.opens) {
      EXPECT_EQ(reason.rfind(c.said, 0), 0u) << reason;
      continue;
    }
    EXPECT_EQ(player.warning(), c.said);
    ASSERT_EQ(player.Start(), 0u);
    player.SetSpeed(0);
    ASSERT_TRUE(WaitEnded(player));
    const CapturePlayer::Status status = player.GetStatus();
    EXPECT_EQ(status.records, reads.size());
    EXPECT_EQ(status.frames.frames[MID_DEV_TEXT], reads.size());
    EXPECT_EQ(status.damagedStretches, 0u);
    player.Stop();
  }
}

// Open tells how far its one pass has got, also inside one long damaged
// stretch (a sparse file: records, 4 GiB of zeros, records), and stops when
// asked, leaving nothing open.
TEST_F(CapturePlayerTest, OpenTellsItsProgressAndCanBeCancelled) {
  const std::vector<Read> reads = TextReads(10, 10);
  const std::string path = Write(reads);
  CapturePlayer small;
  CaptureOpenProgress whole;
  std::string reason;
  ASSERT_EQ(small.Open(path.c_str(), reason, &whole), 0u) << reason;
  EXPECT_EQ(whole.done.load(), CaptureBytes(reads).size());
  EXPECT_EQ(whole.total.load(), whole.done.load());

  const std::string huge = Write(reads);
  ASSERT_EQ(truncate(huge.c_str(), 4LL << 30), 0) << std::strerror(errno);
  CapturePlayer player;
  CaptureOpenProgress progress;
  uint32_t result = 0;
  std::thread open([&] { result = player.Open(huge.c_str(), reason, &progress); });
  // Under way inside the damage; then asked to stop.
  const bool moved = testsupport::WaitFor(
      [&] { return progress.done > CaptureBytes(reads).size() + kCaptureProgressBytes; });
  progress.cancel = true;
  open.join();
  ASSERT_TRUE(moved);
  EXPECT_EQ(progress.total.load(), 4ull << 30);
  EXPECT_EQ(result, ERR_OS_FAILED);
  EXPECT_EQ(reason, kCaptureOpenCancelled);
  EXPECT_LT(progress.done.load(), progress.total.load());
  EXPECT_EQ(player.path(), "");
  EXPECT_EQ(player.Start(), ERR_OS_FAILED);
  EXPECT_FALSE(player.IsPlaying());
}

}  // namespace
