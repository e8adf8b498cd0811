// CGpsFeed: the receiver data store and its dispatch.
#include "link/gps_feed.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "codec/render.h"
#include "link/capture_player.h"
#include "link/gps_session.h"
#include "link/message_counts.h"
#include "link/relay.h"
#include "navmath/position_stats.h"

CGpsFeed* g_pGpsFeed = nullptr;

namespace {

// The line the dispatch renders into, used under the data lock only. It holds
// the longest rendering.
char g_lineBuffer[kRenderBufferSize];

// How long a close waits for the reader to hand on the read it holds.
constexpr int kReadHandedOnMs = 2000;

// Copies a record into a member, never more than either side holds.
template <typename T>
void CopyRecord(T& member, const void* record, int32_t length) {
  size_t n = std::min(sizeof(T), static_cast<size_t>(std::max<int32_t>(length, 0)));
  std::memcpy(&member, record, n);
}

// Appends a line to the text ring, cut to a ring line. The caller holds the
// data lock.
void PushRingLine(CGpsFeed& feed, const char* text, size_t length) {
  size_t n = std::min<size_t>(length, kTextRingLineSize - 1);
  char* line = feed.m_textRing[feed.m_nRingWrite];
  std::memcpy(line, text, n);
  line[n] = '\0';
  feed.m_nRingWrite = (feed.m_nRingWrite + 1) % kTextRingLines;
}

}  // namespace

CGpsFeed::CGpsFeed() {
  g_pGpsFeed = nullptr;
  m_hNotifyWnd = nullptr;
  std::memset(&m_clockStatus, 0, sizeof m_clockStatus);
  std::memset(&m_nav, 0, sizeof m_nav);
  std::memset(&m_tracker, 0, sizeof m_tracker);
  std::memset(&m_swVersion, 0, sizeof m_swVersion);
  std::memset(&m_adc, 0, sizeof m_adc);
  std::memset(m_textRing, 0, sizeof m_textRing);
  m_bPortOpen = 0;
  m_nRingRead = 0;
  m_nRingWrite = 0;
  // The pointer is set before the reader thread starts, so the thread's start
  // publishes it; the relay comes first because it owns the data lock.
  if (RelayStart() == 0) g_pGpsFeed = this;
  GpsSessionStart();
}

CGpsFeed::~CGpsFeed() {
  const bool relayStarted = g_pGpsFeed == this;
  m_hNotifyWnd = nullptr;
  ClosePort();
  // The log is closed under the data lock, so it goes before the lock does.
  CloseLog();
  // The reader dispatches under the data lock: it stops before the relay
  // destroys that lock.
  GpsSessionStop();
  if (relayStarted) RelayStop();
  // Only now that no reader or relay thread runs: a reconnect under way reads
  // the pointer until its thread has stopped.
  g_pGpsFeed = nullptr;
}

uint32_t CGpsFeed::OpenPort(int port, int binaryBaud, int nmeaBaud, int resetToNmea) {
  // A capture playing in the port's place ends first (and closes the store).
  CapturePlayerStopActive();
  // The counts shown are those of this opening; no reader runs yet.
  ResetMessageCounts();
  {
    // What the receiver says from now on is a history of its own; told before
    // the reader can store its first message.
    DataLockGuard guard;
    if (CNotifyTarget* target = m_hNotifyWnd.load())
      target->PostRecordsCleared({true, GpsClockNs(), false, false});
  }
  uint32_t result = GpsOpenPort(port, binaryBaud, nmeaBaud, resetToNmea);
  if (result == 0) {
    m_source = FeedSource::Port;
    m_bPortOpen = 1;
  }
  return result;
}

uint32_t CGpsFeed::ClosePort() {
  // A capture playing in the port's place stops, and its end closes the store.
  CapturePlayerStopActive();
  CloseReceiverPort();
  DataLockGuard guard;
  EndSource();
  return 0;
}

void CGpsFeed::BeginCapture() {
  CapturePlayerStopActive();
  CloseReceiverPort();
  DataLockGuard guard;
  EndSource();
  m_source = FeedSource::Capture;
  GpsSetPlaying(true);
  m_bPortOpen = 1;
}

void CGpsFeed::EndCapture() {
  DataLockGuard guard;
  if (m_source == FeedSource::Capture) EndSource();
}

