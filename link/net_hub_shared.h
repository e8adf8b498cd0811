// What the two sides of the network hub share: the GPS reader (net_feed.cpp)
// writes into the servers' rings, the network thread (net_server.cpp) sends
// from them. Inside the hub only.
#pragma once

#include <atomic>
#include <cstdint>

#include "link/net_ring.h"
#include "link/net_server.h"

namespace nethub {

// A server ring's state. The reader moves Open to Writing and back around
// each write; the hub opens a ring and, stopping, closes it, waiting out a
// Writing one.
enum RingState : int { kClosed = 0, kOpen = 1, kWriting = 2 };

// What a server's clients all read from, the one part of a server the reader
// touches.
struct ServerRing {
  std::atomic<int> state{kClosed};
  std::atomic<int> formatIndex{0};  // 0 nmea, 1 krel; set before the ring opens
  std::atomic<int> readers{0};      // clients; the reader skips a ring with none
  NetRing ring;
};

extern ServerRing g_rings[kNetMaxServers];
extern std::atomic<int> g_active[2];  // clients by format, for the reader's fast exit
// Set by the reader when it wakes the network thread, taken by that thread
// when it wakes: at most one wake-up waits at a time.
extern std::atomic<bool> g_wakePending;
extern std::atomic<int> g_wakeFd;

inline int FormatIndex(NetFormat format) { return format == NetFormat::Krel ? 1 : 0; }

// Allocates a closed ring of `size` bytes and opens it to the reader.
bool OpenRing(ServerRing& out, NetFormat format, uint64_t size);
// Takes the ring back from the reader, waiting out a write, and frees it.
void CloseRing(ServerRing& out);

}  // namespace nethub
