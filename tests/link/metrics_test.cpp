// The metrics endpoint: the text format for known figures, label escaping,
// the figures taken from the navigation and tracking records, and the HTTP
// server against well-behaved and hostile clients on real loopback sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "codec/encoder.h"
#include "link/gps_feed.h"
#include "link/metrics_feed.h"
#include "link/metrics_server.h"
#include "link/metrics_text.h"
#include "tests/support/pty_device.h"
#include "tests/support/wait.h"

using testsupport::WaitFor;

namespace {

MetricsSnapshot SmallState() {
  MetricsSnapshot s;
  s.portOpen = true;
  s.fixValid = true;
  s.fixMode = 4;
  s.satellitesUsed = 6;
  s.satellitesTracked = 8;
  s.haveHdop = true;
  s.hdop = 1.2;
  s.haveCno = true;
  s.cnoMean = 41.5;
  s.haveFixAge = true;
  s.fixAgeSeconds = 0.25;
  s.frames.frames[2] = 10;
  s.frames.frames[4] = 9;
  s.frames.bytes = 1000;
  s.frames.badChecksum = 1;
  s.frames.badLength = 2;
  s.frames.badEnd = 3;
  s.frames.skipped = 4;
  s.logLinesWritten = 20;
  s.logLinesLost = 0;
  return s;
}

// Compares the whole text, so the order of the series, every HELP and TYPE line and the number
// format (1.2, 0.25) are all fixed here. Only ids 2 and 4 have a frames line, because the other
// ids keep a zero count. The hub and publisher series are absent because SmallState never sets
// haveHub or havePublisher. logLinesLost is printed even at 0.
TEST(MetricsText, SmallStateInTheExpositionFormat) {
  std::string text;
  MetricsRenderText(SmallState(), "COM3", text);
  const char* expected =
      "# HELP miravo_port_open 1 while the receiver's port is open and not hung up, else 0.\n"
      "# TYPE miravo_port_open gauge\n"
      "miravo_port_open{receiver=\"COM3\"} 1\n"
      "# HELP miravo_fix_valid 1 while the last navigation solution is a 2D or 3D fix without "
      "bad DOP, else 0.\n"
      "# TYPE miravo_fix_valid gauge\n"
      "miravo_fix_valid{receiver=\"COM3\"} 1\n"
      "# HELP miravo_fix_mode Solution type of the last navigation message: 0 none, 1 one "
      "satellite, 2 two satellites, 3 2D, 4 3D, 5 2D least squares, 6 3D least squares, 7 dead "
      "reckoning.\n"
      "# TYPE miravo_fix_mode gauge\n"
      "miravo_fix_mode{receiver=\"COM3\"} 4\n"
      "# HELP miravo_satellites_used Satellites used in the last navigation solution.\n"
      "# TYPE miravo_satellites_used gauge\n"
      "miravo_satellites_used{receiver=\"COM3\"} 6\n"
      "# HELP miravo_satellites_tracked Channels tracking a satellite with a signal.\n"
      "# TYPE miravo_satellites_tracked gauge\n"
      "miravo_satellites_tracked{receiver=\"COM3\"} 8\n"
      "# HELP miravo_hdop Horizontal dilution of precision of the valid fix.\n"
      "# TYPE miravo_hdop gauge\n"
      "miravo_hdop{receiver=\"COM3\"} 1.2\n"
      "# HELP miravo_satellites_used_cno_dbhz Mean carrier-to-noise density of the satellites "
      "used, in dB-Hz.\n"
      "# TYPE miravo_satellites_used_cno_dbhz gauge\n"
      "miravo_satellites_used_cno_dbhz{receiver=\"COM3\"} 41.5\n"
      "# HELP miravo_last_fix_age_seconds Seconds since the last valid fix.\n"
      "# TYPE miravo_last_fix_age_seconds gauge\n"
      "miravo_last_fix_age_seconds{receiver=\"COM3\"} 0.25\n"
      "# HELP miravo_frames_total Good frames received, by message id.\n"
      "# TYPE miravo_frames_total counter\n"
      "miravo_frames_total{receiver=\"COM3\",id=\"2\"} 10\n"
      "miravo_frames_total{receiver=\"COM3\",id=\"4\"} 9\n"
      "# HELP miravo_frame_faults_total Frames refused: kind checksum (no match), length (0 or "
      "too long), end (no end bytes).\n"
      "# TYPE miravo_frame_faults_total counter\n"
      "miravo_frame_faults_total{receiver=\"COM3\",kind=\"checksum\"} 1\n"
      "miravo_frame_faults_total{receiver=\"COM3\",kind=\"length\"} 2\n"
      "miravo_frame_faults_total{receiver=\"COM3\",kind=\"end\"} 3\n"
      "# HELP miravo_received_bytes_total Bytes read from the receiver and examined.\n"
      "# TYPE miravo_received_bytes_total counter\n"
      "miravo_received_bytes_total{receiver=\"COM3\"} 1000\n"
      "# HELP miravo_skipped_bytes_total Bytes passed over between frames.\n"
      "# TYPE miravo_skipped_bytes_total counter\n"
      "miravo_skipped_bytes_total{receiver=\"COM3\"} 4\n"
      "# HELP miravo_log_lines_written_total Lines of the current or last log written whole.\n"
      "# TYPE miravo_log_lines_written_total counter\n"
      "miravo_log_lines_written_total{receiver=\"COM3\"} 20\n"
      "# HELP miravo_log_lines_lost_total Lines of the current or last log lost to failed "
      "writes.\n"
      "# TYPE miravo_log_lines_lost_total counter\n"
      "miravo_log_lines_lost_total{receiver=\"COM3\"} 0\n";
  EXPECT_EQ(text, expected);
}

// Figures that are not known are left out, never shown as NaN or a made-up
// number; the hub's and the publisher's appear only while they run.
TEST(MetricsText, SeriesPresentOnlyWhenKnown) {
  // Each case changes a copy of SmallState. Every `present` text must appear as a substring of the
  // rendering and no `absent` text may appear.
  struct Case {
    const char* name;
    void (*change)(MetricsSnapshot&);
    std::vector<const char*> present;
    std::vector<const char*> absent;
  };
  const Case cases[] = {
      {"NoFix",
       [](MetricsSnapshot& s) {
         // Clearing the have flags must drop the series they guard rather than print NaN, and
         // fix_valid must then read 0.
         s.fixValid = false;
         s.haveHdop = false;
         s.haveCno = false;
         s.haveFixAge = false;
       },
       {"miravo_fix_valid{receiver=\"R\"} 0\n"},
       {"miravo_hdop", "miravo_satellites_used_cno_dbhz", "miravo_last_fix_age_seconds", "NaN",
        "miravo_hub_", "miravo_publisher_"}},
      {"HubAndPublisher",
       [](MetricsSnapshot& s) {
         // Setting haveHub and havePublisher is what brings in the hub and publisher series. Each
         // one carries its TYPE line just above it.
         s.haveHub = true;
         s.hub.clients = 3;
         s.hub.dropped = 2;
         s.hub.refused = 1;
         s.hub.bytesSent = 4096;
         s.havePublisher = true;
         s.publisherConnected = true;
         s.publisherDrops = 7;
       },
       {"# TYPE miravo_hub_clients gauge\nmiravo_hub_clients{receiver=\"R\"} 3\n",
        "# TYPE miravo_hub_dropped_clients_total counter\n"
        "miravo_hub_dropped_clients_total{receiver=\"R\"} 2\n",
        "miravo_hub_refused_clients_total{receiver=\"R\"} 1\n",
        "miravo_hub_sent_bytes_total{receiver=\"R\"} 4096\n",
        "# TYPE miravo_publisher_connected gauge\nmiravo_publisher_connected{receiver=\"R\"} 1\n",
        "# TYPE miravo_publisher_dropped_total counter\n"
        "miravo_publisher_dropped_total{receiver=\"R\"} 7\n"},
       {"NaN"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from SmallState means each case differs from the full rendering only by its own
    // change.
    MetricsSnapshot s = SmallState();
    c.change(s);
    std::string text;
    MetricsRenderText(s, "R", text);
    for (const char* p : c.present) EXPECT_NE(text.find(p), std::string::npos) << p;
    for (const char* a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << a;
  }
}

// Backslash, double quote and newline get a backslash escape. UTF-8 bytes pass through unchanged,
// and an empty value stays empty.
TEST(MetricsText, LabelValuesEscaped) {
  struct Case {
    const char* value;
    const char* escaped;
  };
  const Case cases[] = {
      {"COM3", "COM3"},
      {"a\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"two\nlines", "two\\nlines"},
      {"roof \xc3\xa9t\xc3\xa9", "roof \xc3\xa9t\xc3\xa9"},  // UTF-8 as it is
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string out;
    MetricsEscapeLabel(c.value, out);
    EXPECT_EQ(out, c.escaped) << c.value;
    std::string text;
    // A default snapshot has the port closed, so the port_open line reads 0. This check proves the
    // renderer applies the same escaping to the receiver label.
    MetricsRenderText(MetricsSnapshot{}, c.value, text);
    EXPECT_NE(text.find(std::string("miravo_port_open{receiver=\"") + c.escaped + "\"} 0\n"),
              std::string::npos)
        << text;
  }
}

// The figures of the navigation and tracking records: the valid fix, HDOP,
// and the mean C/No of the satellites used that are tracked.
TEST(MetricsText, FiguresFromTheRecords) {
  // Worked example: PRNs 5 and 9 are both used and tracked, at 40 and 45 dB-Hz, so the mean is
  // 42.5. PRN 17 is used but has no channel, and svid 12 is tracked but not used, so neither
  // counts toward the mean.
  NavMsg nav{};
  nav.mode1 = NAV_FIX_3D;
  // The raw HDOP is in fifths: 6 / 5 = 1.2, and NavAndTrackerFrames' 5 reads as 1 in the scrape.
  nav.hdop = 6;  // 1.2
  nav.svCount = 3;
  nav.prn[0] = 5;
  nav.prn[1] = 9;
  nav.prn[2] = 17;  // used, not in the tracking record
  TrackerMsg tracker{};
  tracker.channelCount = 4;
  tracker.channel[0].svid = 5;
  for (uint8_t& v : tracker.channel[0].cno) v = 40;
  tracker.channel[1].svid = 9;
  for (uint8_t& v : tracker.channel[1].cno) v = 45;
  tracker.channel[2].svid = 12;  // tracked, not used
  for (uint8_t& v : tracker.channel[2].cno) v = 30;
  // The cno values of this channel stay zero, so it is not counted as tracked. That gives
  // satellitesTracked 3 out of 4 channels.
  tracker.channel[3].svid = 20;  // no signal
  MetricsSnapshot s;
  MetricsFromRecords(nav, tracker, s);
  EXPECT_TRUE(s.fixValid);
  EXPECT_EQ(s.fixMode, 4);
  EXPECT_EQ(s.satellitesUsed, 3);
  EXPECT_EQ(s.satellitesTracked, 3);
  ASSERT_TRUE(s.haveHdop);
  EXPECT_DOUBLE_EQ(s.hdop, 1.2);
  ASSERT_TRUE(s.haveCno);
  EXPECT_DOUBLE_EQ(s.cnoMean, 42.5);

  // The bad-DOP flag voids the fix and its HDOP. The mode still reads 4, so the flag is masked off
  // before the mode is taken.
  nav.mode1 = NAV_FIX_3D | NAV_MODE1_BAD_DOP;
  MetricsFromRecords(nav, tracker, s);
  EXPECT_FALSE(s.fixValid);
  EXPECT_FALSE(s.haveHdop);
  EXPECT_EQ(s.fixMode, 4);

  NavMsg none{};
  TrackerMsg nothing{};
  // The same snapshot `s` is reused from the calls above, so MetricsFromRecords must reset haveCno
  // and the counts itself rather than keep earlier values.
  MetricsFromRecords(none, nothing, s);
  EXPECT_FALSE(s.fixValid);
  EXPECT_FALSE(s.haveCno);
  EXPECT_EQ(s.satellitesUsed, 0);
  EXPECT_EQ(s.satellitesTracked, 0);
}

// The endpoint's address: [HOST:]PORT, loopback unless a host is given.
TEST(MetricsAddress, ParsesHostAndPort) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  // A bare port means loopback, and IPv6 hosts need brackets. An empty host, an empty port, a port
  // past 65535, non-digits and a missing colon after `]` are all refused.
  const Case cases[] = {
      {"9100", true, "127.0.0.1", 9100},
      {"0.0.0.0:9100", true, "0.0.0.0", 9100},
      {"gps-host:0", true, "gps-host", 0},
      {"[::1]:9100", true, "::1", 9100},
      {"::1:9100", false, "", 0},
      {":9100", false, "", 0},
      {"host:", false, "", 0},
      {"", false, "", 0},
      {"65536", false, "", 0},
      {"91a0", false, "", 0},
      {"[::1]9100", false, "", 0},
  };
  for (const Case& c : cases) {
    // The host is preset so a failed parse can be shown to leave it untouched. A failure must also
    // fill `why`.
    char host[kNetHostSize] = "unchanged";
    int port = -1;
    char why[128] = "";
    EXPECT_EQ(NetParseHostPort(c.text, host, port, why, sizeof why), c.ok) << c.text;
    if (c.ok) {
      EXPECT_STREQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    } else {
      EXPECT_STREQ(host, "unchanged") << c.text;
      EXPECT_NE(why[0], '\0') << c.text;
    }
  }
}

// A source that counts its scrapes and renders a fixed text.
class FixedSource : public MetricsSource {
 public:
  // Counting renders separates scrapes that reached the source from requests the server answered
  // without it.
  void RenderMetrics(std::string& out) override {
    ++scrapes;
    out += "miravo_test{receiver=\"x\"} 1\n";
  }
  std::atomic<int> scrapes{0};
};

// Makes a blocking connection to 127.0.0.1. When connect fails it closes the descriptor and
// returns -1.
int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL turns a write to a peer that has closed into an error return instead of a
    // SIGPIPE that would end the test process.
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    // An error or a zero-byte send stops the loop with false. Partial sends just advance `sent`.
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
    // With no data within 50 ms it keeps waiting, up to WaitFor's deadline.
    if (poll(&p, 1, 50) <= 0) return false;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
      return false;
    }
    // Zero bytes is an orderly close, and any error other than EAGAIN or EINTR, such as a reset,
    // also counts as closed. EAGAIN and EINTR only retry.
    done = n == 0 || (errno != EAGAIN && errno != EINTR);
    return done;
  });
  if (closed != nullptr) *closed = done;
  return text;
}

class MetricsServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the kernel choose a free port, which Port() then reports, so tests never clash
  // over a fixed port.
  void Start(const MetricsServerOptions& options = MetricsServerOptions{}) {
    char why[256] = "";
    ASSERT_TRUE(server_.Start("127.0.0.1", 0, source_, options, why, sizeof why)) << why;
    ASSERT_GT(server_.Port(), 0);
    EXPECT_TRUE(server_.Loopback());
  }
  // One request per connection: the answer is read until the server closes, because each answer
  // carries Connection: close.
  std::string Exchange(const std::string& request) {
    const int fd = Connect(server_.Port());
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
  // Takeaways from the cases: a query string still matches /metrics, bare LF line ends and
  // HTTP/1.0 are accepted, and the status line is HTTP/1.1 either way. /metricsx is not a prefix
  // match. DELETE /x gets 405 rather than 404.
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
    // rfind with position 0 is true only when the answer starts with the expected status line.
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
    const size_t bodyAt = answer.find("\r\n\r\n");
    ASSERT_NE(bodyAt, std::string::npos);
    // The body is everything after the first blank line. Content-Length must equal its size on
    // every answer, error pages included.
    const std::string body = answer.substr(bodyAt + 4);
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    if (c.metrics) {
      EXPECT_NE(answer.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"),
                std::string::npos);
      EXPECT_EQ(body, "miravo_test{receiver=\"x\"} 1\n");
    }
  }
  // Three 200s, two 404s and two 405s. The source rendered only for the three 200s.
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
  // 16 KiB limit. Each filler header is 10 + 1000 + 2 = 1012 bytes, added until the request passes
  // 1 MiB, which is about 64 times the limit.
  options.requestLimit = 16 * 1024;
  Start(options);
  const int fd = Connect(server_.Port());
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
  // The peak bytes buffered for one request never went past the limit, although far more was sent.
  EXPECT_LE(stats.peakRequestBytes, 16u * 1024u);
  EXPECT_EQ(source_.scrapes.load(), 0);
  // A fresh client is still answered after the oversized one.
  EXPECT_EQ(Exchange("GET /metrics HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK", 0), 0u);
}

