// The network hub's owner side and its network thread: one epoll loop over
// the servers and a fixed table of client slots (net_slots.cpp), each sending
// from its server's ring (written by the GPS reader, net_feed.cpp).
#include "link/net_server.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "codec/krel.h"
#include "link/gps_session.h"
#include "link/net_hub_impl.h"
#include "link/net_socket.h"
#include "navmath/nmea_set.h"

using nethub::kMinRingSize;
using nethub::kPeerSize;
static_assert(kMinRingSize >= kPayloadBufferSize + 8 && kMinRingSize >= kNmeaBurstMax);

namespace {

// Tags put in each epoll entry's data: 0 is the wake descriptor, 1 plus an index is a listening
// socket, and anything with kTagClient set is a client. NetworkThread tells them apart by value
// alone, so server tags must stay below kTagClient.
constexpr uint64_t kTagWake = 0;
constexpr uint64_t kTagServer = 1;  // + index
// How long a server whose accept failed for want of descriptors or memory
// leaves its queued connections alone, so that its socket never spins.
constexpr int kAcceptPauseMs = 200;
// How often a sleeping network thread looks at paused accepts and half-closed
// clients.
constexpr long kTimerNs = 20'000'000;

// Steady clock, so accept-pause and quiet deadlines do not move when the wall clock is set.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A descriptor held only to be given up: closing it frees one descriptor slot when accept fails
// with EMFILE or ENFILE.
int OpenReserve() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

// Lines longer than 256 bytes are cut by vsnprintf; the line goes to the owner's callback, or to
// stderr with a newline when none was given.
void NetHub::Impl::Log(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (log_ != nullptr)
    log_(line);
  else
    std::fprintf(stderr, "%s\n", line);
}

// Adds or changes one epoll registration, carrying `tag` back in each event. On failure it only
// logs; each caller decides what a failed watch means.
bool NetHub::Impl::Watch(int fd, uint32_t events, uint64_t tag, int op, const char* what) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = tag;
  if (epoll_ctl(epoll_, op, fd, &ev) == 0) return true;
  Log("%s: the network thread cannot watch it: %s (the system is short of memory or of "
      "watch entries)",
      what, std::strerror(errno));
  return false;
}

// Out of descriptors: the one kept in reserve makes room to take the
// connection and close it at once, so the client hears a refusal rather than
// hanging and the listening socket never spins on it. 1 when one was refused,
// 0 when none waits, -1 when the reserve could not help.
int NetHub::Impl::TakeDescriptorBack(Server& server) {
  // An earlier reopen may have failed, so the reserve is tried once more before it is needed.
  if (reserveFd_ < 0) reserveFd_ = OpenReserve();
  if (reserveFd_ < 0) return -1;
  close(reserveFd_);
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  const int fd = accept4(server.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  // Saved before OpenReserve, which can change errno.
  const int error = errno;
  if (fd < 0) {
    reserveFd_ = OpenReserve();
    // EAGAIN means the queue is empty (0, Accept stops); any other failure gives -1, and Accept
    // pauses the server.
    return error == EAGAIN || error == EWOULDBLOCK ? 0 : -1;
  }
  // Counted and told before the client hears the close.
  char name[kPeerSize] = "";
  NetPeerName(peer, name, sizeof name);
  refused_.fetch_add(1);
  Log("client %s on %s refused: the program is out of file descriptors (raise the limit, "
      "ulimit -n, or serve fewer clients)",
      name, server.name);
  // Closed before the reserve is reopened, so the reserve takes back the slot the refused
  // connection held.
  close(fd);
  reserveFd_ = OpenReserve();
  return 1;
}

// The index comes from the pointer's offset in servers_. Events 0 stops EPOLLIN from reporting
// queued connections; a 200 ms pause starting at 1000 ms resumes at 1200. If the change fails, the
// server stays accepting.
void NetHub::Impl::PauseAccepts(Server& server, const char* why) {
  const int index = static_cast<int>(&server - servers_);
  Log("%s: cannot take a connection now: %s; trying again in %d ms", server.name, why,
      kAcceptPauseMs);
  if (!Watch(server.fd, 0, kTagServer + static_cast<uint64_t>(index), EPOLL_CTL_MOD, server.name))
    return;
  server.accepting = false;
  server.resumeAtMs = NowMs() + kAcceptPauseMs;
}

void NetHub::Impl::ResumeAccepts() {
  // The clock is read at most once per call, and only when some server is paused.
  const int count = serverCount_.load(std::memory_order_acquire);
  int64_t now = 0;
  for (int index = 0; index < count; ++index) {
    Server& server = servers_[index];
    if (server.accepting) continue;
    if (now == 0) now = NowMs();
    if (now < server.resumeAtMs) continue;
    // When the watch cannot be restored, the server stays paused for another kAcceptPauseMs rather
    // than spinning.
    if (Watch(server.fd, EPOLLIN, kTagServer + static_cast<uint64_t>(index), EPOLL_CTL_MOD,
              server.name))
      server.accepting = true;
    else
      server.resumeAtMs = now + kAcceptPauseMs;
  }
}

// Takes at most 64 connections per event, so one busy server cannot hold up the others; EPOLLIN is
// level-triggered, so connections still queued report again. The loop also ends as soon as
// PauseAccepts clears accepting.
void NetHub::Impl::Accept(int serverIndex) {
  Server& server = servers_[serverIndex];
  for (int taken = 0; taken < 64 && server.accepting; ++taken) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(server.fd, reinterpret_cast<sockaddr*>(&peer), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == EINTR || error == ECONNABORTED) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) return;
      // Out of descriptors: 1 means one was refused, so try the next; 0 means none waits; -1 falls
      // through to a pause.
      if (error == EMFILE || error == ENFILE) {
        const int taken = TakeDescriptorBack(server);
        if (taken == 1) continue;
        if (taken == 0) return;
      }
      PauseAccepts(server, std::strerror(error));
      return;
    }
    char name[kPeerSize];
    NetPeerName(peer, name, sizeof name);
    // The accepted descriptor and the peer's printable name go to OpenSlot.
    OpenSlot(serverIndex, fd, name);
  }
}

