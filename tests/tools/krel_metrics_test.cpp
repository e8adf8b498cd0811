// krel run --metrics against the simulated receiver: the endpoint scraped with
// a real socket agrees with what the receiver sends, the options are checked,
// and the real Prometheus scrapes two receivers and answers queries on them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "codec/krel.h"
#include "navmath/position_stats.h"
#include "tests/support/net.h"
#include "tool_fixture.h"

using namespace tooltest;

namespace {

constexpr const char* kPrometheus = "/usr/bin/prometheus";
constexpr const char* kPromtool = "/usr/bin/promtool";

// The value of one series line ("name{labels} value") in a scrape; -1 when absent.
double SeriesValue(const std::string& scrape, const std::string& series) {
  const size_t at = scrape.find("\n" + series + " ");
  if (at == std::string::npos) return -1;
  return std::atof(scrape.c_str() + at + 1 + series.size() + 1);
}

class KrelMetrics : public ::testing::Test {
 protected:
  void StartSim(int port) {
    sims_.push_back(std::make_unique<KrelProcess>(
        ports_.path(),
        std::vector<std::string>{"sim", "--port", std::to_string(port), "--rate", "4"}));
    ASSERT_TRUE(WaitFor([&] { return IsSymlink(ports_.File("COM" + std::to_string(port))); }));
  }
  void StartRun(const std::vector<std::string>& args, const std::string& name) {
    ChildOptions options;
    options.error = work_.File(name + ".err");
    runs_.push_back(std::make_unique<KrelProcess>(ports_.path(), args, options));
  }
  void TearDown() override {
    for (auto& run : runs_) EXPECT_EQ(run->Stop(), 0) << "krel run ends cleanly on SIGTERM";
    runs_.clear();
    sims_.clear();
  }

  TempDir ports_;
  TempDir work_;
  std::vector<std::unique_ptr<KrelProcess>> sims_;
  std::vector<std::unique_ptr<KrelProcess>> runs_;
};

// The satellites used that the endpoint shows are those of the navigation
// messages the receiver sends, seen by a client of the same run.
TEST_F(KrelMetrics, SatellitesUsedAsTheReceiverSends) {
  StartSim(1);
  const ReservedPort metricsReserved;
  const int metricsPort = metricsReserved.port();
  const ReservedPort krelReserved;
  const int krelPort = krelReserved.port();
  StartRun({"run", "--gps", "1", "--metrics", std::to_string(metricsPort), "--serve",
            "krel:" + std::to_string(krelPort)},
           "run");
  const int client = ConnectWhenUp(krelPort);
  ASSERT_GE(client, 0);
  std::set<int> sent;  // the counts of satellites used in the navigation messages seen
  StreamDecoder dec;
  std::string scrape;
  const bool agreed = WaitFor(
      [&] {
        ReadDecoded(
            client, dec, [] { return false; }, 200);
        for (const auto& m : dec.messages) {
          if (m->mid != MID_NAV) continue;
          NavMsg nav;
          std::memcpy(&nav, m->record, sizeof nav);
          if (IsValidFix(nav, false)) sent.insert(nav.svCount);
        }
        scrape = HttpGet(metricsPort, "/metrics");
        const double used = SeriesValue(scrape, "miravo_satellites_used{receiver=\"COM1\"}");
        // The signal levels come with the tracking message, which follows the
        // navigation message: one scrape that holds both.
        // A hang-up the link is still reconnecting from shows as a closed port.
        return SeriesValue(scrape, "miravo_port_open{receiver=\"COM1\"}") == 1 &&
               SeriesValue(scrape, "miravo_fix_valid{receiver=\"COM1\"}") == 1 && used > 0 &&
               sent.count(static_cast<int>(used)) == 1 &&
               SeriesValue(scrape, "miravo_satellites_used_cno_dbhz{receiver=\"COM1\"}") > 0;
      },
      60000);
  close(client);
  EXPECT_TRUE(agreed) << scrape;
  EXPECT_EQ(scrape.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_GT(SeriesValue(scrape, "miravo_frames_total{receiver=\"COM1\",id=\"2\"}"), 0);
  EXPECT_EQ(SeriesValue(scrape, "miravo_port_open{receiver=\"COM1\"}"), 1);
  EXPECT_GE(SeriesValue(scrape, "miravo_hub_clients{receiver=\"COM1\"}"), 0);
  EXPECT_GE(SeriesValue(scrape, "miravo_last_fix_age_seconds{receiver=\"COM1\"}"), 0);
  EXPECT_EQ(SeriesValue(scrape, "miravo_frame_faults_total{receiver=\"COM1\",kind=\"checksum\"}"),
            0);
}

TEST_F(KrelMetrics, OptionsChecked) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{"run", "--gps", "1", "--metrics"}, "--metrics needs [HOST:]PORT"},
      {{"run", "--gps", "1", "--metrics", "70000"}, "the port is a number from 0 to 65535"},
      {{"run", "--gps", "1", "--metrics", "::1:9100"}, "an IPv6 host goes in brackets"},
      {{"run", "--gps", "1", "--metrics-receiver", "roof"},
       "--metrics-receiver goes with --metrics"},
      {{"run", "--gps", "1", "--metrics", "9100", "--metrics-receiver"},
       "--metrics-receiver needs a name"},
  };
  for (const Case& c : cases) {
    const RunResult result = RunKrel(c.args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
  }
  // A port taken by another program: said, and the run does not start.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
  const RunResult taken =
      RunKrel({"run", "--gps", "1", "--metrics", std::to_string(ntohs(at.sin_port))});
  close(listener);
  EXPECT_EQ(taken.exitCode, 2);
  EXPECT_NE(taken.err.find("krel run: --metrics: cannot listen on 127.0.0.1 port"),
            std::string::npos)
      << taken.err;
}