// Clients that never finish their request (one byte at a time, or nothing)
// and one that asks and never reads a large answer are all closed at the
// deadline; meanwhile others are served.
TEST_F(MetricsServerTest, StalledClientsClosedAtTheDeadline) {
  class LargeSource : public MetricsSource {
   public:
    // 8 MiB is far more than the socket buffers can hold, so an unread answer stays pending on the
    // server side.
    void RenderMetrics(std::string& out) override { out.append(8 * 1024 * 1024, '#'); }
  } large;
  MetricsServer server;
  MetricsServerOptions options;
  // This test uses its own server because the fixture's server renders the small FixedSource text.
  options.timeoutMs = 1500;
  char why[256] = "";
  ASSERT_TRUE(server.Start("127.0.0.1", 0, large, options, why, sizeof why)) << why;
  const int silent = Connect(server.Port());
  const int trickle = Connect(server.Port());
  const int nonReader = Connect(server.Port());
  ASSERT_GE(silent, 0);
  ASSERT_GE(trickle, 0);
  ASSERT_GE(nonReader, 0);
  // A small receive buffer, so the answer cannot vanish into the kernel.
  int small = 4096;
  // The return value is not checked, so the kernel may round or clamp this size.
  setsockopt(nonReader, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(SendAll(nonReader, "GET /metrics HTTP/1.1\r\n\r\n"));
  const std::string slow = "GET /metrics HTTP/1.1\r\nX-Slow: yes";
  size_t at = 0;
  // Polls without waiting, then peeks so no data is consumed. A zero-byte read, POLLHUP or POLLERR
  // means the server closed.
  auto closedByServer = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char byte;
    return recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0 || (p.revents & (POLLHUP | POLLERR));
  };
  // The slowloris keeps sending a byte now and then until it is cut off.
  EXPECT_TRUE(WaitFor(
      [&] {
        // At most one byte per pass, and the request never ends with a blank line. At 100 ms or
        // more per pass, the 34 bytes are still coming in well after the 1500 ms timeout.
        if (at < slow.size() && send(trickle, &slow[at], 1, MSG_NOSIGNAL) == 1) ++at;
        pollfd p{trickle, POLLIN, 0};
        poll(&p, 1, 100);
        // nonReader is not polled here because its buffer fills with answer bytes. Its closing is
        // checked through the stats below.
        return closedByServer(trickle) && closedByServer(silent);
      },
      20000));
  EXPECT_TRUE(WaitFor(
      [&] {
        MetricsServerStats stats;
        server.GetStats(stats);
        // All three connections count as timed out, and none remains open on the server.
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
  // With the limit at 2, a and b fill the server.
  options.maxClients = 2;
  Start(options);
  const int a = Connect(server_.Port());
  const int b = Connect(server_.Port());
  // Waiting until both are accepted keeps the third connection from racing them for a slot.
  ASSERT_TRUE(WaitFor([&] { return Stats().clients == 2; }));
  // The kernel completes the handshake, so connect succeeds. The server then closes this
  // connection without sending a byte.
  const int c = Connect(server_.Port());
  ASSERT_GE(c, 0);
  bool closed = false;
  EXPECT_EQ(ReadToClose(c, &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_EQ(Stats().refused, 1u);
  // The refusal did not disturb the clients already held, and both still get a 200.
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
  // The port is already held by the fixture's server. The second Start must fail and say where and
  // why in `why`.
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
  // Raw HDOP 5 reads as 1 in the scrape.
  nav.hdop = 5;
  nav.svCount = static_cast<uint8_t>(used);
  // Satellites 1 to `used` are all among the ten tracked channels at 40 dB-Hz, so the used C/No
  // mean is 40.
  for (int i = 0; i < used; ++i) nav.prn[i] = static_cast<uint8_t>(i + 1);
  TrackerMsg tracker{};
  tracker.channelCount = 10;
  for (int i = 0; i < 10; ++i) {
    tracker.channel[i].svid = static_cast<uint8_t>(i + 1);
    for (uint8_t& v : tracker.channel[i].cno) v = 40;
  }
  testsupport::Bytes out;
  // One buffer serves both frames, and `length` is rewritten by each EncodeMessage call before its
  // bytes are copied out.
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
  // The device is made with number 1, the same number OpenPort is given below.
  testsupport::PtyDevice device(folder, 1);
  ASSERT_TRUE(device.ok());
  CGpsFeed feed;
  ASSERT_EQ(feed.OpenPort(1, 57600, 4800, 0), 0u);
  FeedMetricsSource source({&feed, nullptr, nullptr}, "COM1");
  MetricsServer server;
  char why[256] = "";
  ASSERT_TRUE(server.Start("127.0.0.1", 0, source, MetricsServerOptions{}, why, sizeof why)) << why;
  // `used` is shared with the writer thread, so changing it changes the frames written from then
  // on.
  std::atomic<int> used{7};
  std::atomic<bool> stop{false};
  // Writes one navigation and tracking pair every 5 ms until `stop` is set.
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
      const int fd = Connect(server.Port());
      if (fd < 0) return false;
      SendAll(fd, "GET /metrics HTTP/1.1\r\n\r\n");
      scrape = ReadToClose(fd);
      close(fd);
      for (const char* line : lines)
        if (scrape.find(line) == std::string::npos) return false;
      return true;
    });
  };
  // The used and tracked counts come from different frames, so both must be in the same scrape.
  EXPECT_TRUE(shows({"miravo_satellites_used{receiver=\"COM1\"} 7\n",
                     "miravo_satellites_tracked{receiver=\"COM1\"} 10\n"}))
      << scrape;
  EXPECT_NE(scrape.find("miravo_fix_valid{receiver=\"COM1\"} 1\n"), std::string::npos);
  EXPECT_NE(scrape.find("miravo_port_open{receiver=\"COM1\"} 1\n"), std::string::npos);
  EXPECT_NE(scrape.find("miravo_hdop{receiver=\"COM1\"} 1\n"), std::string::npos);
  EXPECT_NE(scrape.find("miravo_satellites_used_cno_dbhz{receiver=\"COM1\"} 40\n"),
            std::string::npos);
  // The age keeps changing, so only the series is checked, not its value.
  EXPECT_NE(scrape.find("miravo_last_fix_age_seconds{receiver=\"COM1\"} "), std::string::npos);
  EXPECT_NE(scrape.find("miravo_frames_total{receiver=\"COM1\",id=\"2\"} "), std::string::npos);
  // The next frames carry 5 satellites, and the scrape must follow.
  used = 5;
  EXPECT_TRUE(shows({"miravo_satellites_used{receiver=\"COM1\"} 5\n"})) << scrape;
  // Stops and joins the writer before stopping the server, then closes the port, so no scrape runs
  // while the port closes.
  stop = true;
  receiver.join();
  server.Stop();
  feed.ClosePort();
  // Closed, the records are cleared: no fix, no HDOP, but the age of the last one.
  std::string text;
  // Renders directly, without the server, to show what the source reports once the port is closed.
  source.RenderMetrics(text);
  EXPECT_NE(text.find("miravo_fix_valid{receiver=\"COM1\"} 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("miravo_port_open{receiver=\"COM1\"} 0\n"), std::string::npos);
  EXPECT_EQ(text.find("miravo_hdop"), std::string::npos);
  EXPECT_NE(text.find("miravo_last_fix_age_seconds"), std::string::npos);
}

}  // namespace
