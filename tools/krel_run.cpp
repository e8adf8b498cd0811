// krel run: the receiver link without windows, as the program runs it: the GPS
// port, the log file and, until SIGINT or SIGTERM, the reader thread; then the
// program's exit order.
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <string>

#include "link/capture_writer.h"
#include "link/comm_port.h"
#include "link/gps_feed.h"
#include "link/gps_session.h"
#include "link/metrics_feed.h"
#include "link/net_server.h"
#include "link/relay.h"
#include "tools/krel_args.h"
#include "tools/krel_commands.h"
#include "tools/krel_linkstats.h"
#include "tools/krel_port_report.h"
#include "tools/krel_publish.h"
#include "tools/run_options.h"

namespace {

// Stands in for the main frame: prints what it is told when asked to, and the
// log's first failed write always.
class ConsoleTarget : public CNotifyTarget {
 public:
  ConsoleTarget(bool verbose, const char* logPath) : verbose_(verbose), logPath_(logPath) {}
  void PostGpsData(uint32_t mid) override {
    if (verbose_) std::fprintf(stderr, "mid %u\n", mid);
  }
  void SetWaitCursor(bool on) override {
    if (verbose_) std::fprintf(stderr, on ? "reconnecting\n" : "reconnect done\n");
  }
  void LogWriteFailed(const char* reason) override {
    std::fprintf(stderr,
                 "krel run: warning: cannot write to the log file '%s': %s; lines are lost\n",
                 logPath_ != nullptr ? logPath_ : "", reason);
  }

