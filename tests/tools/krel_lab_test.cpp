// The lab as README's "Many receivers" sets it up, on one machine: simulated
// receivers, each read by `krel run --capture --publish --publish-frames`, one
// real mosquitto and one `krel collect`. The central captures hold the very
// frames each run recorded locally; with the broker away over several of the
// collector's attempts, everyone comes back by themselves, the loss is
// counted and the central captures hold no frame twice and none out of order.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/capture_file.h"
#include "mqtt_fixture.h"
#include "tool_fixture.h"

namespace {

using namespace tooltest;

constexpr int kSessionMs = 4 * kDefaultTimeoutMs;

// The collector's files of one receiver (its prefix made a file name), in time order.
std::vector<std::string> CentralFiles(const std::string& dir, const std::string& safeName) {
  std::vector<std::string> paths;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name.rfind(safeName + "-", 0) == 0) paths.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// One receiver of the lab: the simulated receiver in a ports folder of its own
// and krel run publishing it under `prefix`, with its local capture.
struct Station {
  Station(const Broker& broker, const TempDir& work, const std::string& name)
      : capture(work.File(name + ".krc")), err(work.File(name + ".err")) {
    sim = std::make_unique<KrelProcess>(
        ports.path(), std::vector<std::string>{"sim", "--port", "1", "--rate", "8"});
    ready = WaitFor([&] { return IsSymlink(ports.path() + "/COM1"); });
    ChildOptions options;
    options.error = err;
    run = std::make_unique<KrelProcess>(
        ports.path(),
        std::vector<std::string>{"run", "--gps", "1", "--capture", capture, "--publish",
                                 broker.Url("lab/" + name), "--publish-frames",
                                 "--publish-keepalive", "5"},
        options);
  }
  std::vector<Bytes> LocalFrames() const { return FramePayloads(CaptureBytes({capture})); }

  TempDir ports;
  std::string capture;
  std::string err;
  bool ready = false;
  std::unique_ptr<KrelProcess> sim;
  std::unique_ptr<KrelProcess> run;
};

class KrelLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Broker::Available())
      GTEST_SKIP() << "no " << kMosquittoPath << ": install mosquitto (scripts/setup-debian.sh)";
    ASSERT_TRUE(broker_.Start()) << broker_.Log();
    central_ = work_.File("central");
    ASSERT_EQ(mkdir(central_.c_str(), 0755), 0);
    ChildOptions options;
    options.output = work_.File("collect.out");
    options.error = work_.File("collect.err");
    collector_ = std::make_unique<KrelProcess>(
        work_.path(),
        std::vector<std::string>{"collect",
                                 "mqtt://127.0.0.1:" + std::to_string(broker_.port()) + "/lab/+",
                                 "--dir", central_},
        options);
    ASSERT_TRUE(WaitFor([&] { return CollectorSays("connected to"); })) << CollectorText();
  }

  std::string CollectorText() const {
    return ReadFile(work_.File("collect.out")) + ReadFile(work_.File("collect.err"));
  }
  bool CollectorSays(const std::string& text, size_t times = 1) const {
    const std::string all = CollectorText();
    size_t found = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++found;
    return found >= times;
  }
  std::vector<Bytes> CentralFrames(const std::string& name) const {
    return FramePayloads(CaptureBytes(CentralFiles(central_, "lab_" + name)));
  }
  // Every station's publisher stopped (each says "offline" on its way out),
  // then the collector, so that its files are closed whole.
  void StopAll(std::vector<std::unique_ptr<Station>>& stations,
               const std::vector<std::string>& names) {
    for (auto& s : stations) EXPECT_EQ(s->run->Stop(), 0) << ReadFile(s->err);
    for (const std::string& name : names)
      EXPECT_TRUE(WaitFor([&] { return CollectorSays("lab/" + name + " offline"); }, kSessionMs))
          << CollectorText();
    EXPECT_EQ(collector_->Stop(), 0) << CollectorText();
  }

  Broker broker_;
  TempDir work_;
  std::string central_;
  std::unique_ptr<KrelProcess> collector_;
};

