// krel sim: a simulated receiver behind a pseudo-terminal linked as COM<N>.
// Speaks NMEA until it is told to switch, then the binary protocol; answers
// polls, resets and mask commands; can inject garbage, bad checksums and
// hang-ups so the program's recovery paths can be exercised. The options,
// the line, the input parser and the commands live in the sim_* files.
#include <poll.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "tools/krel_commands.h"
#include "tools/sim_commands.h"
#include "tools/sim_model.h"
#include "tools/sim_options.h"
#include "tools/sim_parser.h"
#include "tools/sim_player.h"
#include "tools/sim_pty.h"
#include "tools/sim_ttff.h"

namespace {

using sim::Bytes;
using sim::Clock;

// A receiver starts talking soon after it powers up.
constexpr auto kFirstOutput = std::chrono::milliseconds(200);
// Epochs this far behind are skipped rather than sent in a burst.
constexpr auto kMaxLag = std::chrono::seconds(2);
// How long to wait for input: briefly while output is queued, so it is paced
// smoothly, longer when there is nothing to send.
constexpr int kPollBusyMs = 2;
constexpr int kPollIdleMs = 20;
// Messages sent less often than every epoch.
constexpr uint64_t kVisibleListEvery = 5;
constexpr uint64_t kStatusTextEvery = 10;
// Polls are answered after an epoch, but never sooner than this.
constexpr double kMinAnswerDelay = 0.1;
// The faults --bad-checksum and --garbage inject.
constexpr double kBadChecksumChance = 0.1;
constexpr double kGarbageChance = 0.2;
constexpr int kMaxGarbageBytes = 40;
constexpr double kGarbageStartByteChance = 0.15;  // junk that looks like a frame start
constexpr uint8_t kFrameStartByte = 0xA0;
// Mixed into the seed of the first-fix times.
constexpr uint32_t kFirstFixSeed = 0x7F1F;

Clock::duration Seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

class Simulator {
 public:
  // The first fixes draw from a generator of their own, so a seed gives the
  // same times with and without the fault options.
  explicit Simulator(const sim::Options& o)
      : opt_(o),
        rng_(o.seed),
        world_(o.seed),
        pty_(o.port),
        firstFix_(o.ttffHot, o.ttffWarm, o.ttffCold, o.seed ^ kFirstFixSeed) {}

  int Run() {
    if (!pty_.MakeFolder() || !BringUp()) return 1;
    const auto period = Seconds(1.0 / opt_.rate);
    nextEpoch_ = Clock::now() + kFirstOutput;
    while (!sim::StopRequested()) {
      Clock::time_point now = Clock::now();
      if (opt_.hangupAfter > 0 && now - upSince_ >= Seconds(opt_.hangupAfter)) {
        HangUp();
        if (sim::StopRequested()) break;
        if (!BringUp()) return 1;
        nextEpoch_ = Clock::now() + kFirstOutput;
        continue;
      }
      if (firstFix_.Due(now)) {
        // The solution epochs start from the first fix.
        world_.FirstFix();
        nextEpoch_ = now;
        Log("first fix");
      }
      while (now >= nextEpoch_) {
        Epoch();
        nextEpoch_ += period;
        if (now - nextEpoch_ > kMaxLag) nextEpoch_ = now + period;
      }
      SendDueAnswers(now);
      if (int dropped = pty_.Pace(now, opt_.rate); dropped > 0)
        Log("nobody reads: %d unread bytes dropped", dropped);
      pollfd p{pty_.fd(), POLLIN, 0};
      const int waitMs =
          firstFix_.MillisecondsLeft(now, pty_.HasOutput() ? kPollBusyMs : kPollIdleMs);
      if (poll(&p, 1, waitMs) > 0 && (p.revents & POLLIN)) ReadInput();
    }
    pty_.Close(true);
    return 0;
  }

 private:
  enum class Protocol { kNmea, kBinary };

  struct Delayed {
    Clock::time_point due;
    Bytes payload;
  };

  void Log(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    if (opt_.verbose) sim::VerboseLine(fmt, ap);
    va_end(ap);
  }

  void SetProtocol(Protocol p) {
    protocol_ = p;
    parser_.Reset(p == Protocol::kBinary);
  }

  bool BringUp() {
    if (!pty_.Open()) return false;
    SetProtocol(Protocol::kNmea);
    delayed_.clear();
    upSince_ = Clock::now();
    std::printf("krel sim: COM%d is %s\n", opt_.port, pty_.devicePath().c_str());
    std::fflush(stdout);
    return true;
  }

  void HangUp() {
    Log("hang-up: closing %s for %.1f s", pty_.devicePath().c_str(), opt_.downFor);
    // The link goes with the device: the kernel may hand the freed terminal
    // number to someone else's pseudo-terminal at once, and a program
    // reconnecting through a stale link would read a stranger's bytes.
    pty_.Close(true);
    const auto until = Clock::now() + Seconds(opt_.downFor);
    while (!sim::StopRequested() && Clock::now() < until) poll(nullptr, 0, kPollIdleMs);
  }

