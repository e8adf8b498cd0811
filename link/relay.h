// The AUX relay: re-encodes every decoded message for a client on a second port
// (or a GGA sentence per navigation message in NMEA mode), forwards the client's
// commands to the receiver and answers them. Owns the data lock.
#pragma once

#include <cstdint>

#include "link/comm_port.h"

constexpr int kRelayReaderThreadId = 48;
constexpr int kRelayWriterThreadId = 49;
constexpr int kRelayBufferSize = 8192;
// How often a port that hung up or could not be opened is tried again.
constexpr int kRelayRetryIntervalMs = 2000;

uint32_t RelayStart();
uint32_t RelayStop();
// Once open, a port that hangs up is opened again when it comes back, every
// few seconds, until RelayClosePort.
uint32_t RelayOpenPort(int port, int baud, int nmea);
// The same, but a port that cannot be opened now (its link or device is
// missing) is tried every few seconds too, so the relay starts by itself when
// the port appears. The result is that of the first try.
uint32_t RelayOpenPortRetrying(int port, int baud, int nmea);
uint32_t RelayClosePort();
uint32_t RelayReopenPort();
// Appends the message for the client; does nothing while no AUX port is
// wanted open.
void RelayMessage(uint32_t mid, const void* record, int32_t length);

// What the relay has done since RelayStart, for any thread.
struct RelayStats {
  uint32_t queued = 0;   // messages put in the output buffer
  uint32_t wakeups = 0;  // times the writer woke to send them
};
void RelayGetStats(RelayStats& stats);
// The AUX port object, for the virtual driver's greeting (written under the data lock).
CommPort* RelayPort();

void LockData();
void UnlockData();

// Holds the data lock for its scope, for code that leaves on several paths.
// It releases the very lock it took, even if the relay stops meanwhile.
class DataLockGuard {
 public:
  DataLockGuard();
  ~DataLockGuard();
  DataLockGuard(const DataLockGuard&) = delete;
  DataLockGuard& operator=(const DataLockGuard&) = delete;

 private:
  OsLockHandle lock_;
};
