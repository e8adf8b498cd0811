// The operating-system layer of the receiver link: serial ports on termios and
// poll, threads from a fixed table, locks, events and sleeping, each reporting
// through the program's result codes.
#pragma once

#include <atomic>
#include <cstdint>

#include "codec/krel.h"

struct OsLockSlot;     // a re-entrant critical section from the fixed table of 10
struct OsEventObject;  // an unnamed event
struct OsThreadObject; // a thread of the thread table

using OsLockHandle = OsLockSlot*;
using OsEventHandle = OsEventObject*;
using OsThreadHandle = OsThreadObject*;
using OsThreadFunc = void (*)();

constexpr int kCommPortSlots = 3;
constexpr int kOsLockSlots = 10;
constexpr int OS_INFINITE = -1;

// One serial port user. hPort is the open descriptor, or -1 / 0 when not open.
struct CommPort {
  std::atomic<int> hPort{-1};
  OsLockHandle lock = nullptr;
  int nPort = 0;
  int nBaud = 0;
  int wakeFd = -1;  // ends a pending CommWaitData when the port is closed
  // Threads inside a wait, read or write on hPort; CommClose lets them leave
  // before it gives the descriptor back, so a reused number is never touched.
  std::atomic<int> nUsers{0};
  // Set by CommRead when the device hung up under it; the next CommWaitData
  // reports the power event.
  std::atomic<int> bHangup{0};
};

uint32_t CommCreate(CommPort*& port);
uint32_t CommDestroy(CommPort* port);
bool CommIsOpen(const CommPort* port);
uint32_t CommOpen(CommPort* port, int portNumber, int baud);
uint32_t CommSetBaud(CommPort* port, int baud);
uint32_t CommWaitData(CommPort* port);
uint32_t CommRead(CommPort* port, uint8_t* buffer, int capacity, int& count);
uint32_t CommWrite(CommPort* port, const uint8_t* bytes, int count);
uint32_t CommClose(CommPort* port);
uint32_t CommReopen(CommPort* port);
// For stopping a reader: ends a pending CommWaitData on the closed port at once
// (and every later one, until the port opens again), so the reader sees its
// stop flag without waiting out the 500 ms poll.
uint32_t CommCancelWait(CommPort* port);

// Where "COM<n>" is looked up: $KREL_PORT_DIR, else $XDG_CONFIG_HOME/Krel/ports,
// else ~/.config/Krel/ports. Writes the folder into `out` (NUL-terminated).
void CommPortFolder(char* out, int capacity);
// True for the line rates the ports accept (1200 to 921600, the standard steps).
bool CommIsSupportedBaud(int baud);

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
