// The log file: its exact bytes, replacing, the second open, refused writers,
// a medium that fills up or fails otherwise, and lines written while the log
// opens and closes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "feed_fixture.h"
#include "link/gps_feed.h"
#include "link/relay.h"

namespace {

using testsupport::ReadFile;

std::string Stamp(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%m/%d/%Y %H:%M:%S", &local);
  return text;
}

// The stamps the clock can have shown between `before` and `after`.
std::vector<std::string> Stamps(std::time_t before, std::time_t after) {
  std::vector<std::string> stamps;
  for (std::time_t t = before; t <= after; ++t) stamps.push_back(Stamp(t));
  return stamps;
}

bool OneOf(const std::string& text, const std::vector<std::string>& choices) {
  for (const std::string& c : choices)
    if (text == c) return true;
  return false;
}

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(g_pGpsFeed, &feed_); }
  testsupport::TempDir dir_;
  CGpsFeed feed_;
};

TEST_F(LogFile, ShortSessionExactBytes) {
  const std::string path = dir_.File("session.log");
  std::time_t openBefore = std::time(nullptr);
  ASSERT_EQ(feed_.OpenLog(path.c_str()), 0u);
  std::time_t openAfter = std::time(nullptr);

  NavMsg nav = feedtest::SampleNav();
  OnDecodedMessage(MID_NAV, &nav, sizeof nav);
  VisibleListMsg visible{};
  visible.count = 2;
  visible.sv[0] = {5, 123, 45};
  visible.sv[1] = {12, 7, 80};
  OnDecodedMessage(MID_VISIBLE_LIST, &visible, 2 + 5 * 2);
  uint8_t noText = 0;
  OnDecodedMessage(3, &noText, 1);  // a message without text adds nothing
  feedtest::DispatchText("PQ\r\nR");

  std::time_t closeBefore = std::time(nullptr);
  feed_.CloseLog();
  std::time_t closeAfter = std::time(nullptr);
  EXPECT_FALSE(feed_.m_logFile.IsOpen());

  const std::string body =
      "2,1,-2,3,1.000,-1.000,0.000,4,1.0,0,1200,123456,7,0,0,0,0,0,0,0,0,0,0,0,0\r\n"
      "Visible List\nSVID:05  Az:123  El:045\nSVID:12  Az:007  El:080\n\r\n"
      "PQ  R\r\n";
  const std::string opening = "TorvexDemo Version " MIRAVO_VERSION " log file opened ";
  const std::string closing = "\r\nLog file closed ";
  std::string log = ReadFile(path);

  ASSERT_EQ(log.compare(0, opening.size(), opening), 0) << log;
  size_t stampEnd = log.find("\r\n\r\n");
  ASSERT_NE(stampEnd, std::string::npos);
  EXPECT_TRUE(
      OneOf(log.substr(opening.size(), stampEnd - opening.size()), Stamps(openBefore, openAfter)))
      << log.substr(0, stampEnd);
  std::string rest = log.substr(stampEnd + 4);
  ASSERT_EQ(rest.compare(0, body.size(), body), 0) << rest;
  rest = rest.substr(body.size());
  ASSERT_EQ(rest.compare(0, closing.size(), closing), 0) << rest;
  ASSERT_GE(rest.size(), closing.size() + 2);
  EXPECT_EQ(rest.substr(rest.size() - 2), "\r\n");
  EXPECT_TRUE(OneOf(rest.substr(closing.size(), rest.size() - closing.size() - 2),
                    Stamps(closeBefore, closeAfter)))
      << rest;

  // Closing again writes nothing.
  feed_.CloseLog();
  EXPECT_EQ(ReadFile(path), log);
}

TEST_F(LogFile, OpeningReplacesTheFile) {
  const std::string path = dir_.File("old.log");
  std::ofstream(path) << std::string(5000, 'o');
  ASSERT_EQ(feed_.OpenLog(path.c_str()), 0u);
  feed_.CloseLog();
  std::string log = ReadFile(path);
  EXPECT_EQ(log.rfind("TorvexDemo Version " MIRAVO_VERSION " log file opened ", 0), 0u);
  EXPECT_EQ(log.find('o' + std::string(3, 'o')), std::string::npos);
  EXPECT_LT(log.size(), 200u);
}

