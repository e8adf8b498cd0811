/*
 * Checks and plays back a capture file in two passes. Open reads every record once through a large
 * read-ahead buffer, adding up records, bytes, losses and times, and notes each damaged stretch as
 * a skip with a warning. Rewind then seeks back to the first record, and Next returns the records
 * one by one, seeking past each noted skip when the read position reaches its offset. Have refills
 * the buffer from the file, and ReadRecord checks a record in place and moves past it only when it
 * is good. Rewind and Next rely on a successful Open.
 */
#include "tools/sim_replay.h"

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

constexpr uint8_t kMagic[8] = {'K', 'R', 'E', 'L', 'C', 'A', 'P', 0x1A};
constexpr uint64_t kVersion = 1;
constexpr uint64_t kHeaderSize = 16;
constexpr size_t kRecordHeaderSize = 20;
constexpr uint64_t kMaxRead = 65536;
// The file is read in blocks of this size.
constexpr size_t kReadBlock = 1 << 20;
// While checking, `stop` is asked once per this many bytes.
constexpr uint64_t kStopCheckBytes = 4 << 20;

// Little-endian: the byte at in[width - 1] is shifted in first, so width 2 over the bytes {0x10,
// 0x00} gives 0x0010, which is 16.
uint64_t Le(const uint8_t* in, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

// CRC-32 as zlib computes it (reflected, polynomial 0xEDB88320).
uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t count) {
  static const struct Table {
    uint32_t entry[256];
    Table() {
      for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        entry[n] = c;
      }
    }
  } table;
  crc = ~crc;
  for (size_t i = 0; i < count; ++i) crc = table.entry[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace

ReplayFile::~ReplayFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool ReplayFile::Fail(const std::string& why) {
  error_ = why;
  return false;
}

bool ReplayFile::Have(size_t count) {
  if (available() >= count) return true;
  if (pos_ + count > buffer_.size()) {
    // What is left moves to the front: the buffer holds a block and more than
    // the largest record, so this happens once per block read.
    std::memmove(buffer_.data(), buffer_.data() + pos_, available());
    end_ -= pos_;
    pos_ = 0;
  }
  // A short read that returns some bytes loops again; only a read of nothing marks the end, and
  // that also covers a read error, which callers tell apart with ferror.
  while (!eof_ && available() < count) {
    const size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
    end_ += got;
    if (got == 0) eof_ = true;
  }
  return available() >= count;
}

bool ReplayFile::Open(const std::string& path, const std::function<bool()>& stop) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) return Fail("cannot open " + Quoted(path) + ": " + std::strerror(errno));
  // One block plus the largest possible record (header and kMaxRead bytes), so any single record
  // fits once the remainder has been moved to the front.
  buffer_.resize(kReadBlock + kRecordHeaderSize + kMaxRead);
  // The result is kept rather than acted on at once, so a short file is still judged by its magic
  // first: one too short to hold the magic is "not a capture", while one with the magic but under
  // 16 bytes is "cut short".
  const bool whole = Have(kHeaderSize);
  const uint8_t* header = buffer_.data() + pos_;
  if (std::ferror(file_)) return Fail("cannot read " + Quoted(path) + ": " + std::strerror(errno));
  if (available() < sizeof kMagic || std::memcmp(header, kMagic, sizeof kMagic) != 0) {
    return Fail(Quoted(path) +
                " is not a capture file (it does not start with the capture header); "
                "--replay plays captures made by 'krel run --capture'");
  }
  if (!whole) return Fail(Quoted(path) + ": the capture header is cut short");
  // After the 8 magic bytes come a 2-byte version at offset 8 and a 2-byte header size at offset
  // 10.
  const uint64_t version = Le(header + 8, 2);
  const uint64_t size = Le(header + 10, 2);
  if (version != kVersion) {
    return Fail(Quoted(path) + ": capture version " + std::to_string(version) +
                " is not known (this simulator plays version 1)");
  }
  if (size < kHeaderSize) {
    return Fail(Quoted(path) + ": the capture header gives a size of " + std::to_string(size) +
                " (16 at least)");
  }
  // A longer header of a later revision: its extra bytes are skipped.
  if (!Have(size)) return Fail(Quoted(path) + ": the capture header is cut short");
  pos_ += size;
  dataStart_ = offset_ = size;

  ReplayRecord record;
  std::string why;
  // With 4 MiB steps, a scan of a 10 MiB file asks `stop` at about 4 MiB and 8 MiB past the
  // header.
  uint64_t askAt = offset_ + kStopCheckBytes;  // when `stop` is asked next
  auto stopNow = [&] {
    if (!stop || offset_ < askAt) return false;
    askAt = offset_ + kStopCheckBytes;
    stopped_ = stop();
    return stopped_;
  };
  for (;;) {
    if (stopNow()) return Fail("the check of " + Quoted(path) + " was stopped");
    const uint64_t at = offset_;
    Read r = ReadRecord(record, why);
    if (r == Read::kEnd) break;
    if (r == Read::kError) return Fail("cannot read " + Quoted(path) + ": " + why);
    if (r != Read::kRecord) {
      // Damage: step forward byte by byte, in memory, to the next good record
      // or the end. Numbered as the records before it, a damaged stretch
      // counting as one.
      const std::string where = "record " + std::to_string(records_ + skips_.size() + 1) +
                                " at offset " + std::to_string(at);
      const bool cut = r == Read::kCut;
      const std::string first = why;
      uint64_t next = at;  // where the good record (or the end) was found
      // Each round first moves one byte past the spot that just failed, so the scan never finds
      // the same spot again.
      do {
        ++pos_;
        ++offset_;
        // Most spots fail on their length alone (above kMaxRead, or 0 with
        // nothing lost): passed over in a tight loop, byte tests only.
        if (available() >= kRecordHeaderSize) {
          const uint8_t* first = buffer_.data() + pos_;
          const uint8_t* last = buffer_.data() + end_ - kRecordHeaderSize;
          const uint8_t* h = first;
          // If no spot passes, h ends one byte past `last`, leaving fewer than a header's bytes,
          // and the ReadRecord below reads more through Have.
          for (; h <= last; ++h) {
            // This follows ReadRecord's length rule on bytes 8–11 (length) and 12–15 (loss). A top
            // byte of 0 with the next byte 0 means a length below 65536, and a next byte of 1 with
            // the lower two 0 means exactly 65536. The spot also needs a nonzero length or loss.
            // Spots that pass still face the CRC in ReadRecord.
            const bool fits = h[11] == 0 && (h[10] == 0 || (h[10] == 1 && h[9] == 0 && h[8] == 0));
            if (fits && (h[8] | h[9] | h[10] | h[12] | h[13] | h[14] | h[15]) != 0) break;
          }
          pos_ += static_cast<size_t>(h - first);
          offset_ += static_cast<uint64_t>(h - first);
        }
        if (stopNow()) return Fail("the check of " + Quoted(path) + " was stopped");
        // Taken before the read, so the skip runs from the damage up to the start of the record
        // found, not past it.
        next = offset_;
        r = ReadRecord(record, why);
      } while (r == Read::kBad || r == Read::kCut);
      if (r == Read::kError) return Fail("cannot read " + Quoted(path) + ": " + why);
      skips_.push_back({at, next - at});
      // A cut record that is followed only by the end of the file reads as truncation; any other
      // stretch is reported with the first failure's reason.
      if (cut && r == Read::kEnd) {
        warnings_.push_back(Quoted(path) + " is cut short inside " + where + "; the " +
                            std::to_string(records_) + " whole records before it play");
      } else {
        warnings_.push_back(Quoted(path) + " is damaged: " + where + ": " + first + "; " +
                            std::to_string(next - at) +
                            " bytes skipped; the good records around it play");
      }
      // Otherwise `record` holds the good record that ended the stretch, and it is counted below
      // like any other.
      if (r == Read::kEnd) break;
    }
    if (records_ == 0) firstTime_ = record.timeNs;
    lastTime_ = record.timeNs;
    ++records_;
    bytes_ += record.bytes.size();
    lost_ += record.lost;
  }
  // A capture whose records only report losses opens as a failure.
  if (bytes_ == 0) return Fail(Quoted(path) + " holds no recorded bytes to play");
  // Moves the read position back to the first record and resets prevTime_, which the check left at
  // the last record's time.
  return Rewind();
}

