// krel run --capture against the simulated receiver, and krel decode of the
// capture: the same lines as the live log; damaged captures read around the
// damage; a FIFO as the capture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "link/capture_file.h"
#include "tool_fixture.h"

namespace {

using namespace tooltest;

TEST(KrelCapture, DecodedCaptureGivesTheLiveLogLines) {
  TempDir ports;
  TempDir dir;
  KrelProcess sim(ports.path(), {"sim", "--port", "1", "--rate", "8"});
  ASSERT_TRUE(WaitFor([&] { return IsSymlink(ports.path() + "/COM1"); }));
  const std::string log = dir.File("live.log");
  const std::string capture = dir.File("live.krc");
  ChildOptions options;
  options.error = dir.File("err");
  KrelProcess run(ports.path(), {"run", "--gps", "1", "--log", log, "--capture", capture}, options);
  // Enough of a session: several navigation messages and a visible list.
  ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find("Visible List") != std::string::npos; },
                      4 * kDefaultTimeoutMs));
  // Room for damage in two places further on.
  ASSERT_TRUE(WaitFor([&] { return ReadFile(capture).size() > 8000; }, 4 * kDefaultTimeoutMs));
  EXPECT_EQ(run.Stop(), 0) << ReadFile(dir.File("err"));

  const std::string expected = LogBody(ReadFile(log));
  ASSERT_NE(expected, "?");
  ASSERT_NE(expected.find("\n2,"), std::string::npos);
  const RunResult decoded = RunKrel({"decode", capture});
  EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
  EXPECT_EQ(decoded.err, "");
  EXPECT_EQ(decoded.out, expected);
  // From standard input too.
  EXPECT_EQ(RunKrel({"decode"}, capture).out, expected);

  // Cut short: what was whole is printed, then the fault, exit status 1.
  const std::string whole = ReadFile(capture);
  Bytes cut(whole.begin(), whole.end() - 3);
  WriteFile(dir.File("cut.krc"), cut);
  const RunResult partial = RunKrel({"decode", dir.File("cut.krc")});
  EXPECT_EQ(partial.exitCode, 1);
  EXPECT_NE(partial.err.find("the file ends inside the record's bytes"), std::string::npos)
      << partial.err;
  EXPECT_NE(partial.err.find(" at offset "), std::string::npos) << partial.err;
  EXPECT_NE(partial.err.find("read with damage: 1 damaged stretches"), std::string::npos)
      << partial.err;
  EXPECT_EQ(expected.compare(0, partial.out.size(), partial.out), 0);

  // Three flipped bytes in two places cost the records they fall in, no more:
  // every line printed is one of the session's, in order, and few are missing.
  ASSERT_GT(whole.size(), 5000u);
  Bytes flipped(whole.begin(), whole.end());
  for (size_t at : {2000, 2001, 5000}) flipped[at] ^= 0x5A;
  WriteFile(dir.File("flipped.krc"), flipped);
  const RunResult damaged = RunKrel({"decode", dir.File("flipped.krc")});
  EXPECT_EQ(damaged.exitCode, 1) << damaged.err;
  EXPECT_NE(damaged.err.find("read with damage: 2 damaged stretches"), std::string::npos)
      << damaged.err;
  size_t from = 0, lines = 0, missing = 0;
  for (size_t at = 0, end; at < damaged.out.size(); at = end + 1) {
    end = damaged.out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = damaged.out.substr(at, end + 1 - at);
    const size_t found = expected.find(line, from);
    ASSERT_NE(found, std::string::npos) << "not the session's, or out of order: " << line;
    missing += static_cast<size_t>(std::count(expected.begin() + static_cast<long>(from),
                                              expected.begin() + static_cast<long>(found), '\n'));
    from = found + line.size();
    ++lines;
  }
  missing += static_cast<size_t>(
      std::count(expected.begin() + static_cast<long>(from), expected.end(), '\n'));
  EXPECT_GT(lines, 0u);
  EXPECT_LE(missing, 8u) << damaged.err;
}