TEST_F(KrelLab, ThreeReceiversAreCollectedFrameForFrame) {
  const std::vector<std::string> names = {"rx01", "rx02", "rx03"};
  std::vector<std::unique_ptr<Station>> stations;
  for (const std::string& name : names) {
    stations.push_back(std::make_unique<Station>(broker_, work_, name));
    ASSERT_TRUE(stations.back()->ready);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(WaitFor([&] { return CollectorSays("lab/" + names[i] + " online"); }, kSessionMs))
        << CollectorText() << ReadFile(stations[i]->err);
    ASSERT_TRUE(WaitFor([&] { return stations[i]->LocalFrames().size() >= 40; }, kSessionMs))
        << ReadFile(stations[i]->err);
  }
  StopAll(stations, names);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::vector<Bytes> local = stations[i]->LocalFrames();
    const std::vector<Bytes> central = CentralFrames(names[i]);
    ASSERT_GE(local.size(), 40u) << names[i];
    EXPECT_EQ(central.size(), local.size()) << names[i];
    EXPECT_TRUE(central == local) << names[i] << ": the central capture differs from the local one";
  }
}

TEST_F(KrelLab, BrokerAwayOverSeveralAttemptsEveryoneComesBackNothingTwiceNothingOutOfOrder) {
  const std::vector<std::string> names = {"rx01", "rx02"};
  std::vector<std::unique_ptr<Station>> stations;
  for (const std::string& name : names) {
    stations.push_back(std::make_unique<Station>(broker_, work_, name));
    ASSERT_TRUE(stations.back()->ready);
  }
  for (const std::string& name : names) {
    ASSERT_TRUE(WaitFor([&] { return CentralFrames(name).size() >= 20; }, kSessionMs))
        << CollectorText();
  }
  broker_.Stop();
  // The outage itself: the receivers go on, their frames find no broker, over
  // several of the collector's attempts to get it back.
  ASSERT_TRUE(WaitFor([&] { return CollectorSays("cannot reach the broker", 2); }, kSessionMs))
      << CollectorText();
  ASSERT_TRUE(broker_.Start()) << broker_.Log();
  ASSERT_TRUE(WaitFor([&] { return CollectorSays("connected to", 2); }, kSessionMs))
      << CollectorText();
  std::vector<size_t> before;
  for (const std::string& name : names) before.push_back(CentralFrames(name).size());
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(
        WaitFor([&] { return CentralFrames(names[i]).size() >= before[i] + 20; }, kSessionMs))
        << names[i] << "\n"
        << CollectorText() << ReadFile(stations[i]->err);
  }
  StopAll(stations, names);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::vector<Bytes> local = stations[i]->LocalFrames();
    const std::vector<Bytes> central = CentralFrames(names[i]);
    // Locally nothing is lost; centrally, what came while the broker was away.
    EXPECT_LT(central.size(), local.size()) << names[i];
    // The central frames are the local ones in order, none twice: a walk
    // through the local frames finds each next central frame further on.
    size_t at = 0;
    for (size_t k = 0; k < central.size(); ++k) {
      while (at < local.size() && local[at] != central[k]) ++at;
      ASSERT_LT(at, local.size()) << names[i] << ": central frame " << k
                                  << " is not the next local one (twice, or out of order)";
      ++at;
    }
    // The loss is counted: what the publisher dropped left gaps in its
    // sequence, which the collector tells.
    EXPECT_TRUE(CollectorSays("lab/" + names[i] + ": ") && CollectorSays(" messages missing"))
        << CollectorText();
  }
}

}  // namespace

namespace {

// The alert rules of README's lab recipe, as a reader would copy them.
std::string ReadmeLabRules() {
  const std::string readme = ReadFile(std::string(MIRAVO_SOURCE_DIR) + "/README.md");
  const std::string marker = "    # /etc/prometheus/lab-rules.yml\n";
  const size_t at = readme.find(marker);
  if (at == std::string::npos) return {};
  std::string rules;
  size_t line = at + marker.size();
  while (line < readme.size() && readme.compare(line, 4, "    ") == 0) {
    const size_t end = readme.find('\n', line);
    rules += readme.substr(line + 4, end - line - 4) + "\n";
    line = end + 1;
  }
  return rules;
}

// A receiver without a fix for a minute raises the alert; one that gets its
// fix back within the minute does not; a program not scraped raises the other.
constexpr char kRulesTest[] = R"(rule_files:
  - rules.yml
evaluation_interval: 15s
tests:
  - interval: 15s
    input_series:
      - series: 'miravo_fix_valid{receiver="rx01"}'
        values: '0x8'
      - series: 'miravo_fix_valid{receiver="rx02"}'
        values: '0 0 0 1 1 1 1 1 1'
      - series: 'up{job="lab",instance="bench-a:9101"}'
        values: '1x8'
      - series: 'up{job="lab",instance="bench-b:9101"}'
        values: '0x8'
    alert_rule_test:
      - eval_time: 90s
        alertname: ReceiverWithoutFix
        exp_alerts:
          - exp_labels: {severity: warning, receiver: rx01}
            exp_annotations: {summary: "rx01 has had no fix for 60 s"}
      - eval_time: 45s
        alertname: ReceiverWithoutFix
        exp_alerts: []
      - eval_time: 90s
        alertname: ReceiverNotReporting
        exp_alerts:
          - exp_labels: {severity: warning, job: lab, instance: "bench-b:9101"}
            exp_annotations: {summary: "bench-b:9101 has not been scraped for 60 s"}
)";

