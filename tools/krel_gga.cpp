#include "tools/krel_commands.h"

void PrintGgaLine(const NavMsg&, FILE*) {}