// The capture's medium fails mid-run (a pipe whose reader goes, as a disk that
// fills): one message, the run and its log go on, exit status 1 at the end.
TEST(KrelCapture, WriteErrorStopsOnlyTheCapture) {
  TempDir ports;
  TempDir dir;
  KrelProcess sim(ports.path(), {"sim", "--port", "1", "--rate", "8"});
  ASSERT_TRUE(WaitFor([&] { return IsSymlink(ports.path() + "/COM1"); }));
  const std::string fifo = dir.File("capture.pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(readEnd, 0);
  const std::string log = dir.File("live.log");
  const std::string err = dir.File("err");
  ChildOptions options;
  options.error = err;
  KrelProcess run(ports.path(), {"run", "--gps", "1", "--log", log, "--capture", fifo}, options);
  // The header and the first reads arrive, then the reader goes away.
  Bytes got;
  ASSERT_TRUE(WaitFor(
      [&] {
        uint8_t buf[4096];
        const ssize_t n = read(readEnd, buf, sizeof buf);
        if (n > 0) got.insert(got.end(), buf, buf + n);
        return got.size() > 16 + 20;
      },
      4 * kDefaultTimeoutMs));
  close(readEnd);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(err).find("stopped") != std::string::npos; },
                      4 * kDefaultTimeoutMs));
  const size_t lines = ReadFile(log).size();
  ASSERT_TRUE(WaitFor([&] { return ReadFile(log).size() > lines; }, 4 * kDefaultTimeoutMs));
  EXPECT_EQ(run.Stop(), 1);
  const std::string text = ReadFile(err);
  EXPECT_NE(text.find("krel run: capture to '" + fifo +
                      "' stopped: Broken pipe; what was "
                      "recorded before is kept\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("stopped"), text.rfind("stopped")) << "said once";
}

// A FIFO that nobody reads: krel run says it waits for a reader, and the stop
// signals still end the wait (exit status 2, the capture could not be opened).
// Once a reader comes, the run goes on and the capture flows to it.
TEST(KrelCapture, FifoWithoutAReaderIsWaitedForWithTheSignalsWorking) {
  TempDir ports;
  TempDir dir;
  const std::string fifo = dir.File("capture.pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string waiting = "krel run: waiting for a reader of the capture FIFO '" + fifo + "'\n";
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    ChildOptions options;
    options.error = dir.File("err");
    KrelProcess run(ports.path(), {"run", "--gps", "1", "--capture", fifo}, options);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(dir.File("err")) == waiting; }))
        << ReadFile(dir.File("err"));
    run.Signal(signal);
    EXPECT_EQ(run.Wait(), 2);
    EXPECT_EQ(ReadFile(dir.File("err")),
              waiting + "krel run: stopped while waiting for a reader of '" + fifo + "'\n");
  }

  KrelProcess sim(ports.path(), {"sim", "--port", "1", "--rate", "8"});
  ASSERT_TRUE(WaitFor([&] { return IsSymlink(ports.path() + "/COM1"); }));
  ChildOptions options;
  options.error = dir.File("err");
  KrelProcess run(ports.path(), {"run", "--gps", "1", "--capture", fifo}, options);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(dir.File("err")) == waiting; }));
  const int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(readEnd, 0);
  std::string got;
  EXPECT_TRUE(WaitFor(
      [&] {
        char buf[4096];
        const ssize_t n = read(readEnd, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        return got.size() > kCaptureHeaderSize + kCaptureRecordHeaderSize;
      },
      4 * kDefaultTimeoutMs));
  EXPECT_EQ(got.compare(0, 7, "KRELCAP"), 0);
  EXPECT_EQ(run.Stop(), 0) << ReadFile(dir.File("err"));
  close(readEnd);
}

TEST(KrelCapture, CaptureThatCannotBeOpenedExitsWithTwo) {
  TempDir ports;
  TempDir dir;
  const RunResult r = RunKrel({"run", "--gps", "1", "--capture", dir.File("no/such/dir/c.krc")});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("could not open capture file"), std::string::npos) << r.err;
  const RunResult missing = RunKrel({"run", "--gps", "1", "--capture"});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("--capture needs a file name"), std::string::npos) << missing.err;
}

}  // namespace
