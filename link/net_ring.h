// The byte ring a network server shares among all its clients. One writer
// (the GPS reader for frames and records, the network thread for sentences)
// writes each entry into it once, at a 64-bit position that only grows; a
// reader keeps nothing but its own read position. The writer
// never waits for a reader: it says which bytes it is about to overwrite
// before it does (Claim), so a reader that copied bytes out can tell
// afterwards whether any of them changed under it (Intact) and throw the copy
// away, as with a sequence lock.
#pragma once

#include <atomic>
#include <cstdint>

class NetRing {
 public:
  NetRing() = default;
  ~NetRing();
  NetRing(const NetRing&) = delete;
  NetRing& operator=(const NetRing&) = delete;

  // `size` a power of two; false when out of memory. Positions start at 0.
  // Neither may run while anyone reads or writes.
  bool Allocate(uint64_t size);
  void Release();
  uint64_t size() const { return size_; }

  // Writer side, one writer at a time; `count` at most size(). Write is Claim,
  // the copy and Publish.
  void Write(const uint8_t* bytes, uint64_t count);
  // One entry written from pieces (at most size() in all), published once.
  struct Piece {
    const void* bytes;
    uint64_t count;
  };
  void Write(const Piece* pieces, int pieceCount);
  // Announces that the next `count` bytes are about to be overwritten.
  void Claim(uint64_t count);
  // Makes the claimed bytes (copied in by then) readable.
  void Publish();

  // Reader side. The position after the last published byte.
  uint64_t End() const { return published_.load(std::memory_order_acquire); }
  // True when the bytes from `from` on are older than one ring: gone already.
  bool Behind(uint64_t from) const { return End() - from > size_; }
  // Copies the bytes [from, from + count) out; count at most size(). What was
  // copied is only good when Intact(from) holds afterwards.
  void CopyOut(uint64_t from, uint64_t count, uint8_t* out) const;
  // After a copy of bytes from `from` on: false when the writer may have
  // begun to overwrite any of them, so the copy may be torn.
  bool Intact(uint64_t from) const;

 private:
  void Fence(std::memory_order order) const;
  // Copies into the ring at a position, across the wrap.
  void CopyIn(uint64_t at, const uint8_t* bytes, uint64_t count);

  uint8_t* bytes_ = nullptr;
  uint64_t size_ = 0;
  uint64_t mask_ = 0;
  mutable std::atomic<uint64_t> claimed_{0};  // end of the bytes being written
  std::atomic<uint64_t> published_{0};        // end of the bytes readable
};
