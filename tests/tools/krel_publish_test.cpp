// krel run --publish against a real mosquitto broker and the simulated
// receiver: the frames over MQTT are the capture's, fix and sky are JSON with
// the receiver's figures, the status is retained and turns offline on a clean
// stop and by the will; a broker that goes away and comes back is found again
// with the lost messages counted; a password comes from a file or the variable.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "link/capture_file.h"
#include "mqtt_fixture.h"
#include "tests/support/json_check.h"
#include "tool_fixture.h"

namespace {

using namespace tooltest;

// Expands to a bare if statement that skips the test when no mosquitto is available, so it is
// written as the first statement of each broker test.
#define REQUIRE_BROKER()    \
  if (!Broker::Available()) \
  GTEST_SKIP() << "no " << kMosquittoPath << ": install mosquitto (scripts/setup-debian.sh)"

// A killed publisher is declared gone after 1.5 keepalives.
constexpr char kKeepalive[] = "5";
// With a keepalive of 5 the will is due after about 7.5 s; 30 s leaves room on a loaded machine.
constexpr int kWillMs = 30000;
constexpr int kSessionMs = 4 * kDefaultTimeoutMs;

// A message without a seq property, or with a non-numeric one, reads as 0 and so sorts before
// every numbered frame.
uint64_t Seq(const MqttMessage& m) {
  auto it = m.properties.find("seq");
  return it == m.properties.end() ? 0 : std::strtoull(it->second.c_str(), nullptr, 10);
}

// A missing key gives -1e300, far below any real figure, so every range check on it fails instead
// of passing by accident.
double Member(const std::string& json, const std::string& key) {
  const auto members = JsonMembers(json);
  auto it = members.find(key);
  return it == members.end() ? -1e300 : std::strtod(it->second.c_str(), nullptr);
}

// Reads the status JSON's state member without its quotes, for comparison with "online" or
// "offline".
std::string State(const std::string& status) { return JsonUnquote(JsonMembers(status)["state"]); }

// krel run with --publish and whatever else, standard error (and output) to files.
class Publisher : public KrelProcess {
 public:
  // Args and Options are static because they build the base class's arguments in the initializer
  // list, before the object exists.
  Publisher(const TempDir& ports, const TempDir& dir, const std::vector<std::string>& args,
            std::vector<std::pair<std::string, std::string>> env = {})
      : KrelProcess(ports.path(), Args(args), Options(dir, std::move(env))) {}

