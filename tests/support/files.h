// Files for tests: temporary folders under $TMPDIR (or /tmp), and whole-file
// reads and writes.
#pragma once

#include <string>

#include "tests/support/frames.h"

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents at the end.
// path() is empty when it could not be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole content, or "" when the file cannot be read.
std::string ReadFile(const std::string& path);
// Replaces the file with `bytes`; false when it cannot be written.
bool WriteFile(const std::string& path, const Bytes& bytes);

// True if `path` is a symbolic link (whatever it points to).
bool IsSymlink(const std::string& path);

}  // namespace testsupport
