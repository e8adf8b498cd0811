// krel run as a program: against a pseudo-terminal receiver, with a log file,
// stopped by SIGTERM; and its refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace {

using namespace tooltest;

// Closing the port, the log and the threads takes a moment on a loaded machine.
constexpr int kExitMs = 15000;

ChildOptions ErrorTo(const std::string& errPath) {
  ChildOptions options;
  options.error = errPath;
  return options;
}

std::vector<std::string> RunArgs(const std::vector<std::string>& args) {
  std::vector<std::string> runArgs = {"run"};
  runArgs.insert(runArgs.end(), args.begin(), args.end());
  return runArgs;
}

// krel run as a child in the test's ports folder, its standard error going to a file.
class RunProcess : public ChildProcess {
 public:
  RunProcess(const std::vector<std::string>& args, const std::string& errPath)
      : ChildProcess(KrelCommand(RunArgs(args)), ErrorTo(errPath)) {}
};

// The sentence the program sends when it opens the port at 57600.
const char kSwitch57600[] = "$PKRL100,0,57600,8,1,0*";

TEST(KrelRun, RunsUntilSigtermAndClosesInOrder) {
  PortFolder folder;
  PtyDevice device(folder, 3);
  ASSERT_TRUE(device.ok());
  TempDir dir;
  const std::string log = dir.File("run.log");
  const std::string err = dir.File("stderr.txt");
  RunProcess run({"--gps", "3", "--log", log, "--verbose", "--reset-on-close"}, err);

  ASSERT_TRUE(device.ReadUntilContains(kSwitch57600));
  ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find("log file opened") != std::string::npos; }));
  ASSERT_TRUE(WaitFor([&] { return device.Speed() == static_cast<speed_t>(B57600); }));
  device.Consume();

  std::vector<uint8_t> text = {255};
  for (char c : std::string("ready")) text.push_back(static_cast<uint8_t>(c));
  ASSERT_TRUE(device.WriteFrame(text));
  ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find("\r\nready\r\n") != std::string::npos; }));
  ASSERT_TRUE(WaitFor([&] { return ReadFile(err).find("mid 255\n") != std::string::npos; }));

  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(kExitMs), 0);
  // The switch back to NMEA went out before the port closed (0x81 = message 129).
  ASSERT_TRUE(device.ReadUntilSize(8 + 24));
  EXPECT_EQ(static_cast<uint8_t>(device.received()[4]), 0x81);
  std::string content = ReadFile(log);
  size_t closing = content.rfind("\r\n\r\nLog file closed ");
  ASSERT_NE(closing, std::string::npos) << content;
  EXPECT_EQ(content.substr(content.size() - 2), "\r\n");
  EXPECT_EQ(content.find("\r\n", closing + 4), content.size() - 2);
}

std::vector<uint8_t> TextPayload(const std::string& text) {
  std::vector<uint8_t> payload = {255};
  payload.insert(payload.end(), text.begin(), text.end());
  return payload;
}

// The receiver answers the switch at once: that first frame is logged and
// relayed, since the log and the AUX port open before the receiver does.
TEST(KrelRun, FirstFrameAfterTheSwitchIsLoggedAndRelayed) {
  PortFolder folder;
  PtyDevice device(folder, 3);
  PtyDevice client(folder, 4);
  ASSERT_TRUE(device.ok());
  ASSERT_TRUE(client.ok());
  TempDir dir;
  const std::string log = dir.File("run.log");
  RunProcess run({"--gps", "3", "--log", log, "--aux", "4"}, dir.File("err"));

  ASSERT_TRUE(device.ReadUntilContains(kSwitch57600));
  ASSERT_TRUE(device.WriteFrame(TextPayload("first")));
  const std::string frame = [] {
    std::vector<uint8_t> f = MakeFrame(TextPayload("first"));
    return std::string(f.begin(), f.end());
  }();
  EXPECT_TRUE(client.ReadUntilContains(frame)) << "relayed";
  EXPECT_TRUE(WaitFor([&] { return ReadFile(log).find("\r\nfirst\r\n") != std::string::npos; }))
      << ReadFile(log);
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(kExitMs), 0);
}

