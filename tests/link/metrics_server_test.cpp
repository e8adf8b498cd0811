// The metrics endpoint's HTTP server against well-behaved and hostile
// clients on real loopback sockets, and scrapes that follow a receiver.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "codec/encoder.h"
#include "link/gps_feed.h"
#include "link/metrics_feed.h"
#include "link/metrics_server.h"
#include "link/metrics_text.h"
#include "tests/support/net.h"
#include "tests/support/pty_device.h"
#include "tests/support/wait.h"

using testsupport::ConnectLoopback;
using testsupport::WaitFor;

namespace {

// A source that counts its scrapes and renders a fixed text.
class FixedSource : public MetricsSource {
 public:
  void RenderMetrics(std::string& out) override {
    ++scrapes;
    out += "miravo_test{receiver=\"x\"} 1\n";
  }
  std::atomic<int> scrapes{0};
};

bool SendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Everything the server sends until it closes (or the deadline passes);
// `closed` tells whether it closed.
std::string ReadToClose(int fd, bool* closed = nullptr) {
  std::string text;
  bool done = false;
  WaitFor([&] {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) return false;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
      return false;
    }
    done = n == 0 || (errno != EAGAIN && errno != EINTR);
    return done;
  });
  if (closed != nullptr) *closed = done;
  return text;
}

class MetricsServerTest : public ::testing::Test {
 protected:
  void Start(const MetricsServerOptions& options = MetricsServerOptions{}) {
    char why[256] = "";
    ASSERT_TRUE(server_.Start("127.0.0.1", 0, source_, options, why, sizeof why)) << why;
    ASSERT_GT(server_.Port(), 0);
    EXPECT_TRUE(server_.Loopback());
  }
  std::string Exchange(const std::string& request) {
    const int fd = ConnectLoopback(server_.Port());
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(SendAll(fd, request));
    std::string answer = ReadToClose(fd);
    close(fd);
    return answer;
  }
  MetricsServerStats Stats() {
    MetricsServerStats stats;
    server_.GetStats(stats);
    return stats;
  }

  FixedSource source_;
  MetricsServer server_;
};

