// The operating-system layer on POSIX: threads, locks and events on the
// standard library.
#include "link/os_layer.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace {

// Only the `used` flags are under it; each slot's recursive mutex is locked and unlocked without
// it.
std::mutex g_lockTableMutex;  // guards the lock slot flags

}  // namespace

struct OsLockSlot {
  std::recursive_mutex mutex;  // re-entrant, like the critical sections it stands for
  bool used = false;
};

namespace {
// Locks come from this fixed pool rather than being allocated, so at most kOsLockSlots exist at
// once.
OsLockSlot g_lockTable[kOsLockSlots];

struct ThreadRow {
  uint16_t id;
  uint16_t priority;
  uint16_t quantum;
  uint16_t stackSize;
  const char* name;  // as `top -H` and /proc show the thread (15 characters at most)
};

// A priority, quantum or stack size of 0 keeps the platform default.
constexpr ThreadRow kThreadTable[] = {
    {48, 0, 0, 0, "aux-reader"},
    {50, 0, 0, 0, "gps-reader"},
    {49, 0, 0, 0, "aux-writer"},
};

}  // namespace

// ---------------------------------------------------------------- threads

namespace {

struct ThreadState {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
};

}  // namespace

struct OsThreadObject {
  std::thread thread;
  std::shared_ptr<ThreadState> state;
};

uint32_t OsCreateThread(int threadId, OsThreadFunc func, OsThreadHandle& handle) {
  handle = nullptr;
  const ThreadRow* row = nullptr;
  // A thread is made only for an id in this table, which also gives its name; an unknown id or a
  // null function fails with ERR_OS_FAILED.
  for (const ThreadRow& r : kThreadTable) {
    if (r.id == threadId) row = &r;
  }
  if (row == nullptr || func == nullptr) return ERR_OS_FAILED;
  auto* object = new (std::nothrow) OsThreadObject;
  if (object == nullptr) return ERR_OS_FAILED;
  // The thread's lambda shares the state, so the state outlives the handle when OsEndThread
  // detaches a thread that has not ended.
  object->state = std::make_shared<ThreadState>();
  try {
    std::shared_ptr<ThreadState> state = object->state;
    const char* name = row->name;
    object->thread = std::thread([func, state, name] {
      pthread_setname_np(pthread_self(), name);
      func();
      // done is set under the mutex after func returns, so a waiter in OsEndThread cannot miss the
      // notification.
      std::lock_guard<std::mutex> guard(state->mutex);
      state->done = true;
      state->ended.notify_all();
    });
  } catch (...) {
    delete object;
    return ERR_OS_FAILED;
  }
  // Every row keeps the default priority, quantum and stack size; a nonzero
  // priority would map the real-time scale (0 highest) onto SCHED_RR.
  if (row->priority != 0) {
    sched_param param{};
    // Priority 0 maps to 99 and 255 to 1; for example 128 gives 1 + 127 * 98 / 255 = 49.
    param.sched_priority = 1 + (255 - row->priority) * 98 / 255;
    pthread_setschedparam(object->thread.native_handle(), SCHED_RR, &param);
  }
  handle = object;
  return 0;
}

uint32_t OsEndThread(OsThreadHandle handle, int timeoutMs) {
  if (handle == nullptr) return ERR_OS_FAILED;
  if (handle->thread.get_id() == std::this_thread::get_id()) {
    // A thread cannot wait for itself.
    handle->thread.detach();
    delete handle;
    return ERR_OS_FAILED;
  }
  bool ended;
  {
    std::unique_lock<std::mutex> lock(handle->state->mutex);
    // A negative timeout waits however long the thread takes; otherwise wait_for tells whether
    // done was set in time.
    if (timeoutMs < 0) {
      handle->state->ended.wait(lock, [&] { return handle->state->done; });
      ended = true;
    } else {
      ended = handle->state->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                            [&] { return handle->state->done; });
    }
  }
  uint32_t result = 0;
  if (ended) {
    // join runs only once done is set, so it returns as soon as the thread leaves its lambda.
    handle->thread.join();
  } else {
    // No safe way to kill it: it keeps its state alive and ends on its own.
    handle->thread.detach();
    result = ERR_OS_FAILED;
  }
  delete handle;
  return result;
}

