// Why a port did not open, as the user reads it, on real pseudo-terminals and
// links; and the rule that the program never opens one device twice.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "link/comm_port.h"
#include "tests/support/pty_device.h"

namespace {

class PortObject {
 public:
  PortObject() { CommCreate(port_); }
  ~PortObject() {
    if (port_ != nullptr) CommDestroy(port_);
  }
  CommPort* get() const { return port_; }

 private:
  CommPort* port_ = nullptr;
};

std::string ReasonText(int portNumber) {
  char text[kCommReasonSize];
  return CommOpenErrorText(portNumber, text, sizeof text) ? text : "";
}

std::string ProbeText(int portNumber) {
  char text[kCommReasonSize];
  return CommProbe(portNumber, text, sizeof text) ? "free" : text;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs `body` as an ordinary user and returns what it returned. As root, in a
// forked child that becomes nobody (exclusive opens and file modes do not bind
// root); otherwise right here. "skip: ..." when that user cannot be had.
std::string AsOrdinaryUser(const std::function<std::string()>& body) {
  if (geteuid() != 0) return body();
  passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return "skip: no user nobody";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  int fds[2];
  if (pipe(fds) != 0) return "skip: no pipe";
  pid_t child = fork();
  if (child < 0) return "skip: no fork";
  if (child == 0) {
    close(fds[0]);
    std::string out;
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
      out = "skip: could not become nobody";
    } else {
      out = body();
    }
    (void)!write(fds[1], out.data(), out.size());
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return out;
}

class CommReasonTest : public ::testing::Test {
 protected:
  // The folder must be searchable by nobody for the cases run as nobody.
  void SetUp() override { ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0); }

  // Opens COM<n> (which must fail) and returns the reason line.
  std::string FailedOpen(int portNumber, int baud = 9600) {
    EXPECT_EQ(CommOpen(port_.get(), portNumber, baud), ERR_COMM);
    return ReasonText(portNumber);
  }

  testsupport::PortFolder folder_;
  PortObject port_;
};

// ---------------------------------------------------------------- reasons

TEST_F(CommReasonTest, EachCauseHasItsReasonAndHint) {
  const std::string plain = folder_.path() + "/plain";
  std::ofstream(plain) << "not a terminal";
  const std::string gone = folder_.path() + "/ttyGone0";
  const struct {
    const char* name;
    int port;
    std::function<void()> prepare;
    CommFault kind;
    std::vector<std::string> parts;
  } cases[] = {
      {"missing link",
       3,
       [] {},
       CommFault::Missing,
       {"COM3: No such file or directory; there is no link COM3 in the ports folder " +
        folder_.path() + ": link it to the receiver, e.g. ln -s /dev/ttyUSB0 " +
        folder_.LinkPath(3)}},
      {"dangling link",
       4,
       [&] { folder_.Link(4, gone); },
       CommFault::Dangling,
       {"COM4 (" + gone + "): No such file or directory; the link " + folder_.LinkPath(4) +
        " points to a device that does not exist: plug the receiver in or fix the link"}},
      {"link to a regular file",
       5,
       [&] { folder_.Link(5, plain); },
       CommFault::NotTerminal,
       {"COM5 (" + plain + "): Inappropriate ioctl for device; the link " + folder_.LinkPath(5) +
        " does not point to a serial device"}},
      {"link to a folder",
       6,
       [&] { folder_.Link(6, folder_.path()); },
       CommFault::NotTerminal,
       {"Is a directory", "does not point to a serial device"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    const std::string text = FailedOpen(c.port);
    CommOpenError error;
    ASSERT_TRUE(CommLastOpenError(c.port, error));
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_NE(error.sysError, 0);
    for (const auto& part : c.parts) EXPECT_TRUE(Contains(text, part)) << text;
    EXPECT_EQ(ProbeText(c.port), text) << "the probe tells the same";
  }
}

TEST_F(CommReasonTest, MissingPortsFolderSaysToCreateIt) {
  const std::string folder = folder_.path() + "/not/made";
  setenv("KREL_PORT_DIR", folder.c_str(), 1);
  const std::string text = FailedOpen(2);
  EXPECT_TRUE(
      Contains(text, "the ports folder " + folder + " does not exist: create it and link COM2"))
      << text;
  EXPECT_TRUE(Contains(text, "mkdir -p " + folder + " && ln -s /dev/ttyUSB0 " + folder + "/COM2"))
      << text;
}

TEST_F(CommReasonTest, PermissionDeniedNamesTheGroupOrTheDevice) {
  testsupport::PtyDevice device(folder_, 1);
  ASSERT_TRUE(device.ok());
  const std::string dev = device.slavePath();
  // A device its group may use: joining the group is the cure. Needs root to
  // hand the device to a group the tester is not in.
  group* dialout = getgrnam("dialout");
  if (geteuid() == 0 && dialout != nullptr) {
    ASSERT_EQ(chown(dev.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(dev.c_str(), 0660), 0);
    std::string text = AsOrdinaryUser([&] { return FailedOpen(1) + "\n" + ProbeText(1); });
    EXPECT_EQ(
        text,
        "COM1 (" + dev +
            "): Permission denied; add yourself to group dialout: sudo usermod "
            "-aG dialout $USER, then log in again\n" +
            "COM1 (" + dev +
            "): Permission denied; "
            "add yourself to group dialout: sudo usermod -aG dialout $USER, then log in again");
  }
  // A device nobody but its owner may use, and not even the owner here.
  ASSERT_EQ(chmod(dev.c_str(), 0), 0);
  std::string text = AsOrdinaryUser([&] { return FailedOpen(1); });
  if (text.rfind("skip:", 0) == 0) GTEST_SKIP() << text;
  EXPECT_EQ(text, "COM1 (" + dev + "): Permission denied; you need read and write access to " +
                      dev + ": ask the administrator for it");
}

TEST_F(CommReasonTest, BusyWhenAnotherProgramHoldsItExclusively) {
  testsupport::PtyDevice device(folder_, 2);
  ASSERT_TRUE(device.ok());
  const std::string dev = device.slavePath();
  ASSERT_EQ(chmod(dev.c_str(), 0666), 0);
  // The other program: an exclusive open of the same device.
  int other = open(dev.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
  std::string text = AsOrdinaryUser([&] {
    std::string open = FailedOpen(2);
    CommOpenError error;
    bool busy = CommLastOpenError(2, error) && error.kind == CommFault::Busy;
    return open + (busy ? "" : " [kind is not Busy]") + "\n" + ProbeText(2);
  });
  close(other);
  if (text.rfind("skip:", 0) == 0) GTEST_SKIP() << text;
  const std::string line = "COM2 (" + dev +
                           "): Device or resource busy; another program holds "
                           "it: close that program first (fuser -v " +
                           dev + " names it)";
  EXPECT_EQ(text, line + "\n" + line);
}

// Another program's exclusive hold keeps the port out of the lists and is not
// broken by an open, for root as well, whom the exclusive open does not stop.
TEST_F(CommReasonTest, AnotherProgramsHoldBindsEveryUser) {
  testsupport::PtyDevice device(folder_, 3);
  ASSERT_TRUE(device.ok());
  const std::string dev = device.slavePath();
  int other = open(dev.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
  const std::string busy = "COM3 (" + dev +
                           "): Device or resource busy; another program holds "
                           "it: close that program first (fuser -v " +
                           dev + " names it)";
  EXPECT_EQ(ProbeText(3), busy);
  EXPECT_EQ(FailedOpen(3), busy);
  ioctl(other, TIOCNXCL);
  close(other);
  EXPECT_EQ(ProbeText(3), "free");
  EXPECT_EQ(CommOpen(port_.get(), 3, 9600), 0u);
}

// Where the system shows who holds the device (a process of the same user, or
// any for root), the busy reason names that program instead of the fuser hint.
TEST_F(CommReasonTest, BusyNamesTheProgramThatHoldsIt) {
  testsupport::PtyDevice device(folder_, 4);
  ASSERT_TRUE(device.ok());
  const std::string dev = device.slavePath();
  int ready[2];
  int finish[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(finish), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // The other program: its own name, an exclusive open, then it waits until
    // the test closes its end of `finish`.
    close(ready[0]);
    close(finish[1]);
    prctl(PR_SET_NAME, "gpsholder");
    int fd = open(dev.c_str(), O_RDWR | O_NOCTTY);
    char ok = fd >= 0 && ioctl(fd, TIOCEXCL) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    char end;
    (void)!read(finish[0], &end, 1);
    // The test keeps the device open itself, so the hold outlives this close.
    ioctl(fd, TIOCNXCL);
    _exit(0);
  }
  close(ready[1]);
  close(finish[0]);
  char ok = 'n';
  EXPECT_EQ(read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  const std::string line = "COM4 (" + dev + "): Device or resource busy; gpsholder (process " +
                           std::to_string(holder) + ") holds it: close that program first";
  EXPECT_EQ(ProbeText(4), line);
  EXPECT_EQ(FailedOpen(4), line);
  CommOpenError error;
  EXPECT_TRUE(CommLastOpenError(4, error));
  EXPECT_EQ(error.kind, CommFault::Busy);
  EXPECT_EQ(error.holderPid, holder);
  close(finish[1]);
  close(ready[0]);
  waitpid(holder, nullptr, 0);
  // With the holder gone the port is free again.
  EXPECT_EQ(ProbeText(4), "free");
}

// A child standing in for another program: named `name`, it runs `setUp` (which
// says whether it worked), reports on `ready` and stays until the test closes
// the write end of `finish`.
pid_t ForkProgram(const char* name, const std::function<bool()>& setUp, int& finishFd) {
  int ready[2];
  int finish[2];
  if (pipe(ready) != 0) return -1;
  if (pipe(finish) != 0) {
    close(ready[0]);
    close(ready[1]);
    return -1;
  }
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    close(finish[1]);
    prctl(PR_SET_NAME, name);
    char ok = setUp() ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    char end;
    (void)!read(finish[0], &end, 1);
    _exit(0);
  }
  close(ready[1]);
  close(finish[0]);
  char ok = 'n';
  if (child < 0 || read(ready[0], &ok, 1) != 1 || ok != 'y') {
    close(finish[1]);
    if (child > 0) waitpid(child, nullptr, 0);
    child = -1;
  } else {
    finishFd = finish[1];
  }
  close(ready[0]);
  return child;
}

// A pseudo-terminal pair made by another program (socat, a virtual port
// driver) that keeps the slave open as well: the busy reason names the program
// that holds the slave, not the one at the master, whichever started first.
TEST_F(CommReasonTest, BusyNamesTheHolderNotTheFarEndOfAPseudoTerminal) {
  testsupport::PtyDevice device(folder_, 4);
  ASSERT_TRUE(device.ok());
  const std::string dev = device.slavePath();
  // The far end: keeps the master and a slave descriptor, as the test does.
  int farFinish = -1;
  pid_t farEnd = ForkProgram(
      "ptyfarend", [] { return true; }, farFinish);
  ASSERT_GT(farEnd, 0);
  int holderFinish = -1;
  pid_t holder = ForkProgram(
      "auxholder",
      [&] {
        close(device.master());
        int fd = open(dev.c_str(), O_RDWR | O_NOCTTY);
        return fd >= 0 && ioctl(fd, TIOCEXCL) == 0;
      },
      holderFinish);
  ASSERT_GT(holder, 0);
  const std::string line = "COM4 (" + dev + "): Device or resource busy; auxholder (process " +
                           std::to_string(holder) + ") holds it: close that program first";
  EXPECT_EQ(ProbeText(4), line);
  EXPECT_EQ(FailedOpen(4), line);
  close(holderFinish);
  waitpid(holder, nullptr, 0);
  close(farFinish);
  waitpid(farEnd, nullptr, 0);
}

TEST_F(CommReasonTest, SuccessClearsTheReasonAndTheProbeFindsItFree) {
  EXPECT_EQ(CommOpen(port_.get(), 7, 9600), ERR_COMM);
  EXPECT_NE(ReasonText(7), "");
  testsupport::PtyDevice device(folder_, 7);
  ASSERT_TRUE(device.ok());
  EXPECT_TRUE(CommProbe(7, nullptr, 0));
  ASSERT_EQ(CommOpen(port_.get(), 7, 9600), 0u);
  EXPECT_EQ(ReasonText(7), "");
  CommOpenError error;
  EXPECT_FALSE(CommLastOpenError(7, error));
}

TEST_F(CommReasonTest, UnsupportedRateIsNamed) {
  testsupport::PtyDevice device(folder_, 2);
  ASSERT_TRUE(device.ok());
  EXPECT_TRUE(Contains(FailedOpen(2, 12345), "COM2: 12345 baud is not a rate the ports take"));
}

TEST(CommReasonFormat, CutLinesStayTerminated) {
  CommOpenError error;
  error.kind = CommFault::Busy;
  error.sysError = EBUSY;
  error.portNumber = 9;
  std::snprintf(error.devicePath, sizeof error.devicePath, "/dev/ttyS9");
  char small[16];
  EXPECT_FALSE(CommFormatOpenError(error, small, sizeof small));
  EXPECT_STREQ(small, "COM9 (/dev/ttyS");
  char whole[kCommReasonSize];
  EXPECT_TRUE(CommFormatOpenError(error, whole, sizeof whole));
}

// ---------------------------------------------------------------- one device, one port

TEST_F(CommReasonTest, OneDeviceIsNeverOpenedTwice) {
  testsupport::PtyDevice device(folder_, 1);
  ASSERT_TRUE(device.ok());
  ASSERT_TRUE(folder_.Link(2, device.slavePath()));  // a second link to the same device
  const std::string dev = device.slavePath();
  ASSERT_EQ(CommOpen(port_.get(), 1, 9600), 0u);
  PortObject second;
  ASSERT_NE(second.get(), nullptr);

  // The same number, and another link to the same device: both refused,
  // whoever runs the test (exclusive opens do not stop root).
  EXPECT_EQ(CommOpen(second.get(), 1, 9600), ERR_COMM);
  EXPECT_EQ(ReasonText(1), "COM1 (" + dev +
                               "): already open in this program; one device "
                               "cannot serve two ports: choose another port for one of them");
  EXPECT_EQ(CommOpen(second.get(), 2, 9600), ERR_COMM);
  CommOpenError error;
  ASSERT_TRUE(CommLastOpenError(2, error));
  EXPECT_EQ(error.kind, CommFault::SameDevice);
  EXPECT_EQ(error.otherPort, 1);
  EXPECT_EQ(ReasonText(2),
            "COM2 (" + dev +
                "): the same device as COM1, which this program "
                "already has open; one device cannot serve two ports: choose another "
                "port for one of them");
  EXPECT_FALSE(CommIsOpen(second.get()));
  // The probe does not touch it either.
  EXPECT_TRUE(Contains(ProbeText(1), "already open in this program"));
  EXPECT_TRUE(Contains(ProbeText(2), "the same device as COM1"));

  // The first port still works, and the failed opens left it alone.
  ASSERT_TRUE(device.Write("x", 1));
  ASSERT_EQ(CommWaitData(port_.get()), 0u);

  // Once the first closes, the device is free for the other link.
  ASSERT_EQ(CommClose(port_.get()), 0u);
  EXPECT_TRUE(CommProbe(2, nullptr, 0));
  EXPECT_EQ(CommOpen(second.get(), 2, 9600), 0u);
  EXPECT_EQ(CommOpen(port_.get(), 1, 9600), ERR_COMM);
}

TEST_F(CommReasonTest, DeviceNodeAliasCountsAsTheSameDevice) {
  if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  testsupport::PtyDevice device(folder_, 1);
  ASSERT_TRUE(device.ok());
  struct stat info;
  ASSERT_EQ(stat(device.slavePath().c_str(), &info), 0);
  // Another node of the same character device, as a udev alias would be.
  const std::string alias = folder_.path() + "/ttyAlias";
  ASSERT_EQ(mknod(alias.c_str(), S_IFCHR | 0600, info.st_rdev), 0);
  ASSERT_TRUE(folder_.Link(2, alias));
  ASSERT_EQ(CommOpen(port_.get(), 1, 9600), 0u);
  PortObject second;
  EXPECT_EQ(CommOpen(second.get(), 2, 9600), ERR_COMM);
  CommOpenError error;
  ASSERT_TRUE(CommLastOpenError(2, error));
  EXPECT_EQ(error.kind, CommFault::SameDevice);
}

TEST_F(CommReasonTest, RacingOpensOfOneDeviceLeaveOneWinner) {
  testsupport::PtyDevice device(folder_, 1);
  ASSERT_TRUE(device.ok());
  ASSERT_TRUE(folder_.Link(2, device.slavePath()));
  PortObject second;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> ready{0};
    uint32_t results[2] = {1, 1};
    auto opener = [&](CommPort* port, int portNumber, uint32_t& result) {
      ready.fetch_add(1);
      while (ready.load() < 2) {}
      result = CommOpen(port, portNumber, 9600);
    };
    std::thread a(opener, port_.get(), 1, std::ref(results[0]));
    std::thread b(opener, second.get(), 2, std::ref(results[1]));
    a.join();
    b.join();
    EXPECT_EQ((results[0] == 0) + (results[1] == 0), 1);
    CommClose(port_.get());
    CommClose(second.get());
  }
}

}  // namespace
