// krel: the receiver link without windows. One subcommand per source file.
#include <cstdio>
#include <cstring>

#include "tools/krel_args.h"
#include "tools/krel_commands.h"

namespace {

// The whole text goes out in one fputs: to standard output for --help, to standard error when no
// command is given.
void PrintUsage(FILE* out) {
  std::fputs(
      "Usage: krel <command> [options]\n"
      "\n"
      "commands:\n"
      "  decode [--gga] [--stats] [FILE]\n"
      "                          print the text line of every message in a GPS-port byte stream\n"
      "                          or capture; --stats: the link statistics at the end\n"
      "  track [FILE]            the track of the valid fixes as CSV, GPX or KML\n"
      "  stats [FILE]            position statistics of the valid fixes (CEP, 2DRMS)\n"
      "  report -o PAGE CAPTURE...\n"
      "                          one HTML page of a capture's figures and plots, or several\n"
      "                          captures compared\n"
      "  sample                  write a small mixed GPS-port byte stream to standard output\n"
      "  sim --port N [...]      simulated receiver on a pseudo-terminal linked as COM<N>, or\n"
      "                          the replay of a capture (--replay FILE)\n"
      "  run --gps N [...]       the receiver link without windows: log file, AUX relay,\n"
      "                          capture, link statistics every few seconds (--stats S)\n"
      "  ttff --gps N --reset K  time to first fix after hot, warm or cold resets, repeated:\n"
      "                          each run, then min/median/max\n"
      "  vport --app N --gps M   stand-in virtual port driver: bridged COM<N> and COM<M>\n"
      "  collect mqtt://HOST/FILTER --dir DIR\n"
      "                          write the frames receivers publish to an MQTT broker into\n"
      "                          capture files, one series per receiver\n"
      "\n"
      "Run 'krel <command> --help' for the options of a command, 'krel --version' for the\n"
      "version.\n"
      "\n"
      "environment:\n"
      "  KREL_PORT_DIR   the ports folder of the COM<n> links (default: ~/.config/Krel/ports)\n"
      "  MIRAVO_MQTT_PASSWORD\n"
      "                  the broker password of krel collect, without --password-file\n",
      out);
}

}  // namespace

// Only argv[1] is looked at here; each subcommand gets argc - 1 and argv + 1, so its own argv[0]
// is the command name and its options start at index 1.
int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    // 2 is the same status ArgumentError returns for a wrong command line.
    return 2;
  }
  const char* command = argv[1];
  // Only as the first argument; "krel run --help" goes to the subcommand, which prints its own
  // options.
  if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  if (std::strcmp(command, "--version") == 0) {
    // The version macro is joined to "krel " at compile time, so puts prints one line.
    std::puts("krel " MIRAVO_VERSION);
    return 0;
  }
  if (std::strcmp(command, "decode") == 0) return KrelDecode(argc - 1, argv + 1);
  if (std::strcmp(command, "sample") == 0) return KrelSample(argc - 1, argv + 1);
  if (std::strcmp(command, "sim") == 0) return KrelSim(argc - 1, argv + 1);
  if (std::strcmp(command, "run") == 0) return KrelRun(argc - 1, argv + 1);
  if (std::strcmp(command, "track") == 0) return KrelTrack(argc - 1, argv + 1);
  if (std::strcmp(command, "stats") == 0) return KrelStats(argc - 1, argv + 1);
  if (std::strcmp(command, "ttff") == 0) return KrelTtff(argc - 1, argv + 1);
  if (std::strcmp(command, "report") == 0) return KrelReport(argc - 1, argv + 1);
  if (std::strcmp(command, "vport") == 0) return KrelVport(argc - 1, argv + 1);
  if (std::strcmp(command, "collect") == 0) return KrelCollect(argc - 1, argv + 1);
  // With a null command the line reads "krel: unknown command 'x'; see krel --help", and the
  // status is 2.
  return ArgumentError(nullptr, "unknown command '%s'", command);
}