 private:
  static std::vector<std::string> Args(const std::vector<std::string>& args) {
    // The fixed options come first and the test's own follow, so every Publisher runs with a
    // keepalive of 5.
    std::vector<std::string> all = {"run", "--gps", "1", "--publish-keepalive", kKeepalive};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  static ChildOptions Options(const TempDir& dir,
                              std::vector<std::pair<std::string, std::string>> env) {
    ChildOptions options;
    options.error = dir.File("err");
    options.output = dir.File("out");
    options.env = std::move(env);
    return options;
  }
};

// The subscriber is confirmed subscribed before the publisher starts; frames are not retained, so
// any published earlier would be missed and the gap-free numbering check would fail.
TEST(KrelPublish, FramesEqualTheCaptureAndFixCarriesTheSimulatedPosition) {
  REQUIRE_BROKER();
  Broker broker;
  ASSERT_TRUE(broker.Start()) << broker.Log();
  Subscriber sub(broker.port(), "lab/rx07/#");
  ASSERT_TRUE(WaitFor([&] { return sub.subscribed(); }));
  TempDir ports;
  TempDir dir;
  KrelProcess sim(ports.path(), {"sim", "--port", "1", "--rate", "8"});
  ASSERT_TRUE(WaitFor([&] { return IsSymlink(ports.path() + "/COM1"); }));
  const std::string capture = dir.File("live.krc");
  // Wall-clock seconds at start, the reference for each frame's t property, which is in
  // nanoseconds: a t of 1000000000000000000 is 1e9 s.
  const double started = static_cast<double>(time(nullptr));
  Publisher run(ports, dir,
                {"--capture", capture, "--publish", broker.Url("lab/rx07"), "--publish-frames"});
  ASSERT_TRUE(
      WaitFor([&] { return sub.On("lab/rx07/fix").size() >= 3 && !sub.On("lab/rx07/sky").empty(); },
              kSessionMs))
      << ReadFile(dir.File("err"));
  ASSERT_TRUE(WaitFor([&] { return sub.On("lab/rx07/frames").size() >= 5; }));

  // The status is retained: a subscriber that comes later gets "online" at once.
  {
    // Created only after the publisher is online, so any status it receives comes from the
    // broker's retained copy.
    Subscriber late(broker.port(), "lab/rx07/status");
    ASSERT_TRUE(WaitFor([&] { return !late.On("lab/rx07/status").empty(); }));
    const MqttMessage status = late.On("lab/rx07/status").front();
    EXPECT_TRUE(status.retain);
    ASSERT_TRUE(IsValidJson(status.payload)) << status.payload;
    EXPECT_EQ(State(status.payload), "online");
    auto members = JsonMembers(status.payload);
    EXPECT_EQ(JsonUnquote(members["port"]), "COM1");
    EXPECT_EQ(JsonUnquote(members["version"]), MIRAVO_VERSION);
    // Only the presence of these counters is checked, not their values.
    for (const char* key : {"frames", "faults", "log_lines_written", "log_lines_lost", "dropped"})
      EXPECT_EQ(members.count(key), 1u) << key << " in " << status.payload;
  }

  // A clean stop must end in status offline. Waiting for it before reading the frames gives the
  // last published frames time to arrive.
  EXPECT_EQ(run.Stop(), 0) << ReadFile(dir.File("err"));
  ASSERT_TRUE(WaitFor([&] { return State(sub.Last("lab/rx07/status")) == "offline"; }))
      << sub.Last("lab/rx07/status");

  // Frames: numbered 1, 2, ... without a gap, one run, timed now; together
  // the capture's frames, byte for byte.
  std::vector<MqttMessage> frames = sub.On("lab/rx07/frames");
  // Sorted by number so the check below sees 1, 2, 3, ...: any gap, duplicate or start other than
  // 1 breaks the equality with i + 1.
  std::sort(frames.begin(), frames.end(),
            [](const MqttMessage& a, const MqttMessage& b) { return Seq(a) < Seq(b); });
  // The run id of the first frame is the reference: 16 lowercase hex characters, repeated on every
  // frame.
  const std::string runId = frames.front().properties["run"];
  EXPECT_EQ(runId.size(), 16u);
  EXPECT_EQ(runId.find_first_not_of("0123456789abcdef"), std::string::npos) << runId;
  Bytes joined;
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(Seq(frames[i]), i + 1);
    EXPECT_EQ(frames[i].properties["run"], runId);
    const double t = std::strtod(frames[i].properties["t"].c_str(), nullptr) / 1e9;
    EXPECT_GE(t, started - 5);
    EXPECT_LE(t, started + 600);
    joined.insert(joined.end(), frames[i].payload.begin(), frames[i].payload.end());
  }
  // Whole frames only: the stream starts with a start sequence and ends with an end one.
  ASSERT_GE(joined.size(), 8u);
  EXPECT_EQ(joined[0], 0xA0);
  EXPECT_EQ(joined[joined.size() - 1], 0xB3);
  // Both sides are split into frame payloads and compared as whole vectors, so the count, the
  // order and every byte must match the capture file.
  const std::vector<Bytes> sent = FramePayloads(joined);
  const std::vector<Bytes> recorded = FramePayloads(CaptureBytes({capture}));
  // More than ten frames, so that equality is not met by a near-empty stream.
  EXPECT_GT(sent.size(), 10u);
  EXPECT_TRUE(sent == recorded) << sent.size() << " frames published, " << recorded.size()
                                << " captured";

