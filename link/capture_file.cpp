// The capture container's encoding and its checking reader.
#include "link/capture_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

void PutLe(uint8_t* out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLe(const uint8_t* in, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

struct CrcTable {
  uint32_t entry[256];
  CrcTable() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entry[n] = c;
    }
  }
};

const CrcTable kCrcTable;

}  // namespace

uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t count) {
  crc = ~crc;
  for (size_t i = 0; i < count; ++i) crc = kCrcTable.entry[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void CaptureHeader(uint8_t out[kCaptureHeaderSize]) {
  std::memcpy(out, kCaptureMagic, sizeof kCaptureMagic);
  PutLe(out + 8, kCaptureVersion, 2);
  PutLe(out + 10, kCaptureHeaderSize, 2);
  PutLe(out + 12, 0, 4);
}

void CaptureRecordHeader(uint64_t timeNs, const uint8_t* bytes, uint32_t count, uint32_t lost,
                         uint8_t out[kCaptureRecordHeaderSize]) {
  PutLe(out, timeNs, 8);
  PutLe(out + 8, count, 4);
  PutLe(out + 12, lost, 4);
  const uint32_t crc = Crc32(Crc32(0, out, 16), bytes, count);
  PutLe(out + 16, crc, 4);
}

bool IsCaptureMagic(const uint8_t* bytes, size_t count) {
  return count >= sizeof kCaptureMagic &&
         std::memcmp(bytes, kCaptureMagic, sizeof kCaptureMagic) == 0;
}

int CaptureMagicDistance(const uint8_t* bytes, size_t count) {
  if (count < sizeof kCaptureMagic) return 64;
  int bits = 0;
  for (size_t i = 0; i < sizeof kCaptureMagic; ++i)
    bits += __builtin_popcount(
        static_cast<unsigned>(bytes[i] ^ static_cast<uint8_t>(kCaptureMagic[i])));
  return bits;
}

namespace {

constexpr size_t kLargestRecord = kCaptureRecordHeaderSize + kCaptureMaxRead;

// The bytes a stream holds read but not yet taken: they come without waiting.
size_t Buffered(FILE* in) {
#if defined(__GLIBC__)
  return in->_IO_read_end > in->_IO_read_ptr
             ? static_cast<size_t>(in->_IO_read_end - in->_IO_read_ptr)
             : 0;
#else
  return 0;
#endif
}

}  // namespace

CaptureReader::CaptureReader(FILE* in, const uint8_t* already, size_t count)
    : in_(in), buffer_(2 * kLargestRecord) {
  // A regular file never makes a read wait: it is read ahead in large blocks.
  struct stat info;
  const int fd = fileno(in);
  readAhead_ = fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (count > buffer_.size()) count = buffer_.size();
  if (count > 0) std::memcpy(buffer_.data(), already, count);
  end_ = count;
}

bool CaptureReader::Fill(size_t count) {
  if (available() >= count) return true;
  if (start_ + count > buffer_.size()) {
    // Move what is left to the front; the buffer holds two of the largest
    // records, so this happens at most once per record's worth of reading.
    std::memmove(buffer_.data(), buffer_.data() + start_, available());
    end_ -= start_;
    start_ = 0;
  }
  // A pipe is read no further than what is missing, or what has already come
  // (in the stream's buffer), so a live one never holds back a whole record.
  while (!eof_ && available() < count) {
    const size_t space = buffer_.size() - end_;
    const size_t missing = count - available();
    const size_t want = readAhead_ ? space : std::max(missing, std::min(Buffered(in_), space));
    const size_t got = std::fread(buffer_.data() + end_, 1, want, in_);
    end_ += got;
    if (got == 0) eof_ = true;
  }
  return available() >= count;
}

void CaptureReader::Skip(size_t count) {
  start_ += count;
  offset_ += count;
}

bool CaptureReader::ReadHeader() {
  const bool whole = Fill(kCaptureHeaderSize);
  const uint8_t* header = buffer_.data() + start_;
  if (std::ferror(in_)) {
    error_ = std::string("the file cannot be read: ") + std::strerror(errno);
    return false;
  }
  if (!IsCaptureMagic(header, available())) {
    error_ = "not a capture file (no capture header)";
    const int distance = CaptureMagicDistance(header, available());
    if (!whole || distance > kCaptureMagicNear) return false;
    // A damaged header, if a good record follows the 16 bytes of version 1.
    // The buffer holds two of the largest records, so checking one behind the
    // header never moves the header's bytes: a failed check can step back.
    Skip(kCaptureHeaderSize);
    uint32_t length = 0;
    const char* why = "";
    if (CheckRecord(length, why) != Check::Good) {
      start_ -= kCaptureHeaderSize;
      offset_ -= kCaptureHeaderSize;
      return false;
    }
    error_.clear();
    headerWarning_ = "the capture header is damaged (" + std::to_string(distance) + " bit" +
                     (distance == 1 ? " of its magic differs" : "s of its magic differ") +
                     "); read as a capture, since the records behind it check";
    return true;
  }
  if (!whole) {
    error_ = "the capture header is cut short (" + std::to_string(available()) + " of 16 bytes)";
    return false;
  }
  const uint64_t version = GetLe(header + 8, 2);
  const uint64_t size = GetLe(header + 10, 2);
  if (version != kCaptureVersion) {
    error_ = "capture version " + std::to_string(version) + " is not known (this program reads 1)";
    return false;
  }
  if (size < kCaptureHeaderSize) {
    error_ = "the capture header gives a size of " + std::to_string(size) + " (16 at least)";
    return false;
  }
  // A longer header of a later revision: its extra bytes are skipped.
  if (!Fill(size)) {
    error_ = "the capture header is cut short";
    return false;
  }
  Skip(size);
  return true;
}

bool CaptureReader::Resume(uint64_t offset, uint64_t records, uint64_t lastTimeNs) {
  std::clearerr(in_);
  if (fseeko(in_, static_cast<off_t>(offset), SEEK_SET) != 0) {
    error_ = std::string("the file cannot be positioned: ") + std::strerror(errno);
    return false;
  }
  start_ = 0;
  end_ = 0;
  eof_ = false;
  offset_ = offset;
  records_ = records;
  lastTime_ = lastTimeNs;
  return true;
}

CaptureStatus CaptureReader::Fail(const char* what) {
  error_ = "record " + std::to_string(records_ + 1) + " at offset " + std::to_string(offset_) +
           ": " + what + ": " + std::strerror(errno);
  return CaptureStatus::Error;
}

CaptureReader::Check CaptureReader::CheckRecord(uint32_t& length, const char*& why) {
  if (!Fill(kCaptureRecordHeaderSize)) {
    if (std::ferror(in_)) return Check::Error;
    if (available() == 0) return Check::End;
    why = "the file ends inside the record header";
    return Check::Bad;
  }
  const uint8_t* header = buffer_.data() + start_;
  const uint64_t count = GetLe(header + 8, 4);
  if (count > kCaptureMaxRead || (count == 0 && GetLe(header + 12, 4) == 0)) {
    why = "impossible length";
    return Check::Bad;
  }
  if (!Fill(kCaptureRecordHeaderSize + count)) {
    if (std::ferror(in_)) return Check::Error;
    why = "the file ends inside the record's bytes";
    return Check::Bad;
  }
  header = buffer_.data() + start_;  // Fill may have moved it
  const uint32_t crc = Crc32(Crc32(0, header, 16), header + kCaptureRecordHeaderSize, count);
  if (crc != static_cast<uint32_t>(GetLe(header + 16, 4))) {
    why = "checksum mismatch (the record is damaged)";
    return Check::Bad;
  }
  if (GetLe(header, 8) < lastTime_) {
    why = "time runs backwards";
    return Check::Bad;
  }
  length = static_cast<uint32_t>(count);
  return Check::Good;
}

CaptureStatus CaptureReader::Next(CaptureRecord& record) {
  uint32_t length = 0;
  const char* why = "";
  Check check = CheckRecord(length, why);
  if (check == Check::End) return CaptureStatus::End;
  if (check == Check::Error) return Fail("the file cannot be read");
  if (check == Check::Bad) {
    // Byte by byte to the next spot where a good record starts, or the end.
    damage_ = CaptureDamage{records_ + stretches_ + 1, offset_, 0, why};
    uint64_t tellAt = kCaptureProgressBytes;
    do {
      if (progress_ && damage_.skipped >= tellAt) {
        tellAt = damage_.skipped + kCaptureProgressBytes;
        if (!progress_(offset_)) {
          error_ = "stopped at offset " + std::to_string(offset_) + ", inside a damaged stretch";
          return CaptureStatus::Error;
        }
      }
      Skip(1);
      ++damage_.skipped;
      // Most spots fail on their length alone: pass over those in a tight loop.
      while (available() >= kCaptureRecordHeaderSize) {
        const uint8_t* h = buffer_.data() + start_;
        const bool small = h[11] == 0 && (h[10] == 0 || (h[10] == 1 && h[9] == 0 && h[8] == 0));
        if (small && (h[8] | h[9] | h[10] | h[12] | h[13] | h[14] | h[15]) != 0) break;
        Skip(1);
        ++damage_.skipped;
      }
      check = CheckRecord(length, why);
    } while (check == Check::Bad);
    if (check == Check::Error) return Fail("the file cannot be read");
    ++stretches_;
    skipped_ += damage_.skipped;
    return CaptureStatus::Damage;
  }
  const uint8_t* header = buffer_.data() + start_;
  record.timeNs = GetLe(header, 8);
  record.lost = static_cast<uint32_t>(GetLe(header + 12, 4));
  record.bytes.assign(header + kCaptureRecordHeaderSize,
                      header + kCaptureRecordHeaderSize + length);
  lastTime_ = record.timeNs;
  Skip(kCaptureRecordHeaderSize + length);
  ++records_;
  return CaptureStatus::Record;
}
