#include "app/notify_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

CNotifyQueue::CNotifyQueue(Handler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)) {
  m_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_fd < 0) {
    // Without a wake-up the queue is still drained by the frame's refresh.
    std::fprintf(stderr, "miravo: eventfd: %s; notifications wait for the next refresh\n",
                 std::strerror(errno));
    return;
  }
  m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, [this] { Drain(); });
}

CNotifyQueue::~CNotifyQueue() {
  delete m_notifier;
  if (m_fd >= 0) close(m_fd);
}

void CNotifyQueue::Post(Item item) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    wake = m_items.empty();
    m_items.push_back(std::move(item));
  }
  // One wake-up per batch: the GUI thread takes everything queued when it wakes.
  if (wake && m_fd >= 0) {
    const uint64_t one = 1;
    ssize_t n;
    do n = write(m_fd, &one, sizeof one);
    while (n < 0 && errno == EINTR);
  }
}

bool CNotifyQueue::Pop(Item& item) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_items.empty()) return false;
  item = std::move(m_items.front());
  m_items.pop_front();
  return true;
}

void CNotifyQueue::Drain() {
  if (m_fd >= 0) {
    uint64_t count;
    while (read(m_fd, &count, sizeof count) < 0 && errno == EINTR) {}
  }
  // One at a time: a handler that opens a modal dialog drains the rest from
  // the dialog's loop, in order, and this loop then finds the queue empty.
  Item item;
  while (Pop(item)) m_handler(item);
}

size_t CNotifyQueue::Pending() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_items.size();
}
