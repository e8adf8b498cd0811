// Helpers of the tool tests: the krel program as a child process, and the
// program's own codec reading what arrives on a device. Everything generic
// (deadlines, temporary folders, raw devices) is the test support library's.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "codec/frame.h"
#include "link/capture_file.h"
#include "tests/support/files.h"
#include "tests/support/frames.h"
#include "tests/support/process.h"
#include "tests/support/pty_device.h"
#include "tests/support/wait.h"

namespace tooltest {

using namespace testsupport;

// The command line that runs a krel subcommand.
inline std::vector<std::string> KrelCommand(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {MIRAVO_KREL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// How long a krel command that must end may take before it counts as hung: a
// day's capture under the sanitizers on a loaded machine takes minutes.
constexpr int kKrelRunTimeoutMs = 300000;

// Runs a krel subcommand to its end (see RunProgram).
inline RunResult RunKrel(const std::vector<std::string>& args,
                         const std::string& input = "/dev/null",
                         const std::string& outputPath = {}) {
  return RunProgram(KrelCommand(args), input, outputPath, kKrelRunTimeoutMs);
}

// A krel subcommand running in the background with KREL_PORT_DIR set to
// `portDir`, its output discarded unless `options` says otherwise.
class KrelProcess : public ChildProcess {
 public:
  KrelProcess(const std::string& portDir, const std::vector<std::string>& args,
              ChildOptions options = {})
      : ChildProcess(KrelCommand(args), WithPortDir(std::move(options), portDir)) {}

 private:
  static ChildOptions WithPortDir(ChildOptions options, const std::string& portDir) {
    options.env.emplace_back("KREL_PORT_DIR", portDir);
    return options;
  }
};

// The message lines of a log file: between the opening line (and its empty
// line) and the empty line before the closing one, with CR LF made LF.
inline std::string LogBody(const std::string& log) {
  const size_t open = log.find("\r\n\r\n");
  const size_t close = log.rfind("\r\n\r\nLog file closed ");
  if (open == std::string::npos || close == std::string::npos || close < open) return "?";
  std::string body = log.substr(open + 4, close + 2 - (open + 4));
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    out += body[i];
  }
  return out;
}

// A decoded message as the program's codec sees it.
struct Decoded {
  uint32_t mid = 0;
  int32_t length = 0;
  Bytes payload;
  alignas(8) uint8_t record[kRecordBufferSize];
};

// Runs the codec's frame receiver and decoder over a byte stream.
class StreamDecoder {
 public:
  explicit StreamDecoder(FramePort port = FramePort::Gps) { FrameReceiverInit(rx_, port); }
  // Feeds bytes; appends every frame that decodes.
  void Feed(const Bytes& bytes, size_t from = 0) {
    for (size_t i = from; i < bytes.size(); ++i) {
      if (!FrameReceiverFeed(rx_, bytes[i])) continue;
      ++frames;
      auto d = std::make_unique<Decoded>();
      d->payload.assign(rx_.payload, rx_.payload + rx_.length);
      if (DecodePayload(rx_.payload, rx_.length, d->mid, d->record, d->length) == 0)
        messages.push_back(std::move(d));
      else
        ++rejected;
    }
  }
  bool Has(uint32_t mid) const { return Last(mid) != nullptr; }
  const Decoded* Last(uint32_t mid) const {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
      if ((*it)->mid == mid) return it->get();
    return nullptr;
  }
  int frames = 0;
  int rejected = 0;
  std::vector<std::unique_ptr<Decoded>> messages;

 private:
  FrameReceiver rx_;
};

// The payloads of the frames in a byte stream, in order.
inline std::vector<Bytes> FramePayloads(const Bytes& stream) {
  StreamDecoder decoder;
  decoder.Feed(stream);
  std::vector<Bytes> payloads;
  for (const auto& m : decoder.messages) payloads.push_back(m->payload);
  return payloads;
}

// Every byte the captures at `paths` recorded, in order.
inline Bytes CaptureBytes(const std::vector<std::string>& paths) {
  Bytes all;
  for (const std::string& path : paths) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) continue;
    CaptureReader reader(in);
    CaptureRecord record;
    if (reader.ReadHeader()) {
      while (reader.Next(record) == CaptureStatus::Record)
        all.insert(all.end(), record.bytes.begin(), record.bytes.end());
    }
    std::fclose(in);
  }
  return all;
}

// Reads and decodes what arrives until `done` says so or the deadline passes.
// Every byte read is also appended to `raw` when given.
inline bool ReadDecoded(int fd, StreamDecoder& dec, const std::function<bool()>& done,
                        int timeoutMs = kDefaultTimeoutMs, Bytes* raw = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, static_cast<int>(std::min<long long>(left, 100))) > 0) {
      if (pf.revents & (POLLHUP | POLLERR | POLLNVAL)) return done();
      uint8_t buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        Bytes chunk(buf, buf + n);
        dec.Feed(chunk);
        if (raw) raw->insert(raw->end(), chunk.begin(), chunk.end());
      }
    }
  }
  return true;
}

}  // namespace tooltest
