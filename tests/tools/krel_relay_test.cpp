// The whole chain as a user runs it: krel sim on COM1, krel run relaying to
// COM2, and a client on the far end of COM2.
#include <gtest/gtest.h>
#include <pty.h>

#include <cstring>
#include <string>

#include "sim_process.h"

using namespace tooltest;

namespace {

// The client's end of COM2: a pseudo-terminal whose slave the relay opens.
class ClientPort {
 public:
  ClientPort(const std::string& folder, int number) {
    char name[128] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    termios t;
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    std::string link = folder + "/COM" + std::to_string(number);
    ok_ = symlink(name, link.c_str()) == 0;
  }
  ~ClientPort() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  bool ok() const { return ok_; }
  int fd() const { return master_; }

 private:
  int master_ = -1;
  int slave_ = -1;  // kept so the client end stays readable while the relay reopens
  bool ok_ = false;
};

class KrelRelay : public ::testing::Test {
 protected:
  void StartChain(std::vector<std::string> runExtra) {
    sim_ = std::make_unique<KrelProcess>(ports_.path(), std::vector<std::string>{"sim", "--port", "1", "--rate", "4"});
    ASSERT_TRUE(WaitFor([&] { return LinkExists(ports_.path() + "/COM1"); }));
    ASSERT_TRUE(client_.ok());
    std::vector<std::string> args = {"run", "--gps", "1"};
    args.insert(args.end(), runExtra.begin(), runExtra.end());
    run_ = std::make_unique<KrelProcess>(ports_.path(), args);
  }
  void TearDown() override {
    if (run_) {
      EXPECT_EQ(run_->Stop(), 0) << "krel run ends cleanly on SIGTERM";
    }
    sim_.reset();
  }

  TempFolder ports_;
  ClientPort client_{ports_.path(), 2};
  std::unique_ptr<KrelProcess> sim_;
  std::unique_ptr<KrelProcess> run_;
};

TEST_F(KrelRelay, ClientGetsFramesAndAnAckForAPoll) {
  StartChain({"--aux", "2"});
  StreamDecoder dec(FramePort::Aux);
  ASSERT_TRUE(ReadDecoded(client_.fd(), dec, [&] { return dec.Has(2) && dec.Has(4); }, 15.0));
  EXPECT_FALSE(dec.Has(9)) << "throughput has no encoding and is not relayed";

  WriteAll(client_.fd(), MakeFrame({132, 0}));
  auto answered = [&] {
    bool ack = false;
    for (const auto& m : dec.messages)
      if (m->mid == 11 && m->length == 1 && m->record[0] == 132) ack = true;
    return ack && dec.Has(6);
  };
  EXPECT_TRUE(ReadDecoded(client_.fd(), dec, answered));
  const Decoded* version = dec.Last(6);
  ASSERT_NE(version, nullptr);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(version->record), static_cast<size_t>(version->length))
                .find("KREL-SIM"),
            std::string::npos);
}

TEST_F(KrelRelay, NmeaClientGetsGgaSentences) {
  StartChain({"--aux", "2", "--aux-protocol", "nmea", "--aux-baud", "9600"});
  Bytes in;
  ASSERT_TRUE(ReadUntil(
      client_.fd(), in,
      [](const Bytes& b) {
        std::string t(b.begin(), b.end());
        size_t first = t.find("$GPGGA");
        return first != std::string::npos && t.find("\r\n", t.find("$GPGGA", first + 1)) != std::string::npos;
      },
      15.0));
  std::string text(in.begin(), in.end());
  EXPECT_EQ(text.find('\xA0'), std::string::npos) << "no binary frames in NMEA mode";
  EXPECT_EQ(text.rfind("$GPGGA,", 0), 0u) << "starts with a sentence";
}

TEST_F(KrelRelay, ClientKeepsGettingDataAcrossAReceiverHangup) {
  // Restart the sim with hang-ups: the program reconnects and reopens the AUX port.
  sim_ = std::make_unique<KrelProcess>(
      ports_.path(), std::vector<std::string>{"sim", "--port", "1", "--hangup-after", "5", "--down-for", "1"});
  ASSERT_TRUE(WaitFor([&] { return LinkExists(ports_.path() + "/COM1"); }));
  ASSERT_TRUE(client_.ok());
  run_ = std::make_unique<KrelProcess>(ports_.path(), std::vector<std::string>{"run", "--gps", "1", "--aux", "2"});
  StreamDecoder dec(FramePort::Aux);
  auto navCount = [&] {
    int n = 0;
    for (const auto& m : dec.messages) n += m->mid == 2;
    return n;
  };
  ASSERT_TRUE(ReadDecoded(client_.fd(), dec, [&] { return navCount() >= 1; }, 15.0));
  // The device lives 5 s, the first of them in NMEA: seven solutions cannot
  // all come from the first one.
  EXPECT_TRUE(ReadDecoded(client_.fd(), dec, [&] { return navCount() >= 7; }, 40.0)) << navCount() << " solutions";
}

TEST_F(KrelRelay, MissingAuxPortIsReported) {
  StartChain({"--aux", "5"});
  ASSERT_TRUE(run_->WaitExit(20.0));
  EXPECT_EQ(run_->status(), 2);
  run_.reset();
}

TEST(KrelRunAux, BadAuxArgumentsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"run", "--gps", "1", "--aux", "0"},
      {"run", "--gps", "1", "--aux"},
      {"run", "--gps", "1", "--aux", "2", "--aux-baud", "1234"},
      {"run", "--gps", "1", "--aux", "2", "--aux-protocol", "sirf"},
      {"run", "--gps", "1", "--aux", "2", "--aux-protocol"},
  };
  for (const auto& args : cases) {
    std::string out;
    EXPECT_EQ(RunKrel(args, &out), 2) << args.back();
  }
  std::string help;
  EXPECT_EQ(RunKrel({"run", "--help"}, &help), 0);
  for (const char* option : {"--aux", "--aux-baud", "--aux-protocol"}) EXPECT_NE(help.find(option), std::string::npos);
}

}  // namespace