TEST_F(MetricsServerTest, AnswersByMethodAndPath) {
  Start();
  struct Case {
    const char* request;
    const char* status;
    bool metrics;
  };
  const Case cases[] = {
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK\r\n", true},
      {"GET /metrics?name[]=up HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n", true},
      {"GET /metrics HTTP/1.0\n\n", "HTTP/1.1 200 OK\r\n", true},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n", false},
      {"GET /metricsx HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n", false},
      {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed\r\n",
       false},
      {"DELETE /x HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const std::string answer = Exchange(c.request);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
    const size_t bodyAt = answer.find("\r\n\r\n");
    ASSERT_NE(bodyAt, std::string::npos);
    const std::string body = answer.substr(bodyAt + 4);
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    if (c.metrics) {
      EXPECT_NE(answer.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"),
                std::string::npos);
      EXPECT_EQ(body, "miravo_test{receiver=\"x\"} 1\n");
    }
  }
  const MetricsServerStats stats = Stats();
  EXPECT_EQ(stats.scrapes, 3u);
  EXPECT_EQ(stats.notFound, 2u);
  EXPECT_EQ(stats.badMethod, 2u);
  EXPECT_EQ(source_.scrapes.load(), 3);
}

// A megabyte of headers: the server keeps at most its limit, answers 431 and
// closes, and still serves the next client.
TEST_F(MetricsServerTest, OversizedHeadersGet431WithinTheLimit) {
  MetricsServerOptions options;
  options.requestLimit = 16 * 1024;
  Start(options);
  const int fd = ConnectLoopback(server_.Port());
  ASSERT_GE(fd, 0);
  std::string request = "GET /metrics HTTP/1.1\r\n";
  const std::string header = "X-Filler: " + std::string(1000, 'a') + "\r\n";
  while (request.size() < 1024 * 1024) request += header;
  // The server may close before all of it is taken: what matters is its answer.
  (void)SendAll(fd, request);
  bool closed = false;
  const std::string answer = ReadToClose(fd, &closed);
  close(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << answer;
  EXPECT_TRUE(closed);
  const MetricsServerStats stats = Stats();
  EXPECT_EQ(stats.tooLarge, 1u);
  EXPECT_LE(stats.peakRequestBytes, 16u * 1024u);
  EXPECT_EQ(source_.scrapes.load(), 0);
  EXPECT_EQ(Exchange("GET /metrics HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK", 0), 0u);
}

// Clients that never finish their request (one byte at a time, or nothing)
// and one that asks and never reads a large answer are all closed at the
// deadline; meanwhile others are served.
TEST_F(MetricsServerTest, StalledClientsClosedAtTheDeadline) {
  class LargeSource : public MetricsSource {
   public:
    void RenderMetrics(std::string& out) override { out.append(8 * 1024 * 1024, '#'); }
  } large;
  MetricsServer server;
  MetricsServerOptions options;
  options.timeoutMs = 1500;
  char why[256] = "";
  ASSERT_TRUE(server.Start("127.0.0.1", 0, large, options, why, sizeof why)) << why;
  const int silent = ConnectLoopback(server.Port());
  const int trickle = ConnectLoopback(server.Port());
  const int nonReader = ConnectLoopback(server.Port());
  ASSERT_GE(silent, 0);
  ASSERT_GE(trickle, 0);
  ASSERT_GE(nonReader, 0);
  // A small receive buffer, so the answer cannot vanish into the kernel.
  int small = 4096;
  setsockopt(nonReader, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(SendAll(nonReader, "GET /metrics HTTP/1.1\r\n\r\n"));
  const std::string slow = "GET /metrics HTTP/1.1\r\nX-Slow: yes";
  size_t at = 0;
  auto closedByServer = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char byte;
    return recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0 || (p.revents & (POLLHUP | POLLERR));
  };
  // The slowloris keeps sending a byte now and then until it is cut off.
  EXPECT_TRUE(WaitFor(
      [&] {
        if (at < slow.size() && send(trickle, &slow[at], 1, MSG_NOSIGNAL) == 1) ++at;
        pollfd p{trickle, POLLIN, 0};
        poll(&p, 1, 100);
        return closedByServer(trickle) && closedByServer(silent);
      },
      20000));
  EXPECT_TRUE(WaitFor(
      [&] {
        MetricsServerStats stats;
        server.GetStats(stats);
        return stats.timedOut == 3 && stats.clients == 0;
      },
      20000));
  close(silent);
  close(trickle);
  close(nonReader);
  server.Stop();
}

// Past the client limit a connection is closed at once, counted; the clients
// already there are still answered.
TEST_F(MetricsServerTest, ClientsBeyondTheLimitRefused) {
  MetricsServerOptions options;
  options.maxClients = 2;
  Start(options);
  const int a = ConnectLoopback(server_.Port());
  const int b = ConnectLoopback(server_.Port());
  ASSERT_TRUE(WaitFor([&] { return Stats().clients == 2; }));
  const int c = ConnectLoopback(server_.Port());
  ASSERT_GE(c, 0);
  bool closed = false;
  EXPECT_EQ(ReadToClose(c, &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_EQ(Stats().refused, 1u);
  for (int fd : {a, b}) {
    ASSERT_TRUE(SendAll(fd, "GET /metrics HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(ReadToClose(fd).rfind("HTTP/1.1 200 OK", 0), 0u);
    close(fd);
  }
  close(c);
}

TEST_F(MetricsServerTest, ListenFailureSaysWhy) {
  Start();
  MetricsServer second;
  char why[256] = "";
  EXPECT_FALSE(
      second.Start("127.0.0.1", server_.Port(), source_, MetricsServerOptions{}, why, sizeof why));
  EXPECT_NE(std::string(why).find("cannot listen on 127.0.0.1 port"), std::string::npos) << why;
  EXPECT_NE(std::string(why).find("in use"), std::string::npos) << why;
  EXPECT_FALSE(second.Running());
}

// The receiver's navigation (with `used` satellites, PRN 1 up) and tracking
// frames (ten channels at 40 dB-Hz), as it sends them.
testsupport::Bytes NavAndTrackerFrames(int used) {
  NavMsg nav{};
  nav.mode1 = NAV_FIX_3D;
  nav.hdop = 5;
  nav.svCount = static_cast<uint8_t>(used);
  for (int i = 0; i < used; ++i) nav.prn[i] = static_cast<uint8_t>(i + 1);
  TrackerMsg tracker{};
  tracker.channelCount = 10;
  for (int i = 0; i < 10; ++i) {
    tracker.channel[i].svid = static_cast<uint8_t>(i + 1);
    for (uint8_t& v : tracker.channel[i].cno) v = 40;
  }
  testsupport::Bytes out;
  uint8_t frame[kFrameBufferSize];
  int32_t length = 0;
  EXPECT_EQ(EncodeMessage(MID_NAV, &nav, sizeof nav, frame, length), 0u);
  out.insert(out.end(), frame, frame + length);
  EXPECT_EQ(EncodeMessage(MID_TRACKER, &tracker, sizeof tracker, frame, length), 0u);
  out.insert(out.end(), frame, frame + length);
  return out;
}

// Scrapes through the endpoint while the reader thread stores what a receiver
// on a real pseudo-terminal keeps sending: the figures follow the receiver.
TEST(MetricsFeed, ScrapesFollowTheReceiver) {
  testsupport::PortFolder folder;
  testsupport::PtyDevice device(folder, 1);
  ASSERT_TRUE(device.ok());
  CGpsFeed feed;
  ASSERT_EQ(feed.OpenPort(1, 57600, 4800, 0), 0u);
  FeedMetricsSource source({&feed, nullptr, nullptr}, "COM1");
  MetricsServer server;
  char why[256] = "";
  ASSERT_TRUE(server.Start("127.0.0.1", 0, source, MetricsServerOptions{}, why, sizeof why)) << why;
  std::atomic<int> used{7};
  std::atomic<bool> stop{false};
  std::thread receiver([&] {
    while (!stop.load()) {
      device.Write(NavAndTrackerFrames(used.load()));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::string scrape;
  // One scrape that holds every line: a scrape between the navigation and the
  // tracking frame of one pair shows only the first.
  auto shows = [&](std::initializer_list<const char*> lines) {
    return WaitFor([&] {
      const int fd = ConnectLoopback(server.Port());
      if (fd < 0) return false;
      SendAll(fd, "GET /metrics HTTP/1.1\r\n\r\n");
      scrape = ReadToClose(fd);
      close(fd);
      for (const char* line : lines)
        if (scrape.find(line) == std::string::npos) return false;
      return true;
    });
  };
  EXPECT_TRUE(shows({"miravo_satellites_used{receiver=\"COM1\"} 7\n",
                     "miravo_satellites_tracked{receiver=\"COM1\"} 10\n"}))
      << scrape;
  EXPECT_NE(scrape.find("miravo_fix_valid{receiver=\"COM1\"} 1\n"), std::string::npos);
  EXPECT_NE(scrape.find("miravo_port_open{receiver=\"COM1\"} 1\n"), std::string::npos);
  EXPECT_NE(scrape.find("miravo_hdop{receiver=\"COM1\"} 1\n"), std::string::npos);
  EXPECT_NE(scrape.find("miravo_satellites_used_cno_dbhz{receiver=\"COM1\"} 40\n"),
            std::string::npos);
  EXPECT_NE(scrape.find("miravo_last_fix_age_seconds{receiver=\"COM1\"} "), std::string::npos);
  EXPECT_NE(scrape.find("miravo_frames_total{receiver=\"COM1\",id=\"2\"} "), std::string::npos);
  used = 5;
  EXPECT_TRUE(shows({"miravo_satellites_used{receiver=\"COM1\"} 5\n"})) << scrape;
  stop = true;
  receiver.join();
  server.Stop();
  feed.ClosePort();
  // Closed, the records are cleared: no fix, no HDOP, but the age of the last one.
  std::string text;
  source.RenderMetrics(text);
  EXPECT_NE(text.find("miravo_fix_valid{receiver=\"COM1\"} 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("miravo_port_open{receiver=\"COM1\"} 0\n"), std::string::npos);
  EXPECT_EQ(text.find("miravo_hdop"), std::string::npos);
  EXPECT_NE(text.find("miravo_last_fix_age_seconds"), std::string::npos);
}

}  // namespace