  // Fix and sky: valid JSON with the simulated receiver's figures.
  for (const MqttMessage& m : sub.On("lab/rx07/fix")) ASSERT_TRUE(IsValidJson(m.payload));
  const std::string fix = sub.Last("lab/rx07/fix");
  // Each figure must match the simulator's within its tolerance; the other members are only
  // required to be present.
  EXPECT_NEAR(Member(fix, "lat"), 37.3, 0.01) << fix;
  EXPECT_NEAR(Member(fix, "lon"), -121.9, 0.01) << fix;
  EXPECT_NEAR(Member(fix, "alt"), 30.0, 5.0) << fix;
  EXPECT_GT(Member(fix, "sats"), 3) << fix;
  EXPECT_GE(Member(fix, "speed"), 0) << fix;
  auto fixMembers = JsonMembers(fix);
  for (const char* key : {"week", "tow", "utc", "heading", "mode", "mode1", "mode2", "hdop"})
    EXPECT_EQ(fixMembers.count(key), 1u) << key << " in " << fix;
  EXPECT_EQ(JsonUnquote(fixMembers["utc"]).back(), 'Z') << fix;
  const std::string sky = sub.Last("lab/rx07/sky");
  ASSERT_TRUE(IsValidJson(sky)) << sky;
  // The sky payload is checked only for valid JSON and for the presence of the cno and el keys.
  EXPECT_NE(sky.find("\"cno\":"), std::string::npos) << sky;
  EXPECT_NE(sky.find("\"el\":"), std::string::npos) << sky;
}

// SIGKILL allows no clean disconnect, so the offline status can only come from the broker's will.
// Wait reaps the child first, and the will then gets up to kWillMs to arrive.
TEST(KrelPublish, KilledPublisherIsDeclaredOfflineByItsWill) {
  REQUIRE_BROKER();
  Broker broker;
  ASSERT_TRUE(broker.Start()) << broker.Log();
  Subscriber sub(broker.port(), "lab/rx08/status");
  ASSERT_TRUE(WaitFor([&] { return sub.subscribed(); }));
  TempDir ports;
  TempDir dir;
  KrelProcess sim(ports.path(), {"sim", "--port", "1", "--rate", "8"});
  ASSERT_TRUE(WaitFor([&] { return IsSymlink(ports.path() + "/COM1"); }));
  Publisher run(ports, dir, {"--publish", broker.Url("lab/rx08")});
  ASSERT_TRUE(WaitFor([&] { return State(sub.Last("lab/rx08/status")) == "online"; }))
      << ReadFile(dir.File("err"));
  run.Signal(SIGKILL);
  run.Wait();
  EXPECT_TRUE(WaitFor([&] { return State(sub.Last("lab/rx08/status")) == "offline"; }, kWillMs))
      << sub.Last("lab/rx08/status");
}

TEST(KrelPublish, BrokerAwayForFiveSecondsIsFoundAgainAndTheLossCounted) {
  REQUIRE_BROKER();
  Broker broker;
  ASSERT_TRUE(broker.Start()) << broker.Log();
  Subscriber sub(broker.port(), "lab/rx09/frames");
  ASSERT_TRUE(WaitFor([&] { return sub.subscribed(); }));
  TempDir ports;
  TempDir dir;
  KrelProcess sim(ports.path(), {"sim", "--port", "1", "--rate", "8"});
  ASSERT_TRUE(WaitFor([&] { return IsSymlink(ports.path() + "/COM1"); }));
  // --stats 0.2 writes a statistics line to standard output five times a second; the test reads
  // the mqtt state and the dropped count from it.
  Publisher run(ports, dir,
                {"--publish", broker.Url("lab/rx09"), "--publish-frames", "--stats", "0.2"});
  ASSERT_TRUE(WaitFor([&] { return sub.On("lab/rx09/frames").size() >= 3; }, kSessionMs))
      << ReadFile(dir.File("err"));
  // The frame count before the outage; three more are required after the broker returns.
  const size_t before = sub.On("lab/rx09/frames").size();

  broker.Stop();
  const auto away = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] {
    const std::string out = ReadFile(dir.File("out"));
    // The search starts at the last "| mqtt away" line and requires no " dropped 0 " after it, so
    // some frames must have been dropped while the broker was down. The outage must also have
    // lasted at least 5 s.
    const size_t line = out.rfind("| mqtt away");
    return line != std::string::npos && out.find(" dropped 0 ", line) == std::string::npos &&
           std::chrono::steady_clock::now() - away >= std::chrono::seconds(5);
  })) << ReadFile(dir.File("out"));
  ASSERT_TRUE(broker.Start()) << broker.Log();

  // The publisher finds the broker again by itself (after at most 8 s of
  // backoff by now); the subscriber too.
  ASSERT_TRUE(WaitFor([&] { return sub.On("lab/rx09/frames").size() >= before + 3; }, kSessionMs))
      << ReadFile(dir.File("err"));
  EXPECT_EQ(run.Stop(), 0);
  const std::string err = ReadFile(dir.File("err"));
  // The publisher must report both the loss and its retry on standard error.
  EXPECT_NE(err.find("lost: "), std::string::npos) << err;
  EXPECT_NE(err.find("trying again"), std::string::npos) << err;

  // A number is never used for two messages; the ones dropped meanwhile are
  // the gaps, and the numbers go on rising across the reconnect.
  std::map<uint64_t, std::string> bySeq;
  uint64_t last = 0;
  for (const MqttMessage& m : sub.On("lab/rx09/frames")) {
    const uint64_t seq = Seq(m);
    auto [it, fresh] = bySeq.emplace(seq, m.payload);
    if (!fresh) {
      EXPECT_EQ(it->second, m.payload) << "seq " << seq << " for two messages";
      continue;
    }
    EXPECT_GT(seq, last);
    last = seq;
  }
  // Numbers start at 1 and are never reused, so a highest number above the count of distinct ones
  // proves numbers were skipped: 52 as the highest with 40 distinct means 12 messages dropped.
  EXPECT_GT(last, bySeq.size()) << "no gap in seq for the messages dropped";
  std::set<std::string> runs;
  // A single run id across the outage shows the reconnect continued the same run instead of
  // starting a new one.
  for (const MqttMessage& m : sub.On("lab/rx09/frames")) runs.insert(m.properties.at("run"));
  EXPECT_EQ(runs.size(), 1u);
}

