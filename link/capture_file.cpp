// The capture container's encoding and its checking reader.
#include "link/capture_file.h"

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

bool CaptureReader::ReadHeader() {
  uint8_t header[kCaptureHeaderSize];
  const size_t got = std::fread(header, 1, sizeof header, in_);
  if (got < sizeof header) {
    error_ = "the capture header is cut short (" + std::to_string(got) + " of 16 bytes)";
    return false;
  }
  if (!IsCaptureMagic(header, got)) {
    error_ = "not a capture file (no capture header)";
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
  for (uint64_t extra = size - kCaptureHeaderSize; extra > 0; --extra) {
    if (std::fgetc(in_) == EOF) {
      error_ = "the capture header is cut short";
      return false;
    }
  }
  offset_ = size;
  return true;
}

CaptureStatus CaptureReader::Fail(const char* what, uint64_t offset) {
  error_ = "record " + std::to_string(records_ + 1) + " at offset " + std::to_string(offset) +
           ": " + what;
  return CaptureStatus::Error;
}

CaptureStatus CaptureReader::Next(CaptureRecord& record) {
  uint8_t header[kCaptureRecordHeaderSize];
  const size_t got = std::fread(header, 1, sizeof header, in_);
  if (got == 0 && !std::ferror(in_)) return CaptureStatus::End;
  if (std::ferror(in_)) return Fail("the file cannot be read", offset_);
  if (got < sizeof header) return Fail("the file ends inside the record header", offset_);
  const uint64_t timeNs = GetLe(header, 8);
  const uint64_t length = GetLe(header + 8, 4);
  const uint32_t lost = static_cast<uint32_t>(GetLe(header + 12, 4));
  const uint32_t crc = static_cast<uint32_t>(GetLe(header + 16, 4));
  if ((length == 0 && lost == 0) || length > kCaptureMaxRead)
    return Fail("impossible length", offset_);
  record.bytes.resize(length);
  if (length > 0 && std::fread(record.bytes.data(), 1, length, in_) < length) {
    if (std::ferror(in_)) return Fail("the file cannot be read", offset_);
    return Fail("the file ends inside the record's bytes", offset_);
  }
  if (Crc32(Crc32(0, header, 16), record.bytes.data(), length) != crc)
    return Fail("checksum mismatch (the record is damaged)", offset_);
  if (timeNs < lastTime_) return Fail("time runs backwards", offset_);
  record.timeNs = timeNs;
  record.lost = lost;
  lastTime_ = timeNs;
  offset_ += kCaptureRecordHeaderSize + length;
  ++records_;
  return CaptureStatus::Record;
}
