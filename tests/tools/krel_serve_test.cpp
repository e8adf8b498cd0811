// krel run sharing the simulated receiver over TCP on 127.0.0.1: NMEA and
// krel clients at once, commands from a krel client, the statistics line, the
// refusals; and a receiver behind a real TCP bridge (ser2net).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "navmath/geoid.h"
#include "tests/support/net.h"
#include "tool_fixture.h"

using namespace tooltest;

namespace {

// Reads text from fd until it holds `needle` or the deadline passes.
bool ReadText(int fd, std::string& into, const std::string& needle, int timeoutMs = 20000) {
  return WaitFor(
      [&] {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
          char buffer[4096];
          ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
          if (n > 0) into.append(buffer, static_cast<size_t>(n));
        }
        return into.find(needle) != std::string::npos;
      },
      timeoutMs);
}

class KrelServe : public ::testing::Test {
 protected:
  void StartSim(const std::string& folder) {
    sim_ = std::make_unique<KrelProcess>(
        folder, std::vector<std::string>{"sim", "--port", "1", "--rate", "4"});
    ASSERT_TRUE(WaitFor([&] { return IsSymlink(folder + "/COM1"); }));
  }
  void TearDown() override {
    if (run_) {
      EXPECT_EQ(run_->Stop(), 0) << "krel run ends cleanly on SIGTERM";
    }
    sim_.reset();
  }

  TempDir ports_;
  TempDir work_;
  std::unique_ptr<KrelProcess> sim_;
  std::unique_ptr<KrelProcess> run_;
};

TEST_F(KrelServe, NmeaAndKrelClientsAtOnceWithCommands) {
  StartSim(ports_.path());
  const ReservedPort nmeaReserved;
  const int nmeaPort = nmeaReserved.port();
  const ReservedPort krelReserved;
  const int krelPort = krelReserved.port();
  ChildOptions options;
  options.output = work_.File("stats.txt");
  options.error = work_.File("err.txt");
  run_ = std::make_unique<KrelProcess>(
      ports_.path(),
      std::vector<std::string>{"run", "--gps", "1", "--serve", "nmea:" + std::to_string(nmeaPort),
                               "--serve", "krel:127.0.0.1:" + std::to_string(krelPort),
                               "--serve-commands", "--stats", "0.2"},
      options);
  const int nmea = ConnectWhenUp(nmeaPort);
  const int krel = ConnectWhenUp(krelPort);
  ASSERT_GE(nmea, 0);
  ASSERT_GE(krel, 0);

  std::string sentences;
  EXPECT_TRUE(ReadText(nmea, sentences, "$GPZDA,"));
  EXPECT_TRUE(ReadText(nmea, sentences, "$GPGSV,"));
  EXPECT_NE(sentences.find("$GPRMC,"), std::string::npos);

  StreamDecoder dec;
  ASSERT_TRUE(ReadDecoded(
      krel, dec, [&] { return dec.Has(2) && dec.Has(4); }, 20000));
  EXPECT_EQ(dec.rejected, 0);
  // A poll for the software version: acknowledged, and the receiver answers.
  const Bytes poll = MakeFrame({132, 0});
  ASSERT_EQ(send(krel, poll.data(), poll.size(), MSG_NOSIGNAL), static_cast<ssize_t>(poll.size()));
  StreamDecoder answers(FramePort::Aux);
  auto acked = [&] {
    for (const auto& m : answers.messages)
      if (m->mid == 11 && m->length == 1 && m->record[0] == 132) return answers.Has(6);
    return false;
  };
  EXPECT_TRUE(ReadDecoded(krel, answers, acked, 20000));

  EXPECT_TRUE(WaitFor([&] {
    return ReadFile(work_.File("stats.txt")).find("| clients 2 sent ") != std::string::npos;
  }));
  close(nmea);
  close(krel);
  EXPECT_EQ(ReadFile(work_.File("err.txt")).find("visible on the network"), std::string::npos);
}