TEST(KrelLabRules, TheRecipesAlertsFireAsTheReadmeSays) {
  const char* promtool = "/usr/bin/promtool";
  if (access(promtool, X_OK) != 0)
    GTEST_SKIP() << "no " << promtool << ": install prometheus (scripts/setup-debian.sh)";
  const std::string rules = ReadmeLabRules();
  ASSERT_NE(rules.find("groups:"), std::string::npos) << "README's lab rules not found";
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("rules.yml"), Bytes(rules.begin(), rules.end())));
  const std::string test = kRulesTest;
  ASSERT_TRUE(WriteFile(dir.File("test.yml"), Bytes(test.begin(), test.end())));
  const RunResult check = RunProgram({promtool, "check", "rules", dir.File("rules.yml")});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  const RunResult run = RunProgram({promtool, "test", "rules", dir.File("test.yml")});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

}  // namespace

namespace {

// Network namespaces for the lab on separate "machines": a broker's and a
// publisher's, joined by a veth pair. Gone with the object.
class Netns {
 public:
  Netns() {
    const std::string id = std::to_string(getpid() % 100000);
    broker_ = "mrvb" + id;
    station_ = "mrvs" + id;
    veth_ = "mrv" + id;
    if (geteuid() != 0) {
      why_ = "not root";
      return;
    }
    ok_ = Ip({"netns", "add", broker_}) && Ip({"netns", "add", station_}) &&
          Ip({"link", "add", veth_ + "b", "type", "veth", "peer", "name", veth_ + "s"}) &&
          Ip({"link", "set", veth_ + "b", "netns", broker_}) &&
          Ip({"link", "set", veth_ + "s", "netns", station_}) &&
          In(broker_, {"addr", "add", "10.77.0.1/24", "dev", veth_ + "b"}) &&
          In(station_, {"addr", "add", "10.77.0.2/24", "dev", veth_ + "s"}) &&
          In(broker_, {"link", "set", "lo", "up"}) && In(station_, {"link", "set", "lo", "up"}) &&
          In(broker_, {"link", "set", veth_ + "b", "up"}) && StationLink(true);
  }
  ~Netns() {
    RunProgram({"/usr/sbin/ip", "netns", "del", station_});
    RunProgram({"/usr/sbin/ip", "netns", "del", broker_});
  }
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  const std::string& broker() const { return broker_; }
  const std::string& station() const { return station_; }
  // The station's end of the link up or down, as a cable plugged or pulled.
  bool StationLink(bool up) {
    return In(station_, {"link", "set", veth_ + "s", up ? "up" : "down"});
  }
  // argv run inside namespace `ns`.
  static std::vector<std::string> Inside(const std::string& ns, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/usr/sbin/ip", "netns", "exec", ns});
    return argv;
  }

 private:
  bool Ip(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/sbin/ip");
    const RunResult r = RunProgram(args);
    if (r.exitCode != 0 && why_.empty()) why_ = "ip " + args[1] + " " + args[2] + ": " + r.err;
    return r.exitCode == 0;
  }
  bool In(const std::string& ns, std::vector<std::string> args) {
    args.insert(args.begin(), {"netns", "exec", ns, "/usr/sbin/ip"});
    return Ip(args);
  }