// The password from a file or the variable; a wrong one is refused with what
// to do about it, and never printed.
TEST(KrelPublish, PasswordFromAFileOrTheVariable) {
  REQUIRE_BROKER();
  TempDir secrets;
  const std::string passwords = secrets.File("passwd");
  // Creates the password file with one user (-c) and takes the password from the command line
  // (-b); the broker below refuses anonymous clients.
  ASSERT_EQ(RunProgram({"/usr/bin/mosquitto_passwd", "-b", "-c", passwords, "alice", "s3cret-A"})
                .exitCode,
            0);
  // The broker may run as its own user (started as root, it drops to one).
  chmod(secrets.path().c_str(), 0755);
  chmod(passwords.c_str(), 0644);
  Broker broker("allow_anonymous false\npassword_file " + passwords + "\n");
  ASSERT_TRUE(broker.Start()) << broker.Log();
  Subscriber sub(broker.port(), "lab/pw/status", "alice", "s3cret-A");
  // The test's own subscriber authenticates as the same user and must be in before any publisher
  // starts.
  ASSERT_TRUE(WaitFor([&] { return sub.subscribed(); })) << broker.Log();
  const std::string right = secrets.File("right");
  const std::string wrong = secrets.File("wrong");
  // Both files end in a newline; the right one is still expected to be accepted with it.
  WriteFile(right, Bytes{'s', '3', 'c', 'r', 'e', 't', '-', 'A', '\n'});
  WriteFile(wrong, Bytes{'n', 'o', 'p', 'e', 'n', 'o', 'p', 'e', '\n'});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    bool accepted;
  };
  // The third case gives the wrong file and the right variable, and expects a refusal, so the file
  // must take precedence over the variable.
  const Case cases[] = {
      {"file", {"--publish-password-file", right}, {}, true},
      {"variable", {}, {{"MIRAVO_MQTT_PASSWORD", "s3cret-A"}}, true},
      {"wrong file",
       {"--publish-password-file", wrong},
       {{"MIRAVO_MQTT_PASSWORD", "s3cret-A"}},
       false},
  };
  TempDir ports;
  KrelProcess sim(ports.path(), {"sim", "--port", "1", "--rate", "8"});
  ASSERT_TRUE(WaitFor([&] { return IsSymlink(ports.path() + "/COM1"); }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Only status messages after this count belong to the current case; earlier cases left their
    // own.
    const size_t seen = sub.On("lab/pw/status").size();
    // The user goes in the address; the password comes only from the case's option or environment.
    std::vector<std::string> args = {"--publish", broker.Url("lab/pw", "alice")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Publisher run(ports, dir, args, c.env);
    if (c.accepted) {
      EXPECT_TRUE(WaitFor([&] {
        const auto on = sub.On("lab/pw/status");
        return on.size() > seen && State(on.back().payload) == "online";
      })) << ReadFile(dir.File("err"));
    } else {
      EXPECT_TRUE(WaitFor([&] {
        return ReadFile(dir.File("err")).find("refused") != std::string::npos;
      })) << ReadFile(dir.File("err"));
      EXPECT_NE(ReadFile(dir.File("err")).find("check the user and the password file"),
                std::string::npos)
          << ReadFile(dir.File("err"));
    }
    EXPECT_EQ(run.Stop(), 0);
    const std::string err = ReadFile(dir.File("err"));
    // Neither password's text may appear on standard error, whichever case ran and whether or not
    // it was accepted.
    EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
    EXPECT_EQ(err.find("nopenope"), std::string::npos) << err;
  }
}

// mqtts:// with the broker's certificate checked against --publish-ca: a CA
// of the test's own is taken, another CA's is not, a CA file that cannot be
// read is refused at the start.
TEST(KrelPublish, TlsBrokerCheckedAgainstTheGivenCa) {
  REQUIRE_BROKER();
  if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/openssl: install openssl";
  TempDir pki;
  // The broker may run as its own user (started as root, it drops to one).
  chmod(pki.path().c_str(), 0755);
  const std::string ext = pki.File("ext.cnf");
  const std::string extText = "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
  WriteFile(ext, Bytes(extText.begin(), extText.end()));
  // Returns an empty string on success, otherwise openssl's standard error and exit code, so a
  // failing ASSERT_EQ shows why.
  auto openssl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/openssl");
    const RunResult r = RunProgram(args);
    return r.exitCode == 0 ? std::string() : r.err + " (exit " + std::to_string(r.exitCode) + ")";
  };
  // An unencrypted P-256 key (-nodes), so the broker can load it without a passphrase.
  const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-nodes"};
  // Two self-signed CAs: "ca" signs the server certificate, and "other" is the one that must be
  // rejected.
  for (const char* ca : {"ca", "other"}) {
    std::vector<std::string> args = {"req",     "-x509",
                                     "-days",   "2",
                                     "-subj",   std::string("/CN=test ") + ca,
                                     "-keyout", pki.File(std::string(ca) + ".key"),
                                     "-out",    pki.File(std::string(ca) + ".crt")};
    args.insert(args.end(), ecKey.begin(), ecKey.end());
    ASSERT_EQ(openssl(args), "");
  }
  std::vector<std::string> request = {"req",
                                      "-subj",
                                      "/CN=localhost",
                                      "-keyout",
                                      pki.File("server.key"),
                                      "-out",
                                      pki.File("server.csr")};
  request.insert(request.end(), ecKey.begin(), ecKey.end());
  ASSERT_EQ(openssl(request), "");
  ASSERT_EQ(openssl({"x509", "-req", "-days", "2", "-in", pki.File("server.csr"), "-CA",
                     pki.File("ca.crt"), "-CAkey", pki.File("ca.key"), "-CAcreateserial", "-out",
                     pki.File("server.crt"), "-extfile", ext}),
            "");
  chmod(pki.File("server.key").c_str(), 0644);
  // ReservedPort supplies a free port for the extra TLS listener, while broker.port() stays plain
  // for the test's subscriber.
  const ReservedPort tlsReserved;
  const int tlsPort = tlsReserved.port();
  // Plain for the test's subscriber, TLS for the publisher.
  Broker broker("allow_anonymous true\nlistener " + std::to_string(tlsPort) +
                " 127.0.0.1\ncafile " + pki.File("ca.crt") + "\ncertfile " +
                pki.File("server.crt") + "\nkeyfile " + pki.File("server.key") + "\n");
  ASSERT_TRUE(broker.Start()) << broker.Log();
  Subscriber sub(broker.port(), "lab/tls/status");
  ASSERT_TRUE(WaitFor([&] { return sub.subscribed(); }));
  TempDir ports;
  KrelProcess sim(ports.path(), {"sim", "--port", "1", "--rate", "8"});
  ASSERT_TRUE(WaitFor([&] { return IsSymlink(ports.path() + "/COM1"); }));
  // The host is localhost, a name the server certificate carries.
  const std::string url = "mqtts://localhost:" + std::to_string(tlsPort) + "/lab/tls";
  {
    TempDir dir;
    Publisher run(ports, dir, {"--publish", url, "--publish-ca", pki.File("ca.crt")});
    EXPECT_TRUE(WaitFor([&] { return State(sub.Last("lab/tls/status")) == "online"; }))
        << ReadFile(dir.File("err")) << broker.Log();
    EXPECT_EQ(run.Stop(), 0);
    EXPECT_TRUE(WaitFor([&] { return State(sub.Last("lab/tls/status")) == "offline"; }));
  }
  {
    TempDir dir;
    const size_t seen = sub.On("lab/tls/status").size();
    // Against the other CA the connection must fail, and no status message may reach the broker at
    // all.
    Publisher run(ports, dir, {"--publish", url, "--publish-ca", pki.File("other.crt")});
    EXPECT_TRUE(WaitFor([&] {
      return ReadFile(dir.File("err")).find("cannot be reached") != std::string::npos;
    })) << ReadFile(dir.File("err"));
    EXPECT_EQ(run.Stop(), 0);
    EXPECT_EQ(sub.On("lab/tls/status").size(), seen) << sub.Last("lab/tls/status");
  }
  // A CA file that does not exist must end krel run at once with exit status 2, before any
  // receiver is involved.
  const RunResult missing =
      RunKrel({"run", "--gps", "1", "--publish", url, "--publish-ca", pki.File("none.crt")});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("cannot use the CA file"), std::string::npos) << missing.err;
}

