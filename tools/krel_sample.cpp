#include <cstdio>

#include "tools/krel_commands.h"

int KrelSample(int, char**) {
  std::fputs("krel sample: not built yet\n", stderr);
  return 2;
}
