// A whole receiver stream: the split of reads does not matter, and the receive,
// decode, render and encode path allocates nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "codec/render.h"
#include "mixed_stream.h"

namespace {

// One entry per completed frame: the decode status, the message id and the record bytes. The
// defaulted equality lets whole vectors of results be compared, so failed decodes must also line
// up between feeding paths.
struct Decoded {
  uint32_t code;
  uint32_t mid;
  Bytes record;
  bool operator==(const Decoded&) const = default;
};

// Decodes whatever frame the receiver currently holds into a local RecordBuffer. Only the first
// `length` bytes are copied out, so bytes past the record in the buffer never affect equality. A
// nonzero status still yields an entry.
Decoded DecodeFrame(const FrameReceiver& rx) {
  RecordBuffer out;
  Decoded d{};
  int32_t length = 0;
  d.code = DecodePayload(rx.payload, rx.length, d.mid, out.bytes, length);
  d.record.assign(out.bytes, out.bytes + length);
  return d;
}

// The bulk path. Each callback checks that the pointer and length it is handed are the receiver's
// own payload fields, because DecodeFrame reads them from rx rather than from the arguments.
void FeedBulk(FrameReceiver& rx, const uint8_t* bytes, int count, std::vector<Decoded>& out) {
  FrameReceiverForEach(rx, bytes, count, [&](const uint8_t* payload, int length) {
    EXPECT_EQ(payload, rx.payload);
    EXPECT_EQ(length, rx.length);
    out.push_back(DecodeFrame(rx));
  });
}

// The byte path and the reference for every comparison. A true return from FrameReceiverFeed means
// a frame has just completed and is held in rx.payload and rx.length.
void FeedEach(FrameReceiver& rx, const uint8_t* bytes, int count, std::vector<Decoded>& out) {
  for (int i = 0; i < count; ++i) {
    if (FrameReceiverFeed(rx, bytes[i])) out.push_back(DecodeFrame(rx));
  }
}

TEST(StreamTest, MixedStreamDecodesAsExpected) {
  const Bytes stream = MixedStream(10);
  FrameReceiver rx;
  FrameReceiverInit(rx, FramePort::Gps);
  std::vector<Decoded> all;
  FeedEach(rx, stream.data(), static_cast<int>(stream.size()), all);
  // Tallies successful decodes by message id. Every nonzero status goes into `failed` instead.
  int byMid[256] = {};
  int failed = 0;
  for (const Decoded& d : all) {
    if (d.code == 0)
      ++byMid[d.mid];
    else
      ++failed;
  }
  EXPECT_EQ(byMid[MID_NAV], 10);
  EXPECT_EQ(byMid[MID_TRACKER], 10);
  EXPECT_EQ(byMid[MID_RAW_TRACKER], 10);
  EXPECT_EQ(byMid[MID_DEV_TEXT], 10);
  EXPECT_EQ(byMid[MID_VISIBLE_LIST], 4);
  EXPECT_EQ(byMid[MID_CLOCK_STATUS], 4);
  EXPECT_EQ(byMid[MID_THROUGHPUT], 4);
  EXPECT_EQ(byMid[MID_SW_VERSION], 2);
  EXPECT_EQ(byMid[MID_ERROR], 2);
  EXPECT_EQ(byMid[190], 2);
  EXPECT_EQ(failed, 4);  // the short message 2 and the unknown id, twice each

  // Each of the two fault blocks: its noise has two refused lengths and 6
  // stray bytes, the bad checksum leaves its 2 end bytes as noise, and one
  // frame ends wrong. Frames that fail to decode were good frames still.
  const FrameStats& stats = rx.stats;
  // Every input byte is counted, whether it ends up in a frame, in noise or in a rejected frame.
  EXPECT_EQ(stats.bytes, stream.size());
  EXPECT_EQ(stats.frames[MID_NAV], 12u);
  EXPECT_EQ(stats.frames[3], 2u);
  EXPECT_EQ(stats.frames[MID_DEV_TEXT], 10u);
  uint64_t frames = 0;
  // Summing the per-id frame counters must give the number of Decoded entries, because each
  // completed frame produced exactly one entry, whether or not it decoded.
  for (uint64_t count : stats.frames) frames += count;
  EXPECT_EQ(frames, all.size());
  EXPECT_EQ(stats.badChecksum, 2u);
  EXPECT_EQ(stats.badLength, 4u);
  EXPECT_EQ(stats.badEnd, 2u);
  // Per fault block there are 6 stray bytes plus the 2 end bytes of the bad-checksum frame, which
  // gives 8. Two blocks give 16.
  EXPECT_EQ(stats.skipped, 16u);
}

// Messages and counters alike: the bulk path equals the byte path at every cut.
TEST(StreamTest, CutAtEveryPositionDecodesAsOneRead) {
  const Bytes stream = MixedStream(6);
  const int n = static_cast<int>(stream.size());
  std::vector<Decoded> reference;
  FrameStats referenceStats{};
  {
    FrameReceiver rx;
    FrameReceiverInit(rx, FramePort::Gps);
    FeedEach(rx, stream.data(), n, reference);
    referenceStats = rx.stats;
  }
  // These guards make the cut loop meaningful: the stream must hold many frames and must also
  // exercise the noise-skipping path.
  ASSERT_GT(reference.size(), 30u);
  ASSERT_GT(referenceStats.skipped, 0u);
  // The cut runs from 0 to n inclusive, so an empty first read and an empty second read are both
  // covered. Both the messages and the counters must match the reference at every cut.
  for (int cut = 0; cut <= n; ++cut) {
    FrameReceiver bulk;
    FrameReceiverInit(bulk, FramePort::Gps);
    std::vector<Decoded> got;
    FeedBulk(bulk, stream.data(), cut, got);
    FeedBulk(bulk, stream.data() + cut, n - cut, got);
    ASSERT_EQ(got, reference) << "bulk feed cut at " << cut;
    ASSERT_EQ(bulk.stats, referenceStats) << "bulk feed cut at " << cut;

    // Switching from the byte path to the bulk path mid-stream checks that ForEach picks up a
    // frame the byte path left half-parsed.
    FrameReceiver each;
    FrameReceiverInit(each, FramePort::Gps);
    std::vector<Decoded> gotEach;
    FeedEach(each, stream.data(), cut, gotEach);
    FeedBulk(each, stream.data() + cut, n - cut, gotEach);
    ASSERT_EQ(gotEach, reference) << "byte feed then bulk feed, cut at " << cut;
    ASSERT_EQ(each.stats, referenceStats) << "byte feed then bulk feed, cut at " << cut;
  }
}

TEST(StreamTest, ReadsOfEverySizeDecodeAsOneRead) {
  const Bytes stream = MixedStream(4);
  const int n = static_cast<int>(stream.size());
  std::vector<Decoded> reference;
  FrameReceiver ref;
  FrameReceiverInit(ref, FramePort::Gps);
  FeedEach(ref, stream.data(), n, reference);
  // Uneven sizes such as 3 and 7 place read boundaries inside headers, lengths and checksums. The
  // final read of each size is shortened by the std::min to what remains.
  for (int chunk : {1, 2, 3, 7, 64, 255, 1024}) {
    FrameReceiver rx;
    FrameReceiverInit(rx, FramePort::Gps);
    std::vector<Decoded> got;
    for (int pos = 0; pos < n; pos += chunk)
      FeedBulk(rx, stream.data() + pos, std::min(chunk, n - pos), got);
    EXPECT_EQ(got, reference) << "reads of " << chunk;
    EXPECT_EQ(rx.stats, ref.stats) << "reads of " << chunk;
  }
}

TEST(StreamTest, ForEachStopsWhenTheCallbackSaysSo) {
  const Bytes stream = MixedStream(2);
  const int n = static_cast<int>(stream.size());
  for (int stopAfter : {1, 2, 5}) {
    FrameReceiver rx;
    FrameReceiverInit(rx, FramePort::Gps);
    std::vector<Bytes> got;
    FrameReceiverForEach(rx, stream.data(), n, [&](const uint8_t* payload, int length) {
      got.emplace_back(payload, payload + length);
      // The callback returns whether to continue. For example, with stopAfter 2 it returns 1 < 2
      // (true) after the first frame and 2 < 2 (false) after the second. Only the first stopAfter
      // payloads of the full Receive result may be collected.
      return static_cast<int>(got.size()) < stopAfter;
    });
    const std::vector<Bytes> all = Receive(FramePort::Gps, stream);
    ASSERT_GT(all.size(), 5u);
    EXPECT_EQ(got, std::vector<Bytes>(all.begin(), all.begin() + stopAfter));
  }
}

// ---- Allocation counting, armed only around the measured section ----

std::atomic<bool> g_counting{false};
// Allocations are counted only while g_counting is set, so gtest's own allocations outside the
// measured section are ignored.
std::atomic<long> g_allocations{0};

void NoteAllocation() {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
}

}  // namespace

