// The reader's entries in the publisher's queue.
#include "link/mqtt_tap.h"

#include <time.h>

#include <cstring>

#include "codec/krel.h"

namespace {

// An entry in the queue: this header, then the bytes.
struct EntryHeader {
  // kind takes one byte and pad fills up to wallNs at offset 8, making the header 16 bytes that
  // Next copies back out as a whole.
  MqttEntryKind kind;
  uint8_t pad[7];
  uint64_t wallNs;
};

// CLOCK_REALTIME gives nanoseconds since 1970 UTC, the time MqttEntry::wallNs carries.
uint64_t WallClockNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

void MqttReaderTap::Reset(uint32_t queueBytes, bool frames) {
  // Rounds up to a power of two from 4096, capped at 1 GiB. For example, 1,000,000 becomes
  // 1,048,576.
  uint32_t size = 4096;
  while (size < queueBytes && size < (1u << 30)) size <<= 1;
  queue_ = std::make_unique<MqttQueue>(size);
  frames_ = frames;
  readWallNs_ = 0;
  framesRefused_ = 0;
  recordsRefused_ = 0;
}

void MqttReaderTap::Frame(const uint8_t* payload, int length, uint16_t checksumWord) {
  // A length outside 1 to kPayloadBufferSize is not queued, which keeps an entry no larger than
  // one whole frame plus its header.
  if (!frames_ || queue_ == nullptr || length < 1 || length > kPayloadBufferSize) return;
  // The clock is read once per read, at its first entry, so all of a read's frames and records
  // carry the same time until ReadEnd clears it.
  if (readWallNs_ == 0) readWallNs_ = WallClockNs();
  const EntryHeader header{MqttEntryKind::Frame, {}, readWallNs_};
  // The frame as it came: start bytes, length, payload, checksum, end bytes.
  const uint8_t head[4] = {0xA0, 0xA2, static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length)};
  const uint8_t tail[4] = {static_cast<uint8_t>(checksumWord >> 8),
                           static_cast<uint8_t>(checksumWord), 0xB0, 0xB3};
  const MqttQueue::Piece pieces[4] = {{&header, sizeof header},
                                      {head, sizeof head},
                                      {payload, static_cast<uint32_t>(length)},
                                      {tail, sizeof tail}};
  // A refused frame is counted and not retried, so the reader never waits.
  if (!queue_->Push(pieces, 4)) framesRefused_.fetch_add(1, std::memory_order_relaxed);
}

void MqttReaderTap::Message(uint32_t mid, const void* record, int32_t length) {
  if (queue_ == nullptr || record == nullptr) return;
  MqttEntryKind kind;
  uint32_t size = 0;
  if (mid == MID_NAV) {
    kind = MqttEntryKind::Nav;
    size = sizeof(NavMsg);
  } else if (mid == MID_TRACKER) {
    kind = MqttEntryKind::Tracker;
    size = sizeof(TrackerMsg);
  } else {
    return;
  }
  // A record shorter than its struct is skipped. Only the struct's size is queued, whatever length
  // says.
  if (length < static_cast<int32_t>(size)) return;
  if (readWallNs_ == 0) readWallNs_ = WallClockNs();
  const EntryHeader header{kind, {}, readWallNs_};
  const MqttQueue::Piece pieces[2] = {{&header, sizeof header}, {record, size}};
  if (!queue_->Push(pieces, 2)) recordsRefused_.fetch_add(1, std::memory_order_relaxed);
}

void MqttReaderTap::ReadEnd() {
  // A read that queued nothing adds no end entry.
  if (readWallNs_ == 0 || queue_ == nullptr) return;
  const EntryHeader header{MqttEntryKind::ReadEnd, {}, readWallNs_};
  const MqttQueue::Piece pieces[1] = {{&header, sizeof header}};
  // A refused end only lets the read's frames wait for their age instead.
  queue_->Push(pieces, 1);
  // Cleared even when the push was refused, so the next read takes a fresh time.
  readWallNs_ = 0;
}

bool MqttReaderTap::Next(MqttEntry& entry) {
  while (queue_ != nullptr && queue_->Pop(entry_)) {
    // An entry shorter than the header cannot be read as one and is skipped.
    if (entry_.size() < sizeof(EntryHeader)) continue;
    EntryHeader header;
    std::memcpy(&header, entry_.data(), sizeof header);
    entry.kind = header.kind;
    entry.wallNs = header.wallNs;
    // bytes points into entry_, which the next Pop overwrites, so the entry holds only until the
    // next call.
    entry.bytes = entry_.data() + sizeof header;
    entry.length = entry_.size() - sizeof header;
    return true;
  }
  return false;
}
