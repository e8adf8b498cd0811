// The GPS reader's side of the network hub: each frame and each navigation or
// tracking record goes once into the ring of every server of its format that
// has clients. It never blocks, allocates or waits for a client, and while
// the receiver talks it makes no system call either. The network thread
// turns an nmea server's records into sentences (ConvertRecords).
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "codec/messages.h"
#include "link/net_hub_shared.h"
#include "navmath/nmea_set.h"

namespace nethub {

ServerRing g_rings[kNetMaxServers];
std::atomic<uint32_t> g_withClients[2]{};
SleepFlag g_sleeping;
std::atomic<int> g_wakeFd{-1};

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

bool OpenRing(ServerRing& out, NetFormat format, uint64_t size) {
  if (!out.ring.Allocate(size)) return false;
  if (format == NetFormat::Nmea && !out.sentences.Allocate(size)) {
    out.ring.Release();
    return false;
  }
  out.converted = 0;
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
  out.sentences.Release();
}

uint64_t ConvertRecords(ServerRing& out, GeoidModel& geoid) {
  uint64_t lost = 0;
  alignas(8) uint8_t record[kRecordMax];
  char burst[kNmeaBurstMax];
  for (;;) {
    const uint64_t end = out.ring.End();
    if (out.converted == end) break;
    RecordHeader header;
    bool whole = !out.ring.Behind(out.converted);
    if (whole) {
      out.ring.CopyOut(out.converted, sizeof header, reinterpret_cast<uint8_t*>(&header));
      whole = header.length <= kRecordMax && out.converted + sizeof header + header.length <= end;
    }
    if (whole) {
      out.ring.CopyOut(out.converted + sizeof header, header.length, record);
      whole = out.ring.Intact(out.converted);
    }
    if (!whole) {
      // Lapped by the reader: what is left is gone; go on from the newest.
      lost += 1;
      out.converted = end;
      break;
    }
    out.converted += sizeof header + header.length;
    int count = 0;
    if (header.mid == MID_NAV && header.length == sizeof(NavMsg)) {
      NavMsg nav;
      std::memcpy(&nav, record, sizeof nav);
      count = BuildNavBurst(nav, geoid, burst);
    } else if (header.mid == MID_TRACKER && header.length == sizeof(TrackerMsg)) {
      TrackerMsg tracker;
      std::memcpy(&tracker, record, sizeof tracker);
      count = BuildGsvSentences(tracker, burst);
    }
    if (count > 0) out.sentences.Write(reinterpret_cast<const uint8_t*>(burst), uint64_t(count));
  }
  return lost;
}

uint64_t WrittenSoFar() {
  uint64_t sum = 0;
  for (const ServerRing& out : g_rings) sum += out.ring.End();
  return sum;
}

}  // namespace nethub

using namespace nethub;

namespace {

// Reader side: one whole frame or record, written once into each of the
// rings (a bit for each server), straight from where the reader has it.
void Append(uint32_t rings, const NetRing::Piece* pieces, int pieceCount) {
  for (; rings != 0; rings &= rings - 1) {
    ServerRing& out = g_rings[__builtin_ctz(rings)];
    int expected = kOpen;
    if (!out.state.compare_exchange_strong(expected, kWriting, std::memory_order_acquire)) continue;
    out.ring.Write(pieces, pieceCount);
    out.state.store(kOpen, std::memory_order_release);
  }
  PassOrderPoint();
  if (g_sleeping.set.load(std::memory_order_relaxed) && g_sleeping.set.exchange(false)) {
    uint64_t one = 1;
    (void)!write(g_wakeFd, &one, sizeof one);
  }
}

}  // namespace

void NetHubReceiverFrame(const uint8_t* payload, int length, uint16_t checksumWord) {
  const uint32_t rings = g_withClients[1].load(std::memory_order_relaxed);
  if (rings == 0 || length < 1 || length > kPayloadBufferSize) return;
  const uint8_t head[4] = {0xA0, 0xA2, static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length)};
  const uint8_t tail[4] = {static_cast<uint8_t>(checksumWord >> 8),
                           static_cast<uint8_t>(checksumWord), 0xB0, 0xB3};
  const NetRing::Piece frame[3] = {
      {head, sizeof head}, {payload, static_cast<uint64_t>(length)}, {tail, sizeof tail}};
  Append(rings, frame, 3);
}

void NetHubReceiverMessage(uint32_t mid, const void* record, int32_t length) {
  const uint32_t rings = g_withClients[0].load(std::memory_order_relaxed);
  if (rings == 0 || record == nullptr) return;
  uint32_t size = 0;
  if (mid == MID_NAV)
    size = sizeof(NavMsg);
  else if (mid == MID_TRACKER)
    size = sizeof(TrackerMsg);
  if (size == 0 || length < static_cast<int32_t>(size)) return;
  const RecordHeader header{mid, size};
  const NetRing::Piece entry[2] = {{&header, sizeof header}, {record, size}};
  Append(rings, entry, 2);
}