ReplayFile::Read ReplayFile::ReadRecord(ReplayRecord& record, std::string& why) {
  if (!Have(kRecordHeaderSize)) {
    if (std::ferror(file_)) {
      why = std::strerror(errno);
      return Read::kError;
    }
    if (available() == 0) return Read::kEnd;
    why = "the file ends inside the record header";
    return Read::kCut;
  }
  const uint8_t* header = buffer_.data() + pos_;
  const uint64_t length = Le(header + 8, 4);
  const uint32_t lost = static_cast<uint32_t>(Le(header + 12, 4));
  // Rejected before any of the record's bytes are read, so a damaged length cannot make Have wait
  // for data that is not there.
  if ((length == 0 && lost == 0) || length > kMaxRead) {
    why = "impossible length " + std::to_string(length);
    return Read::kBad;
  }
  if (!Have(kRecordHeaderSize + length)) {
    if (std::ferror(file_)) {
      why = std::strerror(errno);
      return Read::kError;
    }
    why = "the file ends inside the record's bytes";
    return Read::kCut;
  }
  header = buffer_.data() + pos_;  // Have may have moved it
  const uint8_t* bytes = header + kRecordHeaderSize;
  const uint32_t crc = static_cast<uint32_t>(Le(header + 16, 4));
  // The stored CRC, at header bytes 16–19, covers the first 16 header bytes (time, length, loss)
  // followed by the record's bytes.
  if (Crc32(Crc32(0, header, 16), bytes, length) != crc) {
    why = "checksum mismatch";
    return Read::kBad;
  }
  const uint64_t timeNs = Le(header, 8);
  // prevTime_ carries across records and is reset to 0 only by Rewind, so equal times pass and a
  // lower time is damage.
  if (timeNs < prevTime_) {
    why = "time runs backwards";
    return Read::kBad;
  }
  record.timeNs = prevTime_ = timeNs;
  record.lost = lost;
  record.bytes.assign(bytes, bytes + length);
  pos_ += kRecordHeaderSize + length;
  offset_ += kRecordHeaderSize + length;
  return Read::kRecord;
}

