// The network hub on real sockets: fan-out to many clients, slow clients
// dropped without holding up the rest, boundaries, limits and clean-up.
#include "link/net_server.h"

#include <dirent.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "codec/frame.h"
#include "tests/link/net_rig.h"

namespace nettest {
namespace {

using relaytest::Frame;
using relaytest::NavPayload;
using relaytest::TrackerPayload;
using testsupport::TextPayload;

// A development-text payload of `size` bytes whose text tells frame `n`.
Bytes BigText(int n, size_t size) {
  std::string text = "frame " + std::to_string(n) + " ";
  text.resize(size - 1, static_cast<char>('a' + n % 26));
  return TextPayload(255, text);
}

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

using NetServer = NetRig;

TEST_F(NetServer, EightKrelClientsGetTheSameFramesByteForByte) {
  const int port = Serve(NetFormat::Krel);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(clients.back()->connected());
  }
  ASSERT_TRUE(WaitAccepted(8));
  // As they arrived: the GPS port's checksum word is passed on as sent, even
  // with bit 15 set, which the receiver's check leaves out.
  const Bytes payload = NavPayload(1000);
  const uint32_t sum = ComputeChecksum(payload.data(), static_cast<int>(payload.size()));
  const std::string expected = Frame(payload) +
                               relaytest::AsString(testsupport::MakeFrame(payload, 0x8000 | sum)) +
                               Frame(TrackerPayload(1000));
  ASSERT_TRUE(gps_.Write(expected.data(), expected.size()));
  for (auto& client : clients) {
    EXPECT_TRUE(client->ReadUntilSize(expected.size()));
    EXPECT_EQ(client->received(), expected);
  }
  EXPECT_EQ(Stats().clients, 8u);
}

TEST_F(NetServer, EightNmeaClientsGetTheSameBurstPerMessage) {
  const int port = Serve(NetFormat::Nmea);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 8; ++i) clients.push_back(std::make_unique<Client>(port));
  ASSERT_TRUE(WaitAccepted(8));
  ASSERT_TRUE(gps_.WriteFrame(NavPayload(12345678)));
  ASSERT_TRUE(gps_.WriteFrame(TrackerPayload(12345678)));
  const auto complete = [](const std::string& r) {
    return r.find("$GPGSV,3,3,") != std::string::npos && r.back() == '\n';
  };
  ASSERT_TRUE(clients[0]->ReadUntil(complete));
  const std::string first = clients[0]->received();
  const char* order[] = {"$GPGGA,", "$GPRMC,",     "$GPVTG,",     "$GPGSA,",
                         "$GPZDA,", "$GPGSV,3,1,", "$GPGSV,3,2,", "$GPGSV,3,3,"};
  size_t at = 0;
  for (const char* head : order) {
    size_t found = first.find(head, at);
    ASSERT_NE(found, std::string::npos) << head << " in\n" << first;
    at = found + 1;
  }
  for (auto& client : clients) {
    EXPECT_TRUE(client->ReadUntil(complete));
    EXPECT_EQ(client->received(), first);
  }
}

// A client that reads for a while, then stops: it is dropped once the
// server's ring has gone round past it, having got nothing but the stream
// as sent up to then; the others get every byte, in order, before and after.
TEST_F(NetServer, ClientThatStopsReadingIsDroppedWhileOthersKeepUp) {
  NetServerOptions options;
  options.clientBuffer = 8192;
  const int port = Serve(NetFormat::Krel, options);
  Client stuck(port, 4096);
  std::vector<std::unique_ptr<Client>> readers;
  for (int i = 0; i < 3; ++i) readers.push_back(std::make_unique<Client>(port));
  ASSERT_TRUE(WaitAccepted(4));
  // One frame at a time, each read by the readers before the next goes: they
  // never fall behind, the stuck client falls further behind with every one
  // once it stops reading.
  std::string sent;
  size_t early = 0;  // what the stuck client read before it stopped
  int n = 0;
  for (; n < 20000 && Stats().dropped == 0; ++n) {
    const std::string frame = Frame(BigText(n, 900));
    ASSERT_TRUE(gps_.Write(frame.data(), frame.size()));
    sent += frame;
    for (auto& reader : readers) ASSERT_TRUE(reader->ReadUntilSize(sent.size())) << "frame " << n;
    if (n < 3) {
      ASSERT_TRUE(stuck.ReadUntilSize(sent.size()));
      early = sent.size();
    }
  }
  ASSERT_EQ(Stats().dropped, 1u) << "after " << n << " frames";
  EXPECT_TRUE(Logged("dropped: fell behind by more than 8192 bytes"));
  EXPECT_TRUE(stuck.WaitClosed());
  ASSERT_LE(stuck.received().size(), sent.size());
  EXPECT_GE(stuck.received().size(), early);
  EXPECT_TRUE(sent.compare(0, stuck.received().size(), stuck.received()) == 0);
  // The others go on receiving, everything in order.
  for (int k = 0; k < 5; ++k) {
    const std::string frame = Frame(BigText(n + k, 300));
    ASSERT_TRUE(gps_.Write(frame.data(), frame.size()));
    sent += frame;
  }
  for (auto& reader : readers) {
    EXPECT_TRUE(reader->ReadUntilSize(sent.size()));
    EXPECT_TRUE(reader->received() == sent);
  }
  EXPECT_EQ(Stats().clients, 3u);
}

