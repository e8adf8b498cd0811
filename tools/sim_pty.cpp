/*
 * Holds the pseudo-terminal that stands in for the receiver's serial device. It provides the
 * folder creation, the symlink that names the device COM<N>, stop-signal handling, and output
 * paced to the line speed. SimPty keeps both pty ends open: the program opens the slave through
 * the link, and the simulator reads and writes the master. Pace drains the queued output (out_)
 * through a byte budget that refills at the baud rate the program set, and it drops the program's
 * unread input when it piles up, much as a real line overruns.
 */
#include "tools/sim_pty.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "link/port_config.h"

namespace sim {

namespace {

// A receiver powers up speaking NMEA at 4800 baud.
constexpr speed_t kPowerUpSpeed = B4800;
// Output never crawls below this, whatever the program set.
constexpr int kMinPacedBaud = 9600;
// A start bit, eight data bits and a stop bit.
constexpr double kBitsPerByte = 10.0;
// How much the line may send at once after a pause: 50 ms of output and a
// little more, so a late call does not lose line time.
constexpr double kBurstSeconds = 0.05;
constexpr double kBurstBytes = 64.0;
// Unread bytes on the program's side beyond which the line overruns.
constexpr int kOverrunBytes = 4096;
// Bytes per write, and the size of the stack buffer Pace copies into.
constexpr size_t kWriteChunk = 4096;

// Written only by the signal handler and read by StopRequested; sig_atomic_t keeps that access
// whole across a signal.
volatile sig_atomic_t g_stop = 0;
void OnStopSignal(int) { g_stop = 1; }

}  // namespace

// Creates every prefix of `path` that ends before a '/', then the whole path, so "/a/b" makes "/a"
// and "/a/b". Already-existing folders are not an error.
bool MakeFolders(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  // A plain file already at `path` passes mkdir's EEXIST, so the final stat confirms it really is
  // a folder.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// On failure both descriptors are set to -1, so a later Close skips them.
bool OpenRawPty(int& master, int& slave, std::string& device) {
  char name[128];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    master = slave = -1;
    return false;
  }
  device = name;
  termios t;
  tcgetattr(slave, &t);
  // Raw mode turns off echo, line buffering and character translation, so frame bytes pass through
  // unchanged.
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  // A non-blocking master makes reads and writes return EAGAIN instead of stalling the simulator's
  // loop.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  return true;
}

// Points a temporary link at the device and renames it over `link`, so an existing link is swapped
// in one step and never goes missing; the pid in the temporary name keeps two simulators from
// colliding.
bool ReplaceLink(const std::string& device, const std::string& link) {
  std::string tmp = link + ".new." + std::to_string(getpid());
  unlink(tmp.c_str());
  if (symlink(device.c_str(), tmp.c_str()) == 0 && rename(tmp.c_str(), link.c_str()) == 0) {
    return true;
  }
  // errno is saved across the cleanup unlink so the caller's message reports the original failure.
  const int error = errno;
  unlink(tmp.c_str());
  errno = error;
  return false;
}

// Removes the link only if it still points at this device, leaving alone a link that another
// simulator has since replaced.
void RemoveLinkIfOurs(const std::string& link, const std::string& device) {
  char target[PATH_MAX];
  // readlink does not add a terminator, so one byte is kept spare for it.
  ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n < 0) return;
  target[n] = '\0';
  if (device == target) unlink(link.c_str());
}

// The handlers only set the stop flag, and the main loop polls it; the flags are left at 0, so
// these signals do not restart interrupted calls.
void CatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // Ignoring SIGPIPE turns a write to a gone peer into an error return instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() { return g_stop != 0; }

// Setting lastPace_ now keeps the first Pace from crediting the time before construction to the
// budget.
SimPty::SimPty(int portNumber) : lastPace_(Clock::now()) {
  char path[PATH_MAX];
  CommPortFolder(path, sizeof path);
  folder_ = path;
  CommPortLinkPath(portNumber, path, sizeof path);
  linkPath_ = path;
}

