// The shared byte ring of a network server: one writer, any number of readers
// that each copy out, then check that the writer has not lapped them.
#include "link/net_ring.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SANITIZE_THREAD__)
#define NET_RING_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NET_RING_TSAN 1
#endif
#endif

#ifdef NET_RING_TSAN
// A reader may copy bytes the writer is overwriting at that moment; it finds
// out afterwards (Intact) and throws the copy away. The thread checker cannot
// know that, so it is told to look away during the copy.
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#define NET_RING_IGNORE_BEGIN() AnnotateIgnoreReadsBegin(__FILE__, __LINE__)
#define NET_RING_IGNORE_END() AnnotateIgnoreReadsEnd(__FILE__, __LINE__)
#else
#define NET_RING_IGNORE_BEGIN()
#define NET_RING_IGNORE_END()
#endif

NetRing::~NetRing() { Release(); }

void NetRing::Fence(std::memory_order order) const {
#ifdef NET_RING_TSAN
  // The thread checker knows no fences; adding nothing to the claim, with
  // acquire and release, orders the same accesses around it.
  (void)order;
  claimed_.fetch_add(0, std::memory_order_acq_rel);
#else
  std::atomic_thread_fence(order);
#endif
}

bool NetRing::Allocate(uint64_t size) {
  Release();
  bytes_ = new (std::nothrow) uint8_t[size];
  if (bytes_ == nullptr) return false;
  size_ = size;
  mask_ = size - 1;
  return true;
}

void NetRing::Release() {
  delete[] bytes_;
  bytes_ = nullptr;
  size_ = mask_ = 0;
  claimed_.store(0);
  published_.store(0);
}

void NetRing::Claim(uint64_t count) {
  claimed_.store(published_.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
  // The claim is seen by anyone who sees a byte written after it.
  Fence(std::memory_order_release);
}

void NetRing::Publish() {
  published_.store(claimed_.load(std::memory_order_relaxed), std::memory_order_release);
}

void NetRing::CopyIn(uint64_t at, const uint8_t* bytes, uint64_t count) {
  at &= mask_;
  const uint64_t first = std::min(count, size_ - at);
  std::memcpy(bytes_ + at, bytes, first);
  std::memcpy(bytes_, bytes + first, count - first);
}

void NetRing::Write(const uint8_t* bytes, uint64_t count) {
  const Piece piece{bytes, count};
  Write(&piece, 1);
}

void NetRing::Write(const Piece* pieces, int pieceCount) {
  uint64_t at = published_.load(std::memory_order_relaxed);
  uint64_t total = 0;
  for (int i = 0; i < pieceCount; ++i) total += pieces[i].count;
  Claim(total);
  for (int i = 0; i < pieceCount; ++i) {
    CopyIn(at, static_cast<const uint8_t*>(pieces[i].bytes), pieces[i].count);
    at += pieces[i].count;
  }
  Publish();
}

void NetRing::CopyOut(uint64_t from, uint64_t count, uint8_t* out) const {
  const uint64_t at = from & mask_;
  const uint64_t first = std::min(count, size_ - at);
  NET_RING_IGNORE_BEGIN();
  std::memcpy(out, bytes_ + at, first);
  std::memcpy(out + first, bytes_, count - first);
  NET_RING_IGNORE_END();
}

bool NetRing::Intact(uint64_t from) const {
  // Pairs with the fence in Claim: had the copy seen a byte of a later
  // write, the claim of that write is seen here.
  Fence(std::memory_order_acquire);
  return claimed_.load(std::memory_order_relaxed) - from <= size_;
}
