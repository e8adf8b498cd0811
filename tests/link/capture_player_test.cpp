// The capture player: everything recorded reaches the store, log and
// notifications through the reader's own dispatch; damage is skipped and
// counted; the index finds any time; seek and pause.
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

TEST_F(CapturePlayerTest, AtMaxSpeedEveryMessageReachesLogStoreAndNotifications) {
  CapturePlayer player;
  Open(player, Write(TextReads(60, 100)));
  StartLog();
  player.SetSpeed(0);
  ASSERT_EQ(player.Start(), 0u);
  EXPECT_TRUE(player.IsPlaying());
  EXPECT_EQ(feed_.m_bPortOpen.load(), 1);
  EXPECT_EQ(CapturePlayer::Active(), &player);
  ASSERT_TRUE(WaitEnded(player));
  feed_.CloseLog();

  EXPECT_EQ(LoggedTexts(log_), Texts(0, 60));
  EXPECT_EQ(target_.Count(MID_DEV_TEXT), 60u);
  EXPECT_GE(target_.Count(MID_NAV), 6u);
  const NavMsg nav = feedtest::SampleNav();
  {
    DataLockGuard guard;
    EXPECT_EQ(std::memcmp(&feed_.m_nav, &nav, sizeof nav), 0);
  }
  const CapturePlayer::Status status = player.GetStatus();
  EXPECT_EQ(status.records, 60u);
  EXPECT_EQ(status.positionNs, 5900 * kMs);
  EXPECT_EQ(status.durationNs, 5900 * kMs);
  EXPECT_EQ(status.frames.frames[MID_DEV_TEXT], 60u);
  EXPECT_EQ(status.frames.badChecksum, 0u);

  // Stopping closes as the port closing would.
  player.Stop();
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_EQ(CapturePlayer::Active(), nullptr);
  EXPECT_EQ(feed_.m_bPortOpen.load(), 0);
  EXPECT_FALSE(GpsIsPlaying());
}

// Damage is passed over as the reader reports it, and a frame is never
// spliced from bytes on both sides of a damaged stretch or a recorded loss.
TEST_F(CapturePlayerTest, DamageAndLossAreGapsAndCounted) {
  std::vector<Read> reads = TextReads(30, 100);
  // Frame 10's first half ends read 9; its rest would be in read 10, damaged.
  const Bytes frame10 = TextFrame(10);
  const size_t half = frame10.size() / 2;
  reads[9].bytes.insert(reads[9].bytes.end(), frame10.begin(), frame10.begin() + half);
  reads[10].bytes = Bytes(frame10.begin() + half, frame10.end());
  // Frame 20 starts in read 19; read 20, after a loss, holds its end.
  const Bytes frame20 = TextFrame(20);
  reads[19].bytes.insert(reads[19].bytes.end(), frame20.begin(), frame20.begin() + half);
  reads[20].bytes = Bytes(frame20.begin() + half, frame20.end());
  reads[20].lost = 7;
  Bytes file = CaptureBytes(reads);
  // Damage read 10's bytes: its checksum no longer matches.
  size_t offset = kCaptureHeaderSize;
  for (int i = 0; i < 10; ++i) offset += RecordBytes(reads[i]).size();
  const uint64_t damagedSize = RecordBytes(reads[10]).size();
  file[offset + kCaptureRecordHeaderSize] ^= 0xFF;

  CapturePlayer player;
  Open(player, WriteBytes(file));
  EXPECT_EQ(player.indexDamagedStretches(), 1u);
  EXPECT_EQ(player.indexSkippedBytes(), damagedSize);
  StartLog();
  player.SetSpeed(0);
  ASSERT_EQ(player.Start(), 0u);
  ASSERT_TRUE(WaitEnded(player));
  feed_.CloseLog();

  std::vector<std::string> expected = Texts(0, 10);
  for (const std::string& t : Texts(11, 20)) expected.push_back(t);
  for (const std::string& t : Texts(21, 30)) expected.push_back(t);
  EXPECT_EQ(LoggedTexts(log_), expected);
  const CapturePlayer::Status status = player.GetStatus();
  EXPECT_EQ(status.damagedStretches, 1u);
  EXPECT_EQ(status.skippedBytes, damagedSize);
  EXPECT_EQ(status.lostBytes, 7u);
  EXPECT_EQ(status.records, 29u);
  EXPECT_TRUE(status.error.empty());
}