// A log on a full medium: one warning with the reason, the session goes on,
// and the end says how many lines were lost, with exit code 1.
TEST(KrelRun, LogOnAFullMediumWarnsOnceAndExitsWithOne) {
  ASSERT_EQ(access("/dev/full", W_OK), 0);
  PortFolder folder;
  PtyDevice device(folder, 6);
  ASSERT_TRUE(device.ok());
  TempDir dir;
  const std::string err = dir.File("err.txt");
  RunProcess run({"--gps", "6", "--log", "/dev/full", "--verbose"}, err);
  ASSERT_TRUE(device.ReadUntilContains(kSwitch57600));
  for (const char* text : {"one", "two", "three"})
    ASSERT_TRUE(device.WriteFrame(TextPayload(text)));
  auto count = [](const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
      ++n;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return count(ReadFile(err), "mid 255\n") == 3; })) << ReadFile(err);
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(kExitMs), 1);
  const std::string text = ReadFile(err);
  EXPECT_EQ(count(text, "warning"), 1u) << text;
  EXPECT_NE(text.find("'/dev/full': " + std::string(std::strerror(ENOSPC))), std::string::npos)
      << text;
  // The lines of the file that was not written: the opening text's two, three
  // messages and the closing text's two.
  EXPECT_NE(text.find("krel run: 7 log lines lost\n"), std::string::npos) << text;
}

TEST(KrelRun, SigintAlsoEndsWithExitZero) {
  PortFolder folder;
  PtyDevice device(folder, 2);
  ASSERT_TRUE(device.ok());
  TempDir dir;
  RunProcess run({"--gps", "2", "--baud", "115200", "--nmea-baud", "9600"}, dir.File("err"));
  ASSERT_TRUE(device.ReadUntilContains("$PKRL100,0,115200,8,1,0*"));
  ASSERT_TRUE(WaitFor([&] { return device.Speed() == static_cast<speed_t>(B115200); }));
  run.Signal(SIGINT);
  EXPECT_EQ(run.Wait(kExitMs), 0);
  device.Consume();
  EXPECT_EQ(device.ReadAvailable(), "") << "no switch back without --reset-on-close";
}

TEST(KrelRun, RefusalsExitWithTwo) {
  PortFolder folder;
  TempDir dir;
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"no port", {}, "--gps N is required"},
      {"port not a number", {"--gps", "x1"}, "--gps needs a number"},
      {"port missing its value", {"--gps"}, "--gps needs a number"},
      {"port zero", {"--gps", "0"}, "port number"},
      {"unknown rate", {"--gps", "1", "--baud", "12345"}, "unsupported baud rate 12345"},
      {"unknown option", {"--gps", "1", "--fast"}, "unknown option '--fast'"},
      {"log without a name", {"--gps", "1", "--log"}, "--log needs a file name"},
      {"stats without seconds", {"--gps", "1", "--stats"}, "--stats needs a number of seconds"},
      {"stats of zero", {"--gps", "1", "--stats", "0"}, "from 0.1 to 86400"},
      {"stats too often", {"--gps", "1", "--stats", "0.05"}, "from 0.1 to 86400"},
      {"stats negative", {"--gps", "1", "--stats", "-1"}, "from 0.1 to 86400"},
      {"port that cannot open",
       {"--gps", "8"},
       "could not open COM8: No such file or directory; there is no link COM8 in the ports folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string err = dir.File("err.txt");
    RunProcess run(c.args, err);
    EXPECT_EQ(run.Wait(kExitMs), 2);
    EXPECT_NE(ReadFile(err).find(c.message), std::string::npos) << ReadFile(err);
  }
}

