// The capture player: index on open, then a thread that plays the records in
// the GPS reader's place.
#include "link/capture_player.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "link/gps_feed.h"
#include "link/gps_session.h"
#include "link/relay.h"
#include "link/tap_set.h"

namespace {

std::mutex g_activeMutex;
CapturePlayer* g_active = nullptr;

using Clock = std::chrono::steady_clock;

// Under the data lock: a window takes its target back under it, so the
// target cannot go while it is asked.
size_t PendingNotifications() {
  DataLockGuard guard;
  CGpsFeed* feed = g_pGpsFeed;
  CNotifyTarget* target = feed != nullptr ? feed->m_hNotifyWnd.load() : nullptr;
  return target != nullptr ? target->PendingNotifications() : 0;
}

}  // namespace

CapturePlayer* CapturePlayer::Active() {
  std::lock_guard<std::mutex> guard(g_activeMutex);
  return g_active;
}

void CapturePlayerStopActive() {
  if (CapturePlayer* player = CapturePlayer::Active()) player->Stop();
}

CapturePlayer::~CapturePlayer() {
  Stop();
  Close();
}

void CapturePlayer::Close() {
  reader_.reset();
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  index_.clear();
  path_.clear();
  warning_.clear();
  firstNs_ = lastNs_ = 0;
  indexStretches_ = indexSkipped_ = 0;
}

uint32_t CapturePlayer::Open(const char* path, std::string& reason, CaptureOpenProgress* progress) {
  Stop();
  Close();
  file_ = std::fopen(path, "rb");
  if (file_ == nullptr) {
    reason = std::string("cannot open the file: ") + std::strerror(errno);
    return ERR_OS_FAILED;
  }
  reader_ = std::make_unique<CaptureReader>(file_);
  CaptureReader& reader = *reader_;
  if (progress != nullptr) {
    struct stat info;
    progress->done = 0;
    progress->total = fstat(fileno(file_), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    // Also within a long damaged stretch, which one Next passes over whole.
    reader.SetProgress([progress](uint64_t offset) {
      progress->done = offset;
      return !progress->cancel;
    });
  }
  const auto fail = [&](const std::string& why) {
    reason = why;
    Close();
    return ERR_OS_FAILED;
  };
  if (!reader.ReadHeader()) return fail(reader.error());
  // One pass: an entry at the first record and then one per step of capture time.
  CaptureRecord record;
  uint64_t step = kCaptureIndexStepNs;
  uint64_t lastGood = 0;
  for (;;) {
    const uint64_t at = reader.offset();
    const CaptureStatus status = reader.Next(record);
    if (progress != nullptr) {
      if (progress->cancel) return fail(kCaptureOpenCancelled);
      progress->done = reader.offset();
    }
    if (status == CaptureStatus::End) break;
    if (status == CaptureStatus::Error) return fail(reader.error());
    if (status == CaptureStatus::Damage) continue;
    if (index_.empty() || record.timeNs >= index_.back().timeNs + step) {
      index_.push_back({at, record.timeNs, lastGood, reader.records() - 1});
      if (index_.size() > kCaptureIndexMax) {
        size_t kept = 0;
        for (size_t i = 0; i < index_.size(); i += 2) index_[kept++] = index_[i];
        index_.resize(kept);
        step *= 2;
      }
    }
    lastGood = record.timeNs;
  }
  // While playing, a long damaged stretch does not hold up Stop.
  reader.SetProgress([this](uint64_t) { return running_ != 0; });
  if (reader.records() == 0) {
    // Nothing to play; still a capture, it plays as an empty one.
    index_.push_back({reader.offset(), 0, 0, 0});
  }
  firstNs_ = index_.front().timeNs;
  lastNs_ = std::max(lastGood, firstNs_);
  indexStretches_ = reader.damagedStretches();
  indexSkipped_ = reader.skippedBytes();
  warning_ = reader.headerWarning();
  path_ = path;
  return 0;
}

uint32_t CapturePlayer::Start(bool paused) {
  if (reader_ == nullptr || g_pGpsFeed == nullptr) return ERR_OS_FAILED;
  // The port's place is taken: another player stops, the port closes.
  g_pGpsFeed->BeginCapture();
  TapsTell(TapEvent::CaptureStarted);
  FrameReceiverInit(rx_, FramePort::Gps);
  skippedHanded_ = reader_->skippedBytes();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stop_ = false;
    paused_ = paused;
    ended_ = false;
    recordPending_ = false;
    if (!seekPending_) {
      // From the beginning, unless a place was asked for before the start.
      seekPending_ = true;
      seekTargetNs_ = 0;
    }
    positionNs_ = 0;
    records_ = stretches_ = skipped_ = lost_ = 0;
    error_.clear();
  }
  running_ = 1;
  {
    std::lock_guard<std::mutex> guard(g_activeMutex);
    g_active = this;
  }
  try {
    thread_ = std::thread([this] { Loop(); });
  } catch (const std::system_error&) {
    // No thread to play: the store is given back closed.
    running_ = 0;
    {
      std::lock_guard<std::mutex> guard(g_activeMutex);
      if (g_active == this) g_active = nullptr;
    }
    g_pGpsFeed->EndCapture();
    TapsTell(TapEvent::CaptureEnded);
    return ERR_OS_FAILED;
  }
  return 0;
}

