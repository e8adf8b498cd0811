#include <cstdio>

#include "tools/krel_commands.h"

int KrelSim(int, char**) {
  std::fputs("krel sim: not built yet\n", stderr);
  return 2;
}
