// The simulator's own reader of capture files, for replaying them. Written
// from the container's documented layout alone (magic "KRELCAP" 0x1A, version,
// header size; then records of time, length, loss, CRC-32 and bytes), so it
// shares no code, and no mistake, with the program's capture writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tools/sim_model.h"

namespace sim {

struct ReplayRecord {
  uint64_t timeNs = 0;  // monotonic clock of the read that was recorded
  uint32_t lost = 0;    // bytes the recorder lost just before it
  Bytes bytes;          // may be empty in a record that only tells of a loss
};

// A capture checked whole when opened, then read record by record, as many
// times over as the replay asks.
class ReplayFile {
 public:
  ReplayFile() = default;
  ~ReplayFile();
  ReplayFile(const ReplayFile&) = delete;
  ReplayFile& operator=(const ReplayFile&) = delete;

  // Opens `path` and checks every record. False, with error() saying why, when
  // the file cannot be read, is not a capture (a plain byte stream) or holds
  // no good record with bytes to play. Damage opens, with a warning per
  // damaged stretch in warnings(): every record checks its CRC, so the reader
  // steps past a bad one byte by byte to the next good record, and only the
  // good records play. A capture cut short inside a record is the same, with
  // the stretch reaching the end. The file is read ahead in large blocks, so a
  // damaged stretch is stepped over in memory at the pace of reading the disk;
  // `stop` (when set) is asked every few megabytes, and a true answer ends the
  // check: false, with stopped() true.
  bool Open(const std::string& path, const std::function<bool()>& stop = {});
  bool stopped() const { return stopped_; }
  const std::string& error() const { return error_; }
  const std::vector<std::string>& warnings() const { return warnings_; }

  // What the check found, whole records only.
  uint64_t records() const { return records_; }
  uint64_t bytes() const { return bytes_; }
  uint64_t lostBytes() const { return lost_; }
  uint64_t firstTimeNs() const { return firstTime_; }
  uint64_t lastTimeNs() const { return lastTime_; }

  // Back to the first record. False, with error() set, if the file cannot be read.
  bool Rewind();
  // The next whole record; false after the last one, or with error() set when
  // the file changed or failed since it was checked.
  bool Next(ReplayRecord& record);

 private:
  enum class Read { kRecord, kEnd, kCut, kBad, kError };
  // Checks the record at the read position and, when good, takes it and moves
  // behind it; otherwise the position stays.
  Read ReadRecord(ReplayRecord& record, std::string& why);
  bool Seek(uint64_t offset);
  bool Fail(const std::string& why);
  // Makes `count` bytes available at the read position; false when the file
  // ends or fails first.
  bool Have(size_t count);
  size_t available() const { return end_ - pos_; }

  // A damaged stretch found by Open, stepped over by Next.
  struct Skip {
    uint64_t offset;
    uint64_t length;
  };

  std::string path_;
  FILE* file_ = nullptr;
  uint64_t dataStart_ = 0;       // offset of the first record
  uint64_t offset_ = 0;          // offset of the next record (the read position)
  std::vector<uint8_t> buffer_;  // read ahead from the file
  size_t pos_ = 0;               // the read position in buffer_
  size_t end_ = 0;               // behind the last byte read into buffer_
  bool eof_ = false;
  bool stopped_ = false;
  uint64_t records_ = 0;
  uint64_t bytes_ = 0;
  uint64_t lost_ = 0;
  uint64_t firstTime_ = 0;
  uint64_t lastTime_ = 0;
  uint64_t played_ = 0;  // records read since the last rewind
  uint64_t prevTime_ = 0;
  std::vector<Skip> skips_;
  size_t nextSkip_ = 0;  // the first of skips_ still ahead
  std::string error_;
  std::vector<std::string> warnings_;
};

}  // namespace sim
