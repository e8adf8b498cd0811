// krel run --capture against the simulated receiver, and krel decode of the
// capture: the same lines as the live log; damaged captures refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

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

  // Cut short: what was whole is printed, then the fault, exit status 2.
  const std::string whole = ReadFile(capture);
  Bytes cut(whole.begin(), whole.end() - 3);
  WriteFile(dir.File("cut.krc"), cut);
  const RunResult partial = RunKrel({"decode", dir.File("cut.krc")});
  EXPECT_EQ(partial.exitCode, 2);
  EXPECT_NE(partial.err.find("the file ends inside the record's bytes"), std::string::npos)
      << partial.err;
  EXPECT_NE(partial.err.find(" at offset "), std::string::npos) << partial.err;
  EXPECT_EQ(expected.compare(0, partial.out.size(), partial.out), 0);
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
