// The capture player: everything recorded reaches the store, log and
// notifications through the reader's own dispatch; damage is skipped and
// counted; the index finds any time; seek, pause and the port's place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "feed_fixture.h"
#include "link/capture_file.h"
#include "link/capture_player.h"
#include "link/gps_feed.h"
#include "link/gps_session.h"
#include "link/relay.h"
#include "tests/support/files.h"
#include "tests/support/frames.h"
#include "tests/support/wait.h"

namespace {

using testsupport::Bytes;

constexpr uint64_t kMs = 1'000'000;

// One read of the port: its time and bytes.
struct Read {
  uint64_t timeNs;
  Bytes bytes;
  uint32_t lost = 0;
};

// A record's bytes on disk, header first.
Bytes RecordBytes(const Read& read) {
  uint8_t header[kCaptureRecordHeaderSize];
  CaptureRecordHeader(read.timeNs, read.bytes.data(), static_cast<uint32_t>(read.bytes.size()),
                      read.lost, header);
  Bytes out(header, header + sizeof header);
  out.insert(out.end(), read.bytes.begin(), read.bytes.end());
  return out;
}

Bytes CaptureBytes(const std::vector<Read>& reads) {
  uint8_t header[kCaptureHeaderSize];
  CaptureHeader(header);
  Bytes out(header, header + sizeof header);
  for (const Read& read : reads) {
    const Bytes record = RecordBytes(read);
    out.insert(out.end(), record.begin(), record.end());
  }
  return out;
}

std::string Text(int n) { return "n=" + std::to_string(n); }

Bytes TextFrame(int n) {
  return testsupport::MakeFrame(testsupport::TextPayload(MID_DEV_TEXT, Text(n)));
}

// `count` reads `stepMs` apart, read n holding the text "n=<n>" and, every
// tenth, a navigation record too.
std::vector<Read> TextReads(int count, uint64_t stepMs) {
  std::vector<Read> reads;
  for (int n = 0; n < count; ++n) {
    Bytes bytes = TextFrame(n);
    if (n % 10 == 0) {
      const Bytes nav = testsupport::MakeFrame(feedtest::SampleNavPayload());
      bytes.insert(bytes.end(), nav.begin(), nav.end());
    }
    reads.push_back({1'000'000'000 + n * stepMs * kMs, bytes});
  }
  return reads;
}

// The "n=..." texts of a log, in order.
std::vector<std::string> LoggedTexts(const std::string& path) {
  std::vector<std::string> texts;
  const std::string log = testsupport::ReadFile(path);
  size_t at = 0;
  while ((at = log.find("n=", at)) != std::string::npos) {
    const size_t end = log.find_first_of("\r\n", at);
    texts.push_back(log.substr(at, end - at));
    at = end;
  }
  return texts;
}

std::vector<std::string> Texts(int from, int to) {
  std::vector<std::string> texts;
  for (int n = from; n < to; ++n) texts.push_back(Text(n));
  return texts;
}

bool WaitEnded(const CapturePlayer& player) {
  return testsupport::WaitFor([&] { return player.GetStatus().ended; });
}

class CapturePlayerTest : public ::testing::Test {
 protected:
  std::string Write(const std::vector<Read>& reads) { return WriteBytes(CaptureBytes(reads)); }
  std::string WriteBytes(const Bytes& bytes) {
    const std::string path = dir_.File("c" + std::to_string(files_++) + ".krc");
    EXPECT_TRUE(testsupport::WriteFile(path, bytes));
    return path;
  }
  void Open(CapturePlayer& player, const std::string& path) {
    std::string reason;
    ASSERT_EQ(player.Open(path.c_str(), reason), 0u) << reason;
  }
  void StartLog() { ASSERT_EQ(feed_.OpenLog(log_.c_str()), 0u); }

  testsupport::TempDir dir_;
  int files_ = 0;
  std::string log_ = dir_.File("play.log");
  feedtest::RecordingTarget target_;
  CGpsFeed feed_;
  void SetUp() override { feed_.SetNotifyWindow(&target_); }
  void TearDown() override { feed_.SetNotifyWindow(nullptr); }
};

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

// Keeps each played read handed to it; read by the test once it is no longer the sink.
class PlayedReads : public GpsByteSink {
 public:
  void OnGpsBytes(const uint8_t*, int) override { ++live; }
  void OnPlayedBytes(uint64_t timeNs, const uint8_t* bytes, int count, uint64_t lost) override {
    reads.push_back({timeNs, Bytes(bytes, bytes + count), static_cast<uint32_t>(lost)});
  }
  std::vector<Read> reads;
  int live = 0;
};

// A sink set while a capture plays gets the played reads with their times,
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
  GpsSetByteSink(&sink);
  player.SetPaused(false);
  ASSERT_TRUE(WaitEnded(player));
  GpsSetByteSink(nullptr);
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
