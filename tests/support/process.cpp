/*
 * Starts programs under test as forked children with chosen standard streams and environment, and
 * reaps them. ChildProcess forks in its constructor. Wait polls waitpid without blocking through
 * WaitFor, and Stop escalates from SIGTERM to SIGKILL, so the destructor leaves no running child.
 * Once a child is reaped, pid_ is -1 and later calls just return the stored status. RunProgram
 * wraps one run: output and errors go to files in a temporary folder, which are read back after
 * the child is gone.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/files.h"

extern char** environ;

namespace testsupport {

namespace {

// Points descriptor `target` at `path`; false if it cannot be opened.
bool Redirect(const std::string& path, int target, int flags) {
  if (path.empty()) return true;
  int fd = open(path.c_str(), flags, 0644);
  if (fd < 0) return false;
  if (fd != target) {
    dup2(fd, target);
    close(fd);
  }
  return true;
}

std::vector<std::string> ChildEnvironment(const ChildOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    // A name matches only together with its '=', so overriding FOO drops FOO=1 but keeps FOOBAR=2.
    // Each override is then appended once after all kept entries.
    for (const auto& [name, value] : options.env) replaced |= entry.rfind(name + "=", 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  // The pointers point into `strings`, which must stay alive and unchanged until execve. The final
  // null ends the array.
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
  // Everything the child needs is made before the fork: after it, only calls
  // that are safe in a child of a threaded program.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = ChildEnvironment(options);
  std::vector<char*> argp = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  constexpr int kWrite = O_WRONLY | O_CREAT | O_TRUNC;
  pid_ = fork();
  if (pid_ == 0) {
    if (!Redirect(options.input, 0, O_RDONLY) || !Redirect(options.output, 1, kWrite) ||
        !Redirect(options.error, 2, kWrite))
      _exit(127);
    // execve takes argp[0] as a path and does no PATH search. Exit status 127 means the streams or
    // the exec failed.
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
}

ChildProcess::~ChildProcess() { Stop(); }

void ChildProcess::Signal(int signal) const {
  if (pid_ > 0) kill(pid_, signal);
}

int ChildProcess::Wait(int timeoutMs) {
  if (pid_ <= 0) return status_;
  const bool ended = WaitFor(
      [&] {
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
        // Example: exit(3) gives 3, and death by SIGTERM (15) gives 143.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
      },
      timeoutMs);
  if (!ended) return -1;
  pid_ = -1;
  return status_;
}

int ChildProcess::Stop(int timeoutMs) {
  if (pid_ <= 0) return status_;
  kill(pid_, SIGTERM);
  if (Wait(timeoutMs) < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    status_ = -1;
  }
  return status_;
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input,
                     const std::string& outputPath, int timeoutMs) {
  TempDir dir;
  ChildOptions options;
  options.input = input;
  options.output = outputPath.empty() ? dir.File("out") : outputPath;
  options.error = dir.File("err");
  RunResult result;
  {
    // The child lives in this inner scope, so it is reaped, killed if needed, before its output
    // files are read.
    ChildProcess child(argv, options);
    result.exitCode = child.Wait(timeoutMs);
    result.finished = result.exitCode >= 0;
    if (!result.finished) {
      child.Signal(SIGKILL);
      child.Wait();
    }
  }
  if (outputPath.empty()) result.out = ReadFile(dir.File("out"));
  result.err = ReadFile(dir.File("err"));
  return result;
}

}  // namespace testsupport
