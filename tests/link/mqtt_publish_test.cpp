// The MQTT publisher's parts that need no broker: its address and QoS options,
// the reader's queue, and JSON that stays valid whatever the numbers.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "link/mqtt_json.h"
#include "link/mqtt_publisher.h"
#include "link/mqtt_queue.h"
#include "link/mqtt_spec.h"
#include "tests/support/json_check.h"

namespace {

using testsupport::IsValidJson;
using testsupport::JsonMembers;

TEST(MqttSpec, AddressesAreReadOrRefusedWithAReason) {
  struct Case {
    const char* text;
    bool ok;
    bool tls;
    const char* user;
    const char* host;
    int port;
    const char* prefix;
    // Only a word of the refusal reason is checked, so the wording around it may change.
    const char* why;  // part of the reason when refused
  };
  const Case cases[] = {
      {"mqtt://broker/lab/rx07", true, false, "", "broker", 1883, "lab/rx07", ""},
      {"mqtt://alice@10.1.2.3:1884/a", true, false, "alice", "10.1.2.3", 1884, "a", ""},
      {"mqtts://broker.example/x/y/z", true, true, "", "broker.example", 8883, "x/y/z", ""},
      {"mqtt://[::1]:2000/v6", true, false, "", "::1", 2000, "v6", ""},
      {"mqtt://[::1]/v6", true, false, "", "::1", 1883, "v6", ""},
      {"tcp://broker/lab", false, false, "", "", 0, "", "mqtt://"},
      {"mqtt://broker", false, false, "", "", 0, "", "prefix"},
      {"mqtt://broker/", false, false, "", "", 0, "", "prefix"},
      {"mqtt://broker/a//b", false, false, "", "", 0, "", "prefix"},
      {"mqtt://broker/a/+", false, false, "", "", 0, "", "prefix"},
      {"mqtt://broker/a/", false, false, "", "", 0, "", "prefix"},
      {"mqtt:///lab", false, false, "", "", 0, "", "host"},
      {"mqtt://broker:0/lab", false, false, "", "", 0, "", "port"},
      {"mqtt://broker:/lab", false, false, "", "", 0, "", "port"},
      {"mqtt://broker:12ab/lab", false, false, "", "", 0, "", "port"},
      {"mqtt://alice:pw@broker/lab", false, false, "", "", 0, "", "no password"},
      {"mqtt://@broker/lab", false, false, "", "", 0, "", "user"},
      {"mqtt://[::1/lab", false, false, "", "", 0, "", "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MqttPublishSpec spec;
    std::string why;
    // ASSERT inside the loop ends the whole test at the first case that parses wrongly.
    ASSERT_EQ(MqttParseUrl(c.text, spec, why), c.ok) << why;
    if (!c.ok) {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      continue;
    }
    EXPECT_EQ(spec.tls, c.tls);
    EXPECT_EQ(spec.user, c.user);
    EXPECT_EQ(spec.host, c.host);
    EXPECT_EQ(spec.port, c.port);
    EXPECT_EQ(spec.prefix, c.prefix);
    // Written back as read, port included.
    MqttPublishSpec again;
    // The formatted URL is compared rather than the fields, so the defaulted port must be written
    // out and read back the same.
    ASSERT_TRUE(MqttParseUrl(MqttFormatUrl(spec).c_str(), again, why)) << MqttFormatUrl(spec);
    EXPECT_EQ(MqttFormatUrl(again), MqttFormatUrl(spec));
  }
}

// One digit sets all three streams; name=value pairs set only the streams they name; values above
// 2, unknown names, an empty text and a trailing comma are refused.
TEST(MqttSpec, QualityOfServicePerStream) {
  struct Case {
    const char* text;
    bool ok;
    int frames, fix, sky;
  };
  // With "fix=1" only fix changes; frames keeps its default of 1 and sky its 0.
  const Case cases[] = {
      {"2", true, 2, 2, 2},
      {"0", true, 0, 0, 0},
      {"fix=1", true, 1, 1, 0},
      {"sky=2,frames=0", true, 0, 0, 2},
      {"3", false, 1, 0, 0},
      {"fix=3", false, 1, 0, 0},
      {"fix=1,moon=1", false, 1, 0, 0},
      {"", false, 1, 0, 0},
      {"fix=1,", false, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MqttPublishSpec spec;  // frames 1, fix 0, sky 0
    std::string why;
    // The refused rows expect 1, 0, 0, which are the defaults, so they check both the refusal and
    // that nothing was written.
    EXPECT_EQ(MqttParseQos(c.text, spec, why), c.ok);
    // A refused text changes nothing.
    EXPECT_EQ(spec.framesQos, c.frames);
    EXPECT_EQ(spec.fixQos, c.fix);
    EXPECT_EQ(spec.skyQos, c.sky);
  }
}

// A password file wins over the environment variable, only its first line is used with the CR LF
// stripped, and a missing file is an error.
TEST(MqttSpec, PasswordFromTheFileBeforeTheVariable) {
  char dir[] = "/tmp/mqtt_pw_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/pw";
  FILE* out = std::fopen(file.c_str(), "w");
  ASSERT_NE(out, nullptr);
  // The CR before the newline must not end up in the password.
  std::fputs("from-file\r\nsecond line\n", out);
  std::fclose(out);
  setenv(kMqttPasswordVariable, "from-variable", 1);
  MqttPublishSpec spec;
  std::string password, why;
  // Without a password file, the variable is used.
  ASSERT_TRUE(MqttReadPassword(spec, password, why));
  EXPECT_EQ(password, "from-variable");
  spec.passwordFile = file;
  ASSERT_TRUE(MqttReadPassword(spec, password, why));
  EXPECT_EQ(password, "from-file");
  spec.passwordFile = std::string(dir) + "/missing";
  // The variable is still set, yet a missing file fails instead of falling back to it.
  EXPECT_FALSE(MqttReadPassword(spec, password, why));
  EXPECT_NE(why.find(std::strerror(ENOENT)), std::string::npos) << why;
  // The variable is removed so later tests in the same process do not see it.
  unsetenv(kMqttPasswordVariable);
  std::remove(file.c_str());
  rmdir(dir);
}

// Each entry is two 10-byte pieces plus a 4-byte length, 24 bytes in all; two take 48 of the 64,
// and a third would need 72.
TEST(MqttQueue, EntriesComeOutWholeAcrossTheWrapAndAFullQueueRefuses) {
  MqttQueue queue(64);
  std::vector<uint8_t> out;
  EXPECT_FALSE(queue.Pop(out));
  // 4 bytes of length and 20 of entry each: two fit, the third does not.
  for (int round = 0; round < 20; ++round) {
    // A different letter each round makes a byte left from an earlier round show up.
    std::string a(10, static_cast<char>('a' + round % 26)),
        b(10, static_cast<char>('A' + round % 26));
    // Push joins the pieces into one entry; Pop gives them back as one run of bytes.
    const MqttQueue::Piece two[2] = {{a.data(), 10}, {b.data(), 10}};
    ASSERT_TRUE(queue.Push(two, 2));
    ASSERT_TRUE(queue.Push(two, 2));
    EXPECT_FALSE(queue.Push(two, 2)) << round;
    ASSERT_TRUE(queue.Pop(out));
    EXPECT_EQ(std::string(out.begin(), out.end()), a + b);
    ASSERT_TRUE(queue.Pop(out));
    EXPECT_EQ(std::string(out.begin(), out.end()), a + b);
    // After both pops the queue is empty again, ready for the next round.
    EXPECT_FALSE(queue.Pop(out));
  }
}

// One writer and one reader at once: every entry that was taken comes out,
// intact and in order.
TEST(MqttQueue, WriterAndReaderOnTwoThreads) {
  MqttQueue queue(1024);
  constexpr uint32_t kEntries = 200000;
  std::vector<uint32_t> taken;
  std::thread writer([&] {
    for (uint32_t i = 0; i < kEntries; ++i) {
      // The body carries i, ~i and i * 7, and its length (4, 8 or 12 by i % 3) lets the reader
      // check both size and content.
      uint32_t body[3] = {i, ~i, i * 7};
      const MqttQueue::Piece piece = {body, static_cast<uint32_t>(4 + 4 * (i % 3))};
      // Only the writer thread touches taken; it is read after the join.
      if (queue.Push(&piece, 1)) taken.push_back(i);
    }
  });
  std::atomic<bool> done{false};
  std::vector<uint32_t> seen;
  std::thread reader([&] {
    std::vector<uint8_t> out;
    for (;;) {
      // Looked at before the pop: once the writer is done, an empty queue is the end.
      const bool last = done.load();
      if (!queue.Pop(out)) {
        if (last) return;
        std::this_thread::yield();
        continue;
      }
      uint32_t body[3] = {};
      // At most 12 bytes are copied whatever size came out, so a wrong size cannot overrun body.
      std::memcpy(body, out.data(), std::min<size_t>(out.size(), sizeof body));
      const uint32_t i = body[0];
      EXPECT_EQ(out.size(), 4 + 4 * (i % 3));
      if (out.size() >= 8) {
        EXPECT_EQ(body[1], ~i);
      }
      if (out.size() >= 12) {
        EXPECT_EQ(body[2], i * 7);
      }
      seen.push_back(i);
    }
  });
  // The writer is joined before done is set, so done being true means every push has returned.
  writer.join();
  done = true;
  reader.join();
  // Equal vectors mean no accepted entry was lost, duplicated or reordered.
  EXPECT_EQ(seen, taken);
}

// The reader's tap with no broker at all: nothing is queued while frames are
// not asked for, and a publisher stopped says "off".
TEST(MqttPublisher, TapAndStatsWithoutABroker) {
  MqttPublisherStats stats;
  MqttPublisher publisher(nullptr);
  MqttPublisherOptions options;
  std::string why;
  // Port 1 on loopback: refused at once, so the publisher keeps trying.
  ASSERT_TRUE(MqttParseUrl("mqtt://127.0.0.1:1/test/rx", options.spec, why));
  options.queueBytes = 4096;
  ASSERT_TRUE(publisher.Start(options, why)) << why;
  // Start gives each run a 16-character run id.
  EXPECT_EQ(publisher.RunId().size(), 16u);
  ASSERT_TRUE(GpsAddTap(&publisher));
  NavMsg nav{};
  // Far more records than the queue holds while the thread may be busy: each
  // is either queued (and then dropped, the broker being away) or refused.
  constexpr int kRecords = 5000;
  for (int i = 0; i < kRecords; ++i) {
    publisher.OnMessage(MID_NAV, &nav, sizeof nav, 0);
  }
  publisher.Stop();
  publisher.GetStats(stats);
  // After Stop the state is Off, nothing was published, and each record was counted once, either
  // as dropped or as refused by a full queue.
  EXPECT_EQ(stats.state, MqttState::Off);
  EXPECT_EQ(stats.published, 0u);
  EXPECT_EQ(stats.dropped + stats.queueFull, static_cast<uint64_t>(kRecords));
}

// Each start is a run of its own: what the last run dropped or could not
// queue is not counted again.
TEST(MqttPublisher, CountersStartFromZeroOnEveryStart) {
  // The same publisher object is started twice, so any count left over from the first run would
  // show in the second.
  MqttPublisher publisher(nullptr);
  MqttPublisherOptions options;
  std::string why;
  ASSERT_TRUE(MqttParseUrl("mqtt://127.0.0.1:1/test/rx", options.spec, why));
  options.queueBytes = 4096;
  NavMsg nav{};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(publisher.Start(options, why)) << why;
    const MqttPublisherStats fresh = publisher.Stats();
    // The counters are unsigned, so a zero sum means each one is zero.
    EXPECT_EQ(fresh.published + fresh.dropped + fresh.queueFull + fresh.reconnects, 0u);
    for (int i = 0; i < 2000; ++i) publisher.OnMessage(MID_NAV, &nav, sizeof nav, 0);
    publisher.Stop();
    const MqttPublisherStats after = publisher.Stats();
    // Exactly 2000 in the second run too, not 4000: the first run's counts were not carried over.
    EXPECT_EQ(after.dropped + after.queueFull, 2000u);
  }
}

// NaN and the infinities become null; other values print in their shortest form, such as 0 for
// zero and 1e+300.
TEST(MqttJson, NumbersThatAreNotFiniteBecomeNull) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* json;
  };
  const Case cases[] = {{nan, "null"},    {inf, "null"}, {-inf, "null"},   {1.5, "1.5"},
                        {-0.25, "-0.25"}, {0, "0"},      {1e300, "1e+300"}};
  for (const Case& c : cases) EXPECT_EQ(MqttJsonNumber(c.value), c.json);
}

