// The collector's side of the receivers' MQTT streams, without the broker:
// each receiver's frames messages (topic prefix, user properties, payload) go
// into capture files (link/capture_file.h) of their own, one record per
// message, tagged with the message's read time. Messages are checked on the
// way: a repeated sequence number (a QoS 1 message delivered twice) is
// dropped, a gap is counted as messages the publisher lost, and only the
// complete frames the program's frame receiver finds in a payload are
// written. Memory stays bounded whatever arrives: a cap on receivers tracked
// at once (the quietest one is closed to make room) and on the message size.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct FrameReceiver;

// A frames message's user properties as received; empty when missing.
struct CollectProps {
  std::string_view seq;  // decimal, from 1 within a publisher run
  std::string_view t;    // decimal ns since the Unix epoch of the batch's first read
  std::string_view run;  // 16 hex digits naming the publisher run
};

struct CollectOptions {
  std::string dir;                  // where the capture files go; must exist
  uint64_t maxSize = 1ULL << 30;    // bytes a capture file grows to before the next starts
  uint64_t rollNs = 3600000000000;  // a new file at each multiple of this (UTC hours)
  size_t maxReceivers = 256;        // receivers (open files) tracked at once
};

// What happened to a receiver's messages (or to all of them).
struct CollectCounts {
  uint64_t messages = 0;    // frames messages written (whole or in part)
  uint64_t frames = 0;      // frames written
  uint64_t bytes = 0;       // frame bytes written
  uint64_t lost = 0;        // messages missing from the sequence (seq gaps)
  uint64_t duplicates = 0;  // repeated messages dropped
  uint64_t damaged = 0;     // messages with bad properties or bytes that are not frames
  uint64_t unwritten = 0;   // messages with frames no file could take (open or write failed)
  uint64_t files = 0;       // capture files started
  void Add(const CollectCounts& other);
};

class CollectSink {
 public:
  // Told each line worth a person's attention (a receiver online or offline, a
  // file started, a damaged message, a failure with what to do), without LF.
  using LineHandler = std::function<void(const std::string& line)>;

  CollectSink(CollectOptions options, LineHandler onLine);
  ~CollectSink();
  CollectSink(const CollectSink&) = delete;
  CollectSink& operator=(const CollectSink&) = delete;

  // One message of PREFIX/frames.
  void OnFrames(std::string_view prefix, const CollectProps& props, const uint8_t* payload,
                size_t size);
  // One message of PREFIX/status: JSON with "state" "online" or "offline".
  void OnStatus(std::string_view prefix, const uint8_t* payload, size_t size);
  // Closes every file whole and tells, a line per receiver and one in all,
  // what happened to the messages. The sink takes no message after it.
  void Close();

  // All receivers' counts, those closed to make room included.
  CollectCounts totals() const;
  // True once a file could not be opened or written.
  bool failed() const { return failed_; }
  size_t receivers() const { return receivers_.size(); }

  // The part of a file name that stands for a topic prefix: '/' becomes '_',
  // control characters go, anything else outside [A-Za-z0-9._-] becomes '_',
  // a leading '.' becomes '_', at most kNameMax bytes; never empty.
  static std::string SafeName(std::string_view prefix);
  // The prefix as a line shows it: control characters and bytes above 126 as '?'.
  static std::string Printable(std::string_view prefix);
  static constexpr size_t kNameMax = 96;
  // Messages above this are damaged (the records of a capture are smaller).
  static constexpr size_t kMaxPayload = 1 << 20;

 private:
  struct Receiver;
  Receiver& Find(std::string_view prefix);
  void Evict();
  bool Write(Receiver& rx, uint64_t timeNs, const uint8_t* bytes, size_t size);
  bool OpenFile(Receiver& rx, uint64_t timeNs);
  void CloseFile(Receiver& rx);
  void Line(const std::string& text) const;
  static std::string Describe(const CollectCounts& counts);

  CollectOptions options_;
  LineHandler onLine_;
  std::vector<std::unique_ptr<Receiver>> receivers_;
  CollectCounts gone_;    // receivers closed to make room
  uint64_t tick_ = 0;     // orders the receivers by their last message
  uint64_t evicted_ = 0;  // receivers closed to make room
  bool failed_ = false;
  bool closed_ = false;
  std::unique_ptr<FrameReceiver> check_;  // the frame receiver each payload is checked with
  std::vector<uint8_t> scratch_;          // whole frames on their way to a record
};
