// Test helpers for the pages: a real receiver data store whose GPS port is a
// pseudo-terminal in a temporary ports folder, settings in a temporary
// XDG_CONFIG_HOME, and a notification path like the frame's (the message id
// queued by the reader, handled on the GUI thread by UpdateAllViews).
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/notify_queue.h"
#include "codec/encoder.h"
#include "link/gps_feed.h"
#include "link/relay.h"
#include "tests/support/pty_device.h"
#include "views/feed_doc.h"

namespace viewtest {

// Settings go to a folder of their own, never to the user's profile. Call before
// the QApplication exists.
inline void UseTemporaryProfile(const testsupport::TempDir& dir) {
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
}

// Stands in for the frame's notification handling: the reader thread queues,
// the GUI thread tells the views.
class NotifyBridge : public CNotifyTarget {
 public:
  explicit NotifyBridge(CFeedDoc* doc)
      : m_queue([doc](const CNotifyQueue::Item& item) {
          if (item.kind == CNotifyQueue::Kind::GpsData)
            doc->UpdateAllViews(nullptr, static_cast<int>(item.mid));
        }) {}
  void PostGpsData(uint32_t mid) override { m_queue.PostGpsData(mid); }
  // Handles what is queued now, without waiting for the wake-up.
  void Drain() { m_queue.Drain(); }

 private:
  CNotifyQueue m_queue;
};

// The receiver link with its GPS port open on a pseudo-terminal linked as COM1.
class OpenFeed {
 public:
  OpenFeed() : m_device(m_folder, 1) {}
  bool Open() { return m_device.ok() && m_feed.OpenPort(1, 38400, 4800, 0) == 0; }
  void Close() { m_feed.ClosePort(); }
  CGpsFeed& feed() { return m_feed; }
  testsupport::PtyDevice& device() { return m_device; }

  // What the reader thread does with a decoded record: store it under the data lock.
  static void Store(uint32_t mid, const void* record, int32_t length) {
    OnDecodedMessage(mid, record, length);
  }
  static void StoreText(const std::string& text) {
    Store(MID_DEV_TEXT, text.data(), static_cast<int32_t>(text.size()));
  }
  // Sends a record from the receiver's side of the line, as a frame.
  bool SendFrame(uint32_t mid, const void* record, int32_t length) {
    uint8_t frame[kFrameBufferSize];
    int32_t n = 0;
    if (EncodeMessage(mid, record, length, frame, n) != 0) return false;
    return m_device.Write(frame, static_cast<size_t>(n));
  }

 private:
  testsupport::PortFolder m_folder;
  testsupport::PtyDevice m_device;
  CGpsFeed m_feed;
};

}  // namespace viewtest
