// Arbitrary bytes through the capture reader and the input readers behind krel
// decode, track and stats. The first byte picks a mode:
//   bit 0  the rest gets a capture header in front, so it is read as a capture
//   bit 1  the rest's records are mended: lengths brought into range, times
//          made non-decreasing and CRCs set, so inputs reach past the checks
//   bit 2  with bit 1, one byte of the mended capture is flipped afterwards
// Whatever the input, every byte behind the header is accounted for exactly
// once, as a good record or a skipped stretch; a mended capture reads back
// whole, without damage; and the krel readers agree with the reader.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/decoder.h"
#include "codec/render.h"
#include "link/capture_file.h"
#include "tools/krel_fixes.h"
#include "tools/krel_input.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

uint64_t GetLe(const uint8_t* in, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

void PutLe(uint8_t* out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Makes every record behind the header good; returns how many there are.
size_t Mend(std::vector<uint8_t>& file) {
  size_t at = kCaptureHeaderSize;
  size_t records = 0;
  uint64_t time = 0;
  while (file.size() - at >= kCaptureRecordHeaderSize) {
    uint8_t* header = file.data() + at;
    const size_t room = file.size() - at - kCaptureRecordHeaderSize;
    uint64_t length = GetLe(header + 8, 4) % (kCaptureMaxRead + 1);
    if (length > room) length = room;
    uint64_t lost = GetLe(header + 12, 4);
    if (length == 0 && lost == 0) lost = 1;
    time += GetLe(header, 8) & 0xFFFFFF;
    PutLe(header, time, 8);
    PutLe(header + 8, length, 4);
    PutLe(header + 12, lost, 4);
    CaptureRecordHeader(time, header + kCaptureRecordHeaderSize, static_cast<uint32_t>(length),
                        static_cast<uint32_t>(lost), header);
    at += kCaptureRecordHeaderSize + length;
    ++records;
  }
  // A tail too short for a record header would be damage: leave it out.
  file.resize(at);
  return records;
}

struct Totals {
  uint64_t records = 0;
  uint64_t bytes = 0;
  uint64_t stretches = 0;
  uint64_t skipped = 0;
  bool error = false;
  bool damagedHeader = false;  // taken as a capture by the records behind it
};

Totals ReadWithReader(std::vector<uint8_t>& file) {
  Totals totals;
  FILE* in = fmemopen(file.data(), file.size(), "rb");
  Check(in != nullptr);
  CaptureReader reader(in);
  if (!reader.ReadHeader()) {
    Check(!reader.error().empty());
    totals.error = true;
    std::fclose(in);
    return totals;
  }
  CaptureRecord record;
  totals.damagedHeader = !reader.headerWarning().empty();
  Check(totals.damagedHeader == !IsCaptureMagic(file.data(), file.size()));
  // The header, with any extra bytes; a damaged one is read as version 1's.
  uint64_t accounted = totals.damagedHeader ? kCaptureHeaderSize : GetLe(file.data() + 10, 2);
  uint64_t lastTime = 0;
  for (;;) {
    const CaptureStatus status = reader.Next(record);
    if (status == CaptureStatus::End) break;
    Check(status != CaptureStatus::Error);  // memory never fails to read
    if (status == CaptureStatus::Damage) {
      const CaptureDamage& d = reader.damage();
      Check(d.offset == accounted && d.skipped > 0 &&
            d.record == totals.records + totals.stretches + 1);
      accounted += d.skipped;
      ++totals.stretches;
      totals.skipped += d.skipped;
      continue;
    }
    Check(record.bytes.size() <= kCaptureMaxRead);
    Check(!record.bytes.empty() || record.lost != 0);
    Check(record.timeNs >= lastTime);
    lastTime = record.timeNs;
    accounted += kCaptureRecordHeaderSize + record.bytes.size();
    ++totals.records;
    totals.bytes += record.bytes.size();
  }
  Check(accounted == file.size());
  Check(reader.records() == totals.records && reader.damagedStretches() == totals.stretches &&
        reader.skippedBytes() == totals.skipped);
  std::fclose(in);
  return totals;
}

// The krel readers: the same bytes as the reader, the right status, and every
// decoded message rendered, every fix made and formatted.
void ReadWithKrel(std::vector<uint8_t>& file, const Totals& expected, bool capture) {
  static FILE* sink = std::fopen("/dev/null", "w");
  FILE* in = fmemopen(file.data(), file.size(), "rb");
  Check(in != nullptr);
  uint64_t bytes = 0;
  GpsInputSink counter;
  counter.bytes = [&](const uint8_t*, int count) { bytes += static_cast<uint64_t>(count); };
  const int status = ReadGpsStream("fuzz", "input", in, counter, sink);
  std::fclose(in);
  if (!capture) {
    Check(status == 0 && bytes == file.size());
  } else if (expected.error) {
    Check(status == 2);
  } else {
    Check(status == (expected.stretches != 0 || expected.damagedHeader ? 1 : 0));
    Check(bytes == expected.bytes);
  }

  in = fmemopen(file.data(), file.size(), "rb");
  Check(in != nullptr);
  static char line[kRenderBufferSize];
  const int decoded = DecodeGpsStream(
      "fuzz", "input", in,
      [&](uint32_t mid, const uint8_t* record, int32_t length) {
        RenderMessageText(mid, record, length, line);
        if (mid != MID_NAV) return;
        NavMsg nav;
        std::memcpy(&nav, record, sizeof nav);
        if (!IsValidFix(nav, false)) return;
        char time[40];
        FormatFixTime(MakeFix(nav), time, sizeof time);
        Check(std::memchr(time, '\0', sizeof time) != nullptr);
      },
      nullptr, sink);
  std::fclose(in);
  Check(decoded == status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> file;
  if (mode & 1) {
    file.resize(kCaptureHeaderSize);
    CaptureHeader(file.data());
  }
  file.insert(file.end(), data + 1, data + size);
  if (file.empty()) return 0;
  const bool capture = IsCaptureMagic(file.data(), file.size());

  size_t mended = 0;
  const bool mend = capture && (mode & 2) && file.size() >= kCaptureHeaderSize &&
                    file[10] == kCaptureHeaderSize && file[11] == 0;
  if (mend) mended = Mend(file);
  size_t flipped = file.size();
  if (mend && (mode & 4) && file.size() > kCaptureHeaderSize) {
    flipped = kCaptureHeaderSize + (size * 7919) % (file.size() - kCaptureHeaderSize);
    file[flipped] ^= static_cast<uint8_t>(1 + (mode >> 3));
  }

  const Totals totals = ReadWithReader(file);
  if (mend && flipped == file.size() && !totals.error) {
    Check(totals.records == mended && totals.stretches == 0);
  }
  if (mend && flipped != file.size()) Check(totals.error || totals.stretches >= 1);
  // A damaged header before a record that checks makes a capture too.
  ReadWithKrel(file, totals, capture || totals.damagedHeader);
  return 0;
}
