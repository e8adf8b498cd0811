/*
 * Fakes serial devices with pseudo-terminals and gives tests deadline-bound I/O on descriptors.
 * Create opens a pty pair, makes the slave raw and the master non-blocking, and points the COM<n>
 * link at the slave's path. The program then opens the slave by name while the test reads and
 * writes the master. Data read from the master collects in received_ until Consume takes it, and
 * each ReadUntil variant tests that whole buffer. Hangup, Renew and Unlink change the device and
 * its link separately.
 */
#include "tests/support/pty_device.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// PtyDevice::ReadUntil and WriteAll poll at most this long per turn, so their deadlines are
// checked at least this often.
constexpr int kReadPollMs = 20;
constexpr size_t kReadChunk = 4096;

// Milliseconds left until `deadline`, at least 0.
long long MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max<long long>(0, left.count());
}

}  // namespace

std::string PortFolder::LinkPath(int portNumber) const {
  return dir_.File("COM" + std::to_string(portNumber));
}

bool PortFolder::Link(int portNumber, const std::string& target) const {
  const std::string link = LinkPath(portNumber);
  ::unlink(link.c_str());
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

PtyDevice::PtyDevice(const std::string& folder, int portNumber)
    : linkPath_(folder + "/COM" + std::to_string(portNumber)) {
  Create();
}

PtyDevice::PtyDevice(const LinkAt& link) : linkPath_(link.path) { Create(); }

void PtyDevice::Unlink() {
  char target[256];
  // readlink does not terminate the text, so only its n bytes are compared. The link is removed
  // only while it still leads to this pty's slave.
  const ssize_t n = ::readlink(linkPath_.c_str(), target, sizeof target - 1);
  if (n >= 0 && std::string(target, static_cast<size_t>(n)) == slavePath_) {
    ::unlink(linkPath_.c_str());
  }
  linked_ = false;
}

bool PtyDevice::Renew() {
  CloseAll();
  return Create();
}

speed_t PtyDevice::Speed() const {
  termios tio{};
  if (tcgetattr(slave_, &tio) != 0) return 0;
  return cfgetospeed(&tio);
}

bool PtyDevice::SetSpeed(speed_t speed) const {
  termios tio{};
  if (tcgetattr(slave_, &tio) != 0) return false;
  cfsetospeed(&tio, speed);
  cfsetispeed(&tio, speed);
  return tcsetattr(slave_, TCSANOW, &tio) == 0;
}

bool PtyDevice::Write(const void* data, size_t size) const { return WriteAll(master_, data, size); }

std::string PtyDevice::ReadAvailable() {
  std::string out;
  char buffer[kReadChunk];
  for (;;) {
    // The master is non-blocking, so read returns -1 once drained, or when the slave side is
    // closed, and the loop ends.
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  received_ += out;
  return out;
}

bool PtyDevice::ReadUntil(const std::function<bool(const std::string&)>& done, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    ReadAvailable();
    // The condition is tested after reading and before the deadline check, so a condition that
    // already holds succeeds even with a timeout of 0.
    if (done(received_)) return true;
    const long long left = MsLeft(deadline);
    if (left <= 0) return false;
    pollfd pfd{master_, POLLIN, 0};
    // A master whose slave side is closed reports POLLHUP at once: don't spin.
    if (::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, kReadPollMs))) > 0 &&
        !(pfd.revents & POLLIN))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool PtyDevice::ReadUntilContains(const std::string& needle, int timeoutMs) {
  return ReadUntil([&](const std::string& s) { return s.find(needle) != std::string::npos; },
                   timeoutMs);
}

bool PtyDevice::ReadUntilSize(size_t size, int timeoutMs) {
  return ReadUntil([&](const std::string& s) { return s.size() >= size; }, timeoutMs);
}

std::string PtyDevice::Consume() {
  std::string out;
  out.swap(received_);
  return out;
}

bool PtyDevice::Create() {
  int master = -1;
  int slave = -1;
  char name[256] = {};
  linked_ = false;
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
  // Raw from the start, so nothing is echoed back or translated before the
  // program sets the line itself.
  termios tio{};
  tcgetattr(slave, &tio);
  cfmakeraw(&tio);
  tcsetattr(slave, TCSANOW, &tio);
  // Only the master is non-blocking. Close-on-exec keeps both descriptors out of programs the test
  // starts, which open the slave through the link.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  master_ = master;
  slave_ = slave;
  slavePath_ = name;
  // A renewed device starts with nothing received.
  received_.clear();
  ::unlink(linkPath_.c_str());
  linked_ = ::symlink(slavePath_.c_str(), linkPath_.c_str()) == 0;
  return linked_;
}

void PtyDevice::CloseAll() {
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  master_ = -1;
  slave_ = -1;
}

int OpenRaw(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios t;
  // tcgetattr fails when the path is not a terminal, and that counts as failure too.
  if (tcgetattr(fd, &t) != 0) {
    close(fd);
    return -1;
  }
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

bool WriteAll(int fd, const void* data, size_t size, int timeoutMs) {
  const auto* p = static_cast<const uint8_t*>(data);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, p + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // EAGAIN and EINTR wait for room until the deadline, and any other error ends at once. A size
    // of 0 succeeds without writing.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    const long long left = MsLeft(deadline);
    if (left <= 0) return false;
    pollfd pfd{fd, POLLOUT, 0};
    ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, kReadPollMs)));
  }
  return true;
}

bool ReadUntil(int fd, Bytes& into, const std::function<bool(const Bytes&)>& done, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done(into)) {
    const long long left = MsLeft(deadline);
    if (left <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 100))) > 0) {
      // On hang-up or error it stops reading and returns what `done` says about the bytes already
      // gathered.
      if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) return done(into);
      uint8_t buffer[kReadChunk];
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) into.insert(into.end(), buffer, buffer + n);
    }
  }
  return true;
}

}  // namespace testsupport
