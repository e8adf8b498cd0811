// The GPS reader's side of the MQTT publisher: what the reader hands over
// (frames, navigation and tracking records, the end of a read) written into
// the bounded queue as entries, each with the read's time, and taken out
// again on the publisher's thread. The reader never waits: an entry that does
// not fit is refused and counted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "link/mqtt_queue.h"

enum class MqttEntryKind : uint8_t { Frame, ReadEnd, Nav, Tracker };

struct MqttEntry {
  MqttEntryKind kind = MqttEntryKind::ReadEnd;
  uint64_t wallNs = 0;             // the read's time, ns since 1970 UTC
  const uint8_t* bytes = nullptr;  // a whole frame, or a NavMsg or TrackerMsg
  size_t length = 0;
};

class MqttReaderTap {
 public:
  // A queue of at least `queueBytes` (a power of two from 4 KiB); frames are
  // queued only when `frames`. Not while either side runs.
  void Reset(uint32_t queueBytes, bool frames);

  // The reader's thread.
  void Frame(const uint8_t* payload, int length, uint16_t checksumWord);
  void Message(uint32_t mid, const void* record, int32_t length);
  void ReadEnd();

  // The publisher's thread: the oldest entry, good until the next call;
  // false when there is none.
  bool Next(MqttEntry& entry);

  // Any thread.
  uint64_t framesRefused() const { return framesRefused_.load(std::memory_order_relaxed); }
  uint64_t recordsRefused() const { return recordsRefused_.load(std::memory_order_relaxed); }

 private:
  std::unique_ptr<MqttQueue> queue_;
  bool frames_ = false;
  uint64_t readWallNs_ = 0;  // the reader's: 0 until this read queued something
  std::atomic<uint64_t> framesRefused_{0};
  std::atomic<uint64_t> recordsRefused_{0};
  std::vector<uint8_t> entry_;  // the publisher's
};
