// krel run's command line: the options, their checks and the usage text.
#include "tools/run_options.h"

#include <cstring>

#include "link/comm_port.h"
#include "tools/krel_args.h"

namespace {

// The --stats range; the lower bound is above zero so that 0 in RunOptions stays free to mean no
// statistics lines.
constexpr double kMinStatsSeconds = 0.1;
constexpr double kMaxStatsSeconds = 86400;

// Accepts only -2147483647 to 2147483647, so the cast to int below cannot overflow; false covers
// both text that is not a whole number and a value out of that range.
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
  // The publishing options' usage sits between the metrics and statistics lines.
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

namespace {

// The command line being read, and where: one option a step; an option that
// takes a value reads it through Int, Baud or Text, which say what was wrong.
struct Cursor {
  int argc;
  char** argv;
  // Index of the option being read; once an option's value is taken, i points at that value, and
  // the loop in ParseRunOptions steps past it.
  int i;

  const char* arg() const { return argv[i]; }
  bool HasValue() const { return i + 1 < argc; }
  // Gives "" rather than reading past argv when the option is last, so error messages can still
  // print it.
  const char* Value() const { return HasValue() ? argv[i + 1] : ""; }
  // On success i moves onto the value, so the loop's own increment lands on the next option. A
  // missing or non-numeric value leaves i where it is and is reported against the option's name.
  bool Int(int& out) {
    if (!HasValue() || !ParseInt(argv[i + 1], out)) {
      ArgumentError("run", "%s needs a number", arg());
      return false;
    }
    ++i;
    return true;
  }
  bool Baud(int& out) {
    if (!Int(out)) return false;
    if (!CommIsSupportedBaud(out)) {
      // Int has already moved i onto the value, so the option's name is at i - 1 here and not at
      // arg().
      ArgumentError("run", "%s: unsupported baud rate %d", argv[i - 1], out);
      return false;
    }
    return true;
  }
  bool PortNumber(int& out) {
    if (!Int(out)) return false;
    // Refusing 0 and below also keeps 0 in RunOptions meaning "not given", which CheckTogether
    // relies on for --gps.
    if (out < 1) {
      ArgumentError("run", "%s needs a port number of 1 or more", argv[i - 1]);
      return false;
    }
    return true;
  }
  bool Text(const char*& out, const char* what) {
    if (!HasValue()) {
      ArgumentError("run", "%s needs %s", arg(), what);
      return false;
    }
    // Any next argument is taken as the value, even one beginning with "--". The pointer points
    // into argv, so it lives as long as argv does.
    out = argv[++i];
    return true;
  }
};

// NotMine passes the option on to the next group; Error stops parsing at once, after its message
// has been printed.
enum class Taken { NotMine, Done, Error };

Taken Result(bool ok) { return ok ? Taken::Done : Taken::Error; }

bool Is(const char* arg, const char* name) { return std::strcmp(arg, name) == 0; }

// The ports, the log and the capture.
Taken TakePortOption(Cursor& at, RunOptions& options) {
  const char* arg = at.arg();
  if (Is(arg, "--gps")) return Result(at.PortNumber(options.gpsPort));
  if (Is(arg, "--baud")) return Result(at.Baud(options.binaryBaud));
  if (Is(arg, "--nmea-baud")) return Result(at.Baud(options.nmeaBaud));
  if (Is(arg, "--reset-on-close")) {
    // Options without a value leave i alone.
    options.resetOnClose = 1;
    return Taken::Done;
  }
  if (Is(arg, "--log")) return Result(at.Text(options.logPath, "a file name"));
  if (Is(arg, "--capture")) return Result(at.Text(options.capturePath, "a file name"));
  if (Is(arg, "--aux")) return Result(at.PortNumber(options.auxPort));
  if (Is(arg, "--aux-baud")) return Result(at.Baud(options.auxBaud));
  if (Is(arg, "--aux-protocol")) {
    // Value() gives "" when --aux-protocol is last, so a missing value gets the same message as a
    // wrong one; i advances only after the check.
    const char* value = at.Value();
    if (!Is(value, "krel") && !Is(value, "nmea")) {
      ArgumentError("run", "--aux-protocol is krel or nmea");
      return Taken::Error;
    }
    options.auxNmea = Is(value, "nmea") ? 1 : 0;
    ++at.i;
    return Taken::Done;
  }
  return Taken::NotMine;
}

Taken TakeServe(Cursor& at, RunOptions& options) {
  char why[128] = "";
  // The limit is checked before parsing, so a spec is never written beyond the serve array's
  // kNetMaxServers slots.
  if (options.serveCount >= kNetMaxServers) {
    ArgumentError("run", "at most %d --serve options", kNetMaxServers);
    return Taken::Error;
  }
  // The spec is parsed straight into the next free slot; serveCount grows only on success, so a
  // failed parse leaves that slot outside the count.
  if (!at.HasValue() ||
      !NetParseServeSpec(at.Value(), options.serve[options.serveCount], why, sizeof why)) {
    ArgumentError("run", "--serve %s: %s", at.Value(),
                  at.HasValue() ? why : "needs FORMAT:[HOST:]PORT");
    return Taken::Error;
  }
  ++options.serveCount;
  ++at.i;
  return Taken::Done;
}

Taken TakeMetrics(Cursor& at, RunOptions& options) {
  char why[128] = "";
  if (!at.HasValue()) {
    ArgumentError("run", "--metrics needs [HOST:]PORT");
    return Taken::Error;
  }
  // Host and port are written into options directly, and metrics is set only after they parse.
  if (!NetParseHostPort(at.Value(), options.metricsHost, options.metricsPort, why, sizeof why)) {
    ArgumentError("run", "--metrics %s: %s", at.Value(), why);
    return Taken::Error;
  }
  options.metrics = true;
  ++at.i;
  return Taken::Done;
}

// The network servers and the metrics endpoint.
Taken TakeNetOption(Cursor& at, RunOptions& options) {
  const char* arg = at.arg();
  if (Is(arg, "--serve")) return TakeServe(at, options);
  if (Is(arg, "--metrics")) return TakeMetrics(at, options);
  if (Is(arg, "--metrics-receiver")) {
    // An empty name is refused, since a null metricsReceiver, not an empty one, is what selects
    // the COM<N> label.
    if (!at.HasValue() || at.Value()[0] == '\0') {
      ArgumentError("run", "--metrics-receiver needs a name");
      return Taken::Error;
    }
    // Keeps a pointer into argv, as Text does.
    options.metricsReceiver = at.argv[++at.i];
    return Taken::Done;
  }
  if (Is(arg, "--serve-commands")) {
    options.serveOptions.commands = true;
    return Taken::Done;
  }
  if (Is(arg, "--serve-clients")) {
    if (!at.Int(options.serveOptions.maxClients)) return Taken::Error;
    // Int accepts any int, so the 1 to 256 range is checked here.
    if (options.serveOptions.maxClients < 1 || options.serveOptions.maxClients > 256) {
      ArgumentError("run", "--serve-clients takes 1 to 256");
      return Taken::Error;
    }
    return Taken::Done;
  }
  return Taken::NotMine;
}

// The rest: statistics, verbosity, publishing.
Taken TakeOtherOption(Cursor& at, RunOptions& options) {
  const char* arg = at.arg();
  if (Is(arg, "--stats")) {
    // A missing value and a malformed or out-of-range one share one message; the range test itself
    // is done by ParseDecimalNumber.
    if (!at.HasValue() ||
        !ParseDecimalNumber(at.Value(), kMinStatsSeconds, kMaxStatsSeconds, options.statsSeconds)) {
      ArgumentError("run", "--stats needs a number of seconds from 0.1 to 86400");
      return Taken::Error;
    }
    ++at.i;
    return Taken::Done;
  }
  if (Is(arg, "--verbose")) {
    options.verbose = true;
    return Taken::Done;
  }
  // The publish options are tried last. ParsePublishOption gets the whole command line and the
  // cursor's index, and reports whether it took the option.
  switch (ParsePublishOption(at.argc, at.argv, at.i, options.publish)) {
    case PublishParse::NotMine: return Taken::NotMine;
    case PublishParse::Error: return Taken::Error;
    case PublishParse::Taken: break;
  }
  return Taken::Done;
}

// What no single option can tell.
bool CheckTogether(const RunOptions& options) {
  // gpsPort stays 0 only when --gps was never given, since PortNumber refuses values below 1.
  if (options.gpsPort == 0) {
    ArgumentError("run", "--gps N is required");
    return false;
  }
  // Checked after the whole line has been read, so --metrics-receiver and --metrics may come in
  // either order.
  if (options.metricsReceiver != nullptr && !options.metrics) {
    ArgumentError("run", "--metrics-receiver goes with --metrics");
    return false;
  }
  return CheckPublishOptions(options.publish);
}

}  // namespace

ParseResult ParseRunOptions(int argc, char** argv, RunOptions& options) {
  // Starts at 1 to skip argv[0]. Each Take function leaves i on the last argument it used, so the
  // ++at.i here moves on to the next option.
  for (Cursor at{argc, argv, 1}; at.i < argc; ++at.i) {
    // --help returns before the cross-option checks. An option before it that failed has already
    // returned Error, so --help does not override it.
    if (Is(at.arg(), "--help") || Is(at.arg(), "-h")) return ParseResult::Help;
    Taken taken = TakePortOption(at, options);
    // The groups are tried in turn, and an option no group takes is reported as unknown.
    if (taken == Taken::NotMine) taken = TakeNetOption(at, options);
    if (taken == Taken::NotMine) taken = TakeOtherOption(at, options);
    if (taken == Taken::Error) return ParseResult::Error;
    if (taken == Taken::NotMine) {
      ArgumentError("run", "unknown option '%s'", at.arg());
      return ParseResult::Error;
    }
  }
  // The rules that involve more than one option run only once every option has been read.
  return CheckTogether(options) ? ParseResult::Run : ParseResult::Error;
}
