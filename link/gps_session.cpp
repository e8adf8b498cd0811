// The GPS port session: one set of program-lifetime state, the reader thread
// (id 50) and the operations CGpsFeed and the menu commands call.
#include "link/gps_session.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/frame.h"
#include "link/gps_feed.h"
#include "link/relay.h"
#include "link/tap_set.h"
#include "navmath/nmea.h"

namespace {

// After a reconnect that failed, the port is tried again this often while the
// user still wants it open.
constexpr int kRetryIntervalMs = 3000;

std::atomic<int> g_running{0};
CommPort* g_port = nullptr;
OsThreadHandle g_reader = nullptr;

std::atomic<int> g_portNumber{0};
std::atomic<int> g_binaryBaud{0};
std::atomic<int> g_nmeaBaud{0};
std::atomic<int> g_resetFlag{0};
// 1 from a successful open by the user to the user's close: the reader keeps
// trying to get the receiver back while it is set.
std::atomic<int> g_wantOpen{0};

// Serialises opening and closing, so a background retry never reopens a port
// the user has just closed. Taken after the data lock, before a port lock.
std::recursive_mutex g_openMutex;
// Counts the user's opens and closes (under g_openMutex). A reconnect started
// by a hang-up leaves the port alone once the user has opened or closed it
// since: that port is no longer the one that hung up.
std::atomic<uint32_t> g_openSerial{0};

// The reader thread's receive side.
uint8_t g_readBuffer[kReadBufferSize];
FrameReceiver g_receiver;
alignas(16) uint8_t g_record[kRecordBufferSize];

// Whether the switch sentence has gone out on this open: what came before it
// is the receiver's NMEA, not part of the binary session the taps are told of.
std::atomic<int> g_switchSent{0};

// 1 from just before the reader reads the port until it has handed the read
// on: a close that comes in between leaves the read to be finished.
std::atomic<int> g_readInHand{0};

// A capture is playing in the port's place: commands are refused.
std::atomic<int> g_playing{0};

// 1 from a hang-up of the port the user opened until bytes are read again.
std::atomic<int> g_connectionLost{0};

// The send buffer is shared by the user-interface and AUX reader threads.
std::mutex g_sendMutex;
uint8_t g_sendBuffer[kFrameBufferSize];

// Pauses that end early when the session stops.
std::mutex g_pauseMutex;
std::condition_variable g_pauseCv;

void SessionPause(int ms) {
  std::unique_lock<std::mutex> lock(g_pauseMutex);
  g_pauseCv.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_running.load() == 0; });
}

// Under the data lock: a window takes its target back under it, so the target
// cannot go while the wait cursor is posted to it.
void ShowWaitCursor(bool on) {
  DataLockGuard guard;
  CGpsFeed* feed = g_pGpsFeed;
  if (CNotifyTarget* target = feed != nullptr ? feed->m_hNotifyWnd.load() : nullptr)
    target->SetWaitCursor(on);
}

uint32_t OpenLocked(int port, int binaryBaud, int nmeaBaud, int resetFlag) {
  g_portNumber = port;
  g_binaryBaud = binaryBaud;
  g_nmeaBaud = nmeaBaud;
  g_resetFlag = resetFlag;
  g_switchSent = 0;
  TapsSetLiveStreaming(false);
  // Both rates are known good before the port opens, so that a switch that
  // fails afterwards can only be the device's doing.
  if (!CommIsSupportedBaud(binaryBaud)) return ERR_COMM;
  uint32_t openResult = CommOpen(g_port, port, nmeaBaud);
  // A port that did not open gets neither the receiver's settle time nor the
  // switch: the result is ERR_COMM either way.
  if (openResult != 0) return openResult;
  SessionPause(1000);
  uint32_t switchResult = GpsSwitchToBinary();
  if (switchResult == 0) return 0;
  // The receiver hung up during the settle time or the switch: the open
  // itself succeeded, so this is a hang-up like any later one. The hung-up
  // descriptor stays, the reader's wait reports it and the reconnect brings
  // the receiver back. Closing here instead would end the session for good.
  if (CommSetBaud(g_port, nmeaBaud) != 0 && CommIsOpen(g_port)) return 0;
  CommClose(g_port);
  return switchResult;
}

