// Why a serial port did not open: the diagnosis from the system's error and the
// ports folder, and the line that tells the user.
#include "link/comm_error.h"

#include "link/comm_holder.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Cut to fit.
void CopyText(char* out, size_t capacity, const char* text) {
  // A zero capacity writes nothing and null copies as empty; e.g. capacity 4 turns "COM12" into
  // "COM".
  if (capacity == 0) return;
  if (text == nullptr) text = "";
  size_t n = std::strlen(text);
  if (n >= capacity) n = capacity - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// The folder part of a path ("." when there is none).
void FolderOf(const char* path, char* out, size_t capacity) {
  // E.g. "/dev/ttyS0" gives "/dev", "/COM1" gives "/" and "COM1" gives "."; a folder too long for
  // out is cut by snprintf.
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    CopyText(out, capacity, ".");
  } else if (slash == path) {
    CopyText(out, capacity, "/");
  } else {
    // A negative snprintf result leaves an empty folder rather than undefined text.
    if (std::snprintf(out, capacity, "%.*s", static_cast<int>(slash - path), path) < 0)
      out[0] = '\0';
  }
}

// strerror_r comes in two flavours; both end up as the text.
[[maybe_unused]] const char* ErrorText(int result, const char* buffer) {
  // Overload resolution picks by strerror_r's return type: an int result means the text is in
  // buffer, a pointer is the text itself.
  return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* ErrorText(const char* text, const char*) { return text; }

void NoteDevice(const char* path, CommOpenError& error) {
  struct stat info;
  // For a device that cannot be examined, mode stays 0 and groupName empty, which steers the
  // message away from the group hint.
  if (stat(path, &info) != 0) return;
  // Keeps the permission, setuid, setgid and sticky bits, dropping the file type.
  error.deviceMode = info.st_mode & 07777;
  group entry;
  group* found = nullptr;
  char buffer[1024];
  if (getgrgid_r(info.st_gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    CopyText(error.groupName, sizeof error.groupName, found->gr_name);
}

// Appends to a fixed buffer and remembers whether anything was cut.
class Line {
 public:
  // Starts the buffer empty, so a line with nothing added is still a string.
  Line(char* out, int capacity) : out_(out), capacity_(capacity) {
    if (capacity_ > 0) out_[0] = '\0';
  }
  __attribute__((format(printf, 2, 3))) void Add(const char* format, ...) {
    // Once full, later pieces are only marked cut, never written.
    if (used_ >= capacity_) {
      cut_ = true;
      return;
    }
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(out_ + used_, static_cast<size_t>(capacity_ - used_), format, args);
    va_end(args);
    // vsnprintf returns the length it wanted; e.g. 4 bytes left and 5 wanted means a cut, and
    // used_ jumps to capacity_ so nothing more is added.
    if (n < 0 || n >= capacity_ - used_) {
      cut_ = true;
      used_ = capacity_;
    } else {
      used_ += n;
    }
  }
  bool whole() const { return !cut_; }

 private:
  char* out_;
  int capacity_;
  int used_ = 0;
  bool cut_ = false;
};

}  // namespace

void CommDiagnoseOpen(int portNumber, const char* linkPath, int sysError, CommOpenError& error) {
  // Resets every field, so a diagnosis never carries over from an earlier port.
  error = CommOpenError{};
  error.portNumber = portNumber;
  error.sysError = sysError;
  CopyText(error.linkPath, sizeof error.linkPath, linkPath);
  if (linkPath == nullptr) {
    error.kind = CommFault::Other;
    return;
  }
  struct stat linkInfo;
  // lstat looks at the link itself, so a dangling link still counts as present here.
  if (lstat(linkPath, &linkInfo) != 0) {
    int why = errno;
    error.sysError = why;
    if (why == ENOENT || why == ENOTDIR) {
      error.kind = CommFault::Missing;
      char folder[kCommPathSize];
      FolderOf(linkPath, folder, sizeof folder);
      struct stat folderInfo;
      // Tells a missing ports folder apart from a missing link inside an existing one.
      error.folderMissing = stat(folder, &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode);
    } else {
      // The folder itself cannot be searched (EACCES) or is broken.
      error.kind = why == EACCES ? CommFault::Permission : CommFault::Other;
    }
    return;
  }
  if (S_ISLNK(linkInfo.st_mode)) {
    char resolved[PATH_MAX];
    // A link is shown by the device it resolves to, which the later checks use.
    if (realpath(linkPath, resolved) != nullptr) {
      CopyText(error.devicePath, sizeof error.devicePath, resolved);
    } else {
      int why = errno;
      // Shown as written in the link, which is what the user has to mend.
      ssize_t n = readlink(linkPath, error.devicePath, sizeof error.devicePath - 1);
      // readlink does not terminate its text and gives -1 on failure, which becomes an empty path.
      error.devicePath[n > 0 ? n : 0] = '\0';
      // Other resolution errors fall through to the open's own error below.
      if (why == ENOENT) {
        error.kind = CommFault::Dangling;
        error.sysError = ENOENT;
        return;
      }
    }
  } else {
    CopyText(error.devicePath, sizeof error.devicePath, linkPath);
  }
  // Decided by the open's error, not by errno from the looks above.
  switch (sysError) {
    case EACCES:
    case EPERM:
      error.kind = CommFault::Permission;
      NoteDevice(error.devicePath, error);
      break;
    case EBUSY: {
      error.kind = CommFault::Busy;
      pid_t holder = 0;
      // holderPid stays 0 when no holder is found, which selects the fuser hint below.
      if (CommFindHolder(error.devicePath, holder, error.holderName, sizeof error.holderName))
        error.holderPid = static_cast<int>(holder);
      break;
    }
    case ENOTTY:
    case EISDIR: error.kind = CommFault::NotTerminal; break;
    case ENOENT:
      // The device went between the open and this look.
      error.kind = CommFault::Dangling;
      break;
    default: error.kind = CommFault::Other; break;
  }
}

bool CommFormatOpenError(const CommOpenError& error, char* out, int capacity) {
  // Returns true only when the whole line fit; a cut line is still terminated.
  if (out == nullptr || capacity <= 0) return false;
  Line line(out, capacity);
  const int n = error.portNumber;
  line.Add("COM%d", n);
  if (error.devicePath[0] != '\0') line.Add(" (%s)", error.devicePath);
  line.Add(": ");
  char textBuffer[256] = "";
  // sysError 0 has no system text, so a plain phrase is used in its place.
  const char* systemText =
      error.sysError != 0
          ? ErrorText(strerror_r(error.sysError, textBuffer, sizeof textBuffer), textBuffer)
          : "could not be opened";
  const char* link = error.linkPath;
  char folder[kCommPathSize];
  // The folder is taken from the link path, the place the user names.
  FolderOf(link, folder, sizeof folder);
  switch (error.kind) {
    case CommFault::None: line.Add("open"); break;
    case CommFault::Permission:
      line.Add("%s; ", systemText);
      if (error.devicePath[0] == '\0') {
        line.Add("the ports folder %s is closed to you: ask its owner for access", folder);
      } else if ((error.deviceMode & 060) == 060 && error.groupName[0] != '\0' &&
                 std::strcmp(error.groupName, "root") != 0) {
        line.Add("add yourself to group %s: sudo usermod -aG %s $USER, then log in again",
                 error.groupName, error.groupName);
      } else {
        line.Add("you need read and write access to %s: ask the administrator for it",
                 error.devicePath);
      }
      break;
    case CommFault::Busy:
      if (error.holderPid != 0) {
        line.Add("%s; %s (process %d) holds it: close that program first", systemText,
                 error.holderName[0] != '\0' ? error.holderName : "another program",
                 error.holderPid);
      } else {
        line.Add("%s; another program holds it: close that program first (fuser -v %s names it)",
                 systemText, error.devicePath);
      }
      break;
    case CommFault::Missing:
      if (error.folderMissing) {
        line.Add(
            "%s; the ports folder %s does not exist: create it and link COM%d to the receiver, "
            "e.g. mkdir -p %s && ln -s /dev/ttyUSB0 %s",
            systemText, folder, n, folder, link);
      } else {
        line.Add(
            "%s; there is no link COM%d in the ports folder %s: link it to the receiver, "
            "e.g. ln -s /dev/ttyUSB0 %s",
            systemText, n, folder, link);
      }
      break;
    case CommFault::Dangling:
      line.Add(
          "%s; the link %s points to a device that does not exist: plug the receiver in or "
          "fix the link",
          systemText, link);
      break;
    case CommFault::NotTerminal:
      line.Add(
          "%s; the link %s does not point to a serial device: point it at the receiver's device",
          systemText, link);
      break;
    case CommFault::SameDevice:
      // otherPort equal to this port means the same port was asked for twice.
      if (error.otherPort == n) {
        line.Add("already open in this program; ");
      } else {
        line.Add("the same device as COM%d, which this program already has open; ",
                 error.otherPort);
      }
      line.Add("one device cannot serve two ports: choose another port for one of them");
      break;
    // Uses baud only; sysError and the paths are not shown.
    case CommFault::BadRate:
      line.Add(
          "%d baud is not a rate the ports take; use 1200, 2400, 4800, 9600, 19200, 38400, "
          "57600, 115200, 230400, 460800 or 921600",
          error.baud);
      break;
    case CommFault::Other:
      // These errors mean the device is absent, so the hint is to plug it in.
      if (error.sysError == ENXIO || error.sysError == ENODEV || error.sysError == EIO) {
        line.Add("%s; the device is not there: plug the receiver in or fix the link %s", systemText,
                 link);
      } else {
        line.Add("%s; check the link %s and the device it points to", systemText, link);
      }
      break;
  }
  return line.whole();
}
