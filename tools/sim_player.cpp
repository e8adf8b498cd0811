#include "tools/sim_player.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tools/sim_commands.h"
#include "tools/sim_parser.h"
#include "tools/sim_pty.h"
#include "tools/sim_replay.h"

namespace sim {

namespace {

// How long to wait for input when nothing is due sooner.
constexpr auto kIdleWait = std::chrono::milliseconds(20);
// Further behind the recorded timing than this (nobody read for a while), the
// replay moves its schedule on rather than catching up in a burst.
constexpr auto kMaxLag = std::chrono::seconds(2);
// Between the end of a capture and its start again with --loop, when it has a
// single record and so no gap to go by.
constexpr uint64_t kSingleRecordGapNs = 1000000000;

class Player {
 public:
  Player(const Options& o, ReplayFile& file) : opt_(o), file_(file), world_(o.seed), pty_(o.port) {}

  int Run() {
    if (!pty_.MakeFolder() || !pty_.Open()) return 1;
    std::printf("krel sim: COM%d is %s\n", opt_.port, pty_.devicePath().c_str());
    std::fflush(stdout);
    if (opt_.replayNow) {
      Start("at once");
    } else {
      Wait("waiting for the switch sentence");
    }
    int status = 0;
    while (!StopRequested()) {
      if (state_ == State::kPlaying) Load();
      if (failed_) {
        status = 1;
        break;
      }
      const Clock::time_point now = Clock::now();
      const bool playing = state_ == State::kPlaying;
      const bool due = playing && (opt_.replaySpeed == 0.0 || now >= due_);
      if (due && opt_.replaySpeed != 0.0 && now - due_ > kMaxLag) {
        Log("%.1f s behind the recorded timing: going on from here",
            std::chrono::duration<double>(now - due_).count());
        anchor_ += now - due_;
        due_ = now;
      }
      Clock::duration wait = kIdleWait;
      if (playing && !due) wait = std::min<Clock::duration>(wait, due_ - now);
      timespec ts{static_cast<time_t>(wait.count() / 1000000000),
                  static_cast<long>(wait.count() % 1000000000)};
      pollfd p{pty_.fd(), static_cast<short>(POLLIN | (due ? POLLOUT : 0)), 0};
      if (ppoll(&p, 1, &ts, nullptr) <= 0) continue;
      if (p.revents & POLLIN) ReadInput();
      if ((p.revents & POLLOUT) && state_ == State::kPlaying) Write();
    }
    pty_.Close(true);
    return status;
  }

 private:
  enum class State { kWaiting, kPlaying, kDone };

  void Log(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    if (opt_.verbose) VerboseLine(fmt, ap);
    va_end(ap);
  }

  // A recorded span as long as it plays; nothing at full speed, which has no
  // schedule.
  Clock::duration Scaled(uint64_t ns) const {
    if (opt_.replaySpeed == 0.0) return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::nano>(static_cast<double>(ns) / opt_.replaySpeed));
  }

  // From the first record, in binary from here on.
  void Start(const char* why) {
    Log("replay starts (%s)", why);
    if (!file_.Rewind()) return Fail();
    state_ = State::kPlaying;
    parser_.Reset(true);
    anchor_ = Clock::now();
    offset_ = record_.bytes.size();  // nothing pending
  }

  // Silent, reading NMEA, until the next switch sentence.
  void Wait(const char* why) {
    Log("%s", why);
    state_ = State::kWaiting;
    parser_.Reset(false);
  }

  void Fail() {
    std::fprintf(stderr, "krel sim: %s\n", file_.error().c_str());
    failed_ = true;
  }

