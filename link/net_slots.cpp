// The network hub's clients, on the network thread: sending from the server's
// ring, reading what they send, their commands' answers.
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "codec/encoder.h"
#include "codec/messages.h"
#include "link/net_hub_impl.h"

using nethub::kAnswerBufferSize;
using nethub::kPeerSize;
using nethub::kTagClient;

namespace {

// An acknowledgement frame: room for one is kept before a client's next
// frame is read.
constexpr int kAnswerFrameSize = 10;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

uint64_t SlotTag(const nethub::Slot& slot, int index) {
  return kTagClient | (static_cast<uint64_t>(slot.generation) << 32) | static_cast<uint64_t>(index);
}

// The bytes the kernel still holds for the client (sent or not, unacknowledged).
uint64_t KernelHeld(int fd) {
  int held = 0;
  return ioctl(fd, SIOCOUTQ, &held) == 0 && held > 0 ? static_cast<uint64_t>(held) : 0;
}

// A ring's worth of kernel buffer would let a client that stopped reading be
// dropped only long after the ring said: the kernel holds an eighth at most.
int SendBufferFor(uint64_t ringSize) {
  return static_cast<int>(std::clamp<uint64_t>(ringSize / 8, 4096, 64 * 1024));
}

// Which client a command came from, for its answer.
struct CommandContext {
  NetHub::Impl* hub;
  int index;
};

}  // namespace

void NetHub::Impl::OpenSlot(int serverIndex, int fd, const char* peer) {
  Server& server = servers_[serverIndex];
  // A client that sends no more gives way to a new one when there is no room.
  if (server.clients >= server.options.maxClients) CloseQuietHalfClosed(true, serverIndex);
  int index = -1;
  for (int i = 0; i < kNetMaxClientSlots && index < 0; ++i)
    if (!slots_[i].inUse) index = i;
  if (index < 0 && CloseQuietHalfClosed(true, -1)) {
    for (int i = 0; i < kNetMaxClientSlots && index < 0; ++i)
      if (!slots_[i].inUse) index = i;
  }
  if (server.clients >= server.options.maxClients || index < 0) {
    refused_.fetch_add(1);
    Log("client %s on %s refused: %d clients already connected", peer, server.name, server.clients);
    close(fd);
    return;
  }
  Slot& slot = slots_[index];
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const int sendBuffer = SendBufferFor(server.ClientRing().size());
  // Without it the client still gets everything, but a slow one is dropped
  // later or sooner than its ring allows: worth a line in the log.
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer) != 0) {
    Log("client %s on %s: cannot size its send buffer to %d bytes: %s", peer, server.name,
        sendBuffer, std::strerror(errno));
  }
  slot.generation += 1;
  slot.events = EPOLLIN | EPOLLRDHUP;
  char what[kPeerSize + 16];
  std::snprintf(what, sizeof what, "client %s", peer);
  if (!Watch(fd, slot.events, SlotTag(slot, index), EPOLL_CTL_ADD, what)) {
    refused_.fetch_add(1);
    close(fd);
    return;
  }
  slot.inUse = true;
  slot.fd = fd;
  slot.server = serverIndex;
  slot.format = server.spec.format;
  // The ring ends on a boundary, and what the reader writes from there on
  // goes to this client too: it starts on a frame or a sentence.
  slot.position = slot.sendLimit = server.ClientRing().End();
  slot.kernelHeld = 0;
  slot.answerLength = slot.answerSent = 0;
  slot.unreadLength = slot.unreadUsed = 0;
  slot.waitingOut = slot.readShut = slot.awaiting = slot.refusalLogged = false;
  NetClientInputInit(slot.input);
  std::snprintf(slot.peer, sizeof slot.peer, "%s", peer);
  server.clients += 1;
  clients_.fetch_add(1);
  accepted_.fetch_add(1);
  if (server.clients == 1)
    withClients_[nethub::FormatIndex(slot.format)].fetch_or(1u << serverIndex);
}

void NetHub::Impl::CloseClient(int index, const char* reason, bool dropped) {
  Slot& slot = slots_[index];
  if (!slot.inUse) return;
  Server& server = servers_[slot.server];
  if (--server.clients == 0)
    withClients_[nethub::FormatIndex(slot.format)].fetch_and(~(1u << slot.server));
  if (reason != nullptr)
    Log("client %s on %s %s: %s", slot.peer, server.name, dropped ? "dropped" : "closed", reason);
  if (dropped) dropped_.fetch_add(1);
  if (slot.readShut) halfClosed_ -= 1;
  // Closing takes it out of the epoll set as well; a failed removal is only told.
  if (epoll_ctl(epoll_, EPOLL_CTL_DEL, slot.fd, nullptr) != 0)
    Log("client %s: removing it from the network thread's watch: %s", slot.peer,
        std::strerror(errno));
  close(slot.fd);
  slot.fd = -1;
  slot.inUse = false;
  slot.readShut = false;
  clients_.fetch_sub(1);
}

