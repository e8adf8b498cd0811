// The capture writer: a bounded pool of blocks between the reader thread and
// the disk.
#include "link/capture_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "codec/krel.h"
#include "link/capture_file.h"

const char CaptureWriter::kTimeWentBack[] = "the time went back to before the last read recorded";

CaptureWriter::~CaptureWriter() { Close(); }

uint32_t CaptureWriter::Open(const char* path, std::string& reason, StopHandler onStop,
                             void* context) {
  // Without O_NONBLOCK, opening a FIFO waits for a reader, for ever and past
  // any signal the caller keeps blocked; with it, that case fails with ENXIO.
  fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
  noReader_ = fd_ < 0 && errno == ENXIO;
  if (fd_ < 0) {
    reason = noReader_ ? "no process has the FIFO open for reading" : std::strerror(errno);
    return ERR_OS_FAILED;
  }
  // The writes themselves wait for the medium: that is the writer thread's job.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    reason = std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return ERR_OS_FAILED;
  }
  uint8_t header[kCaptureHeaderSize];
  CaptureHeader(header);
  if (::write(fd_, header, sizeof header) != static_cast<ssize_t>(sizeof header)) {
    reason = errno != 0 ? std::strerror(errno) : "short write";
    ::close(fd_);
    fd_ = -1;
    return ERR_OS_FAILED;
  }
  written_ = sizeof header;
  onStop_ = onStop;
  context_ = context;
  for (int i = 0; i < kCaptureFirstBlocks; ++i) {
    blocks_.push_back(std::make_unique<Block>());
    blocks_.back()->data.reset(new uint8_t[kCaptureBlockSize]);
    free_.push_back(blocks_.back().get());
  }
  closing_ = false;
  writer_ = std::thread([this] { WriterLoop(); });
  return 0;
}

void CaptureWriter::OnBytes(const TapBytes& read) {
  if (read.played) {
    OnPlayedBytes(read.timeNs, read.bytes, read.count, read.lost);
    return;
  }
  if (read.count > 0 && InOrder(read.timeNs)) Record(read.timeNs, read.bytes, read.count);
}

void CaptureWriter::OnPlayedBytes(uint64_t timeNs, const uint8_t* bytes, int count, uint64_t lost) {
  if (InOrder(timeNs)) Record(timeNs, bytes, count, lost);
}

bool CaptureWriter::InOrder(uint64_t timeNs) {
  if (ended_ || failed_) return false;
  if (timeNs >= lastTimeNs_) return true;
  // Only played reads, or a port's after them, go back. Unlike a write error,
  // what waits for the disk still goes there.
  ended_ = true;
  if (onStop_ != nullptr) onStop_(context_, kTimeWentBack);
  return false;
}

void CaptureWriter::Record(uint64_t timeNs, const uint8_t* bytes, int count, uint64_t lostBefore) {
  if (failed_ || ended_) return;
  if (count <= 0) {
    if (lostBefore == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0 || closing_) return;
    // Told by the record after it, or by a record of its own at the close.
    pendingLost_ = static_cast<uint32_t>(std::min<uint64_t>(pendingLost_ + lostBefore, UINT32_MAX));
    lastDropNs_ = timeNs;
    lastTimeNs_ = timeNs;
    return;
  }
  const size_t need = kCaptureRecordHeaderSize + static_cast<size_t>(count);
  if (need > kCaptureBlockSize) return;  // a read is never this long (kReadBufferSize)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0 || closing_) return;
    if (filling_ != nullptr && filling_->used + need > kCaptureBlockSize) {
      full_.push_back(filling_);
      filling_ = nullptr;
    }
    if (filling_ == nullptr) {
      if (!free_.empty()) {
        filling_ = free_.back();
        free_.pop_back();
      } else if (static_cast<int>(blocks_.size()) < kCaptureMaxBlocks) {
        // Rare and bounded: only while the disk lags behind the port.
        blocks_.push_back(std::make_unique<Block>());
        blocks_.back()->data.reset(new uint8_t[kCaptureBlockSize]);
        filling_ = blocks_.back().get();
      } else {
        // The record's field holds 32 bits; the total (bytesLost) stays exact.
        pendingLost_ = static_cast<uint32_t>(std::min<uint64_t>(
            uint64_t{pendingLost_} + static_cast<uint64_t>(count) + lostBefore, UINT32_MAX));
        lastDropNs_ = timeNs;
        lost_ += static_cast<uint64_t>(count);
        return;
      }
      filling_->used = 0;
      filling_->records = 0;
    }
    const auto lost =
        static_cast<uint32_t>(std::min<uint64_t>(pendingLost_ + lostBefore, UINT32_MAX));
    uint8_t* out = filling_->data.get() + filling_->used;
    CaptureRecordHeader(timeNs, bytes, static_cast<uint32_t>(count), lost, out);
    std::memcpy(out + kCaptureRecordHeaderSize, bytes, static_cast<size_t>(count));
    filling_->used += need;
    ++filling_->records;
    pendingLost_ = 0;
    lastTimeNs_ = timeNs;
  }
  wake_.notify_one();
}

bool CaptureWriter::WriteBlock(const Block& block) {
  size_t done = 0;
  while (done < block.used) {
    const ssize_t n = ::write(fd_, block.data.get() + done, block.used - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    Stop(n < 0 ? std::strerror(errno) : "nothing could be written");
    // Whatever part of this block reached the disk goes, so the file ends on a
    // whole record.
    if (::ftruncate(fd_, static_cast<off_t>(written_)) != 0) {}
    return false;
  }
  written_ += block.used;
  recordsWritten_ += block.records;
  return true;
}

void CaptureWriter::Stop(const std::string& reason) {
  failed_ = true;
  if (onStop_ != nullptr) onStop_(context_, reason.c_str());
}

void CaptureWriter::WriterLoop() {
  // A capture into a pipe whose reader went away is a write error like a full
  // disk, not a signal that ends the whole program.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  std::vector<Block*> batch;
  for (;;) {
    bool last = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] {
        return closing_ || !full_.empty() || (filling_ != nullptr && filling_->used > 0);
      });
      batch.assign(full_.begin(), full_.end());
      full_.clear();
      if (filling_ != nullptr && filling_->used > 0) {
        batch.push_back(filling_);
        filling_ = nullptr;
      }
      last = closing_;
    }
    for (Block* block : batch) {
      if (!failed_) WriteBlock(*block);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Block* block : batch) free_.push_back(block);
    }
    batch.clear();
    if (last) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (full_.empty() && (filling_ == nullptr || filling_->used == 0)) return;
    }
  }
}

void CaptureWriter::Close() {
  if (fd_ < 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  if (writer_.joinable()) writer_.join();
  // Reads dropped at the very end have no later record to carry them: a
  // record without bytes tells of them.
  if (pendingLost_ != 0 && !failed_) {
    Block marker;
    marker.data.reset(new uint8_t[kCaptureRecordHeaderSize]);
    CaptureRecordHeader(lastDropNs_, nullptr, 0, pendingLost_, marker.data.get());
    marker.used = kCaptureRecordHeaderSize;
    WriteBlock(marker);
    pendingLost_ = 0;
  }
  ::close(fd_);
  fd_ = -1;
}
