// Arbitrary MQTT messages through the collector's sink. The input is a series
// of messages, each:
//   kind (1 byte: even a frames message, odd a status), then four fields, each
//   a length byte (the payload's two, big-endian) and its bytes: prefix, seq,
//   t, run, payload.
// Whatever arrives, every file the sink leaves is a capture that the
// program's reader reads without damage, lies right in the folder, has record
// times that never go back and records holding whole good frames only.
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "codec/frame.h"
#include "link/capture_file.h"
#include "link/collect_sink.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// A folder of its own, empty between inputs, so it can go at the end.
const char* Folder() {
  static char name[] = "/tmp/fuzz_collect.XXXXXX";
  static const bool made = [] {
    Check(mkdtemp(name) != nullptr);
    std::atexit([] { rmdir(name); });
    return true;
  }();
  (void)made;
  return name;
}

struct Input {
  const uint8_t* at;
  const uint8_t* end;
  bool Field(std::string_view& out, int lengthBytes) {
    size_t length = 0;
    for (int i = 0; i < lengthBytes; ++i) {
      if (at == end) return false;
      length = length << 8 | *at++;
    }
    if (static_cast<size_t>(end - at) < length) return false;
    out = std::string_view(reinterpret_cast<const char*>(at), length);
    at += length;
    return true;
  }
};

bool WholeFrames(const std::vector<uint8_t>& bytes) {
  FrameReceiver rx;
  FrameReceiverInit(rx, FramePort::Gps);
  size_t framed = 0;
  FrameReceiverForEach(
      rx, bytes.data(), static_cast<int>(bytes.size()),
      [&](const uint8_t*, int length) { framed += static_cast<size_t>(length) + 8; });
  return framed == bytes.size();
}

// Reads each file back, then removes it for the next input.
void CheckAndClear() {
  DIR* dir = opendir(Folder());
  Check(dir != nullptr);
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    Check(entry->d_type == DT_REG && name[0] != '.');
    const std::string path = std::string(Folder()) + "/" + name;
    FILE* in = std::fopen(path.c_str(), "rb");
    Check(in != nullptr);
    CaptureReader reader(in);
    Check(reader.ReadHeader() && reader.headerWarning().empty());
    CaptureRecord record;
    uint64_t last = 0;
    for (CaptureStatus status; (status = reader.Next(record)) != CaptureStatus::End;) {
      Check(status == CaptureStatus::Record);
      Check(record.timeNs >= last && record.lost == 0 && !record.bytes.empty());
      Check(WholeFrames(record.bytes));
      last = record.timeNs;
    }
    std::fclose(in);
    Check(unlink(path.c_str()) == 0);
  }
  closedir(dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CollectOptions options;
  options.dir = Folder();
  options.maxSize = 4096;  // roll-overs within one input
  options.maxReceivers = 3;
  {
    CollectSink sink(options, nullptr);
    Input input{data, data + size};
    while (input.at != input.end) {
      const uint8_t kind = *input.at++;
      std::string_view prefix, seq, t, run, payload;
      if (!input.Field(prefix, 1) || !input.Field(seq, 1) || !input.Field(t, 1) ||
          !input.Field(run, 1) || !input.Field(payload, 2)) {
        break;
      }
      const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());
      if (kind % 2 == 0) {
        sink.OnFrames(prefix, CollectProps{seq, t, run}, bytes, payload.size());
      } else {
        sink.OnStatus(prefix, bytes, payload.size());
      }
    }
    sink.Close();
    const CollectCounts all = sink.totals();
    Check(all.bytes >= all.frames * 8 && all.frames >= all.messages);
  }
  CheckAndClear();
  return 0;
}
