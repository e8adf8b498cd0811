// Headless Chromium's print-to-PDF, run as a child process.
#include "tools/report_pdf.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "tools/report_text.h"

namespace {

// stat follows symbolic links, so a link to an executable regular file counts. S_ISREG rejects a
// folder even when it has execute permission. access checks X_OK against the real user and group.
bool Executable(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Tries each colon-separated PATH folder in order and returns the first "folder/name" that is an
// executable regular file, or "" when none is. Empty PATH entries are skipped rather than read as
// the current folder. When PATH is unset, the fixed list given here is searched.
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && Executable(folder + "/" + name)) return folder + "/" + name;
  return "";
}

// A private folder for Chromium's profile and output, removed with all in it.
class Workspace {
 public:
  // An empty TMPDIR counts as unset. mkdtemp fills in the XXXXXX in place and creates the folder
  // with mode 0700. On failure path_ stays empty and errno is left from mkdtemp, which is what
  // PrintPdf reports.
  Workspace() {
    const char* tmp = std::getenv("TMPDIR");
    std::string name =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/krel-report-XXXXXX";
    if (mkdtemp(name.data()) != nullptr) path_ = name;
  }
  ~Workspace() {
    if (path_.empty()) return;
    // FTW_DEPTH visits a folder's contents before the folder itself, so std::remove (unlink or
    // rmdir) finds each folder already empty. FTW_PHYS stops the walk from following a symbolic
    // link out of the workspace. The callback returns 0 every time, so a failed removal does not
    // stop the walk. 16 is the most file descriptors nftw may hold open at once.
    nftw(
        path_.c_str(),
        [](const char* file, const struct stat*, int, FTW*) {
          std::remove(file);
          return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The last `count` lines of `text` that hold anything, each on a new line and
// indented.
std::string LastLines(const std::string& text, size_t count) {
  // Blank lines are dropped before counting. For example, "a\n\nb\nc\n" with count 2 gives "\n
  // b\n  c".
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  std::string out;
  // Starts count lines from the end, or at 0 when there are fewer. With 3 lines and count 12 all
  // three are kept.
  for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
    out += "\n  " + lines[i];
  return out;
}

// Waits for `pid` until the deadline: its wait status, -1 at the deadline, -2
// when it cannot be waited for.
int WaitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int status = 0;
    // WNOHANG makes this a poll that returns 0 while the child still runs; it is repeated every 50
    // ms. EINTR is retried. The deadline is checked only after a poll, so a child that has already
    // ended is reaped rather than reported as timed out.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -2;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    const timespec pause{0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

// Runs `argv` with its output into `log`; its wait status, -1 after the
// timeout (it and its children are then killed), -2 when it could not be
// started or waited for.
int Run(const std::vector<std::string>& argv, const std::string& log, int timeoutSeconds) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The log is truncated and kept private. Standard input is /dev/null, so the child never reads
  // the terminal. Both are close-on-exec, but dup2 clears that flag on the copies, so only
  // descriptors 0, 1 and 2 reach the program.
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || in < 0) {
    const int why = errno;
    if (out >= 0) close(out);
    if (in >= 0) close(in);
    errno = why;
    return -2;
  }
  // Taken before fork, so the timeout covers starting the program as well as its run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  const pid_t pid = fork();
  // In the child: setpgid(0, 0) makes its group id equal to pid, which lets kill(-pid) reach every
  // process it starts. When execv fails, the message lands in the log, and so in PrintPdf's error.
  // The exit status 127 is the one shells use for a command that could not run.
  if (pid == 0) {
    // Its own process group, so its helpers go with it.
    setpgid(0, 0);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execv(args[0], args.data());
    const char* why = "cannot start it\n";
    (void)!write(2, why, std::strlen(why));
    _exit(127);
  }
  // Keeps fork's errno through the two close calls, since PrintPdf formats errno for a -2.
  const int why = errno;
  close(out);
  close(in);
  errno = why;
  if (pid < 0) return -2;
  const int status = WaitUntil(pid, deadline);
  // Helpers left behind would hold the profile open.
  kill(-pid, SIGKILL);
  if (status == -1) waitpid(pid, nullptr, 0);
  return status;
}

bool StartsAsPdf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file, or one shorter than five bytes, fails the read. An empty output therefore
  // counts as no PDF.
  char head[5] = {};
  return in.read(head, sizeof head) && std::memcmp(head, "%PDF-", 5) == 0;
}

}  // namespace