// The receiver hung up (unplugged, resumed from suspend): open it again with
// the settings of the last open. `serial` is g_openSerial as the wait began.
void Reconnect(uint32_t serial) {
  ShowWaitCursor(true);
  SessionPause(1000);
  {
    std::lock_guard<std::recursive_mutex> guard(g_openMutex);
    if (g_openSerial == serial) CommClose(g_port);
  }
  SessionPause(1000);
  if (g_running) {
    std::lock_guard<std::recursive_mutex> guard(g_openMutex);
    if (g_wantOpen && g_openSerial == serial &&
        OpenLocked(g_portNumber, g_binaryBaud, g_nmeaBaud, g_resetFlag) == 0)
      TapsTell(TapEvent::Reconnected);
  }
  RelayReopenPort();
  ShowWaitCursor(false);
}

// Another attempt after a failed reconnect; no wait cursor, since it runs in
// the background for as long as the receiver stays away.
void RetryOpen() {
  uint32_t result = ERR_COMM;
  {
    std::lock_guard<std::recursive_mutex> guard(g_openMutex);
    if (!g_running || !g_wantOpen || CommIsOpen(g_port)) return;
    result = OpenLocked(g_portNumber, g_binaryBaud, g_nmeaBaud, g_resetFlag);
  }
  if (result != 0) return;
  TapsTell(TapEvent::Reconnected);
  RelayReopenPort();
}

void GpsReaderThread() {
  auto nextRetry = std::chrono::steady_clock::now();
  while (g_running) {
    const uint32_t serial = g_openSerial;
    uint32_t result = CommWaitData(g_port);
    if (result == 0) {
      if (!g_running) break;
      int count = 0;
      g_readInHand = 1;
      if (CommRead(g_port, g_readBuffer, kReadBufferSize, count) != 0 || count == 0) {
        g_readInHand = 0;
        continue;
      }
      g_connectionLost = 0;
      TapBytes read;
      read.bytes = g_readBuffer;
      read.count = count;
      read.timeNs = GpsClockNs();
      GpsDispatchBytes(g_receiver, g_record, read, g_switchSent != 0, g_running, read.timeNs);
      g_readInHand = 0;
    } else if (result == ERR_COMM_POWER) {
      if (g_wantOpen) {
        g_connectionLost = 1;
        TapsTell(TapEvent::Lost);
      }
      Reconnect(serial);
      nextRetry = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRetryIntervalMs);
    } else if (g_wantOpen && !CommIsOpen(g_port) && std::chrono::steady_clock::now() >= nextRetry) {
      RetryOpen();
      nextRetry = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRetryIntervalMs);
    }
  }
}

}  // namespace

uint32_t GpsSessionStart() {
  if (g_running || g_port != nullptr) return ERR_OS_FAILED;
  FrameReceiverInit(g_receiver, FramePort::Gps);
  g_wantOpen = 0;
  g_portNumber = 0;
  g_binaryBaud = 0;
  g_nmeaBaud = 0;
  g_resetFlag = 0;
  uint32_t createResult = CommCreate(g_port);
  g_running = 1;
  uint32_t threadResult = OsCreateThread(kGpsReaderThreadId, GpsReaderThread, g_reader);
  if (threadResult != 0) {
    // Nothing half-started is left behind.
    g_running = 0;
    if (g_port != nullptr) CommDestroy(g_port);
    std::lock_guard<std::mutex> guard(g_sendMutex);
    g_port = nullptr;
  }
  return createResult | threadResult;
}

uint32_t GpsSessionStop() {
  {
    std::lock_guard<std::mutex> lock(g_pauseMutex);
    g_running = 0;
  }
  g_pauseCv.notify_all();
  g_wantOpen = 0;
  // A reader waiting on an open port only wakes when the port closes; one
  // polling the closed port is woken at once.
  if (CommIsOpen(g_port)) CommClose(g_port);
  CommCancelWait(g_port);
  if (g_reader != nullptr) OsEndThread(g_reader, OS_INFINITE);
  g_reader = nullptr;
  std::lock_guard<std::mutex> guard(g_sendMutex);
  if (g_port != nullptr) CommDestroy(g_port);
  g_port = nullptr;
  return 0;
}

uint32_t GpsOpenPort(int port, int binaryBaud, int nmeaBaud, int resetToNmea) {
  std::lock_guard<std::recursive_mutex> guard(g_openMutex);
  ++g_openSerial;
  g_connectionLost = 0;
  uint32_t result = OpenLocked(port, binaryBaud, nmeaBaud, resetToNmea);
  g_wantOpen = result == 0 ? 1 : 0;
  if (result == 0) TapsTell(TapEvent::Opened);
  return result;
}

