#include <cstdio>

#include "tools/krel_commands.h"

int KrelRun(int, char**) {
  std::fputs("krel run: not built yet\n", stderr);
  return 2;
}
