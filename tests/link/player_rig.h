// The capture player's tests' common ground: captures written from reads,
// the texts they hold, and a fixture with a feed, its log and its notifications.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "feed_fixture.h"
#include "link/capture_file.h"
#include "link/capture_player.h"
#include "link/gps_feed.h"
#include "tests/support/files.h"
#include "tests/support/frames.h"
#include "tests/support/wait.h"

namespace playertest {

using testsupport::Bytes;

constexpr uint64_t kMs = 1'000'000;

// One read of the port: its time and bytes.
struct Read {
  uint64_t timeNs;
  Bytes bytes;
  uint32_t lost = 0;
};

// A record's bytes on disk, header first.
inline Bytes RecordBytes(const Read& read) {
  uint8_t header[kCaptureRecordHeaderSize];
  CaptureRecordHeader(read.timeNs, read.bytes.data(), static_cast<uint32_t>(read.bytes.size()),
                      read.lost, header);
  Bytes out(header, header + sizeof header);
  out.insert(out.end(), read.bytes.begin(), read.bytes.end());
  return out;
}

inline Bytes CaptureBytes(const std::vector<Read>& reads) {
  uint8_t header[kCaptureHeaderSize];
  CaptureHeader(header);
  Bytes out(header, header + sizeof header);
  for (const Read& read : reads) {
    const Bytes record = RecordBytes(read);
    out.insert(out.end(), record.begin(), record.end());
  }
  return out;
}

inline std::string Text(int n) { return "n=" + std::to_string(n); }

inline Bytes TextFrame(int n) {
  return testsupport::MakeFrame(testsupport::TextPayload(MID_DEV_TEXT, Text(n)));
}

// `count` reads `stepMs` apart, read n holding the text "n=<n>" and, every
// tenth, a navigation record too.
inline std::vector<Read> TextReads(int count, uint64_t stepMs) {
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
inline std::vector<std::string> LoggedTexts(const std::string& path) {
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

inline std::vector<std::string> Texts(int from, int to) {
  std::vector<std::string> texts;
  for (int n = from; n < to; ++n) texts.push_back(Text(n));
  return texts;
}

inline bool WaitEnded(const CapturePlayer& player) {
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

}  // namespace playertest