// A client that connects while the receiver talks starts on a frame (krel)
// or a sentence (nmea), never in the middle of one.
TEST_F(NetServer, ClientJoiningMidStreamStartsOnABoundary) {
  const int krelPort = Serve(NetFormat::Krel);
  const int nmeaPort = Serve(NetFormat::Nmea);
  std::atomic<bool> stop{false};
  std::thread receiver([this, &stop] {
    for (uint32_t n = 0; n < 100000 && !stop.load(); ++n) {
      gps_.WriteFrame(n % 2 ? NavPayload(n) : BigText(static_cast<int>(n), 700));
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  for (int round = 0; round < 6; ++round) {
    Client krel(krelPort);
    Client nmea(nmeaPort);
    ASSERT_TRUE(krel.ReadUntilSize(4000));
    ASSERT_TRUE(nmea.ReadUntilSize(400));
    FrameReceiver rx;
    FrameReceiverInit(rx, FramePort::Gps);
    int frames = 0;
    const std::string& got = krel.received();
    FrameReceiverForEach(rx, reinterpret_cast<const uint8_t*>(got.data()), int(got.size()),
                         [&](const uint8_t*, int) { ++frames; });
    EXPECT_EQ(got.substr(0, 2), "\xA0\xA2") << "round " << round;
    EXPECT_EQ(rx.stats.skipped, 0u);
    EXPECT_EQ(rx.stats.badChecksum + rx.stats.badLength + rx.stats.badEnd, 0u);
    EXPECT_GT(frames, 0);
    EXPECT_EQ(nmea.received().substr(0, 7), "$GPGGA,") << "round " << round;
  }
  stop.store(true);
  receiver.join();
}

// A client that joins a server whose ring has gone round many times for the
// clients before it gets the frames written from then on, and nothing older.
TEST_F(NetServer, ClientJoiningLateGetsOnlyWhatComesAfter) {
  NetServerOptions options;
  options.clientBuffer = 4096;
  const int port = Serve(NetFormat::Krel, options);
  Client early(port);
  ASSERT_TRUE(WaitAccepted(1));
  std::string sent;
  for (int n = 0; n < 20; ++n) {
    const std::string frame = Frame(BigText(n, 700));
    ASSERT_TRUE(gps_.Write(frame.data(), frame.size()));
    sent += frame;
    ASSERT_TRUE(early.ReadUntilSize(sent.size())) << "frame " << n;
  }
  Client late(port);
  ASSERT_TRUE(WaitAccepted(2));
  std::string after;
  for (int n = 20; n < 23; ++n) after += Frame(BigText(n, 500));
  ASSERT_TRUE(gps_.Write(after.data(), after.size()));
  sent += after;
  EXPECT_TRUE(late.ReadUntilSize(after.size()));
  EXPECT_TRUE(late.received() == after);
  EXPECT_TRUE(early.ReadUntilSize(sent.size()));
  EXPECT_TRUE(early.received() == sent);
  EXPECT_EQ(Stats().dropped, 0u);
}

TEST_F(NetServer, ReconnectingClientReceivesAgain) {
  const int port = Serve(NetFormat::Krel);
  for (int round = 0; round < 5; ++round) {
    Client client(port);
    ASSERT_TRUE(WaitAccepted(static_cast<uint64_t>(round) + 1));
    const std::string frame = Frame(NavPayload(static_cast<uint32_t>(round)));
    ASSERT_TRUE(gps_.Write(frame.data(), frame.size()));
    ASSERT_TRUE(client.ReadUntilSize(frame.size()));
    EXPECT_EQ(client.received(), frame);
  }
  EXPECT_TRUE(testsupport::WaitFor([] { return Stats().clients == 0; }));
}

TEST_F(NetServer, SurvivesTenThousandConnectionsWithoutGrowth) {
  // Room for every client that has gone but whose leaving the hub has yet to see.
  NetServerOptions options;
  options.maxClients = kNetMaxClientSlots;
  const int port = Serve(NetFormat::Nmea, options);
  {
    Client warm(port);
    ASSERT_TRUE(WaitAccepted(1));
  }
  ASSERT_TRUE(testsupport::WaitFor([] { return Stats().clients == 0; }));
  const int descriptors = OpenDescriptors();
  for (int i = 0; i < 10000; ++i) {
    Client client(port);
    ASSERT_TRUE(client.connected()) << "connection " << i;
    // A few at a time, so the listen queue never overflows.
    if (i % 32 == 31) {
      ASSERT_TRUE(WaitAccepted(static_cast<uint64_t>(i) + 2));
    }
  }
  ASSERT_TRUE(WaitAccepted(10001));
  ASSERT_TRUE(testsupport::WaitFor([] { return Stats().clients == 0; }));
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(Stats().dropped, 0u);
  EXPECT_EQ(Stats().refused, 0u);
  // Still serving.
  Client last(port);
  ASSERT_TRUE(WaitAccepted(10002));
  ASSERT_TRUE(gps_.WriteFrame(NavPayload(7)));
  EXPECT_TRUE(last.ReadUntil([](const std::string& r) { return r.find("$GPZDA") != r.npos; }));
}

TEST_F(NetServer, ClientOverTheLimitIsRefusedWithAReason) {
  NetServerOptions options;
  options.maxClients = 2;
  const int port = Serve(NetFormat::Nmea, options);
  Client a(port);
  Client b(port);
  ASSERT_TRUE(WaitAccepted(2));
  Client c(port);
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_EQ(Stats().refused, 1u);
  EXPECT_TRUE(Logged("refused: 2 clients already connected"));
  ASSERT_TRUE(gps_.WriteFrame(NavPayload(7)));
  EXPECT_TRUE(a.ReadUntil([](const std::string& r) { return r.find("$GPZDA") != r.npos; }));
}

TEST_F(NetServer, KrelClientCommandsReachTheReceiverOnlyWhenAllowed) {
  NetServerOptions allowed;
  allowed.commands = true;
  const int open = Serve(NetFormat::Krel, allowed);
  const int closed = Serve(NetFormat::Krel);
  const int nmea = Serve(NetFormat::Nmea);
  Client commander(open);
  Client listener(closed);
  Client talker(nmea);
  ASSERT_TRUE(WaitAccepted(3));

  // Not allowed: read and dropped, counted, neither forwarded nor answered.
  ASSERT_TRUE(listener.Send(testsupport::MakeFrame({132, 0})));
  ASSERT_TRUE(talker.Send(testsupport::Hex("24 50 4B 52 4C 0D 0A")));
  ASSERT_TRUE(testsupport::WaitFor([] { return Stats().inputDropped == 1 + 7; }));

  // Allowed: forwarded and acknowledged as the AUX relay does.
  ASSERT_TRUE(commander.Send(testsupport::MakeFrame({132, 0})));
  ExpectReceiverGets(Frame({132, 0}));
  EXPECT_TRUE(commander.ReadUntilSize(relaytest::Ack(132).size()));
  EXPECT_EQ(commander.received(), relaytest::Ack(132));
  // An output message from a client: negative acknowledgement.
  commander.received().clear();
  ASSERT_TRUE(commander.Send(testsupport::MakeFrame({10, 0x10, 0x01, 0, 1, 0, 0, 0, 5})));
  EXPECT_TRUE(commander.ReadUntilSize(relaytest::Nak(10).size()));
  EXPECT_EQ(commander.received(), relaytest::Nak(10));
  EXPECT_EQ(gps_.ReadAvailable(), "");
  EXPECT_EQ(listener.received(), "");
}

TEST(NetServeSpec, ParsesFormatHostAndPort) {
  struct Case {
    const char* text;
    bool ok;
    NetFormat format;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"nmea:10110", true, NetFormat::Nmea, "127.0.0.1", 10110},
      {"krel:0.0.0.0:6000", true, NetFormat::Krel, "0.0.0.0", 6000},
      {"krel:localhost:6000", true, NetFormat::Krel, "localhost", 6000},
      {"nmea:[::1]:10110", true, NetFormat::Nmea, "::1", 10110},
      {"nmea:65536", false, NetFormat::Nmea, "", 0},
      {"nmea:", false, NetFormat::Nmea, "", 0},
      {"nmea:port", false, NetFormat::Nmea, "", 0},
      {"gga:10110", false, NetFormat::Nmea, "", 0},
      {"10110", false, NetFormat::Nmea, "", 0},
      {"krel::1:6000", false, NetFormat::Nmea, "", 0},
      {"krel::6000", false, NetFormat::Nmea, "", 0},
  };
  for (const Case& c : cases) {
    NetServeSpec spec;
    char why[128] = "";
    EXPECT_EQ(NetParseServeSpec(c.text, spec, why, sizeof why), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_STRNE(why, "") << c.text;
      continue;
    }
    EXPECT_EQ(spec.format, c.format) << c.text;
    EXPECT_STREQ(spec.host, c.host) << c.text;
    EXPECT_EQ(spec.port, c.port) << c.text;
  }
}

TEST_F(NetServer, LoopbackByDefaultAndSaysSoWhenVisible) {
  NetServeSpec spec;
  char why[128] = "";
  ASSERT_TRUE(NetParseServeSpec("nmea:0", spec, why, sizeof why));
  ASSERT_GE(RigHub().AddServer(spec, {}, why, sizeof why), 0) << why;
  EXPECT_FALSE(Logged("visible on the network"));
  ASSERT_TRUE(NetParseServeSpec("krel:0.0.0.0:0", spec, why, sizeof why));
  ASSERT_GE(RigHub().AddServer(spec, {}, why, sizeof why), 0) << why;
  EXPECT_TRUE(Logged("the receiver is now visible on the network: krel:0.0.0.0:"));
}

}  // namespace
}  // namespace nettest