 private:
  bool verbose_;
  const char* logPath_;
};

// One statistics line: the link's rates, then the servers' and the publisher's figures.
void PrintStatsLine(const FrameStats& before, const FrameStats& now, double seconds,
                    const NetHub* hub, const MqttPublisher* publisher) {
  if (hub == nullptr && publisher == nullptr) {
    PrintLinkRates(stdout, before, now, seconds);
    return;
  }
  char line[4096] = "";
  if (FILE* text = fmemopen(line, sizeof line - 1, "w")) {
    PrintLinkRates(text, before, now, seconds);
    std::fclose(text);
  }
  size_t length = std::strlen(line);
  while (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
  std::fputs(line, stdout);
  if (hub != nullptr) {
    NetHubStats net;
    hub->GetStats(net);
    std::printf(" | clients %llu sent %llu dropped %llu",
                static_cast<unsigned long long>(net.clients),
                static_cast<unsigned long long>(net.bytesSent),
                static_cast<unsigned long long>(net.dropped));
  }
  if (publisher != nullptr) PrintPublishStats(stdout, *publisher);
  std::fputc('\n', stdout);
}

// Waits for SIGINT or SIGTERM, printing a statistics line every `seconds`
// (none when 0). Intervals are kept on a fixed schedule; each line's rates use
// the time that actually passed since the last one. `hub` is the network
// servers' when there are any, `publisher` the broker's.
void WaitForStop(const sigset_t& stopSignals, double seconds, const NetHub* hub,
                 const MqttPublisher* publisher) {
  int signal = 0;
  if (seconds <= 0) {
    while (sigwait(&stopSignals, &signal) != 0) {}
    return;
  }
  using Clock = std::chrono::steady_clock;
  const auto interval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  FrameStats before{};
  GpsGetFrameStats(before);
  auto last = Clock::now();
  auto next = last + interval;
  for (;;) {
    const auto left = next - Clock::now();
    if (left > Clock::duration::zero()) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      if (sigtimedwait(&stopSignals, nullptr, &timeout) >= 0) return;
      if (errno != EAGAIN) continue;  // EINTR: wait out the rest
      if (Clock::now() < next) continue;
    }
    FrameStats now{};
    GpsGetFrameStats(now);
    const auto at = Clock::now();
    PrintStatsLine(before, now, std::chrono::duration<double>(at - last).count(), hub, publisher);
    std::fflush(stdout);
    before = now;
    last = at;
    next += interval;
    // After a stall (a suspended machine) the schedule starts again from now.
    if (next < at) next = at + interval;
  }
}

// Opens the AUX port, if asked for. One that is missing (or held by another
// program) is no reason to stop: the relay opens it when it appears, as it
// reopens one that hangs up. False, said why, when only the user can mend it.
bool OpenAuxPort(const RunOptions& options) {
  if (options.auxPort == 0) return true;
  if (RelayOpenPortRetrying(options.auxPort, options.auxBaud, options.auxNmea) == 0) return true;
  if (PortMayAppear(options.auxPort)) {
    ReportPortRetry("krel run", "AUX port ", options.auxPort, kRelayRetryIntervalMs);
    return true;
  }
  ReportPortFailure("krel run", "AUX port ", options.auxPort);
  RelayClosePort();
  return false;
}

void NetLogLine(const char* line) { std::fprintf(stderr, "krel run: %s\n", line); }

// Starts the network servers; false (said why) when one cannot listen.
bool StartServers(const RunOptions& options, NetHub& hub) {
  if (options.serveCount == 0) return true;
  if (hub.Start() != 0) {
    std::fputs("krel run: could not start the network servers\n", stderr);
    return false;
  }
  GpsAddTap(&hub);
  for (int i = 0; i < options.serveCount; ++i) {
    char why[192] = "";
    if (hub.AddServer(options.serve[i], options.serveOptions, why, sizeof why) < 0) {
      char name[96];
      NetFormatServeSpec(options.serve[i], name, sizeof name);
      std::fprintf(stderr, "krel run: --serve %s: %s\n", name, why);
      return false;
    }
  }
  return true;
}

// Starts the metrics endpoint, if asked for; false (said why) when it cannot listen.
bool StartMetrics(const RunOptions& options, MetricsServer& server, MetricsSource& source) {
  if (!options.metrics) return true;
  char why[256] = "";
  if (!server.Start(options.metricsHost, options.metricsPort, source, MetricsServerOptions{}, why,
                    sizeof why)) {
    std::fprintf(stderr, "krel run: --metrics: %s\n", why);
    return false;
  }
  if (options.verbose || !server.Loopback()) {
    const bool bracket = std::strchr(options.metricsHost, ':') != nullptr;
    std::fprintf(stderr, "krel run: metrics at http://%s%s%s:%d/metrics%s\n", bracket ? "[" : "",
                 options.metricsHost, bracket ? "]" : "", server.Port(),
                 server.Loopback() ? "" : " (reachable from the network)");
  }
  return true;
}

// Said once, on the capture's writer thread, when the capture stops early.
void CaptureStopped(void* context, const char* reason) {
  std::fprintf(stderr, "krel run: capture to '%s' stopped: %s; what was recorded before is kept\n",
               static_cast<const char*>(context), reason);
}

// Opens the capture. A FIFO nobody reads yet is waited for, said once, with
// SIGINT and SIGTERM still ending the wait. False when it cannot be opened or
// the wait was stopped, with the reason said.
bool OpenCapture(CaptureWriter& capture, const char* path, const sigset_t& stopSignals) {
  bool told = false;
  for (;;) {
    std::string reason;
    if (capture.Open(path, reason, CaptureStopped, const_cast<char*>(path)) == 0) return true;
    if (!capture.noReader()) {
      std::fprintf(stderr, "krel run: could not open capture file '%s': %s\n", path,
                   reason.c_str());
      return false;
    }
    if (!told) {
      std::fprintf(stderr, "krel run: waiting for a reader of the capture FIFO '%s'\n", path);
      told = true;
    }
    timespec retry{0, 100 * 1000 * 1000};
    if (sigtimedwait(&stopSignals, nullptr, &retry) >= 0) {
      std::fprintf(stderr, "krel run: stopped while waiting for a reader of '%s'\n", path);
      return false;
    }
  }
}

// The log and the AUX port are ready before the receiver is opened, so the
// first frames after the switch to binary are logged and relayed too. 0, or
// the exit status 2 with the reason said.
int OpenInOrder(const RunOptions& options, CGpsFeed& feed, NetHub& hub, MetricsServer& metrics,
                MetricsSource& metricsSource, MqttPublisher& publisher) {
  char logReason[kLogReasonSize] = "";
  if (!StartServers(options, hub) || !StartMetrics(options, metrics, metricsSource)) return 2;
  if (!StartPublisher(options.publish, options.gpsPort, publisher)) return 2;
  if (options.logPath != nullptr &&
      feed.OpenLog(options.logPath, logReason, sizeof logReason) != 0) {
    std::fprintf(stderr, "krel run: could not open log file '%s': %s\n", options.logPath,
                 logReason);
    return 2;
  }
  if (!OpenAuxPort(options)) return 2;
  if (feed.OpenPort(options.gpsPort, options.binaryBaud, options.nmeaBaud, options.resetOnClose) !=
      0) {
    ReportPortFailure("krel run", "", options.gpsPort);
    return 2;
  }
  return 0;
}

// The session from start to the program's exit order; its exit status. The
// hub and the publisher outlive it: the reader passes frames to them until
// the feed has stopped.
int RunSession(const RunOptions& options, const sigset_t& stopSignals, NetHub& hub,
               MqttPublisher& publisher) {
  ConsoleTarget target(options.verbose, options.logPath);
  CGpsFeed feed;
  if (g_pGpsFeed == nullptr) {
    std::fputs("krel run: could not start the receiver link\n", stderr);
    return 1;
  }
  feed.SetNotifyWindow(&target);
  publisher.SetFeed(&feed);
  // The endpoint goes before the feed does: a scrape reads the store.
  const std::string receiver = options.metricsReceiver != nullptr
                                   ? options.metricsReceiver
                                   : "COM" + std::to_string(options.gpsPort);
  FeedMetricsSource metricsSource({&feed, &hub, nullptr, &publisher}, receiver);
  MetricsServer metrics;
  int exitCode = OpenInOrder(options, feed, hub, metrics, metricsSource, publisher);
  if (exitCode == 0) {
    if (options.verbose) std::fprintf(stderr, "krel run: COM%d open\n", options.gpsPort);
    WaitForStop(stopSignals, options.statsSeconds, options.serveCount > 0 ? &hub : nullptr,
                options.publish.on ? &publisher : nullptr);
    if (options.verbose) std::fprintf(stderr, "krel run: closing\n");
  }
  // The program's exit order: close the port (switching back to NMEA when
  // asked), close the log; the rest goes with the feed at the end.
  // The log's losses are complete only once its closing line is written.
  // The close returns once a read taken just before it (in the capture
  // already) has gone into the log too.
  feed.ClosePort();
  feed.CloseLog();
  metrics.Stop();
  // The publisher outlives the feed (it sends what the reader left it).
  publisher.SetFeed(nullptr);
  if (uint32_t lost = feed.LogLinesLost()) {
    std::fprintf(stderr, "krel run: %u log lines lost\n", lost);
    if (exitCode == 0) exitCode = 1;
  }
  return exitCode;
}

// Closes the capture once the reader has stopped; false when it lost bytes
// or stopped on a write error (said why).
bool CloseCapture(CaptureWriter& capture) {
  GpsRemoveTap(&capture);
  capture.Close();
  if (uint64_t lost = capture.bytesLost()) {
    std::fprintf(stderr, "krel run: the capture lost %llu bytes (the disk fell behind)\n",
                 static_cast<unsigned long long>(lost));
  }
  return capture.bytesLost() == 0 && !capture.failed();
}

}  // namespace

int KrelRun(int argc, char** argv) {
  RunOptions options;
  switch (ParseRunOptions(argc, argv, options)) {
    case ParseResult::Help: PrintRunUsage(stdout); return 0;
    case ParseResult::Error: return kArgumentErrorStatus;
    case ParseResult::Run: break;
  }

  // The signals are taken by sigwait below; every thread started from here on
  // inherits the mask, so none of them is interrupted by them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // Outlives the session: the reader thread may be inside it until the feed
  // has stopped the session.
  CaptureWriter capture;
  NetHub hub(NetLogLine);
  // The broker's publisher; the metrics show its state while it runs.
  MqttPublisher publisher(PublishLogLine);
  if (options.capturePath != nullptr) {
    if (!OpenCapture(capture, options.capturePath, stopSignals)) return 2;
    GpsAddTap(&capture);
  }
  int exitCode = RunSession(options, stopSignals, hub, publisher);
  // The reader has stopped with the feed: no frame is on its way to a client
  // or to the broker.
  hub.Stop();
  publisher.Stop();
  if (options.capturePath != nullptr && !CloseCapture(capture) && exitCode == 0) exitCode = 1;
  return exitCode;
}
