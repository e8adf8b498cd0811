// Brokers that are not: a server that answers an MQTT connection with
// garbage, one that closes it at once, one that reads the CONNECT and closes
// without a CONNACK. The publisher (krel run --publish) and the collector
// (krel collect) each say so in a line, keep trying by themselves, lose nothing
// on the receiver's side and stop cleanly.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "link/capture_file.h"
#include "tool_fixture.h"

namespace {

using namespace tooltest;

// Each value picks what Run does with every accepted connection: send junk and wait, close without
// reading, or read once and close without replying.
enum class Hostility { Garbage, CloseAtOnce, CloseAfterConnect };

// A TCP server on a free loopback port that treats every connection one way.
class HostileBroker {
 public:
  // The address has port 0, so bind takes a free loopback port and getsockname reads it back. ok_
  // is true only if bind, getsockname and listen all succeed, in that order. The thread starts
  // even when they fail, so each test checks ok() before using port().
  explicit HostileBroker(Hostility how) : how_(how) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
          getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length) == 0 && listen(fd_, 8) == 0;
    // If bind or getsockname failed, sin_port is still 0 and port() reports 0.
    port_ = ntohs(at.sin_port);
    // Started last, after fd_ and port_ are set, because Run polls fd_ from the new thread.
    thread_ = std::thread([this] { Run(); });
  }
  // Run sees stop_ within one 50 ms poll when idle, but only after it finishes its current client,
  // which can take up to 1 s or 2 s. The listening socket is closed after the join so Run never
  // polls a closed descriptor.
  ~HostileBroker() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }
  // Each accepted connection counts once, so three accepts mean the client tried twice more after
  // its first attempt.
  int accepted() const { return accepted_.load(); }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms timeout bounds how long the loop takes to notice stop_ while no client is
      // waiting.
      if (poll(&p, 1, 50) <= 0) continue;
      const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Counted before the mode is applied, so a connection closed at once still counts as an
      // attempt.
      ++accepted_;
      if (how_ == Hostility::Garbage) {
        // sizeof includes the string's terminating NUL, so that byte is sent too.
        const char junk[] = "HTTP/1.1 400 Bad Request\r\n\r\n\xff\xff\xff\xff\x7f\x00garbage";
        (void)!send(client, junk, sizeof junk, MSG_NOSIGNAL);
        // Keeps the connection open until the client writes or hangs up, at most 1 s, before the
        // close below.
        pollfd r{client, POLLIN, 0};
        poll(&r, 1, 1000);
      } else if (how_ == Hostility::CloseAfterConnect) {
        // Waits up to 2 s for the client's first bytes and takes at most 512 of them in one read,
        // then closes without sending anything back. CloseAtOnce matches neither branch and goes
        // straight to close.
        pollfd r{client, POLLIN, 0};
        char buffer[512];
        if (poll(&r, 1, 2000) > 0) (void)!recv(client, buffer, sizeof buffer, 0);
      }
      close(client);
    }
  }

  Hostility how_;
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
  // stop_ and accepted_ are atomic because the test thread and Run's thread both touch them. ok_
  // and port_ are written before the thread starts and read only by the test.
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

struct HostileCase {
  const char* name;
  Hostility how;
};

// Each test walks all three modes in this order, with a fresh broker per mode.
const HostileCase kCases[] = {
    {"garbage", Hostility::Garbage},
    {"closed at once", Hostility::CloseAtOnce},
    {"closed after the CONNECT", Hostility::CloseAfterConnect},
};

// For each mode, the test expects at least three connection attempts within four default timeouts
// and an exit status of 0 on stop. It also expects a stderr line naming the broker, and a local
// capture with at least eight decoded messages and none rejected.
TEST(KrelMqttHostileBroker, PublisherSaysSoKeepsTryingAndLosesNothingLocally) {
  for (const HostileCase& c : kCases) {
    SCOPED_TRACE(c.name);
    HostileBroker broker(c.how);
    ASSERT_TRUE(broker.ok());
    TempDir ports;
    TempDir dir;
    // The simulator makes the COM1 link in the ports folder; krel run is started only once that
    // link exists.
    KrelProcess sim(ports.path(), {"sim", "--port", "1", "--rate", "8"});
    ASSERT_TRUE(WaitFor([&] { return IsSymlink(ports.path() + "/COM1"); }));
    ChildOptions options;
    options.error = dir.File("err");
    const std::string capture = dir.File("live.krc");
    KrelProcess run(ports.path(),
                    {"run", "--gps", "1", "--capture", capture, "--publish",
                     "mqtt://127.0.0.1:" + std::to_string(broker.port()) + "/lab/rx01",
                     "--publish-frames", "--publish-keepalive", "5"},
                    options);
    // Tried again by itself, 1 s and then 2 s after the first.
    ASSERT_TRUE(WaitFor([&] { return broker.accepted() >= 3; }, 4 * kDefaultTimeoutMs))
        << ReadFile(dir.File("err"));
    EXPECT_EQ(run.Stop(), 0) << ReadFile(dir.File("err"));
    const std::string err = ReadFile(dir.File("err"));
    EXPECT_NE(err.find("krel run: MQTT broker mqtt://127.0.0.1:"), std::string::npos) << err;
    StreamDecoder decoder;
    decoder.Feed(CaptureBytes({capture}));
    EXPECT_GE(decoder.messages.size(), 8u) << "the local capture went on";
    EXPECT_EQ(decoder.rejected, 0);
  }
}

// The collector is given a wildcard topic and a directory that must already exist, hence the
// asserted mkdir. Its report may go to either stream, so stdout and stderr are searched together
// for host:port.
TEST(KrelMqttHostileBroker, CollectorSaysSoKeepsTryingAndEndsInOrder) {
  for (const HostileCase& c : kCases) {
    SCOPED_TRACE(c.name);
    HostileBroker broker(c.how);
    ASSERT_TRUE(broker.ok());
    TempDir dir;
    const std::string central = dir.File("central");
    ASSERT_EQ(mkdir(central.c_str(), 0755), 0);
    ChildOptions options;
    options.output = dir.File("out");
    options.error = dir.File("err");
    KrelProcess collector(
        dir.path(),
        {"collect", "mqtt://127.0.0.1:" + std::to_string(broker.port()) + "/lab/+", "--dir",
         central},
        options);
    ASSERT_TRUE(WaitFor([&] { return broker.accepted() >= 3; }, 4 * kDefaultTimeoutMs))
        << ReadFile(dir.File("err"));
    EXPECT_EQ(collector.Stop(), 0) << ReadFile(dir.File("err"));
    const std::string said = ReadFile(dir.File("out")) + ReadFile(dir.File("err"));
    EXPECT_NE(said.find("127.0.0.1:" + std::to_string(broker.port())), std::string::npos) << said;
  }
}

}  // namespace
