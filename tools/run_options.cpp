// krel run's command line: the options, their checks and the usage text.
#include "tools/run_options.h"

#include <cstring>

#include "link/comm_port.h"
#include "tools/krel_args.h"

namespace {

constexpr double kMinStatsSeconds = 0.1;
constexpr double kMaxStatsSeconds = 86400;

bool ParseInt(const char* text, int& value) {
  long long parsed = 0;
  if (!ParseWholeNumber(text, -2147483647LL, 2147483647LL, parsed)) return false;
  value = static_cast<int>(parsed);
  return true;
}

}  // namespace

void PrintRunUsage(FILE* out) {
  std::fputs(
      "usage: krel run --gps N [options]\n"
      "\n"
      "Opens the receiver on COM<N> (a link in the ports folder), switches it to the\n"
      "binary protocol and reads it until SIGINT or SIGTERM.\n"
      "\n"
      "options:\n"
      "  --gps N            GPS port number (required)\n"
      "  --baud B           binary protocol rate (default 57600)\n"
      "  --nmea-baud B      rate the receiver speaks NMEA at (default 4800)\n"
      "  --reset-on-close   switch the receiver back to NMEA when closing\n"
      "  --log FILE         write every message to FILE (replaced)\n"
      "  --capture FILE     record the port's raw bytes from the switch to binary on,\n"
      "                     each read time-tagged, in a capture file (replaced) that\n"
      "                     'krel decode', 'krel track' and 'krel stats' read\n"
      "  --aux N            relay the receiver to a client on COM<N>; a port that is\n"
      "                     missing, busy or hangs up is tried again every 2 seconds\n"
      "  --aux-baud B       AUX port rate (default 57600)\n"
      "  --aux-protocol P   krel (binary frames, client commands answered; default)\n"
      "                     or nmea (one GGA sentence per navigation message)\n"
      "  --serve FORMAT:[HOST:]PORT\n"
      "                     share the receiver over TCP (repeatable, up to 8): FORMAT\n"
      "                     nmea (GGA, RMC, VTG, GSA, ZDA and GSV sentences) or krel\n"
      "                     (the receiver's frames as they arrived); HOST defaults to\n"
      "                     127.0.0.1, e.g. --serve nmea:10110 --serve krel:0.0.0.0:6000\n"
      "  --serve-commands   forward krel clients' commands to the receiver (answered\n"
      "                     as the AUX relay answers); otherwise each is answered\n"
      "                     with a negative acknowledgement and counted\n"
      "  --serve-clients N  clients per server, 1 to 256 (default 32); the next one\n"
      "                     is refused\n"
      "  --metrics [HOST:]PORT\n"
      "                     serve the receiver's health figures to Prometheus at\n"
      "                     http://HOST:PORT/metrics (HOST defaults to 127.0.0.1)\n"
      "  --metrics-receiver NAME\n"
      "                     the figures' receiver label (default COM<N>)\n",
      out);
  PrintPublishUsage(out);
  std::fputs(
      "  --stats SECONDS    every SECONDS (0.1 to 86400) print one line of link\n"
      "                     statistics to stdout: frames per second by message id\n"
      "                     (ids seen only), bytes per second, and the interval's\n"
      "                     faults: bad checksums, bad lengths, bad end bytes and\n"
      "                     bytes skipped between frames, e.g.\n"
      "                     frames/s 2:1.0 4:1.0 | bytes/s 812 | checksum 0 length 0\n"
      "                     end 0 skipped 0; with --serve the servers' clients,\n"
      "                     bytes sent and drops; with --publish the broker's state,\n"
      "                     messages published and dropped, and frames and records\n"
      "                     the publisher's queue had no room for\n"
      "  --verbose          print the message id of every notification to stderr\n"
      "  --help             this text\n"
      "\n"
      "Exit status: 0 after SIGINT or SIGTERM; 1 when log lines were lost to failed\n"
      "writes (a full medium: warned at the first, counted at the end), or when the\n"
      "capture stopped on a write error or lost bytes; 2 when an argument is wrong\n"
      "or a port, the log or the capture cannot be opened, a server cannot listen,\n"
      "or the publisher's password or CA file cannot be read (an AUX port that may\n"
      "still appear, or a broker that is away, is waited for instead).\n",
      out);
}

