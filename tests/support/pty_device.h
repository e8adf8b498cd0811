// Serial links for tests on real pseudo-terminals: a temporary ports folder
// (KREL_PORT_DIR) in which COM<n> links to the slave side of a pty, and the far
// end (the master) to read what the program sent and to write what a receiver
// or client would send. Every wait has a deadline.
#pragma once

#include <termios.h>

#include <functional>
#include <string>

#include "tests/support/env.h"
#include "tests/support/files.h"
#include "tests/support/frames.h"
#include "tests/support/wait.h"

namespace testsupport {

// Points KREL_PORT_DIR at a fresh temporary folder for its lifetime.
class PortFolder {
 public:
  PortFolder() : env_("KREL_PORT_DIR", dir_.path()) {}
  PortFolder(const PortFolder&) = delete;
  PortFolder& operator=(const PortFolder&) = delete;

  const std::string& path() const { return dir_.path(); }
  std::string LinkPath(int portNumber) const;
  // COM<n> -> target (which need not exist).
  bool Link(int portNumber, const std::string& target) const;

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// A pseudo-terminal standing in for a serial device, linked as COM<n> in a
// ports folder. The test keeps a slave descriptor of its own: it holds the
// line settings the program chose (Speed()) and keeps the master readable
// while the program closes and reopens its side.
class PtyDevice {
 public:
  PtyDevice(const std::string& folder, int portNumber);
  PtyDevice(const PortFolder& folder, int portNumber) : PtyDevice(folder.path(), portNumber) {}
  // The device under any name, such as an entry of a by-id folder.
  struct LinkAt {
    std::string path;
  };
  explicit PtyDevice(const LinkAt& link);
  ~PtyDevice() { CloseAll(); }
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0 && linked_; }
  int master() const { return master_; }
  const std::string& slavePath() const { return slavePath_; }

  // The device goes away: the program's side sees a hang-up.
  void Hangup() { CloseAll(); }
  // A new device appears under the same COM number (the receiver came back).
  bool Renew();
  // The link goes away if it still leads to this device; the device stays.
  void Unlink();

  // The output rate currently programmed on the line (B4800, B57600, ...).
  speed_t Speed() const;
  // Sets the line rate through the test's own descriptor: the program's side
  // is opened exclusively, so the device path cannot be opened again.
  bool SetSpeed(speed_t speed) const;

  bool Write(const Bytes& bytes) const { return Write(bytes.data(), bytes.size()); }
  bool Write(const void* data, size_t size) const;
  bool WriteFrame(const Bytes& payload) const { return Write(MakeFrame(payload)); }

  // What the program has sent so far, without waiting.
  std::string ReadAvailable();
  // Reads until everything received since the last Consume() satisfies `done`,
  // or the deadline passes. Returns whether it did.
  bool ReadUntil(const std::function<bool(const std::string&)>& done,
                 int timeoutMs = kDefaultTimeoutMs);
  bool ReadUntilContains(const std::string& needle, int timeoutMs = kDefaultTimeoutMs);
  bool ReadUntilSize(size_t size, int timeoutMs = kDefaultTimeoutMs);

  // Everything received and not yet consumed.
  const std::string& received() const { return received_; }
  // Forgets what was received so far and returns it.
  std::string Consume();

 private:
  bool Create();
  void CloseAll();

  std::string linkPath_;
  int master_ = -1;
  int slave_ = -1;
  bool linked_ = false;
  std::string slavePath_;
  std::string received_;
};

// Opens a serial device raw (8N1, no echo), non-blocking; -1 on failure.
int OpenRaw(const std::string& path);

// Writes everything, waiting while the device is full, up to the deadline.
bool WriteAll(int fd, const void* data, size_t size, int timeoutMs = kDefaultTimeoutMs);
inline bool WriteAll(int fd, const Bytes& b) { return WriteAll(fd, b.data(), b.size()); }
inline bool WriteAll(int fd, const std::string& s) { return WriteAll(fd, s.data(), s.size()); }

// Reads what arrives on `fd` into `into` until `done` says so, the device hangs
// up, or the deadline passes; returns what `done` last said.
bool ReadUntil(int fd, Bytes& into, const std::function<bool(const Bytes&)>& done,
               int timeoutMs = kDefaultTimeoutMs);

}  // namespace testsupport