// The complete GGA sentences in the text received so far, split into fields.
std::vector<std::vector<std::string>> GgaFields(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  for (size_t at = text.find("$GPGGA,"); at != std::string::npos;
       at = text.find("$GPGGA,", at + 1)) {
    const size_t star = text.find('*', at);
    if (star == std::string::npos || text.find("\r\n", star) == std::string::npos) break;
    std::vector<std::string> fields;
    std::string body = text.substr(at, star - at) + ",";
    for (size_t from = 0, comma; (comma = body.find(',', from)) != std::string::npos;
         from = comma + 1)
      fields.push_back(body.substr(from, comma - from));
    out.push_back(fields);
  }
  return out;
}

double NmeaDegrees(const std::string& value, const std::string& hemisphere, int degreeDigits) {
  const double degrees = std::stod(value.substr(0, static_cast<size_t>(degreeDigits))) +
                         std::stod(value.substr(static_cast<size_t>(degreeDigits))) / 60.0;
  return hemisphere == "S" || hemisphere == "W" ? -degrees : degrees;
}

// The GGA sent to an nmea client gives the height above mean sea level and the
// EGM96 separation (the simulated track lies 30 m above the ellipsoid, where
// the geoid is some 32 m below it). Without PROJ's grid it gives the height
// above the ellipsoid with a separation of 0 and says so once on stderr.
TEST_F(KrelServe, NmeaGgaAltitudeAboveMeanSeaLevel) {
  TempDir noGrid;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    double altitudeMin;
    double altitudeMax;
    bool geoid;
  };
  const Case cases[] = {
      {"WithTheGrid", {}, 60.0, 64.0, true},
      {"WithoutTheGrid", {{"PROJ_DATA", noGrid.path()}}, 28.0, 32.0, false},
  };
  StartSim(ports_.path());
  GeoidModel geoid;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReservedPort portReserved;
    const int port = portReserved.port();
    ChildOptions options;
    options.error = work_.File(std::string(c.name) + ".err");
    options.env = c.env;
    run_ = std::make_unique<KrelProcess>(
        ports_.path(),
        std::vector<std::string>{"run", "--gps", "1", "--serve", "nmea:" + std::to_string(port)},
        options);
    const int client = ConnectWhenUp(port);
    ASSERT_GE(client, 0);
    std::string text;
    ASSERT_TRUE(WaitFor([&] {
      ReadText(client, text, "\n", 100);
      return GgaFields(text).size() >= 3;
    })) << text;
    close(client);
    for (const std::vector<std::string>& f : GgaFields(text)) {
      ASSERT_EQ(f.size(), 15u);
      ASSERT_EQ(f[6], "1") << "a fix";
      const double altitude = std::stod(f[9]);
      EXPECT_GE(altitude, c.altitudeMin) << f[9];
      EXPECT_LE(altitude, c.altitudeMax) << f[9];
      const double latitude = NmeaDegrees(f[2], f[3], 2);
      const double longitude = NmeaDegrees(f[4], f[5], 3);
      const double separation = c.geoid ? geoid.Lookup(latitude, longitude) : 0.0;
      EXPECT_NEAR(std::stod(f[11]), separation, 0.051) << f[11];
    }
    EXPECT_EQ(run_->Stop(), 0);
    run_.reset();
    const std::string err = ReadFile(options.error);
    const std::string says = "GGA altitudes are heights above the ellipsoid";
    const size_t first = err.find(says);
    if (c.geoid) {
      EXPECT_EQ(first, std::string::npos) << err;
    } else {
      ASSERT_NE(first, std::string::npos) << err;
      EXPECT_EQ(err.find(says, first + 1), std::string::npos) << "said once: " << err;
      EXPECT_NE(err.find("egm96_15.gtx"), std::string::npos) << err;
    }
  }
}