void CapturePlayer::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stop_ = true;
  }
  running_ = 0;
  wake_.notify_all();
  done_.notify_all();
  thread_.join();
  {
    std::lock_guard<std::mutex> guard(g_activeMutex);
    if (g_active == this) g_active = nullptr;
  }
  // As a port closing: the records go, the pages clear.
  if (g_pGpsFeed != nullptr) g_pGpsFeed->EndCapture();
  TapsTell(TapEvent::CaptureEnded);
}

void CapturePlayer::SetPaused(bool paused) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!paused && ended_ && !seekPending_) {
    // Play after the end: from the beginning again.
    seekPending_ = true;
    seekTargetNs_ = 0;
    ++seekRequests_;
  }
  paused_ = paused;
  ++changes_;
  wake_.notify_all();
  // A record the thread took before the pause goes out whole first, and a
  // place asked for before it (the start's own) is shown, so that what the
  // status and the pages show at the pause is what they keep.
  if (paused && thread_.joinable())
    done_.wait(lock, [&] { return (!feeding_ && !seekPending_) || stop_; });
}

void CapturePlayer::SetSpeed(double speed) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    speed_ = speed <= 0 ? 0 : std::clamp(speed, kPlayMinSpeed, kPlayMaxSpeed);
    ++changes_;
  }
  wake_.notify_all();
}

void CapturePlayer::Seek(uint64_t positionNs) {
  std::unique_lock<std::mutex> lock(mutex_);
  seekPending_ = true;
  seekTargetNs_ = positionNs;
  ended_ = false;
  const uint64_t request = ++seekRequests_;
  wake_.notify_all();
  if (!thread_.joinable()) return;  // applied when it starts
  done_.wait(lock, [&] { return seeksDone_ >= request || stop_; });
}

CapturePlayer::Status CapturePlayer::GetStatus() const {
  Status status;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    status.open = reader_ != nullptr;
    status.playing = running_ != 0;
    status.paused = paused_;
    status.ended = ended_;
    status.speed = speed_;
    status.positionNs = positionNs_;
    status.durationNs = lastNs_ - firstNs_;
    status.records = records_;
    status.damagedStretches = stretches_;
    status.skippedBytes = skipped_;
    status.lostBytes = lost_;
    status.error = error_;
  }
  FrameReceiverReadStats(rx_, status.frames);
  return status;
}

void CapturePlayer::ApplySeek(std::unique_lock<std::mutex>& lock) {
  const uint64_t target = std::min(seekTargetNs_, lastNs_ - firstNs_);
  const uint64_t request = seekRequests_;
  seekPending_ = false;
  feeding_ = true;
  lock.unlock();
  // Resumed at the last entry at or before the lead.
  const uint64_t from = firstNs_ + (target > kSeekLeadNs ? target - kSeekLeadNs : 0);
  auto after =
      std::upper_bound(index_.begin(), index_.end(), from,
                       [](uint64_t t, const CaptureIndexEntry& entry) { return t < entry.timeNs; });
  const CaptureIndexEntry& entry = after == index_.begin() ? index_.front() : *(after - 1);
  const bool positioned = reader_->Resume(entry.offset, entry.records, entry.lastTimeNs);
  FrameReceiverGap(rx_);
  if (CGpsFeed* feed = g_pGpsFeed) {
    // Nothing from before the new place is shown after it; the history starts
    // at the place sought (the lead before it fills the store only).
    DataLockGuard guard;
    feed->ClearRecords({true, target, true});
  }
  // What was recorded up to the target is shown at once, paused or not: the
  // first record behind it waits for its time.
  bool pending = false;
  bool ended = !positioned;
  uint64_t played = 0, stretches = 0, skipped = 0, lost = 0;
  while (!ended && !pending && running_) {
    switch (reader_->Next(record_)) {
      case CaptureStatus::Record:
        if (record_.timeNs > firstNs_ + target) {
          pending = true;
          break;
        }
        Feed(record_);
        ++played;
        lost += record_.lost;
        break;
      case CaptureStatus::Damage:
        ++stretches;
        skipped += reader_->damage().skipped;
        FrameReceiverGap(rx_);
        break;
      case CaptureStatus::End:
      case CaptureStatus::Error: ended = true; break;
    }
  }
  lock.lock();
  feeding_ = false;
  recordPending_ = pending;
  ended_ = ended;
  if (ended && !reader_->error().empty()) error_ = reader_->error();
  records_ += played;
  stretches_ += stretches;
  skipped_ += skipped;
  lost_ += lost;
  positionNs_ = target;
  ++changes_;
  seeksDone_ = std::max(seeksDone_, request);
  done_.notify_all();
}

