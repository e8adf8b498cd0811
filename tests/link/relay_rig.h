// The AUX relay on real pseudo-terminals: COM1 is the receiver (the test writes
// what it sends and reads the commands it gets), COM2 the AUX client. The
// receiver link runs as the program runs it, through CGpsFeed.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "link/gps_feed.h"
#include "link/relay.h"
#include "tests/support/pty_device.h"

namespace relaytest {

using testsupport::AsString;
using testsupport::Bytes;
using testsupport::TextPayload;

inline void Put16(Bytes& b, uint32_t v) { testsupport::PutBe(b, v, 2); }
inline void Put32(Bytes& b, uint32_t v) { testsupport::PutBe(b, v, 4); }

// Payloads as the receiver sends them (MID first).
inline Bytes NavPayload(uint32_t tow, uint8_t mode2 = 0x12) {
  Bytes p = {2};
  Put32(p, static_cast<uint32_t>(-2684419));
  Put32(p, static_cast<uint32_t>(-4312700));
  Put32(p, 3843949);
  Put16(p, 16);
  Put16(p, static_cast<uint32_t>(-24) & 0xFFFF);
  Put16(p, 3);
  p.push_back(0x04);  // 3D fix
  p.push_back(6);     // HDOP 1.2
  p.push_back(mode2);
  Put16(p, 1200);
  Put32(p, tow);
  p.push_back(7);
  for (uint8_t prn : {3, 6, 9, 12, 15, 18, 21, 0, 0, 0, 0, 0}) p.push_back(prn);
  return p;
}

inline Bytes TrackerPayload(uint32_t tow) {
  Bytes p = {4};
  Put16(p, 1200);
  Put32(p, tow);
  p.push_back(12);
  for (int k = 0; k < 12; ++k) {
    p.push_back(static_cast<uint8_t>(k * 2 + 1));
    p.push_back(static_cast<uint8_t>(k * 20));
    p.push_back(static_cast<uint8_t>(k * 15));
    Put16(p, 0xBF);
    for (int i = 0; i < 10; ++i) p.push_back(static_cast<uint8_t>(30 + k + i % 3));
  }
  return p;
}

inline Bytes RawTrackerPayload() {
  Bytes p = {5};
  for (int i = 1; i < 51; ++i) p.push_back(static_cast<uint8_t>(i * 3));
  return p;
}

inline Bytes ClockStatusPayload() {
  Bytes p = {7};
  Put16(p, 1200);
  Put32(p, 123456);
  p.push_back(8);
  Put32(p, 96123);
  Put32(p, 125000);
  Put32(p, 1234560);
  return p;
}

inline Bytes InitPayload(uint8_t config) {
  Bytes p(25, 0);
  p[0] = 128;
  p[24] = config;
  return p;
}

inline std::string Frame(const Bytes& payload) { return AsString(testsupport::MakeFrame(payload)); }
// The relay's answers.
inline std::string Ack(uint8_t mid) { return Frame({11, mid}); }
inline std::string Nak(uint8_t mid) { return Frame({12, mid}); }

class CountingTarget : public CNotifyTarget {
 public:
  void PostGpsData(uint32_t mid) override { count[mid & 0xFF].fetch_add(1); }
  int Count(uint32_t mid) const { return count[mid & 0xFF].load(); }
  std::array<std::atomic<int>, 256> count{};
};

// The receiver link with the GPS port open on COM1; the AUX port (COM2) is
// opened by the test.
class RelayRig : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gps_.ok());
    ASSERT_TRUE(aux_.ok());
    feed_ = std::make_unique<CGpsFeed>();
    ASSERT_EQ(g_pGpsFeed, feed_.get()) << "the relay did not start";
    feed_->SetNotifyWindow(&target_);
    ASSERT_EQ(feed_->OpenPort(1, 57600, 4800, 0), 0u);
    // The switch to binary: not part of what these tests look at.
    ASSERT_TRUE(gps_.ReadUntilContains("\r\n"));
    gps_.Consume();
  }

  void TearDown() override { feed_.reset(); }

  void OpenAux(int nmea = 0) { ASSERT_EQ(RelayOpenPort(2, 57600, nmea), 0u); }

  // Waits until the client has received exactly `expected` (nothing more
  // arrives before it is complete) and consumes it.
  void ExpectClientGets(const std::string& expected) {
    EXPECT_TRUE(aux_.ReadUntilSize(expected.size()));
    std::string got = aux_.Consume();
    EXPECT_EQ(got, expected) << "client received " << got.size() << " bytes, expected "
                             << expected.size();
  }
  void ExpectReceiverGets(const std::string& expected) {
    EXPECT_TRUE(gps_.ReadUntilSize(expected.size()));
    std::string got = gps_.Consume();
    EXPECT_EQ(got, expected);
  }

  testsupport::PortFolder folder_;
  testsupport::PtyDevice gps_{folder_, 1};
  testsupport::PtyDevice aux_{folder_, 2};
  CountingTarget target_;
  std::unique_ptr<CGpsFeed> feed_;
};

}  // namespace relaytest
