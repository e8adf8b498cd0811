// The hand-off from the reader threads to the GUI thread: nothing lost, order
// kept per thread, and items keep coming while a handler runs a modal loop.
#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>
#include <vector>

#include "app/notify_queue.h"
#include "gui/gui_kit.h"

class NotifyQueueTest : public QObject {
  Q_OBJECT

 private slots:
  // Two threads post at full speed: every item arrives once, each thread's in
  // the order it posted them, and the queue ends empty.
  void everyItemArrivesInOrder() {
    constexpr uint32_t kPerThread = 20000;
    std::vector<uint32_t> next(2, 0);
    uint32_t outOfOrder = 0;
    uint32_t handled = 0;
    CNotifyQueue queue([&](const CNotifyQueue::Item& item) {
      const uint32_t thread = item.mid >> 24;
      const uint32_t n = item.mid & 0xFFFFFF;
      if (n != next[thread]) ++outOfOrder;
      next[thread] = n + 1;
      ++handled;
    });
    std::vector<std::thread> readers;
    for (uint32_t t = 0; t < 2; ++t) {
      readers.emplace_back([&queue, t] {
        for (uint32_t n = 0; n < kPerThread; ++n) queue.PostGpsData((t << 24) | n);
      });
    }
    QTRY_COMPARE_WITH_TIMEOUT(handled, 2 * kPerThread, 60000);
    for (auto& r : readers) r.join();
    QCOMPARE(outOfOrder, 0u);
    QCOMPARE(queue.Pending(), size_t{0});
  }

  // A handler that opens a modal loop (a message box does) still sees the
  // items posted meanwhile, in order, and the outer drain finds nothing left.
  void itemsArriveUnderAModalLoop() {
    std::vector<uint32_t> seen;
    bool nestedSawSecond = false;
    CNotifyQueue* queuePtr = nullptr;
    CNotifyQueue queue([&](const CNotifyQueue::Item& item) {
      seen.push_back(item.mid);
      if (item.mid == 1) {
        QEventLoop modal;
        std::thread reader([queuePtr] {
          queuePtr->PostGpsData(2);
          queuePtr->Post({CNotifyQueue::Kind::LogWriteFailed, 3, "No space left on device"});
        });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
          if (seen.size() == 3) modal.quit();
        });
        poll.start(5);
        QTimer::singleShot(60000, &modal, &QEventLoop::quit);
        modal.exec();
        reader.join();
        nestedSawSecond = seen.size() == 3;
      }
    });
    queuePtr = &queue;
    std::thread([&queue] { queue.PostGpsData(1); }).join();
    QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= 3, 60000);
    QVERIFY(nestedSawSecond);
    QCOMPARE(seen, (std::vector<uint32_t>{1, 2, 3}));
  }

  // Drain on demand handles what is there without the wake-up.
  void drainHandlesWithoutTheEventLoop() {
    int handled = 0;
    CNotifyQueue queue([&](const CNotifyQueue::Item&) { ++handled; });
    std::thread([&queue] {
      for (uint32_t n = 0; n < 5; ++n) queue.PostGpsData(n);
    }).join();
    QCOMPARE(queue.Pending(), size_t{5});
    queue.Drain();
    QCOMPARE(handled, 5);
    QCOMPARE(queue.Pending(), size_t{0});
  }
};

MIRAVO_GUI_TEST_MAIN(NotifyQueueTest)
#include "notify_queue_test.moc"
