// Inside the network hub: what the GPS reader's side (net_feed.cpp), the
// network thread (net_server.cpp) and its clients (net_slots.cpp) share.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "link/net_client.h"
#include "link/net_commands.h"
#include "link/net_ring.h"
#include "link/net_server.h"
#include "navmath/geoid.h"

namespace nethub {

constexpr uint64_t kTagClient = 1u << 20;  // | generation << 32 | slot
constexpr int kAnswerBufferSize = 1024;
// A client that shut its sending side and has had nothing sent to it for this
// long is closed: without bytes to send, the hub cannot tell it from a client
// that has gone.
constexpr int kHalfClosedQuietMs = 2000;
constexpr int kPeerSize = 64;
// Large enough for the largest frame and the largest sentence burst.
constexpr uint64_t kMinRingSize = 2048;

inline int FormatIndex(NetFormat format) { return format == NetFormat::Krel ? 1 : 0; }

// A server: its ring and its settings. The ring is the one part the reader
// touches; it writes it only while the server's bit is set in withClients.
struct Server {
  // Apart on cache lines by who writes them, so that neither thread's writes
  // take from the other a line it uses on every frame.
  NetRing ring;                   // the reader's: frames (krel) or records (nmea)
  alignas(64) NetRing sentences;  // nmea: the network thread's
  uint64_t converted = 0;         // nmea, network thread: the next record in `ring`
  // Set before the server is published (serverCount), read-only after.
  int fd = -1;
  NetServeSpec spec;
  NetServerOptions options;
  char name[96] = "";
  // Network thread only.
  int clients = 0;
  bool accepting = true;  // false while accepts pause (see Impl::PauseAccepts)
  int64_t resumeAtMs = 0;

  const NetRing& ClientRing() const { return spec.format == NetFormat::Nmea ? sentences : ring; }
};

// A client: network thread only.
struct Slot {
  NetFormat format = NetFormat::Nmea;
  bool inUse = false;
  int fd = -1;
  int server = -1;
  uint32_t generation = 0;
  uint64_t position = 0;     // in the server's ring: the next byte to send
  uint64_t sendLimit = 0;    // a frame boundary: the ring's end as last seen
  uint64_t kernelHeld = 0;   // bytes in the socket's send queue when it last filled
  uint32_t events = 0;       // what epoll watches for it now
  bool waitingOut = false;   // the socket is full: send when it has room
  bool readShut = false;     // the client shut its sending side: read no more
  int64_t quietSinceMs = 0;  // readShut: when it last had bytes sent, or shut
  bool awaiting = false;     // a command of its is with the sender
  bool refusalLogged = false;
  uint8_t answers[kAnswerBufferSize];
  int answerLength = 0;
  int answerSent = 0;
  // Bytes read but not yet run through `input`: the client's reading stops
  // while they wait (for a command's answer, or for room for answers).
  uint8_t unread[kReadBufferSize];
  int unreadLength = 0;
  int unreadUsed = 0;
  NetClientInput input;
  char peer[kPeerSize] = "";
};

// How the network thread learns of new bytes. It sleeps whenever it has sent
// all there is, saying so in this flag; once a read's frames are in the rings,
// the reader wakes it if the flag is set, once for the whole read. The flag
// has a cache line to itself: the reader reads it after every read that
// brought something, the network thread writes it around each sleep.
struct alignas(64) SleepFlag {
  std::atomic<bool> set{false};
  std::atomic<uint32_t> order{0};  // see PassOrderPoint
};

}  // namespace nethub

static_assert(kNetMaxServers <= 32);

class NetHub::Impl {
 public:
  explicit Impl(NetLogFn log, int commandQueueBytes) : log_(log), commands_(commandQueueBytes) {}

  // Owner's side (net_server.cpp).
  uint32_t Start();
  int AddServer(const NetServeSpec& spec, const NetServerOptions& options, char* why,
                int whyCapacity);
  int ServerPort(int index) const;
  void Stop();
  void GetStats(NetHubStats& stats) const;
  bool Running() const { return running_.load(); }

  // Reader's side (net_feed.cpp).
  void ReceiverFrame(const uint8_t* payload, int length, uint16_t checksumWord);
  void ReceiverMessage(uint32_t mid, const void* record, int32_t length);
  void ReceiverReadDone();

  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  using Server = nethub::Server;
  using Slot = nethub::Slot;

  // net_feed.cpp
  void Append(uint32_t servers, const NetRing::Piece* pieces, int pieceCount);
  // The whole reader and network thread handshake: see PassOrderPoint.
  void PassOrderPoint() { sleeping_.order.fetch_add(0, std::memory_order_acq_rel); }
  uint64_t WrittenSoFar() const;
  uint64_t ConvertRecords(Server& server);

  // net_server.cpp: the network thread.
  void NetworkThread();
  void Accept(int serverIndex);
  int TakeDescriptorBack(Server& server);
  void PauseAccepts(Server& server, const char* why);
  void ResumeAccepts();
  void SendNew();
  bool CloseQuietHalfClosed(bool oldestNow, int server);
  bool Watch(int fd, uint32_t events, uint64_t tag, int op, const char* what);

  // net_slots.cpp: one client.
  void OpenSlot(int serverIndex, int fd, const char* peer);
  void CloseClient(int index, const char* reason, bool dropped);
  void DropBehind(int index);
  bool Flush(int index);
  bool UpdateEvents(int index);
  void ReadClient(int index);
  bool RunInput(int index);
  void TakeAnswers();
  void QueueAnswer(Slot& slot, uint32_t answerMid, uint8_t answered);
  bool OverTheRing(Slot& slot, bool ask);
  static uint32_t ForwardCommand(void* context, uint32_t mid, const void* record, int32_t length);
  static void AnswerCommand(void* context, uint32_t answerMid, uint8_t answered);

  const NetLogFn log_;
  mutable std::mutex mutex_;  // the owner's calls among themselves; never held across I/O
  std::atomic<bool> running_{false};
  int epoll_ = -1;
  int wakeFd_ = -1;
  int reserveFd_ = -1;  // given up to take a connection when descriptors run out
  int halfClosed_ = 0;  // clients with readShut: network thread
  std::thread thread_;
  NetCommandQueue commands_;

  Server servers_[kNetMaxServers];
  std::atomic<int> serverCount_{0};  // servers [0, count) are set up
  // By format, a bit for each server (1 << index) that has clients: the rings
  // the reader writes to. Set and cleared by the network thread.
  std::atomic<uint32_t> withClients_[2]{};
  nethub::SleepFlag sleeping_;
  // The reader's: something went into a ring since its last read was done.
  std::atomic<bool> unannounced_{false};
  Slot slots_[kNetMaxClientSlots];
  // The network thread's: where bytes from a ring wait until they are known
  // to be whole.
  uint8_t sendCopy_[64 * 1024];
  // The network thread's: the GGA altitudes' geoid. PROJ is opened on the
  // first navigation record an nmea server converts, and used by that thread alone.
  GeoidModel geoid_;

  std::atomic<uint64_t> bytesSent_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> refused_{0};
  std::atomic<uint64_t> inputDropped_{0};
  std::atomic<uint64_t> accepted_{0};
  std::atomic<uint64_t> clients_{0};
  std::atomic<uint64_t> commandsRefused_{0};
};
