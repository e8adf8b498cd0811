// Programs under test as child processes: run one to its end and capture what
// it printed, or keep one running in the background and stop it later.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/wait.h"

namespace testsupport {

struct ChildOptions {
  // Files for the standard streams; an empty name keeps the test's own.
  std::string input = "/dev/null";
  std::string output = "/dev/null";
  std::string error = "/dev/null";
  // Set (or replaced) in the child's environment.
  std::vector<std::pair<std::string, std::string>> env;
};

// A program running as a child; `argv[0]` is its path. Stopped (SIGTERM, then
// SIGKILL) when the object goes, if it still runs.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal) const;
  // Waits for the exit; its status, or -1 if it did not end in time.
  int Wait(int timeoutMs = kDefaultTimeoutMs);
  // SIGTERM, then the exit; SIGKILL and -1 if it does not end in time.
  int Stop(int timeoutMs = kDefaultTimeoutMs);
  // The exit code, 128 + the signal that ended it, or -1 while not known.
  int status() const { return status_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

struct RunResult {
  bool finished = false;  // ended before the deadline
  int exitCode = -1;      // as ChildProcess::status()
  std::string out;        // standard output, unless it went to a file
  std::string err;        // standard error
};

// Runs a program to its end with standard input from `input`; standard output
// goes to `outputPath` when given, else it is captured. A program still running
// at the deadline is killed.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input = "/dev/null",
                     const std::string& outputPath = {}, int timeoutMs = 3 * kDefaultTimeoutMs);

}  // namespace testsupport