TEST_F(LogFile, SecondOpenClosesTheFirst) {
  const std::string first = dir_.File("first.log");
  const std::string second = dir_.File("second.log");
  ASSERT_EQ(feed_.OpenLog(first.c_str()), 0u);
  feedtest::DispatchText("one");
  ASSERT_EQ(feed_.OpenLog(second.c_str()), 0u);
  feedtest::DispatchText("two");
  feed_.CloseLog();
  std::string a = ReadFile(first);
  std::string b = ReadFile(second);
  EXPECT_NE(a.find("\r\n\r\none\r\n\r\nLog file closed "), std::string::npos) << a;
  EXPECT_EQ(a.find("two"), std::string::npos);
  EXPECT_NE(b.find("\r\n\r\ntwo\r\n\r\nLog file closed "), std::string::npos) << b;
}

TEST_F(LogFile, FailedSecondOpenStillClosesTheFirst) {
  const std::string first = dir_.File("first.log");
  const std::string cases[] = {"", dir_.File("missing/folder/x.log")};
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    ASSERT_EQ(feed_.OpenLog(first.c_str()), 0u);
    EXPECT_EQ(feed_.OpenLog(path.c_str()), ERR_OS_FAILED);
    EXPECT_FALSE(feed_.m_logFile.IsOpen());
    std::string log = ReadFile(first);
    EXPECT_NE(log.find("\r\n\r\n\r\nLog file closed "), std::string::npos) << log;
  }
}

TEST_F(LogFile, OtherWritersAreRefused) {
  const std::string path = dir_.File("shared.log");
  ASSERT_EQ(feed_.OpenLog(path.c_str()), 0u);
  int other = open(path.c_str(), O_WRONLY);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "a writer that asks is refused while open";
  feed_.CloseLog();
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "and let in once closed";

  // Now the other writer holds it: opening fails and leaves its file alone.
  std::string before = ReadFile(path);
  EXPECT_EQ(feed_.OpenLog(path.c_str()), ERR_OS_FAILED);
  EXPECT_FALSE(feed_.m_logFile.IsOpen());
  EXPECT_EQ(ReadFile(path), before);
  close(other);
}

