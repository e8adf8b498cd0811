// The capture container: the raw bytes of the GPS port, each read tagged with
// a monotonic clock, so a session can be decoded or replayed exactly later.
//
// Layout (all numbers little-endian):
//   Header, 16 bytes:
//     0  8  magic "KRELCAP" followed by 0x1A
//     8  2  version, 1
//    10  2  header size, 16 (readers skip any bytes of a longer header)
//    12  4  reserved, 0
//   Then records, one per read of the port, until the end of the file:
//     0  8  time of the read, nanoseconds of the monotonic clock (never decreasing)
//     8  4  length N of the bytes read, 1 to kCaptureMaxRead; 0 only in a record
//           that just tells of a loss (the last one of a capture)
//    12  4  bytes lost just before this read (the writer fell behind), normally 0
//    16  4  CRC-32 (IEEE, as in zlib) of bytes 0..15 of the record and the N bytes
//    20  N  the bytes as read
// A record that fails its checks (or that the file ends inside of) is damage:
// the reader skips forward to the next place where a record's header and CRC
// check and goes on from there, so one bad spot costs only what it covers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

constexpr char kCaptureMagic[8] = {'K', 'R', 'E', 'L', 'C', 'A', 'P', 0x1A};
constexpr int kCaptureVersion = 1;
constexpr int kCaptureHeaderSize = 16;
constexpr int kCaptureRecordHeaderSize = 20;
constexpr uint32_t kCaptureMaxRead = 65536;
// How often a long damaged stretch tells of its progress (CaptureReader::SetProgress).
constexpr uint64_t kCaptureProgressBytes = 1 << 20;

uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t count);

// The 16 header bytes of a new capture.
void CaptureHeader(uint8_t out[kCaptureHeaderSize]);
// Writes the record header for `count` bytes read at `timeNs` into `out`.
void CaptureRecordHeader(uint64_t timeNs, const uint8_t* bytes, uint32_t count, uint32_t lost,
                         uint8_t out[kCaptureRecordHeaderSize]);

// True if `bytes` (at least 8 of them) open a capture file.
bool IsCaptureMagic(const uint8_t* bytes, size_t count);
// The bits in which the first 8 of `bytes` differ from the magic (64 when
// there are fewer).
int CaptureMagicDistance(const uint8_t* bytes, size_t count);
// A header whose magic is this close, though not exact, may be a damaged one:
// ReadHeader reads it as a capture when the record behind it checks. Anything
// further is not looked into, so a plain stream is never held back waiting.
constexpr int kCaptureMagicNear = 8;

struct CaptureRecord {
  uint64_t timeNs = 0;
  uint32_t lost = 0;
  std::vector<uint8_t> bytes;
};

// A stretch of the file passed over because no good record starts in it.
struct CaptureDamage {
  uint64_t record = 0;   // the number of the record at `offset`, from 1, counting each
                         // earlier damaged stretch as one record
  uint64_t offset = 0;   // file offset of the stretch's first byte
  uint64_t skipped = 0;  // bytes passed over, up to the next good record or the end
  const char* why = "";  // what is wrong with the record at `offset`
};

enum class CaptureStatus { Record, Damage, End, Error };

// Reads a capture record by record from a stream, sequentially (a pipe will
// do): memory stays bounded by the largest record, whatever the file's size.
class CaptureReader {
 public:
  // `in` positioned at the start of the capture, or just behind its first
  // `count` bytes when the caller has already read them (`already`).
  explicit CaptureReader(FILE* in, const uint8_t* already = nullptr, size_t count = 0);
  CaptureReader(const CaptureReader&) = delete;
  CaptureReader& operator=(const CaptureReader&) = delete;

  // Reads and checks the header. False with error() set when it is not a
  // capture this program can read. A damaged header (its magic within
  // kCaptureMagicNear bits) followed by a record that checks is read as a
  // version 1 header: true, with headerWarning() saying so. When false, the
  // bytes read so far are still there (pending()), for a caller that reads the
  // file as a plain stream instead.
  bool ReadHeader();
  // Why the header was taken though damaged, or empty when it is intact.
  const std::string& headerWarning() const { return headerWarning_; }
  // The bytes read from the stream but not yet taken.
  const uint8_t* pending() const { return buffer_.data() + start_; }
  size_t pendingCount() const { return available(); }
  // Record: the next good record. Damage: a damaged stretch was skipped, as
  // damage() tells; the next call goes on behind it. End at the end of the
  // file. Error, with error() set, when the file cannot be read.
  CaptureStatus Next(CaptureRecord& record);
  // Goes on at `offset`, where a record starts (as offset() told just before
  // that record was read), as though the `records` good ones before it had been
  // read, the last at `lastTimeNs`. A regular file only. False, with error()
  // set, when the file cannot be positioned.
  bool Resume(uint64_t offset, uint64_t records, uint64_t lastTimeNs);
  // Told the read position every kCaptureProgressBytes or so while Next
  // passes over a damaged stretch, which one call passes over whole however
  // long it is. Its false stops the pass: Next returns Error, error() saying
  // it was stopped.
  void SetProgress(std::function<bool(uint64_t offset)> progress) {
    progress_ = std::move(progress);
  }
  // File offset of the next record (or damage) Next will read.
  uint64_t offset() const { return offset_; }
  const CaptureDamage& damage() const { return damage_; }
  const std::string& error() const { return error_; }
  uint64_t records() const { return records_; }
  // The damaged stretches so far and their bytes.
  uint64_t damagedStretches() const { return stretches_; }
  uint64_t skippedBytes() const { return skipped_; }

 private:
  enum class Check { Good, Bad, End, Error };
  // Whether a good record starts at the read position; its length in `length`,
  // or the fault in `why`.
  Check CheckRecord(uint32_t& length, const char*& why);
  // Makes `count` bytes available from the read position. False when the file
  // ends (or fails) first; available() says how many there are.
  bool Fill(size_t count);
  size_t available() const { return end_ - start_; }
  void Skip(size_t count);
  CaptureStatus Fail(const char* what);

  FILE* in_;
  std::vector<uint8_t> buffer_;  // two records' worth, allocated once
  size_t start_ = 0;             // the read position in buffer_
  size_t end_ = 0;               // behind the last byte read
  bool eof_ = false;
  bool readAhead_ = false;  // a regular file: read in large blocks
  uint64_t offset_ = 0;     // file offset of the read position
  uint64_t records_ = 0;
  uint64_t lastTime_ = 0;
  uint64_t stretches_ = 0;
  uint64_t skipped_ = 0;
  CaptureDamage damage_;
  std::string error_;
  std::string headerWarning_;
  std::function<bool(uint64_t)> progress_;
};