std::string FindChromium(std::string& looked) {
  // A value without a slash is searched on PATH like a command. A value with a slash is taken as a
  // path, relative to the current folder when not absolute. Once the variable is set, the default
  // places are not tried even when it names nothing usable. `looked` is set on every path through
  // this function.
  const char* chosen = std::getenv("MIRAVO_CHROMIUM");
  if (chosen != nullptr && *chosen != '\0') {
    looked = Format("$MIRAVO_CHROMIUM (%s)", chosen);
    if (std::strchr(chosen, '/') == nullptr) return OnPath(chosen);
    return Executable(chosen) ? chosen : "";
  }
  looked = "/usr/bin/chromium and chromium on PATH";
  if (Executable("/usr/bin/chromium")) return "/usr/bin/chromium";
  return OnPath("chromium");
}

std::string FileUrl(const std::string& absolutePath) {
  std::string url = "file://";
  for (unsigned char c : absolutePath) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::strchr("/._~-", c) != nullptr)
      url += static_cast<char>(c);
    else
      url += Format("%%%02X", c);
  }
  return url;
}

bool PrintPdf(const std::string& chromium, const std::string& htmlPath, const std::string& pdfPath,
              int timeoutSeconds, std::string& error) {
  // The workspace is removed when this function returns, which is after the log has been read into
  // `said`.
  Workspace work;
  if (work.path().empty()) {
    error = Format("cannot make a folder for Chromium's profile: %s", std::strerror(errno));
    return false;
  }
  // argv[0] is also the file execv runs, so `chromium` must be a path (FindChromium returns one).
  std::vector<std::string> argv = {chromium, "--headless"};
  // Chromium's sandbox refuses to start as root.
  if (geteuid() == 0) argv.push_back("--no-sandbox");
  for (const char* flag : {"--disable-gpu", "--no-first-run", "--disable-background-networking",
                           "--disable-component-update", "--disable-sync", "--disable-extensions",
                           "--no-pdf-header-footer"})
    argv.emplace_back(flag);
  // The profile lives inside the workspace, so each run starts with none and leaves none behind.
  argv.push_back("--user-data-dir=" + work.path() + "/profile");
  argv.push_back("--print-to-pdf=" + pdfPath);
  argv.push_back(FileUrl(htmlPath));
  const std::string log = work.path() + "/chromium.log";
  const int status = Run(argv, log, timeoutSeconds);
  std::ifstream in(log, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // Read on every run but used only on failure. A log that cannot be read gives "", and nothing is
  // appended to the error.
  const std::string said = LastLines(text.str(), 12);
  // Run's own codes are checked before any wait status, because -1 and -2 are not statuses the W*
  // macros can read. A zero exit alone is not enough: the file must also start with "%PDF-".
  if (status == -2) {
    error = Format("cannot run %s: %s", chromium.c_str(), std::strerror(errno));
  } else if (status == -1) {
    error = Format("%s did not finish the PDF within %d s", chromium.c_str(), timeoutSeconds);
  } else if (WIFSIGNALED(status)) {
    error = Format("%s ended by signal %d", chromium.c_str(), WTERMSIG(status));
  } else if (WEXITSTATUS(status) != 0) {
    error = Format("%s exited with status %d", chromium.c_str(), WEXITSTATUS(status));
  } else if (!StartsAsPdf(pdfPath)) {
    error = Format("%s wrote no PDF", chromium.c_str());
  } else {
    return true;
  }
  // For example: "/usr/bin/chromium exited with status 1; it said:\n  <line>\n  <line>".
  if (!said.empty()) error += "; it said:" + said;
  return false;
}
