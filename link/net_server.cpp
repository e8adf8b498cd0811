// The network hub's network thread: one epoll loop over the servers and a
// fixed table of client slots, each sending from its server's ring (written
// by the GPS reader, net_feed.cpp) from its own position.
#include "link/net_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "codec/encoder.h"
#include "codec/messages.h"
#include "link/gps_session.h"
#include "link/net_client.h"
#include "link/net_hub_shared.h"
#include "link/net_socket.h"
#include "navmath/nmea_set.h"

using namespace nethub;

namespace {

constexpr uint64_t kTagWake = 0;
constexpr uint64_t kTagServer = 1;  // + index
constexpr uint64_t kTagClient = 1u << 20;
constexpr int kAnswerBufferSize = 1024;
constexpr int kPeerSize = 64;
// Large enough for the largest frame and the largest sentence burst.
constexpr uint64_t kMinRingSize = 2048;
static_assert(kMinRingSize >= kPayloadBufferSize + 8 && kMinRingSize >= kNmeaBurstMax);

struct Server {
  int fd = -1;
  NetServeSpec spec;
  NetServerOptions options;
  int clients = 0;  // network thread
  char name[96] = "";
};

// A client: network thread only.
struct Slot {
  NetFormat format = NetFormat::Nmea;
  bool inUse = false;
  int fd = -1;
  int server = -1;
  uint32_t generation = 0;
  uint64_t position = 0;   // in the server's ring: the next byte to send
  uint64_t sendLimit = 0;  // a frame boundary: the ring's end as last seen
  bool waitingOut = false;
  uint8_t answers[kAnswerBufferSize];
  int answerLength = 0;
  int answerSent = 0;
  NetClientInput input;
  char peer[kPeerSize] = "";
};

std::mutex g_controlMutex;  // start, stop, the server table
Server g_servers[kNetMaxServers];
int g_serverCount = 0;
Slot g_slots[kNetMaxClientSlots];
std::atomic<bool> g_running{false};
int g_epoll = -1;
std::thread g_thread;
std::atomic<NetLogFn> g_log{nullptr};

std::atomic<uint64_t> g_bytesSent{0};
std::atomic<uint64_t> g_dropped{0};
std::atomic<uint64_t> g_refused{0};
std::atomic<uint64_t> g_inputDropped{0};
std::atomic<uint64_t> g_accepted{0};
std::atomic<uint64_t> g_clients{0};

// The network thread's: where bytes from a ring wait until they are known
// to be whole.
uint8_t g_sendCopy[64 * 1024];

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  NetLogFn log = g_log.load();
  if (log != nullptr)
    log(line);
  else
    std::fprintf(stderr, "%s\n", line);
}

void SetEvents(Slot& slot, int index, bool out) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | (out ? EPOLLOUT : 0u);
  ev.data.u64 =
      kTagClient | (static_cast<uint64_t>(slot.generation) << 32) | static_cast<uint64_t>(index);
  epoll_ctl(g_epoll, EPOLL_CTL_MOD, slot.fd, &ev);
  slot.waitingOut = out;
}

void CloseClient(int index, const char* reason, bool dropped) {
  Slot& slot = g_slots[index];
  if (!slot.inUse) return;
  if (--g_rings[slot.server].readers == 0)
    g_withClients[FormatIndex(slot.format)].fetch_and(~(1u << slot.server));
  if (reason != nullptr)
    Log("client %s on %s %s: %s", slot.peer, g_servers[slot.server].name,
        dropped ? "dropped" : "closed", reason);
  if (dropped) g_dropped.fetch_add(1);
  epoll_ctl(g_epoll, EPOLL_CTL_DEL, slot.fd, nullptr);
  close(slot.fd);
  slot.fd = -1;
  slot.inUse = false;
  g_servers[slot.server].clients -= 1;
  g_clients.fetch_sub(1);
}

// A client the ring has gone round since its position: what it has yet to
// get is overwritten, so it goes.
void DropBehind(int index) {
  char reason[96];
  std::snprintf(
      reason, sizeof reason, "fell behind by more than %llu bytes",
      static_cast<unsigned long long>(g_rings[g_slots[index].server].ClientRing().size()));
  CloseClient(index, reason, true);
}

