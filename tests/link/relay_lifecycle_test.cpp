// Starting and stopping the relay, its data lock, and a start that fails.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "link/relay.h"
#include "tests/support/pty_device.h"

namespace {

TEST(RelayLifecycle, StartAndStopOnlyOnceEach) {
  ASSERT_EQ(RelayStart(), 0u);
  EXPECT_EQ(RelayStart(), ERR_MSG_FAILED);
  EXPECT_NE(RelayPort(), nullptr);
  EXPECT_FALSE(CommIsOpen(RelayPort()));
  EXPECT_EQ(RelayStop(), 0u);
  EXPECT_EQ(RelayStop(), ERR_MSG_FAILED);
  EXPECT_EQ(RelayPort(), nullptr);
}

TEST(RelayLifecycle, PortOperationsBeforeStartFail) {
  EXPECT_EQ(RelayOpenPort(2, 57600, 0), ERR_COMM);
  EXPECT_EQ(RelayClosePort(), ERR_COMM);
  EXPECT_EQ(RelayReopenPort(), ERR_COMM);
  // Appending before the start does nothing (and does not crash).
  uint8_t text[] = "x";
  RelayMessage(MID_DEV_TEXT, text, 1);
}

TEST(RelayLifecycle, RepeatedStartStopNeverHangs) {
  // The stop's wake-up of the writer must not be lost, whatever the writer is
  // doing at that moment.
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(RelayStart(), 0u) << i;
    uint8_t text[] = "wake";
    for (int k = 0; k < i % 4; ++k) RelayMessage(MID_DEV_TEXT, text, 4);
    ASSERT_EQ(RelayStop(), 0u) << i;
  }
}

TEST(RelayLifecycle, FailedStartReleasesWhatItCreated) {
  // With every port object taken the start fails.
  std::vector<CommPort*> taken;
  for (;;) {
    CommPort* port = nullptr;
    if (CommCreate(port) != 0) break;
    taken.push_back(port);
  }
  ASSERT_EQ(taken.size(), static_cast<size_t>(kCommPortSlots));
  // More failed starts than there are locks: each must give its lock back.
  for (int i = 0; i < kOsLockSlots + 5; ++i) {
    EXPECT_NE(RelayStart(), 0u) << i;
    EXPECT_EQ(RelayPort(), nullptr);
    EXPECT_EQ(RelayStop(), ERR_MSG_FAILED) << "a failed start leaves the relay stopped";
  }
  for (CommPort* port : taken) CommDestroy(port);
  ASSERT_EQ(RelayStart(), 0u);
  EXPECT_EQ(RelayStop(), 0u);
}

TEST(RelayLifecycle, DataLockIsReentrantAndExclusive) {
  ASSERT_EQ(RelayStart(), 0u);
  LockData();
  LockData();  // the same thread again: no deadlock
  std::atomic<bool> otherHasIt{false};
  std::thread other([&] {
    LockData();
    otherHasIt = true;
    UnlockData();
  });
  UnlockData();
  // Still held once: the other thread must wait for the last unlock.
  EXPECT_FALSE(otherHasIt.load());
  UnlockData();
  EXPECT_TRUE(testsupport::WaitFor([&] { return otherHasIt.load(); }));
  other.join();
  EXPECT_EQ(RelayStop(), 0u);
}

TEST(RelayLifecycle, DataLockGuardHoldsForItsScopeOnly) {
  ASSERT_EQ(RelayStart(), 0u);
  std::atomic<bool> otherHasIt{false};
  std::thread other;
  {
    DataLockGuard outer;
    {
      DataLockGuard inner;  // nested on one thread, as the log under the dispatch
    }
    other = std::thread([&] {
      DataLockGuard guard;
      otherHasIt = true;
    });
    // The inner guard's end did not release the outer one.
    EXPECT_FALSE(testsupport::WaitFor([&] { return otherHasIt.load(); }, 100));
  }
  EXPECT_TRUE(testsupport::WaitFor([&] { return otherHasIt.load(); }));
  other.join();
  EXPECT_EQ(RelayStop(), 0u);
}

}  // namespace
