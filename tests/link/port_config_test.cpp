// The ports folder and the rate table: what every program of the project
// agrees on, including when the environment is thin.
#include "link/port_config.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/env.h"

namespace {

// Reads the folder into a 512-byte buffer; a false return is recorded as a failure, but whatever
// was written is still returned so the comparison also reports it.
std::string Folder() {
  char out[512];
  EXPECT_TRUE(CommPortFolder(out, sizeof out));
  return out;
}

// Home directory from the password database for the real user id, or an empty string when there is
// no entry or no directory.
std::string PasswdHome() {
  passwd* entry = getpwuid(getuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

TEST(PortFolder, FollowsTheEnvironment) {
  // An empty optional stands for an unset variable, while "" is a variable set to nothing; the
  // case names state that both mean the same.
  const std::optional<std::string> unset;
  const struct {
    const char* name;
    std::optional<std::string> portDir, config, home;
    std::string expected;
  } cases[] = {
      {"port dir first", "/a/ports", "/cfg", "/home/u", "/a/ports"},
      {"then the config home", unset, "/cfg", "/home/u", "/cfg/Krel/ports"},
      {"empty counts as unset", "", "", "/home/u", "/home/u/.config/Krel/ports"},
      {"then HOME", unset, unset, "/home/u", "/home/u/.config/Krel/ports"},
      {"HOME unset: the password entry", unset, unset, unset, PasswdHome() + "/.config/Krel/ports"},
      {"HOME empty: the password entry", unset, unset, "", PasswdHome() + "/.config/Krel/ports"},
  };
  // Every case sets all three variables, so no case inherits the one before. For example, in "then
  // the config home" KREL_PORT_DIR is unset and XDG_CONFIG_HOME is /cfg, which gives
  // /cfg/Krel/ports.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScopedEnv portDir("KREL_PORT_DIR", c.portDir);
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", c.config);
    testsupport::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(Folder(), c.expected);
  }
}

TEST(PortFolder, WithoutHomeOrPasswordEntryUsesTmp) {
  // Only root can switch to a user id that has no password entry.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become a user without a password entry";
  // A user id no password database lists, in a child so the test keeps root.
  uid_t stranger = 54321;
  while (getpwuid(stranger) != nullptr) ++stranger;
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // setuid cannot be undone, so it runs in a child process and the parent stays root for later
  // tests.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    unsetenv("KREL_PORT_DIR");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    char out[512] = "";
    if (setuid(stranger) != 0 || !CommPortFolder(out, sizeof out)) _exit(1);
    (void)!write(pipeFds[1], out, std::char_traits<char>::length(out));
    _exit(0);
  }
  // The parent closes its write end so that read returns end-of-file once the child exits;
  // otherwise the loop would block.
  close(pipeFds[1]);
  std::string got;
  char buffer[256];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Exit status 0 shows that both setuid and CommPortFolder succeeded in the child.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(got, "/tmp/.config/Krel/ports");
}

TEST(PortFolder, CutToTheBufferAndSaysSo) {
  testsupport::ScopedEnv portDir("KREL_PORT_DIR", "/a/ports");
  // "/a/ports" in 4 bytes keeps three characters plus the terminator, giving "/a/", and the call
  // returns false.
  char tiny[4];
  EXPECT_FALSE(CommPortFolder(tiny, sizeof tiny));
  EXPECT_STREQ(tiny, "/a/");
  char link[64];
  EXPECT_TRUE(CommPortLinkPath(12, link, sizeof link));
  EXPECT_STREQ(link, "/a/ports/COM12");
  // "/a/ports/COM12" needs 15 bytes, so a 10-byte buffer fails.
  char shortLink[10];
  EXPECT_FALSE(CommPortLinkPath(12, shortLink, sizeof shortLink));
  EXPECT_FALSE(CommPortFolder(nullptr, 10));
}

TEST(PortRates, OnlyTheStandardStepsFrom1200To921600) {
  for (int baud : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600})
    EXPECT_TRUE(CommIsSupportedBaud(baud)) << baud;
  // The rejected values are zero, a negative, rates below 1200, rates between the steps, and one
  // above 921600.
  for (int baud : {0, -4800, 300, 600, 12345, 14400, 28800, 76800, 1000000}) {
    speed_t speed = B0;
    EXPECT_FALSE(CommIsSupportedBaud(baud)) << baud;
    EXPECT_FALSE(CommBaudToSpeed(baud, speed)) << baud;
  }
}

// The simulator reads the rate the program set back from the line: each rate
// has its own termios speed and comes back from it unchanged.
TEST(PortRates, TermiosSpeedsRoundTrip) {
  const struct {
    int baud;
    speed_t speed;
  } cases[] = {{1200, B1200},   {4800, B4800},     {9600, B9600},
               {57600, B57600}, {115200, B115200}, {921600, B921600}};
  for (const auto& c : cases) {
    speed_t speed = B0;
    ASSERT_TRUE(CommBaudToSpeed(c.baud, speed)) << c.baud;
    EXPECT_EQ(speed, c.speed) << c.baud;
    EXPECT_EQ(CommSpeedToBaud(c.speed), c.baud);
  }
  // Speeds outside the table, including B0, come back as 0.
  EXPECT_EQ(CommSpeedToBaud(B0), 0);
  EXPECT_EQ(CommSpeedToBaud(B300), 0);
}

}  // namespace