  std::string broker_, station_, veth_, why_;
  bool ok_ = false;
};

// A publisher on a machine of its own loses its link to the broker for longer
// than its keepalive:
// its local capture loses nothing, it finds the broker again by itself, and
// the collector's capture holds the frames in order, none twice, with what the
// broker missed counted.
TEST(KrelLabNetns, PublisherCutOffPastItsKeepaliveLosesNothingLocally) {
  if (!Broker::Available())
    GTEST_SKIP() << "no " << kMosquittoPath << ": install mosquitto (scripts/setup-debian.sh)";
  if (access("/usr/sbin/ip", X_OK) != 0) GTEST_SKIP() << "no /usr/sbin/ip (iproute2)";
  Netns net;
  if (!net.ok()) GTEST_SKIP() << "network namespaces are not allowed here: " << net.why();

  TempDir work;
  const std::string conf = "listener 1883 0.0.0.0\npersistence false\nallow_anonymous true\n";
  ASSERT_TRUE(WriteFile(work.File("mosquitto.conf"), Bytes(conf.begin(), conf.end())));
  ChildOptions quiet;
  quiet.error = work.File("mosquitto.err");
  ChildProcess broker(
      Netns::Inside(net.broker(), {kMosquittoPath, "-c", work.File("mosquitto.conf")}), quiet);

  const std::string central = work.File("central");
  ASSERT_EQ(mkdir(central.c_str(), 0755), 0);
  ChildOptions collectOptions;
  collectOptions.output = work.File("collect.out");
  collectOptions.error = work.File("collect.err");
  collectOptions.env = {{"KREL_PORT_DIR", work.path()}};
  auto collectorText = [&] {
    return ReadFile(work.File("collect.out")) + ReadFile(work.File("collect.err"));
  };
  ChildProcess collector(Netns::Inside(net.broker(), {MIRAVO_KREL_BINARY, "collect",
                                                      "mqtt://127.0.0.1/lab/+", "--dir", central}),
                         collectOptions);
  ASSERT_TRUE(WaitFor([&] { return collectorText().find("connected to") != std::string::npos; },
                      kSessionMs))
      << collectorText() << ReadFile(work.File("mosquitto.err"));

  TempDir ports;
  KrelProcess sim(ports.path(), {"sim", "--port", "1", "--rate", "8"});
  ASSERT_TRUE(WaitFor([&] { return IsSymlink(ports.path() + "/COM1"); }));
  const std::string capture = work.File("rx01.krc");
  ChildOptions runOptions;
  runOptions.error = work.File("run.err");
  runOptions.env = {{"KREL_PORT_DIR", ports.path()}};
  ChildProcess run(
      Netns::Inside(net.station(),
                    {MIRAVO_KREL_BINARY, "run", "--gps", "1", "--capture", capture, "--publish",
                     "mqtt://10.77.0.1/lab/rx01", "--publish-frames", "--publish-keepalive", "5"}),
      runOptions);
  auto centralFrames = [&] {
    return FramePayloads(CaptureBytes(CentralFiles(central, "lab_rx01")));
  };
  ASSERT_TRUE(WaitFor([&] { return centralFrames().size() >= 20; }, kSessionMs))
      << collectorText() << ReadFile(work.File("run.err"));

  ASSERT_TRUE(net.StationLink(false));
  // The cable out for longer than the keepalive: the station gives the broker
  // up (and the broker, at one and a half keepalives, the station).
  ASSERT_TRUE(
      WaitFor([&] { return ReadFile(work.File("run.err")).find(" lost: ") != std::string::npos; },
              3 * kSessionMs))
      << ReadFile(work.File("run.err"));
  ASSERT_TRUE(net.StationLink(true));
  const size_t before = centralFrames().size();
  ASSERT_TRUE(WaitFor([&] { return centralFrames().size() >= before + 20; }, 3 * kSessionMs))
      << collectorText() << ReadFile(work.File("run.err"));

  EXPECT_EQ(run.Stop(), 0) << ReadFile(work.File("run.err"));
  EXPECT_TRUE(WaitFor([&] { return collectorText().find("lab/rx01 offline") != std::string::npos; },
                      kSessionMs))
      << collectorText();
  EXPECT_EQ(collector.Stop(), 0) << collectorText();
  const std::string runErr = ReadFile(work.File("run.err"));
  EXPECT_EQ(runErr.find("the capture lost"), std::string::npos) << runErr;

  const std::vector<Bytes> local = FramePayloads(CaptureBytes({capture}));
  const std::vector<Bytes> got = centralFrames();
  EXPECT_LT(got.size(), local.size());
  size_t at = 0;
  for (size_t k = 0; k < got.size(); ++k) {
    while (at < local.size() && local[at] != got[k]) ++at;
    ASSERT_LT(at, local.size()) << "central frame " << k << " is twice, or out of order";
    ++at;
  }
  std::string skipped;
  for (size_t k = 0, j = 0; k < local.size(); ++k) {
    if (j < got.size() && local[k] == got[j])
      ++j;
    else
      skipped += std::to_string(k) + " ";
  }
  EXPECT_NE(collectorText().find(" messages missing"), std::string::npos)
      << collectorText() << "\nlocal " << local.size() << " central " << got.size()
      << " local frames not collected: " << skipped << "\n"
      << ReadFile(work.File("run.err"));
}

}  // namespace