// Closes the half-closed clients that have been quiet too long, or (oldestNow)
// the one quiet longest, of `server` (-1: of any), to make room. True when one
// was closed.
bool NetHub::Impl::CloseQuietHalfClosed(bool oldestNow, int server) {
  if (halfClosed_ == 0) return false;
  const int64_t now = NowMs();
  int oldest = -1;
  bool closed = false;
  for (int index = 0; index < kNetMaxClientSlots; ++index) {
    const Slot& slot = slots_[index];
    if (!slot.inUse || !slot.readShut || (server >= 0 && slot.server != server)) continue;
    if (!oldestNow && now - slot.quietSinceMs >= nethub::kHalfClosedQuietMs) {
      CloseClient(index, nullptr, false);
      closed = true;
    } else if (oldest < 0 || slot.quietSinceMs < slots_[oldest].quietSinceMs) {
      oldest = index;
    }
  }
  if (oldestNow && oldest >= 0) {
    CloseClient(oldest, nullptr, false);
    closed = true;
  }
  return closed;
}

// True when what the client has yet to get, in the ring and in the kernel,
// is more than the ring: it has fallen too far behind. `ask` looks at the
// kernel again before saying so.
bool NetHub::Impl::OverTheRing(Slot& slot, bool ask) {
  const NetRing& ring = servers_[slot.server].ClientRing();
  if (ring.Behind(slot.position)) return true;
  if (!slot.waitingOut) return false;
  const uint64_t unsent = ring.End() - slot.position;
  if (unsent + slot.kernelHeld <= ring.size()) return false;
  if (!ask) return true;
  slot.kernelHeld = KernelHeld(slot.fd);
  return unsent + slot.kernelHeld > ring.size();
}

// A client the ring has gone round since its position (or that would need
// more than the ring): what it has yet to get is lost, so it goes.
void NetHub::Impl::DropBehind(int index) {
  char reason[96];
  std::snprintf(
      reason, sizeof reason, "fell behind by more than %llu bytes",
      static_cast<unsigned long long>(servers_[slots_[index].server].ClientRing().size()));
  CloseClient(index, reason, true);
}

// Watches the client for what it waits for: input unless its reading stops
// (it shut its side, or its bytes wait for answers), output while its socket
// is full. False when it had to be closed.
bool NetHub::Impl::UpdateEvents(int index) {
  Slot& slot = slots_[index];
  uint32_t want = 0;
  if (!slot.readShut && !slot.awaiting && slot.unreadUsed == slot.unreadLength)
    want |= EPOLLIN | EPOLLRDHUP;
  if (slot.waitingOut) want |= EPOLLOUT;
  if (want == slot.events) return true;
  char what[kPeerSize + 16];
  std::snprintf(what, sizeof what, "client %s", slot.peer);
  if (!Watch(slot.fd, want, SlotTag(slot, index), EPOLL_CTL_MOD, what)) {
    CloseClient(index, "the network thread cannot watch it", false);
    return false;
  }
  slot.events = want;
  return true;
}

