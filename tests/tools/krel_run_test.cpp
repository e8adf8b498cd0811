// krel run as a program: against a pseudo-terminal receiver, with a log file,
// stopped by SIGTERM; and its refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "exec_krel.h"
#include "link/pty_fixture.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// krel run as a child, its standard error going to a file.
class RunProcess {
 public:
  RunProcess(const std::vector<std::string>& args, const std::string& errPath) {
    pid_ = fork();
    if (pid_ == 0) {
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(err, 2);
      std::vector<std::string> runArgs = {"run"};
      runArgs.insert(runArgs.end(), args.begin(), args.end());
      tooltest::ExecKrel(runArgs);
    }
  }
  ~RunProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  RunProcess(const RunProcess&) = delete;
  RunProcess& operator=(const RunProcess&) = delete;

  // Waits for the exit; the exit code, or -1 if it did not end in time.
  int Wait(int timeoutMs = 15000) {
    int code = -1;
    bool ended = ptytest::WaitFor(
        [&] {
          int status = 0;
          if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        timeoutMs);
    if (ended) pid_ = -1;
    return code;
  }
  void Signal(int sig) const { kill(pid_, sig); }

 private:
  pid_t pid_ = -1;
};

// The sentence the program sends when it opens the port at 57600.
const char kSwitch57600[] = "$PKRL100,0,57600,8,1,0*";

TEST(KrelRun, RunsUntilSigtermAndClosesInOrder) {
  ptytest::PortFolder folder;
  ptytest::PtyDevice device(folder, 3);
  ASSERT_TRUE(device.ok());
  ptytest::TempDir dir;
  const std::string log = dir.File("run.log");
  const std::string err = dir.File("stderr.txt");
  RunProcess run({"--gps", "3", "--log", log, "--verbose", "--reset-on-close"}, err);

  ASSERT_TRUE(device.ReadUntilContains(kSwitch57600));
  ASSERT_TRUE(ptytest::WaitFor([&] { return ReadFile(log).find("log file opened") != std::string::npos; }));
  ASSERT_TRUE(ptytest::WaitFor([&] { return device.Speed() == static_cast<speed_t>(B57600); }));
  device.Consume();

  std::vector<uint8_t> text = {255};
  for (char c : std::string("ready")) text.push_back(static_cast<uint8_t>(c));
  ASSERT_TRUE(device.WriteFrame(text));
  ASSERT_TRUE(ptytest::WaitFor([&] { return ReadFile(log).find("\r\nready\r\n") != std::string::npos; }));
  ASSERT_TRUE(ptytest::WaitFor([&] { return ReadFile(err).find("mid 255\n") != std::string::npos; }));

  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(), 0);
  // The switch back to NMEA went out before the port closed (0x81 = message 129).
  ASSERT_TRUE(device.ReadUntilSize(8 + 24));
  EXPECT_EQ(static_cast<uint8_t>(device.received()[4]), 0x81);
  std::string content = ReadFile(log);
  size_t closing = content.rfind("\r\n\r\nLog file closed ");
  ASSERT_NE(closing, std::string::npos) << content;
  EXPECT_EQ(content.substr(content.size() - 2), "\r\n");
  EXPECT_EQ(content.find("\r\n", closing + 4), content.size() - 2);
}

TEST(KrelRun, SigintAlsoEndsWithExitZero) {
  ptytest::PortFolder folder;
  ptytest::PtyDevice device(folder, 2);
  ASSERT_TRUE(device.ok());
  ptytest::TempDir dir;
  RunProcess run({"--gps", "2", "--baud", "115200", "--nmea-baud", "9600"}, dir.File("err"));
  ASSERT_TRUE(device.ReadUntilContains("$PKRL100,0,115200,8,1,0*"));
  ASSERT_TRUE(ptytest::WaitFor([&] { return device.Speed() == static_cast<speed_t>(B115200); }));
  run.Signal(SIGINT);
  EXPECT_EQ(run.Wait(), 0);
  device.Consume();
  EXPECT_EQ(device.ReadAvailable(), "") << "no switch back without --reset-on-close";
}

TEST(KrelRun, RefusalsExitWithTwo) {
  ptytest::PortFolder folder;
  ptytest::TempDir dir;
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
      {"port that cannot open", {"--gps", "8"},
       "could not open COM8: No such file or directory; there is no link COM8 in the ports folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string err = dir.File("err.txt");
    RunProcess run(c.args, err);
    EXPECT_EQ(run.Wait(), 2);
    EXPECT_NE(ReadFile(err).find(c.message), std::string::npos) << ReadFile(err);
  }
}

// One device as GPS and AUX port would relay the receiver's output back into
// it. Refused for the same number and for two links to one device, also for
// root, whom the exclusive open does not stop.
TEST(KrelRun, GpsAndAuxOnOneDeviceAreRefused) {
  ptytest::PortFolder folder;
  ptytest::PtyDevice device(folder, 1);
  ASSERT_TRUE(device.ok());
  ASSERT_TRUE(folder.Link(2, device.slavePath()));
  ptytest::TempDir dir;
  const struct {
    const char* aux;
    std::string message;
  } cases[] = {
      {"1", "could not open AUX port COM1 (" + device.slavePath() + "): already open in this program"},
      {"2", "could not open AUX port COM2 (" + device.slavePath() +
                "): the same device as COM1, which this program already has open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.aux);
    const std::string err = dir.File("err.txt");
    RunProcess run({"--gps", "1", "--aux", c.aux}, err);
    EXPECT_EQ(run.Wait(), 2);
    EXPECT_NE(ReadFile(err).find(c.message), std::string::npos) << ReadFile(err);
  }
}

TEST(KrelRun, LogThatCannotOpenExitsWithTwo) {
  ptytest::PortFolder folder;
  ptytest::PtyDevice device(folder, 5);
  ASSERT_TRUE(device.ok());
  ptytest::TempDir dir;
  const std::string err = dir.File("err.txt");
  RunProcess run({"--gps", "5", "--log", dir.File("no/such/folder/x.log")}, err);
  EXPECT_EQ(run.Wait(), 2);
  EXPECT_NE(ReadFile(err).find("could not open log file"), std::string::npos);
}

TEST(KrelRun, HelpExitsWithZero) {
  ptytest::TempDir dir;
  const std::string err = dir.File("err.txt");
  RunProcess run({"--help"}, err);
  EXPECT_EQ(run.Wait(), 0);
}

}  // namespace
