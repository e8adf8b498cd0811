// The publisher the GPS reader hands frames and records to: set and unset
// from any thread, held by the reader for one read at a time.
#include <atomic>
#include <thread>

#include "link/mqtt_publisher.h"

namespace {

// The publisher the reader passes frames to, and how many reader calls are
// inside it: setting another waits for them to leave.
std::atomic<MqttPublisher*> g_publisher{nullptr};
std::atomic<int> g_inside{0};

}  // namespace

void MqttSetReceiverPublisher(MqttPublisher* publisher) {
  g_publisher.store(publisher);
  while (g_inside.load() != 0) std::this_thread::yield();
}

MqttPublisher* MqttReceiverPublisher() { return g_publisher.load(); }

MqttReadTap::MqttReadTap() {
  if (g_publisher.load(std::memory_order_relaxed) == nullptr) return;
  g_inside.fetch_add(1);
  publisher_ = g_publisher.load();
  if (publisher_ == nullptr) g_inside.fetch_sub(1);
}

MqttReadTap::~MqttReadTap() {
  if (publisher_ == nullptr) return;
  publisher_->TapReadEnd();
  g_inside.fetch_sub(1);
}

bool MqttGetPublisherStats(MqttPublisherStats& stats) {
  g_inside.fetch_add(1);
  MqttPublisher* publisher = g_publisher.load();
  if (publisher != nullptr) publisher->GetStats(stats);
  g_inside.fetch_sub(1);
  return publisher != nullptr;
}
