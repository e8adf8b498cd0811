// The network hub on real sockets on 127.0.0.1, fed by the receiver link with
// its GPS port on a pseudo-terminal (COM1): the test writes what the receiver
// sends and reads what TCP clients get.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/gps_feed.h"
#include "link/net_server.h"
#include "tests/link/relay_rig.h"
#include "tests/support/pty_device.h"

namespace nettest {

using testsupport::Bytes;

// A TCP client on 127.0.0.1.
class Client {
 public:
  explicit Client(int port, int receiveBuffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  bool Send(const Bytes& bytes) const {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Reads until `done` holds for what was received, the peer closes, or the
  // deadline passes; returns what `done` last said.
  template <class Done>
  bool ReadUntil(Done done, int timeoutMs = testsupport::kDefaultTimeoutMs) {
    return testsupport::WaitFor(
               [&] {
                 if (done(received_)) return true;
                 pollfd p{fd_, POLLIN, 0};
                 if (poll(&p, 1, 20) > 0) {
                   char buffer[65536];
                   ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
                   if (n > 0) received_.append(buffer, static_cast<size_t>(n));
                   if (n == 0) closed_ = true;
                 }
                 return done(received_) || closed_;
               },
               timeoutMs) &&
           done(received_);
  }
  bool ReadUntilSize(size_t size) {
    return ReadUntil([size](const std::string& r) { return r.size() >= size; });
  }
  // True once the server has closed the connection.
  bool WaitClosed() {
    ReadUntil([this](const std::string&) { return closed_; });
    return closed_;
  }
  std::string& received() { return received_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

// What the hub logged, for the tests to look at.
inline std::mutex g_logMutex;
inline std::vector<std::string> g_logLines;
inline void CollectLog(const char* line) {
  std::lock_guard<std::mutex> guard(g_logMutex);
  g_logLines.emplace_back(line);
}
inline bool Logged(const std::string& part) {
  std::lock_guard<std::mutex> guard(g_logMutex);
  for (const std::string& line : g_logLines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// The hub of the rig running now, registered with the GPS session as a tap.
inline std::unique_ptr<NetHub> g_rigHub;
inline NetHub& RigHub() { return *g_rigHub; }

inline NetHubStats Stats() {
  NetHubStats s;
  RigHub().GetStats(s);
  return s;
}

class NetRig : public relaytest::RelayRig {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> guard(g_logMutex);
      g_logLines.clear();
    }
    g_rigHub = std::make_unique<NetHub>(CollectLog);
    ASSERT_EQ(RigHub().Start(), 0u);
    ASSERT_TRUE(GpsAddTap(g_rigHub.get()));
    relaytest::RelayRig::SetUp();
  }
  void TearDown() override {
    relaytest::RelayRig::TearDown();
    if (g_rigHub) g_rigHub->Stop();
    g_rigHub.reset();
  }

  // A server on 127.0.0.1 with a port of the system's choice; its port.
  int Serve(NetFormat format, NetServerOptions options = {}) {
    NetServeSpec spec;
    spec.format = format;
    char why[128] = "";
    const int index = RigHub().AddServer(spec, options, why, sizeof why);
    EXPECT_GE(index, 0) << why;
    return RigHub().ServerPort(index);
  }

  // Waits until the hub has taken `count` clients in all.
  static bool WaitAccepted(uint64_t count) {
    return testsupport::WaitFor([count] { return Stats().accepted >= count; });
  }
};

}  // namespace nettest
