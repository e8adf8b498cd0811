// krel collect: the central side of the receivers' MQTT streams. Each
// receiver's frames go into capture files of its own in one folder, until
// SIGINT or SIGTERM; then every file is closed whole and the counts told.
#include <mosquitto.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "link/collect_sink.h"
#include "tools/collect_mqtt.h"
#include "tools/krel_args.h"
#include "tools/krel_commands.h"

namespace {

// Bounds of --max-size: at least 4096 bytes, at most 2^50, which fits both long long and the
// uint64_t it is stored in.
constexpr long long kMinMaxSize = 4096;
constexpr long long kMaxMaxSize = 1LL << 50;

void PrintCollectUsage(FILE* out) {
  std::fputs(
      "usage: krel collect mqtt://[USER@]HOST[:PORT]/FILTER --dir DIR [options]\n"
      "       krel collect mqtts://[USER@]HOST[:PORT]/FILTER --dir DIR [--ca FILE]\n"
      "                    [options]\n"
      "\n"
      "Subscribes (MQTT v5, QoS 1) to FILTER/frames and FILTER/status, e.g. FILTER\n"
      "lab/+ for the receivers lab/rx01, lab/rx02 ..., and writes each receiver's\n"
      "frames into capture files of its own in DIR, which 'krel decode', 'krel stats',\n"
      "'krel sim --replay' and 'miravo --play' read. A file is named after the\n"
      "receiver's topic prefix ('/' as '_') and the UTC time of its first read, e.g.\n"
      "lab_rx07-20261217T120000Z.krelcap; a new one starts at each UTC hour and at\n"
      "--max-size. Runs until SIGINT or SIGTERM; a lost broker is reached again\n"
      "after 1 s, then twice as long each time up to 30 s.\n"
      "\n"
      "options:\n"
      "  --dir DIR            folder of the capture files (required; must exist)\n"
      "  --max-size BYTES     size at which a capture file ends and the next starts,\n"
      "                       4096 or more (default 1073741824, 1 GiB)\n"
      "  --max-receivers N    receivers with a file open at once, 1 to 65536 (default\n"
      "                       256); beyond, the one quiet the longest is closed\n"
      "  --ca FILE            mqtts: the certificate authority (PEM) the broker's\n"
      "                       certificate is checked with (default: the system's)\n"
      "  --password-file FILE the password, the file's first line; else the\n"
      "                       environment's MIRAVO_MQTT_PASSWORD, if set\n"
      "  --client-id ID       MQTT client id, the key of the session the broker keeps\n"
      "                       for a day (default krel-collect-HOSTNAME)\n"
      "  --help               this text\n"
      "\n"
      "Lines on standard output: a receiver online or offline (its status topic),\n"
      "each file started, messages missing (gaps in seq: dropped by the publisher\n"
      "or the broker), damaged messages (bad properties; bytes that are not whole\n"
      "frames are left out), and at the end the counts per receiver and in all.\n"
      "Duplicates (seq seen before) are dropped and counted. Broker trouble goes to\n"
      "standard error.\n"
      "\n"
      "Exit status: 0 after SIGINT or SIGTERM; 1 when a capture file could not be\n"
      "created or written; 2 when an argument is wrong, the password file or DIR\n"
      "cannot be read, or the CA file cannot be read or holds no PEM certificate.\n",
      out);
}

// What the command line yields: url and passwordFile point into argv; broker is completed later by
// ParseUrl, ReadPassword and DefaultClientId.
struct CollectArgs {
  CollectBroker broker;
  CollectOptions sink;
  const char* url = nullptr;
  const char* passwordFile = nullptr;
  bool help = false;
};

// mqtt[s]://[USER@]HOST[:PORT]/FILTER, HOST possibly "[v6 address]".
bool ParseUrl(const std::string& url, CollectBroker& broker) {
  std::string rest;
  // rfind with position 0 is a prefix test; the scheme sets TLS and the default port, which an
  // explicit port replaces later.
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
    broker.tls = false;
    broker.port = 1883;
  } else if (url.rfind("mqtts://", 0) == 0) {
    rest = url.substr(8);
    broker.tls = true;
    broker.port = 8883;
  } else {
    ArgumentError("collect", "'%s' is not an mqtt:// or mqtts:// address", url.c_str());
    return false;
  }
  const size_t slash = rest.find('/');
  if (slash == std::string::npos || slash + 1 >= rest.size()) {
    ArgumentError("collect", "'%s' names no topic filter (mqtt://HOST/FILTER)", url.c_str());
    return false;
  }
  broker.filter = rest.substr(slash + 1);
  std::string authority = rest.substr(0, slash);
  // The last '@' ends the user name, so "a@b@host" gives user "a@b" and host "host".
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    broker.user = authority.substr(0, at);
    authority = authority.substr(at + 1);
    // A password there would show in the process list: it goes in a file.
    if (broker.user.find(':') != std::string::npos) {
      ArgumentError("collect",
                    "no password in the address; use --password-file or "
                    "MIRAVO_MQTT_PASSWORD");
      return false;
    }
  }
  std::string port;
  // A bracketed host keeps its colons: "[::1]:1884" gives host "::1" and port "1884".
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) {
      ArgumentError("collect", "'%s': unclosed '[' in the host", url.c_str());
      return false;
    }
    broker.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') {
        ArgumentError("collect", "'%s': bad host", url.c_str());
        return false;
      }
      port = authority.substr(close + 2);
    }
  } else {
    // Without brackets the first ':' starts the port; with no ':' substr takes the whole authority
    // as the host.
    const size_t colon = authority.find(':');
    broker.host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (broker.host.empty()) {
    ArgumentError("collect", "'%s' names no host", url.c_str());
    return false;
  }
  // "host:" leaves an empty port text; it still goes to ParseWholeNumber, which refuses it,
  // instead of quietly falling back to the default.
  if (!port.empty() || (!authority.empty() && authority.back() == ':')) {
    long long value = 0;
    if (!ParseWholeNumber(port.c_str(), 1, 65535, value)) {
      ArgumentError("collect", "'%s': the port must be a number from 1 to 65535", url.c_str());
      return false;
    }
    broker.port = static_cast<int>(value);
  }
  // The filter is checked as it will be subscribed, with "/frames" added, so a filter such as
  // "lab/#" is refused here rather than by the broker.
  const std::string frames = broker.filter + "/frames";
  if (mosquitto_sub_topic_check(frames.c_str()) != MOSQ_ERR_SUCCESS) {
    ArgumentError("collect", "'%s' is not a valid topic filter", broker.filter.c_str());
    return false;
  }
  return true;
}

