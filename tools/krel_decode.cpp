// krel decode [--gga] [--stats] [FILE]: the text line of every message in a raw GPS-port
// byte stream, as the log file would carry it, one per line.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "codec/decoder.h"
#include "codec/render.h"
#include "tools/krel_args.h"
#include "tools/krel_commands.h"
#include "tools/krel_input.h"
#include "tools/krel_linkstats.h"

namespace {

void PrintDecodeUsage(FILE* out) {
  std::fputs(
      "usage: krel decode [--gga] [--stats] [FILE]\n"
      "\n"
      "Reads a raw byte stream as received on the GPS port, or a capture made with\n"
      "'krel run --capture' (FILE, or standard input when FILE is missing or '-'),\n"
      "and prints the text line of every message it\n"
      "decodes, in order, one per line. Bytes that form no valid frame are skipped.\n"
      "A damaged or cut-short capture is decoded around the damage: each damaged\n"
      "stretch is named with its record, offset and bytes skipped, and the exit\n"
      "status is 1 (2: the file is not a capture or cannot be read). Input holding\n"
      "no frame at all is said so on standard error (\"no frames found\").\n"
      "\n"
      "options:\n"
      "  --gga     print the GGA sentence of each navigation message (id 2) instead,\n"
      "            and nothing for the other messages\n"
      "  --stats   at the end, print the link statistics of the whole input to\n"
      "            stderr (stdout keeps the lines alone): frames by message id,\n"
      "            bytes, bad checksums, bad lengths, bad end bytes and bytes\n"
      "            skipped between frames, e.g.\n"
      "            frames 3 (2:1 255:2) | bytes 812 | checksum 1 length 0 end 0 skipped 2\n"
      "  --help    show this text\n",
      out);
}

// The line (or GGA sentence) of one decoded message.
void PrintMessage(bool gga, uint32_t mid, const uint8_t* record, int32_t length) {
  static char line[kRenderBufferSize];
  if (gga) {
    if (mid != MID_NAV) return;
    NavMsg nav;
    std::memcpy(&nav, record, sizeof nav);
    PrintGgaLine(nav, stdout);
    return;
  }
  if (RenderMessageText(mid, record, length, line) != 0) return;
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
}

}  // namespace

int KrelDecode(int argc, char** argv) {
  bool gga = false;
  bool stats = false;
  const char* path = nullptr;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!optionsDone && std::strcmp(arg, "--") == 0) {
      optionsDone = true;
      continue;
    }
    if (optionsDone) {
      // A file name, even one starting with '-'.
    } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      PrintDecodeUsage(stdout);
      return 0;
    } else if (std::strcmp(arg, "--gga") == 0) {
      gga = true;
      continue;
    } else if (std::strcmp(arg, "--stats") == 0) {
      stats = true;
      continue;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      return ArgumentError("decode", "unknown option '%s'", arg);
    }
    if (path != nullptr) {
      return ArgumentError("decode", "only one FILE may be given ('%s', then '%s')", path, arg);
    }
    path = arg;
  }

  FrameStats totals{};
  const int status = DecodeGpsInput(
      "decode", path,
      [gga](uint32_t mid, const uint8_t* record, int32_t length) {
        PrintMessage(gga, mid, record, length);
      },
      &totals);
  const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
  const int writeError = errno;
  // Also after a damaged capture: the totals are those of what was read. An
  // input that could not be read at all (2, no byte) has none to tell.
  if (stats && !(status >= 2 && totals.bytes == 0)) PrintLinkTotals(stderr, totals);
  // Silence on standard output is otherwise indistinguishable from a wrong
  // file (NMEA text, another device's stream). What was read was read whole,
  // so the exit status stays that of the reading.
  uint64_t frames = 0;
  for (uint64_t count : totals.frames) frames += count;
  if (frames == 0 && status < 2) std::fprintf(stderr, "krel decode: no frames found\n");
  if (!written) {
    std::fprintf(stderr, "krel decode: cannot write the output: %s\n", std::strerror(writeError));
    return status != 0 ? status : 1;
  }
  return status;
}