// A host that takes the connection but never answers (a listening socket
// nobody serves) is given up after the keepalive and tried again; meanwhile
// the receiver is read on, and a stop is not held up.
TEST(KrelPublish, SilentBrokerIsGivenUpAfterTheKeepalive) {
  // The socket listens but is never accepted. The kernel completes the TCP handshake from the
  // backlog, so the publisher connects and then gets no reply. No mosquitto is needed for this
  // test.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(fd, 8), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length), 0);
  TempDir ports;
  TempDir dir;
  KrelProcess sim(ports.path(), {"sim", "--port", "1", "--rate", "8"});
  ASSERT_TRUE(WaitFor([&] { return IsSymlink(ports.path() + "/COM1"); }));
  Publisher run(ports, dir,
                {"--publish", "mqtt://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/lab/x",
                 "--stats", "0.2"});
  EXPECT_TRUE(WaitFor([&] {
    return ReadFile(dir.File("out")).find("| mqtt connecting") != std::string::npos;
  })) << ReadFile(dir.File("out"));
  // The give-up message must appear within kWillMs; the keepalive here is 5 s.
  EXPECT_TRUE(WaitFor(
      [&] {
        return ReadFile(dir.File("err"))
                   .find("cannot be reached: no answer within the keepalive") != std::string::npos;
      },
      kWillMs))
      << ReadFile(dir.File("err"));
  // The receiver was read all along: its statistics show navigation frames
  // (waited for: the keepalive's end says nothing of how far the receiver got).
  EXPECT_TRUE(WaitFor([&] {
    return ReadFile(dir.File("out")).find("frames/s 2:") != std::string::npos;
  })) << ReadFile(dir.File("out"));
  // Stopping while a connection is pending must still finish in under 5 s.
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(run.Stop(), 0) << ReadFile(dir.File("err"));
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
  close(fd);
}

