// The tests' reserved ports against the servers' own listen: a port reserved
// for a program under test is the program's to take and nobody else's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "gtest/gtest.h"
#include "link/net_socket.h"
#include "tests/support/net.h"

namespace {

// A plain bind to 127.0.0.1:port, with or without SO_REUSEADDR; its errno, 0 when it bound.
int BindError(int port, bool reuse) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int error = bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 ? 0 : errno;
  close(fd);
  return error;
}

TEST(ReservedPort, OnlyTheServersListenTakesIt) {
  testsupport::ReservedPort reserved;
  ASSERT_NE(reserved.port(), 0);
  EXPECT_EQ(BindError(reserved.port(), false), EADDRINUSE) << "another program's bind";
  EXPECT_FALSE(testsupport::Accepts(reserved.port())) << "reserved, not listening";

  bool loopback = false;
  int bound = 0;
  char why[128] = "";
  const int server = NetListen("127.0.0.1", reserved.port(), loopback, bound, why, sizeof why);
  ASSERT_GE(server, 0) << why;
  EXPECT_EQ(bound, reserved.port());
  EXPECT_TRUE(testsupport::Accepts(reserved.port()));
  close(server);
}

TEST(ReservedPort, ListeningMakesItBusyForEveryone) {
  testsupport::ReservedPort busy;
  ASSERT_TRUE(busy.Listen());
  EXPECT_EQ(BindError(busy.port(), true), EADDRINUSE);
  bool loopback = false;
  int bound = 0;
  char why[128] = "";
  EXPECT_LT(NetListen("127.0.0.1", busy.port(), loopback, bound, why, sizeof why), 0);
  EXPECT_NE(std::string(why).find("in use"), std::string::npos) << why;
  EXPECT_TRUE(testsupport::Accepts(busy.port()));
}

TEST(ReservedPort, TwoReservationsNeverShareAPort) {
  testsupport::ReservedPort first;
  testsupport::ReservedPort second;
  ASSERT_NE(first.port(), 0);
  EXPECT_NE(first.port(), second.port());
}

}  // namespace
