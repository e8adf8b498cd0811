#include <cstring>

#include "navmath/nmea.h"
#include "tools/krel_commands.h"

void PrintGgaLine(const NavMsg& nav, FILE* out) {
  char sentence[kNmeaSentenceMax];
  BuildGgaSentence(nav, sentence);
  std::size_t len = std::strlen(sentence);
  // The terminal line ends in LF alone; the sentence's CR LF is for the wire.
  while (len > 0 && (sentence[len - 1] == '\n' || sentence[len - 1] == '\r')) --len;
  std::fwrite(sentence, 1, len, out);
  std::fputc('\n', out);
}