// ---------------------------------------------------------------- locks

uint32_t OsCreateLock(OsLockHandle& lock) {
  lock = nullptr;
  std::lock_guard<std::mutex> guard(g_lockTableMutex);
  // Hands out the first free slot; when all are taken, lock stays null and the call fails.
  for (OsLockSlot& slot : g_lockTable) {
    if (!slot.used) {
      slot.used = true;
      lock = &slot;
      return 0;
    }
  }
  return ERR_OS_FAILED;
}

uint32_t OsDeleteLock(OsLockHandle lock) {
  if (lock == nullptr) return ERR_OS_FAILED;
  std::lock_guard<std::mutex> guard(g_lockTableMutex);
  // Deleting a slot not in use, such as a second delete, fails and changes nothing; the mutex
  // stays with the slot for its next user.
  if (!lock->used) return ERR_OS_FAILED;
  lock->used = false;
  return 0;
}

uint32_t OsLock(OsLockHandle lock) {
  if (lock == nullptr) return ERR_OS_FAILED;
  lock->mutex.lock();
  return 0;
}

uint32_t OsUnlock(OsLockHandle lock) {
  if (lock == nullptr) return ERR_OS_FAILED;
  lock->mutex.unlock();
  return 0;
}

// ---------------------------------------------------------------- events

struct OsEventObject {
  std::mutex mutex;
  std::condition_variable cv;
  // A manual-reset event stays signaled for every waiter until OsResetEvent; otherwise the one
  // waiter that takes the signal clears it.
  bool manualReset = false;
  bool signaled = false;
  int waiting = 0;   // threads inside OsWaitEvent
  int releases = 0;  // pulse releases not yet taken by a waiter
};

uint32_t OsCreateEvent(OsEventHandle& event, bool manualReset) {
  event = new (std::nothrow) OsEventObject;
  if (event == nullptr) return ERR_OS_FAILED;
  event->manualReset = manualReset;
  return 0;
}

uint32_t OsCloseEvent(OsEventHandle event) {
  if (event == nullptr) return ERR_OS_FAILED;
  delete event;
  return 0;
}

uint32_t OsWaitEvent(OsEventHandle event, int timeoutMs) {
  if (event == nullptr) return ERR_OS_FAILED;
  std::unique_lock<std::mutex> lock(event->mutex);
  // The count of threads inside lets OsPulseEvent know how many it can release.
  ++event->waiting;
  auto ready = [&] { return event->signaled || event->releases > 0; };
  bool got;
  if (timeoutMs < 0) {
    event->cv.wait(lock, ready);
    got = true;
  } else {
    got = event->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  }
  --event->waiting;
  if (!got) return ERR_TIMEOUT;
  // A pulse release is taken before the signaled state, so taking a pulse never clears a set
  // event.
  if (event->releases > 0) {
    --event->releases;
  } else if (!event->manualReset) {
    event->signaled = false;
  }
  return 0;
}

uint32_t OsPulseEvent(OsEventHandle event) {
  if (event == nullptr) return ERR_OS_FAILED;
  std::lock_guard<std::mutex> guard(event->mutex);
  // Only threads waiting now and not yet granted a release are freed, and with no waiter a pulse
  // leaves nothing behind; for 3 waiters and none granted, a manual-reset event grants 3 and an
  // auto-reset one grants 1.
  int idle = event->waiting - event->releases;
  if (idle > 0) {
    event->releases += event->manualReset ? idle : 1;
    event->cv.notify_all();
  }
  return 0;
}

uint32_t OsSetEvent(OsEventHandle event) {
  if (event == nullptr) return ERR_OS_FAILED;
  std::lock_guard<std::mutex> guard(event->mutex);
  event->signaled = true;
  event->cv.notify_all();
  return 0;
}

uint32_t OsResetEvent(OsEventHandle event) {
  if (event == nullptr) return ERR_OS_FAILED;
  std::lock_guard<std::mutex> guard(event->mutex);
  event->signaled = false;
  return 0;
}

void OsSleep(int milliseconds) {
  // Zero or a negative time returns at once without yielding.
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
