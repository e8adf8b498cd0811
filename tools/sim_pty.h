// The simulated receiver's end of the serial line: a pseudo-terminal whose
// device is linked as COM<n> in the ports folder, with output paced to the
// line rate the program set, as a real line would carry it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "tools/sim_model.h"

namespace sim {

using Clock = std::chrono::steady_clock;

// Pieces shared by the tools that own a serial line's far end (this simulator
// and the virtual port bridge). Failures leave errno set for the caller's message.

// Creates `path` and any missing folders above it.
bool MakeFolders(const std::string& path);
// A raw pseudo-terminal, so nothing written is echoed back or altered; the
// master is non-blocking and both ends are closed on exec.
bool OpenRawPty(int& master, int& slave, std::string& device);
// Links `device` as `link`, renaming a new link over the old one so a program
// looking at the link never finds it missing.
bool ReplaceLink(const std::string& device, const std::string& link);
// Removes `link` if it still points at `device`.
void RemoveLinkIfOurs(const std::string& link, const std::string& device);
// SIGINT, SIGTERM and SIGHUP make StopRequested() true; a client going away
// (SIGPIPE) is not fatal.
void CatchStopSignals();
bool StopRequested();

class SimPty {
 public:
  explicit SimPty(int portNumber);
  ~SimPty() { Close(false); }
  SimPty(const SimPty&) = delete;
  SimPty& operator=(const SimPty&) = delete;

  // Creates the ports folder if it is missing. False, with a message on
  // standard error, if it cannot.
  bool MakeFolder() const;
  // A new pseudo-terminal, linked as COM<n> (the link replaced at once), with
  // nothing queued. False, with a message on standard error, on failure.
  bool Open();
  // Closes the device; `removeLink` also removes the link if it is still ours.
  void Close(bool removeLink);

  bool isOpen() const { return master_ >= 0; }
  int fd() const { return master_; }
  const std::string& devicePath() const { return devicePath_; }

  void Queue(const Bytes& bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  bool HasOutput() const { return !out_.empty(); }

  // Writes what the line could have carried since the last call, at `rate`
  // times its speed, so output comes in a steady trickle rather than in
  // bursts. Returns how many unread bytes were dropped on the program's side
  // (a line has no back-pressure: what nobody reads is overrun), usually 0.
  int Pace(Clock::time_point now, double rate);

  // Reads what the program sent; as read(2).
  long Read(uint8_t* buffer, size_t capacity);

 private:
  std::string folder_;
  std::string linkPath_;
  std::string devicePath_;
  int master_ = -1;
  int slave_ = -1;
  std::deque<uint8_t> out_;
  double budget_ = 0.0;  // bytes the line may carry now
  Clock::time_point lastPace_;
};

}  // namespace sim
