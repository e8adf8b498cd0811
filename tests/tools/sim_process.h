// Helpers of the tool tests: run krel subcommands as child processes in a
// temporary ports folder, open the linked devices raw, and wait for conditions
// with generous deadlines.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codec/decoder.h"
#include "codec/frame.h"
#include "exec_krel.h"

namespace tooltest {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

inline bool WaitFor(const std::function<bool()>& cond, double seconds = 10.0) {
  auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// A fresh folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder() {
    char tmpl[] = "/tmp/krel-tool-test-XXXXXX";
    char* made = mkdtemp(tmpl);
    path_ = made ? made : "";
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A krel subcommand running as a child with KREL_PORT_DIR set. Ended with
// SIGTERM (then SIGKILL after 10 s) when the object goes.
class KrelProcess {
 public:
  KrelProcess(const std::string& portDir, const std::vector<std::string>& args, bool quiet = true) {
    pid_ = fork();
    if (pid_ == 0) {
      setenv("KREL_PORT_DIR", portDir.c_str(), 1);
      if (quiet) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
      }
      ExecKrel(args);
    }
  }
  ~KrelProcess() { Stop(); }
  KrelProcess(const KrelProcess&) = delete;
  KrelProcess& operator=(const KrelProcess&) = delete;

  pid_t pid() const { return pid_; }

  // SIGTERM and wait; returns the exit status (-1 if it had to be killed).
  int Stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    if (!WaitExit(10.0)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      status_ = -1;
    }
    pid_ = -1;
    return status_;
  }

  // True once the child has exited; its status is then in status().
  bool WaitExit(double seconds) {
    if (pid_ <= 0) return true;
    bool done = WaitFor(
        [&] {
          int st = 0;
          pid_t r = waitpid(pid_, &st, WNOHANG);
          if (r == pid_) {
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return true;
          }
          return false;
        },
        seconds);
    if (done) pid_ = -1;
    return done;
  }
  int status() const { return status_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Runs a krel subcommand to its end; returns its exit status and its output.
inline int RunKrel(const std::vector<std::string>& args, std::string* out = nullptr) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    ExecKrel(args);
  }
  close(pipeFds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(pipeFds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (out) *out = text;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline bool LinkExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Opens a serial device raw (8N1, no echo), non-blocking; -1 on failure.
inline int OpenRaw(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios t;
  if (tcgetattr(fd, &t) != 0) {
    close(fd);
    return -1;
  }
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

inline void WriteAll(int fd, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
    } else if (w < 0 && errno == EAGAIN) {
      pollfd pf{fd, POLLOUT, 0};
      poll(&pf, 1, 100);
    } else {
      return;
    }
  }
}

inline void WriteAll(int fd, const Bytes& b) { WriteAll(fd, b.data(), b.size()); }
inline void WriteAll(int fd, const std::string& s) { WriteAll(fd, s.data(), s.size()); }

// Reads what arrives into `into` until `done` says so or the deadline passes.
inline bool ReadUntil(int fd, Bytes& into, const std::function<bool(const Bytes&)>& done, double seconds = 10.0) {
  auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (!done(into)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, static_cast<int>(std::min<long long>(left, 100))) > 0) {
      if (pf.revents & (POLLHUP | POLLERR | POLLNVAL)) return done(into);
      uint8_t buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) into.insert(into.end(), buf, buf + n);
    }
  }
  return true;
}

// "$<body>*hh\r\n"
inline std::string NmeaSentence(const std::string& body) {
  uint8_t x = 0;
  for (char c : body) x ^= static_cast<uint8_t>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", x);
  return "$" + body + tail;
}

// A frame around a payload, checksum = low 16 bits of the byte sum.
inline Bytes MakeFrame(const Bytes& payload) {
  Bytes f;
  f.reserve(payload.size() + 8);
  f.push_back(0xA0);
  f.push_back(0xA2);
  f.push_back(static_cast<uint8_t>(payload.size() >> 8));
  f.push_back(static_cast<uint8_t>(payload.size()));
  uint32_t sum = 0;
  for (uint8_t b : payload) {
    sum += b;
    f.push_back(b);
  }
  f.push_back(static_cast<uint8_t>(sum >> 8));
  f.push_back(static_cast<uint8_t>(sum));
  f.push_back(0xB0);
  f.push_back(0xB3);
  return f;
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
  bool Has(uint32_t mid) const {
    for (const auto& m : messages)
      if (m->mid == mid) return true;
    return false;
  }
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

// Reads and decodes what arrives until `done` says so or the deadline passes.
// Every byte read is also appended to `raw` when given.
inline bool ReadDecoded(int fd, StreamDecoder& dec, const std::function<bool()>& done, double seconds = 10.0,
                        Bytes* raw = nullptr) {
  auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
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
