// Publishes the receiver to an MQTT broker (protocol v5, libmosquitto):
// PREFIX/frames (the receiver's frames byte for byte, one message per read
// burst or per 100 ms, numbered by the user properties seq, t and run),
// PREFIX/fix and PREFIX/sky (JSON per navigation and tracking record) and
// PREFIX/status (retained; "online" with the link's counters every 10 s, the
// will and a clean stop "offline").
//
// The publisher is a tap of the GPS session (GpsAddTap): the reader hands
// frames and records to a bounded queue (MqttReaderTap), which never waits. The publisher's own
// thread drains the queue, runs libmosquitto's loop and, while the broker is away, tries again
// after 1 s, doubling up to 30 s; what it cannot send meanwhile is dropped and counted, leaving a
// gap in seq that a collector can see.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "link/mqtt_spec.h"
#include "link/receiver_tap.h"

class CGpsFeed;

enum class MqttState {
  Off,         // not started, or stopped
  Connecting,  // a connection is being made
  Online,      // the broker accepted us
  Away,        // the broker cannot be reached or refused us; tried again later
};
const char* MqttStateName(MqttState state);  // "off", "connecting", "online", "away"

// What the metrics endpoint and the status bars show.
struct MqttPublisherStats {
  MqttState state = MqttState::Off;
  uint64_t published = 0;   // messages handed to the broker's connection
  uint64_t dropped = 0;     // messages dropped: broker away or too far behind
  uint64_t queueFull = 0;   // frames and records the reader could not queue
  uint64_t reconnects = 0;  // connections after the first
};

using MqttLogFn = void (*)(const char* line);

struct MqttPublisherOptions {
  MqttPublishSpec spec;
  std::string password;  // empty: none
  std::string port;      // the receiver's port, "COM3", for the status
  uint32_t queueBytes = 1u << 20;
};

class MqttPublisher : public ReceiverTap {
 public:
  // `log` gets one line per change of the broker's state, never a password.
  explicit MqttPublisher(MqttLogFn log);
  ~MqttPublisher() override;
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  // Starts the publisher's thread, which connects by itself, with every
  // per-run figure (seq, counters, the goodbye) from zero. False, with what
  // to do in `why`, when the client cannot be set up at all (a CA file that
  // cannot be read); an unreachable broker is no failure, it is retried.
  bool Start(const MqttPublisherOptions& options, std::string& why);
  // Takes the publisher from the reader (GpsRemoveTap, so never under the data
  // lock), says "offline" (retained) when connected, disconnects and ends the
  // thread. Start registers nothing: the owner adds the tap once started.
  void Stop();

  // The store whose log lines the status counts (nullptr: none). Any thread;
  // once it returns, the publisher no longer reads the store it replaced, which
  // may then go.
  void SetFeed(const CGpsFeed* feed);

  // Any thread.
  void GetStats(MqttPublisherStats& stats) const;
  MqttPublisherStats Stats() const;
  // The run id of this start: 16 hex digits.
  std::string RunId() const;

  // The tap, on the reader's thread: a frame's payload and checksum word, a
  // decoded record, and the end of one read's frames.
  void OnFrame(const uint8_t* payload, int length, uint16_t checksumWord) override;
  void OnMessage(uint32_t mid, const void* record, int32_t length, uint64_t timeNs) override;
  void OnReadDone() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
