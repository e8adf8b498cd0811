// The taps registered with the GPS session: a fixed array of slots, each with
// a count of the reads inside its tap. A read takes hold of the taps there are
// as it begins (one increment each) and lets go as it ends; a removal clears
// the slot and waits for its count to fall to zero. The reader never waits and
// never allocates; only registrations take a lock among themselves.
#include <time.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "link/tap_set.h"

namespace {

struct alignas(64) Slot {
  std::atomic<ReceiverTap*> tap{nullptr};
  std::atomic<int> inUse{0};
  // Set as the tap is added: it waits for a read that starts between frames,
  // of the port (the reader's flag) or of a capture playing (the player's).
  std::atomic<bool> waitLive{false};
  std::atomic<bool> waitPlayed{false};
};

Slot g_slots[kMaxReceiverTaps];
std::mutex g_registerMutex;  // adds and removes among themselves
std::atomic<bool> g_liveStreaming{false};

}  // namespace

void TapsSetLiveStreaming(bool streaming) { g_liveStreaming.store(streaming); }

bool GpsAddTap(ReceiverTap* tap) {
  if (tap == nullptr) return false;
  std::lock_guard<std::mutex> guard(g_registerMutex);
  Slot* free = nullptr;
  for (Slot& slot : g_slots) {
    if (slot.tap.load() == tap) return true;
    if (free == nullptr && slot.tap.load() == nullptr) free = &slot;
  }
  if (free == nullptr) return false;
  free->waitLive.store(g_liveStreaming.load(), std::memory_order_relaxed);
  free->waitPlayed.store(true, std::memory_order_relaxed);
  free->tap.store(tap);
  return true;
}

void GpsRemoveTap(ReceiverTap* tap) {
  if (tap == nullptr) return;
  std::lock_guard<std::mutex> guard(g_registerMutex);
  for (Slot& slot : g_slots) {
    if (slot.tap.load() != tap) continue;
    slot.tap.store(nullptr);
    // A read that took hold before the store is still inside; one that
    // comes after finds the slot empty. Reads are short: yield, then nap.
    for (int spins = 0; slot.inUse.load() != 0; ++spins) {
      if (spins < 100)
        std::this_thread::yield();
      else
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
}

TapSet::TapSet() {
  for (int i = 0; i < kMaxReceiverTaps; ++i) {
    Slot& slot = g_slots[i];
    if (slot.tap.load(std::memory_order_relaxed) == nullptr) continue;
    slot.inUse.fetch_add(1);
    ReceiverTap* tap = slot.tap.load();
    if (tap == nullptr) {
      slot.inUse.fetch_sub(1);
      continue;
    }
    taps_[count_] = tap;
    slots_[count_] = i;
    ++count_;
  }
}

TapSet::~TapSet() {
  for (int i = 0; i < count_; ++i) g_slots[slots_[i]].inUse.fetch_sub(1);
}

void TapSet::Bytes(const TapBytes& read, bool atFrameStart) {
  for (int i = 0; i < count_; ++i) {
    Slot& slot = g_slots[slots_[i]];
    std::atomic<bool>& waits = read.played ? slot.waitPlayed : slot.waitLive;
    if (!waits.load(std::memory_order_relaxed)) {
      taps_[i]->OnBytes(read);
      continue;
    }
    if (!atFrameStart || read.count <= 0) continue;
    waits.store(false, std::memory_order_relaxed);
    TapBytes first = read;
    first.lost = 0;  // missing before the tap came, not within what it saw
    taps_[i]->OnBytes(first);
  }
}

void TapSet::Frame(const uint8_t* payload, int length, uint16_t checksumWord) {
  for (int i = 0; i < count_; ++i) taps_[i]->OnFrame(payload, length, checksumWord);
}

void TapSet::Message(uint32_t mid, const void* record, int32_t length, uint64_t timeNs) {
  for (int i = 0; i < count_; ++i) taps_[i]->OnMessage(mid, record, length, timeNs);
}

void TapSet::ReadDone() {
  for (int i = 0; i < count_; ++i) taps_[i]->OnReadDone();
}

void TapSet::Event(TapEvent event) {
  for (int i = 0; i < count_; ++i) taps_[i]->OnLinkEvent(event);
}

void TapsTell(TapEvent event) {
  TapSet taps;
  taps.Event(event);
}

uint64_t TapWallClockNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}
