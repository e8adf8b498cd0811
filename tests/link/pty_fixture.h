// Test helpers for serial links on real pseudo-terminals: a temporary ports
// folder (KREL_PORT_DIR) in which COM<n> links to the slave side of a pty, and
// the far end (the master) to read what the program sent and to write what a
// receiver or client would send. Every wait has a deadline; nothing sleeps and
// hopes.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace ptytest {

constexpr int kDefaultTimeoutMs = 10000;

// Polls `condition` until it holds or `timeoutMs` passes; true if it held.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = kDefaultTimeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A folder under $TMPDIR (or /tmp), removed with its contents at the end.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/miravo-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
  }
  ~TempDir() {
    if (!path_.empty()) {
      nftw(
          path_.c_str(),
          [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
          FTW_DEPTH | FTW_PHYS);
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Points KREL_PORT_DIR at a fresh temporary folder for its lifetime.
class PortFolder {
 public:
  PortFolder() {
    const char* old = std::getenv("KREL_PORT_DIR");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("KREL_PORT_DIR", dir_.path().c_str(), 1);
  }
  ~PortFolder() {
    if (hadOld_) {
      setenv("KREL_PORT_DIR", old_.c_str(), 1);
    } else {
      unsetenv("KREL_PORT_DIR");
    }
  }
  PortFolder(const PortFolder&) = delete;
  PortFolder& operator=(const PortFolder&) = delete;
  const std::string& path() const { return dir_.path(); }
  std::string LinkPath(int portNumber) const { return dir_.File("COM" + std::to_string(portNumber)); }
  // COM<n> -> target (which need not exist).
  bool Link(int portNumber, const std::string& target) const {
    std::string link = LinkPath(portNumber);
    ::unlink(link.c_str());
    return ::symlink(target.c_str(), link.c_str()) == 0;
  }

 private:
  TempDir dir_;
  std::string old_;
  bool hadOld_ = false;
};

// Frames a payload (MID first) the way a receiver sends it: A0 A2, length,
// payload, the low 16 bits of the byte sum, B0 B3.
inline std::vector<uint8_t> MakeFrame(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> frame(payload.size() + 8);
  frame[0] = 0xA0;
  frame[1] = 0xA2;
  frame[2] = static_cast<uint8_t>(payload.size() >> 8);
  frame[3] = static_cast<uint8_t>(payload.size() & 0xFF);
  uint32_t sum = 0;
  for (size_t i = 0; i < payload.size(); ++i) {
    frame[4 + i] = payload[i];
    sum += payload[i];
  }
  size_t end = 4 + payload.size();
  frame[end] = static_cast<uint8_t>((sum >> 8) & 0xFF);
  frame[end + 1] = static_cast<uint8_t>(sum & 0xFF);
  frame[end + 2] = 0xB0;
  frame[end + 3] = 0xB3;
  return frame;
}

// A pseudo-terminal standing in for a serial device, linked as COM<n> in a
// ports folder. The test keeps a slave descriptor of its own: it holds the
// line settings the program chose (Speed()) and keeps the master readable
// while the program closes and reopens its side.
class PtyDevice {
 public:
  PtyDevice(const PortFolder& folder, int portNumber) : folder_(folder), portNumber_(portNumber) {
    Create();
  }
  ~PtyDevice() { CloseAll(); }
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int master() const { return master_; }
  const std::string& slavePath() const { return slavePath_; }

  // The device goes away: the program's side sees a hang-up.
  void Hangup() { CloseAll(); }
  // A new device appears under the same COM number (the receiver came back).
  bool Renew() {
    CloseAll();
    return Create();
  }

  // The output rate currently programmed on the line (B4800, B57600, ...).
  speed_t Speed() const {
    termios tio{};
    if (tcgetattr(slave_, &tio) != 0) return 0;
    return cfgetospeed(&tio);
  }

  // Sets the line rate through the test's own descriptor: the program's side
  // is opened exclusively, so the device path cannot be opened again.
  bool SetSpeed(speed_t speed) const {
    termios tio{};
    if (tcgetattr(slave_, &tio) != 0) return false;
    cfsetospeed(&tio, speed);
    cfsetispeed(&tio, speed);
    return tcsetattr(slave_, TCSANOW, &tio) == 0;
  }

  bool Write(const std::vector<uint8_t>& bytes) const { return Write(bytes.data(), bytes.size()); }
  bool Write(const void* data, size_t size) const {
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDefaultTimeoutMs);
    while (done < size) {
      ssize_t n = ::write(master_, p + done, size - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pollfd pfd{master_, POLLOUT, 0};
      ::poll(&pfd, 1, 10);
    }
    return true;
  }
  bool WriteFrame(const std::vector<uint8_t>& payload) const { return Write(MakeFrame(payload)); }

  // What the program has sent so far, without waiting.
  std::string ReadAvailable() {
    std::string out;
    uint8_t buffer[4096];
    for (;;) {
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    }
    received_ += out;
    return out;
  }

  // Reads until everything received since the last Consume() satisfies `done`,
  // or the deadline passes. Returns whether it did.
  bool ReadUntil(const std::function<bool(const std::string&)>& done,
                 int timeoutMs = kDefaultTimeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      ReadAvailable();
      if (done(received_)) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return false;
      pollfd pfd{master_, POLLIN, 0};
      // A master whose slave side is closed reports POLLHUP at once: don't spin.
      if (::poll(&pfd, 1, static_cast<int>(left < 20 ? left : 20)) > 0 && !(pfd.revents & POLLIN))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  bool ReadUntilContains(const std::string& needle, int timeoutMs = kDefaultTimeoutMs) {
    return ReadUntil([&](const std::string& s) { return s.find(needle) != std::string::npos; },
                     timeoutMs);
  }
  bool ReadUntilSize(size_t size, int timeoutMs = kDefaultTimeoutMs) {
    return ReadUntil([&](const std::string& s) { return s.size() >= size; }, timeoutMs);
  }

  // Everything received and not yet consumed.
  const std::string& received() const { return received_; }
  // Forgets what was received so far and returns it.
  std::string Consume() {
    std::string out;
    out.swap(received_);
    return out;
  }

 private:
  bool Create() {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
    // Raw from the start, so nothing is echoed back or translated before the
    // program sets the line itself.
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    master_ = master;
    slave_ = slave;
    slavePath_ = name;
    received_.clear();
    return folder_.Link(portNumber_, slavePath_);
  }
  void CloseAll() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = -1;
    slave_ = -1;
  }

  const PortFolder& folder_;
  int portNumber_;
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  std::string received_;
};

}  // namespace ptytest
