/*
 * Passes network clients' commands to the port through a byte ring guarded by one mutex, drained
 * by one sender thread. Push copies a header and the record in. Run waits on the condition
 * variable, copies one command out under the lock, sends it without the lock, then appends a
 * Result and calls ready_, after which the network thread collects results with TakeResults. Start
 * clears the ring and results, so whatever Stop left waiting is dropped there.
 */
#include "link/net_commands.h"

#include <pthread.h>
#include <algorithm>
#include <cstring>

#include "codec/krel.h"

NetCommandQueue::NetCommandQueue(int capacityBytes)
    : bytes_(static_cast<size_t>(std::max(capacityBytes, 64))) {
  // Every command in the queue and the one being sent may have a result
  // waiting at once.
  results_.reserve(bytes_.size() / sizeof(Header) + 1);
}

NetCommandQueue::~NetCommandQueue() { Stop(); }

bool NetCommandQueue::Start(SendFn send, ReadyFn ready, void* context) {
  // Joins any sender already running, so a restart never leaves two threads on the same queue.
  Stop();
  std::lock_guard<std::mutex> guard(mutex_);
  send_ = send;
  ready_ = ready;
  context_ = context;
  stopping_ = false;
  head_ = used_ = 0;
  results_.clear();
  try {
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "net-commands");
      Run();
    });
  } catch (...) {
    return false;
  }
  return true;
}

void NetCommandQueue::Stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void NetCommandQueue::CopyIn(const void* bytes, size_t count) {
  // The tail is head_ + used_ wrapped by modulo, so the size need not be a power of two.
  const size_t at = (head_ + used_) % bytes_.size();
  const size_t first = std::min(count, bytes_.size() - at);
  std::memcpy(bytes_.data() + at, bytes, first);
  std::memcpy(bytes_.data(), static_cast<const uint8_t*>(bytes) + first, count - first);
  used_ += count;
}

void NetCommandQueue::CopyOut(void* bytes, size_t count) {
  const size_t first = std::min(count, bytes_.size() - head_);
  std::memcpy(bytes, bytes_.data() + head_, first);
  std::memcpy(static_cast<uint8_t*>(bytes) + first, bytes_.data(), count - first);
  head_ = (head_ + count) % bytes_.size();
  used_ -= count;
}

bool NetCommandQueue::Push(uint32_t client, uint32_t generation, uint32_t mid, const void* record,
                           int32_t length) {
  // Bounded by kRecordBufferSize so that Run's stack buffer always holds the record.
  if (length < 0 || length > kRecordBufferSize) return false;
  const Header header{client, generation, mid, length};
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // A command goes in whole or not at all: its header and record must fit in the free space
    // together.
    if (stopping_ || used_ + sizeof header + static_cast<size_t>(length) > bytes_.size())
      return false;
    CopyIn(&header, sizeof header);
    CopyIn(record, static_cast<size_t>(length));
  }
  wake_.notify_one();
  return true;
}

int NetCommandQueue::TakeResults(Result* out, int capacity) {
  std::lock_guard<std::mutex> guard(mutex_);
  const int count = std::min(capacity, static_cast<int>(results_.size()));
  std::copy(results_.begin(), results_.begin() + count, out);
  results_.erase(results_.begin(), results_.begin() + count);
  return count;
}

void NetCommandQueue::Run() {
  alignas(8) uint8_t record[kRecordBufferSize];
  for (;;) {
    Header header;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Stopping wins even with commands still queued, which are left unsent.
      wake_.wait(lock, [this] { return stopping_ || used_ > 0; });
      if (stopping_) return;
      CopyOut(&header, sizeof header);
      // Header and record leave under one lock, so a concurrent Push cannot slip in between them.
      CopyOut(record, static_cast<size_t>(header.length));
    }
    // The port's write, which may wait for it, outside the lock.
    const bool sent = send_(header.mid, record, header.length) == 0;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      // Only the low 8 bits of mid are kept in the result.
      results_.push_back(
          {header.client, header.generation, static_cast<uint8_t>(header.mid), sent});
    }
    // Called outside the lock, so the callback may call TakeResults without deadlocking.
    ready_(context_);
  }
}
