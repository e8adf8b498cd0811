// The capture container: writer and reader round trip, the reader stepping
// over damage to the records behind it, reading from a pipe, and the writer
// on a FIFO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "codec/krel.h"
#include "link/capture_file.h"
#include "link/capture_writer.h"
#include "tests/support/files.h"
#include "tests/support/wait.h"

namespace {

using testsupport::Bytes;
using testsupport::TempDir;

struct Read {
  uint64_t timeNs;
  Bytes bytes;
};

// Writes `reads` through the writer as the reader thread would.
Bytes WriteCapture(const std::string& path, const std::vector<Read>& reads) {
  CaptureWriter writer;
  std::string reason;
  EXPECT_EQ(writer.Open(path.c_str(), reason), 0u) << reason;
  for (const Read& r : reads)
    writer.Record(r.timeNs, r.bytes.data(), static_cast<int>(r.bytes.size()));
  writer.Close();
  EXPECT_EQ(writer.bytesLost(), 0u);
  EXPECT_FALSE(writer.failed());
  EXPECT_EQ(writer.recordsWritten(), reads.size());
  const std::string content = testsupport::ReadFile(path);
  return Bytes(content.begin(), content.end());
}

struct Damage {
  uint64_t record, offset, skipped;
  std::string why;
  bool operator==(const Damage&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Damage& d) {
    return out << "record " << d.record << " at " << d.offset << ", " << d.skipped
               << " bytes: " << d.why;
  }
};

struct ReadBack {
  std::vector<Read> reads;
  std::vector<Damage> damages;
  bool headerOk = false;
  bool clean = false;  // ended at End, not Error
  std::string error;
};

ReadBack ReadFrom(FILE* in) {
  ReadBack back;
  CaptureReader reader(in);
  back.headerOk = reader.ReadHeader();
  if (!back.headerOk) {
    back.error = reader.error();
    return back;
  }
  CaptureRecord record;
  for (;;) {
    CaptureStatus status = reader.Next(record);
    if (status == CaptureStatus::Record) {
      back.reads.push_back({record.timeNs, record.bytes});
      continue;
    }
    if (status == CaptureStatus::Damage) {
      const CaptureDamage& d = reader.damage();
      back.damages.push_back({d.record, d.offset, d.skipped, d.why});
      continue;
    }
    back.clean = status == CaptureStatus::End;
    back.error = reader.error();
    break;
  }
  return back;
}

ReadBack ReadCapture(const Bytes& file) {
  Bytes copy = file;
  FILE* in = copy.empty() ? std::tmpfile() : fmemopen(copy.data(), copy.size(), "rb");
  ReadBack back = ReadFrom(in);
  std::fclose(in);
  return back;
}

std::vector<Read> SomeReads() {
  std::vector<Read> reads;
  for (int i = 0; i < 300; ++i) {
    Bytes bytes(1 + (i * 37) % 1024);
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(i + k);
    reads.push_back({1000000000ull + 1000ull * i, bytes});
  }
  return reads;
}

TEST(Capture, RoundTripKeepsEveryReadAndItsTime) {
  TempDir dir;
  const std::vector<Read> reads = SomeReads();  // more than one block's worth
  const Bytes file = WriteCapture(dir.File("c.krc"), reads);
  // The header as documented.
  ASSERT_GE(file.size(), 16u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 7), "KRELCAP");
  EXPECT_EQ(file[7], 0x1A);
  EXPECT_EQ(file[8], 1);
  EXPECT_EQ(file[10], 16);
  const ReadBack back = ReadCapture(file);
  ASSERT_TRUE(back.headerOk) << back.error;
  EXPECT_TRUE(back.clean) << back.error;
  ASSERT_EQ(back.reads.size(), reads.size());
  for (size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(back.reads[i].timeNs, reads[i].timeNs) << i;
    EXPECT_EQ(back.reads[i].bytes, reads[i].bytes) << i;
  }
}