// One entry per half second of capture time, each pointing at a record of
// that time; a very long capture keeps the index within its bound.
TEST_F(CapturePlayerTest, IndexHasAnEntryPerStepAndStaysBounded) {
  struct Case {
    const char* name;
    int records;
    uint64_t stepMs;
    size_t entries;
    uint64_t entryStepMs;
  };
  const Case cases[] = {
      {"ten reads a second", 200, 100, 40, 500},
      {"reads a second apart", 30, 1000, 30, 1000},
      {"a long capture thinned", 40000, 250, 10000, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Read> reads;
    for (int n = 0; n < c.records; ++n)
      reads.push_back({n * c.stepMs * kMs, Bytes{static_cast<uint8_t>(n)}});
    CapturePlayer player;
    Open(player, Write(reads));
    const std::vector<CaptureIndexEntry>& index = player.index();
    ASSERT_EQ(index.size(), c.entries);
    EXPECT_LE(index.size(), kCaptureIndexMax);
    FILE* in = std::fopen(player.path().c_str(), "rb");
    ASSERT_NE(in, nullptr);
    CaptureReader reader(in);
    ASSERT_TRUE(reader.ReadHeader());
    for (size_t i = 0; i < index.size(); ++i) {
      EXPECT_EQ(index[i].timeNs, i * c.entryStepMs * kMs);
      ASSERT_TRUE(reader.Resume(index[i].offset, index[i].records, index[i].lastTimeNs));
      CaptureRecord record;
      ASSERT_EQ(reader.Next(record), CaptureStatus::Record);
      EXPECT_EQ(record.timeNs, index[i].timeNs);
      EXPECT_EQ(reader.records(), index[i].records + 1);
    }
    std::fclose(in);
  }
}

// A seek starts the frame receiver afresh at the place asked for: what was
// recorded there (from the index entry before it) is what plays next, and the
// store holds nothing from before.
TEST_F(CapturePlayerTest, SeekPlaysOnFromThePlaceAskedFor) {
  CapturePlayer player;
  Open(player, Write(TextReads(200, 100)));
  player.SetSpeed(0);
  ASSERT_EQ(player.Start(/*paused=*/false), 0u);
  ASSERT_TRUE(WaitEnded(player));
  player.SetPaused(true);
  {
    DataLockGuard guard;
    ASSERT_NE(feed_.m_nav.week, 0);
  }
  // Paused, the seek still shows what was recorded up to the place: from the
  // index entry at 10.0 s, two seconds before, to 12.3 s.
  StartLog();
  target_.Clear();
  player.Seek(12'300 * kMs);
  EXPECT_EQ(LoggedTexts(log_), Texts(100, 124));
  const std::vector<uint32_t> mids = target_.Mids();
  ASSERT_GE(mids.size(), 3u);
  // The fix from before is cleared first, then those recorded from 10 s come.
  EXPECT_EQ(mids[0], MID_NAV);
  EXPECT_EQ(mids[1], MID_TRACKER);
  EXPECT_EQ(target_.Count(MID_NAV), 1u + 3u);  // the clearing, then 10, 11 and 12 s
  EXPECT_EQ(player.GetStatus().positionNs, 12'300 * kMs);
  EXPECT_FALSE(player.GetStatus().ended);
  player.SetPaused(false);
  ASSERT_TRUE(WaitEnded(player));
  feed_.CloseLog();
  EXPECT_EQ(LoggedTexts(log_), Texts(100, 200));

  // Play after the end starts over.
  StartLog();
  player.SetPaused(false);
  ASSERT_TRUE(testsupport::WaitFor([&] { return LoggedTexts(log_).size() == 200u; }));
  ASSERT_TRUE(WaitEnded(player));
  feed_.CloseLog();
  EXPECT_EQ(LoggedTexts(log_), Texts(0, 200));
}

// Paced by the recorded times: paused, nothing more is played.
TEST_F(CapturePlayerTest, PauseHoldsAndPlayGoesOn) {
  CapturePlayer player;
  Open(player, Write(TextReads(40, 100)));
  player.SetSpeed(2);
  ASSERT_EQ(player.Start(), 0u);
  ASSERT_TRUE(testsupport::WaitFor([&] { return player.GetStatus().records >= 3; }));
  player.SetPaused(true);
  const CapturePlayer::Status paused = player.GetStatus();
  EXPECT_TRUE(paused.paused);
  // Not a timing bet: a held player passes whatever the wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(player.GetStatus().records, paused.records);
  EXPECT_EQ(player.GetStatus().positionNs, paused.positionNs);
  EXPECT_LT(paused.records, 40u);
  player.SetSpeed(64);
  player.SetPaused(false);
  ASSERT_TRUE(WaitEnded(player));
  EXPECT_EQ(player.GetStatus().records, 40u);
  EXPECT_EQ(target_.Count(MID_DEV_TEXT), 40u);
}

// A pause that comes while a record is being handed on (to a window slow to
// take its notifications) holds from the end of that record: what the status
// says at the pause is what it keeps, and what was told is all there is.
TEST_F(CapturePlayerTest, PauseDuringARecordHoldsFromItsEnd) {
  class SlowTarget : public feedtest::RecordingTarget {
   public:
    void PostGpsData(uint32_t mid) override {
      RecordingTarget::PostGpsData(mid);
      // The second text: a record the loop plays (the first is shown by the
      // start's own seek), taken in slowly.
      if (mid == MID_DEV_TEXT && Count(MID_DEV_TEXT) == 2) {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    }
    std::atomic<bool> inside{false};
  } slow;
  feed_.SetNotifyWindow(&slow);
  CapturePlayer player;
  Open(player, Write(TextReads(20, 50)));
  ASSERT_EQ(player.Start(), 0u);
  ASSERT_TRUE(testsupport::WaitFor([&] { return slow.inside.load(); }));
  player.SetPaused(true);
  const CapturePlayer::Status paused = player.GetStatus();
  EXPECT_EQ(paused.records, 2u) << "the record in hand counts once the pause is in force";
  EXPECT_EQ(slow.Count(MID_DEV_TEXT), 2u);
  // Not a timing bet: a held player passes whatever the wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(player.GetStatus().records, paused.records);
  EXPECT_EQ(player.GetStatus().positionNs, paused.positionNs);
  EXPECT_EQ(slow.Count(MID_DEV_TEXT), 2u);
  player.Stop();
  feed_.SetNotifyWindow(&target_);
}

}  // namespace