bool CapturePlayer::WaitUntilDue(std::unique_lock<std::mutex>& lock, uint64_t timeNs) {
  const uint32_t seen = changes_;
  auto changed = [&] { return stop_ || seekPending_ || paused_ || changes_ != seen; };
  if (speed_ == 0) {
    // As fast as the user interface takes the notifications, so none piles up.
    // The player's own lock is let go while the data lock is taken: a
    // thread that holds the data lock may be stopping the player.
    auto pending = [&] {
      lock.unlock();
      const size_t count = PendingNotifications();
      lock.lock();
      return count;
    };
    while (pending() > kPlayMaxPendingNotifications) {
      wake_.wait_for(lock, std::chrono::milliseconds(1));
      if (changed()) return false;
    }
    return true;
  }
  if (anchorChanges_ != changes_) {
    // The pacing starts anew at the last place played.
    anchorChanges_ = changes_;
    anchorWall_ = Clock::now();
    anchorNs_ = firstNs_ + positionNs_;
  }
  const double ahead = timeNs > anchorNs_ ? static_cast<double>(timeNs - anchorNs_) / speed_ : 0.0;
  const auto due = anchorWall_ + std::chrono::nanoseconds(static_cast<int64_t>(ahead));
  wake_.wait_until(lock, due, changed);
  return !changed();
}

void CapturePlayer::Feed(const CaptureRecord& record) {
  // Bytes missing before a record break whatever frame was under way.
  if (record.lost != 0) FrameReceiverGap(rx_);
  // A damaged stretch passed over since the last read is a loss for the taps
  // too (a capture being written), so no frame is spliced across it there.
  const uint64_t skipped = reader_->skippedBytes();
  const uint64_t damaged = skipped - skippedHanded_;
  skippedHanded_ = skipped;
  TapBytes read;
  read.bytes = record.bytes.data();
  read.count = static_cast<int>(record.bytes.size());
  read.timeNs = record.timeNs;
  read.played = true;
  read.lost = uint64_t{record.lost} + damaged;
  GpsDispatchBytes(rx_, decoded_, read, true, running_,
                   record.timeNs > firstNs_ ? record.timeNs - firstNs_ : 0);
}

void CapturePlayer::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stop_) break;
    if (seekPending_) {
      ApplySeek(lock);
      continue;
    }
    if (paused_ || ended_) {
      wake_.wait(lock);
      continue;
    }
    if (!recordPending_) {
      lock.unlock();
      const CaptureStatus status = reader_->Next(record_);
      lock.lock();
      switch (status) {
        case CaptureStatus::End: ended_ = true; break;
        case CaptureStatus::Error:
          error_ = reader_->error();
          ended_ = true;
          break;
        case CaptureStatus::Damage:
          // Skipped as the reader reports it: a gap to the frame receiver.
          ++stretches_;
          skipped_ += reader_->damage().skipped;
          FrameReceiverGap(rx_);
          break;
        case CaptureStatus::Record: recordPending_ = true; break;
      }
      continue;
    }
    if (!WaitUntilDue(lock, record_.timeNs)) continue;
    feeding_ = true;
    lock.unlock();
    Feed(record_);
    lock.lock();
    feeding_ = false;
    recordPending_ = false;
    positionNs_ = std::max(positionNs_, record_.timeNs - firstNs_);
    ++records_;
    lost_ += record_.lost;
    done_.notify_all();
  }
}
