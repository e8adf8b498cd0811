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

// Why a log could not be opened and what to do about it, one line. `sysError`
// is the errno of the failed step, 0 when the system reported none.
enum class LogFault { NoName, System, Pipe, Locked };

void FormatLogFault(LogFault fault, int sysError, char* out, int capacity) {
  if (out == nullptr || capacity <= 0) return;
  const char* why = "";
  const char* hint = "";
  char text[128];
  switch (fault) {
    case LogFault::NoName: why = "no file name given"; break;
    case LogFault::Pipe:
      why = "a pipe or socket would stop the log when its reader goes";
      hint = "give a file or a device";
      break;
    case LogFault::Locked:
      why = "another program is writing to it";
      hint = "choose another file, or stop the other program's log";
      break;
    case LogFault::System:
      why = strerror_r(sysError, text, sizeof text);
      switch (sysError) {
        case ENOENT:
        case ENOTDIR: hint = "the folder must exist; create it or choose another"; break;
        case EACCES:
        case EPERM: hint = "choose a file in a folder you may write to"; break;
        case EROFS: hint = "the medium is read-only; choose a folder on another"; break;
        case EISDIR: hint = "that is a folder; give the name of a file in it"; break;
        case ENOSPC:
        case EDQUOT: hint = "free some space or choose another medium"; break;
        // A FIFO without a reader, or a socket.
        case ENXIO: hint = "give a file or a device"; break;
        default: break;
      }
      break;
  }
  std::snprintf(out, static_cast<size_t>(capacity), "%s%s%s", why, *hint != '\0' ? "; " : "", hint);
}

}  // namespace

uint32_t CGpsFeed::OpenLog(const char* path, char* reason, int capacity) {
  // The reader thread writes lines under the data lock; opening and closing
  // take it too, so a line never meets a half-opened or closed file.
  DataLockGuard guard;
  // The old log ends with its closing line even when the new one cannot open.
  if (m_logFile.IsOpen()) CloseLog();
  if (path == nullptr || path[0] == '\0') {
    FormatLogFault(LogFault::NoName, 0, reason, capacity);
    return ERR_OS_FAILED;
  }
  // Non-blocking only for the open itself: a FIFO without a reader fails at
  // once instead of hanging the program.
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) {
    FormatLogFault(LogFault::System, errno, reason, capacity);
    return ERR_OS_FAILED;
  }
  // A pipe or socket would stop the program with SIGPIPE once its reader went.
  // Devices (/dev/null, /dev/full, a terminal) are accepted as they are.
  struct stat info;
  if (fstat(fd, &info) != 0) {
    FormatLogFault(LogFault::System, errno, reason, capacity);
    close(fd);
    return ERR_OS_FAILED;
  }
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
    FormatLogFault(LogFault::Pipe, 0, reason, capacity);
    close(fd);
    return ERR_OS_FAILED;
  }
  // Other writers are refused while the log is open. The contents are replaced
  // only once the file is ours, so a refused open leaves the other's log alone.
  // A device is everyone's: locking /dev/null would refuse every other program
  // logging there.
  if (S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int lockError = errno;
    FormatLogFault(lockError == EWOULDBLOCK ? LogFault::Locked : LogFault::System, lockError,
                   reason, capacity);
    close(fd);
    return ERR_OS_FAILED;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (S_ISREG(info.st_mode)) (void)!ftruncate(fd, 0);
  lseek(fd, 0, SEEK_END);
  m_logFile.fd = fd;
  m_logFile.lostLines = 0;
  m_logFile.writtenLines = 0;
  m_logFile.error = 0;
  char date[32];
  char time[32];
  FormatNow(date, sizeof date, time, sizeof time);
  char line[256];
  std::snprintf(line, sizeof line, "%s Version " MIRAVO_VERSION " log file opened %s %s\r\n\r\n",
                kAppName, date, time);
  WriteLog(line);
  return 0;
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

namespace {

// The lines a text ends in the file: its line feeds, as a reader counts them.
uint32_t LineEnds(const char* text) {
  uint32_t n = 0;
  for (const char* p = text; *p != '\0'; ++p) n += *p == '\n' ? 1 : 0;
  return n;
}

}  // namespace

uint32_t CGpsFeed::WriteLogLine(const char* text) {
  if (!m_logFile.IsOpen() || text == nullptr) return 0;
  // Both parts are tried even when the first fails, so a medium that recovers
  // in between still gets a line end.
  bool written = WriteLogBytes(text);
  written = WriteLogBytes("\r\n") && written;
  CountLogLines(written, LineEnds(text) + 1);
  return 0;
}

uint32_t CGpsFeed::WriteLog(const char* text) {
  if (!m_logFile.IsOpen() || text == nullptr) return 0;
  CountLogLines(WriteLogBytes(text), LineEnds(text));
  return 0;
}

uint32_t CGpsFeed::LogLinesLost() const {
  DataLockGuard guard;
  return m_logFile.lostLines;
}

uint32_t CGpsFeed::LogLinesWritten() const {
  DataLockGuard guard;
  return m_logFile.writtenLines;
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

void CGpsFeed::CountLogLines(bool written, uint32_t lines) {
  if (lines == 0) return;
  if (written) {
    m_logFile.writtenLines += lines;
    return;
  }
  const bool first = m_logFile.lostLines == 0;
  m_logFile.lostLines += lines;
  if (!first) return;
  if (CNotifyTarget* target = m_hNotifyWnd.load()) {
    char reason[128];
    target->LogWriteFailed(strerror_r(m_logFile.error, reason, sizeof reason));
  }
}
