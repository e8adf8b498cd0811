// CGpsFeed: the one object through which the program sees the receiver. Keeps
// the latest records, the text ring and the log file; opens and closes the GPS
// port, forwards commands and announces every decoded message.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "codec/krel.h"

// WM_USER + 3: the identity of the "message stored" notification.
constexpr uint32_t WM_GPS_DATA = 1027;

// Receives the notifications. The GUI queues them onto its own thread; headless
// tools print or count them. Called on the GPS reader thread, under the data lock.
class CGpsFeed;

// A message as a window takes it, in order: its id, the time of the read that
// brought it (as PostGpsMessage tells it) and, for navigation and tracking
// messages, a copy of the record as stored.
struct GpsMessageCopy {
  uint32_t mid = 0;
  uint64_t timeNs = 0;
  NavMsg nav{};          // MID_NAV
  TrackerMsg tracker{};  // MID_TRACKER
};

class CNotifyTarget {
 public:
  virtual ~CNotifyTarget() = default;
  virtual void PostGpsData(uint32_t mid) = 0;  // WM_GPS_DATA, wParam = mid
  // The application's wait cursor during a reconnect; nothing by default.
  virtual void SetWaitCursor(bool /*on*/) {}
  // The first log write that failed since the log opened (a full or removed
  // medium), with the system's reason. Once per log; the lines lost after it
  // are only counted (CGpsFeed::LogLinesLost). Called under the data lock on the
  // thread that wrote.
  virtual void LogWriteFailed(const char* /*reason*/) {}
  // Notifications posted and not yet handled; a capture played as fast as
  // possible waits while many are. Any thread.
  virtual size_t PendingNotifications() { return 0; }
  // Every stored message in order, with the time of the read that brought it:
  // nanoseconds on the monotonic clock from the port, or the capture's own time
  // from its first record while one plays. `feed` holds the record just stored
  // (under the data lock): a target that shows every message copies it here.
  // By default the plain notification.
  virtual void PostGpsMessage(uint32_t mid, uint64_t /*timeNs*/, const CGpsFeed& /*feed*/) {
    PostGpsData(mid);
  }
  // The fix and tracking records were cleared. `history` tells what comes
  // next: a new history that starts at `fromNs` (a capture started or moved to
  // another time, a port opened), or nothing (the port closed). By default the
  // notifications the pages take for a cleared record.
  struct RecordsCleared {
    bool newHistory = false;
    uint64_t fromNs = 0;       // the first time of the new history
    bool captureTime = false;  // its times are a capture's, from its first record
    bool cleared = true;       // false: the records were empty already (a port opens)
  };
  virtual void PostRecordsCleared(const RecordsCleared& what) {
    if (!what.cleared) return;
    PostGpsData(MID_NAV);
    PostGpsData(MID_TRACKER);
  }
};

constexpr int kTextRingLines = 32;
constexpr int kTextRingLineSize = 256;

constexpr int kLogReasonSize = 256;

// The log file: a platform file that is either closed (-1) or open for writing.
// What was lost since it opened is kept past its closing, until the next open.
struct LogFile {
  int fd = -1;
  uint32_t lostLines = 0;     // line ends (the opening and closing lines too) not written whole
  uint32_t writtenLines = 0;  // line ends written whole: the file's lines
  int error = 0;              // errno of the first failed write, 0 if none
  bool IsOpen() const { return fd >= 0; }
};

// What feeds the store: nothing, the GPS port, or a capture playing in the
// port's place.
enum class FeedSource { None, Port, Capture };

class CGpsFeed {
 public:
  CGpsFeed();
  virtual ~CGpsFeed();
  CGpsFeed(const CGpsFeed&) = delete;
  CGpsFeed& operator=(const CGpsFeed&) = delete;

