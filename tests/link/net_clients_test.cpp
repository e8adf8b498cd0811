// The network hub against hostile and stuck clients on real sockets: a client
// that floods commands at a receiver that takes none, one that sends many
// commands at once, one that stops reading, one that shuts its sending side,
// and a program out of file descriptors.
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "link/net_server.h"
#include "tests/link/net_rig.h"

namespace nettest {
namespace {

using relaytest::Ack;
using relaytest::Frame;
using relaytest::Nak;
using relaytest::NavPayload;
using testsupport::TextPayload;

// A command the receiver answers (a software version poll): one frame.
const Bytes kPoll = testsupport::MakeFrame({132, 0});

Bytes BigText(int n, size_t size) {
  std::string text = "frame " + std::to_string(n) + " ";
  text.resize(size - 1, static_cast<char>('a' + n % 26));
  return TextPayload(255, text);
}

std::string Repeat(const std::string& part, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += part;
  return all;
}

size_t LoggedCount(const std::string& part) {
  std::lock_guard<std::mutex> guard(g_logMutex);
  return static_cast<size_t>(
      std::count_if(g_logLines.begin(), g_logLines.end(),
                    [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

// Sends `bytes` over and over, never waiting, until told to stop.
class Flooder {
 public:
  Flooder(int fd, Bytes bytes)
      : thread_([this, fd, bytes] {
          std::string many;
          for (int i = 0; i < 100; ++i) many.append(bytes.begin(), bytes.end());
          while (!stop_.load()) {
            const ssize_t n = send(fd, many.data(), many.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent_.fetch_add(static_cast<uint64_t>(n));
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
            if (n <= 0) {
              pollfd p{fd, POLLOUT, 0};
              poll(&p, 1, 20);
            }
          }
        }) {}
  ~Flooder() {
    stop_.store(true);
    thread_.join();
  }
  uint64_t sent() const { return sent_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::thread thread_;
};

using NetClients = NetRig;

// A client floods commands at a receiver that reads none (the GPS port's
// buffer full, every write waiting for it): the sender thread waits, the
// network thread does not. Another server's client gets every frame, and the
// owner's calls return at once.
TEST_F(NetClients, FloodOfCommandsAtAStuckReceiverHoldsUpNoOne) {
  NetServerOptions commands;
  commands.commands = true;
  const int floodPort = Serve(NetFormat::Krel, commands);
  const int watchPort = Serve(NetFormat::Krel);
  Client flood(floodPort);
  Client watcher(watchPort);
  ASSERT_TRUE(WaitAccepted(2));
  Flooder flooder(flood.fd(), kPoll);
  // The receiver's side of the port fills: from here on a command's write waits.
  ASSERT_TRUE(testsupport::WaitFor([&] { return flooder.sent() > 256 * 1024; }));
  std::string sent;
  for (int n = 0; n < 40; ++n) {
    const std::string frame = Frame(BigText(n, 200));
    ASSERT_TRUE(gps_.Write(frame.data(), frame.size()));
    sent += frame;
    ASSERT_TRUE(watcher.ReadUntilSize(sent.size())) << "frame " << n;
    auto port = std::async(std::launch::async, [] { return RigHub().ServerPort(1); });
    ASSERT_EQ(port.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(port.get(), watchPort);
    NetHubStats stats;
    auto counters = std::async(std::launch::async, [&stats] { RigHub().GetStats(stats); });
    ASSERT_EQ(counters.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  }
  EXPECT_EQ(watcher.received(), sent);
  EXPECT_EQ(Stats().dropped, 0u);
}

// Every command of a client that sends many in one write is answered, in
// order, however slowly the client reads its answers: its reading stops
// while they wait, nothing is thrown away.
TEST_F(NetClients, EveryCommandOfOneLongWriteIsAnswered) {
  NetServerOptions commands;
  commands.commands = true;
  const int port = Serve(NetFormat::Krel, commands);
  Client client(port, 4096);
  ASSERT_TRUE(WaitAccepted(1));
  constexpr int kCommands = 2000;
  const std::string all = Repeat(relaytest::AsString(kPoll), kCommands);
  std::thread writer([&] { (void)send(client.fd(), all.data(), all.size(), MSG_NOSIGNAL); });
  std::thread receiver([&] { EXPECT_TRUE(gps_.ReadUntilSize(all.size(), 60000)); });
  EXPECT_TRUE(client.ReadUntil(
      [&](const std::string& r) { return r.size() >= kCommands * Ack(132).size(); }, 60000));
  writer.join();
  receiver.join();
  EXPECT_EQ(client.received(), Repeat(Ack(132), kCommands));
  EXPECT_EQ(gps_.Consume(), all);
  EXPECT_EQ(Stats().commandsRefused, 0u);
}

// Without commands allowed a krel client's frames are answered "no", as the
// AUX relay answers a command it does not take, and counted; the log says so
// once for the client, not once a frame.
TEST_F(NetClients, CommandsNotAllowedAreAnsweredNoAndLoggedOnce) {
  const int port = Serve(NetFormat::Krel);
  Client first(port);
  Client second(port);
  ASSERT_TRUE(WaitAccepted(2));
  Bytes three;
  for (int i = 0; i < 3; ++i) three.insert(three.end(), kPoll.begin(), kPoll.end());
  ASSERT_TRUE(first.Send(three));
  ASSERT_TRUE(second.Send(kPoll));
  EXPECT_TRUE(first.ReadUntilSize(3 * Nak(132).size()));
  EXPECT_EQ(first.received(), Repeat(Nak(132), 3));
  EXPECT_TRUE(second.ReadUntilSize(Nak(132).size()));
  EXPECT_EQ(second.received(), Nak(132));
  EXPECT_TRUE(testsupport::WaitFor([] { return Stats().inputDropped == 4; }));
  EXPECT_EQ(LoggedCount("its commands are refused"), 2u);
  EXPECT_EQ(gps_.ReadAvailable(), "");
}

// A client that stops reading is dropped once what it has yet to get, in the
// ring and in the kernel's send queue, passes the ring: not after the kernel
// has queued up to megabytes more.
TEST_F(NetClients, ClientThatStopsReadingIsDroppedAtTheRingsSize) {
  const int port = Serve(NetFormat::Krel);  // the default ring
  Client stuck(port);
  Client reader(port);
  ASSERT_TRUE(WaitAccepted(2));
  int n = 0;
  for (; n < 4000 && Stats().dropped == 0; ++n) {
    const std::string frame = Frame(BigText(n, 1000));
    ASSERT_TRUE(gps_.Write(frame.data(), frame.size()));
    // Paced by a client that reads: the stuck one falls behind frame by frame.
    ASSERT_TRUE(reader.ReadUntilSize(frame.size())) << "frame " << n;
    reader.received().clear();
  }
  const uint64_t ring = kNetDefaultClientBuffer;
  const uint64_t written = static_cast<uint64_t>(n) * Frame(BigText(0, 1000)).size();
  ASSERT_EQ(Stats().dropped, 1u) << "after " << written << " bytes";
  EXPECT_GT(written, ring);
  // The ring, what the client's own receive buffer took (128 KiB by the
  // system's default), a frame: not megabytes queued in the kernel.
  EXPECT_LT(written, ring + 192 * 1024);
  EXPECT_TRUE(stuck.WaitClosed());
}

// A client that shuts its sending side only (as `nc -N` does) keeps getting
// the stream until it closes; then it is let go at the next bytes.
TEST_F(NetClients, ClientThatShutsItsSendingSideKeepsReceiving) {
  const int port = Serve(NetFormat::Krel);
  Client client(port);
  ASSERT_TRUE(WaitAccepted(1));
  ASSERT_EQ(shutdown(client.fd(), SHUT_WR), 0);
  std::string sent;
  for (uint32_t n = 0; n < 5; ++n) {
    const std::string frame = Frame(NavPayload(n));
    ASSERT_TRUE(gps_.Write(frame.data(), frame.size()));
    sent += frame;
    ASSERT_TRUE(client.ReadUntilSize(sent.size())) << "frame " << n;
  }
  EXPECT_EQ(client.received(), sent);
  EXPECT_EQ(Stats().clients, 1u);
  ASSERT_EQ(shutdown(client.fd(), SHUT_RD), 0);
  // Closed for good; the number stays taken until the client object goes.
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(dup2(null, client.fd()), client.fd());
  close(null);
  EXPECT_TRUE(testsupport::WaitFor([this] {
    gps_.WriteFrame(NavPayload(99));
    return Stats().clients == 0;
  }));
  EXPECT_EQ(Stats().dropped, 0u);
}

// Out of file descriptors: a connection the hub cannot take a descriptor for
// is taken with the one it keeps in reserve and closed with a logged reason;
// it never hangs, and the listening socket does not spin on it.
TEST_F(NetClients, OutOfDescriptorsRefusesWithAReason) {
  const int port = Serve(NetFormat::Nmea);
  std::vector<int> sockets;
  for (int i = 0; i < 4; ++i) sockets.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  // Every descriptor in use: a lower limit, then the rest filled.
  rlimit low = before;
  low.rlim_cur = std::min<rlim_t>(before.rlim_cur, 4096);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int fd : sockets) EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  // Each is closed: the client reads the end of the stream.
  for (int fd : sockets) {
    pollfd p{fd, POLLIN, 0};
    EXPECT_TRUE(testsupport::WaitFor([&] { return poll(&p, 1, 20) > 0; }));
    char byte;
    EXPECT_LE(recv(fd, &byte, 1, MSG_DONTWAIT), 0);
  }
  for (int fd : filler) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  for (int fd : sockets) close(fd);
  EXPECT_EQ(Stats().refused, 4u);
  EXPECT_EQ(Stats().accepted, 0u);
  EXPECT_TRUE(Logged("refused: the program is out of file descriptors"));
  // Descriptors back: the next client is served.
  Client client(port);
  ASSERT_TRUE(WaitAccepted(1));
  ASSERT_TRUE(gps_.WriteFrame(NavPayload(7)));
  EXPECT_TRUE(client.ReadUntil([](const std::string& r) { return r.find("$GPZDA") != r.npos; }));
}

// With the sender's queue full (the receiver takes no command, many clients
// send them), a command is answered "no" at once and counted.
class NetCommandQueueFull : public relaytest::RelayRig {
 protected:
  void SetUp() override {
    relaytest::RelayRig::SetUp();
    ASSERT_EQ(hub_.Start(), 0u);
    ASSERT_TRUE(GpsAddTap(&hub_));
  }
  void TearDown() override {
    hub_.Stop();
    relaytest::RelayRig::TearDown();
  }
  // Room for a few small commands only.
  NetHub hub_{CollectLog, 64};
};

TEST_F(NetCommandQueueFull, CommandIsAnsweredNoAndCounted) {
  NetServeSpec spec;
  spec.format = NetFormat::Krel;
  NetServerOptions options;
  options.commands = true;
  char why[128] = "";
  ASSERT_GE(hub_.AddServer(spec, options, why, sizeof why), 0) << why;
  const int port = hub_.ServerPort(0);
  std::vector<std::unique_ptr<Client>> clients;
  std::vector<std::unique_ptr<Flooder>> flooders;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(std::make_unique<Client>(port));
    flooders.push_back(std::make_unique<Flooder>(clients.back()->fd(), kPoll));
  }
  NetHubStats stats;
  EXPECT_TRUE(testsupport::WaitFor([&] {
    hub_.GetStats(stats);
    return stats.commandsRefused > 0;
  }));
  bool answeredNo = false;
  for (auto& client : clients)
    answeredNo =
        answeredNo ||
        client->ReadUntil(
            [](const std::string& r) { return r.find(Nak(132)) != std::string::npos; }, 200);
  EXPECT_TRUE(answeredNo);
  flooders.clear();
}

}  // namespace
}  // namespace nettest