bool ReplayFile::Seek(uint64_t offset) {
  // Clears a lingering end-of-file or error flag before seeking; the read-ahead is dropped because
  // it belonged to the old position.
  std::clearerr(file_);
  if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0)
    return Fail("cannot read " + Quoted(path_) + ": " + std::strerror(errno));
  offset_ = offset;
  pos_ = end_ = 0;
  eof_ = false;
  return true;
}

bool ReplayFile::Rewind() {
  if (!Seek(dataStart_)) return false;
  nextSkip_ = 0;
  played_ = 0;
  prevTime_ = 0;
  return true;
}

bool ReplayFile::Next(ReplayRecord& record) {
  if (played_ == records_) return false;
  // Skips were recorded at the offset where a record failed to start, so an exact match of the
  // read position means the damage begins here.
  if (nextSkip_ < skips_.size() && skips_[nextSkip_].offset == offset_) {
    if (!Seek(offset_ + skips_[nextSkip_].length)) return false;
    ++nextSkip_;
  }
  std::string why;
  // The file was fully checked by Open, so anything other than a good record here means its
  // contents differ from what was checked.
  if (ReadRecord(record, why) != Read::kRecord) {
    return Fail(Quoted(path_) + " changed or failed since it was checked (record " +
                std::to_string(played_ + 1) + ")");
  }
  ++played_;
  return true;
}

}  // namespace sim
