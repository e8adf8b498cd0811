// krel run's --publish options.
#include "tools/krel_publish.h"

#include <cstring>
#include <string>

#include "tools/krel_args.h"

namespace {

// The inclusive bounds of --publish-keepalive, matching the 5 to 3600 of its message.
constexpr long long kMinKeepalive = 5;
constexpr long long kMaxKeepalive = 3600;

}  // namespace

PublishParse ParsePublishOption(int argc, char** argv, int& i, PublishOptions& options) {
  const char* arg = argv[i];
  // An argument not starting with --publish is left to the caller; one that starts so but is none
  // of these options also gives NotMine below.
  if (std::strncmp(arg, "--publish", 9) != 0) return PublishParse::NotMine;
  // The value is simply the next argument, taken even when it looks like an option.
  const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
  std::string why;
  MqttPublishSpec& spec = options.spec;
  // --publish-frames has no value, so i is not moved; it still needs --publish.
  if (std::strcmp(arg, "--publish-frames") == 0) {
    spec.frames = true;
    options.dependent = true;
    return PublishParse::Taken;
  }
  if (std::strcmp(arg, "--publish") == 0) {
    // Parsed into a copy: the other --publish options may come first.
    MqttPublishSpec parsed = spec;
    if (value == nullptr || !MqttParseUrl(value, parsed, why)) {
      ArgumentError("run", "--publish %s: %s", value != nullptr ? value : "",
                    value != nullptr ? why.c_str() : "needs mqtt://[USER@]HOST[:PORT]/PREFIX");
      return PublishParse::Error;
    }
    // Only the address fields come back from the copy, so --publish-* settings given earlier stay
    // as they are, and a failed parse leaves spec untouched.
    spec.tls = parsed.tls;
    spec.user = parsed.user;
    spec.host = parsed.host;
    spec.port = parsed.port;
    spec.prefix = parsed.prefix;
    options.on = true;
  } else if (std::strcmp(arg, "--publish-qos") == 0) {
    // MqttParseQos writes into spec itself; on failure `why` says what was wrong with the value.
    if (value == nullptr || !MqttParseQos(value, spec, why)) {
      ArgumentError("run", "--publish-qos %s", value != nullptr ? why.c_str() : "needs a value");
      return PublishParse::Error;
    }
  } else if (std::strcmp(arg, "--publish-ca") == 0) {
    if (value == nullptr) {
      ArgumentError("run", "--publish-ca needs a file name");
      return PublishParse::Error;
    }
    spec.caFile = value;
  } else if (std::strcmp(arg, "--publish-password-file") == 0) {
    if (value == nullptr) {
      ArgumentError("run", "--publish-password-file needs a file name");
      return PublishParse::Error;
    }
    spec.passwordFile = value;
  } else if (std::strcmp(arg, "--publish-keepalive") == 0) {
    long long seconds = 0;
    // E.g. "4" or "3601" is refused, as is a value ParseWholeNumber does not take as a whole
    // number.
    if (value == nullptr || !ParseWholeNumber(value, kMinKeepalive, kMaxKeepalive, seconds)) {
      ArgumentError("run", "--publish-keepalive needs a number of seconds from 5 to 3600");
      return PublishParse::Error;
    }
    spec.keepaliveSeconds = static_cast<int>(seconds);
  } else {
    return PublishParse::NotMine;
  }
  // Every value-taking option other than --publish marks the options dependent, for
  // CheckPublishOptions; i then moves past the value.
  if (std::strcmp(arg, "--publish") != 0) options.dependent = true;
  ++i;
  return PublishParse::Taken;
}

bool CheckPublishOptions(const PublishOptions& options) {
  // Checked once all arguments are read, since --publish may come after the options that need it.
  if (options.dependent && !options.on) {
    ArgumentError("run", "the --publish-* options need --publish mqtt://HOST/PREFIX");
    return false;
  }
  if (options.on && !options.spec.caFile.empty() && !options.spec.tls) {
    ArgumentError("run", "--publish-ca needs an mqtts:// address");
    return false;
  }
  return true;
}

void PrintPublishUsage(FILE* out) {
  std::fputs(
      "  --publish mqtt://[USER@]HOST[:PORT]/PREFIX\n"
      "                     publish the receiver to an MQTT broker (protocol 5,\n"
      "                     port 1883 by default; mqtts:// for TLS, port 8883):\n"
      "                     PREFIX/fix and PREFIX/sky (JSON per navigation and\n"
      "                     tracking message, QoS 0) and PREFIX/status (retained,\n"
      "                     \"online\" with counters every 10 s, \"offline\" when\n"
      "                     stopped or gone); a broker that is away is tried again\n"
      "                     after 1 s, doubling up to 30 s, what it misses counted\n"
      "  --publish-frames   also publish PREFIX/frames: the receiver's frames byte\n"
      "                     for byte, one message per read (QoS 1), with the user\n"
      "                     properties seq (1, 2, ...; a gap is a dropped message),\n"
      "                     t (ns since 1970 UTC) and run (16 hex digits)\n"
      "  --publish-qos Q    quality of service 0, 1 or 2 of frames, fix and sky, or\n"
      "                     NAME=Q[,NAME=Q...] for some of them, e.g. fix=1,sky=1\n"
      "  --publish-ca FILE  the CA certificates (PEM) an mqtts:// broker is checked\n"
      "                     against (default: the system's)\n"
      "  --publish-password-file FILE\n"
      "                     the broker password: FILE's first line (default: the\n"
      "                     MIRAVO_MQTT_PASSWORD variable); never on the command line\n"
      "  --publish-keepalive SECONDS\n"
      "                     MQTT keepalive, 5 to 3600 (default 30): the broker says\n"
      "                     \"offline\" for a publisher silent 1.5 times this long\n",
      out);
}

void PublishLogLine(const char* line) { std::fprintf(stderr, "krel run: %s\n", line); }

bool StartPublisher(const PublishOptions& options, int gpsPort, MqttPublisher& publisher) {
  // Without --publish there is nothing to start, which counts as success.
  if (!options.on) return true;
  MqttPublisherOptions start;
  start.spec = options.spec;
  // The publisher is told the GPS port as "COM" and its number, e.g. "COM3".
  start.port = "COM" + std::to_string(gpsPort);
  std::string why;
  // The password is read before the publisher starts; either failure fills `why`, and the tap is
  // not added.
  if (!MqttReadPassword(options.spec, start.password, why) || !publisher.Start(start, why)) {
    std::fprintf(stderr, "krel run: --publish: %s\n", why.c_str());
    return false;
  }
  // Only a publisher that started is attached to the GPS data as a tap.
  GpsAddTap(&publisher);
  return true;
}

void PrintPublishStats(FILE* out, const MqttPublisher& publisher) {
  MqttPublisherStats stats;
  // A snapshot of the counters; no newline is printed, as this is a piece of the statistics line.
  publisher.GetStats(stats);
  std::fprintf(out, " | mqtt %s published %llu dropped %llu queue-full %llu",
               MqttStateName(stats.state), static_cast<unsigned long long>(stats.published),
               static_cast<unsigned long long>(stats.dropped),
               static_cast<unsigned long long>(stats.queueFull));
}