bool ParseCollectArgs(int argc, char** argv, CollectArgs& args) {
  // argv[0] is "collect", so options start at 1; the value lambda consumes the next argument by
  // advancing i, or prints the error and yields null.
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        ArgumentError("collect", "%s needs a value", arg);
        return nullptr;
      }
      return argv[++i];
    };
    long long number = 0;
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      // Returns before the checks below, so --help works without an address or --dir.
      args.help = true;
      return true;
    } else if (std::strcmp(arg, "--dir") == 0) {
      const char* dir = value();
      if (dir == nullptr) return false;
      args.sink.dir = dir;
    } else if (std::strcmp(arg, "--max-size") == 0) {
      const char* text = value();
      if (text == nullptr) return false;
      if (!ParseWholeNumber(text, kMinMaxSize, kMaxMaxSize, number)) {
        ArgumentError("collect", "--max-size needs a number of bytes, 4096 or more");
        return false;
      }
      args.sink.maxSize = static_cast<uint64_t>(number);
    } else if (std::strcmp(arg, "--max-receivers") == 0) {
      const char* text = value();
      if (text == nullptr) return false;
      if (!ParseWholeNumber(text, 1, 65536, number)) {
        ArgumentError("collect", "--max-receivers needs a number from 1 to 65536");
        return false;
      }
      args.sink.maxReceivers = static_cast<size_t>(number);
    } else if (std::strcmp(arg, "--ca") == 0) {
      const char* file = value();
      if (file == nullptr) return false;
      args.broker.caFile = file;
    } else if (std::strcmp(arg, "--password-file") == 0) {
      if ((args.passwordFile = value()) == nullptr) return false;
    } else if (std::strcmp(arg, "--client-id") == 0) {
      const char* id = value();
      if (id == nullptr) return false;
      args.broker.clientId = id;
    } else if (arg[0] == '-') {
      ArgumentError("collect", "unknown option '%s'", arg);
      return false;
    } else if (args.url != nullptr) {
      ArgumentError("collect", "one broker address only ('%s' is a second)", arg);
      return false;
    } else {
      args.url = arg;
    }
  }
  if (args.url == nullptr) {
    ArgumentError("collect", "the broker address mqtt://HOST/FILTER is missing");
    return false;
  }
  if (args.sink.dir.empty()) {
    ArgumentError("collect", "--dir DIR is missing");
    return false;
  }
  // --ca is checked only after ParseUrl, since only the scheme decides whether TLS is on.
  if (!ParseUrl(args.url, args.broker)) return false;
  if (!args.broker.caFile.empty() && !args.broker.tls) {
    ArgumentError("collect", "--ca is for mqtts:// addresses only");
    return false;
  }
  return true;
}

// The password's first line, never echoed anywhere.
bool ReadPassword(const char* path, std::string& password) {
  // The 'e' mode opens the file close-on-exec.
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) {
    std::fprintf(stderr, "krel collect: cannot read the password file '%s': %s\n", path,
                 std::strerror(errno));
    return false;
  }
  char line[1024] = "";
  // Only the first line, at most 1023 characters, is kept; an empty file gives an empty password
  // that still counts as given.
  if (std::fgets(line, sizeof line, file) == nullptr) line[0] = '\0';
  std::fclose(file);
  password = line;
  // Both "\n" and "\r\n" endings are stripped.
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) {
    password.pop_back();
  }
  return true;
}

