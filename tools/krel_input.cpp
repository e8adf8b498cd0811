// Reading plain streams and captures alike for the krel commands.
#include "tools/krel_input.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "codec/decoder.h"
#include "link/capture_file.h"

namespace {

using ull = unsigned long long;

// A capture whose header `reader` has read.
int ReadCapture(const char* command, const char* name, CaptureReader& reader,
                const GpsInputSink& sink, FILE* diagnostics) {
  // Starts at 0 and becomes 1 for a header warning; damage later also gives 1, while a read error
  // returns 2 at once.
  int result = 0;
  if (!reader.headerWarning().empty()) {
    std::fprintf(diagnostics, "krel %s: %s: %s\n", command, name, reader.headerWarning().c_str());
    result = 1;
  }
  CaptureRecord record;
  uint64_t lost = 0;
  for (;;) {
    const CaptureStatus status = reader.Next(record);
    if (status == CaptureStatus::End) break;
    // An error ends the reading: the records before it have already gone to the sink, and 2 is
    // returned without the lost-bytes or damage summaries.
    if (status == CaptureStatus::Error) {
      std::fprintf(diagnostics, "krel %s: %s: %s; the %llu records before it were read\n", command,
                   name, reader.error().c_str(), static_cast<ull>(reader.records()));
      return 2;
    }
    if (status == CaptureStatus::Damage) {
      const CaptureDamage& d = reader.damage();
      std::fprintf(diagnostics, "krel %s: %s: record %llu at offset %llu: %s; %llu bytes skipped\n",
                   command, name, static_cast<ull>(d.record), static_cast<ull>(d.offset), d.why,
                   static_cast<ull>(d.skipped));
      // The sink hears the skipped count before the gap, and the gap makes the frame receiver drop
      // any frame begun before the damaged stretch.
      if (sink.damage) sink.damage(d.skipped);
      if (sink.gap) sink.gap();
      continue;
    }
    // The record callback comes ahead of the record's bytes; bytes lost just before this record
    // also make a gap, so no frame joins bytes from either side of the loss.
    if (sink.record) sink.record(record.timeNs, record.lost);
    if (record.lost != 0 && sink.gap) sink.gap();
    lost += record.lost;
    // A record with no bytes still reaches `record` and `gap` but hands nothing to `bytes`.
    if (!record.bytes.empty())
      sink.bytes(record.bytes.data(), static_cast<int>(record.bytes.size()));
  }
  if (lost != 0)
    std::fprintf(diagnostics, "krel %s: %s: the capture lost %llu bytes while recording\n", command,
                 name, static_cast<ull>(lost));
  // Bytes lost while recording are only reported and leave the status as it was; a header warning
  // or any damaged stretch makes it 1.
  if (reader.damagedStretches() == 0) return result;
  std::fprintf(diagnostics,
               "krel %s: %s: read with damage: %llu damaged stretch%s, %llu bytes skipped; %llu "
               "good records read\n",
               command, name, static_cast<ull>(reader.damagedStretches()),
               reader.damagedStretches() == 1 ? "" : "es", static_cast<ull>(reader.skippedBytes()),
               static_cast<ull>(reader.records()));
  return 1;
}

}  // namespace