// Sends what the reader wrote since the last pass: nmea records become
// sentences first, then every client that can take more gets it.
void NetHub::Impl::SendNew() {
  // Records become sentences before any client flushes, so nmea clients send from sentence rings
  // that are up to date.
  const int count = serverCount_.load(std::memory_order_acquire);
  for (int index = 0; index < count; ++index) {
    Server& server = servers_[index];
    if (server.spec.format != NetFormat::Nmea) continue;
    if (ConvertRecords(server) != 0)
      Log("records lost on %s: the network thread fell behind the receiver", server.name);
  }
  if (const char* why = geoid_.TakeProblem())
    Log("NMEA GGA altitudes are heights above the ellipsoid, geoid separation 0: %s", why);
  for (int index = 0; index < kNetMaxClientSlots; ++index) {
    Slot& slot = slots_[index];
    if (!slot.inUse) continue;
    // A client that OverTheRing reports as past the ring is dropped, not flushed. One waiting for
    // room is skipped here: its EPOLLOUT event flushes it.
    if (OverTheRing(slot, true)) {
      DropBehind(index);
      continue;
    }
    if (!slot.waitingOut) Flush(index);
  }
}

void NetHub::Impl::NetworkThread() {
  epoll_event events[64];
  // WrittenSoFar only grows, so a changed total is how the thread knows the reader wrote something
  // since the last pass.
  uint64_t seen = WrittenSoFar();
  int64_t nextQuietCheck = 0;
  while (running_.load()) {
    bool paused = false;
    for (int i = 0; i < serverCount_.load(std::memory_order_acquire); ++i)
      paused = paused || !servers_[i].accepting;
    // Say it sleeps, then look once more: a read done before the flag was
    // seen has its bytes in the rings by now (see PassOrderPoint).
    sleeping_.set.store(true, std::memory_order_relaxed);
    // Reader and thread both pass this point: if a write finished before the flag was seen,
    // WrittenSoFar below already counts it, and the thread polls instead of sleeping.
    PassOrderPoint();
    const bool sleeping = WrittenSoFar() == seen;
    // Paused accepts and half-closed clients have their times: a sleep ends
    // to look at them.
    timespec timer{0, kTimerNs};
    timespec now{0, 0};
    const timespec* timeout = nullptr;
    // New bytes: a zero timeout only polls. Asleep with paused servers or half-closed clients: 20
    // ms. Otherwise it waits for the wake descriptor or a socket.
    if (!sleeping)
      timeout = &now;
    else if (paused || halfClosed_ > 0)
      timeout = &timer;
    const int n = epoll_pwait2(epoll_, events, 64, timeout, nullptr);
    // Cleared once awake, so the reader stops waking a thread that is already busy.
    sleeping_.set.store(false, std::memory_order_relaxed);
    // On EINTR, n is negative and the event loop below does nothing; the pass goes on.
    if (n < 0 && errno != EINTR) {
      Log("the network thread stops: epoll_pwait2: %s", std::strerror(errno));
      break;
    }
    for (int i = 0; i < n; ++i) {
      const uint64_t tag = events[i].data.u64;
      if (tag == kTagWake) {
        uint64_t value;
        (void)!read(wakeFd_, &value, sizeof value);
        TakeAnswers();
      } else if (tag < nethub::kTagClient) {
        // A server is watched a moment before it is published: its
        // connections wait (the event comes again) until it is.
        const int index = static_cast<int>(tag - kTagServer);
        // AddServer watches the socket before serverCount_ grows; until then the level-triggered
        // event is ignored and comes back.
        if (index < serverCount_.load(std::memory_order_acquire)) Accept(index);
      } else {
        // Client tag: slot in the low 20 bits, generation in the high 32. Slot 5 in generation 3
        // gives (3 << 32) | kTagClient | 5. An event for an earlier user of a reused slot fails
        // the generation check.
        const int index = static_cast<int>(tag & 0xFFFFF);
        Slot& slot = slots_[index];
        if (!slot.inUse || slot.generation != static_cast<uint32_t>(tag >> 32)) continue;
        // Pending bytes are sent before a hang-up is handled; when Flush returns false, this event
        // is not handled further.
        if (events[i].events & EPOLLOUT) {
          if (!Flush(index)) continue;
        }
        if (events[i].events & (EPOLLHUP | EPOLLERR)) {
          // Both ways shut, or reset: nothing more can go either way.
          CloseClient(index, nullptr, false);
          continue;
        }
        // EPOLLRDHUP goes to ReadClient too, so the client's shut sending side is found by
        // reading.
        if (events[i].events & (EPOLLIN | EPOLLRDHUP)) ReadClient(index);
      }
    }
    if (!running_.load()) break;
    if (paused) ResumeAccepts();
    if (halfClosed_ > 0) {
      const int64_t now = NowMs();
      if (now >= nextQuietCheck) {
        // Quiet half-closed clients are looked for at most every 100 ms.
        CloseQuietHalfClosed(false, -1);
        nextQuietCheck = now + 100;
      }
    }
    const uint64_t written = WrittenSoFar();
    if (written == seen) continue;
    seen = written;
    SendNew();
  }
}

