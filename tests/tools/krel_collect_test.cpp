// krel collect against a real Mosquitto broker started by the test: three
// publishers into one broker give three captures equal, record for record, to
// what was sent; the broker stopped and started again is reached again by
// itself, with no message duplicated or reordered. And the command line.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "link/capture_file.h"
#include "tests/tools/mqtt_rig.h"
#include "tests/tools/tool_fixture.h"

namespace {

using namespace tooltest;

// 2026-12-17 12:00:00 UTC.
constexpr uint64_t kNoonNs = 1797508800ULL * 1000000000ULL;
constexpr uint64_t kTenthNs = 100000000ULL;

struct Sent {
  uint64_t timeNs;
  Bytes payload;
};

// The frames of one message: a navigation message and a text, as a receiver
// sends them within one read burst.
Bytes Batch(int receiver, int index) {
  Bytes out = MakeFrame(NavTimePayload(2300, static_cast<uint32_t>(index * 10)));
  const Bytes text = MakeFrame(
      TextPayload(0xFF, "rx" + std::to_string(receiver) + " batch " + std::to_string(index)));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

std::vector<std::string> CaptureFiles(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name.size() > 8 && name.substr(name.size() - 8) == ".krelcap") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The records of a capture, read with the program's reader. Once the
// collector has ended (`closed`), damage or a record cut short fails the test;
// while it writes, the last record may still be on its way.
std::vector<Sent> ReadRecords(const std::string& path, bool closed) {
  std::vector<Sent> out;
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return out;
  CaptureReader reader(in);
  if (reader.ReadHeader()) {
    CaptureRecord record;
    for (CaptureStatus status; (status = reader.Next(record)) != CaptureStatus::End;) {
      // Damage or a record cut short: a file not closed whole.
      if (status != CaptureStatus::Record) {
        if (closed) {
          ADD_FAILURE() << path << ": "
                        << (status == CaptureStatus::Damage ? reader.damage().why : reader.error());
        }
        break;
      }
      out.push_back({record.timeNs, record.bytes});
    }
  } else if (closed) {
    ADD_FAILURE() << path << ": " << reader.error();
  }
  std::fclose(in);
  return out;
}

// The records in the files named after `safeName`.
std::vector<Sent> RecordsOf(const std::string& dir, const std::string& safeName,
                            bool closed = false) {
  std::vector<Sent> all;
  for (const auto& name : CaptureFiles(dir)) {
    if (name.rfind(safeName + "-", 0) != 0) continue;
    const auto part = ReadRecords(dir + "/" + name, closed);
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

void ExpectSame(const std::vector<Sent>& got, const std::vector<Sent>& sent) {
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(got[i].payload, sent[i].payload) << "record " << i;
    EXPECT_EQ(got[i].timeNs, sent[i].timeNs) << "record " << i;
  }
}

// A broker, a folder and krel collect on them, its output in files.
class CollectRig {
 public:
  CollectRig() {
    mqttrig::LibInit();
    started_ = broker.Start();
  }
  bool started() const { return started_; }
  void StartCollector(const std::string& filter) {
    ChildOptions options;
    options.output = folder.File("out.txt");
    options.error = folder.File("err.txt");
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(broker.port()) + "/" + filter;
    collector = std::make_unique<KrelProcess>(
        folder.path(),
        std::vector<std::string>{"collect", url, "--dir", dir(), "--client-id", "collect-test"},
        options);
  }
  std::string dir() const { return folder.path(); }
  std::string out() const { return ReadFile(folder.File("out.txt")); }
  std::string err() const { return ReadFile(folder.File("err.txt")); }
  bool Said(const std::string& text) const { return out().find(text) != std::string::npos; }
  // Said at least `times` times on standard error.
  bool Complained(const std::string& text, size_t times = 1) const {
    const std::string all = err();
    size_t found = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++found;
    return found >= times;
  }

  // Sessions kept across its restarts, as a lab's broker would.
  tooltest::Broker broker{"allow_anonymous true\n", true};
  TempDir folder;
  std::unique_ptr<KrelProcess> collector;

 private:
  bool started_ = false;
};

TEST(KrelCollect, ThreeReceiversIntoOneBrokerGiveThreeEqualCaptures) {
  if (!tooltest::Broker::Available())
    GTEST_SKIP() << "no broker: install the Debian package mosquitto";
  CollectRig rig;
  ASSERT_TRUE(rig.started()) << rig.broker.Log();
  rig.StartCollector("lab/+");
  const std::vector<std::string> prefixes = {"lab/rx01", "lab/rx02", "lab/rx03"};
  std::vector<std::unique_ptr<mqttrig::Publisher>> publishers;
  for (size_t r = 0; r < prefixes.size(); ++r) {
    publishers.push_back(std::make_unique<mqttrig::Publisher>(
        rig.broker.port(), prefixes[r], "00000000000000a" + std::to_string(r)));
    ASSERT_TRUE(publishers.back()->ok());
    ASSERT_TRUE(publishers.back()->WaitConnected());
    ASSERT_TRUE(publishers.back()->Status("online"));
  }
  // The status lines show the collector's subscriptions are in place.
  for (const auto& prefix : prefixes) {
    ASSERT_TRUE(WaitFor([&] { return rig.Said(prefix + " online"); }, 3 * kDefaultTimeoutMs))
        << rig.out() << rig.err();
  }
  constexpr int kMessages = 60;
  std::vector<std::vector<Sent>> sent(prefixes.size());
  for (int i = 0; i < kMessages; ++i) {
    for (size_t r = 0; r < prefixes.size(); ++r) {
      sent[r].push_back({kNoonNs + static_cast<uint64_t>(i) * kTenthNs + r, Batch(int(r), i)});
      ASSERT_TRUE(publishers[r]->Frames(sent[r].back().payload, sent[r].back().timeNs));
    }
  }
  for (auto& publisher : publishers) ASSERT_TRUE(publisher->WaitAcked());
  const std::vector<std::string> names = {"lab_rx01", "lab_rx02", "lab_rx03"};
  ASSERT_TRUE(WaitFor(
      [&] {
        for (size_t r = 0; r < names.size(); ++r) {
          if (RecordsOf(rig.dir(), names[r]).size() < sent[r].size()) return false;
        }
        return true;
      },
      3 * kDefaultTimeoutMs))
      << rig.out() << rig.err();
  // A publisher that goes away cleanly says so.
  ASSERT_TRUE(publishers[2]->Status("offline"));
  ASSERT_TRUE(WaitFor([&] { return rig.Said("lab/rx03 offline"); })) << rig.out();

  // Ctrl-C ends it as SIGTERM does.
  rig.collector->Signal(SIGINT);
  EXPECT_EQ(rig.collector->Wait(), 0) << rig.err();
  for (size_t r = 0; r < names.size(); ++r) {
    SCOPED_TRACE(names[r]);
    ExpectSame(RecordsOf(rig.dir(), names[r], true), sent[r]);
    EXPECT_TRUE(rig.Said(prefixes[r] + ": new file " + names[r] + "-20261217T120000Z.krelcap"));
  }
  EXPECT_TRUE(rig.Said("in all: 180 messages, 360 frames")) << rig.out();
  EXPECT_TRUE(rig.Said("lost 0, duplicates 0, damaged 0, unwritten 0")) << rig.out();

  // The program's decoder reads a collected capture as any other: a line a frame.
  const auto files = CaptureFiles(rig.dir());
  ASSERT_EQ(files.size(), 3u);
  const RunResult decoded = RunKrel({"decode", rig.dir() + "/" + files[0]});
  EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
  EXPECT_EQ(std::count(decoded.out.begin(), decoded.out.end(), '\n'), 2 * kMessages) << decoded.out;
  // And its position statistics: every navigation message a fix.
  const RunResult stats = RunKrel({"stats", rig.dir() + "/" + files[0]});
  EXPECT_EQ(stats.exitCode, 0) << stats.err;
  EXPECT_NE(stats.out.find("count: " + std::to_string(kMessages) + "\n"), std::string::npos)
      << stats.out;
}

TEST(KrelCollect, AfterTheBrokerRestartsTheCollectorCarriesOnByItself) {
  if (!tooltest::Broker::Available())
    GTEST_SKIP() << "no broker: install the Debian package mosquitto";
  CollectRig rig;
  ASSERT_TRUE(rig.started()) << rig.broker.Log();
  rig.StartCollector("site/+/+");
  mqttrig::Publisher publisher(rig.broker.port(), "site/north/rx1", "00000000000000b1");
  ASSERT_TRUE(publisher.ok());
  ASSERT_TRUE(publisher.WaitConnected());
  ASSERT_TRUE(publisher.Status("online"));
  ASSERT_TRUE(WaitFor([&] { return rig.Said("site/north/rx1 online"); }, 3 * kDefaultTimeoutMs))
      << rig.err();

  std::vector<Sent> sent;
  auto send = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const int index = static_cast<int>(sent.size());
      sent.push_back({kNoonNs + static_cast<uint64_t>(index) * kTenthNs, Batch(1, index)});
      ASSERT_TRUE(publisher.Frames(sent.back().payload, sent.back().timeNs));
    }
    ASSERT_TRUE(publisher.WaitAcked());
  };
  send(30);
  ASSERT_TRUE(WaitFor([&] { return RecordsOf(rig.dir(), "site_north_rx1").size() == 30; }));

  ASSERT_TRUE(rig.broker.Stop());
  ASSERT_TRUE(WaitFor([&] { return rig.Complained("lost the broker"); })) << rig.err();
  // The outage itself: the broker stays away over several of the collector's
  // attempts, each of which says so (the first comes a second after the loss,
  // the next two seconds later).
  ASSERT_TRUE(
      WaitFor([&] { return rig.Complained("cannot reach the broker", 2); }, 6 * kDefaultTimeoutMs))
      << rig.err();
  ASSERT_TRUE(rig.broker.Start()) << rig.broker.Log();
  ASSERT_TRUE(publisher.WaitConnected(6 * kDefaultTimeoutMs));
  // Sent as soon as the publisher is back, whether the collector is back yet
  // or not: the broker keeps the collector's session for it.
  send(30);
  ASSERT_TRUE(WaitFor([&] { return RecordsOf(rig.dir(), "site_north_rx1").size() >= 60; },
                      6 * kDefaultTimeoutMs))
      << rig.err();
  EXPECT_EQ(rig.collector->Stop(), 0) << rig.err();
  ExpectSame(RecordsOf(rig.dir(), "site_north_rx1", true), sent);
  EXPECT_TRUE(rig.Said("lost 0")) << rig.out();
  // Connected twice: at the start and after the restart.
  const std::string err = rig.err();
  size_t connects = 0;
  for (size_t at = 0; (at = err.find("connected to", at)) != std::string::npos; ++at) ++connects;
  EXPECT_EQ(connects, 2u) << err;
}

TEST(KrelCollect, WithoutABrokerItKeepsTryingAndStillEndsInOrder) {
  TempDir folder;
  ChildOptions options;
  options.output = folder.File("out.txt");
  options.error = folder.File("err.txt");
  // Reserved and never listened on: every connection is refused.
  const ReservedPort reserved;
  const int port = reserved.port();
  KrelProcess collector(
      folder.path(),
      {"collect", "mqtt://127.0.0.1:" + std::to_string(port) + "/lab/+", "--dir", folder.path()},
      options);
  // The first attempt and the second, a second later.
  ASSERT_TRUE(WaitFor([&] {
    const std::string err = ReadFile(folder.File("err.txt"));
    return err.find("trying again in 2 s") != std::string::npos;
  })) << ReadFile(folder.File("err.txt"));
  const std::string err = ReadFile(folder.File("err.txt"));
  EXPECT_NE(err.find("cannot reach the broker at 127.0.0.1:" + std::to_string(port) +
                     ": Connection refused; trying again in 1 s"),
            std::string::npos)
      << err;
  EXPECT_EQ(collector.Stop(), 0);
  EXPECT_NE(ReadFile(folder.File("out.txt")).find("in all: 0 messages"), std::string::npos);
}

// A broker that takes only TLS and a user name with its password: the
// collector connects with --ca and a password from a file or the environment,
// and the password shows nowhere in what it prints.
TEST(KrelCollect, TlsAndAPasswordThatIsNeverPrinted) {
  if (!tooltest::Broker::Available() || access("/usr/bin/openssl", X_OK) != 0 ||
      access("/usr/bin/mosquitto_passwd", X_OK) != 0) {
    GTEST_SKIP() << "no broker, openssl or mosquitto_passwd: install mosquitto and openssl";
  }
  TempDir keys;
  const RunResult cert =
      RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                  keys.File("key.pem"), "-out", keys.File("cert.pem"), "-days", "2", "-subj",
                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
  ASSERT_EQ(cert.exitCode, 0) << cert.err;
  const std::string password = "s3cret-Word-4-collect";
  for (const char* user : {"collector", "rx"}) {
    std::vector<std::string> argv = {"/usr/bin/mosquitto_passwd", "-b"};
    if (std::string(user) == "collector") argv.push_back("-c");  // makes the file
    argv.insert(argv.end(), {keys.File("passwd"), user, password});
    const RunResult made = RunProgram(argv);
    ASSERT_EQ(made.exitCode, 0) << made.err;
  }
  tooltest::Broker broker("certfile " + keys.File("cert.pem") + "\nkeyfile " +
                              keys.File("key.pem") + "\nallow_anonymous false\npassword_file " +
                              keys.File("passwd") + "\n",
                          true);
  ASSERT_TRUE(broker.Start()) << broker.Log();
  ASSERT_TRUE(WriteFile(keys.File("pw"), Bytes(password.begin(), password.end())));

  struct Way {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    bool accepted;
  };
  const std::string url = "mqtts://collector@127.0.0.1:" + std::to_string(broker.port()) + "/lab/+";
  const std::vector<Way> ways = {
      {"password file", {"--password-file", keys.File("pw")}, {}, true},
      {"environment", {}, {{"MIRAVO_MQTT_PASSWORD", password}}, true},
      {"wrong password", {}, {{"MIRAVO_MQTT_PASSWORD", password + "-not"}}, false},
  };
  mqttrig::Publisher publisher(broker.port(), "lab/rx01", "00000000000000e1",
                               {keys.File("cert.pem"), "rx", password});
  ASSERT_TRUE(publisher.ok());
  ASSERT_TRUE(publisher.WaitConnected());
  ASSERT_TRUE(publisher.Status("online"));
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    TempDir folder;
    ChildOptions options;
    options.output = folder.File("out.txt");
    options.error = folder.File("err.txt");
    options.env = way.env;
    std::vector<std::string> args = {"collect",     url,     "--dir",
                                     folder.path(), "--ca",  keys.File("cert.pem"),
                                     "--client-id", way.name};
    args.insert(args.end(), way.args.begin(), way.args.end());
    KrelProcess collector(folder.path(), args, options);
    auto out = [&] { return ReadFile(folder.File("out.txt")); };
    auto err = [&] { return ReadFile(folder.File("err.txt")); };
    if (way.accepted) {
      ASSERT_TRUE(WaitFor([&] { return out().find("lab/rx01 online") != std::string::npos; }))
          << err();
    } else {
      ASSERT_TRUE(WaitFor([&] {
        return err().find("refused the connection") != std::string::npos;
      })) << err();
    }
    EXPECT_EQ(collector.Stop(), 0);
    EXPECT_EQ(out().find("s3cret"), std::string::npos) << out();
    EXPECT_EQ(err().find("s3cret"), std::string::npos) << err();
  }
}