// Wrong --publish options are refused before anything opens.
TEST(KrelPublish, WrongOptionsAreRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // No simulator or port folder is set up, so each case must fail on its options alone, with exit
  // status 2 and the given phrase on standard error.
  const Case cases[] = {
      {{"--publish", "http://broker/lab"}, "mqtt:// or mqtts://"},
      {{"--publish", "mqtt://broker"}, "topic prefix"},
      {{"--publish", "mqtt://broker/lab/#"}, "topic prefix"},
      {{"--publish", "mqtt://alice:pw@broker/lab"}, "no password in the address"},
      {{"--publish", "mqtt://broker:99999/lab"}, "port"},
      {{"--publish-frames"}, "need --publish"},
      {{"--publish", "mqtt://broker/lab", "--publish-qos", "3"}, "--publish-qos"},
      {{"--publish", "mqtt://broker/lab", "--publish-qos", "fix=1,moon=0"}, "--publish-qos"},
      {{"--publish", "mqtt://broker/lab", "--publish-keepalive", "2"}, "5 to 3600"},
      {{"--publish", "mqtt://broker/lab", "--publish-ca", "/x.pem"}, "mqtts://"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"run", "--gps", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = RunKrel(args);
    // The case's last argument labels a failure.
    EXPECT_EQ(r.exitCode, 2) << c.args.back();
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args.back() << ": " << r.err;
  }
}

}  // namespace