// The value Prometheus holds for one receiver's series in a query answer
// ({"metric":{...,"receiver":"NAME"},"value":[time,"VALUE"]}); -1 when absent.
double QueryValue(const std::string& answer, const std::string& receiver) {
  const size_t at = answer.find("\"receiver\":\"" + receiver + "\"");
  if (at == std::string::npos) return -1;
  const size_t value = answer.find("\"value\":[", at);
  if (value == std::string::npos) return -1;
  const size_t quote = answer.find('"', answer.find(',', value));
  if (quote == std::string::npos) return -1;
  return std::atof(answer.c_str() + quote + 1);
}

// The real Prometheus scrapes two krel run endpoints every second; its query
// API then gives the satellites used of both receivers. Its linter (promtool,
// in the same package) checks the text of one scrape.
TEST_F(KrelMetrics, PrometheusScrapesTwoReceivers) {
  if (access(kPrometheus, X_OK) != 0) GTEST_SKIP() << kPrometheus << " is not installed";
  StartSim(1);
  StartSim(2);
  const ReservedPort firstReserved;
  const int first = firstReserved.port();
  const ReservedPort secondReserved;
  const int second = secondReserved.port();
  StartRun({"run", "--gps", "1", "--metrics", "127.0.0.1:" + std::to_string(first)}, "first");
  StartRun({"run", "--gps", "2", "--metrics", std::to_string(second), "--metrics-receiver",
            "mast \"B\""},
           "second");
  const std::string config = work_.File("prometheus.yml");
  {
    std::ofstream out(config);
    out << "global:\n"
           "  scrape_interval: 1s\n"
           "  evaluation_interval: 1s\n"
           "scrape_configs:\n"
           "  - job_name: miravo\n"
           "    scrape_interval: 1s\n"
           "    scrape_timeout: 1s\n"
           "    static_configs:\n"
           "      - targets: ['127.0.0.1:"
        << first << "', '127.0.0.1:" << second << "']\n";
  }
  const ReservedPort webReserved;
  const int web = webReserved.port();
  ChildOptions options;
  options.error = work_.File("prometheus.err");
  ChildProcess prometheus(
      {kPrometheus, "--config.file=" + config, "--storage.tsdb.path=" + work_.File("tsdb"),
       "--web.listen-address=127.0.0.1:" + std::to_string(web)},
      options);
  std::string answer;
  const bool both = WaitFor(
      [&] {
        answer = HttpGet(web, "/api/v1/query?query=miravo_satellites_used");
        return QueryValue(answer, "COM1") > 0 && QueryValue(answer, "mast \\\"B\\\"") > 0;
      },
      90000);
  EXPECT_TRUE(both) << answer << "\n" << ReadFile(work_.File("prometheus.err"));
  EXPECT_NE(answer.find("\"status\":\"success\""), std::string::npos);
  // Both values are what the endpoints themselves say (the simulated sky moves
  // slowly: a count of satellites used, 4 to 12, while the fix holds).
  for (const char* receiver : {"COM1", "mast \\\"B\\\""}) {
    const double used = QueryValue(answer, receiver);
    EXPECT_GE(used, 4) << receiver;
    EXPECT_LE(used, 12) << receiver;
  }
  EXPECT_EQ(prometheus.Stop(30000), 0) << ReadFile(work_.File("prometheus.err"));
  // Prometheus's own linter finds nothing to say about the names, types and help.
  if (access(kPromtool, X_OK) != 0) return;
  const std::string scrape = HttpGet(second, "/metrics");
  const size_t body = scrape.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << scrape;
  std::ofstream(work_.File("scrape.txt")) << scrape.substr(body + 4);
  const RunResult lint = RunProgram({kPromtool, "check", "metrics"}, work_.File("scrape.txt"));
  EXPECT_EQ(lint.exitCode, 0) << lint.out << lint.err;
  EXPECT_EQ(lint.out + lint.err, "");
}

}  // namespace
