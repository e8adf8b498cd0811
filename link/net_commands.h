// The network clients' commands on their way to the receiver: a queue of a
// fixed size in bytes and one sender thread that writes them to the GPS port,
// so that a port that takes them slowly (or not at all) holds up the sender
// alone, never the network thread. Each command's result comes back to the
// network thread, which answers the client.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

constexpr int kNetCommandQueueBytes = 16 * 1024;

class NetCommandQueue {
 public:
  // Writes a command to the receiver; 0 when it went out.
  using SendFn = uint32_t (*)(uint32_t mid, const void* record, int32_t length);
  // Told (on the sender thread) that a result is ready.
  using ReadyFn = void (*)(void* context);

  struct Result {
    uint32_t client;      // as pushed
    uint32_t generation;  // as pushed
    uint8_t mid;          // the command's
    bool sent;            // the port took it
  };

  explicit NetCommandQueue(int capacityBytes = kNetCommandQueueBytes);
  ~NetCommandQueue();
  NetCommandQueue(const NetCommandQueue&) = delete;
  NetCommandQueue& operator=(const NetCommandQueue&) = delete;

  // Starts the sender thread; false when it cannot start or is out of memory.
  bool Start(SendFn send, ReadyFn ready, void* context);
  // Ends the sender after the command it is writing, if any; what waits is
  // dropped.
  void Stop();
  // False when the command does not fit in what is left of the queue.
  bool Push(uint32_t client, uint32_t generation, uint32_t mid, const void* record, int32_t length);
  // Moves up to `capacity` results out; their count.
  int TakeResults(Result* out, int capacity);

 private:
  struct Header {
    uint32_t client;
    uint32_t generation;
    uint32_t mid;
    int32_t length;
  };
  void Run();
  void CopyIn(const void* bytes, size_t count);
  void CopyOut(void* bytes, size_t count);

  std::mutex mutex_;  // everything below, held only while it changes
  std::condition_variable wake_;
  std::vector<uint8_t> bytes_;  // the queue: allocated once
  size_t head_ = 0;             // where the oldest command starts
  size_t used_ = 0;
  std::vector<Result> results_;  // reserved once: one per command in the queue at most
  bool stopping_ = false;
  std::thread thread_;
  SendFn send_ = nullptr;
  ReadyFn ready_ = nullptr;
  void* context_ = nullptr;
};
