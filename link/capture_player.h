// Plays a capture (link/capture_file.h) in the GPS port's place: a thread of
// its own hands the recorded bytes to the same dispatch the GPS reader uses
// (GpsDispatchBytes), so the store, notifications, log, AUX relay and the
// taps (the network hub, a capture being written) see them as they saw the receiver. Paced by the
// recorded times at a chosen speed, or as fast as the consumers take them; paused, and moved to any
// time through an index of record offsets built when the file opens.
//
// While one plays, the feed counts as open (the pages and the log work) and
// every command to the receiver is refused. Opening or closing the GPS port
// ends the playing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/frame.h"
#include "codec/krel.h"
#include "link/capture_file.h"

// One place in the capture the player can start from.
struct CaptureIndexEntry {
  uint64_t offset = 0;      // file offset of a good record
  uint64_t timeNs = 0;      // its time
  uint64_t lastTimeNs = 0;  // the time of the good record before it (0: none)
  uint64_t records = 0;     // good records before it
};

// The index keeps one entry per this much capture time at first; when it
// grows past kCaptureIndexMax entries it keeps every other one and the step
// doubles, so its memory stays small whatever the capture's length.
constexpr uint64_t kCaptureIndexStepNs = 500'000'000;
constexpr size_t kCaptureIndexMax = 16384;

// A seek hands on what was recorded this long before the place at once, so
// the store holds the fix and tracking of that time (a receiver sends them
// every second).
constexpr uint64_t kSeekLeadNs = 2'000'000'000;

// While playing as fast as possible, the player waits whenever this many
// notifications are still waiting for the user interface.
constexpr size_t kPlayMaxPendingNotifications = 256;

// How far an Open has got, for another thread to show, and its way to stop
// it. The indexing reads the file once from start to end.
struct CaptureOpenProgress {
  std::atomic<uint64_t> done{0};    // bytes of the file read so far
  std::atomic<uint64_t> total{0};   // the file's size when opened (0: not known)
  std::atomic<bool> cancel{false};  // set, the Open ends soon, failing
};

// The playing speeds, times the recorded pace: those of krel sim --speed.
constexpr double kPlayMinSpeed = 0.01;
constexpr double kPlayMaxSpeed = 10000.0;

class CapturePlayer {
 public:
  struct Status {
    bool open = false;     // a capture is loaded
    bool playing = false;  // its thread runs (in the port's place)
    bool paused = false;
    bool ended = false;             // everything has been played
    double speed = 1.0;             // 0: as fast as the consumers take it
    uint64_t positionNs = 0;        // capture time played so far, from its first record
    uint64_t durationNs = 0;        // first to last record
    uint64_t records = 0;           // good records played
    uint64_t damagedStretches = 0;  // met while playing
    uint64_t skippedBytes = 0;
    uint64_t lostBytes = 0;  // the recording missed these before a record played
    FrameStats frames{};     // the frame receiver's counters since the start
    std::string error;       // why playing stopped early (a read error), or empty
  };

  CapturePlayer() = default;
  ~CapturePlayer();
  CapturePlayer(const CapturePlayer&) = delete;
  CapturePlayer& operator=(const CapturePlayer&) = delete;

  // Opens a capture and indexes it in one pass (a player that plays stops
  // first). 0, or ERR_OS_FAILED with one line of why in `reason`. With
  // `progress`, the pass tells how far it has got as it reads (a damaged
  // stretch included) and stops when asked to: ERR_OS_FAILED, the reason
  // kCaptureOpenCancelled, nothing open. A capture whose header is damaged but
  // whose records check opens with warning() saying so.
  uint32_t Open(const char* path, std::string& reason, CaptureOpenProgress* progress = nullptr);
  const std::string& path() const { return path_; }
  // What the last Open found amiss that still let it open, or empty.
  const std::string& warning() const { return warning_; }
  // Every entry of the index, and the damage found while indexing.
  const std::vector<CaptureIndexEntry>& index() const { return index_; }
  uint64_t indexDamagedStretches() const { return indexStretches_; }
  uint64_t indexSkippedBytes() const { return indexSkipped_; }

  // Takes the port's place and starts playing from the beginning, paused if
  // asked: an open GPS port is closed and any other player stopped. The feed
  // must exist. 0, or ERR_OS_FAILED when nothing is open or no thread starts.
  uint32_t Start(bool paused = false);
  // Stops playing and closes the feed as a port closing would. Never called
  // under the data lock.
  void Stop();

  // A pause is in force when the call returns: a record being handed on as it
  // comes has been handed on whole, a place asked for before (the start's
  // own) is shown, and nothing follows until play goes on.
  void SetPaused(bool paused);
  // kPlayMinSpeed to kPlayMaxSpeed (other values are clamped), or 0 for as
  // fast as possible.
  void SetSpeed(double speed);
  // Moves to `positionNs` from the first record and waits until the player is
  // there: the frame receiver starts afresh (a gap), the feed's fix and
  // tracking records are cleared and what was recorded from kSeekLeadNs
  // before that time (the index entry before it) up to it is handed on at
  // once, paused or not, so the store shows that time. Playing on after the end starts over.
  void Seek(uint64_t positionNs);

  Status GetStatus() const;
  bool IsPlaying() const { return running_ != 0; }

  // The player that plays now, or nullptr. Any thread.
  static CapturePlayer* Active();

 private:
  void Loop();
  // On the player thread, with `lock` held on entry and exit.
  void ApplySeek(std::unique_lock<std::mutex>& lock);
  bool WaitUntilDue(std::unique_lock<std::mutex>& lock, uint64_t timeNs);
  void Feed(const CaptureRecord& record);
  void Close();

  std::string path_;
  std::string warning_;
  FILE* file_ = nullptr;
  std::unique_ptr<CaptureReader> reader_;
  std::vector<CaptureIndexEntry> index_;
  uint64_t firstNs_ = 0;
  uint64_t lastNs_ = 0;
  uint64_t indexStretches_ = 0;
  uint64_t indexSkipped_ = 0;

  // The player thread's own: the receive side and the record being played.
  FrameReceiver rx_;
  alignas(16) uint8_t decoded_[kRecordBufferSize];
  CaptureRecord record_;
  bool recordPending_ = false;  // read, waiting for its time
  bool feeding_ = false;        // being handed on (under mutex_)
  uint64_t skippedHanded_ = 0;  // the reader's skipped bytes at the last read handed on

  std::atomic<int> running_{0};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;  // the thread: a change of state
  std::condition_variable done_;  // Seek: the thread got there; a pause: no record in hand
  bool stop_ = false;
  bool paused_ = false;
  bool ended_ = false;
  double speed_ = 1.0;
  bool seekPending_ = false;
  uint64_t seekTargetNs_ = 0;
  uint64_t seekRequests_ = 0;  // asked for, and done, by the thread
  uint64_t seeksDone_ = 0;
  uint32_t changes_ = 0;  // pause or speed: the pacing starts anew
  uint64_t positionNs_ = 0;
  // The pacing: capture time anchorNs_ was due at anchorWall_.
  uint32_t anchorChanges_ = 0;
  std::chrono::steady_clock::time_point anchorWall_;
  uint64_t anchorNs_ = 0;
  uint64_t records_ = 0;
  uint64_t stretches_ = 0;
  uint64_t skipped_ = 0;
  uint64_t lost_ = 0;
  std::string error_;
};

// The reason an Open gives when its progress asked it to stop.
constexpr const char* kCaptureOpenCancelled = "cancelled";

// Ends the playing of whichever player plays (closing or opening the GPS
// port does this). Never under the data lock.
void CapturePlayerStopActive();