bool SimPty::MakeFolder() const {
  if (MakeFolders(folder_)) return true;
  std::fprintf(stderr, "krel sim: cannot create the ports folder %s: %s\n", folder_.c_str(),
               std::strerror(errno));
  return false;
}

bool SimPty::Open() {
  if (!OpenRawPty(master_, slave_, devicePath_)) {
    std::fprintf(stderr, "krel sim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
    return false;
  }
  // The slave stays open here so the device lives while clients come and go.
  termios t;
  tcgetattr(slave_, &t);
  // A fresh device starts at 4800 baud, the receiver's power-up speed, until the program sets
  // another.
  cfsetispeed(&t, kPowerUpSpeed);
  cfsetospeed(&t, kPowerUpSpeed);
  tcsetattr(slave_, TCSANOW, &t);
  if (!ReplaceLink(devicePath_, linkPath_)) {
    std::fprintf(stderr, "krel sim: cannot link %s: %s\n", linkPath_.c_str(), std::strerror(errno));
    // On a link failure the new pty is closed but any existing link is left as it was.
    Close(false);
    return false;
  }
  // Output queued for an earlier device is dropped so a new device starts clean.
  out_.clear();
  return true;
}

void SimPty::Close(bool removeLink) {
  if (removeLink) RemoveLinkIfOurs(linkPath_, devicePath_);
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  master_ = slave_ = -1;
}

// Refills a byte budget from the time since the last call, then writes at most that many queued
// bytes. It returns the number of the program's unread bytes discarded, or 0. It must be called
// regularly, even with nothing queued, because each call resets lastPace_.
int SimPty::Pace(Clock::time_point now, double rate) {
  double elapsed = std::chrono::duration<double>(now - lastPace_).count();
  lastPace_ = now;
  termios t;
  int baud = kMinPacedBaud;
  if (tcgetattr(master_, &t) == 0) baud = std::max(kMinPacedBaud, CommSpeedToBaud(cfgetospeed(&t)));
  // Ten bits per byte, with a rate below 1 treated as 1: at 9600 baud and rate 1 this gives 960
  // bytes/s.
  double perSecond = baud / kBitsPerByte * std::max(1.0, rate);
  // Capped at 50 ms of output plus 64 bytes, 960 * 0.05 + 64 = 112 bytes at 9600 baud, so a long
  // pause never lets a large burst out.
  budget_ = std::min(budget_ + elapsed * perSecond, perSecond * kBurstSeconds + kBurstBytes);
  if (out_.empty() || budget_ < 1.0) return 0;
  int dropped = 0;
  int pending = 0;
  // More than kOverrunBytes unread on the program's side means it is not keeping up, so that input
  // is discarded and its count returned.
  if (ioctl(slave_, FIONREAD, &pending) == 0 && pending > kOverrunBytes) {
    tcflush(slave_, TCIFLUSH);
    dropped = pending;
  }
  uint8_t chunk[kWriteChunk];
  // The budget is truncated, so 0.9 bytes of credit writes nothing and carries over to the next
  // call.
  size_t n = std::min({out_.size(), static_cast<size_t>(budget_), sizeof chunk});
  std::copy(out_.begin(), out_.begin() + static_cast<long>(n), chunk);
  ssize_t w = write(master_, chunk, n);
  if (w > 0) {
    out_.erase(out_.begin(), out_.begin() + w);
    budget_ -= static_cast<double>(w);
  } else if (w < 0 && errno == EAGAIN) {
    tcflush(slave_, TCIFLUSH);
  }
  return dropped;
}

// Returns the raw read result: -1 with EAGAIN when nothing is waiting, since the master is
// non-blocking.
long SimPty::Read(uint8_t* buffer, size_t capacity) { return read(master_, buffer, capacity); }

}  // namespace sim