// Sends what waits: the ring up to the last boundary seen, then queued
// answers, which so never split a frame. The bytes are copied out of the
// ring and sent only once the copy is known to be whole: a client the
// reader overwrote them for goes instead. False when the client was closed.
bool Flush(int index) {
  Slot& slot = g_slots[index];
  const NetRing& ring = g_rings[slot.server].ClientRing();
  for (;;) {
    if (slot.position == slot.sendLimit) {
      if (slot.answerSent < slot.answerLength) {
        ssize_t n = send(slot.fd, slot.answers + slot.answerSent,
                         static_cast<size_t>(slot.answerLength - slot.answerSent),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          slot.answerSent += static_cast<int>(n);
          g_bytesSent.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
          if (slot.answerSent == slot.answerLength) slot.answerSent = slot.answerLength = 0;
          continue;
        }
      } else {
        slot.sendLimit = ring.End();
        if (slot.sendLimit == slot.position) break;
        continue;
      }
    } else {
      if (ring.Behind(slot.position)) {
        DropBehind(index);
        return false;
      }
      const uint64_t count = std::min<uint64_t>(slot.sendLimit - slot.position, sizeof g_sendCopy);
      ring.CopyOut(slot.position, count, g_sendCopy);
      if (!ring.Intact(slot.position)) {
        DropBehind(index);
        return false;
      }
      ssize_t n = send(slot.fd, g_sendCopy, count, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        slot.position += static_cast<uint64_t>(n);
        g_bytesSent.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
        continue;
      }
    }
    // send() returned nothing.
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!slot.waitingOut) SetEvents(slot, index, true);
      return true;
    }
    CloseClient(index, std::strerror(errno), false);
    return false;
  }
  if (slot.waitingOut) SetEvents(slot, index, false);
  return true;
}

struct AnswerContext {
  int index;
};

uint32_t ForwardCommand(void*, uint32_t mid, const void* record, int32_t length) {
  return GpsSendMessage(mid, record, length);
}

void QueueAnswer(void* context, uint32_t answerMid, uint8_t answered) {
  Slot& slot = g_slots[static_cast<AnswerContext*>(context)->index];
  AckNakMsg msg{answered};
  uint8_t frame[kFrameBufferSize];
  int32_t length = 0;
  if (EncodeMessage(answerMid, &msg, sizeof msg, frame, length) != 0) return;
  // A client that sends commands and never reads loses answers, not memory.
  if (slot.answerLength + length > kAnswerBufferSize) return;
  std::memcpy(slot.answers + slot.answerLength, frame, static_cast<size_t>(length));
  slot.answerLength += length;
}

void ReadClient(int index) {
  Slot& slot = g_slots[index];
  uint8_t buffer[kReadBufferSize];
  for (int reads = 0; reads < 16; ++reads) {
    ssize_t n = recv(slot.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) {
      CloseClient(index, nullptr, false);
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      CloseClient(index, std::strerror(errno), false);
      return;
    }
    if (slot.format == NetFormat::Nmea) {
      g_inputDropped.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
      continue;
    }
    const Server& server = g_servers[slot.server];
    uint64_t dropped = 0;
    AnswerContext context{index};
    NetClientInputFeed(slot.input, buffer, static_cast<int>(n), server.options.commands,
                       ForwardCommand, QueueAnswer, &context, dropped);
    if (dropped != 0) g_inputDropped.fetch_add(dropped, std::memory_order_relaxed);
  }
  if (slot.answerLength > 0) Flush(index);
}

void Accept(int serverIndex) {
  Server& server = g_servers[serverIndex];
  for (;;) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int fd = accept4(server.fd, reinterpret_cast<sockaddr*>(&peer), &length,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN, or out of descriptors: tried again at the next event
    }
    char name[kPeerSize];
    NetPeerName(peer, name, sizeof name);
    int index = -1;
    for (int i = 0; i < kNetMaxClientSlots && index < 0; ++i)
      if (!g_slots[i].inUse) index = i;
    if (server.clients >= server.options.maxClients || index < 0) {
      g_refused.fetch_add(1);
      Log("client %s on %s refused: %d clients already connected", name, server.name,
          server.clients);
      close(fd);
      continue;
    }
    Slot& slot = g_slots[index];
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    slot.inUse = true;
    slot.fd = fd;
    slot.server = serverIndex;
    slot.generation += 1;
    slot.format = server.spec.format;
    ServerRing& out = g_rings[serverIndex];
    // The ring ends on a boundary, and what the reader writes from there on
    // goes to this client too: it starts on a frame or a sentence.
    slot.position = slot.sendLimit = out.ClientRing().End();
    slot.answerLength = slot.answerSent = 0;
    slot.waitingOut = false;
    NetClientInputInit(slot.input);
    std::snprintf(slot.peer, sizeof slot.peer, "%s", name);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 =
        kTagClient | (static_cast<uint64_t>(slot.generation) << 32) | static_cast<uint64_t>(index);
    epoll_ctl(g_epoll, EPOLL_CTL_ADD, fd, &ev);
    server.clients += 1;
    g_clients.fetch_add(1);
    g_accepted.fetch_add(1);
    if (out.readers++ == 0) g_withClients[FormatIndex(slot.format)].fetch_or(1u << serverIndex);
  }
}

