// The lab as README's "Many receivers" sets it up, on one machine: simulated
// receivers, each read by `krel run --capture --publish --publish-frames`, one
// real mosquitto and one `krel collect`. The central captures hold the very
// frames each run recorded locally; with the broker away for 5 s, everyone
// comes back by themselves, the loss is counted and the central captures
// hold no frame twice and none out of order.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

std::vector<Bytes> FramePayloads(const Bytes& stream) {
  StreamDecoder decoder;
  decoder.Feed(stream);
  std::vector<Bytes> payloads;
  for (const auto& m : decoder.messages) payloads.push_back(m->payload);
  return payloads;
}

// Every byte of the captures at `paths`, in order.
Bytes CaptureBytes(const std::vector<std::string>& paths) {
  Bytes all;
  for (const std::string& path : paths) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) continue;
    CaptureReader reader(in);
    CaptureRecord record;
    if (reader.ReadHeader()) {
      while (reader.Next(record) == CaptureStatus::Record)
        all.insert(all.end(), record.bytes.begin(), record.bytes.end());
    }
    std::fclose(in);
  }
  return all;
}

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

TEST_F(KrelLab, BrokerAwayFiveSecondsEveryoneComesBackNothingTwiceNothingOutOfOrder) {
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
  // The outage itself: the receivers go on, their frames find no broker.
  std::this_thread::sleep_for(std::chrono::seconds(5));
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
