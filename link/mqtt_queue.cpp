// A single-writer, single-reader byte ring of length-prefixed entries.
#include "link/mqtt_queue.h"

#include <cstring>

MqttQueue::MqttQueue(uint32_t size) : bytes_(size), mask_(size - 1) {}

// The copy is split at the buffer's end. With size 4096, at 4094 and count 6, two bytes go to
// offset 4094 and four to offset 0. When nothing wraps, the second memcpy copies zero bytes.
void MqttQueue::CopyIn(uint64_t at, const void* bytes, uint32_t count) {
  const uint64_t offset = at & mask_;
  const uint64_t first = count < bytes_.size() - offset ? count : bytes_.size() - offset;
  std::memcpy(bytes_.data() + offset, bytes, first);
  std::memcpy(bytes_.data(), static_cast<const uint8_t*>(bytes) + first, count - first);
}

void MqttQueue::CopyOut(uint64_t at, void* bytes, uint32_t count) const {
  const uint64_t offset = at & mask_;
  const uint64_t first = count < bytes_.size() - offset ? count : bytes_.size() - offset;
  std::memcpy(bytes, bytes_.data() + offset, first);
  std::memcpy(static_cast<uint8_t*>(bytes) + first, bytes_.data(), count - first);
}

bool MqttQueue::Push(const Piece* pieces, int pieceCount) {
  uint32_t length = 0;
  for (int i = 0; i < pieceCount; ++i) length += pieces[i].count;
  const uint64_t at = written_.load(std::memory_order_relaxed);
  // The free space is size minus (written − read). The writer first trusts its cached readSeen_
  // and reloads read_ only when the entry seems not to fit.
  if (sizeof length + length > bytes_.size() - (at - readSeen_)) {
    readSeen_ = read_.load(std::memory_order_acquire);
    if (sizeof length + length > bytes_.size() - (at - readSeen_)) return false;
  }
  CopyIn(at, &length, sizeof length);
  uint64_t to = at + sizeof length;
  for (int i = 0; i < pieceCount; ++i) {
    CopyIn(to, pieces[i].bytes, pieces[i].count);
    to += pieces[i].count;
  }
  // This release store pairs with the reader's acquire load, so the reader sees the length prefix
  // and every piece before it sees the new end.
  written_.store(to, std::memory_order_release);
  return true;
}

bool MqttQueue::Pop(std::vector<uint8_t>& out) {
  const uint64_t at = read_.load(std::memory_order_relaxed);
  if (at == writtenSeen_) {
    writtenSeen_ = written_.load(std::memory_order_acquire);
    if (at == writtenSeen_) return false;
  }
  uint32_t length = 0;
  CopyOut(at, &length, sizeof length);
  out.resize(length);
  CopyOut(at + sizeof length, out.data(), length);
  // The slot is freed only after its bytes are copied out, so the writer cannot overwrite them
  // while they are read.
  read_.store(at + sizeof length + length, std::memory_order_release);
  return true;
}
