// The whole chain as a user runs it: krel sim on COM1, krel run relaying to
// COM2, and a client on the far end of COM2.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tool_fixture.h"

using namespace tooltest;

namespace {

// Each test builds the chain a user runs: a simulator on COM1, krel run reading it, and the test
// holding the master side of COM2's pty as the client.
class KrelRelay : public ::testing::Test {
 protected:
  // The relay is started only once the simulator has published COM1, so krel run finds its GPS
  // port at startup; runExtra follows "--gps 1", e.g. {"--aux", "2"} gives run --gps 1 --aux 2.
  void StartChain(std::vector<std::string> runExtra) {
    sim_ = std::make_unique<KrelProcess>(
        ports_.path(), std::vector<std::string>{"sim", "--port", "1", "--rate", "4"});
    ASSERT_TRUE(WaitFor([&] { return IsSymlink(ports_.path() + "/COM1"); }));
    ASSERT_TRUE(client_.ok());
    std::vector<std::string> args = {"run", "--gps", "1"};
    args.insert(args.end(), runExtra.begin(), runExtra.end());
    run_ = std::make_unique<KrelProcess>(ports_.path(), args);
  }
  // krel run is stopped first and must exit 0 on SIGTERM; the simulator is stopped after it.
  void TearDown() override {
    // run_ is null when a test has already waited for the run's exit and reset it.
    if (run_) {
      EXPECT_EQ(run_->Stop(), 0) << "krel run ends cleanly on SIGTERM";
    }
    sim_.reset();
  }