// The C allocator is hooked too (printf internals would go there), except
// under the sanitizers, which own malloc themselves. With the hook in place
// operator new is counted through malloc.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CODEC_TEST_NO_MALLOC_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define CODEC_TEST_NO_MALLOC_HOOK 1
#endif
#endif
#if !defined(CODEC_TEST_NO_MALLOC_HOOK) && defined(__GLIBC__)
// The malloc override forwards to glibc's __libc_* entry points, so it is compiled only on glibc
// and only when no sanitizer replaces the allocator.
#define CODEC_TEST_MALLOC_HOOK 1
#endif

#if defined(CODEC_TEST_MALLOC_HOOK)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
// Calling __libc_malloc rather than malloc avoids recursing into this override. free is left alone
// because only acquisitions are counted.
void* malloc(size_t size) {
  NoteAllocation();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  NoteAllocation();
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  NoteAllocation();
  return __libc_realloc(p, size);
}
}
#endif

namespace {
// When the malloc hook is active, std::malloc already counts, so counting here too would record
// each new twice. A zero size is raised to 1 so the result is a usable non-null pointer. A failed
// malloc throws, as operator new is required to.
void* CountedNew(size_t size) {
#if !defined(CODEC_TEST_MALLOC_HOOK)
  NoteAllocation();
#endif
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// All global new forms allocate with malloc through CountedNew, so every delete form releases with
// free.
void* operator new(size_t size) { return CountedNew(size); }
void* operator new[](size_t size) { return CountedNew(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

TEST(StreamTest, NoHeapAllocationOnTheDataPath) {
  const Bytes stream = MixedStream(200);
  const int n = static_cast<int>(stream.size());
  // Static storage keeps the receivers and the large buffers off the test's stack. It is set up
  // before counting is armed.
  static FrameReceiver rx;
  static FrameReceiver aux;
  FrameReceiverInit(rx, FramePort::Gps);
  FrameReceiverInit(aux, FramePort::Aux);
  alignas(8) static uint8_t record[kRecordBufferSize];
  static char line[kRenderBufferSize];
  static uint8_t frame[kFrameBufferSize];
  long frames = 0;
  long lines = 0;
  long encoded = 0;

  // The hooks must see an allocation when there is one.
  g_counting = true;
  // This proves the hooks are live. With the malloc hook, both the malloc call and the new (which
  // goes through malloc) count, giving 2. Without it, only the new counts, giving 1.
  void* probe = std::malloc(16);
  int* probeNew = new int(5);
  g_counting = false;
  std::free(probe);
  delete probeNew;
#if defined(CODEC_TEST_MALLOC_HOOK)
  ASSERT_EQ(g_allocations.load(), 2);
#else
  ASSERT_EQ(g_allocations.load(), 1);
#endif
  g_allocations = 0;

  g_counting = true;
  // Runs decode, render and encode on each frame. A failed decode returns early but is still
  // counted in `frames`.
  auto handle = [&](const FrameReceiver& r) {
    ++frames;
    uint32_t mid = 0;
    int32_t length = 0;
    if (DecodePayload(r.payload, r.length, mid, record, length) != 0) return;
    if (RenderMessageText(mid, record, length, line) == 0) ++lines;
    int32_t frameLength = 0;
    if (EncodeMessage(mid, record, length, frame, frameLength) == 0) ++encoded;
  };
  // The stream is fed in kReadBufferSize reads, byte by byte, to both a GPS-port and an Aux-port
  // receiver. This keeps both port setups under counting.
  for (int pos = 0; pos < n; pos += kReadBufferSize) {
    const int count = std::min(kReadBufferSize, n - pos);
    for (int i = 0; i < count; ++i) {
      if (FrameReceiverFeed(rx, stream[pos + i])) handle(rx);
      if (FrameReceiverFeed(aux, stream[pos + i])) handle(aux);
    }
  }
  // The receiver is reset so the bulk path runs over the same stream from a clean state, still
  // inside the counted section.
  FrameReceiverInit(rx, FramePort::Gps);
  FrameReceiverForEach(rx, stream.data(), n, [&](const uint8_t*, int) { handle(rx); });
  g_counting = false;

  EXPECT_EQ(g_allocations.load(), 0);
  // These lower bounds show that the section really decoded, rendered and encoded the
  // 200-repetition stream, across both feeding passes.
  EXPECT_GT(frames, 3000);
  EXPECT_GT(lines, 3000);
  EXPECT_GT(encoded, 2000);
}

}  // namespace