  uint32_t OpenPort(int port, int binaryBaud, int nmeaBaud, int resetToNmea);
  // Closes the port (or ends the capture playing in its place) and clears the
  // records, after the reader has handed on what it read before the close.
  // Never under the data lock.
  uint32_t ClosePort();
  // A capture takes the port's place (the player, as it starts): whatever fed
  // the store ends first, once, and the store counts as open while it plays.
  // Never under the data lock.
  void BeginCapture();
  // The capture stops feeding the store (the player, as it stops): the store
  // closes as a port closing would, once.
  void EndCapture();
  FeedSource Source() const { return m_source.load(); }
  uint32_t SendCommand(uint32_t mid, const void* record, int32_t length);
  // The reset the start commands send: an InitCmd with only `resetConfig` set
  // (RESET_HOT, RESET_WARM, RESET_COLD or RESET_FACTORY).
  uint32_t SendReset(uint8_t resetConfig);
  void SetNotifyWindow(CNotifyTarget* target);
  const char* NextTextLine();  // caller holds the data lock
  // Clears the fix and tracking records and tells the window (caller holds the
  // data lock): the one way the store's records are cleared.
  void ClearRecords(const CNotifyTarget::RecordsCleared& what);
  const SwVersionMsg* GetSwVersion() const { return &m_swVersion; }
  const ClockStatusMsg* GetClockStatus() const { return &m_clockStatus; }

  // When the open fails and `reason` is given, it gets one line of why and
  // what to do (at most `capacity` bytes with the end; kLogReasonSize is room).
  uint32_t OpenLog(const char* path, char* reason = nullptr, int capacity = 0);
  void CloseLog();
  uint32_t WriteLogLine(const char* text);
  uint32_t WriteLog(const char* text);
  // Lines of the current or last log that were lost to failed writes, and the
  // errno of the first failure (0 if none).
  uint32_t LogLinesLost() const;
  // Lines of the current or last log written whole, counted as the lost ones are.
  uint32_t LogLinesWritten() const;
  int LogWriteError() const;

  // The notification target: named for the window it stood for on the handheld, it holds
  // the main frame's CNotifyTarget here. Written on the user-interface thread only; read by
  // the GPS reader too.
  std::atomic<CNotifyTarget*> m_hNotifyWnd{nullptr};
  std::atomic<int> m_bPortOpen{0};
  LogFile m_logFile;
  NavMsg m_nav;
  TrackerMsg m_tracker;
  AdcMsg m_adc;
  char m_textRing[kTextRingLines][kTextRingLineSize];
  int m_nRingRead = 0;
  int m_nRingWrite = 0;
  SwVersionMsg m_swVersion;
  ClockStatusMsg m_clockStatus;
  // GpsClockNs() when the last valid fix (IsValidFix) was stored; 0: none
  // yet. Under the data lock; kept when the records are cleared, so a
  // receiver that lost its fix shows how long ago it had one.
  uint64_t m_lastFixNs = 0;

 private:
  // Closes the GPS port and waits for the reader to hand on a read it took
  // before the close. Not under the data lock (the reader needs it).
  void CloseReceiverPort();
  // Ends whatever feeds the store (caller holds the data lock): the records
  // are cleared once; nothing when nothing fed it.
  void EndSource();

  std::atomic<FeedSource> m_source{FeedSource::None};
  bool WriteLogBytes(const char* text);
  // Counts the lines of a text written whole or lost (as a reader of the file
  // counts lines: by their ends); the first loss is told to the window.
  void CountLogLines(bool written, uint32_t lines);
};

extern CGpsFeed* g_pGpsFeed;

// The dispatch, called by the GPS reader thread for every decoded message.
void OnDecodedMessage(uint32_t mid, const void* record, int32_t length);
// The same, with the time of the read that brought the message (the monotonic
// clock's nanoseconds, or the capture's time while one plays).
void OnDecodedMessageAt(uint32_t mid, const void* record, int32_t length, uint64_t timeNs);
// Nanoseconds on the monotonic clock the reads are timed by.
uint64_t GpsClockNs();
