// The operating-system layer of the receiver link: threads from a fixed table,
// locks, events and sleeping, each reporting through the program's result
// codes. The serial ports are in link/comm_port.h.
#pragma once

#include <cstdint>

#include "codec/krel.h"

struct OsLockSlot;      // a re-entrant critical section from the fixed table of 10
struct OsEventObject;   // an unnamed event
struct OsThreadObject;  // a thread of the thread table

using OsLockHandle = OsLockSlot*;
using OsEventHandle = OsEventObject*;
using OsThreadHandle = OsThreadObject*;
using OsThreadFunc = void (*)();

constexpr int kOsLockSlots = 10;
constexpr int OS_INFINITE = -1;

uint32_t OsCreateThread(int threadId, OsThreadFunc func, OsThreadHandle& handle);
// Waits for the thread to end and releases the handle. A thread still running
// when a finite timeout expires cannot be killed safely: it is left to finish on
// its own (detached) and ERR_OS_FAILED is returned; the handle is released too.
uint32_t OsEndThread(OsThreadHandle handle, int timeoutMs);
uint32_t OsCreateLock(OsLockHandle& lock);
uint32_t OsDeleteLock(OsLockHandle lock);
uint32_t OsLock(OsLockHandle lock);
uint32_t OsUnlock(OsLockHandle lock);
uint32_t OsCreateEvent(OsEventHandle& event, bool manualReset);
uint32_t OsCloseEvent(OsEventHandle event);
uint32_t OsWaitEvent(OsEventHandle event, int timeoutMs);
// Releases a thread that waits at this very moment (all of them for a
// manual-reset event). A pulse with nobody waiting is lost: callers that must
// not lose a wake-up use OsSetEvent instead.
uint32_t OsPulseEvent(OsEventHandle event);
// Signals the event: an auto-reset event releases one waiter, or the next one
// to wait if nobody waits now; a manual-reset event stays set until reset.
uint32_t OsSetEvent(OsEventHandle event);
uint32_t OsResetEvent(OsEventHandle event);
void OsSleep(int milliseconds);