// One device as GPS and AUX port would relay the receiver's output back into
// it. Refused for the same number and for two links to one device, also for
// root, whom the exclusive open does not stop. The AUX port opens first, so
// the receiver's port is the one refused.
TEST(KrelRun, GpsAndAuxOnOneDeviceAreRefused) {
  PortFolder folder;
  PtyDevice device(folder, 1);
  ASSERT_TRUE(device.ok());
  ASSERT_TRUE(folder.Link(2, device.slavePath()));
  TempDir dir;
  const struct {
    const char* aux;
    std::string message;
  } cases[] = {
      {"1", "could not open COM1 (" + device.slavePath() + "): already open in this program"},
      {"2", "could not open COM1 (" + device.slavePath() +
                "): the same device as COM2, which this program already has open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.aux);
    const std::string err = dir.File("err.txt");
    RunProcess run({"--gps", "1", "--aux", c.aux}, err);
    EXPECT_EQ(run.Wait(kExitMs), 2);
    EXPECT_NE(ReadFile(err).find(c.message), std::string::npos) << ReadFile(err);
  }
}

// A number argument is the whole text or nothing: strtol alone would read
// " 5" and "+5" alike, and a half-read value opens a port the user did not name.
TEST(KrelRun, NumberArgumentsAreReadWhole) {
  PortFolder folder;
  TempDir dir;
  const struct {
    const char* option;
    const char* value;
  } refused[] = {
      {"--gps", " 5"},      {"--gps", "5 "},    {"--gps", "5x"},          {"--gps", ""},
      {"--gps", "+-"},      {"--gps", "-"},     {"--gps", "+"},           {"--gps", "0x5"},
      {"--gps", "5e0"},     {"--gps", "\t5"},   {"--gps", "99999999999"}, {"--baud", " 57600"},
      {"--baud", "57600x"}, {"--aux", "2 "},    {"--aux-baud", "+-1"},    {"--stats", " 1"},
      {"--stats", "1s"},    {"--stats", "0x1"}, {"--stats", "inf"},       {"--stats", "nan"},
      {"--stats", ""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.option) + " '" + c.value + "'");
    const std::string err = dir.File("err.txt");
    std::vector<std::string> args = {"--gps", "1", c.option, c.value};
    RunProcess run(args, err);
    EXPECT_EQ(run.Wait(kExitMs), 2);
    EXPECT_NE(ReadFile(err).find(std::string(c.option) + " needs a number"), std::string::npos)
        << ReadFile(err);
  }
  // Accepted as written: a sign is part of a number (the port is then looked
  // for and missing, which is a different refusal).
  for (const char* value : {"+7", "07"}) {
    SCOPED_TRACE(value);
    const std::string err = dir.File("err.txt");
    RunProcess run({"--gps", value}, err);
    EXPECT_EQ(run.Wait(kExitMs), 2);
    EXPECT_NE(ReadFile(err).find("could not open COM7"), std::string::npos) << ReadFile(err);
  }
  // The virtual port stand-in reads its port numbers the same way.
  for (const char* value : {" 3", "3x", "", "+-", "0x3"}) {
    SCOPED_TRACE(std::string("vport '") + value + "'");
    EXPECT_EQ(RunKrel({"vport", "--app", value, "--gps", "4"}).exitCode, 2);
    EXPECT_EQ(RunKrel({"vport", "--app", "3", "--gps", value}).exitCode, 2);
  }
}

// A log that cannot be opened is refused before the port, with the system's
// reason and what to do about it.
TEST(KrelRun, LogThatCannotOpenSaysWhyAndExitsWithTwo) {
  PortFolder folder;
  PtyDevice device(folder, 5);
  ASSERT_TRUE(device.ok());
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  // Another program holding the log: its lock is taken here.
  const std::string held = dir.File("held.log");
  ASSERT_TRUE(WriteFile(held, {}));
  const int holder = open(held.c_str(), O_WRONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  struct Case {
    std::string path;
    std::string reason;
  };
  std::vector<Case> cases = {
      {dir.File("no/such/folder/x.log"),
       "No such file or directory; the folder must exist; create it or choose another"},
      {dir.path(), "Is a directory; that is a folder; give the name of a file in it"},
      {fifo, "; give a file or a device"},
      {held, "another program is writing to it; choose another file"},
  };
  // Root writes everywhere: a folder it may not write to exists only for others.
  const std::string locked = dir.File("locked");
  if (geteuid() != 0 && mkdir(locked.c_str(), 0500) == 0)
    cases.push_back(
        {locked + "/x.log", "Permission denied; choose a file in a folder you may write to"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string err = dir.File("err.txt");
    RunProcess run({"--gps", "5", "--log", c.path}, err);
    EXPECT_EQ(run.Wait(kExitMs), 2);
    const std::string text = ReadFile(err);
    EXPECT_EQ(text.rfind("krel run: could not open log file '" + c.path + "': ", 0), 0u) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
  close(holder);
}

TEST(KrelRun, HelpExitsWithZero) {
  TempDir dir;
  const std::string err = dir.File("err.txt");
  RunProcess run({"--help"}, err);
  EXPECT_EQ(run.Wait(kExitMs), 0);
}

}  // namespace