// Sends what the reader wrote since the last pass: nmea records become
// sentences first, then every client that can take more gets it.
void SendNew(GeoidModel& geoid) {
  for (int index = 0; index < g_serverCount; ++index) {
    ServerRing& out = g_rings[index];
    if (g_servers[index].spec.format != NetFormat::Nmea) continue;
    if (ConvertRecords(out, geoid) != 0)
      Log("records lost on %s: the network thread fell behind the receiver", g_servers[index].name);
  }
  if (const char* why = geoid.TakeProblem())
    Log("NMEA GGA altitudes are heights above the ellipsoid, geoid separation 0: %s", why);
  for (int index = 0; index < kNetMaxClientSlots; ++index) {
    Slot& slot = g_slots[index];
    if (!slot.inUse) continue;
    if (g_rings[slot.server].ClientRing().Behind(slot.position)) {
      DropBehind(index);
      continue;
    }
    if (!slot.waitingOut) Flush(index);
  }
}

// How long the network thread waits between looks at the rings while the
// receiver talks, and after how many looks that find nothing it sleeps until
// the reader wakes it.
constexpr long kTickNs = 500'000;
constexpr int kQuietTicks = 40;

void NetworkThread() {
  // The network thread's own: PROJ is opened on the first navigation record
  // an nmea server converts, and used by this thread alone.
  GeoidModel geoid;
  epoll_event events[64];
  uint64_t seen = WrittenSoFar();
  int quiet = 0;
  while (g_running.load()) {
    timespec tick{0, kTickNs};
    const timespec* timeout = &tick;
    bool sleeping = false;
    if (quiet >= kQuietTicks) {
      g_sleeping.set.store(true, std::memory_order_relaxed);
      PassOrderPoint();
      sleeping = WrittenSoFar() == seen;
      if (sleeping)
        timeout = nullptr;
      else
        g_sleeping.set.store(false, std::memory_order_relaxed);
    }
    int n = epoll_pwait2(g_epoll, events, 64, timeout, nullptr);
    if (sleeping) g_sleeping.set.store(false, std::memory_order_relaxed);
    if (n < 0 && errno != EINTR) break;
    std::lock_guard<std::mutex> guard(g_controlMutex);
    for (int i = 0; i < n; ++i) {
      const uint64_t tag = events[i].data.u64;
      if (tag == kTagWake) {
        uint64_t value;
        (void)!read(g_wakeFd, &value, sizeof value);
      } else if (tag < kTagClient) {
        Accept(static_cast<int>(tag - kTagServer));
      } else {
        const int index = static_cast<int>(tag & 0xFFFFF);
        Slot& slot = g_slots[index];
        if (!slot.inUse || slot.generation != static_cast<uint32_t>(tag >> 32)) continue;
        if (events[i].events & EPOLLOUT) {
          if (!Flush(index)) continue;
        }
        if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) ReadClient(index);
      }
    }
    if (!g_running.load()) break;
    const uint64_t written = WrittenSoFar();
    if (written == seen) {
      quiet = std::min(quiet + 1, kQuietTicks);
      continue;
    }
    seen = written;
    quiet = 0;
    SendNew(geoid);
  }
}

}  // namespace

void NetHubSetLog(NetLogFn log) { g_log.store(log); }

