// krel run against a receiver on a pseudo-terminal that hangs up soon after
// being opened and is back 0.3 s later under the same COM link, as a user's
// unplug and replug: every time, the receiver is switched to binary again and
// the frames it sends afterwards reach the log.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tool_fixture.h"

namespace {

using namespace tooltest;
using Clock = std::chrono::steady_clock;

// The reconnect takes about 3.25 s; a loaded machine may take much longer.
constexpr int kBackMs = 30000;
const char kSwitch38400[] = "$PKRL100,0,38400,8,1,0*";

Bytes TextPayload(const std::string& text) {
  Bytes payload = {255};
  payload.insert(payload.end(), text.begin(), text.end());
  return payload;
}

class KrelReconnect : public ::testing::Test {
 protected:
  void Start() {
    run_ =
        std::make_unique<KrelProcess>(folder_.path(),
                                      std::vector<std::string>{"run", "--gps", "8", "--baud",
                                                               "38400", "--log", log_, "--verbose"},
                                      [&] {
                                        ChildOptions options;
                                        options.error = err_;
                                        return options;
                                      }());
  }
  void TearDown() override {
    if (run_) {
      EXPECT_EQ(run_->Stop(), 0) << ReadFile(err_);
    }
  }
  // The receiver goes at `when` and is back 0.3 s later under the same link.
  void HangUpAt(Clock::time_point when) {
    std::this_thread::sleep_until(when);
    device_.Hangup();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(device_.Renew());
  }
  // The program switches the returned receiver to binary, and a frame it then
  // sends is logged. Returns when the switch was seen.
  Clock::time_point ExpectBack(const std::string& tag) {
    EXPECT_TRUE(device_.ReadUntilContains(kSwitch38400, kBackMs)) << ReadFile(err_);
    Clock::time_point seen = Clock::now();
    device_.Consume();
    EXPECT_TRUE(device_.WriteFrame(TextPayload(tag)));
    EXPECT_TRUE(WaitFor(
        [&] { return ReadFile(log_).find("\r\n" + tag + "\r\n") != std::string::npos; }, kBackMs))
        << tag << "\n"
        << ReadFile(err_);
    return seen;
  }

  PortFolder folder_;
  PtyDevice device_{folder_, 8};
  TempDir dir_;
  const std::string log_ = dir_.File("L");
  const std::string err_ = dir_.File("err.txt");
  std::unique_ptr<KrelProcess> run_;
};

// The reported case, over and over in one session: the receiver goes 0.5 s
// after each switch. KREL_HANGUP_CYCLES sets the count (100 for a long run by
// hand; a few here, each takes about four seconds).
TEST_F(KrelReconnect, LogResumesAfterEveryHangupHalfASecondAfterTheSwitch) {
  const char* given = std::getenv("KREL_HANGUP_CYCLES");
  const int cycles = given != nullptr && std::atoi(given) > 0 ? std::atoi(given) : 3;
  ASSERT_TRUE(device_.ok());
  Start();
  ASSERT_TRUE(device_.ReadUntilContains(kSwitch38400, kBackMs));
  Clock::time_point switched = Clock::now();
  for (int i = 0; i < cycles; ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i));
    HangUpAt(switched + std::chrono::milliseconds(500));
    switched = ExpectBack("cycle " + std::to_string(i));
    if (HasFailure()) return;
  }
}

// A hang-up within the open itself, before the rate change that ends it: in
// the settle second before the switch, or between the switch and the change
// to the binary rate. The open still counts, and the reconnect takes over.
TEST_F(KrelReconnect, HangupWithinTheOpenDoesNotEndTheSession) {
  const struct {
    const char* name;
    bool afterSwitch;
    int delayMs;
  } cases[] = {
      {"in the settle second", false, 500},
      {"between the switch and the rate change", true, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(device_.Renew());
    Start();
    if (c.afterSwitch) {
      ASSERT_TRUE(device_.ReadUntilContains(kSwitch38400, kBackMs));
    } else {
      // The line goes to the NMEA rate the moment the program has it open.
      ASSERT_TRUE(WaitFor([&] { return device_.Speed() == static_cast<speed_t>(B4800); }, kBackMs));
    }
    HangUpAt(Clock::now() + std::chrono::milliseconds(c.delayMs));
    ExpectBack(c.name);
    EXPECT_EQ(run_->Stop(), 0) << ReadFile(err_);
    run_.reset();
  }
}

}  // namespace