// Sends what waits: the ring up to the last boundary seen, then queued
// answers, which so never split a frame. The bytes are copied out of the
// ring and sent only once the copy is known to be whole: a client the
// reader overwrote them for goes instead. False when the client was closed.
bool NetHub::Impl::Flush(int index) {
  Slot& slot = slots_[index];
  const NetRing& ring = servers_[slot.server].ClientRing();
  bool sentAny = false;
  for (;;) {
    ssize_t n = 0;
    if (slot.position == slot.sendLimit) {
      if (slot.answerSent < slot.answerLength) {
        n = send(slot.fd, slot.answers + slot.answerSent,
                 static_cast<size_t>(slot.answerLength - slot.answerSent),
                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          slot.answerSent += static_cast<int>(n);
          if (slot.answerSent == slot.answerLength) slot.answerSent = slot.answerLength = 0;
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
      const uint64_t count = std::min<uint64_t>(slot.sendLimit - slot.position, sizeof sendCopy_);
      ring.CopyOut(slot.position, count, sendCopy_);
      if (!ring.Intact(slot.position)) {
        DropBehind(index);
        return false;
      }
      n = send(slot.fd, sendCopy_, count, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) slot.position += static_cast<uint64_t>(n);
    }
    if (n > 0) {
      bytesSent_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
      sentAny = true;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      slot.waitingOut = true;
      slot.kernelHeld = KernelHeld(slot.fd);
      if (OverTheRing(slot, false)) {
        DropBehind(index);
        return false;
      }
      return UpdateEvents(index);
    }
    // A client that said it sends no more and then went is only closing.
    const bool gone = slot.readShut && (errno == EPIPE || errno == ECONNRESET);
    CloseClient(index, gone ? nullptr : std::strerror(errno), false);
    return false;
  }
  if (sentAny && slot.readShut) slot.quietSinceMs = NowMs();
  slot.waitingOut = false;
  slot.kernelHeld = 0;
  if (!UpdateEvents(index)) return false;
  // Room for answers again: the client's waiting bytes go on.
  if (slot.unreadUsed < slot.unreadLength && !slot.awaiting) return RunInput(index);
  return true;
}

void NetHub::Impl::QueueAnswer(Slot& slot, uint32_t answerMid, uint8_t answered) {
  AckNakMsg msg{answered};
  uint8_t frame[kFrameBufferSize];
  int32_t length = 0;
  if (EncodeMessage(answerMid, &msg, sizeof msg, frame, length) != 0) return;
  if (slot.answerSent > 0) {
    std::memmove(slot.answers, slot.answers + slot.answerSent,
                 static_cast<size_t>(slot.answerLength - slot.answerSent));
    slot.answerLength -= slot.answerSent;
    slot.answerSent = 0;
  }
  // RunInput keeps room for one before it handles a frame.
  if (slot.answerLength + length > kAnswerBufferSize) return;
  std::memcpy(slot.answers + slot.answerLength, frame, static_cast<size_t>(length));
  slot.answerLength += length;
}

uint32_t NetHub::Impl::ForwardCommand(void* context, uint32_t mid, const void* record,
                                      int32_t length) {
  auto* command = static_cast<CommandContext*>(context);
  Impl& hub = *command->hub;
  const Slot& slot = hub.slots_[command->index];
  if (hub.commands_.Push(static_cast<uint32_t>(command->index), slot.generation, mid, record,
                         length))
    return kClientCommandPending;
  // The sender is behind (the port takes commands slower than clients send
  // them): answered "no" at once, as a port that fails is.
  hub.commandsRefused_.fetch_add(1, std::memory_order_relaxed);
  return ERR_COMM;
}

void NetHub::Impl::AnswerCommand(void* context, uint32_t answerMid, uint8_t answered) {
  auto* command = static_cast<CommandContext*>(context);
  command->hub->QueueAnswer(command->hub->slots_[command->index], answerMid, answered);
}

// Runs the client's waiting bytes through its input, a frame at a time, while
// none of its commands is with the sender and there is room for an answer.
// False when the client was closed.
bool NetHub::Impl::RunInput(int index) {
  Slot& slot = slots_[index];
  const Server& server = servers_[slot.server];
  CommandContext context{this, index};
  // QueueAnswer moves what is left of the answers to the front first.
  while (!slot.awaiting && slot.unreadUsed < slot.unreadLength &&
         slot.answerLength - slot.answerSent + kAnswerFrameSize <= kAnswerBufferSize) {
    uint64_t refused = 0;
    bool pending = false;
    slot.unreadUsed += NetClientInputFeed(
        slot.input, slot.unread + slot.unreadUsed, slot.unreadLength - slot.unreadUsed,
        server.options.commands, ForwardCommand, AnswerCommand, &context, refused, pending);
    if (pending) slot.awaiting = true;
    if (refused != 0) {
      inputDropped_.fetch_add(refused, std::memory_order_relaxed);
      if (!slot.refusalLogged) {
        slot.refusalLogged = true;
        Log("client %s on %s: its commands are refused (the server was started without "
            "--serve-commands)",
            slot.peer, server.name);
      }
    }
  }
  if (slot.unreadUsed == slot.unreadLength) slot.unreadUsed = slot.unreadLength = 0;
  if (!UpdateEvents(index)) return false;
  if (slot.answerLength > slot.answerSent && !slot.waitingOut) return Flush(index);
  return true;
}

void NetHub::Impl::ReadClient(int index) {
  Slot& slot = slots_[index];
  for (int reads = 0; reads < 16; ++reads) {
    if (slot.readShut || slot.awaiting || slot.unreadUsed < slot.unreadLength) break;
    const ssize_t n = recv(slot.fd, slot.unread, sizeof slot.unread, MSG_DONTWAIT);
    if (n == 0) {
      // It sends no more but may still read (a shutdown of its sending side
      // only): it keeps receiving until it goes.
      slot.readShut = true;
      slot.quietSinceMs = NowMs();
      halfClosed_ += 1;
      break;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      CloseClient(index, std::strerror(errno), false);
      return;
    }
    if (slot.format == NetFormat::Nmea) {
      inputDropped_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
      continue;
    }
    slot.unreadLength = static_cast<int>(n);
    slot.unreadUsed = 0;
    if (!RunInput(index)) return;
  }
  UpdateEvents(index);
}

// The sender's results: each answers its client, whose waiting bytes then go on.
void NetHub::Impl::TakeAnswers() {
  NetCommandQueue::Result results[64];
  for (;;) {
    const int count = commands_.TakeResults(results, 64);
    for (int i = 0; i < count; ++i) {
      const NetCommandQueue::Result& result = results[i];
      if (result.client >= static_cast<uint32_t>(kNetMaxClientSlots)) continue;
      Slot& slot = slots_[result.client];
      if (!slot.inUse || slot.generation != result.generation) continue;
      QueueAnswer(slot, result.sent ? MID_ACK : MID_NAK, result.mid);
      slot.awaiting = false;
      if (!RunInput(static_cast<int>(result.client))) continue;
    }
    if (count < 64) break;
  }
}
