// The one way for consumers beyond the receiver's own store, log and relay (the
// network hub, the MQTT publisher, a capture being written, test probes) to be
// told what the receiver said: a ReceiverTap registered with the GPS session.
//
// The rule for every tap: it never blocks and never does I/O that may wait. It
// is called on the reader thread, or the capture player's while a capture plays
// in the port's place; what it cannot do at once it hands to a thread of its own.
#pragma once

#include <cstdint>

constexpr int kMaxReceiverTaps = 8;

// One read, as it came from the port or from a capture playing.
struct TapBytes {
  const uint8_t* bytes = nullptr;
  int count = 0;  // may be 0 for a played read that only tells a loss
  // The port's: GpsClockNs() as read. A capture's: its recorded time.
  uint64_t timeNs = 0;
  uint64_t wallNs = 0;  // ns since 1970 UTC as the read was handed on
  bool played = false;
  uint64_t lost = 0;  // played: bytes the recording misses just before this read
};

enum class TapEvent {
  Opened,          // the user's open of the port succeeded
  Closed,          // the user closed the port
  Lost,            // the port hung up; the session reconnects
  Reconnected,     // the port is back after a hang-up
  CaptureStarted,  // a capture plays in the port's place
  CaptureEnded,    // it stopped playing
};

class ReceiverTap {
 public:
  virtual ~ReceiverTap() = default;
  // Each read from the switch to binary on (port), or each read played. A tap
  // added mid-stream starts at a read that begins between two frames, without
  // the loss before it.
  virtual void OnBytes(const TapBytes& read) { (void)read; }
  // Each whole good frame: its payload and the checksum word it came with.
  virtual void OnFrame(const uint8_t* payload, int length, uint16_t checksumWord) {
    (void)payload;
    (void)length;
    (void)checksumWord;
  }
  // Each decoded message, after the store has it; `timeNs` is the read's time
  // as the store is told it.
  virtual void OnMessage(uint32_t mid, const void* record, int32_t length, uint64_t timeNs) {
    (void)mid;
    (void)record;
    (void)length;
    (void)timeNs;
  }
  // A read's frames and messages have all been told.
  virtual void OnReadDone() {}
  // On the thread where it happens: the reader (a loss, a reconnection), the
  // caller of open and close, the player's owner. May overlap a reader call.
  virtual void OnLinkEvent(TapEvent event) { (void)event; }
};

// Registers a tap (any thread); false when kMaxReceiverTaps are registered
// already. Registering one twice is one registration.
bool GpsAddTap(ReceiverTap* tap);
// Unregisters it (any thread; nothing when it is not registered). Once it
// returns the reader is no longer inside it, so it waits for the read being
// told to end: never call it from a tap, nor under the data lock, which that
// read may wait for.
void GpsRemoveTap(ReceiverTap* tap);
