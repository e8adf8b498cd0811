// The session's side of the taps (link/receiver_tap.h): the hold one read, or
// one event, takes on every tap registered, and the calls that go to them.
#pragma once

#include <cstdint>

#include "link/receiver_tap.h"

// Whether the port talks binary now: a tap added while it does waits for a
// read that starts between two frames. The reader's session sets it.
void TapsSetLiveStreaming(bool streaming);

// Held for one read (or one event): the taps registered as it began, each of
// which GpsRemoveTap waits for while it is held. No allocation, no lock; a
// relaxed load per slot when no tap is registered.
class TapSet {
 public:
  TapSet();
  ~TapSet();
  TapSet(const TapSet&) = delete;
  TapSet& operator=(const TapSet&) = delete;

  bool empty() const { return count_ == 0; }
  // `atFrameStart`: the read begins between two frames, so a tap added
  // mid-stream may start with it.
  void Bytes(const TapBytes& read, bool atFrameStart);
  void Frame(const uint8_t* payload, int length, uint16_t checksumWord);
  void Message(uint32_t mid, const void* record, int32_t length, uint64_t timeNs);
  void ReadDone();
  void Event(TapEvent event);

 private:
  ReceiverTap* taps_[kMaxReceiverTaps];
  int slots_[kMaxReceiverTaps];
  int count_ = 0;
};

// Tells every tap registered of `event`, on this thread.
void TapsTell(TapEvent event);

// ns since 1970 UTC.
uint64_t TapWallClockNs();
