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
std::atomic<int> g_active[2]{};
WakeState g_wake;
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

uint64_t ConvertRecords(ServerRing& out) {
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
      count = BuildNavBurst(nav, burst);
    } else if (header.mid == MID_TRACKER && header.length == sizeof(TrackerMsg)) {
      TrackerMsg tracker;
      std::memcpy(&tracker, record, sizeof tracker);
      count = BuildGsvSentences(tracker, burst);
    }
    if (count > 0) out.sentences.Write(reinterpret_cast<const uint8_t*>(burst), uint64_t(count));
  }
  return lost;
}

}  // namespace nethub

using namespace nethub;

namespace {

// The reader's own buffers (one producer at a time).
uint8_t g_frame[kPayloadBufferSize + 8];
alignas(8) uint8_t g_record[sizeof(RecordHeader) + kRecordMax];

// Reader side: one whole frame or record, written once into the ring of every
// server of the format that has clients.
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
  // Counted before the sleeping flag is looked at, as the network thread
  // sets the flag before it looks at the count: one of the two sees the
  // other, so a write never waits for a thread that went to sleep on it.
  g_wake.written.fetch_add(1);
  if (g_wake.sleeping.load() && g_wake.sleeping.exchange(false)) {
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
  uint32_t size = 0;
  if (mid == MID_NAV)
    size = sizeof(NavMsg);
  else if (mid == MID_TRACKER)
    size = sizeof(TrackerMsg);
  if (size == 0 || length < static_cast<int32_t>(size)) return;
  const RecordHeader header{mid, size};
  std::memcpy(g_record, &header, sizeof header);
  std::memcpy(g_record + sizeof header, record, size);
  Append(NetFormat::Nmea, g_record, static_cast<int>(sizeof header + size));
}