TEST(Capture, FirstRecordLaidOutAsDocumented) {
  TempDir dir;
  const Bytes file = WriteCapture(dir.File("c.krc"), {{0x0102030405060708ull, {0xA0, 0xA2}}});
  // 16 header bytes, then time (LE), length, lost, CRC, data.
  const Bytes expectHead = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 2, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(file.size(), 16u + 20u + 2u);
  EXPECT_EQ(Bytes(file.begin() + 16, file.begin() + 32), expectHead);
  const uint32_t crc = Crc32(Crc32(0, file.data() + 16, 16), file.data() + 36, 2);
  EXPECT_EQ(file[32] | file[33] << 8 | file[34] << 16 | static_cast<uint32_t>(file[35]) << 24, crc);
  EXPECT_EQ(Bytes(file.begin() + 36, file.end()), Bytes({0xA0, 0xA2}));
  // The IEEE CRC-32 of "123456789" is CBF43926.
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(Crc32(0, check, sizeof check), 0xCBF43926u);
}

// Damage costs only what it covers: the reader steps to the next good record
// and names each damaged stretch once, with the record, offset and bytes it
// spans.
TEST(Capture, DamagedStretchesAreSkippedAndTheRestRead) {
  TempDir dir;
  const std::vector<Read> reads = {{10, {1, 2, 3}}, {20, {4, 5}}, {30, {6}}};
  const Bytes good = WriteCapture(dir.File("c.krc"), reads);
  // Offsets: header 16; record 1 at 16 (23 bytes), record 2 at 39 (22), record 3 at 61 (21).
  ASSERT_EQ(good.size(), 82u);
  struct Case {
    const char* name;
    Bytes file;
    std::vector<size_t> kept;
    std::vector<Damage> damages;
  };
  auto with = [&](std::initializer_list<std::pair<size_t, uint8_t>> changes) {
    Bytes b = good;
    for (const auto& [at, value] : changes) b[at] = value;
    return b;
  };
  auto cut = [&](size_t size) { return Bytes(good.begin(), good.begin() + size); };
  Bytes inserted = good;
  inserted.insert(inserted.begin() + 39, {'x', 'y', 'z'});
  const char* crc = "checksum mismatch (the record is damaged)";
  const Case cases[] = {
      {"cut in a record header",
       cut(39 + 7),
       {0},
       {{2, 39, 7, "the file ends inside the record header"}}},
      {"cut in the bytes",
       cut(61 + 20),
       {0, 1},
       {{3, 61, 20, "the file ends inside the record's bytes"}}},
      {"flipped data byte", with({{39 + 20, 0x55}}), {0, 2}, {{2, 39, 22, crc}}},
      {"flipped time byte", with({{16 + 1, 0x55}}), {1, 2}, {{1, 16, 23, crc}}},
      {"zero length", with({{39 + 8, 0}}), {0, 2}, {{2, 39, 22, "impossible length"}}},
      {"huge length", with({{61 + 11, 0x7F}}), {0, 1}, {{3, 61, 21, "impossible length"}}},
      {"length too long", with({{16 + 8, 30}}), {1, 2}, {{1, 16, 23, crc}}},
      {"noise between records", inserted, {0, 1, 2}, {{2, 39, 3, "impossible length"}}},
      {"two damaged records in a row are one stretch",
       with({{17, 0x55}, {39 + 20, 0x55}}),
       {2},
       {{1, 16, 45, crc}}},
      {"two stretches",
       with({{17, 0x55}, {61 + 20, 0x55}}),
       {1},
       {{1, 16, 23, crc}, {3, 61, 21, crc}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadBack back = ReadCapture(c.file);
    ASSERT_TRUE(back.headerOk);
    EXPECT_TRUE(back.clean) << back.error;
    ASSERT_EQ(back.reads.size(), c.kept.size());
    for (size_t i = 0; i < c.kept.size(); ++i) {
      EXPECT_EQ(back.reads[i].bytes, reads[c.kept[i]].bytes) << i;
      EXPECT_EQ(back.reads[i].timeNs, reads[c.kept[i]].timeNs) << i;
    }
    EXPECT_EQ(back.damages, c.damages);
  }
}

TEST(Capture, RecordTimedBeforeItsPredecessorIsDamage) {
  TempDir dir;
  const ReadBack back =
      ReadCapture(WriteCapture(dir.File("c.krc"), {{50, {1}}, {40, {2}}, {60, {3}}}));
  EXPECT_TRUE(back.clean);
  ASSERT_EQ(back.reads.size(), 2u);
  EXPECT_EQ(back.reads[1].bytes, Bytes({3}));
  EXPECT_EQ(back.damages, (std::vector<Damage>{{2, 37, 21, "time runs backwards"}}));
}

// From a pipe, record by record: each record is handed on as soon as it is
// whole, not when the stream ends, and a long stream passes through the
// reader's fixed buffer in any size of write.
TEST(Capture, ReadsAPipeRecordByRecord) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE* in = fdopen(fds[0], "rb");
  ASSERT_NE(in, nullptr);
  const std::vector<Read> reads = SomeReads();
  Bytes stream(kCaptureHeaderSize);
  CaptureHeader(stream.data());
  for (const Read& r : reads) {
    uint8_t header[kCaptureRecordHeaderSize];
    CaptureRecordHeader(r.timeNs, r.bytes.data(), static_cast<uint32_t>(r.bytes.size()), 0, header);
    stream.insert(stream.end(), header, header + sizeof header);
    stream.insert(stream.end(), r.bytes.begin(), r.bytes.end());
  }
  // The header and the first record, then nothing until the reader has it.
  const size_t first = kCaptureHeaderSize + kCaptureRecordHeaderSize + reads[0].bytes.size();
  ASSERT_EQ(write(fds[1], stream.data(), first), static_cast<ssize_t>(first));
  CaptureReader reader(in);
  ASSERT_TRUE(reader.ReadHeader()) << reader.error();
  CaptureRecord record;
  ASSERT_EQ(reader.Next(record), CaptureStatus::Record);
  EXPECT_EQ(record.bytes, reads[0].bytes);
  std::thread writer([&] {
    for (size_t at = first, step = 1; at < stream.size(); at += step, step = step * 3 % 4093 + 1)
      ASSERT_GT(write(fds[1], stream.data() + at, std::min(step, stream.size() - at)), 0);
    close(fds[1]);
  });
  size_t count = 1;
  CaptureStatus status;
  while ((status = reader.Next(record)) == CaptureStatus::Record) {
    ASSERT_LT(count, reads.size());
    EXPECT_EQ(record.bytes, reads[count].bytes) << count;
    ++count;
  }
  writer.join();
  std::fclose(in);
  EXPECT_EQ(status, CaptureStatus::End) << reader.error();
  EXPECT_EQ(count, reads.size());
}

TEST(Capture, BadHeadersAreRefused) {
  TempDir dir;
  const Bytes good = WriteCapture(dir.File("c.krc"), {{1, {1}}});
  Bytes version = good;
  version[8] = 9;
  Bytes small = good;
  small[10] = 8;
  const struct {
    Bytes file;
    const char* inError;
  } cases[] = {
      {Bytes(good.begin(), good.begin() + 12), "header is cut short (12 of 16 bytes)"},
      {version, "capture version 9 is not known"},
      {small, "gives a size of 8"},
      {Bytes(good.begin() + 1, good.end()), "not a capture file"},
  };
  for (const auto& c : cases) {
    const ReadBack back = ReadCapture(c.file);
    EXPECT_FALSE(back.headerOk);
    EXPECT_NE(back.error.find(c.inError), std::string::npos) << back.error;
  }
}

// A disk that takes nothing: the open says why, and nothing is left running.
TEST(Capture, UnwritableFileIsRefusedAtOpen) {
  CaptureWriter writer;
  std::string reason;
  EXPECT_NE(writer.Open("/dev/full", reason), 0u);
  EXPECT_NE(reason.find("No space"), std::string::npos) << reason;
  TempDir dir;
  EXPECT_NE(writer.Open(dir.File("no/such/dir/c.krc").c_str(), reason), 0u);
  EXPECT_NE(reason.find("No such file"), std::string::npos) << reason;
}

// A FIFO with no reader: the open fails at once and says so (it used to wait
// for a reader for ever); with a reader there, the capture goes through it.
TEST(Capture, FifoWithoutAReaderIsNotWaitedFor) {
  TempDir dir;
  const std::string fifo = dir.File("later");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  CaptureWriter writer;
  std::string reason;
  EXPECT_EQ(writer.Open(fifo.c_str(), reason), ERR_OS_FAILED);
  EXPECT_TRUE(writer.noReader());
  EXPECT_NE(reason.find("no process has the FIFO open for reading"), std::string::npos) << reason;

  const int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(readEnd, 0);
  ASSERT_EQ(writer.Open(fifo.c_str(), reason), 0u) << reason;
  EXPECT_FALSE(writer.noReader());
  const Bytes bytes = {0xA0, 0xA2};
  writer.Record(7, bytes.data(), 2);
  writer.Close();
  Bytes got(100);
  const ssize_t n = read(readEnd, got.data(), got.size());
  close(readEnd);
  ASSERT_EQ(n, static_cast<ssize_t>(kCaptureHeaderSize + kCaptureRecordHeaderSize + 2));
  got.resize(static_cast<size_t>(n));
  const ReadBack back = ReadCapture(got);
  EXPECT_TRUE(back.clean) << back.error;
  ASSERT_EQ(back.reads.size(), 1u);
  EXPECT_EQ(back.reads[0].bytes, bytes);
}

// The writer behind a pipe nobody reads yet stands for a disk that lags: the
// pool fills to its bound, further reads are dropped and the next record says
// how many bytes are missing before it. Nothing is dropped in silence.
TEST(Capture, WriterThatFallsBehindReportsTheLoss) {
  TempDir dir;
  const std::string fifo = dir.File("slow");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(readEnd, 0);
  CaptureWriter writer;
  std::string reason;
  ASSERT_EQ(writer.Open(fifo.c_str(), reason), 0u) << reason;
  const Bytes chunk(1000, 0x5A);
  const int reads = static_cast<int>(kCaptureMaxBlocks * kCaptureBlockSize / chunk.size()) + 2000;
  for (int i = 0; i < reads; ++i) writer.Record(i, chunk.data(), static_cast<int>(chunk.size()));
  EXPECT_GT(writer.bytesLost(), 0u);
  const uint64_t droppedReads = writer.bytesLost() / chunk.size();

  Bytes drained;
  std::thread drain([&] {
    fcntl(readEnd, F_SETFL, 0);
    uint8_t buf[65536];
    for (ssize_t n; (n = read(readEnd, buf, sizeof buf)) > 0;)
      drained.insert(drained.end(), buf, buf + n);
  });
  // Once the disk has caught up, the next read carries the count of the lost ones.
  ASSERT_TRUE(testsupport::WaitFor(
      [&] { return writer.recordsWritten() == static_cast<uint64_t>(reads) - droppedReads; }));
  const Bytes last = {1, 2, 3};
  writer.Record(reads, last.data(), 3);
  // Reads dropped at the very end get a record of their own at the close.
  for (int i = 0; i < reads; ++i)
    writer.Record(reads + 1, chunk.data(), static_cast<int>(chunk.size()));
  writer.Close();
  drain.join();
  close(readEnd);

  Bytes copy = drained;
  FILE* in = fmemopen(copy.data(), copy.size(), "rb");
  CaptureReader reader(in);
  ASSERT_TRUE(reader.ReadHeader()) << reader.error();
  CaptureRecord record;
  uint64_t kept = 0, lost = 0;
  CaptureStatus status;
  bool lastCarriesLoss = false;
  while ((status = reader.Next(record)) == CaptureStatus::Record) {
    kept += record.bytes.size();
    lost += record.lost;
    if (record.bytes == last) lastCarriesLoss = record.lost == droppedReads * chunk.size();
  }
  std::fclose(in);
  EXPECT_EQ(status, CaptureStatus::End) << reader.error();
  EXPECT_TRUE(lastCarriesLoss);
  EXPECT_EQ(lost, writer.bytesLost());
  EXPECT_EQ(kept + lost, 2ull * reads * chunk.size() + 3);
}

// A write that fails halfway (the reader of the pipe goes away, as a disk
// that fills) stops the capture with one message; later reads are not taken.
// The writer thread keeps SIGPIPE from ending the program (no handler here).
TEST(Capture, WriteErrorStopsTheCaptureOnce) {
  TempDir dir;
  const std::string fifo = dir.File("gone");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(readEnd, 0);
  struct Stops {
    int count = 0;
    std::string reason;
  } stops;
  CaptureWriter writer;
  std::string reason;
  ASSERT_EQ(writer.Open(
                fifo.c_str(), reason,
                [](void* context, const char* why) {
                  auto* s = static_cast<Stops*>(context);
                  ++s->count;
                  s->reason = why;
                },
                &stops),
            0u);
  close(readEnd);
  const Bytes chunk(500, 1);
  for (int i = 0; i < 2000; ++i) writer.Record(i, chunk.data(), 500);
  ASSERT_TRUE(testsupport::WaitFor([&] { return writer.failed(); }));
  writer.Record(5000, chunk.data(), 500);
  writer.Close();
  EXPECT_EQ(stops.count, 1);
  EXPECT_NE(stops.reason.find("Broken pipe"), std::string::npos) << stops.reason;
}

// Reads of a capture playing keep their recorded times and losses (a loss
// told alone goes on the next record, or on a record of its own at the
// close); a read from before the last one ends the copy once, and what was
// handed on before it is all on disk.
TEST(Capture, PlayedReadsKeepTheirTimesAndLossesUntilTimeGoesBack) {
  TempDir dir;
  const std::string path = dir.File("copy.krc");
  struct Stops {
    int count = 0;
    std::string reason;
  } stops;
  CaptureWriter writer;
  std::string reason;
  ASSERT_EQ(writer.Open(
                path.c_str(), reason,
                [](void* context, const char* why) {
                  auto* s = static_cast<Stops*>(context);
                  ++s->count;
                  s->reason = why;
                },
                &stops),
            0u)
      << reason;
  struct Played {
    uint64_t timeNs;
    Bytes bytes;
    uint64_t lost;
  };
  const Played played[] = {
      {10, Bytes{1, 2}, 0}, {20, Bytes{3}, 7}, {25, Bytes{}, 3},  {30, Bytes{4}, 2},
      {40, Bytes{}, 4},     {35, Bytes{5}, 0}, {50, Bytes{6}, 0},
  };
  for (const Played& p : played)
    writer.OnPlayedBytes(p.timeNs, p.bytes.data(), static_cast<int>(p.bytes.size()), p.lost);
  writer.Close();
  EXPECT_FALSE(writer.failed());
  EXPECT_EQ(writer.bytesLost(), 0u);  // the writer itself dropped nothing
  EXPECT_EQ(stops.count, 1);
  EXPECT_EQ(stops.reason, CaptureWriter::kTimeWentBack);

  struct Kept {
    uint64_t timeNs;
    Bytes bytes;
    uint32_t lost;
    bool operator==(const Kept&) const = default;
  };
  std::vector<Kept> kept;
  FILE* in = std::fopen(path.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  CaptureReader reader(in);
  ASSERT_TRUE(reader.ReadHeader());
  CaptureRecord record;
  while (reader.Next(record) == CaptureStatus::Record)
    kept.push_back({record.timeNs, record.bytes, record.lost});
  EXPECT_TRUE(reader.error().empty()) << reader.error();
  EXPECT_EQ(reader.damagedStretches(), 0u);
  std::fclose(in);
  const std::vector<Kept> expected = {
      {10, Bytes{1, 2}, 0}, {20, Bytes{3}, 7}, {30, Bytes{4}, 5}, {40, Bytes{}, 4}};
  EXPECT_TRUE(kept == expected);
}

}  // namespace
