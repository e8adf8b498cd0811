// The AUX relay: one set of program-lifetime state, two threads (reader 48,
// writer 49) and the data lock that the receiver data store shares.
#include "link/relay.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "codec/encoder.h"
#include "codec/frame.h"
#include "codec/messages.h"
#include "link/client_command.h"
#include "link/gps_session.h"
#include "navmath/nmea.h"

namespace {

// 1024 bytes must stay free behind the write index: more than the largest
// frame (1022 bytes) and the longest GGA sentence.
constexpr int kAppendLimit = kRelayBufferSize - 1024;
static_assert(kAppendLimit == 7168);
// The writer hands the port at most this much per write, so that a reopen
// (which needs the port's lock) never waits behind a client that stopped
// reading for the whole timeout of a full buffer.
constexpr int kWriteChunk = 256;

std::atomic<int> g_started{0};
std::atomic<int> g_nmea{0};
std::atomic<OsLockHandle> g_dataLock{nullptr};
OsEventHandle g_writerEvent = nullptr;
std::atomic<CommPort*> g_port{nullptr};
OsThreadHandle g_readerThread = nullptr;
OsThreadHandle g_writerThread = nullptr;

// Serialises opening, closing and reopening the AUX port among the user, the
// GPS reader's reconnect and the relay's own threads, so that a background
// reopen never revives a port the user has just closed. Taken after the data
// lock (never the reverse) and before the port's lock.
std::mutex g_openMutex;
// 1 while the port is wanted open (a successful open, or one that is to be
// retried): a hang-up or a failed retry then leads to another try.
std::atomic<int> g_wantOpen{0};
// Counts the user's opens and closes (under g_openMutex): a hang-up seen on a
// port the user has opened or closed since concerns a port that is gone.
std::atomic<uint32_t> g_openSerial{0};
// Set by RelayMessage for a navigation message flagged "no tracker"; the
// writer reopens the port before it writes, so the GPS reader never waits for
// the AUX port.
std::atomic<int> g_reopenWanted{0};

std::atomic<uint32_t> g_queued{0};
std::atomic<uint32_t> g_wakeups{0};

// Guarded by the data lock.
uint8_t g_buffer[kRelayBufferSize];
uint16_t g_writeIndex = 0;
uint16_t g_readIndex = 0;

// The port the user last asked for (under g_openMutex).
int g_wantPort = 0;
int g_wantBaud = 0;

// Reader thread's own state.
ClientCommandState g_client;
uint8_t g_readBuffer[kReadBufferSize];
FrameReceiver g_rx;

void Answer(void*, uint32_t answerMid, uint8_t answered) {
  AckNakMsg msg{answered};
  RelayMessage(answerMid, &msg, sizeof msg);
}

uint32_t Forward(void*, uint32_t mid, const void* record, int32_t length) {
  return GpsSendMessage(mid, record, length);
}

// The device hung up (its far end closed, the adapter was pulled): the dead
// descriptor is given back, and the reader tries the port again while it is
// wanted open. `serial` is g_openSerial as the wait began.
void CloseHungUp(CommPort* port, uint32_t serial) {
  std::lock_guard<std::mutex> guard(g_openMutex);
  if (g_started.load() && g_openSerial.load() == serial && CommIsOpen(port)) CommClose(port);
}

void RetryOpen(CommPort* port) {
  std::lock_guard<std::mutex> guard(g_openMutex);
  if (!g_started.load() || !g_wantOpen.load() || CommIsOpen(port)) return;
  CommOpen(port, g_wantPort, g_wantBaud);
}

void RelayReaderThread() {
  using Clock = std::chrono::steady_clock;
  auto nextRetry = Clock::now();
  while (g_started.load()) {
    CommPort* port = g_port.load();
    const uint32_t serial = g_openSerial.load();
    const uint32_t waited = CommWaitData(port);
    if (waited == ERR_COMM_POWER) {
      CloseHungUp(port, serial);
      nextRetry = Clock::now() + std::chrono::milliseconds(kRelayRetryIntervalMs);
      continue;
    }
    if (waited != 0) {
      // The wait on a closed port has paused already.
      if (g_wantOpen.load() && !CommIsOpen(port) && Clock::now() >= nextRetry) {
        RetryOpen(port);
        nextRetry = Clock::now() + std::chrono::milliseconds(kRelayRetryIntervalMs);
      }
      continue;
    }
    if (!g_started.load()) break;
    int count = 0;
    if (CommRead(port, g_readBuffer, kReadBufferSize, count) != 0 || count == 0) continue;
    FrameReceiverForEach(g_rx, g_readBuffer, count, [](const uint8_t* payload, int length) {
      if (!g_started.load()) return false;
      HandleClientFrame(g_client, payload, length, Forward, Answer, nullptr);
      return true;
    });
  }
}

// The reopen a "no tracker" navigation message asked for, with its pause,
// here on the writer rather than on the GPS reader, outside the data lock.
void ReopenForClient() {
  std::lock_guard<std::mutex> guard(g_openMutex);
  CommPort* port = g_port.load();
  if (g_started.load() && CommIsOpen(port)) CommReopen(port);
}

void RelayWriterThread() {
  while (g_started.load()) {
    // The event stays set until taken, so data appended while the writer was
    // busy wake it again: no wake-up is lost.
    OsWaitEvent(g_writerEvent, OS_INFINITE);
    if (!g_started.load()) break;
    g_wakeups.fetch_add(1, std::memory_order_relaxed);
    // Before the data that came with the request go out.
    if (g_reopenWanted.exchange(0) != 0) ReopenForClient();
    if (!g_started.load()) break;
    int readIndex;
    int writeIndex;
    {
      DataLockGuard guard;
      readIndex = g_readIndex;
      writeIndex = g_writeIndex;
    }
    if (writeIndex <= readIndex) continue;
    // Written straight from the buffer: the producer only appends above the
    // write index while data wait. A failed write (port closed) discards them.
    CommPort* port = g_port.load();
    for (int at = readIndex; at < writeIndex; at += kWriteChunk) {
      int n = writeIndex - at < kWriteChunk ? writeIndex - at : kWriteChunk;
      CommWrite(port, g_buffer + at, n);
    }
    DataLockGuard guard;
    g_readIndex = static_cast<uint16_t>(writeIndex);
  }
}

// Ends whatever RelayStart created, in reverse order; used by RelayStop and
// by a RelayStart that failed half-way.
void ReleaseAll() {
  g_started.store(0);
  CommPort* port = g_port.load();
  {
    // After any reopen under way, which sees the stop and leaves the port
    // alone from then on.
    std::lock_guard<std::mutex> guard(g_openMutex);
    g_wantOpen.store(0);
    if (port != nullptr && CommIsOpen(port)) CommClose(port);
  }
  // A reader polling the closed port sees the stop at once, not after 500 ms.
  if (port != nullptr) CommCancelWait(port);
  if (g_writerEvent != nullptr) OsSetEvent(g_writerEvent);
  if (g_readerThread != nullptr) OsEndThread(g_readerThread, OS_INFINITE);
  g_readerThread = nullptr;
  if (g_writerThread != nullptr) OsEndThread(g_writerThread, OS_INFINITE);
  g_writerThread = nullptr;
  LockData();
  {
    std::lock_guard<std::mutex> guard(g_openMutex);
    if (port != nullptr) CommDestroy(port);
    g_port.store(nullptr);
  }
  g_readIndex = 0;
  g_writeIndex = 0;
  UnlockData();
  OsLockHandle lock = g_dataLock.exchange(nullptr);
  if (lock != nullptr) OsDeleteLock(lock);
  if (g_writerEvent != nullptr) OsCloseEvent(g_writerEvent);
  g_writerEvent = nullptr;
}

}  // namespace