  // Makes the next record's bytes pending when none are.
  void Load() {
    while (!failed_ && state_ == State::kPlaying && offset_ == record_.bytes.size()) {
      if (file_.Next(record_)) {
        offset_ = 0;
        due_ = anchor_ + Scaled(record_.timeNs - file_.firstTimeNs());
        continue;
      }
      if (!file_.error().empty()) {
        Fail();
      } else if (opt_.replayLoop) {
        const uint64_t span = file_.lastTimeNs() - file_.firstTimeNs();
        const uint64_t gap =
            file_.records() > 1 ? span / (file_.records() - 1) : kSingleRecordGapNs;
        anchor_ += Scaled(span + gap);
        ++pass_;
        Log("pass %llu", static_cast<unsigned long long>(pass_));
        if (!file_.Rewind()) Fail();
      } else {
        state_ = State::kDone;
        std::printf("krel sim: replay done (%llu records, %llu bytes)\n",
                    static_cast<unsigned long long>(file_.records()),
                    static_cast<unsigned long long>(file_.bytes()));
        std::fflush(stdout);
      }
    }
  }

  // Writes what the line takes now; the rest waits for the program to read,
  // so nothing is lost.
  void Write() {
    const ssize_t n =
        write(pty_.fd(), record_.bytes.data() + offset_, record_.bytes.size() - offset_);
    if (n > 0) {
      offset_ += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR && !writeFailed_) {
      Log("write to the device failed: %s", std::strerror(errno));
      writeFailed_ = true;
    }
  }

  void ReadInput() {
    uint8_t buf[1024];
    const long n = pty_.Read(buf, sizeof buf);
    for (long i = 0; i < n; ++i) {
      switch (parser_.Feed(buf[i])) {
        case ParseEvent::kNone: break;
        case ParseEvent::kSentence: Sentence(parser_.sentence()); break;
        case ParseEvent::kBadChecksum: Log("<- frame with a bad checksum: ignored"); break;
        case ParseEvent::kFrame: Command(parser_.payload()); break;
      }
    }
  }

  void Sentence(const std::string& line) {
    int baud = 0;
    if (!ParseSwitchSentence(line, baud)) {
      Log("<- NMEA sentence that is not a valid switch: ignored");
      return;
    }
    char why[64];
    std::snprintf(why, sizeof why, "switch sentence, %d baud", baud);
    Start(why);
  }

  // The capture holds the receiver's own answers, so commands get none; a
  // return to NMEA stops the replay as it would stop the receiver's output.
  void Command(const Bytes& payload) {
    const Reply reply = HandleCommand(payload, world_);
    switch (reply.then) {
      case Reply::Then::kSwitchToNmea:
      case Reply::Then::kFactoryRestart:
        Wait(reply.then == Reply::Then::kSwitchToNmea
                 ? "<- switch to NMEA: replay stopped, waiting for the switch sentence"
                 : "<- factory reset: replay stopped, waiting for the switch sentence");
        break;
      default: Log("<- MID %u: not answered during a replay", payload[0]); break;
    }
  }

  const Options& opt_;
  ReplayFile& file_;
  SimWorld world_;  // only for reading commands
  SimPty pty_;
  SimParser parser_;
  State state_ = State::kWaiting;
  ReplayRecord record_;
  size_t offset_ = 0;           // bytes of record_ written
  Clock::time_point anchor_{};  // when the capture's first record is due
  Clock::time_point due_{};     // when record_ is due
  uint64_t pass_ = 1;
  bool failed_ = false;
  bool writeFailed_ = false;
};

}  // namespace

int Replay(const Options& options) {
  ReplayFile file;
  // SIGINT, SIGTERM and SIGHUP end a long check as they end the replay.
  if (!file.Open(options.replayPath, StopRequested)) {
    std::fprintf(stderr, "krel sim: %s\n", file.error().c_str());
    return file.stopped() ? 0 : 2;
  }
  for (const std::string& warning : file.warnings())
    std::fprintf(stderr, "krel sim: warning: %s\n", warning.c_str());
  if (file.lostBytes() > 0) {
    std::fprintf(stderr,
                 "krel sim: note: the capture lost %llu bytes while it was recorded; the replay "
                 "has the same gaps\n",
                 static_cast<unsigned long long>(file.lostBytes()));
  }
  Player player(options, file);
  return player.Run();
}

}  // namespace sim