uint32_t NetHubStart() {
  std::lock_guard<std::mutex> guard(g_controlMutex);
  if (g_running.load()) return 0;
  // The wake-up descriptor lives as long as the program: a reader still
  // inside an append while the hub stops never writes to a closed number.
  if (g_wakeFd < 0) g_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  g_epoll = epoll_create1(EPOLL_CLOEXEC);
  if (g_epoll < 0 || g_wakeFd < 0) {
    if (g_epoll >= 0) close(g_epoll);
    g_epoll = -1;
    return ERR_OS_FAILED;
  }
  uint64_t stale;
  (void)!read(g_wakeFd, &stale, sizeof stale);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kTagWake;
  epoll_ctl(g_epoll, EPOLL_CTL_ADD, g_wakeFd, &ev);
  g_sleeping.set.store(false);
  for (auto* counter : {&g_bytesSent, &g_dropped, &g_refused, &g_inputDropped, &g_accepted})
    counter->store(0);
  g_running.store(true);
  try {
    g_thread = std::thread(NetworkThread);
  } catch (...) {
    g_running.store(false);
    close(g_epoll);
    g_epoll = -1;
    return ERR_OS_FAILED;
  }
  return 0;
}

int NetHubAddServer(const NetServeSpec& spec, const NetServerOptions& options, char* why,
                    int whyCapacity) {
  std::lock_guard<std::mutex> guard(g_controlMutex);
  if (!g_running.load()) {
    std::snprintf(why, static_cast<size_t>(whyCapacity), "the network hub is not running");
    return -1;
  }
  if (g_serverCount >= kNetMaxServers) {
    std::snprintf(why, static_cast<size_t>(whyCapacity), "at most %d servers", kNetMaxServers);
    return -1;
  }
  if (options.maxClients < 1 || options.maxClients > kNetMaxClientSlots) {
    std::snprintf(why, static_cast<size_t>(whyCapacity), "clients: 1 to %d", kNetMaxClientSlots);
    return -1;
  }
  bool loopback = false;
  int boundPort = spec.port;
  const int fd = NetListen(spec.host, spec.port, loopback, boundPort, why, whyCapacity);
  if (fd < 0) return -1;
  uint64_t size = kMinRingSize;
  while (size < static_cast<uint64_t>(options.clientBuffer) && size < (1u << 30)) size <<= 1;
  const int index = g_serverCount;
  if (!OpenRing(g_rings[index], spec.format, size)) {
    close(fd);
    std::snprintf(why, static_cast<size_t>(whyCapacity), "out of memory");
    return -1;
  }
  g_serverCount += 1;
  Server& server = g_servers[index];
  server.fd = fd;
  server.spec = spec;
  server.spec.port = boundPort;
  server.options = options;
  server.options.clientBuffer = static_cast<int>(size);
  server.clients = 0;
  NetFormatServeSpec(server.spec, server.name, sizeof server.name);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kTagServer + static_cast<uint64_t>(index);
  epoll_ctl(g_epoll, EPOLL_CTL_ADD, fd, &ev);
  if (!loopback) Log("the receiver is now visible on the network: %s", server.name);
  return index;
}

int NetHubServerPort(int index) {
  std::lock_guard<std::mutex> guard(g_controlMutex);
  if (index < 0 || index >= g_serverCount) return 0;
  return g_servers[index].spec.port;
}

void NetHubStop() {
  {
    std::lock_guard<std::mutex> guard(g_controlMutex);
    if (!g_running.load()) return;
    g_running.store(false);
    uint64_t one = 1;
    (void)!write(g_wakeFd, &one, sizeof one);
  }
  if (g_thread.joinable()) g_thread.join();
  std::lock_guard<std::mutex> guard(g_controlMutex);
  for (int i = 0; i < kNetMaxClientSlots; ++i) CloseClient(i, nullptr, false);
  for (int i = 0; i < g_serverCount; ++i) {
    CloseRing(g_rings[i]);
    close(g_servers[i].fd);
    g_servers[i] = Server{};
  }
  g_serverCount = 0;
  close(g_epoll);
  g_epoll = -1;
}

bool NetHubRunning() { return g_running.load(); }

void NetHubGetStats(NetHubStats& stats) {
  stats.clients = g_clients.load();
  stats.bytesSent = g_bytesSent.load();
  stats.dropped = g_dropped.load();
  stats.refused = g_refused.load();
  stats.inputDropped = g_inputDropped.load();
  stats.accepted = g_accepted.load();
}