int ReadGpsStream(const char* command, const char* name, FILE* in, const GpsInputSink& sink,
                  FILE* diagnostics) {
  int status = 0;
  // The first bytes tell a capture from a plain stream; a plain stream's are
  // handed on like the rest.
  uint8_t head[sizeof kCaptureMagic];
  // Up to the magic's length is read; a shorter stream gives fewer bytes, and 0 means the input is
  // empty.
  const size_t headCount = std::fread(head, 1, sizeof head, in);
  // A header close to a capture's is looked into: a damaged one is still a
  // capture when its records check; otherwise the bytes read are a plain
  // stream's.
  std::unique_ptr<CaptureReader> reader;
  bool capture = false;
  // A head within kCaptureMagicNear of the magic is tried as a capture; an exact magic whose
  // header still fails is an unreadable capture (2), while a near one that fails falls back to a
  // plain stream.
  if (CaptureMagicDistance(head, headCount) <= kCaptureMagicNear) {
    reader = std::make_unique<CaptureReader>(in, head, headCount);
    capture = reader->ReadHeader();
    if (!capture && IsCaptureMagic(head, headCount)) {
      std::fprintf(diagnostics, "krel %s: %s: %s\n", command, name, reader->error().c_str());
      return 2;
    }
  }
  if (capture) {
    status = ReadCapture(command, name, *reader, sink, diagnostics);
  } else {
    // When a reader was tried, its pending bytes go out first; without one the head itself does,
    // so the bytes read ahead are handed on.
    if (reader != nullptr && reader->pendingCount() > 0)
      sink.bytes(reader->pending(), static_cast<int>(reader->pendingCount()));
    else if (reader == nullptr && headCount > 0)
      sink.bytes(head, static_cast<int>(headCount));
    // Static: the 64 KiB buffer lives outside the stack and is shared by every call.
    static uint8_t buffer[1 << 16];
    for (;;) {
      const size_t got = std::fread(buffer, 1, sizeof buffer, in);
      if (got > 0) sink.bytes(buffer, static_cast<int>(got));
      // A short read means end of file or an error; ferror below tells which.
      if (got < sizeof buffer) break;
    }
  }
  // Checked once after both paths; a capture that already returned 2 has reported its own error.
  if (std::ferror(in) && status != 2) {
    std::fprintf(diagnostics, "krel %s: cannot read %s: %s\n", command, name, std::strerror(errno));
    status = 2;
  }
  return status;
}

int ReadGpsInput(const char* command, const char* path, const GpsInputSink& sink,
                 FILE* diagnostics) {
  // A null path or "-" reads standard input, which is not closed here.
  const bool fromStdin = path == nullptr || std::strcmp(path, "-") == 0;
  FILE* in = fromStdin ? stdin : std::fopen(path, "rb");
  if (in == nullptr) {
    std::fprintf(diagnostics, "krel %s: cannot open '%s': %s\n", command, path,
                 std::strerror(errno));
    return 2;
  }
  const int status =
      ReadGpsStream(command, fromStdin ? "standard input" : path, in, sink, diagnostics);
  if (!fromStdin) std::fclose(in);
  return status;
}

namespace {

// The receiver and record buffer are static, so each call reinitialises the receiver before
// reading and `stats` gets this call's counters only.
int Decode(const std::function<int(const GpsInputSink&)>& read, const GpsMessageHandler& message,
           FrameStats* stats) {
  static FrameReceiver rx;
  alignas(8) static uint8_t record[kRecordBufferSize];
  FrameReceiverInit(rx, FramePort::Gps);
  GpsInputSink sink;
  // Each chunk goes through the receiver; every payload it yields is decoded into `record`, and
  // only payloads that decode (0) reach the handler.
  sink.bytes = [&](const uint8_t* bytes, int count) {
    FrameReceiverForEach(rx, bytes, count, [&](const uint8_t* payload, int n) {
      uint32_t mid = 0;
      int32_t length = 0;
      if (DecodePayload(payload, n, mid, record, length) == 0) message(mid, record, length);
    });
  };
  // Only `bytes` and `gap` are set here; a gap resets the receiver so no frame spans missing
  // bytes.
  sink.gap = [&] { FrameReceiverGap(rx); };
  const int status = read(sink);
  // Copied whatever the status, so a damaged or failed read still reports the counters of what was
  // read.
  if (stats != nullptr) *stats = rx.stats;
  return status;
}

}  // namespace

int DecodeGpsInput(const char* command, const char* path, const GpsMessageHandler& message,
                   FrameStats* stats) {
  return Decode([&](const GpsInputSink& sink) { return ReadGpsInput(command, path, sink); },
                message, stats);
}

int DecodeGpsStream(const char* command, const char* name, FILE* in,
                    const GpsMessageHandler& message, FrameStats* stats, FILE* diagnostics) {
  return Decode(
      [&](const GpsInputSink& sink) { return ReadGpsStream(command, name, in, sink, diagnostics); },
      message, stats);
}