uint32_t RelayStart() {
  int expected = 0;
  if (!g_started.compare_exchange_strong(expected, 1)) return ERR_MSG_FAILED;
  g_nmea.store(0);
  g_wantOpen.store(0);
  g_reopenWanted.store(0);
  g_queued.store(0);
  g_wakeups.store(0);
  g_client.relayMode = 0;
  g_readIndex = 0;
  g_writeIndex = 0;
  FrameReceiverInit(g_rx, FramePort::Aux);

  OsLockHandle lock = nullptr;
  uint32_t lockResult = OsCreateLock(lock);
  g_dataLock.store(lock);
  uint32_t eventResult = OsCreateEvent(g_writerEvent, false);
  CommPort* port = nullptr;
  uint32_t portResult = CommCreate(port);
  g_port.store(port);
  // The threads need the lock, the event and the port object.
  uint32_t readerResult = ERR_OS_FAILED;
  uint32_t writerResult = ERR_OS_FAILED;
  if (lockResult == 0 && eventResult == 0 && portResult == 0) {
    readerResult = OsCreateThread(kRelayReaderThreadId, RelayReaderThread, g_readerThread);
    if (readerResult == 0)
      writerResult = OsCreateThread(kRelayWriterThreadId, RelayWriterThread, g_writerThread);
  }
  uint32_t result = lockResult | eventResult | portResult | readerResult | writerResult;
  if (result != 0) ReleaseAll();
  return result;
}

