#include <cstdio>

#include "tools/krel_commands.h"

int KrelDecode(int, char**) {
  std::fputs("krel decode: not built yet\n", stderr);
  return 2;
}
