// Where krel report's files go. A file is written under a temporary name
// beside its own and renamed over it only when it is finished, so a failed run
// leaves no half page; and only a new name or a regular file is replaced, so a
// device, FIFO or folder named by mistake is never turned into a page. A
// symbolic link to a regular file is followed: the file it names is replaced
// and the link kept.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Checks what `path` names and creates the temporary file beside it; false
  // with the reason in error() (one line, without the command's name).
  bool Open(const std::string& path);
  // The temporary file, open for writing until Commit.
  FILE* stream() const { return stream_; }
  const std::string& temporaryPath() const { return temporary_; }
  // The file that will be replaced: `path`, or the file its link names.
  const std::string& target() const { return target_; }
  // Closes the temporary file unwritten, for another program to write by its
  // name before Commit.
  void Close();
  // Flushes, closes and renames the temporary file over the target; false
  // with error() when any of it failed (the temporary file is then removed).
  bool Commit();
  const std::string& error() const { return error_; }

 private:
  bool Fail(const std::string& why);
  std::string path_, target_, temporary_, error_;
  FILE* stream_ = nullptr;
  mode_t mode_ = 0644;
};

// Where `path` may be written: the path itself when it is new or a regular
// file, the file a symbolic link names when that is a regular file; "" with
// `error` set for anything else (a device, FIFO, folder, socket, a link to one
// of those or to nothing).
std::string OutputTarget(const std::string& path, std::string& error);
