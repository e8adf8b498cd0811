// Writes a capture (link/capture_file.h) from the reader thread without ever
// making it wait for the disk: each read is copied into a block of a bounded
// pool under a short lock, and a writer thread of its own puts the blocks on
// disk. When the writer falls behind the pool grows, up to kCaptureMaxBlocks;
// beyond that reads are dropped, counted, and the next record says how many
// bytes are missing before it. A write error (a full disk) stops the capture:
// the file is cut back to its last whole record and stays readable.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/receiver_tap.h"

constexpr size_t kCaptureBlockSize = 256 * 1024;
constexpr int kCaptureFirstBlocks = 4;
constexpr int kCaptureMaxBlocks = 64;  // 16 MiB of reads waiting for the disk at most

// A tap (GpsAddTap) that records the port's reads, or a capture's as played.
class CaptureWriter : public ReceiverTap {
 public:
  // Told once, on the writer thread, why the capture stopped.
  using StopHandler = void (*)(void* context, const char* reason);

  CaptureWriter() = default;
  ~CaptureWriter() override;
  CaptureWriter(const CaptureWriter&) = delete;
  CaptureWriter& operator=(const CaptureWriter&) = delete;

  // Creates (replaces) the file and writes its header. 0, or ERR_OS_FAILED
  // with the reason in `reason`. Never waits: a FIFO that nobody reads yet
  // fails at once with noReader() set, for the caller to try again later.
  uint32_t Open(const char* path, std::string& reason, StopHandler onStop = nullptr,
                void* context = nullptr);
  bool noReader() const { return noReader_; }
  // Records one read: the port's with the time it was read (GpsClockNs),
  // a played one through OnPlayedBytes.
  void OnBytes(const TapBytes& read) override;
  // Records a played read with its recorded time and loss, so the copy reads
  // as that stretch of the capture played. A capture's times never go back:
  // through either of these, a read from before the last one recorded (a
  // capture played again from the start) ends the capture, told as
  // kTimeWentBack, with what came before kept.
  void OnPlayedBytes(uint64_t timeNs, const uint8_t* bytes, int count, uint64_t lost);
  static const char kTimeWentBack[];
  // Records one read as given. `lostBefore`: bytes missing just before it
  // besides any the writer dropped; with `count` 0 only the loss is recorded.
  void Record(uint64_t timeNs, const uint8_t* bytes, int count, uint64_t lostBefore = 0);
  // Writes what is waiting and closes the file. No Record may run during or after it.
  void Close();

  uint64_t bytesLost() const { return lost_; }
  uint64_t recordsWritten() const { return recordsWritten_; }
  bool failed() const { return failed_; }

 private:
  struct Block {
    std::unique_ptr<uint8_t[]> data;
    size_t used = 0;
    uint32_t records = 0;
  };
  // False, ending the capture once, for a time before the last one recorded.
  bool InOrder(uint64_t timeNs);
  void WriterLoop();
  bool WriteBlock(const Block& block);
  void Stop(const std::string& reason);

  int fd_ = -1;
  bool noReader_ = false;
  uint64_t written_ = 0;  // bytes of whole records on disk, with the header
  std::atomic<uint64_t> recordsWritten_{0};
  StopHandler onStop_ = nullptr;
  void* context_ = nullptr;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Block*> free_;
  std::deque<Block*> full_;
  Block* filling_ = nullptr;
  std::vector<std::unique_ptr<Block>> blocks_;  // every block ever made
  bool closing_ = false;
  uint32_t pendingLost_ = 0;  // dropped bytes the next record will report
  uint64_t lastDropNs_ = 0;
  std::atomic<uint64_t> lost_{0};
  std::atomic<bool> failed_{false};
  std::atomic<bool> ended_{false};  // no more records: the time went back
  std::atomic<uint64_t> lastTimeNs_{0};
  std::thread writer_;
};
