// CNotifyQueue: carries the receiver threads' news to the GUI thread.
//
// A reader thread only takes our own lock, appends a small value and, when
// the queue was empty, writes to an eventfd; the GUI thread's socket notifier
// wakes and hands the items to the handler one by one. No Qt object is made or
// touched off the GUI thread, and every hand-off is one the race checker sees.
// Items are handled also while a modal dialog runs its own loop, in order.
#pragma once

#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "link/gps_feed.h"

class QSocketNotifier;

class CNotifyQueue : public QObject {
 public:
  enum class Kind { GpsData, WaitCursorOn, WaitCursorOff, LogWriteFailed, RecordsCleared };
  struct Item {
    Kind kind = Kind::GpsData;
    uint32_t mid = 0;  // GpsData: the message id of the record just stored
    std::string text;  // LogWriteFailed: the system's reason
    // GpsData: the message with its time and record (timeNs 0 and no record
    // when only the id was posted).
    GpsMessageCopy message{};
    CNotifyTarget::RecordsCleared cleared{};  // RecordsCleared
  };
  using Handler = std::function<void(const Item&)>;

  // Made on the GUI thread; `handler` runs there.
  explicit CNotifyQueue(Handler handler, QObject* parent = nullptr);
  ~CNotifyQueue() override;
  CNotifyQueue(const CNotifyQueue&) = delete;
  CNotifyQueue& operator=(const CNotifyQueue&) = delete;

  // Any thread. Never blocks on the GUI thread.
  void Post(Item item);
  void PostGpsData(uint32_t mid) { Post(Item{Kind::GpsData, mid, {}, {mid, 0, {}, {}}, {}}); }
  // GUI thread: handles what is queued now (also run by the notifier).
  void Drain();
  // Any thread: items posted and not yet handled.
  size_t Pending();

 private:
  bool Pop(Item& item);

  int m_fd = -1;
  QSocketNotifier* m_notifier = nullptr;
  Handler m_handler;
  std::mutex m_lock;
  std::deque<Item> m_items;
};