TEST_F(KrelServe, BadServeOptionsAreRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // A port in use: this test's own listener holds it.
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  getsockname(holder, reinterpret_cast<sockaddr*>(&at), &length);
  const std::string busy = "nmea:" + std::to_string(ntohs(at.sin_port));
  StartSim(ports_.path());
  const Case cases[] = {
      {{"run", "--gps", "1", "--serve", "gga:10110"}, "FORMAT:[HOST:]PORT"},
      {{"run", "--gps", "1", "--serve", "nmea:99999"}, "the port is a number"},
      {{"run", "--gps", "1", "--serve-clients", "0"}, "--serve-clients takes 1 to 256"},
      {{"run", "--gps", "1", "--serve", busy}, "cannot listen"},
  };
  for (const Case& c : cases) {
    setenv("KREL_PORT_DIR", ports_.path().c_str(), 1);
    RunResult r = RunKrel(c.args);
    unsetenv("KREL_PORT_DIR");
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 2) << c.args.back();
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  close(holder);
}

// ser2net (a bridge nobody here wrote) serves the simulated receiver's
// pseudo-terminal on 127.0.0.1; krel run opens it through a ports-folder file
// tcp://127.0.0.1:PORT, and gets it back after the bridge went away.
TEST_F(KrelServe, ReceiverBehindSer2net) {
  if (access("/usr/sbin/ser2net", X_OK) != 0) {
    GTEST_SKIP() << "ser2net is not installed (scripts/setup-debian.sh installs it): "
                    "the TCP bridge test is skipped";
  }
  StartSim(ports_.path());
  char device[256] = "";
  ASSERT_GT(readlink((ports_.path() + "/COM1").c_str(), device, sizeof device - 1), 0);
  const ReservedPort bridgeReserved;
  const int bridgePort = bridgeReserved.port();
  // ser2net 4 reads YAML; a file of its own keeps the system's config out.
  const std::string config = work_.File("ser2net.yaml");
  {
    std::ofstream out(config);
    out << "connection: &sim\n"
        << "  accepter: tcp,127.0.0.1," << bridgePort << "\n"
        << "  connector: serialdev," << device << ",57600n81,local\n"
        << "  options:\n"
        << "    kickolduser: true\n";
  }
  auto startBridge = [&] {
    return std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/sbin/ser2net", "-n", "-u", "-c", config, "-P", work_.File("ser2net.pid")});
  };
  auto bridge = startBridge();
  TempDir runPorts;
  {
    std::ofstream entry(runPorts.File("COM1"));
    entry << "tcp://127.0.0.1:" << bridgePort << "\n";
  }
  const ReservedPort nmeaReserved;
  const int nmeaPort = nmeaReserved.port();
  ChildOptions options;
  options.error = work_.File("err.txt");
  const int bridgeUp = ConnectWhenUp(bridgePort);
  ASSERT_GE(bridgeUp, 0);
  close(bridgeUp);
  run_ = std::make_unique<KrelProcess>(
      runPorts.path(),
      std::vector<std::string>{"run", "--gps", "1", "--serve", "nmea:" + std::to_string(nmeaPort)},
      options);
  const int nmea = ConnectWhenUp(nmeaPort);
  ASSERT_GE(nmea, 0);
  std::string text;
  EXPECT_TRUE(ReadText(nmea, text, "$GPZDA,"));
  EXPECT_NE(ReadFile(work_.File("err.txt")).find("COM1 is a TCP bridge"), std::string::npos);

  // The bridge goes and comes back: a hang-up, and the receiver is read again.
  bridge.reset();
  bridge = startBridge();
  auto opens = [&] {
    const std::string err = ReadFile(work_.File("err.txt"));
    int count = 0;
    for (size_t at = err.find("COM1 is a TCP bridge"); at != std::string::npos;
         at = err.find("COM1 is a TCP bridge", at + 1))
      ++count;
    return count;
  };
  ASSERT_TRUE(WaitFor([&] { return opens() >= 2; }, 30000)) << "the port was not opened again";
  // What was sent before the bridge went has long arrived: drop it.
  char stale[4096];
  while (recv(nmea, stale, sizeof stale, MSG_DONTWAIT) > 0) {}
  text.clear();
  EXPECT_TRUE(ReadText(nmea, text, "$GPZDA,", 30000));
  close(nmea);
}

}  // namespace