// Returns 0 when the hub is running, already or now, and ERR_OS_FAILED otherwise, with every
// descriptor it opened closed again.
uint32_t NetHub::Impl::Start() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (running_.load()) return 0;
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  reserveFd_ = OpenReserve();
  // The logged errno is that of the last step that failed.
  const bool ready = epoll_ >= 0 && wakeFd_ >= 0 && reserveFd_ >= 0 &&
                     Watch(wakeFd_, EPOLLIN, kTagWake, EPOLL_CTL_ADD, "the wake-up descriptor");
  if (!ready) Log("the network hub cannot start: %s", std::strerror(errno));
  sleeping_.set.store(false);
  for (auto* counter : {&bytesSent_, &dropped_, &refused_, &inputDropped_, &accepted_, &clients_,
                        &commandsRefused_})
    counter->store(0);
  // Set before the thread exists, so its loop does not end at once.
  running_.store(ready);
  if (ready) {
    try {
      thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "net-hub");
        NetworkThread();
      });
    } catch (...) {
      running_.store(false);
    }
  }
  // The command queue's wake callback writes to the same eventfd; the network thread answers by
  // calling TakeAnswers. If the queue cannot start, the thread is stopped and joined before the
  // descriptors close.
  if (running_.load() && !commands_.Start(
                             GpsSendMessage,
                             [](void* context) {
                               uint64_t one = 1;
                               (void)!write(static_cast<Impl*>(context)->wakeFd_, &one, sizeof one);
                             },
                             this)) {
    running_.store(false);
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  if (running_.load()) return 0;
  for (int* fd : {&epoll_, &wakeFd_, &reserveFd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  return ERR_OS_FAILED;
}

int NetHub::Impl::AddServer(const NetServeSpec& spec, const NetServerOptions& options, char* why,
                            int whyCapacity) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Every refusal writes its reason into `why` and returns -1.
  const size_t capacity = static_cast<size_t>(whyCapacity);
  if (!running_.load()) {
    std::snprintf(why, capacity, "the network hub is not running");
    return -1;
  }
  const int index = serverCount_.load();
  if (index >= kNetMaxServers) {
    std::snprintf(why, capacity, "at most %d servers", kNetMaxServers);
    return -1;
  }
  if (options.maxClients < 1 || options.maxClients > kNetMaxClientSlots) {
    std::snprintf(why, capacity, "clients: 1 to %d", kNetMaxClientSlots);
    return -1;
  }
  bool loopback = false;
  int boundPort = spec.port;
  // With port 0, boundPort receives the port actually bound, stored in the spec below.
  const int fd = NetListen(spec.host, spec.port, loopback, boundPort, why, whyCapacity);
  if (fd < 0) return -1;
  uint64_t size = kMinRingSize;
  while (size < static_cast<uint64_t>(options.clientBuffer) && size < (1u << 30)) size <<= 1;
  // The server is the network thread's only once published below.
  Server& server = servers_[index];
  if (!server.ring.Allocate(size) ||
      (spec.format == NetFormat::Nmea && !server.sentences.Allocate(size))) {
    server.ring.Release();
    close(fd);
    std::snprintf(why, capacity, "out of memory for a ring of %llu bytes",
                  static_cast<unsigned long long>(size));
    return -1;
  }
  server.converted = 0;
  server.fd = fd;
  server.spec = spec;
  server.spec.port = boundPort;
  server.options = options;
  server.options.clientBuffer = static_cast<int>(size);
  server.clients = 0;
  server.accepting = true;
  NetFormatServeSpec(server.spec, server.name, sizeof server.name);
  // Watched before it is published; the network thread ignores its events until the count below
  // includes it.
  if (!Watch(fd, EPOLLIN, kTagServer + static_cast<uint64_t>(index), EPOLL_CTL_ADD, server.name)) {
    std::snprintf(why, capacity, "cannot watch the listening socket: %s", std::strerror(errno));
    close(fd);
    server.ring.Release();
    server.sentences.Release();
    server.fd = -1;
    return -1;
  }
  // Release store: whoever loads the count with acquire sees every field set above.
  serverCount_.store(index + 1, std::memory_order_release);
  if (!loopback) Log("the receiver is now visible on the network: %s", server.name);
  return index;
}

// 0 for an index with no server; otherwise the bound port.
int NetHub::Impl::ServerPort(int index) const {
  if (index < 0 || index >= serverCount_.load(std::memory_order_acquire)) return 0;
  return servers_[index].spec.port;
}

void NetHub::Impl::Stop() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!running_.load()) return;
  // Order matters: the thread is stopped and joined first, so nothing else uses the slots; the
  // reader's rings are then cleared from withClients_ before rings are freed.
  running_.store(false);
  uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  commands_.Stop();
  withClients_[0].store(0);
  withClients_[1].store(0);
  for (int i = 0; i < kNetMaxClientSlots; ++i) CloseClient(i, nullptr, false);
  const int count = serverCount_.load();
  for (int i = 0; i < count; ++i) {
    Server& server = servers_[i];
    server.ring.Release();
    server.sentences.Release();
    close(server.fd);
    server.fd = -1;
  }
  serverCount_.store(0);
  for (int* fd : {&epoll_, &wakeFd_, &reserveFd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

// Each counter is loaded on its own, so the figures need not come from one instant.
void NetHub::Impl::GetStats(NetHubStats& stats) const {
  stats.clients = clients_.load();
  stats.bytesSent = bytesSent_.load();
  stats.dropped = dropped_.load();
  stats.refused = refused_.load();
  stats.inputDropped = inputDropped_.load();
  stats.accepted = accepted_.load();
  stats.commandsRefused = commandsRefused_.load();
}

// Each NetHub method forwards to its Impl; the destructor stops the hub before freeing it.
NetHub::NetHub(NetLogFn log, int commandQueueBytes) : impl_(new Impl(log, commandQueueBytes)) {}

NetHub::~NetHub() {
  Stop();
  delete impl_;
}

uint32_t NetHub::Start() { return impl_->Start(); }

int NetHub::AddServer(const NetServeSpec& spec, const NetServerOptions& options, char* why,
                      int whyCapacity) {
  return impl_->AddServer(spec, options, why, whyCapacity);
}

int NetHub::ServerPort(int index) const { return impl_->ServerPort(index); }

void NetHub::Stop() {
  // The reader first lets go of it: no frame is on its way into a ring.
  GpsRemoveTap(this);
  impl_->Stop();
}

void NetHub::GetStats(NetHubStats& stats) const { impl_->GetStats(stats); }
bool NetHub::Running() const { return impl_->Running(); }

void NetHub::OnFrame(const uint8_t* payload, int length, uint16_t checksumWord) {
  impl_->ReceiverFrame(payload, length, checksumWord);
}

// The last argument is not used.
void NetHub::OnMessage(uint32_t mid, const void* record, int32_t length, uint64_t) {
  impl_->ReceiverMessage(mid, record, length);
}

void NetHub::OnReadDone() { impl_->ReceiverReadDone(); }
