// What the two sides of the network hub share: the GPS reader (net_feed.cpp)
// writes into the servers' rings, the network thread (net_server.cpp) sends
// from them. Inside the hub only.
#pragma once

#include <atomic>
#include <cstdint>

#include "link/net_ring.h"
#include "link/net_server.h"
#include "navmath/geoid.h"

namespace nethub {

// A server ring's state. The reader moves Open to Writing and back around
// each write; the hub opens a ring and, stopping, closes it, waiting out a
// Writing one.
enum RingState : int { kClosed = 0, kOpen = 1, kWriting = 2 };

// What a server's clients all read from, the one part of a server the reader
// touches. A krel server's clients read the frames the reader writes; an nmea
// server's read sentences the network thread builds from the records the
// reader writes, so building them costs the reader nothing.
struct ServerRing {
  // Apart on cache lines by who writes them, so that neither thread's writes
  // take from the other a line it uses on every frame.
  alignas(64) std::atomic<int> state{kClosed};
  std::atomic<int> formatIndex{0};  // 0 nmea, 1 krel; set before the ring opens
  int readers = 0;                  // clients: network thread only
  NetRing ring;                     // the reader's: frames or records
  alignas(64) NetRing sentences;    // nmea: the network thread's
  uint64_t converted = 0;           // nmea, network thread: the next record in `ring`

  const NetRing& ClientRing() const {
    return formatIndex.load(std::memory_order_relaxed) == 0 ? sentences : ring;
  }
};

extern ServerRing g_rings[kNetMaxServers];
// By format, a bit for each server (1 << index) that has clients: the rings
// the reader writes to. Set and cleared by the network thread.
extern std::atomic<uint32_t> g_withClients[2];
static_assert(kNetMaxServers <= 32);

// How the network thread learns of new bytes. While the receiver talks it
// looks at the rings every tick and the reader never makes a system call for
// it; after a quiet spell it says it sleeps, and the next write wakes it once.
// The flag has a cache line to itself: the reader reads it on every write,
// the network thread writes it only around a sleep.
struct alignas(64) SleepFlag {
  std::atomic<bool> set{false};
  std::atomic<uint32_t> order{0};  // see PassOrderPoint
};
extern SleepFlag g_sleeping;

// The reader after a write, and the network thread after it sets the flag and
// before it looks at the rings, both pass here: whichever passes second sees
// all the other did before, so a write never waits for a thread that went to
// sleep without it.
inline void PassOrderPoint() { g_sleeping.order.fetch_add(0, std::memory_order_acq_rel); }
extern std::atomic<int> g_wakeFd;

inline int FormatIndex(NetFormat format) { return format == NetFormat::Krel ? 1 : 0; }

// Allocates a closed ring of `size` bytes (and an nmea server's sentence
// ring) and opens it to the reader.
bool OpenRing(ServerRing& out, NetFormat format, uint64_t size);
// Takes the ring back from the reader, waiting out a write, and frees it.
void CloseRing(ServerRing& out);
// Network thread: turns the records the reader wrote since the last call
// into sentences, the GGA altitudes through the thread's geoid. Returns the
// records lost because the reader lapped it.
uint64_t ConvertRecords(ServerRing& out, GeoidModel& geoid);
// The sum of every ring's end: it grows with each write the reader makes.
uint64_t WrittenSoFar();

}  // namespace nethub
