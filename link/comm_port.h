// The serial ports of the receiver link, on termios and poll(): port objects
// from a fixed table of 3, opened through the "COM<n>" links of the ports
// folder, each reporting through the program's result codes. A failed open
// keeps the system's reason for the user (CommOpenErrorText), and no device is
// opened twice by the program, even by root whom exclusive opens do not bind.
#pragma once

#include <atomic>
#include <cstdint>

#include "codec/krel.h"
#include "link/comm_error.h"
#include "link/os_layer.h"
#include "link/port_config.h"

constexpr int kCommPortSlots = 3;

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
  // 1 while hPort is a TCP connection to a bridge (the entry is tcp://HOST:PORT):
  // line settings are skipped, writes never raise SIGPIPE.
  std::atomic<int> bTcp{0};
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

// The last open of COM<portNumber> by a port object of this program, if it
// failed: true with `error` filled. False when it succeeded or none was made.
bool CommLastOpenError(int portNumber, CommOpenError& error);
// The same as one line of reason and hint (CommFormatOpenError); false and ""
// when there is nothing to tell. Any thread may ask.
bool CommOpenErrorText(int portNumber, char* out, int capacity);
// Whether COM<portNumber> could be opened now: opens its device read/write,
// exclusively, without blocking, and closes it at once. A device this program
// has open, under any port number, is not free. When it is not, the reason goes
// to `reason` (if given) as by CommOpenErrorText.
bool CommProbe(int portNumber, char* reason, int capacity);
// The same probe, with the reason as the diagnosis itself (kind None when free).
bool CommProbeError(int portNumber, CommOpenError& error);
