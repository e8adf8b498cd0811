// The ring a network server's clients share: bytes come out in order across
// the wrap, and a reader the writer has lapped, or has begun to, is told so.
#include "link/net_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kSize = 64;

std::string Text(uint64_t count, char first) {
  std::string text;
  for (uint64_t i = 0; i < count; ++i) text += static_cast<char>(first + i % 26);
  return text;
}

void Write(NetRing& ring, const std::string& text) {
  ring.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The same bytes as one entry of three pieces (some empty when short).
void WriteInPieces(NetRing& ring, const std::string& text) {
  const uint64_t a = text.size() / 3, b = 2 * text.size() / 3;
  const NetRing::Piece pieces[3] = {
      {text.data(), a}, {text.data() + a, b - a}, {text.data() + b, text.size() - b}};
  ring.Write(pieces, 3);
}

std::string Copy(const NetRing& ring, uint64_t from, uint64_t count) {
  std::string out(count, '\0');
  ring.CopyOut(from, count, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

TEST(NetRing, BytesComeOutInOrderAcrossTheWrap) {
  NetRing ring;
  ASSERT_TRUE(ring.Allocate(kSize));
  std::string all;
  // Writes of 1 to 40 bytes, so they end, start and wrap at every offset;
  // every other one in pieces, so pieces wrap at every offset too.
  for (uint64_t count = 1; count <= 40; ++count) {
    const uint64_t from = ring.End();
    const std::string text = Text(count, static_cast<char>('A' + count % 7));
    if (count % 2)
      WriteInPieces(ring, text);
    else
      Write(ring, text);
    all += text;
    ASSERT_EQ(ring.End(), all.size());
    EXPECT_EQ(Copy(ring, from, count), text) << "write of " << count;
    // The last ring's worth of bytes, whatever the wrap.
    const uint64_t back = std::min<uint64_t>(kSize, all.size());
    EXPECT_EQ(Copy(ring, all.size() - back, back), all.substr(all.size() - back));
    EXPECT_TRUE(ring.Intact(all.size() - back));
    EXPECT_FALSE(ring.Behind(all.size() - back));
  }
}

// A reader starts at a position, copies, and only then learns whether the
// writer got round to those bytes meanwhile: with the copy done (written),
// or still copying (only claimed).
TEST(NetRing, ReaderLappedWhileReadingIsToldSo) {
  struct Case {
    const char* name;
    uint64_t written;  // bytes published from the reader's start on (its own 30 first)
    uint64_t claimed;  // then bytes claimed, not yet published
    bool intact;
    bool behind;
  };
  const Case cases[] = {
      {"nothing new", 30, 0, true, false},
      {"up to a ring on", kSize - 1, 0, true, false},
      {"exactly a ring on", kSize, 0, true, false},
      {"one byte over a ring, written", kSize + 1, 0, false, true},
      {"one byte over a ring, being written", kSize, 1, false, false},
      {"a ring and more, being written", 40, kSize, false, false},
      {"far past, written", 5 * kSize, 0, false, true},
  };
  for (const Case& c : cases) {
    NetRing ring;
    ASSERT_TRUE(ring.Allocate(kSize));
    Write(ring, Text(10, 'a'));  // older bytes, sent already
    const uint64_t from = ring.End();
    Write(ring, Text(30, 'k'));
    const std::string copy = Copy(ring, from, 30);
    for (uint64_t left = c.written - 30; left > 0;) {
      const uint64_t count = std::min<uint64_t>(left, 50);
      Write(ring, Text(count, 'x'));
      left -= count;
    }
    if (c.claimed > 0) ring.Claim(c.claimed);
    EXPECT_EQ(copy, Text(30, 'k')) << c.name;
    EXPECT_EQ(ring.Intact(from), c.intact) << c.name;
    EXPECT_EQ(ring.Behind(from), c.behind) << c.name;
    if (c.claimed > 0) {
      ring.Publish();
      EXPECT_EQ(ring.End(), from + c.written + c.claimed) << c.name;
    }
  }
}

// A writer that never waits for the reader inside a round, and a reader
// that copies out as it can: every copy the ring calls intact holds whole
// records, in order; a lapped reader starts again at the end. Rounds of 1 to
// 20 records, the writer waiting for the reader between rounds, so that some
// rounds fit in the ring (the reader copies) and others lap it.
TEST(NetRing, ACopyCalledIntactIsNeverTorn) {
  constexpr int kRounds = 2000;
  constexpr uint64_t kRecordSize = 24;  // the record number, three times
  NetRing ring;
  ASSERT_TRUE(ring.Allocate(256));
  std::atomic<uint64_t> readerAt{0};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    uint64_t record[kRecordSize / 8];
    uint64_t n = 0;
    for (int round = 0; round < kRounds; ++round) {
      for (int k = 0; k <= round % 20; ++k) {
        ++n;
        for (uint64_t& word : record) word = n;
        ring.Write(reinterpret_cast<const uint8_t*>(record), kRecordSize);
      }
      while (readerAt.load() != ring.End()) std::this_thread::yield();
    }
    done.store(true);
  });
  uint64_t position = 0;
  uint64_t last = 0;
  uint64_t copies = 0;
  uint64_t laps = 0;
  uint64_t torn = 0;
  uint64_t copy[256 / 8];
  while (!done.load()) {
    const uint64_t end = ring.End();
    if (end == position) {
      std::this_thread::yield();
      continue;
    }
    const uint64_t count = std::min<uint64_t>(end - position, 5 * kRecordSize);
    ring.CopyOut(position, count, reinterpret_cast<uint8_t*>(copy));
    if (!ring.Intact(position)) {
      ++laps;
      position = ring.End();
    } else {
      ++copies;
      for (uint64_t word = 0; word < count / 8; ++word) {
        const uint64_t n = copy[word];
        if (n != copy[word - word % 3] || (word % 3 == 0 && n <= last)) ++torn;
        if (word % 3 == 0) last = n;
      }
      position += count;
    }
    readerAt.store(position);
  }
  writer.join();
  EXPECT_EQ(torn, 0u) << copies << " copies, " << laps << " laps";
  EXPECT_GT(copies, 0u);
}

}  // namespace