TEST(MqttJson, FixAndSkyAreValidForAnyRecord) {
  NavMsg zero{};  // the earth's centre: no latitude to speak of
  NavMsg far{};
  // Each field is set to an extreme of its type so the converted numbers are pushed to their
  // limits.
  far.x = far.y = far.z = 2147483647;
  far.vx = far.vy = far.vz = -32768;
  far.mode1 = 0xFF;
  far.mode2 = 0xFF;
  far.hdop = 255;
  far.week = 65535;
  far.tow = 4294967295u;
  far.svCount = 255;
  for (const NavMsg& nav : {zero, far}) {
    const std::string json = MqttFixJson(nav);
    EXPECT_TRUE(IsValidJson(json)) << json;
    auto members = JsonMembers(json);
    // Every key must appear exactly once in the fix JSON for both records.
    for (const char* key : {"week", "tow", "utc", "lat", "lon", "alt", "speed", "heading", "mode",
                            "mode1", "mode2", "hdop", "sats", "prn"})
      EXPECT_EQ(members.count(key), 1u) << key << " in " << json;
  }
  TrackerMsg tracker{};
  tracker.channelCount = 200;  // more than the record holds: its 12 are written
  for (int i = 0; i < 12; ++i) {
    tracker.channel[i].svid = static_cast<uint8_t>(i + 1);
    // A raw azimuth of 240 must come out as 360 and a raw elevation of 180 as 90, as the expected
    // string below shows.
    tracker.channel[i].azimuth = 240;
    tracker.channel[i].elevation = 180;
    for (uint8_t& c : tracker.channel[i].cno) c = 45;
  }
  const std::string sky = MqttSkyJson(tracker);
  EXPECT_TRUE(IsValidJson(sky)) << sky;
  // Channels are numbered from 1, so the twelfth channel is "ch":12.
  EXPECT_NE(sky.find("{\"ch\":12,\"sv\":12,\"state\":0,\"az\":360,\"el\":90,\"cno\":45}"),
            std::string::npos)
      << sky;
  // No channel beyond the record's 12 is written, whatever channelCount says.
  EXPECT_EQ(sky.find("\"ch\":13"), std::string::npos);
}

TEST(MqttJson, StatusIsValidWhateverThePortIsCalled) {
  MqttStatusFigures figures;
  // The quote, backslash, newline and control byte must all be escaped for the status JSON to stay
  // valid.
  figures.port = "COM\"3\\\n\x01";
  figures.framesPerSecond = std::numeric_limits<double>::quiet_NaN();
  figures.dropped = 7;
  const std::string json = MqttOnlineJson(figures);
  ASSERT_TRUE(IsValidJson(json)) << json;
  auto members = JsonMembers(json);
  EXPECT_EQ(members["state"], "\"online\"");
  EXPECT_EQ(members["frames_per_s"], "null");
  EXPECT_EQ(members["dropped"], "7");
  EXPECT_TRUE(IsValidJson(MqttOfflineJson()));
  EXPECT_EQ(JsonMembers(MqttOfflineJson())["state"], "\"offline\"");
  // The goodbye message is compared byte for byte: the offline state, the run id and the last
  // sequence number, in that order.
  EXPECT_EQ(MqttGoodbyeJson("0123456789abcdef", 42),
            R"({"state":"offline","run":"0123456789abcdef","last_seq":42})");
}

}  // namespace