struct ArgCase {
  const char* name;
  std::vector<std::string> args;
  const char* says;
};

TEST(KrelCollect, WrongCommandLinesAreRefusedWithOneLine) {
  TempDir dir;
  const std::vector<ArgCase> cases = {
      {"no address", {"--dir", dir.path()}, "the broker address"},
      {"no folder", {"mqtt://h/lab/+"}, "--dir DIR is missing"},
      {"other scheme", {"http://h/x", "--dir", dir.path()}, "not an mqtt:// or mqtts://"},
      {"no filter", {"mqtt://h", "--dir", dir.path()}, "names no topic filter"},
      {"no host", {"mqtt:///x", "--dir", dir.path()}, "names no host"},
      {"bad port", {"mqtt://h:0/x", "--dir", dir.path()}, "port must be a number"},
      {"bad filter", {"mqtt://h/a/#/b", "--dir", dir.path()}, "not a valid topic filter"},
      {"password in the address", {"mqtt://u:pw@h/x", "--dir", dir.path()}, "no password"},
      {"ca without tls", {"mqtt://h/x", "--dir", dir.path(), "--ca", "/dev/null"}, "mqtts://"},
      {"small size", {"mqtt://h/x", "--dir", dir.path(), "--max-size", "100"}, "--max-size"},
      {"no receivers",
       {"mqtt://h/x", "--dir", dir.path(), "--max-receivers", "0"},
       "--max-receivers"},
      {"unknown option", {"mqtt://h/x", "--dir", dir.path(), "--bogus"}, "unknown option"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"collect"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult result = RunKrel(args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
  // Files that cannot be read: said with the reason.
  const RunResult noDir = RunKrel({"collect", "mqtt://h/x", "--dir", dir.File("none")});
  EXPECT_EQ(noDir.exitCode, 2);
  EXPECT_NE(noDir.err.find("No such file or directory"), std::string::npos) << noDir.err;
  const RunResult notPem =
      RunKrel({"collect", "mqtts://h/x", "--dir", dir.path(), "--ca", dir.File("none")});
  EXPECT_EQ(notPem.exitCode, 2);
  EXPECT_NE(notPem.err.find("No such file or directory"), std::string::npos) << notPem.err;
  ASSERT_TRUE(WriteFile(dir.File("ca.txt"), Bytes{'n', 'o', '\n'}));
  const RunResult noCertificate =
      RunKrel({"collect", "mqtts://h/x", "--dir", dir.path(), "--ca", dir.File("ca.txt")});
  EXPECT_EQ(noCertificate.exitCode, 2);
  EXPECT_NE(noCertificate.err.find("holds no PEM certificate"), std::string::npos)
      << noCertificate.err;
  const RunResult noPassword =
      RunKrel({"collect", "mqtt://u@h/x", "--dir", dir.path(), "--password-file", dir.File("pw")});
  EXPECT_EQ(noPassword.exitCode, 2);
  EXPECT_NE(noPassword.err.find("No such file or directory"), std::string::npos) << noPassword.err;
}

}  // namespace
