// The operating-system layer: the fixed lock table, threads and events.
#include "link/os_layer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "link/comm_port.h"
#include "tests/support/pty_device.h"

namespace {

// Fills every lock slot, checks that one more lock and a port object are both refused, then frees
// the slots in reverse order and checks that a slot freed this way can be taken again.
TEST(OsTables, EleventhLockIsRefused) {
  OsLockHandle locks[kOsLockSlots] = {};
  for (auto& l : locks) ASSERT_EQ(OsCreateLock(l), 0u);
  OsLockHandle extra = nullptr;
  EXPECT_EQ(OsCreateLock(extra), ERR_OS_FAILED);
  // A port object needs a lock of its own: none left, no port object.
  CommPort* port = nullptr;
  EXPECT_EQ(CommCreate(port), ERR_COMM);
  for (int i = kOsLockSlots - 1; i >= 0; --i) EXPECT_EQ(OsDeleteLock(locks[i]), 0u);
  ASSERT_EQ(OsCreateLock(extra), 0u);
  OsDeleteLock(extra);
}

// The lock is taken twice by this thread, so it needs two unlocks before the other thread, blocked
// inside OsLock, can set `entered`.
TEST(OsTables, LockIsReentrantAndExcludesOthers) {
  OsLockHandle lock = nullptr;
  ASSERT_EQ(OsCreateLock(lock), 0u);
  EXPECT_EQ(OsLock(lock), 0u);
  EXPECT_EQ(OsLock(lock), 0u);  // the same thread again: no deadlock
  std::atomic<int> entered{0};
  std::thread other([&] {
    OsLock(lock);
    entered = 1;
    OsUnlock(lock);
  });
  // One of the two unlocks: the lock is still held, so `entered` must stay 0.
  EXPECT_EQ(OsUnlock(lock), 0u);
  EXPECT_EQ(entered.load(), 0) << "still held once";
  EXPECT_EQ(OsUnlock(lock), 0u);
  // Joining before the check makes sure the other thread has run its OsLock, store and OsUnlock.
  other.join();
  EXPECT_EQ(entered.load(), 1);
  OsDeleteLock(lock);
}

// ---------------------------------------------------------------- threads

std::atomic<int> g_threadRuns{0};
void CountRun() { g_threadRuns.fetch_add(1); }

// Only ids 48 to 50 start; the neighbours 47 and 51, and 0, are refused and leave the handle null.
TEST(OsThreads, OnlyTheTableRowsStart) {
  const struct {
    int id;
    uint32_t result;
  } cases[] = {
      {48, 0}, {49, 0}, {50, 0}, {51, ERR_OS_FAILED}, {0, ERR_OS_FAILED}, {47, ERR_OS_FAILED}};
  g_threadRuns = 0;
  int started = 0;
  for (const auto& c : cases) {
    OsThreadHandle handle = nullptr;
    EXPECT_EQ(OsCreateThread(c.id, CountRun, handle), c.result) << c.id;
    if (c.result == 0) {
      ASSERT_NE(handle, nullptr);
      // Waiting without a limit lets the thread finish, so every started run is counted before the
      // final check that the runs equal the starts.
      EXPECT_EQ(OsEndThread(handle, OS_INFINITE), 0u);
      ++started;
    } else {
      EXPECT_EQ(handle, nullptr);
    }
  }
  EXPECT_EQ(g_threadRuns.load(), started);
}

std::atomic<int> g_release{0};
std::atomic<int> g_finished{0};
void WaitForRelease() {
  while (!g_release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  g_finished = 1;
}

// A 50 ms end on a thread still spinning fails without stopping it: after the release it still
// finishes.
TEST(OsThreads, EndWithTimeoutLeavesARunningThreadAlone) {
  g_release = 0;
  g_finished = 0;
  OsThreadHandle handle = nullptr;
  ASSERT_EQ(OsCreateThread(49, WaitForRelease, handle), 0u);
  EXPECT_EQ(OsEndThread(handle, 50), ERR_OS_FAILED);
  EXPECT_EQ(g_finished.load(), 0);
  g_release = 1;
  EXPECT_TRUE(testsupport::WaitFor([] { return g_finished.load() == 1; }));
}

// ---------------------------------------------------------------- events

TEST(OsEvents, PulseWithNobodyWaitingIsLost) {
  // Auto-reset (false), and a pulse with no waiter leaves the event unset, so the 20 ms wait times
  // out.
  OsEventHandle event = nullptr;
  ASSERT_EQ(OsCreateEvent(event, false), 0u);
  EXPECT_EQ(OsPulseEvent(event), 0u);
  EXPECT_EQ(OsWaitEvent(event, 20), ERR_TIMEOUT);
  EXPECT_EQ(OsCloseEvent(event), 0u);
}

TEST(OsEvents, PulseReleasesAWaiter) {
  OsEventHandle event = nullptr;
  ASSERT_EQ(OsCreateEvent(event, false), 0u);
  std::atomic<int> released{0};
  std::thread waiter([&] {
    EXPECT_EQ(OsWaitEvent(event, OS_INFINITE), 0u);
    released = 1;
  });
  // Pulses before the waiter waits are lost; keep pulsing until one lands.
  EXPECT_TRUE(testsupport::WaitFor([&] {
    OsPulseEvent(event);
    return released.load() == 1;
  }));
  waiter.join();
  // The pulse left nothing behind.
  EXPECT_EQ(OsWaitEvent(event, 10), ERR_TIMEOUT);
  OsCloseEvent(event);
}

// After a set, an auto-reset event lets one wait through and clears itself, so the second wait
// times out; a manual event stays set until OsResetEvent.
TEST(OsEvents, SetIsKeptForTheNextWaiter) {
  const struct {
    bool manual;
    uint32_t secondWait;
  } cases[] = {{false, ERR_TIMEOUT}, {true, 0}};
  for (const auto& c : cases) {
    OsEventHandle event = nullptr;
    ASSERT_EQ(OsCreateEvent(event, c.manual), 0u);
    EXPECT_EQ(OsSetEvent(event), 0u);
    EXPECT_EQ(OsWaitEvent(event, 0), 0u) << c.manual;
    EXPECT_EQ(OsWaitEvent(event, 10), c.secondWait) << c.manual;
    EXPECT_EQ(OsResetEvent(event), 0u);
    EXPECT_EQ(OsWaitEvent(event, 0), ERR_TIMEOUT) << c.manual;
    OsCloseEvent(event);
  }
}

}  // namespace
