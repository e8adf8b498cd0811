// The network hub: TCP servers that pass the receiver on to many clients at
// once, each in one of two formats: "nmea" (the sentences of navmath/nmea_set,
// one burst per navigation or tracking message) or "krel" (the receiver's
// frames byte for byte as they arrived).
//
// Each server has one bounded ring, allocated once, that the GPS reader thread
// writes every frame (krel) or navigation and tracking record (nmea) into
// once, whatever the number of clients: it never blocks, allocates or waits
// for a client, and makes at most one system call for the hub a read of the
// port (waking the network thread if it sleeps). One network thread (plain
// epoll: one loop, no library) sleeps whenever it has sent all there is; it
// builds an nmea server's sentences into a second ring, accepts, sends to
// each client from its own position, reads what clients send and drops a
// client that falls behind by more than the ring (counting what the kernel
// still holds for it), with a counted, logged reason. Clients' commands go
// to a sender thread through a bounded queue: the network thread never
// writes to the GPS port.
#pragma once

#include <cstdint>

#include "link/receiver_tap.h"

constexpr int kNetMaxServers = 8;
constexpr int kNetMaxClientSlots = 256;
constexpr int kNetDefaultMaxClients = 32;
constexpr int kNetDefaultClientBuffer = 256 * 1024;
constexpr int kNetHostSize = 64;

enum class NetFormat { Nmea, Krel };

// FORMAT:[HOST:]PORT, e.g. "nmea:10110" or "krel:0.0.0.0:6000". A host with
// colons (IPv6) goes in brackets: "krel:[::1]:6000".
struct NetServeSpec {
  NetFormat format = NetFormat::Nmea;
  char host[kNetHostSize] = "127.0.0.1";
  int port = 0;
};

// False with the reason in `why` when the text is not such a spec. Port 0 lets
// the system choose (tests).
bool NetParseServeSpec(const char* text, NetServeSpec& spec, char* why, int whyCapacity);
// [HOST:]PORT alone (HOST 127.0.0.1 when not given; IPv6 in brackets) into
// `host` (kNetHostSize bytes) and `port`; false with the reason in `why`.
bool NetParseHostPort(const char* text, char* host, int& port, char* why, int whyCapacity);
// The spec as text again ("nmea:127.0.0.1:10110").
void NetFormatServeSpec(const NetServeSpec& spec, char* out, int capacity);

struct NetServerOptions {
  int maxClients = kNetDefaultMaxClients;
  int clientBuffer = kNetDefaultClientBuffer;  // the ring: power of two, 2 KiB up
  bool commands = false;                       // krel clients' commands reach the receiver
};

struct NetHubStats {
  uint64_t clients = 0;          // connected now
  uint64_t bytesSent = 0;        // to all clients, since the hub started
  uint64_t dropped = 0;          // clients disconnected for falling behind
  uint64_t refused = 0;          // connections refused (client limit, out of descriptors)
  uint64_t inputDropped = 0;     // client frames (krel) and bytes (nmea) read and not forwarded
  uint64_t accepted = 0;         // connections taken
  uint64_t commandsRefused = 0;  // commands answered "no" because the sender's queue was full
};

// Where the hub's one-line reports go (a client dropped or refused, a server
// visible on the network). nullptr: standard error. Called on any thread.
using NetLogFn = void (*)(const char* line);

// The network hub: its network thread (epoll loop), servers, rings, client
// slots and the sender thread of the clients' commands. Its owner creates and
// stops it; the GPS reader reaches it once the owner registers it as a tap
// (GpsAddTap).
class NetHub : public ReceiverTap {
 public:
  explicit NetHub(NetLogFn log = nullptr, int commandQueueBytes = 16 * 1024);
  ~NetHub() override;  // stops it
  NetHub(const NetHub&) = delete;
  NetHub& operator=(const NetHub&) = delete;

  // Starts the threads with every counter at zero; 0 or ERR_OS_FAILED.
  // Does nothing while running.
  uint32_t Start();
  // Opens a listening socket; its index (0 ..) or -1 with the reason in `why`.
  int AddServer(const NetServeSpec& spec, const NetServerOptions& options, char* why,
                int whyCapacity);
  // The port a server listens on (the system's choice for port 0), or 0.
  int ServerPort(int index) const;
  // Takes the hub from the reader (GpsRemoveTap, so never under the data
  // lock), closes every client and server and ends the threads.
  void Stop();
  void GetStats(NetHubStats& stats) const;
  bool Running() const;

  // The tap, on the GPS reader thread: every good frame (payload and the
  // checksum word it came with) and every decoded message; then, once a read's
  // bytes are passed on, OnReadDone (the network thread's one wake-up for them).
  void OnFrame(const uint8_t* payload, int length, uint16_t checksumWord) override;
  void OnMessage(uint32_t mid, const void* record, int32_t length, uint64_t timeNs) override;
  void OnReadDone() override;

  class Impl;

 private:
  Impl* impl_;
};