uint32_t GpsSwitchToBinary() {
  uint32_t result = CommSetBaud(g_port, g_nmeaBaud);
  char sentence[64];
  std::snprintf(sentence, sizeof sentence - 8, "$PKRL100,0,%d,8,1,0", g_binaryBaud.load());
  AppendNmeaChecksum(sentence + 1);
  // From here on the receiver may answer in binary at any moment.
  g_switchSent = 1;
  TapsSetLiveStreaming(true);
  result |= CommWrite(g_port, reinterpret_cast<const uint8_t*>(sentence),
                      static_cast<int>(std::strlen(sentence)));
  SessionPause(100);
  result |= CommSetBaud(g_port, g_binaryBaud);
  return result;
}

uint32_t GpsClosePort() {
  std::lock_guard<std::recursive_mutex> guard(g_openMutex);
  ++g_openSerial;
  // Told only of a port the user had open (or that was reconnecting).
  const bool wasOpen = g_wantOpen.exchange(0) != 0 || CommIsOpen(g_port);
  g_connectionLost = 0;
  if (g_resetFlag) {
    SwitchToNmeaCmd cmd{};
    cmd.mode = 2;
    static constexpr NmeaRatePair kPairs[10] = {{1, 1}, {0, 1}, {1, 1}, {5, 1}, {1, 1},
                                                {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}};
    for (int i = 0; i < 10; ++i) cmd.pair[i] = kPairs[i];
    cmd.baud = static_cast<uint16_t>(g_nmeaBaud.load() & 0xFFFF);
    uint8_t frame[kFrameBufferSize];
    int32_t frameLength = 0;
    if (EncodeMessage(MID_SWITCH_TO_NMEA, &cmd, sizeof cmd, frame, frameLength) == 0 &&
        CommWrite(g_port, frame, frameLength) == 0) {
      // Give the receiver time to take the frame before the line drops. With
      // nothing sent (port already closed) there is nothing to wait for.
      SessionPause(2000);
    }
  }
  const uint32_t result = CommClose(g_port);
  if (wasOpen) TapsTell(TapEvent::Closed);
  return result;
}

uint32_t GpsSendMessage(uint32_t mid, const void* record, int32_t length) {
  std::lock_guard<std::mutex> guard(g_sendMutex);
  if (!g_running || g_port == nullptr || g_playing) return ERR_COMM;
  int32_t frameLength = 0;
  uint32_t result = EncodeMessage(mid, record, length, g_sendBuffer, frameLength);
  if (result != 0) return result;
  return CommWrite(g_port, g_sendBuffer, frameLength);
}

bool GpsWaitReadHandled(int timeoutMs) {
  // A read begun after the close fails at once and lets the flag fall again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (g_readInHand.load() != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The reader counts as it goes; the counters are read as it runs, each whole.
void GpsGetFrameStats(FrameStats& stats) { FrameReceiverReadStats(g_receiver, stats); }

void GpsDispatchBytes(FrameReceiver& rx, uint8_t* record, const TapBytes& read, bool tellBytes,
                      const std::atomic<int>& running, uint64_t storeTimeNs) {
  // One hold on the taps for the whole read: a tap removed meanwhile is left
  // once the read is told.
  TapSet taps;
  if (tellBytes && !taps.empty()) {
    TapBytes told = read;
    if (told.wallNs == 0) told.wallNs = TapWallClockNs();
    taps.Bytes(told, rx.state == 0);
  }
  if (read.count <= 0) return;
  FrameReceiverForEach(rx, read.bytes, read.count, [&](const uint8_t* payload, int length) {
    if (!running) return false;
    uint32_t mid = 0;
    int32_t recordLength = 0;
    taps.Frame(payload, length, static_cast<uint16_t>(rx.checksum));
    if (DecodePayload(payload, length, mid, record, recordLength) == 0) {
      OnDecodedMessageAt(mid, record, recordLength, storeTimeNs);
      taps.Message(mid, record, recordLength, storeTimeNs);
    }
    return true;
  });
  taps.ReadDone();
}

void GpsSetPlaying(bool playing) { g_playing = playing ? 1 : 0; }

bool GpsIsPlaying() { return g_playing != 0; }

bool GpsConnectionLost() { return g_connectionLost.load() != 0 && g_wantOpen.load() != 0; }