void CGpsFeed::CloseReceiverPort() {
  {
    DataLockGuard guard;
    GpsClosePort();
  }
  // A read the reader took just before the close is stored, logged and told
  // (under the data lock, free now) before the records are cleared: nothing
  // of the port comes after the clearing, and the log holds every frame a
  // capture of the session holds.
  GpsWaitReadHandled(kReadHandedOnMs);
}

void CGpsFeed::EndSource() {
  const bool wasOpen = m_bPortOpen.exchange(0) != 0;
  const FeedSource was = m_source.exchange(FeedSource::None);
  if (was == FeedSource::None && !wasOpen) return;
  if (was == FeedSource::Capture) GpsSetPlaying(false);
  ClearRecords({});
}

void CGpsFeed::ClearRecords(const CNotifyTarget::RecordsCleared& what) {
  std::memset(&m_nav, 0, sizeof m_nav);
  std::memset(&m_tracker, 0, sizeof m_tracker);
  if (CNotifyTarget* target = m_hNotifyWnd.load()) target->PostRecordsCleared(what);
}

uint32_t CGpsFeed::SendCommand(uint32_t mid, const void* record, int32_t length) {
  return GpsSendMessage(mid, record, length);
}

uint32_t CGpsFeed::SendReset(uint8_t resetConfig) {
  InitCmd cmd{};
  cmd.resetConfig = resetConfig;
  return SendCommand(MID_INIT, &cmd, sizeof cmd);
}

void CGpsFeed::SetNotifyWindow(CNotifyTarget* target) { m_hNotifyWnd = target; }

const char* CGpsFeed::NextTextLine() {
  if (m_bPortOpen == 0 || m_nRingRead == m_nRingWrite) return nullptr;
  const char* line = m_textRing[m_nRingRead];
  m_nRingRead = (m_nRingRead + 1) % kTextRingLines;
  return line;
}

uint64_t GpsClockNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void OnDecodedMessage(uint32_t mid, const void* record, int32_t length) {
  OnDecodedMessageAt(mid, record, length, GpsClockNs());
}

void OnDecodedMessageAt(uint32_t mid, const void* record, int32_t length, uint64_t timeNs) {
  CGpsFeed* feed = g_pGpsFeed;
  if (feed == nullptr || record == nullptr) return;
  RelayMessage(mid, record, length);
  DataLockGuard guard;
  if (feed->m_logFile.IsOpen() && RenderMessageText(mid, record, length, g_lineBuffer) == 0)
    feed->WriteLogLine(g_lineBuffer);
  switch (mid) {
    case MID_NAV:
      CopyRecord(feed->m_nav, record, length);
      if (IsValidFix(feed->m_nav, false)) feed->m_lastFixNs = GpsClockNs();
      break;
    case MID_TRACKER: CopyRecord(feed->m_tracker, record, length); break;
    case MID_SW_VERSION: {
      int32_t n = std::clamp<int32_t>(length, 0, sizeof feed->m_swVersion.text - 1);
      std::memcpy(feed->m_swVersion.text, record, static_cast<size_t>(n));
      feed->m_swVersion.text[n] = '\0';
      break;
    }
    case MID_CLOCK_STATUS: CopyRecord(feed->m_clockStatus, record, length); break;
    case MID_ERROR: {
      // Shown in the Text tab: its rendered text becomes the next ring line.
      if (RenderMessageText(mid, record, length, g_lineBuffer) == 0)
        PushRingLine(*feed, g_lineBuffer, std::strlen(g_lineBuffer));
      break;
    }
    case MID_ADC: {
      // One reading or ten in a row: keep the latest.
      constexpr int32_t kReading = sizeof(AdcMsg);
      if (length >= kReading) {
        const auto* bytes = static_cast<const uint8_t*>(record);
        std::memcpy(&feed->m_adc, bytes + (length / kReading - 1) * kReading, sizeof(AdcMsg));
      }
      break;
    }
    case MID_DEV_TEXT:
      PushRingLine(*feed, static_cast<const char*>(record),
                   static_cast<size_t>(std::max<int32_t>(length, 0)));
      break;
    default: break;
  }
  if (CNotifyTarget* target = feed->m_hNotifyWnd.load()) target->PostGpsMessage(mid, timeNs, *feed);
}