// libmosquitto takes any file as the CA and fails only at each connection:
// a file without a PEM certificate is told once, at the start.
bool CheckCaFile(const char* path) {
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) {
    std::fprintf(stderr, "krel collect: cannot read the CA file '%s': %s\n", path,
                 std::strerror(errno));
    return false;
  }
  bool pem = false;
  char line[256];
  // Only the marker line is looked for; whether the certificate under it parses is left to
  // libmosquitto.
  while (!pem && std::fgets(line, sizeof line, file) != nullptr) {
    pem = std::strncmp(line, "-----BEGIN CERTIFICATE-----", 27) == 0;
  }
  std::fclose(file);
  if (!pem) {
    std::fprintf(stderr,
                 "krel collect: the CA file '%s' holds no PEM certificate (-----BEGIN "
                 "CERTIFICATE-----)\n",
                 path);
  }
  return pem;
}

std::string DefaultClientId() {
  char host[256] = "";
  // Reading at most size - 1 bytes keeps the zeroed last byte, so a truncated name still ends; a
  // failure or empty name gives "krel-collect-localhost".
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::strcpy(host, "localhost");
  return std::string("krel-collect-") + host;
}

}  // namespace

int KrelCollect(int argc, char** argv) {
  CollectArgs args;
  if (!ParseCollectArgs(argc, argv, args)) return kArgumentErrorStatus;
  if (args.help) {
    PrintCollectUsage(stdout);
    return 0;
  }
  // errno from stat is reported only when the path was not found; an existing non-folder gets its
  // own text.
  struct stat info = {};
  const bool found = ::stat(args.sink.dir.c_str(), &info) == 0;
  if (!found || !S_ISDIR(info.st_mode)) {
    std::fprintf(stderr,
                 "krel collect: cannot use '%s' for the captures: %s (make the folder first)\n",
                 args.sink.dir.c_str(), found ? "not a folder" : std::strerror(errno));
    return 2;
  }
  // --password-file takes precedence over the environment variable; an environment variable that
  // is set but empty still counts as a password.
  if (args.passwordFile != nullptr) {
    if (!ReadPassword(args.passwordFile, args.broker.password)) return 2;
    args.broker.hasPassword = true;
  } else if (const char* env = std::getenv("MIRAVO_MQTT_PASSWORD")) {
    args.broker.password = env;
    args.broker.hasPassword = true;
  }
  if (args.broker.clientId.empty()) args.broker.clientId = DefaultClientId();
  if (!args.broker.caFile.empty() && !CheckCaFile(args.broker.caFile.c_str())) return 2;

  // The signals are taken by sigwait below; the client's thread inherits the
  // mask, so none of its calls is interrupted by them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Blocked before the client's thread is created in Start; sigwait below then takes the signal on
  // this thread.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // Whole lines, each at once, whichever thread tells it.
  std::mutex printing;
  // Shared by the sink (standard output) and the client (standard error), which call it from
  // different threads.
  auto print = [&printing](FILE* out, const std::string& line) {
    std::lock_guard<std::mutex> lock(printing);
    std::fputs((line + "\n").c_str(), out);
    std::fflush(out);
  };
  CollectSink sink(args.sink, [&](const std::string& line) { print(stdout, line); });
  // Must come before Start, which calls mosquitto_new.
  mosquitto_lib_init();
  int exitCode = 0;
  // Starts true so mosquitto_lib_cleanup also runs when Start failed and no thread exists.
  bool stopped = true;
  {
    // Scoped so the client is destroyed, and the sink no longer fed, before the library cleanup
    // and sink.Close below.
    CollectClient client(args.broker, sink, [&](const std::string& line) { print(stderr, line); });
    std::string error;
    if (!client.Start(error)) {
      std::fprintf(stderr, "krel collect: %s\n", error.c_str());
      exitCode = 2;
    } else {
      int signal = 0;
      // Repeated until sigwait returns 0, that is, until SIGINT or SIGTERM has actually been
      // taken.
      while (sigwait(&stopSignals, &signal) != 0) {}
      stopped = client.Stop();
      if (!stopped)
        print(stderr, "krel collect: the broker connection still being made is abandoned");
    }
  }
  // Not under a thread that may still be inside the library.
  if (stopped) mosquitto_lib_cleanup();
  // After the client is gone, so no message can arrive while files are being closed.
  sink.Close();
  // A write failure turns only a clean run into 1; a start failure keeps its 2.
  if (exitCode == 0 && sink.failed()) exitCode = 1;
  return exitCode;
}