TEST_F(LogFile, PathsThatCannotBeCreatedFail) {
  // A pipe, even with a reader, is refused: a reader that goes would end the program.
  const std::string fifo = dir_.File("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const std::string cases[] = {dir_.File("missing/folder/x.log"), dir_.path(), "", fifo};
  for (const std::string& path : cases) {
    EXPECT_EQ(feed_.OpenLog(path.c_str()), ERR_OS_FAILED) << path;
    EXPECT_FALSE(feed_.m_logFile.IsOpen());
  }
  EXPECT_EQ(feed_.OpenLog(nullptr), ERR_OS_FAILED);
  feed_.CloseLog();  // nothing open: nothing happens
  close(reader);
}

TEST_F(LogFile, FullMediumKeepsRunningReportsOnceAndCounts) {
  ASSERT_EQ(access("/dev/full", W_OK), 0);
  feedtest::RecordingTarget target;
  feed_.SetNotifyWindow(&target);
  // A device is not locked against other writers: another program logging to
  // /dev/full (or /dev/null) at the same time is no reason to refuse.
  int other = open("/dev/full", O_WRONLY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(feed_.OpenLog("/dev/full"), 0u);
  close(other);
  for (int i = 0; i < 100; ++i) feedtest::DispatchText("lost line");
  EXPECT_TRUE(feed_.m_logFile.IsOpen());
  feed_.CloseLog();
  EXPECT_FALSE(feed_.m_logFile.IsOpen());
  // Announced once, with the system's reason; every line counted, the opening
  // and closing ones included, and still known after the close.
  EXPECT_EQ(target.LogFailures(), std::vector<std::string>{std::strerror(ENOSPC)});
  // Lines as a reader of the file counts them: the opening and closing texts
  // end two lines each.
  EXPECT_EQ(feed_.LogLinesLost(), 104u);
  EXPECT_EQ(feed_.LogLinesWritten(), 0u);
  EXPECT_EQ(feed_.LogWriteError(), ENOSPC);
  // The store went on working all along.
  feed_.m_bPortOpen = 1;
  LockData();
  EXPECT_NE(feed_.NextTextLine(), nullptr);
  UnlockData();
  feed_.m_bPortOpen = 0;
  // A new log opens normally and starts with a clean slate.
  const std::string path = dir_.File("after.log");
  EXPECT_EQ(feed_.OpenLog(path.c_str()), 0u);
  feedtest::DispatchText("kept line");
  EXPECT_EQ(feed_.LogLinesWritten(), 3u);  // the opening text's two and this one
  // A message whose text runs over lines (the visible list does) counts each.
  LockData();
  feed_.WriteLogLine("Visible List\nSVID:01");
  UnlockData();
  EXPECT_EQ(feed_.LogLinesWritten(), 5u);
  feed_.CloseLog();
  const std::string written = ReadFile(path);
  EXPECT_EQ(feed_.LogLinesWritten(), std::count(written.begin(), written.end(), '\n'));
  EXPECT_EQ(feed_.LogLinesLost(), 0u);
  EXPECT_EQ(feed_.LogWriteError(), 0);
  EXPECT_EQ(target.LogFailures().size(), 1u);
  EXPECT_NE(ReadFile(path).find("\r\n\r\nkept line\r\n"), std::string::npos);
  feed_.SetNotifyWindow(nullptr);
}

// Writes that fail on a file opened read-only behind the log's back: the
// descriptor is swapped, so the failure is EBADF, not a full medium.
TEST_F(LogFile, WriteFailureOtherThanFullMediumIsReportedWithItsReason) {
  feedtest::RecordingTarget target;
  feed_.SetNotifyWindow(&target);
  const std::string path = dir_.File("swapped.log");
  ASSERT_EQ(feed_.OpenLog(path.c_str()), 0u);
  int readOnly = open(path.c_str(), O_RDONLY);
  ASSERT_GE(readOnly, 0);
  LockData();
  ASSERT_GE(dup2(readOnly, feed_.m_logFile.fd), 0);
  UnlockData();
  close(readOnly);
  feedtest::DispatchText("one");
  feedtest::DispatchText("two");
  EXPECT_EQ(target.LogFailures(), std::vector<std::string>{std::strerror(EBADF)});
  EXPECT_EQ(feed_.LogLinesLost(), 2u);
  EXPECT_EQ(feed_.LogLinesWritten(), 2u);  // the opening text, before the swap
  feed_.CloseLog();
  EXPECT_EQ(feed_.LogLinesLost(), 4u);
  feed_.SetNotifyWindow(nullptr);
}

// The reader thread writes lines while the user opens and closes logs: every
// file starts with its opening line, ends with its closing line, and holds
// only whole lines.
TEST_F(LogFile, LinesDuringOpenAndCloseStayWhole) {
  std::atomic<int> stop{0};
  std::thread reader([&] {
    while (!stop) feedtest::DispatchText("a line of development text");
  });
  for (int i = 0; i < 20; ++i) {
    const std::string path = dir_.File("busy" + std::to_string(i % 3) + ".log");
    ASSERT_EQ(feed_.OpenLog(path.c_str()), 0u);
    std::this_thread::yield();
    feed_.CloseLog();
    std::string log = ReadFile(path);
    ASSERT_EQ(log.rfind("TorvexDemo Version " MIRAVO_VERSION " log file opened ", 0), 0u);
    size_t closing = log.rfind("\r\nLog file closed ");
    ASSERT_NE(closing, std::string::npos);
    size_t start = log.find("\r\n\r\n") + 4;
    std::string lines = log.substr(start, closing - start);
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) EXPECT_EQ(line, "a line of development text\r");
  }
  stop = 1;
  reader.join();
}

}  // namespace
