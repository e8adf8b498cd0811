// The GPS reader's side of the network hub: each frame and each sentence
// burst goes once into the ring of every server of its format that has
// clients. It never blocks, allocates or waits for a client.
#include <unistd.h>

#include <cstring>
#include <thread>

#include "codec/messages.h"
#include "link/net_hub_shared.h"
#include "navmath/nmea_set.h"

namespace nethub {

ServerRing g_rings[kNetMaxServers];
std::atomic<int> g_active[2]{};
std::atomic<bool> g_wakePending{false};
std::atomic<int> g_wakeFd{-1};

bool OpenRing(ServerRing& out, NetFormat format, uint64_t size) {
  if (!out.ring.Allocate(size)) return false;
  out.formatIndex.store(FormatIndex(format), std::memory_order_relaxed);
  out.state.store(kOpen, std::memory_order_release);
  return true;
}

void CloseRing(ServerRing& out) {
  for (;;) {
    int state = out.state.load(std::memory_order_acquire);
    if (state == kWriting) {
      std::this_thread::yield();
      continue;
    }
    if (out.state.compare_exchange_weak(state, kClosed, std::memory_order_acq_rel)) break;
  }
  out.ring.Release();
}

}  // namespace nethub

using namespace nethub;

namespace {

// The reader's own buffers (one producer at a time).
uint8_t g_frame[kPayloadBufferSize + 8];
char g_burst[kNmeaBurstMax];

// Reader side: one whole frame or burst, written once into the ring of every
// server of the format that has clients. One wake-up for it all, and none
// while the network thread has yet to take the last one.
void Append(NetFormat format, const uint8_t* bytes, int count) {
  bool written = false;
  for (ServerRing& out : g_rings) {
    if (out.readers.load(std::memory_order_relaxed) == 0 ||
        out.formatIndex.load(std::memory_order_relaxed) != FormatIndex(format))
      continue;
    int expected = kOpen;
    if (!out.state.compare_exchange_strong(expected, kWriting, std::memory_order_acquire)) continue;
    out.ring.Write(bytes, static_cast<uint64_t>(count));
    out.state.store(kOpen, std::memory_order_release);
    written = true;
  }
  if (!written) return;
  // An exchange, not a load: when it finds a wake-up already asked for, the
  // network thread's taking of it comes later and so sees this write too.
  if (!g_wakePending.exchange(true)) {
    uint64_t one = 1;
    (void)!write(g_wakeFd, &one, sizeof one);
  }
}

}  // namespace

void NetHubReceiverFrame(const uint8_t* payload, int length, uint16_t checksumWord) {
  if (g_active[1].load(std::memory_order_relaxed) == 0 || length < 1 || length > kPayloadBufferSize)
    return;
  g_frame[0] = 0xA0;
  g_frame[1] = 0xA2;
  g_frame[2] = static_cast<uint8_t>(length >> 8);
  g_frame[3] = static_cast<uint8_t>(length);
  std::memcpy(g_frame + 4, payload, static_cast<size_t>(length));
  g_frame[4 + length] = static_cast<uint8_t>(checksumWord >> 8);
  g_frame[5 + length] = static_cast<uint8_t>(checksumWord);
  g_frame[6 + length] = 0xB0;
  g_frame[7 + length] = 0xB3;
  Append(NetFormat::Krel, g_frame, length + 8);
}

void NetHubReceiverMessage(uint32_t mid, const void* record, int32_t length) {
  if (g_active[0].load(std::memory_order_relaxed) == 0 || record == nullptr) return;
  int count = 0;
  if (mid == MID_NAV && length >= static_cast<int32_t>(sizeof(NavMsg))) {
    NavMsg nav;
    std::memcpy(&nav, record, sizeof nav);
    count = BuildNavBurst(nav, g_burst);
  } else if (mid == MID_TRACKER && length >= static_cast<int32_t>(sizeof(TrackerMsg))) {
    TrackerMsg tracker;
    std::memcpy(&tracker, record, sizeof tracker);
    count = BuildGsvSentences(tracker, g_burst);
  }
  if (count > 0) Append(NetFormat::Nmea, reinterpret_cast<const uint8_t*>(g_burst), count);
}
