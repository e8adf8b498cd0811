// The bounded hand-over from the GPS reader to the MQTT publisher: one writer,
// one reader, a fixed number of bytes allocated once. The writer never waits
// and never allocates: an entry that does not fit is refused (and counted by
// the caller), so a publisher that falls behind costs the reader nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

class MqttQueue {
 public:
  // `size` bytes, a power of two.
  explicit MqttQueue(uint32_t size);
  MqttQueue(const MqttQueue&) = delete;
  MqttQueue& operator=(const MqttQueue&) = delete;

  struct Piece {
    const void* bytes;
    uint32_t count;
  };
  // Writer: one entry made of the pieces; false when it does not fit now.
  bool Push(const Piece* pieces, int pieceCount);
  // Reader: the oldest entry into `out` (resized to it); false when empty.
  bool Pop(std::vector<uint8_t>& out);

 private:
  void CopyIn(uint64_t at, const void* bytes, uint32_t count);
  void CopyOut(uint64_t at, void* bytes, uint32_t count) const;

  std::vector<uint8_t> bytes_;
  uint64_t mask_;
  // Each side's position on a cache line of its own, with the other side's as
  // it last looked: looked at again only when the queue seems full (or empty),
  // so the two threads seldom touch each other's line.
  alignas(64) std::atomic<uint64_t> written_{0};  // end of the entries readable
  uint64_t readSeen_ = 0;                         // the writer's copy of read_
  alignas(64) std::atomic<uint64_t> read_{0};     // start of the entries not yet taken
  uint64_t writtenSeen_ = 0;                      // the reader's copy of written_
};
