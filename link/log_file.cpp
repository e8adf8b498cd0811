// The log file of CGpsFeed: an opening line, one line per decoded message and a
// closing line, all with CR LF line ends.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "link/gps_feed.h"
#include "link/relay.h"

namespace {

constexpr char kAppName[] = "TorvexDemo";

// Local date "MM/dd/yyyy" and time "HH:mm:ss", read once.
void FormatNow(char* date, size_t dateSize, char* time, size_t timeSize) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(date, dateSize, "%m/%d/%Y", &local);
  std::strftime(time, timeSize, "%H:%M:%S", &local);
}

}  // namespace

uint32_t CGpsFeed::OpenLog(const char* path) {
  // The reader thread writes lines under the data lock; opening and closing
  // take it too, so a line never meets a half-opened or closed file.
  DataLockGuard guard;
  // The old log ends with its closing line even when the new one cannot open.
  if (m_logFile.IsOpen()) CloseLog();
  if (path == nullptr || path[0] == '\0') return FailLogOpen("", "no file name was given");
  char sysText[256];
  // Non-blocking only for the open itself: a FIFO without a reader fails at
  // once instead of hanging the program.
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) return FailLogOpen(path, strerror_r(errno, sysText, sizeof sysText));
  // A pipe or socket would stop the program with SIGPIPE once its reader went.
  // Devices (/dev/null, /dev/full, a terminal) are accepted as they are.
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const char* reason = strerror_r(errno, sysText, sizeof sysText);
    close(fd);
    return FailLogOpen(path, reason);
  }
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
    close(fd);
    return FailLogOpen(path, "a pipe or socket cannot hold a log");
  }
  // Other writers are refused while the log is open. The contents are replaced
  // only once the file is ours, so a refused open leaves the other's log alone.
  // A device is everyone's: locking /dev/null would refuse every other program
  // logging there.
  if (S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const char* reason = errno == EWOULDBLOCK ? "another program is writing to it"
                                              : strerror_r(errno, sysText, sizeof sysText);
    close(fd);
    return FailLogOpen(path, reason);
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (S_ISREG(info.st_mode)) (void)!ftruncate(fd, 0);
  lseek(fd, 0, SEEK_END);
  m_logFile.fd = fd;
  m_logFile.lostLines = 0;
  m_logFile.error = 0;
  m_logFile.openFailure[0] = '\0';
  char date[32];
  char time[32];
  FormatNow(date, sizeof date, time, sizeof time);
  char line[256];
  std::snprintf(line, sizeof line, "%s Version " MIRAVO_VERSION " log file opened %s %s\r\n\r\n",
                kAppName, date, time);
  WriteLog(line);
  return 0;
}

uint32_t CGpsFeed::FailLogOpen(const char* path, const char* reason) {
  if (path[0] == '\0') {
    std::snprintf(m_logFile.openFailure, sizeof m_logFile.openFailure, "%s", reason);
  } else {
    std::snprintf(m_logFile.openFailure, sizeof m_logFile.openFailure, "%s: %s", path, reason);
  }
  return ERR_OS_FAILED;
}

void CGpsFeed::LogOpenFailure(char* out, size_t size) const {
  if (out == nullptr || size == 0) return;
  DataLockGuard guard;
  std::snprintf(out, size, "%s", m_logFile.openFailure);
}

void CGpsFeed::CloseLog() {
  DataLockGuard guard;
  if (m_logFile.IsOpen()) {
    char date[32];
    char time[32];
    FormatNow(date, sizeof date, time, sizeof time);
    char line[256];
    std::snprintf(line, sizeof line, "\r\nLog file closed %s %s\r\n", date, time);
    WriteLog(line);
    close(m_logFile.fd);
    m_logFile.fd = -1;
  }
}

uint32_t CGpsFeed::WriteLogLine(const char* text) {
  if (!m_logFile.IsOpen() || text == nullptr) return 0;
  // Both parts are tried even when the first fails, so a medium that recovers
  // in between still gets a line end.
  bool written = WriteLogBytes(text);
  written = WriteLogBytes("\r\n") && written;
  if (!written) NoteLostLogLine();
  return 0;
}

uint32_t CGpsFeed::WriteLog(const char* text) {
  if (!m_logFile.IsOpen() || text == nullptr) return 0;
  if (!WriteLogBytes(text)) NoteLostLogLine();
  return 0;
}

uint32_t CGpsFeed::LogLinesLost() const {
  DataLockGuard guard;
  return m_logFile.lostLines;
}

int CGpsFeed::LogWriteError() const {
  DataLockGuard guard;
  return m_logFile.error;
}

// A failed write (full or removed medium) never stops the program or closes
// the log: the line is lost and counted, and the first failure is announced.
bool CGpsFeed::WriteLogBytes(const char* text) {
  size_t length = std::strlen(text);
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(m_logFile.fd, text + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (m_logFile.error == 0) m_logFile.error = n < 0 ? errno : EIO;
      return false;
    }
  }
  return true;
}

void CGpsFeed::NoteLostLogLine() {
  if (++m_logFile.lostLines != 1) return;
  if (CNotifyTarget* target = m_hNotifyWnd.load()) {
    char reason[128];
    target->LogWriteFailed(strerror_r(m_logFile.error, reason, sizeof reason));
  }
}
