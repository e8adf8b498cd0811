// `krel decode --gga`: navigation frames of a recorded stream come out as GGA
// sentences, one a line, LF-ended.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/krel.h"
#include "navmath/nmea.h"
#include "exec_krel.h"
#include "tests/worked_records.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put(Bytes& b, uint32_t v, int width) {  // high byte first
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

// Frames a navigation message by hand, as the receiver sends it.
Bytes NavFrame(const NavMsg& nav, bool spoilChecksum = false) {
  Bytes payload;
  payload.push_back(MID_NAV);
  Put(payload, static_cast<uint32_t>(nav.x), 4);
  Put(payload, static_cast<uint32_t>(nav.y), 4);
  Put(payload, static_cast<uint32_t>(nav.z), 4);
  Put(payload, static_cast<uint16_t>(nav.vx), 2);
  Put(payload, static_cast<uint16_t>(nav.vy), 2);
  Put(payload, static_cast<uint16_t>(nav.vz), 2);
  payload.push_back(nav.mode1);
  payload.push_back(nav.hdop);
  payload.push_back(nav.mode2);
  Put(payload, nav.week, 2);
  Put(payload, nav.tow, 4);
  payload.push_back(nav.svCount);
  for (uint8_t prn : nav.prn) payload.push_back(prn);

  uint32_t sum = 0;
  for (uint8_t b : payload) sum += b;
  if (spoilChecksum) sum += 1;
  Bytes frame = {0xA0, 0xA2};
  Put(frame, static_cast<uint32_t>(payload.size()), 2);
  frame.insert(frame.end(), payload.begin(), payload.end());
  Put(frame, sum & 0xFFFF, 2);
  frame.push_back(0xB0);
  frame.push_back(0xB3);
  return frame;
}

struct RunResult {
  bool finished = false;
  int exitCode = -1;
  std::string out;
};

// Runs krel with its standard input from `stdinPath`; waits for it to end with a
// generous deadline, then kills it.
RunResult RunKrel(const std::vector<std::string>& args, const std::string& stdinPath) {
  RunResult result;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(stdinPath.c_str(), O_RDONLY);
    if (in >= 0) dup2(in, 0);
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    tooltest::ExecKrel(args);
  }
  close(pipeFds[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{pipeFds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) {
      result.finished = true;  // end of output
      break;
    }
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipeFds[0]);
  if (!result.finished) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (result.finished && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

std::vector<std::string> GgaLines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.rfind("$GPGGA", 0) == 0) lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string ExpectedLine(const NavMsg& nav) {
  char sentence[kNmeaSentenceMax];
  BuildGgaSentence(nav, sentence);
  std::string s(sentence);
  return s.substr(0, s.size() - 2);  // without CR LF
}

class KrelGga : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/krel-gga-test-XXXXXX";
    const char* made = mkdtemp(tmpl);
    ASSERT_NE(made, nullptr);
    dir_ = made;
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  std::string WriteStream(const Bytes& bytes) {
    const std::string path = dir_ + "/stream.bin";
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::string dir_;
};

NavMsg WorkedRecord() {
  NavMsg nav = worked::PositionNav();
  nav.week = 1200;
  return nav;
}

TEST_F(KrelGga, PrintsOneSentenceLinePerNavigationFrame) {
  NavMsg extreme{};
  extreme.x = 20250;  // deep inside the earth: the altitude field is clamped
  extreme.z = 519750;
  extreme.tow = 0xFFFFFFFF;
  extreme.hdop = 255;
  extreme.svCount = 255;
  extreme.mode1 = 0x87;

  Bytes stream = {0x00, 0xA0, 0x13, 0xB0, 0xB3};  // noise before the first frame
  auto append = [&stream](const Bytes& b) { stream.insert(stream.end(), b.begin(), b.end()); };
  append(NavFrame(WorkedRecord()));
  append(NavFrame(WorkedRecord(), /*spoilChecksum=*/true));  // dropped by the receiver
  append(NavFrame(NavMsg{}));
  append({0xA0, 0xA2, 0x00, 0x00});  // a length of 0 ends that frame at once
  append(NavFrame(extreme));
  const std::string path = WriteStream(stream);

  const std::vector<std::string> expected = {
      "$GPGGA,101723.780,3718.0003,N,12153.9998,W,1,07,1.2,29.9,M,,,,*29",
      "$GPGGA,235947.000,9000.0000,N,00000.0000,E,0,00,0.0,0.0,M,,,,*09",
      ExpectedLine(extreme),
  };
  ASSERT_NE(expected[2].find(",9999999999.9,M,"), std::string::npos) << expected[2];

  const RunResult fromFile = RunKrel({"decode", "--gga", path}, "/dev/null");
  ASSERT_TRUE(fromFile.finished) << "krel decode did not finish";
  EXPECT_EQ(fromFile.exitCode, 0);
  EXPECT_EQ(GgaLines(fromFile.out), expected) << fromFile.out;
  // LF-ended lines, no CR from the sentence's wire line end.
  EXPECT_EQ(fromFile.out.find('\r'), std::string::npos);
  ASSERT_FALSE(fromFile.out.empty());
  EXPECT_EQ(fromFile.out.back(), '\n');

  const RunResult fromStdin = RunKrel({"decode", "--gga"}, path);
  ASSERT_TRUE(fromStdin.finished) << "krel decode did not finish";
  EXPECT_EQ(fromStdin.exitCode, 0);
  EXPECT_EQ(GgaLines(fromStdin.out), expected) << fromStdin.out;
}

}  // namespace
