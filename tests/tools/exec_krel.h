// Runs the krel program in a forked child: replaces the child's image, or ends
// the child with 127 when the program cannot be started.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

namespace tooltest {

[[noreturn]] inline void ExecKrel(const std::vector<std::string>& args) {
  static char binary[] = MIRAVO_KREL_BINARY;
  std::vector<char*> argv;
  argv.push_back(binary);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(binary, argv.data());
  _exit(127);
}

}  // namespace tooltest
