// krel run --capture against the simulated receiver, and krel decode of the
// capture: the same lines as the live log; damaged captures read around the
// damage; a FIFO as the capture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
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
  EXPECT_NE(partial.err.find("read with damage: 1 damaged stretch, "), std::string::npos)
      << partial.err;
  EXPECT_EQ(expected.compare(0, partial.out.size(), partial.out), 0);

  // Three flipped bytes in two places cost the records they fall in, no more:
  // the lines are those of the capture with just those records' bytes taken
  // out as a recorded loss (a gap for the frame decoder).
  ASSERT_GT(whole.size(), 5000u);
  const size_t flips[] = {2000, 2001, 5000};
  Bytes flipped(whole.begin(), whole.end());
  for (size_t at : flips) flipped[at] ^= 0x5A;
  WriteFile(dir.File("flipped.krc"), flipped);
  Bytes holed(whole.begin(), whole.begin() + kCaptureHeaderSize);
  size_t stretches = 0;
  {
    Bytes copy(whole.begin(), whole.end());
    FILE* in = fmemopen(copy.data(), copy.size(), "rb");
    ASSERT_NE(in, nullptr);
    CaptureReader reader(in);
    ASSERT_TRUE(reader.ReadHeader());
    CaptureRecord record;
    size_t offset = kCaptureHeaderSize;
    bool lastHit = false;
    while (reader.Next(record) == CaptureStatus::Record) {
      const size_t next = offset + kCaptureRecordHeaderSize + record.bytes.size();
      bool hit = false;
      for (size_t at : flips) hit = hit || (at >= offset && at < next);
      if (hit && !lastHit) ++stretches;
      lastHit = hit;
      const uint32_t size = static_cast<uint32_t>(record.bytes.size());
      uint8_t header[kCaptureRecordHeaderSize];
      CaptureRecordHeader(record.timeNs, record.bytes.data(), hit ? 0 : size,
                          hit ? size : record.lost, header);
      holed.insert(holed.end(), header, header + sizeof header);
      if (!hit) holed.insert(holed.end(), record.bytes.begin(), record.bytes.end());
      offset = next;
    }
    std::fclose(in);
  }
  WriteFile(dir.File("holed.krc"), holed);
  const RunResult reference = RunKrel({"decode", dir.File("holed.krc")});
  EXPECT_EQ(reference.exitCode, 0) << reference.err;
  const RunResult damaged = RunKrel({"decode", dir.File("flipped.krc")});
  EXPECT_EQ(damaged.exitCode, 1) << damaged.err;
  EXPECT_NE(damaged.err.find("read with damage: " + std::to_string(stretches) +
                             (stretches == 1 ? " damaged stretch, " : " damaged stretches, ")),
            std::string::npos)
      << damaged.err;
  EXPECT_EQ(damaged.out, reference.out);
  EXPECT_NE(damaged.out, "");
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