uint32_t RelayStop() {
  if (!g_started.load()) return ERR_MSG_FAILED;
  ReleaseAll();
  return 0;
}

namespace {

uint32_t OpenPort(int port, int baud, int nmea, bool keepTrying) {
  std::lock_guard<std::mutex> guard(g_openMutex);
  g_nmea.store(nmea != 0 ? 1 : 0);
  CommPort* object = g_port.load();
  if (object == nullptr || !g_started.load()) return ERR_COMM;
  g_openSerial.fetch_add(1);
  g_wantPort = port;
  g_wantBaud = baud;
  uint32_t result = CommOpen(object, port, baud);
  g_wantOpen.store(result == 0 || keepTrying ? 1 : 0);
  return result;
}

}  // namespace

uint32_t RelayOpenPort(int port, int baud, int nmea) { return OpenPort(port, baud, nmea, false); }

uint32_t RelayOpenPortRetrying(int port, int baud, int nmea) {
  return OpenPort(port, baud, nmea, true);
}

uint32_t RelayClosePort() {
  std::lock_guard<std::mutex> guard(g_openMutex);
  g_openSerial.fetch_add(1);
  g_wantOpen.store(0);
  return CommClose(g_port.load());
}

uint32_t RelayReopenPort() {
  std::lock_guard<std::mutex> guard(g_openMutex);
  if (!g_started.load()) return ERR_COMM;
  return CommReopen(g_port.load());
}

void RelayMessage(uint32_t mid, const void* record, int32_t length) {
  // No client and none expected: the writer would only discard the frame.
  // A port that is to be retried keeps taking messages.
  if (!g_started.load() || record == nullptr || !g_wantOpen.load()) return;
  DataLockGuard guard;
  CommPort* port = g_port.load();
  if (!g_started.load() || port == nullptr) return;
  if (g_readIndex == g_writeIndex) {
    g_readIndex = 0;
    g_writeIndex = 0;
  }
  if (g_writeIndex > kAppendLimit) return;
  const bool nmea = g_nmea.load() != 0;
  bool reopen = false;
  int count = 0;
  if (mid == MID_NAV) {
    const NavMsg* nav = static_cast<const NavMsg*>(record);
    if (nmea) {
      char* out = reinterpret_cast<char*>(g_buffer + g_writeIndex);
      BuildGgaSentence(*nav, out);
      count = static_cast<int>(std::strlen(out));
    }
    // "No tracker": the far side may have lost its state, so start afresh.
    // The writer reopens the port before this message goes out.
    if (nav->mode2 & NAV_MODE2_NO_TRACKER) reopen = CommIsOpen(port);
  }
  if (!nmea && MessageHas(mid, kMsgRelayed)) {
    int32_t frameLength = 0;
    count = EncodeMessage(mid, record, length, g_buffer + g_writeIndex, frameLength) == 0
                ? frameLength
                : 0;
  }
  if (count > 0) {
    g_writeIndex = static_cast<uint16_t>(g_writeIndex + count);
    g_queued.fetch_add(1, std::memory_order_relaxed);
  }
  if (reopen) g_reopenWanted.store(1);
  if (count > 0 || reopen) OsSetEvent(g_writerEvent);
}

void RelayGetStats(RelayStats& stats) {
  stats.queued = g_queued.load(std::memory_order_relaxed);
  stats.wakeups = g_wakeups.load(std::memory_order_relaxed);
}

CommPort* RelayPort() { return g_port.load(); }

void LockData() {
  OsLockHandle lock = g_dataLock.load();
  if (lock != nullptr) OsLock(lock);
}

void UnlockData() {
  OsLockHandle lock = g_dataLock.load();
  if (lock != nullptr) OsUnlock(lock);
}

DataLockGuard::DataLockGuard() : lock_(g_dataLock.load()) {
  if (lock_ != nullptr) OsLock(lock_);
}

DataLockGuard::~DataLockGuard() {
  if (lock_ != nullptr) OsUnlock(lock_);
}
