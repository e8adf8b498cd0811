// The relay under a misbehaving client and a busy receiver: nothing on the AUX
// side may stall the GPS side, crash the relay, or keep it from stopping.
#include <atomic>
#include <random>
#include <thread>

#include "relay_rig.h"

using namespace relaytest;

namespace {

// Writes receiver frames on the GPS side until told to stop.
class ReceiverFeeder {
 public:
  explicit ReceiverFeeder(testsupport::PtyDevice& gps) : gps_(gps) {
    thread_ = std::thread([this] {
      for (uint32_t i = 0; !stop_.load(); ++i) {
        std::string burst = Frame(NavPayload(i * 100)) + Frame(TrackerPayload(i * 100));
        gps_.Write(burst.data(), burst.size());
        sent_.fetch_add(1);
        std::this_thread::sleep_for(
            std::chrono::milliseconds(1));  // a steady stream, not a measurement
      }
    });
  }
  ~ReceiverFeeder() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int sent() const { return sent_.load(); }

 private:
  testsupport::PtyDevice& gps_;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

TEST_F(RelayRig, ClientThatStopsReadingNeverBlocksTheGpsSide) {
  OpenAux();
  // The client reads nothing: far more than the line and the relay can hold.
  const int kFrames = 3000;
  std::string burst;
  for (int i = 0; i < 100; ++i) burst += Frame(TrackerPayload(static_cast<uint32_t>(i)));
  for (int i = 0; i < kFrames / 100; ++i) ASSERT_TRUE(gps_.Write(burst.data(), burst.size()));
  EXPECT_TRUE(testsupport::WaitFor([&] { return target_.Count(4) == kFrames; }, 30000))
      << "only " << target_.Count(4) << " of " << kFrames << " notifications";

  // Once the client reads again, new messages reach it.
  std::string marker = Frame(TextPayload(255, "still here"));
  EXPECT_TRUE(testsupport::WaitFor(
      [&] {
        gps_.Write(marker.data(), marker.size());
        bool got = aux_.ReadUntilContains(marker, 200);
        aux_.Consume();
        return got;
      },
      30000));
}

TEST_F(RelayRig, ClientFloodingGarbageNeverCrashesTheRelay) {
  OpenAux();
  ReceiverFeeder feeder(gps_);
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes junk(4096);
  for (int round = 0; round < 64; ++round) {
    for (size_t i = 0; i < junk.size(); ++i) {
      // Now and then a start pair, so the relay's receiver goes deep into frames.
      junk[i] = static_cast<uint8_t>(byte(rng));
      if (i % 97 == 0) junk[i] = 0xA0;
      if (i % 97 == 1) junk[i] = 0xA2;
    }
    ASSERT_TRUE(aux_.Write(junk));
    aux_.ReadAvailable();
    aux_.Consume();
  }
  // A good poll is still answered once the garbage has passed; a frame in
  // progress may swallow the first few, so ask until it is.
  std::string ack = Ack(132);
  EXPECT_TRUE(testsupport::WaitFor(
      [&] {
        aux_.WriteFrame({132, 0});
        return aux_.ReadUntilContains(ack, 100);
      },
      20000));
  int before = target_.Count(2);
  EXPECT_TRUE(testsupport::WaitFor([&] { return target_.Count(2) > before + 10; }));
  feeder.Stop();
}

TEST_F(RelayRig, OpenAndCloseTheAuxPortWhileDataFlow) {
  ReceiverFeeder feeder(gps_);
  std::atomic<bool> stopReading{false};
  std::thread client([&] {
    while (!stopReading.load()) {
      aux_.ReadAvailable();
      aux_.Consume();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(RelayOpenPort(2, 57600, i % 3 == 2), 0u) << i;
    if (i % 2 == 0) aux_.WriteFrame({132, 0});
    if (i % 5 == 0) {
      EXPECT_EQ(RelayReopenPort(), 0u) << i;
    }
    EXPECT_EQ(RelayClosePort(), 0u) << i;
  }
  EXPECT_EQ(RelayClosePort(), ERR_COMM) << "already closed";
  EXPECT_EQ(RelayReopenPort(), ERR_COMM) << "a closed port stays closed";
  stopReading = true;
  client.join();

  // Still relaying afterwards.
  OpenAux();
  std::string marker = Frame(TextPayload(255, "after the storm"));
  EXPECT_TRUE(testsupport::WaitFor([&] {
    gps_.Write(marker.data(), marker.size());
    return aux_.ReadUntilContains(marker, 200);
  }));
  feeder.Stop();
}

}  // namespace