  // One second of receiver time.
  void Epoch() {
    world_.Step();
    ++epochCount_;
    if (protocol_ == Protocol::kNmea) {
      std::string s = world_.NmeaEpoch();
      pty_.Queue(Bytes(s.begin(), s.end()));
      return;
    }
    Emit(world_.NavPayload());
    Emit(world_.TrackerPayload());
    Emit(world_.ThroughputPayload());
    if (epochCount_ % kVisibleListEvery == 0) Emit(world_.VisibleListPayload());
    if (epochCount_ % kStatusTextEvery == 0) {
      char text[96];
      std::snprintf(text, sizeof text, "Tracking %d SVs, %d in solution, week %u", TrackedCount(),
                    world_.UsedCount(), world_.Week());
      Text(text);
    }
  }

  int TrackedCount() const {
    int n = 0;
    for (const auto& s : world_.Satellites()) n += s.tracked ? 1 : 0;
    return n;
  }

  void Text(const std::string& s) { Emit(sim::SimWorld::TextPayload(sim::kMidDevText, s)); }

  // One binary frame out, with the faults asked for.
  void Emit(const Bytes& payload) {
    if (protocol_ != Protocol::kBinary) return;
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    bool bad = opt_.badChecksum && chance(rng_) < kBadChecksumChance;
    pty_.Queue(sim::Frame(payload, bad));
    if (opt_.garbage && chance(rng_) < kGarbageChance) {
      std::uniform_int_distribution<int> len(1, kMaxGarbageBytes), byte(0, 255);
      Bytes junk(static_cast<size_t>(len(rng_)));
      for (auto& b : junk)
        b = static_cast<uint8_t>(chance(rng_) < kGarbageStartByteChance ? kFrameStartByte
                                                                        : byte(rng_));
      pty_.Queue(junk);
    }
  }

  void SendDueAnswers(Clock::time_point now) {
    for (size_t i = 0; i < delayed_.size();) {
      if (now >= delayed_[i].due) {
        Emit(delayed_[i].payload);
        delayed_.erase(delayed_.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
  }

  void ReadInput() {
    uint8_t buf[1024];
    long n = pty_.Read(buf, sizeof buf);
    for (long i = 0; i < n; ++i) {
      switch (parser_.Feed(buf[i])) {
        case sim::ParseEvent::kNone: break;
        case sim::ParseEvent::kSentence: Sentence(parser_.sentence()); break;
        case sim::ParseEvent::kBadChecksum: Log("<- frame with a bad checksum: ignored"); break;
        case sim::ParseEvent::kFrame: Command(parser_.payload()); break;
      }
    }
  }

  void Sentence(const std::string& line) {
    std::string shown = line.substr(0, line.size() - 1);
    if (!shown.empty() && shown.back() == '\r') shown.pop_back();
    Log("<- NMEA %s", shown.c_str());
    int baud = 0;
    if (!sim::ParseSwitchSentence(line, baud)) {
      Log("   not a valid switch sentence: ignored");
      return;
    }
    Log("switching to binary (asked for %d baud)", baud);
    SetProtocol(Protocol::kBinary);
    char text[64];
    std::snprintf(text, sizeof text, "Binary protocol at %d baud", baud);
    Text(text);
  }

  void Command(const Bytes& payload) {
    Log("<- MID %u (%zu bytes)", payload[0], payload.size());
    sim::Reply reply = sim::HandleCommand(payload, world_);
    if (!reply.note.empty()) Log("%s", reply.note.c_str());
    for (const Bytes& p : reply.now) Emit(p);
    switch (reply.then) {
      case sim::Reply::Then::kNothing: break;
      case sim::Reply::Then::kRestart:
      case sim::Reply::Then::kFactoryRestart:
        world_.Reset();
        delayed_.clear();
        Log("%s start: first fix in %.3f s", sim::StartKindName(reply.start),
            firstFix_.Restart(reply.start, Clock::now()));
        if (reply.then == sim::Reply::Then::kFactoryRestart) SetProtocol(Protocol::kNmea);
        // The restart shows at once: a navigation message without a fix.
        Emit(world_.NavPayload());
        break;
      case sim::Reply::Then::kSwitchToNmea: SetProtocol(Protocol::kNmea); break;
    }
    const auto due = Clock::now() + Seconds(std::max(kMinAnswerDelay, 1.0 / opt_.rate));
    for (Bytes& p : reply.later) delayed_.push_back({due, std::move(p)});
  }

  sim::Options opt_;
  std::mt19937 rng_;
  sim::SimWorld world_;
  sim::SimPty pty_;
  sim::SimParser parser_;
  sim::FirstFixClock firstFix_;
  Protocol protocol_ = Protocol::kNmea;
  std::vector<Delayed> delayed_;
  Clock::time_point nextEpoch_{};
  Clock::time_point upSince_{};
  uint64_t epochCount_ = 0;
};

}  // namespace

int KrelSim(int argc, char** argv) {
  sim::Options o;
  int status = sim::ParseOptions(argc, argv, o);
  if (status >= 0) return status;
  if (!o.seedGiven)
    o.seed = static_cast<uint32_t>(std::random_device{}() ^ static_cast<uint32_t>(time(nullptr)));

  sim::CatchStopSignals();
  if (!o.replayPath.empty()) return sim::Replay(o);
  Simulator s(o);
  return s.Run();
}
