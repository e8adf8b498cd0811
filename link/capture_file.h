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
// A file that ends inside a record, or whose record fails its checks, is
// refused from that record on; the records before it stay usable.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr char kCaptureMagic[8] = {'K', 'R', 'E', 'L', 'C', 'A', 'P', 0x1A};
constexpr int kCaptureVersion = 1;
constexpr int kCaptureHeaderSize = 16;
constexpr int kCaptureRecordHeaderSize = 20;
constexpr uint32_t kCaptureMaxRead = 65536;

uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t count);

// The 16 header bytes of a new capture.
void CaptureHeader(uint8_t out[kCaptureHeaderSize]);
// Writes the record header for `count` bytes read at `timeNs` into `out`.
void CaptureRecordHeader(uint64_t timeNs, const uint8_t* bytes, uint32_t count, uint32_t lost,
                         uint8_t out[kCaptureRecordHeaderSize]);

// True if `bytes` (at least 8 of them) open a capture file.
bool IsCaptureMagic(const uint8_t* bytes, size_t count);

struct CaptureRecord {
  uint64_t timeNs = 0;
  uint32_t lost = 0;
  std::vector<uint8_t> bytes;
};

enum class CaptureStatus { Record, End, Error };

// Reads a capture record by record from a stream positioned at its start.
class CaptureReader {
 public:
  explicit CaptureReader(FILE* in) : in_(in) {}
  // Reads and checks the header. False with error() set when it is not a
  // capture this program can read.
  bool ReadHeader();
  // The next record, End at a clean end of the file, or Error with error()
  // saying which record and at which offset.
  CaptureStatus Next(CaptureRecord& record);
  const std::string& error() const { return error_; }
  uint64_t records() const { return records_; }

 private:
  CaptureStatus Fail(const char* what, uint64_t offset);

  FILE* in_;
  uint64_t offset_ = 0;
  uint64_t records_ = 0;
  uint64_t lastTime_ = 0;
  std::string error_;
};
