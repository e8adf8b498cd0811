// What the GPS reader hands data to may go away while other threads still ask
// about it: a hub stopped while the status bar reads its counters, a publisher
// destroyed while it is still set for the reader.
#include <atomic>
#include <thread>

#include "gtest/gtest.h"
#include "link/mqtt_publisher.h"
#include "link/net_server.h"

namespace {

// The counters are read through the reader's hand-over while another thread
// starts and frees hubs; a read that found a hub must not outlive it (the
// address and thread sanitizer builds see the freed hub being read).
TEST(ReaderHandOver, HubCountersReadWhileHubsComeAndGo) {
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      NetHubStats stats;
      NetHubGetStats(stats);
      EXPECT_EQ(stats.clients, 0u);
      reads.fetch_add(1);
    }
  });
  for (int round = 0; round < 200; ++round) {
    ASSERT_EQ(NetHubStart(), 0u);
    NetHubStop();
  }
  done.store(true);
  reader.join();
  EXPECT_GT(reads.load(), 0);
  NetHubStats after;
  after.clients = 7;
  NetHubGetStats(after);
  EXPECT_EQ(after.clients, 0u) << "no hub: all counters zero";
}

// A publisher destroyed while still set for the reader unsets itself: the
// reader and the metrics endpoint find none instead of a freed one.
TEST(ReaderHandOver, DestroyedPublisherLeavesTheReader) {
  {
    MqttPublisher publisher(nullptr);
    MqttSetReceiverPublisher(&publisher);
    ASSERT_EQ(MqttReceiverPublisher(), &publisher);
  }
  EXPECT_EQ(MqttReceiverPublisher(), nullptr);
  EXPECT_EQ(MqttReadTap().publisher(), nullptr);
  MqttPublisherStats stats;
  EXPECT_FALSE(MqttGetPublisherStats(stats));
}

// Another publisher set in its place stays set when the first one goes.
TEST(ReaderHandOver, DestroyedPublisherLeavesAnotherInPlace) {
  MqttPublisher kept(nullptr);
  {
    MqttPublisher gone(nullptr);
    MqttSetReceiverPublisher(&gone);
    MqttSetReceiverPublisher(&kept);
  }
  EXPECT_EQ(MqttReceiverPublisher(), &kept);
  MqttSetReceiverPublisher(nullptr);
}

}  // namespace
