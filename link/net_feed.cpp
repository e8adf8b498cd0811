// The GPS reader's side of the network hub: each frame and each navigation or
// tracking record goes once into the ring of every server of its format that
// has clients. It never blocks, allocates or waits for a client, and while
// the receiver talks it makes no system call either. The network thread
// turns an nmea server's records into sentences (ConvertRecords).
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "codec/messages.h"
#include "link/net_hub_impl.h"
#include "navmath/nmea_set.h"

namespace {

// A record in an nmea server's ring: this header, then `length` bytes.
struct RecordHeader {
  uint32_t mid;
  uint32_t length;
};
constexpr uint32_t kRecordMax = std::max(sizeof(NavMsg), sizeof(TrackerMsg));
// A ring holds at least the largest frame (net_server.cpp), and so a record.
static_assert(sizeof(RecordHeader) + kRecordMax <= kPayloadBufferSize + 8);

}  // namespace

uint64_t NetHub::Impl::ConvertRecords(Server& server) {
  uint64_t lost = 0;
  alignas(8) uint8_t record[kRecordMax];
  char burst[kNmeaBurstMax];
  for (;;) {
    const uint64_t end = server.ring.End();
    if (server.converted == end) break;
    RecordHeader header;
    bool whole = !server.ring.Behind(server.converted);
    if (whole) {
      server.ring.CopyOut(server.converted, sizeof header, reinterpret_cast<uint8_t*>(&header));
      whole =
          header.length <= kRecordMax && server.converted + sizeof header + header.length <= end;
    }
    if (whole) {
      server.ring.CopyOut(server.converted + sizeof header, header.length, record);
      whole = server.ring.Intact(server.converted);
    }
    if (!whole) {
      // Lapped by the reader: what is left is gone; go on from the newest.
      lost += 1;
      server.converted = end;
      break;
    }
    server.converted += sizeof header + header.length;
    int count = 0;
    if (header.mid == MID_NAV && header.length == sizeof(NavMsg)) {
      NavMsg nav;
      std::memcpy(&nav, record, sizeof nav);
      count = BuildNavBurst(nav, geoid_, burst);
    } else if (header.mid == MID_TRACKER && header.length == sizeof(TrackerMsg)) {
      TrackerMsg tracker;
      std::memcpy(&tracker, record, sizeof tracker);
      count = BuildGsvSentences(tracker, burst);
    }
    if (count > 0) server.sentences.Write(reinterpret_cast<const uint8_t*>(burst), uint64_t(count));
  }
  return lost;
}

uint64_t NetHub::Impl::WrittenSoFar() const {
  uint64_t sum = 0;
  const int count = serverCount_.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) sum += servers_[i].ring.End();
  return sum;
}

// Reader side: one whole frame or record, written once into each of the
// rings (a bit for each server), straight from where the reader has it.
void NetHub::Impl::Append(uint32_t servers, const NetRing::Piece* pieces, int pieceCount) {
  for (; servers != 0; servers &= servers - 1)
    servers_[__builtin_ctz(servers)].ring.Write(pieces, pieceCount);
  PassOrderPoint();
  unannounced_.store(true, std::memory_order_relaxed);
}

// One wake-up for all a read brought, and none while the network thread is
// still awake: it looks at the rings again before it sleeps.
void NetHub::Impl::ReceiverReadDone() {
  if (!unannounced_.load(std::memory_order_relaxed)) return;
  unannounced_.store(false, std::memory_order_relaxed);
  if (sleeping_.set.load(std::memory_order_relaxed) && sleeping_.set.exchange(false)) {
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
  }
}

void NetHub::Impl::ReceiverFrame(const uint8_t* payload, int length, uint16_t checksumWord) {
  const uint32_t servers = withClients_[1].load(std::memory_order_acquire);
  if (servers == 0 || length < 1 || length > kPayloadBufferSize) return;
  const uint8_t head[4] = {0xA0, 0xA2, static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length)};
  const uint8_t tail[4] = {static_cast<uint8_t>(checksumWord >> 8),
                           static_cast<uint8_t>(checksumWord), 0xB0, 0xB3};
  const NetRing::Piece frame[3] = {
      {head, sizeof head}, {payload, static_cast<uint64_t>(length)}, {tail, sizeof tail}};
  Append(servers, frame, 3);
}

void NetHub::Impl::ReceiverMessage(uint32_t mid, const void* record, int32_t length) {
  const uint32_t servers = withClients_[0].load(std::memory_order_acquire);
  if (servers == 0 || record == nullptr) return;
  uint32_t size = 0;
  if (mid == MID_NAV)
    size = sizeof(NavMsg);
  else if (mid == MID_TRACKER)
    size = sizeof(TrackerMsg);
  if (size == 0 || length < static_cast<int32_t>(size)) return;
  const RecordHeader header{mid, size};
  const NetRing::Piece entry[2] = {{&header, sizeof header}, {record, size}};
  Append(servers, entry, 2);
}
