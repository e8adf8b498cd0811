// krel decode [--gga] [FILE]: the text line of every message in a raw GPS-port
// byte stream, as the log file would carry it, one per line.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codec/decoder.h"
#include "codec/frame.h"
#include "codec/render.h"
#include "tools/krel_commands.h"

namespace {

void PrintDecodeUsage(FILE* out) {
  std::fputs(
      "usage: krel decode [--gga] [FILE]\n"
      "\n"
      "Reads a raw byte stream as received on the GPS port (FILE, or standard input\n"
      "when FILE is missing or '-') and prints the text line of every message it\n"
      "decodes, in order, one per line. Bytes that form no valid frame are skipped.\n"
      "\n"
      "options:\n"
      "  --gga     print the GGA sentence of each navigation message (id 2) instead,\n"
      "            and nothing for the other messages\n"
      "  --help    show this text\n",
      out);
}

struct Decoder {
  bool gga = false;
  FILE* out = stdout;
  FrameReceiver rx;
  alignas(8) uint8_t record[kRecordBufferSize];
  char line[kRenderBufferSize];

  void HandleFrame(const uint8_t* payload, int n) {
    uint32_t mid = 0;
    int32_t length = 0;
    if (DecodePayload(payload, n, mid, record, length) != 0) return;
    if (gga) {
      if (mid != MID_NAV) return;
      NavMsg nav;
      std::memcpy(&nav, record, sizeof nav);
      PrintGgaLine(nav, out);
      return;
    }
    if (RenderMessageText(mid, record, length, line) != 0) return;
    std::fputs(line, out);
    std::fputc('\n', out);
  }

  void Feed(const uint8_t* bytes, int count) {
    FrameReceiverForEach(rx, bytes, count,
                         [this](const uint8_t* payload, int n) { HandleFrame(payload, n); });
  }
};

}  // namespace

int KrelDecode(int argc, char** argv) {
  bool gga = false;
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
    } else if (arg[0] == '-' && arg[1] != '\0') {
      std::fprintf(stderr, "krel decode: unknown option '%s'\n", arg);
      PrintDecodeUsage(stderr);
      return 2;
    }
    if (path != nullptr) {
      std::fprintf(stderr, "krel decode: only one FILE may be given ('%s', then '%s')\n", path, arg);
      PrintDecodeUsage(stderr);
      return 2;
    }
    path = arg;
  }

  const bool fromStdin = path == nullptr || std::strcmp(path, "-") == 0;
  FILE* in = fromStdin ? stdin : std::fopen(path, "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "krel decode: cannot open '%s': %s\n", path, std::strerror(errno));
    return 2;
  }
  const char* name = fromStdin ? "standard input" : path;

  static Decoder decoder;
  decoder.gga = gga;
  FrameReceiverInit(decoder.rx, FramePort::Gps);
  static uint8_t buffer[1 << 16];
  int status = 0;
  for (;;) {
    const size_t got = std::fread(buffer, 1, sizeof buffer, in);
    if (got > 0) decoder.Feed(buffer, static_cast<int>(got));
    if (got < sizeof buffer) {
      if (std::ferror(in)) {
        std::fprintf(stderr, "krel decode: cannot read %s: %s\n", name, std::strerror(errno));
        status = 2;
      }
      break;
    }
  }
  if (!fromStdin) std::fclose(in);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "krel decode: cannot write the output: %s\n", std::strerror(errno));
    return status != 0 ? status : 1;
  }
  return status;
}