// One option a step; an option that takes a number reads it with takeInt or
// takeBaud, which say what was wrong.
ParseResult ParseRunOptions(int argc, char** argv, RunOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    auto takeInt = [&](int& out) {
      if (i + 1 >= argc || !ParseInt(argv[i + 1], out)) {
        ArgumentError("run", "%s needs a number", arg);
        return false;
      }
      ++i;
      return true;
    };
    auto takeBaud = [&](int& out) {
      if (!takeInt(out)) return false;
      if (!CommIsSupportedBaud(out)) {
        ArgumentError("run", "%s: unsupported baud rate %d", arg, out);
        return false;
      }
      return true;
    };
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      return ParseResult::Help;
    } else if (std::strcmp(arg, "--gps") == 0) {
      if (!takeInt(options.gpsPort)) return ParseResult::Error;
      if (options.gpsPort < 1) {
        ArgumentError("run", "--gps needs a port number of 1 or more");
        return ParseResult::Error;
      }
    } else if (std::strcmp(arg, "--baud") == 0) {
      if (!takeBaud(options.binaryBaud)) return ParseResult::Error;
    } else if (std::strcmp(arg, "--nmea-baud") == 0) {
      if (!takeBaud(options.nmeaBaud)) return ParseResult::Error;
    } else if (std::strcmp(arg, "--reset-on-close") == 0) {
      options.resetOnClose = 1;
    } else if (std::strcmp(arg, "--log") == 0) {
      if (i + 1 >= argc) {
        ArgumentError("run", "--log needs a file name");
        return ParseResult::Error;
      }
      options.logPath = argv[++i];
    } else if (std::strcmp(arg, "--capture") == 0) {
      if (i + 1 >= argc) {
        ArgumentError("run", "--capture needs a file name");
        return ParseResult::Error;
      }
      options.capturePath = argv[++i];
    } else if (std::strcmp(arg, "--aux") == 0) {
      if (!takeInt(options.auxPort)) return ParseResult::Error;
      if (options.auxPort < 1) {
        ArgumentError("run", "--aux needs a port number of 1 or more");
        return ParseResult::Error;
      }
    } else if (std::strcmp(arg, "--aux-baud") == 0) {
      if (!takeBaud(options.auxBaud)) return ParseResult::Error;
    } else if (std::strcmp(arg, "--aux-protocol") == 0) {
      const char* value = i + 1 < argc ? argv[i + 1] : "";
      if (std::strcmp(value, "krel") == 0) {
        options.auxNmea = 0;
      } else if (std::strcmp(value, "nmea") == 0) {
        options.auxNmea = 1;
      } else {
        ArgumentError("run", "--aux-protocol is krel or nmea");
        return ParseResult::Error;
      }
      ++i;
    } else if (std::strcmp(arg, "--stats") == 0) {
      if (i + 1 >= argc || !ParseDecimalNumber(argv[i + 1], kMinStatsSeconds, kMaxStatsSeconds,
                                               options.statsSeconds)) {
        ArgumentError("run", "--stats needs a number of seconds from 0.1 to 86400");
        return ParseResult::Error;
      }
      ++i;
    } else if (std::strcmp(arg, "--serve") == 0) {
      char why[128] = "";
      if (options.serveCount >= kNetMaxServers) {
        ArgumentError("run", "at most %d --serve options", kNetMaxServers);
        return ParseResult::Error;
      }
      if (i + 1 >= argc ||
          !NetParseServeSpec(argv[i + 1], options.serve[options.serveCount], why, sizeof why)) {
        ArgumentError("run", "--serve %s: %s", i + 1 < argc ? argv[i + 1] : "",
                      i + 1 < argc ? why : "needs FORMAT:[HOST:]PORT");
        return ParseResult::Error;
      }
      ++options.serveCount;
      ++i;
    } else if (std::strcmp(arg, "--metrics") == 0) {
      char why[128] = "";
      if (i + 1 >= argc) {
        ArgumentError("run", "--metrics needs [HOST:]PORT");
        return ParseResult::Error;
      }
      if (!NetParseHostPort(argv[i + 1], options.metricsHost, options.metricsPort, why,
                            sizeof why)) {
        ArgumentError("run", "--metrics %s: %s", argv[i + 1], why);
        return ParseResult::Error;
      }
      options.metrics = true;
      ++i;
    } else if (std::strcmp(arg, "--metrics-receiver") == 0) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        ArgumentError("run", "--metrics-receiver needs a name");
        return ParseResult::Error;
      }
      options.metricsReceiver = argv[++i];
    } else if (std::strcmp(arg, "--serve-commands") == 0) {
      options.serveOptions.commands = true;
    } else if (std::strcmp(arg, "--serve-clients") == 0) {
      if (!takeInt(options.serveOptions.maxClients)) return ParseResult::Error;
      if (options.serveOptions.maxClients < 1 || options.serveOptions.maxClients > 256) {
        ArgumentError("run", "--serve-clients takes 1 to 256");
        return ParseResult::Error;
      }
    } else if (std::strcmp(arg, "--verbose") == 0) {
      options.verbose = true;
    } else if (const PublishParse taken = ParsePublishOption(argc, argv, i, options.publish);
               taken != PublishParse::NotMine) {
      if (taken == PublishParse::Error) return ParseResult::Error;
    } else {
      ArgumentError("run", "unknown option '%s'", arg);
      return ParseResult::Error;
    }
  }
  if (options.gpsPort == 0) {
    ArgumentError("run", "--gps N is required");
    return ParseResult::Error;
  }
  if (options.metricsReceiver != nullptr && !options.metrics) {
    ArgumentError("run", "--metrics-receiver goes with --metrics");
    return ParseResult::Error;
  }
  if (!CheckPublishOptions(options.publish)) return ParseResult::Error;
  return ParseResult::Run;
}