  // Declared before client_ because members are built in declaration order and client_ needs this
  // folder's path.
  TempDir ports_;
  // The client's end of COM2: the relay opens the slave, the test reads the master.
  PtyDevice client_{ports_.path(), 2};
  std::unique_ptr<KrelProcess> sim_;
  std::unique_ptr<KrelProcess> run_;
};

// Frames of messages 2 and 4 must reach the client within 15 s; then a poll written by the client
// must come back as an acknowledgement followed by a version message.
TEST_F(KrelRelay, ClientGetsFramesAndAnAckForAPoll) {
  StartChain({"--aux", "2"});
  StreamDecoder dec(FramePort::Aux);
  ASSERT_TRUE(ReadDecoded(
      client_.master(), dec, [&] { return dec.Has(2) && dec.Has(4); }, 15000));
  // This only covers what arrived before messages 2 and 4 had both shown up.
  EXPECT_FALSE(dec.Has(9)) << "throughput has no encoding and is not relayed";

  WriteAll(client_.master(), MakeFrame({132, 0}));
  auto answered = [&] {
    bool ack = false;
    for (const auto& m : dec.messages)
      if (m->mid == 11 && m->length == 1 && m->record[0] == 132) ack = true;
    return ack && dec.Has(6);
  };
  EXPECT_TRUE(ReadDecoded(client_.master(), dec, answered));
  const Decoded* version = dec.Last(6);
  ASSERT_NE(version, nullptr);
  // The version record is read as length bytes of text, which must contain "KREL-SIM".
  EXPECT_NE(std::string(reinterpret_cast<const char*>(version->record),
                        static_cast<size_t>(version->length))
                .find("KREL-SIM"),
            std::string::npos);
}

// With NMEA on the AUX port, the client reads text sentences rather than binary frames.
TEST_F(KrelRelay, NmeaClientGetsGgaSentences) {
  StartChain({"--aux", "2", "--aux-protocol", "nmea", "--aux-baud", "9600"});
  Bytes in;
  ASSERT_TRUE(ReadUntil(
      client_.master(), in,
      [](const Bytes& b) {
        std::string t(b.begin(), b.end());
        // One sentence is complete when a second "$GPGGA" is followed by CR LF; without a second,
        // find starts at npos and returns npos, so the predicate stays false.
        size_t first = t.find("$GPGGA");
        return first != std::string::npos &&
               t.find("\r\n", t.find("$GPGGA", first + 1)) != std::string::npos;
      },
      15000));
  std::string text(in.begin(), in.end());
  EXPECT_EQ(text.find('\xA0'), std::string::npos) << "no binary frames in NMEA mode";
  // rfind with position 0 matches only at the start, so the stream must begin with a whole
  // sentence.
  EXPECT_EQ(text.rfind("$GPGGA,", 0), 0u) << "starts with a sentence";
}

// The simulator hangs up every 5 s for 1 s, and frames must keep reaching the client across those
// reconnects.
TEST_F(KrelRelay, ClientKeepsGettingDataAcrossAReceiverHangup) {
  // Restart the sim with hang-ups: the program reconnects and reopens the AUX port.
  sim_ = std::make_unique<KrelProcess>(
      ports_.path(),
      std::vector<std::string>{"sim", "--port", "1", "--hangup-after", "5", "--down-for", "1"});
  ASSERT_TRUE(WaitFor([&] { return IsSymlink(ports_.path() + "/COM1"); }));
  ASSERT_TRUE(client_.ok());
  run_ = std::make_unique<KrelProcess>(ports_.path(),
                                       std::vector<std::string>{"run", "--gps", "1", "--aux", "2"});
  StreamDecoder dec(FramePort::Aux);
  auto navCount = [&] {
    int n = 0;
    // Counts navigation solutions, message 2.
    for (const auto& m : dec.messages) n += m->mid == 2;
    return n;
  };
  ASSERT_TRUE(ReadDecoded(
      client_.master(), dec, [&] { return navCount() >= 1; }, 15000));
  // The device lives 5 s, the first of them in NMEA: seven solutions cannot
  // all come from the first one.
  EXPECT_TRUE(ReadDecoded(
      client_.master(), dec, [&] { return navCount() >= 7; }, 40000))
      << navCount() << " solutions";
}

// The client's pty is torn down and made again under the name COM2; a fresh decoder counts only
// frames sent after that.
TEST_F(KrelRelay, ClientDeviceThatHangsUpGetsDataAgainWhenItComesBack) {
  StartChain({"--aux", "2"});
  StreamDecoder before(FramePort::Aux);
  ASSERT_TRUE(ReadDecoded(
      client_.master(), before, [&] { return before.Has(2); }, 15000));
  // The client's device goes away and comes back under the same name.
  client_.Hangup();
  ASSERT_TRUE(client_.Renew());
  StreamDecoder after(FramePort::Aux);
  EXPECT_TRUE(ReadDecoded(
      client_.master(), after, [&] { return after.Has(2) && after.Has(4); }, 15000));
}

// COM5 does not exist at start, so the run must report it on standard error, keep retrying, and
// relay once the port appears.
TEST_F(KrelRelay, MissingAuxPortIsReportedAndOpenedWhenItAppears) {
  TempDir logs;
  const std::string errorPath = logs.path() + "/stderr";
  sim_ = std::make_unique<KrelProcess>(
      ports_.path(), std::vector<std::string>{"sim", "--port", "1", "--rate", "4"});
  ASSERT_TRUE(WaitFor([&] { return IsSymlink(ports_.path() + "/COM1"); }));
  ChildOptions options;
  options.error = errorPath;
  run_ = std::make_unique<KrelProcess>(
      ports_.path(), std::vector<std::string>{"run", "--gps", "1", "--aux", "5"}, options);
  ASSERT_TRUE(
      WaitFor([&] { return ReadFile(errorPath).find("trying again") != std::string::npos; }, 20000))
      << ReadFile(errorPath);
  const std::string said = ReadFile(errorPath);
  // rfind at position 0 checks that standard error begins with this message.
  EXPECT_EQ(said.rfind("krel run: could not open AUX port COM5: No such file or directory; there "
                       "is no link COM5 in the ports folder ",
                       0),
            0u)
      << said;
  EXPECT_NE(said.find("; trying again every 2 seconds\n"), std::string::npos) << said;

  // The port appears: the relay starts by itself.
  PtyDevice late(ports_.path(), 5);
  ASSERT_TRUE(late.ok());
  StreamDecoder dec(FramePort::Aux);
  EXPECT_TRUE(ReadDecoded(
      late.master(), dec, [&] { return dec.Has(2); }, 15000));
}

// A COM6 link to a regular file makes the run exit with status 2 within 20 s.
TEST_F(KrelRelay, AuxPortOnlyTheUserCanMendEndsTheRun) {
  // A link to something that is no serial device will not mend itself.
  ASSERT_TRUE(WriteFile(ports_.path() + "/plain", Bytes{'x'}));
  ASSERT_EQ(symlink((ports_.path() + "/plain").c_str(), (ports_.path() + "/COM6").c_str()), 0);
  StartChain({"--aux", "6"});
  EXPECT_EQ(run_->Wait(20000), 2);
  // Reset so TearDown does not stop a process that has already ended.
  run_.reset();
}

// Each malformed AUX option must give exit 2; args.back() names the failing case in the report.
TEST(KrelRunAux, BadAuxArgumentsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"run", "--gps", "1", "--aux", "0"},
      {"run", "--gps", "1", "--aux"},
      {"run", "--gps", "1", "--aux", "2", "--aux-baud", "1234"},
      {"run", "--gps", "1", "--aux", "2", "--aux-protocol", "sirf"},
      {"run", "--gps", "1", "--aux", "2", "--aux-protocol"},
  };
  for (const auto& args : cases) {
    EXPECT_EQ(RunKrel(args).exitCode, 2) << args.back();
  }
  const RunResult help = RunKrel({"run", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  // The help text must mention each AUX option.
  for (const char* option : {"--aux", "--aux-baud", "--aux-protocol"})
    EXPECT_NE(help.out.find(option), std::string::npos);
}

}  // namespace
