// Writing a finished file under its name only, and never over anything but a
// regular file.
#include "tools/report_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "tools/report_text.h"

namespace {

const char* Kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string Refusal(const std::string& path, const std::string& what) {
  return Format(
      "'%s' is %s: a page replaces only a regular file or takes a new name ('-o -' writes "
      "it to standard output)",
      path.c_str(), what.c_str());
}

// The mode a file created now would get: 0666 less the umask.
mode_t CreatedFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::string OutputTarget(const std::string& path, std::string& error) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return path;  // a new name: its folder is checked by creating the file
    error = Format("cannot write '%s': %s", path.c_str(), std::strerror(errno));
    return "";
  }
  if (S_ISREG(st.st_mode)) return path;
  if (!S_ISLNK(st.st_mode)) {
    error = Refusal(path, Kind(st.st_mode));
    return "";
  }
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    error = Refusal(path, Format("a symbolic link to nothing (%s)", std::strerror(errno)));
    return "";
  }
  const std::string target = real;
  std::free(real);
  if (stat(target.c_str(), &st) != 0) {
    error = Format("cannot write '%s': %s", path.c_str(), std::strerror(errno));
    return "";
  }
  if (!S_ISREG(st.st_mode)) {
    error = Refusal(path, std::string("a symbolic link to ") + Kind(st.st_mode));
    return "";
  }
  return target;
}

OutputFile::~OutputFile() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (!temporary_.empty()) unlink(temporary_.c_str());
}

bool OutputFile::Fail(const std::string& why) {
  error_ = why;
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  return false;
}

bool OutputFile::Open(const std::string& path) {
  path_ = path;
  target_ = OutputTarget(path, error_);
  if (target_.empty()) return false;
  const size_t slash = target_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
  // Hidden, and short enough for the longest name a folder allows.
  const std::string base = target_.substr(slash == std::string::npos ? 0 : slash + 1);
  std::string name =
      folder + (slash == std::string::npos ? "/." : ".") + base.substr(0, 200) + ".XXXXXX";
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0)
    return Fail(Format("cannot write '%s': %s; check the folder exists and is writable",
                       path.c_str(), std::strerror(errno)));
  temporary_ = name;
  // mkstemp makes the file private (0600); the page is a file like any other.
  mode_ = CreatedFileMode();
  stream_ = fdopen(fd, "w");
  if (stream_ == nullptr) {
    close(fd);
    return Fail(Format("cannot write '%s': %s", path.c_str(), std::strerror(errno)));
  }
  return true;
}

void OutputFile::Close() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
}

bool OutputFile::Commit() {
  if (temporary_.empty()) return false;
  if (stream_ != nullptr) {
    const bool written =
        std::fflush(stream_) == 0 && std::ferror(stream_) == 0 && fsync(fileno(stream_)) == 0;
    const int why = errno;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!written || !closed)
      return Fail(Format("cannot write '%s': %s; check the free space", path_.c_str(),
                         std::strerror(written ? errno : why)));
  }
  // By its name: a file another program wrote in its place (the PDF) is made
  // like one created here too.
  if (chmod(temporary_.c_str(), mode_) != 0)
    return Fail(Format("cannot write '%s': %s", path_.c_str(), std::strerror(errno)));
  // What the name is may have changed while the page was being made.
  std::string why;
  if (OutputTarget(path_, why) != target_)
    return Fail(why.empty()
                    ? Format("cannot write '%s': it changed while the page was made", path_.c_str())
                    : why);
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0)
    return Fail(Format("cannot write '%s': %s", path_.c_str(), std::strerror(errno)));
  temporary_.clear();
  return true;
}
