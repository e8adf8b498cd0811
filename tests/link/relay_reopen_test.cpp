// The AUX port comes and goes on its own: a client device that hangs up and
// comes back, a port that is missing when the relay starts, and the reopen a
// "no tracker" navigation message asks for, which must never hold up the GPS
// reader.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "link/comm_port.h"
#include "relay_rig.h"

using namespace relaytest;

namespace {

// The relay sets the line when it opens the port; the test sets it to
// something else, so a reopen shows as the line being set again.
void SetLine(const testsupport::PtyDevice& device, speed_t speed) {
  ASSERT_TRUE(device.SetSpeed(speed));
  ASSERT_EQ(device.Speed(), speed);
}

class RelayReopen : public RelayRig {
 protected:
  // Sends a text message from the receiver until the client has it, or the
  // deadline passes; the milliseconds that took, or -1.
  long long ClientGetsAgain(const std::string& text,
                            int timeoutMs = testsupport::kDefaultTimeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    const std::string frame = Frame(TextPayload(255, text));
    bool got = testsupport::WaitFor(
        [&] {
          if (!gps_.WriteFrame(TextPayload(255, text))) return false;
          return aux_.ReadUntilContains(frame, 200);
        },
        timeoutMs);
    aux_.Consume();
    if (!got) return -1;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  }
};

TEST_F(RelayReopen, ClientDeviceThatHangsUpIsReopenedWhenItComesBack) {
  OpenAux();
  ASSERT_GE(ClientGetsAgain("before"), 0);

  aux_.Hangup();
  // Meanwhile the receiver's messages are dispatched as ever and the GPS port
  // is not reconnected: only the AUX side went away.
  const int before = target_.Count(MID_DEV_TEXT);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(gps_.WriteFrame(TextPayload(255, "while away")));
  // At least: a "before" frame sent again by the retry loop may still be on its way.
  EXPECT_TRUE(testsupport::WaitFor([&] { return target_.Count(MID_DEV_TEXT) >= before + 20; }));
  EXPECT_TRUE(testsupport::WaitFor([] { return !CommIsOpen(RelayPort()); }))
      << "the dead descriptor is given back";

  ASSERT_TRUE(aux_.Renew());
  const long long took = ClientGetsAgain("after");
  EXPECT_GE(took, 0) << "the client gets nothing after the hang-up";
  RecordProperty("ms_to_reopen", std::to_string(took));
  EXPECT_EQ(aux_.Speed(), static_cast<speed_t>(B57600)) << "reopened with its settings";
  EXPECT_EQ(gps_.ReadAvailable().find("$PKRL100"), std::string::npos)
      << "the GPS port never noticed";

  // A second hang-up is handled as well as the first.
  aux_.Hangup();
  ASSERT_TRUE(aux_.Renew());
  EXPECT_GE(ClientGetsAgain("again"), 0);
}

TEST_F(RelayReopen, ClosingByTheUserEndsTheRetries) {
  OpenAux();
  aux_.Hangup();
  ASSERT_TRUE(testsupport::WaitFor([] { return !CommIsOpen(RelayPort()); }));
  EXPECT_EQ(RelayClosePort(), ERR_COMM) << "already closed by the hang-up";
  ASSERT_TRUE(aux_.Renew());
  // Longer than the retry interval: a retry would have opened it.
  EXPECT_FALSE(
      testsupport::WaitFor([] { return CommIsOpen(RelayPort()); }, kRelayRetryIntervalMs + 1500));
}

TEST_F(RelayReopen, PortMissingAtTheStartOpensWhenItAppears) {
  // COM5 does not exist yet: the first try fails and says why.
  EXPECT_EQ(RelayOpenPortRetrying(5, 57600, 0), ERR_COMM);
  CommOpenError error;
  ASSERT_TRUE(CommLastOpenError(5, error));
  EXPECT_EQ(error.kind, CommFault::Missing);

  testsupport::PtyDevice late(folder_, 5);
  ASSERT_TRUE(late.ok());
  ASSERT_NE(late.Speed(), static_cast<speed_t>(B57600));
  ASSERT_TRUE(testsupport::WaitFor([] { return CommIsOpen(RelayPort()); }))
      << "the relay opened the port by itself";
  EXPECT_EQ(late.Speed(), static_cast<speed_t>(B57600)) << "with the settings asked for";
  const std::string frame = Frame(TextPayload(255, "late"));
  EXPECT_TRUE(testsupport::WaitFor([&] {
    gps_.WriteFrame(TextPayload(255, "late"));
    return late.ReadUntilContains(frame, 200);
  }));
}

TEST_F(RelayReopen, PlainOpenThatFailsIsNotRetried) {
  // What the AUX dialog does: a port that did not open is the user's to retry.
  EXPECT_EQ(RelayOpenPort(5, 57600, 0), ERR_COMM);
  testsupport::PtyDevice late(folder_, 5);
  ASSERT_TRUE(late.ok());
  EXPECT_FALSE(
      testsupport::WaitFor([] { return CommIsOpen(RelayPort()); }, kRelayRetryIntervalMs + 1500));
}

// The reopen takes the AUX port's lock and pauses; the GPS reader must go on
// meanwhile. Here the lock is held by the test, as a write to a slow client
// would hold it: before the reopen moved to the relay's writer, the reader
// stopped at the first flagged message, and the data lock with it.
TEST_F(RelayReopen, NoTrackerReopenNeverHoldsUpTheGpsReader) {
  OpenAux();
  SetLine(aux_, B9600);
  CommPort* port = RelayPort();
  ASSERT_NE(port, nullptr);
  OsLock(port->lock);
  ASSERT_TRUE(gps_.WriteFrame(NavPayload(100, 0x80)));
  ASSERT_TRUE(gps_.WriteFrame(TextPayload(255, "next")));
  const bool dispatched = testsupport::WaitFor(
      [&] { return target_.Count(MID_NAV) == 1 && target_.Count(MID_DEV_TEXT) == 1; });
  // The data lock is free for others as well.
  std::atomic<bool> locked{false};
  std::thread other([&] {
    DataLockGuard guard;
    locked = true;
  });
  const bool lockFree = testsupport::WaitFor([&] { return locked.load(); });
  OsUnlock(port->lock);
  other.join();
  EXPECT_TRUE(dispatched) << "the GPS reader waited for the AUX port";
  EXPECT_TRUE(lockFree) << "the data lock was held across the reopen";

  // The reopen still happens, before the flagged message goes out.
  ExpectClientGets(Frame(NavPayload(100, 0x80)) + Frame(TextPayload(255, "next")));
  EXPECT_EQ(aux_.Speed(), static_cast<speed_t>(B57600)) << "reopened and set again";
}

TEST_F(RelayReopen, EveryFlaggedNavigationMessageReachesTheClient) {
  // A receiver flagging "no tracker" on every solution, faster than a reopen
  // takes: every solution still reaches the client, in order.
  OpenAux();
  std::string expected;
  for (uint32_t tow = 1; tow <= 30; ++tow) {
    ASSERT_TRUE(gps_.WriteFrame(NavPayload(tow, 0x80)));
    expected += Frame(NavPayload(tow, 0x80));
  }
  EXPECT_TRUE(testsupport::WaitFor([&] { return target_.Count(MID_NAV) == 30; }));
  ExpectClientGets(expected);
}

}  // namespace
