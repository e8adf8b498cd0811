// The serial ports on real pseudo-terminals, and their fixed table.
#include "link/comm_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pty_device.h"

namespace {

using Clock = std::chrono::steady_clock;

// Truncates to whole milliseconds, so a pause of 249.9 ms counts as 249; the lower bounds below
// leave slack of a few milliseconds to allow for this.
int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A port object for the length of a test.
class PortObject {
 public:
  // Keeps the result of CommCreate so each test can assert it is 0 before using the port; the
  // destructor releases the port only when one was handed out.
  PortObject() { result_ = CommCreate(port_); }
  ~PortObject() {
    if (port_ != nullptr) CommDestroy(port_);
  }
  CommPort* get() const { return port_; }
  uint32_t result() const { return result_; }

 private:
  CommPort* port_ = nullptr;
  uint32_t result_ = 0;
};

// folder_ is declared before port_, so it is built first and destroyed last: the port object is
// always destroyed while its ports folder still exists.
class CommTest : public ::testing::Test {
 protected:
  testsupport::PortFolder folder_;
  PortObject port_;
};

// ---------------------------------------------------------------- opening

struct OpenFailure {
  const char* name;
  // Prepares COM7 in the folder so that it cannot be opened.
  void (*prepare)(const testsupport::PortFolder& folder);
  // With four tries there are three pauses between them, so each case below gives 3.
  int minPauses;  // 250 ms pauses the four tries take at least
};

class CommOpenFailureTest : public CommTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(CommOpenFailureTest, FailsAfterFourTries) {
  // The preparation must run before CommOpen, because the open looks up COM7 in the folder.
  GetParam().prepare(folder_);
  ASSERT_EQ(port_.result(), 0u);
  auto start = Clock::now();
  EXPECT_EQ(CommOpen(port_.get(), 7, 4800), ERR_COMM);
  // For 3 pauses the bound is 3 * 250 - 20 = 730 ms.
  EXPECT_GE(MsSince(start), GetParam().minPauses * 250 - 20);
  // A failed open still stores the port number and baud rate, so a later CommReopen can try the
  // same settings.
  EXPECT_FALSE(CommIsOpen(port_.get()));
  // The settings of the failed open are kept for a later reopen.
  EXPECT_EQ(port_.get()->nPort, 7);
  EXPECT_EQ(port_.get()->nBaud, 4800);
}

// Each case leaves COM7 unusable in a different way: no link, a link to a path that does not
// exist, a link to a regular file, or a link to the folder itself. The name field becomes the test
// name.
INSTANTIATE_TEST_SUITE_P(
    Ports, CommOpenFailureTest,
    ::testing::Values(
        OpenFailure{"MissingLink", [](const testsupport::PortFolder&) {}, 3},
        OpenFailure{"DanglingLink",
                    [](const testsupport::PortFolder& f) { f.Link(7, f.path() + "/nothing-here"); },
                    3},
        OpenFailure{"RegularFile",
                    [](const testsupport::PortFolder& f) {
                      std::ofstream(f.path() + "/plain") << "not a terminal";
                      f.Link(7, f.path() + "/plain");
                    },
                    3},
        OpenFailure{"Folder", [](const testsupport::PortFolder& f) { f.Link(7, f.path()); }, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommTest, UnknownBaudRateIsRefused) {
  testsupport::PtyDevice device(folder_, 2);
  ASSERT_TRUE(device.ok());
  // 12345 is not in the rate table, so the open is refused before the port counts as open.
  EXPECT_EQ(CommOpen(port_.get(), 2, 12345), ERR_COMM);
  EXPECT_FALSE(CommIsOpen(port_.get()));
  ASSERT_EQ(CommOpen(port_.get(), 2, 9600), 0u);
  // A refused baud change leaves the line at the rate it already had, which the device still
  // reports as 9600.
  EXPECT_EQ(CommSetBaud(port_.get(), 7), ERR_COMM);
  EXPECT_EQ(device.Speed(), static_cast<speed_t>(B9600));
}

TEST_F(CommTest, OpenSetsRawLineAndBaudRates) {
  testsupport::PtyDevice device(folder_, 3);
  ASSERT_TRUE(device.ok());
  ASSERT_EQ(CommOpen(port_.get(), 3, 4800), 0u);
  EXPECT_TRUE(CommIsOpen(port_.get()));
  // A descriptor above 2 shows that the port did not take standard input, output or error.
  EXPECT_GT(port_.get()->hPort.load(), 2);
  EXPECT_EQ(device.Speed(), static_cast<speed_t>(B4800));

  const struct {
    int baud;
    speed_t speed;
  } rates[] = {{1200, B1200},   {2400, B2400},   {9600, B9600},     {19200, B19200},
               {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}};
  // Each supported rate must reach the device as its matching termios speed constant, not just be
  // accepted.
  for (const auto& rate : rates) {
    EXPECT_EQ(CommSetBaud(port_.get(), rate.baud), 0u) << rate.baud;
    EXPECT_EQ(device.Speed(), rate.speed) << rate.baud;
  }

  // The settings are read back from the port's own descriptor: 8 data bits, no parity, one stop
  // bit, no hardware or software flow control, no input or output translation, no line editing,
  // echo or signals.
  termios tio{};
  ASSERT_EQ(tcgetattr(port_.get()->hPort.load(), &tio), 0);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INPCK), 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
}

// The open port is held exclusively: other programs are kept out, and the hold
// is visible to root, whom it does not stop; a close gives the device back.
TEST_F(CommTest, OpenPortIsHeldExclusively) {
  testsupport::PtyDevice device(folder_, 4);
  ASSERT_TRUE(device.ok());
  ASSERT_EQ(CommOpen(port_.get(), 4, 9600), 0u);
  // A second open from this process fails with EBUSY while the exclusive hold is in place. Root is
  // not stopped by the hold, so its open succeeds, and TIOCGEXCL then reports whether the hold is
  // set.
  auto heldByUs = [&] {
    int fd = open(device.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EBUSY;
    int held = 0;
    bool exclusive = ioctl(fd, TIOCGEXCL, &held) == 0 && held != 0;
    close(fd);
    return exclusive;
  };
  EXPECT_TRUE(heldByUs());
  ASSERT_EQ(CommClose(port_.get()), 0u);
  EXPECT_FALSE(heldByUs());
}

// ---------------------------------------------------------------- data

TEST_F(CommTest, WriteAndReadThroughTheDevice) {
  testsupport::PtyDevice device(folder_, 1);
  ASSERT_TRUE(device.ok());
  ASSERT_EQ(CommOpen(port_.get(), 1, 57600), 0u);

  // A zero-length write with a null buffer succeeds and writes nothing.
  EXPECT_EQ(CommWrite(port_.get(), nullptr, 0), 0u) << "0 bytes write nothing and succeed";
  const std::string text = "binary\x00\r\n\x11\x13 bytes pass unchanged";
  std::vector<uint8_t> bytes(text.begin(), text.end());
  EXPECT_EQ(CommWrite(port_.get(), bytes.data(), static_cast<int>(bytes.size())), 0u);
  ASSERT_TRUE(device.ReadUntilSize(bytes.size()));
  EXPECT_EQ(device.received(), text);

  std::vector<uint8_t> frame = testsupport::MakeFrame({0x84, 0x00});
  ASSERT_TRUE(device.Write(frame));
  std::vector<uint8_t> got;
  // Data can arrive in several pieces, so the loop waits and reads repeatedly, appending each
  // piece, until at least a whole frame has been collected.
  ASSERT_TRUE(testsupport::WaitFor([&] {
    if (CommWaitData(port_.get()) != 0) return false;
    uint8_t buffer[kReadBufferSize];
    // count starts at -1 so that a read that never sets it fails the comparison instead of
    // passing.
    int count = -1;
    if (CommRead(port_.get(), buffer, sizeof buffer, count) != 0) return false;
    got.insert(got.end(), buffer, buffer + count);
    return got.size() >= frame.size();
  }));
  EXPECT_EQ(got, frame);

  // Nothing buffered: the read returns at once with nothing.
  uint8_t buffer[16];
  int count = -1;
  EXPECT_EQ(CommRead(port_.get(), buffer, sizeof buffer, count), 0u);
  EXPECT_EQ(count, 0);
}

TEST_F(CommTest, ClosedPortRefusesEverything) {
  uint8_t byte = 0;
  // count starts non-zero to show that a refused read sets it to 0.
  int count = 7;
  EXPECT_EQ(CommWrite(port_.get(), &byte, 1), ERR_COMM);
  EXPECT_EQ(CommRead(port_.get(), &byte, 1, count), ERR_COMM);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(CommClose(port_.get()), ERR_COMM);
  EXPECT_EQ(CommReopen(port_.get()), ERR_COMM);
  EXPECT_EQ(CommSetBaud(port_.get(), 4800), ERR_COMM);
  EXPECT_FALSE(CommIsOpen(nullptr));

  // A reader loop on a closed port polls twice a second.
  auto start = Clock::now();
  EXPECT_EQ(CommWaitData(port_.get()), ERR_COMM);
  // The wait on a closed port pauses about half a second before failing, so a loop that keeps
  // calling it does not spin.
  EXPECT_GE(MsSince(start), 490);
}

TEST_F(CommTest, CloseWakesABlockedWait) {
  testsupport::PtyDevice device(folder_, 5);
  ASSERT_TRUE(device.ok());
  ASSERT_EQ(CommOpen(port_.get(), 5, 9600), 0u);
  std::atomic<int> waiting{0};
  // The start value is neither 0 nor ERR_COMM, so a thread that never stored its result would fail
  // the check.
  std::atomic<uint32_t> result{12345};
  std::thread reader([&] {
    waiting = 1;
    result = CommWaitData(port_.get());
  });
  // The close must happen only once the reader is inside CommWaitData, which nUsers == 1 shows;
  // otherwise the test would not exercise waking a blocked wait.
  ASSERT_TRUE(testsupport::WaitFor([&] { return port_.get()->nUsers.load() == 1; }));
  EXPECT_EQ(CommClose(port_.get()), 0u);
  EXPECT_FALSE(CommIsOpen(port_.get()));
  reader.join();
  EXPECT_EQ(result.load(), ERR_COMM);

  // The port object opens again and data flow as before.
  ASSERT_EQ(CommOpen(port_.get(), 5, 9600), 0u);
  ASSERT_TRUE(device.Write("x", 1));
  EXPECT_EQ(CommWaitData(port_.get()), 0u);
}

TEST_F(CommTest, HangupIsAPowerEvent) {
  testsupport::PtyDevice device(folder_, 6);
  ASSERT_TRUE(device.ok());
  ASSERT_EQ(CommOpen(port_.get(), 6, 9600), 0u);
  device.Hangup();
  // Whatever the device leaves behind is read; then the wait reports the
  // power event after its pause instead of returning at once for ever.
  uint32_t result = 0;
  auto start = Clock::now();
  ASSERT_TRUE(testsupport::WaitFor([&] {
    // start is reset on every round, so the time measured below covers only the final wait, the
    // one that reported the hangup.
    start = Clock::now();
    result = CommWaitData(port_.get());
    if (result == 0) {
      uint8_t buffer[64];
      int count = 0;
      // Reading drains whatever the device left behind, so the next wait sees the hangup itself
      // and not leftover data.
      CommRead(port_.get(), buffer, sizeof buffer, count);
    }
    return result != 0;
  }));
  EXPECT_EQ(result, ERR_COMM_POWER);
  EXPECT_GE(MsSince(start), 240);
  EXPECT_EQ(CommClose(port_.get()), 0u);
}

TEST_F(CommTest, ReopenUsesTheStoredSettings) {
  testsupport::PtyDevice device(folder_, 2);
  ASSERT_TRUE(device.ok());
  ASSERT_EQ(CommOpen(port_.get(), 2, 38400), 0u);
  // The baud change goes to the line only; CommReopen goes back to the 38400 given at open.
  ASSERT_EQ(CommSetBaud(port_.get(), 9600), 0u);
  auto start = Clock::now();
  EXPECT_EQ(CommReopen(port_.get()), 0u);
  // The reopen pauses about 250 ms before opening again, hence the bound of 240.
  EXPECT_GE(MsSince(start), 240);
  EXPECT_TRUE(CommIsOpen(port_.get()));
  EXPECT_EQ(device.Speed(), static_cast<speed_t>(B38400));
}

TEST_F(CommTest, WritesFromSeveralThreadsDoNotInterleave) {
  testsupport::PtyDevice device(folder_, 3);
  ASSERT_TRUE(device.ok());
  ASSERT_EQ(CommOpen(port_.get(), 3, 115200), 0u);
  constexpr int kBlocks = 50;
  constexpr int kBlockSize = 200;
  std::vector<std::thread> writers;
  for (char c : {'a', 'b', 'c'}) {
    writers.emplace_back([&, c] {
      std::vector<uint8_t> block(kBlockSize, static_cast<uint8_t>(c));
      // Each thread writes 50 blocks of 200 copies of its own letter, 30000 bytes in all.
      for (int i = 0; i < kBlocks; ++i) CommWrite(port_.get(), block.data(), kBlockSize);
    });
  }
  // Read while they write: the master's buffer is smaller than the total.
  ASSERT_TRUE(device.ReadUntilSize(3 * kBlocks * kBlockSize));
  for (auto& t : writers) t.join();
  const std::string& all = device.received();
  // Checking at every 200-byte step only works if each block arrived whole, so any interleaving
  // within a block shows up as a mixed block.
  for (size_t i = 0; i < all.size(); i += kBlockSize)
    EXPECT_EQ(all.substr(i, kBlockSize), std::string(kBlockSize, all[i])) << "block at " << i;
}

// ---------------------------------------------------------------- table

TEST(CommTable, FourthPortObjectIsRefused) {
  CommPort* ports[kCommPortSlots] = {};
  // Every slot of the fixed table is taken, so the next create is refused and leaves its pointer
  // null.
  for (auto& p : ports) ASSERT_EQ(CommCreate(p), 0u);
  CommPort* extra = nullptr;
  EXPECT_EQ(CommCreate(extra), ERR_COMM);
  EXPECT_EQ(extra, nullptr);
  // The ports are destroyed in reverse order, and one freed slot is enough for the create that
  // follows to succeed.
  for (int i = kCommPortSlots - 1; i >= 0; --i) EXPECT_EQ(CommDestroy(ports[i]), 0u);
  ASSERT_EQ(CommCreate(extra), 0u) << "a returned slot is handed out again";
  CommDestroy(extra);
}

}  // namespace
