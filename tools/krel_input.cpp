// Reading plain streams and captures alike for the krel commands.
#include "tools/krel_input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/decoder.h"
#include "codec/frame.h"
#include "link/capture_file.h"

namespace {

int ReadCapture(const char* command, const char* name, FILE* in,
                const std::function<void(const uint8_t*, int)>& bytes) {
  CaptureReader reader(in);
  if (!reader.ReadHeader()) {
    std::fprintf(stderr, "krel %s: %s: %s\n", command, name, reader.error().c_str());
    return 2;
  }
  CaptureRecord record;
  uint64_t lost = 0;
  for (;;) {
    const CaptureStatus status = reader.Next(record);
    if (status == CaptureStatus::End) break;
    if (status == CaptureStatus::Error) {
      std::fprintf(stderr, "krel %s: %s: %s; the %llu records before it were read\n", command, name,
                   reader.error().c_str(), static_cast<unsigned long long>(reader.records()));
      return 2;
    }
    lost += record.lost;
    bytes(record.bytes.data(), static_cast<int>(record.bytes.size()));
  }
  if (lost != 0)
    std::fprintf(stderr, "krel %s: %s: the capture lost %llu bytes while recording\n", command,
                 name, static_cast<unsigned long long>(lost));
  return 0;
}

}  // namespace

int ReadGpsInput(const char* command, const char* path,
                 const std::function<void(const uint8_t* bytes, int count)>& bytes) {
  const bool fromStdin = path == nullptr || std::strcmp(path, "-") == 0;
  FILE* in = fromStdin ? stdin : std::fopen(path, "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "krel %s: cannot open '%s': %s\n", command, path, std::strerror(errno));
    return 2;
  }
  const char* name = fromStdin ? "standard input" : path;
  int status = 0;
  // The first bytes tell a capture from a plain stream; a plain stream's are
  // handed on like the rest.
  uint8_t head[sizeof kCaptureMagic];
  const size_t headCount = std::fread(head, 1, sizeof head, in);
  if (IsCaptureMagic(head, headCount)) {
    // Put the magic back in front for the reader, which checks it again.
    if (!fromStdin && std::fseek(in, 0, SEEK_SET) == 0) {
      status = ReadCapture(command, name, in, bytes);
    } else {
      // Standard input cannot seek: hand the reader a stream that starts with
      // the magic already read.
      std::vector<uint8_t> rest(head, head + headCount);
      static uint8_t chunk[1 << 16];
      size_t got = 0;
      while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
        rest.insert(rest.end(), chunk, chunk + got);
      FILE* memory = fmemopen(rest.data(), rest.size(), "rb");
      if (memory == nullptr) {
        std::fprintf(stderr, "krel %s: cannot read %s: %s\n", command, name, std::strerror(errno));
        status = 2;
      } else {
        status = ReadCapture(command, name, memory, bytes);
        std::fclose(memory);
      }
    }
  } else {
    if (headCount > 0) bytes(head, static_cast<int>(headCount));
    static uint8_t buffer[1 << 16];
    for (;;) {
      const size_t got = std::fread(buffer, 1, sizeof buffer, in);
      if (got > 0) bytes(buffer, static_cast<int>(got));
      if (got < sizeof buffer) break;
    }
  }
  if (std::ferror(in)) {
    std::fprintf(stderr, "krel %s: cannot read %s: %s\n", command, name, std::strerror(errno));
    status = 2;
  }
  if (!fromStdin) std::fclose(in);
  return status;
}

int DecodeGpsInput(const char* command, const char* path,
                   const std::function<void(uint32_t, const uint8_t*, int32_t)>& message,
                   FrameStats* stats) {
  static FrameReceiver rx;
  alignas(8) static uint8_t record[kRecordBufferSize];
  FrameReceiverInit(rx, FramePort::Gps);
  const int status = ReadGpsInput(command, path, [&](const uint8_t* bytes, int count) {
    FrameReceiverForEach(rx, bytes, count, [&](const uint8_t* payload, int n) {
      uint32_t mid = 0;
      int32_t length = 0;
      if (DecodePayload(payload, n, mid, record, length) == 0) message(mid, record, length);
    });
  });
  if (stats != nullptr) *stats = rx.stats;
  return status;
}
