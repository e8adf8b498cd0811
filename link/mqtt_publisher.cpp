// The MQTT publisher: the reader's tap, the queue it fills and the thread that
// drains it into libmosquitto.
#include "link/mqtt_publisher.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "codec/frame.h"
#include "link/gps_feed.h"
#include "link/gps_session.h"
#include "link/mqtt_json.h"
#include "link/mqtt_tap.h"
#include "link/receiver_tap.h"

namespace {

using Clock = std::chrono::steady_clock;

// A failed or lost connection waits this long first, and each further failure doubles the wait up
// to kLastBackoff: 1, 2, 4, 8, 16, then 30 s every time.
constexpr auto kFirstBackoff = std::chrono::seconds(1);
constexpr auto kLastBackoff = std::chrono::seconds(30);
// A batch of frames is published once its first frame is this old, even if no read end has
// arrived.
constexpr auto kBatchAge = std::chrono::milliseconds(100);
// Period of the retained status while connected; a status also goes out right after each
// connection.
constexpr auto kStatusInterval = std::chrono::seconds(10);
// Longest wait for the broker to acknowledge the goodbye status before disconnecting anyway.
constexpr auto kGoodbyeWait = std::chrono::seconds(3);
// A batch that reaches 256 KiB is sent at once, so it can overshoot by the last frame appended.
constexpr size_t kBatchMax = 256 * 1024;
// Bytes handed to libmosquitto and not yet sent (QoS 0) or acknowledged; past
// this the broker is too slow and new messages are dropped rather than queued
// without bound in the library.
constexpr size_t kOutstandingMax = 4u << 20;
// Upper bound on each mosquitto_loop call and on each idle wait, so a stop is noticed within about
// this time.
constexpr int kLoopTimeoutMs = 20;

// Two random_device draws are combined: the first is shifted into the high 32 bits and XORed with
// the second, then printed as 16 zero-padded hex digits.
std::string NewRunId() {
  std::random_device random;
  const uint64_t id = (static_cast<uint64_t>(random()) << 32) ^ random();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
  return text;
}

// The library's reason, without its closing full stop (more follows it).
std::string ErrorText(int rc) {
  // This library version has no words for its keepalive's end.
  if (rc == MOSQ_ERR_KEEPALIVE) return "no answer within the keepalive";
  // errno is read here, so this must be called right after the failing library call, before
  // anything else can change errno.
  std::string text = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
  if (!text.empty() && text.back() == '.') text.pop_back();
  // A TLS failure gets a hint naming --publish-ca and the host the certificate must name.
  if (rc == MOSQ_ERR_TLS)
    text +=
        " (check that the broker's certificate is signed by the CA of --publish-ca, or "
        "by one the system trusts, and names the host of the address)";
  return text;
}

// mosquitto_lib_init runs once per process, however many publishers start.
std::once_flag g_libraryInit;

// The publisher thread's own state of one run, from Start to Stop.
struct PublisherRun {
  // Set only by a successful OnConnect and cleared by LostConnection and SayGoodbye; Publish drops
  // every message while it is false.
  bool connected = false;
  // Separates the first connection of a run from later ones, so only the later ones count as
  // reconnects.
  bool everConnected = false;
  // Keeps each outage to one log line; it is cleared on the next successful connection.
  bool toldAway = false;
  // Each message in the library's hands by its id, with its size.
  std::unordered_map<int, size_t> inFlight;
  // Sum of the sizes held in inFlight, checked against kOutstandingMax before each publish.
  size_t outstanding = 0;
  // Told sent while mosquitto_publish_v5 still ran (a QoS 0 message written at once).
  bool publishing = false;
  bool sayOnline = false;  // connected: the status is due
  // Ids that OnPublish reported during mosquitto_publish_v5, before Publish could record them;
  // Publish takes its id out of here instead of adding it to inFlight.
  std::unordered_set<int> doneEarly;
  // Id of the goodbye status, -1 until SayGoodbye publishes it; goodbyeDone is set when that id's
  // acknowledgement arrives.
  int goodbyeMid = -1;
  bool goodbyeDone = false;
  // Number of the last frames message; a lost message also uses up a number, so a collector sees
  // the gap.
  uint64_t seq = 0;
  uint64_t refusedSeen = 0;
  std::vector<uint8_t> batch;
  // Wall-clock time of the batch's first frame, sent as the "t" property; batchStarted records the
  // same moment on the steady clock for kBatchAge.
  uint64_t batchWallNs = 0;
  Clock::time_point batchStarted;
  // Frame statistics and time of the previous status, from which the next status derives its
  // rates.
  FrameStats lastStats{};
  Clock::time_point lastStatsAt;
};

}  // namespace

// Values outside the enum fall through to "off".
const char* MqttStateName(MqttState state) {
  switch (state) {
    case MqttState::Off: return "off";
    case MqttState::Connecting: return "connecting";
    case MqttState::Online: return "online";
    case MqttState::Away: return "away";
  }
  return "off";
}

// Deriving from PublisherRun lets ResetRun replace all per-run state in one assignment, while the
// options, client, thread and locks stay.
struct MqttPublisher::Impl : PublisherRun {
  explicit Impl(MqttLogFn logFn) : log(logFn) {}

  MqttLogFn log;
  MqttPublisherOptions options;
  std::string runId;
  std::string url;
  MqttReaderTap tap;
  mosquitto* client = nullptr;
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::mutex wakeMutex;
  std::condition_variable wake;
  // The store of SetFeed, read by the publisher's thread under feedMutex.
  std::mutex feedMutex;
  const CGpsFeed* feed = nullptr;

  // Shared with GetStats.
  std::atomic<MqttState> state{MqttState::Off};
  std::atomic<uint64_t> published{0};
  std::atomic<uint64_t> dropped{0};
  std::atomic<uint64_t> reconnects{0};

  void Log(const std::string& line) const {
    if (log != nullptr) log(line.c_str());
  }

  // A start begins a run of its own: nothing of the last one carries over.
  void ResetRun() {
    static_cast<PublisherRun&>(*this) = PublisherRun{};
    // The shared atomic counters are not part of PublisherRun, so they are zeroed here separately.
    published = dropped = reconnects = 0;
  }
  std::string Topic(const char* leaf) const { return options.spec.prefix + "/" + leaf; }

  bool Publish(const std::string& topic, const void* bytes, size_t count, int qos, bool retain,
               mosquitto_property* properties, int* mid = nullptr) {
    // With 4,000,000 bytes outstanding, a 300,000-byte message would pass the 4,194,304-byte cap
    // and is dropped; a failed publish is also counted as dropped, and the caller gets false
    // either way.
    if (!connected || outstanding + count > kOutstandingMax) {
      ++dropped;
      return false;
    }
    int id = 0;
    // publishing marks the span in which OnPublish may report this call's id before Publish has
    // recorded it.
    publishing = true;
    const int rc = mosquitto_publish_v5(client, &id, topic.c_str(), static_cast<int>(count), bytes,
                                        qos, retain, properties);
    publishing = false;
    if (rc != MOSQ_ERR_SUCCESS) {
      ++dropped;
      return false;
    }
    if (mid != nullptr) *mid = id;
    // A QoS 0 message may be written out (and told) within the call already.
    if (!doneEarly.erase(id)) {
      inFlight[id] = count;
      outstanding += count;
    }
    ++published;
    return true;
  }

  void FlushFrames() {
    if (batch.empty()) return;
    // Frames the reader could not queue are a message lost: its number is skipped.
    const uint64_t refused = tap.framesRefused();
    // Any rise in the refused count skips exactly one number, whatever its size: if refusals go
    // from 3 to 7, seq jumps by two.
    if (refused != refusedSeen) {
      refusedSeen = refused;
      ++seq;
      ++dropped;
    }
    const uint64_t number = ++seq;
    mosquitto_property* properties = nullptr;
    // Each frames message carries its sequence number, the first frame's wall time in nanoseconds
    // and the run id, as MQTT v5 user properties.
    mosquitto_property_add_string_pair(&properties, MQTT_PROP_USER_PROPERTY, "seq",
                                       std::to_string(number).c_str());
    mosquitto_property_add_string_pair(&properties, MQTT_PROP_USER_PROPERTY, "t",
                                       std::to_string(batchWallNs).c_str());
    mosquitto_property_add_string_pair(&properties, MQTT_PROP_USER_PROPERTY, "run", runId.c_str());
    Publish(Topic("frames"), batch.data(), batch.size(), options.spec.framesQos, false, properties);
    // The property list is freed and the batch emptied whether or not the message went out.
    mosquitto_property_free_all(&properties);
    batch.clear();
  }

  void PublishJson(const char* leaf, const std::string& json, int qos) {
    Publish(Topic(leaf), json.data(), json.size(), qos, false, nullptr);
  }

  void Drain(Clock::time_point now) {
    MqttEntry entry;
    while (tap.Next(entry)) {
      switch (entry.kind) {
        case MqttEntryKind::Frame:
          // The first frame of a batch fixes the batch's wall time and the start of its age.
          if (batch.empty()) {
            batchWallNs = entry.wallNs;
            batchStarted = now;
          }
          batch.insert(batch.end(), entry.bytes, entry.bytes + entry.length);
          if (batch.size() >= kBatchMax) FlushFrames();
          break;
        // A read's end closes the batch, so a frames message normally holds the frames of one
        // read.
        case MqttEntryKind::ReadEnd: FlushFrames(); break;
        case MqttEntryKind::Nav: {
          NavMsg nav;
          // Records of an unexpected size are skipped; the bytes are copied into a local so the
          // record is read from a properly aligned object.
          if (entry.length != sizeof nav) break;
          std::memcpy(&nav, entry.bytes, sizeof nav);
          PublishJson("fix", MqttFixJson(nav), options.spec.fixQos);
          break;
        }
        case MqttEntryKind::Tracker: {
          TrackerMsg tracker;
          if (entry.length != sizeof tracker) break;
          std::memcpy(&tracker, entry.bytes, sizeof tracker);
          PublishJson("sky", MqttSkyJson(tracker), options.spec.skyQos);
          break;
        }
      }
    }
    // A batch started 120 ms ago with no read end yet is sent now.
    if (!batch.empty() && now - batchStarted >= kBatchAge) FlushFrames();
  }

  void PublishStatus(Clock::time_point now) {
    MqttStatusFigures f;
    f.port = options.port;
    f.version = MIRAVO_VERSION;
    f.run = runId;
    FrameStats stats{};
    GpsGetFrameStats(stats);
    // Good frames are totalled over every message id, and faults add up the three kinds.
    for (uint64_t n : stats.frames) f.frames += n;
    f.faults = stats.badChecksum + stats.badLength + stats.badEnd;
    f.skippedBytes = stats.skipped;
    const double seconds = std::chrono::duration<double>(now - lastStatsAt).count();
    // The first status of a run has no earlier figures, because lastStatsAt is still the zero time
    // point, so its rates stay 0; otherwise 500 more frames over 10 s gives 50 per second.
    if (seconds > 0 && lastStatsAt != Clock::time_point{}) {
      uint64_t before = 0;
      for (uint64_t n : lastStats.frames) before += n;
      f.framesPerSecond = static_cast<double>(f.frames - before) / seconds;
      f.bytesPerSecond = static_cast<double>(stats.bytes - lastStats.bytes) / seconds;
    }
    lastStats = stats;
    lastStatsAt = now;
    {
      // feedMutex keeps SetFeed from changing the feed while its log counts are read.
      std::lock_guard<std::mutex> hold(feedMutex);
      if (feed != nullptr) {
        f.logLinesWritten = feed->LogLinesWritten();
        f.logLinesLost = feed->LogLinesLost();
      }
    }
    f.published = published.load();
    f.dropped = dropped.load();
    // Counts both the frames and the records that the reader's queue refused.
    f.queueFull = tap.framesRefused() + tap.recordsRefused();
    f.reconnects = reconnects.load();
    const std::string json = MqttOnlineJson(f);
    // Status goes out at QoS 1 and retained, so a subscriber that joins later gets the latest one.
    Publish(Topic("status"), json.data(), json.size(), 1, true, nullptr);
  }

  void OnConnect(int rc) {
    // A nonzero rc is the broker's reason code: no connection is made, and Run's loop carries on.
    if (rc != 0) {
      state = MqttState::Away;
      if (!toldAway) {
        Log("MQTT broker " + url + " refused the connection: " + mosquitto_reason_string(rc) +
            (rc == MQTT_RC_NOT_AUTHORIZED || rc == MQTT_RC_BAD_USERNAME_OR_PASSWORD
                 ? "; check the user and the password file"
                 : "") +
            "; trying again");
        toldAway = true;
      }
      return;
    }
    connected = true;
    // What a lost connection left in the library is sent again or dropped by
    // it; counted afresh from here.
    inFlight.clear();
    doneEarly.clear();
    outstanding = 0;
    if (everConnected) ++reconnects;
    everConnected = true;
    toldAway = false;
    state = MqttState::Online;
    Log("MQTT broker " + url + " connected");
    // Said once the library's loop has returned: publishing from within its
    // callback would take the library's locks in another order than it does.
    sayOnline = true;
  }

  void OnPublish(int mid) {
    // A known id releases its bytes from the cap. An unknown id reported during
    // mosquitto_publish_v5 is kept for Publish. Any other unknown id, such as one whose entry was
    // cleared by a reconnect, is ignored.
    auto it = inFlight.find(mid);
    if (it != inFlight.end()) {
      outstanding -= it->second;
      inFlight.erase(it);
    } else if (publishing) {
      doneEarly.insert(mid);
    }
    if (mid == goodbyeMid) goodbyeDone = true;
  }

  void LostConnection(const std::string& reason) {
    // was picks the wording: lost after a connection, or unreachable before one was made.
    const bool was = connected;
    connected = false;
    state = MqttState::Away;
    if (!toldAway) {
      Log("MQTT broker " + url + (was ? " lost: " : " cannot be reached: ") + reason +
          "; trying again after 1 s, then up to every 30 s");
      toldAway = true;
    }
  }

  void Run() {
    // Connecting, the loop, publishing and the callbacks that mosquitto_loop invokes all run on
    // this thread.
    auto nextAttempt = Clock::now();
    Clock::duration backoff = kFirstBackoff;
    bool attempted = false;
    bool socketOpen = false;
    Clock::time_point connectStarted;
    auto nextStatus = Clock::now() + kStatusInterval;
    while (!stopping.load()) {
      auto now = Clock::now();
      if (!socketOpen && now >= nextAttempt) {
        state = MqttState::Connecting;
        // Without waiting for the connection to be made: a host that does not
        // answer holds up neither a stop nor the queue's draining.
        const int rc =
            attempted ? mosquitto_reconnect_async(client)
                      : mosquitto_connect_async(client, options.spec.host.c_str(),
                                                options.spec.port, options.spec.keepaliveSeconds);
        // After the first attempt, reconnect_async reuses the host, port and keepalive given to
        // connect_async.
        attempted = true;
        if (rc == MOSQ_ERR_SUCCESS) {
          // socketOpen means an attempt or a connection is under way; connected comes only with
          // the broker's answer, through OnConnect.
          socketOpen = true;
          connectStarted = now;
        } else {
          // A failure to even start the attempt is handled like a lost connection and waits out
          // the backoff.
          LostConnection(ErrorText(rc));
          nextAttempt = now + backoff;
          backoff = std::min<Clock::duration>(backoff * 2, kLastBackoff);
        }
      }
      if (socketOpen) {
        int rc = mosquitto_loop(client, kLoopTimeoutMs, 1);
        // A working connection restores the one-second first wait for the next outage.
        if (connected) backoff = kFirstBackoff;
        // A broker that takes the connection but never answers it.
        if (rc == MOSQ_ERR_SUCCESS && !connected &&
            Clock::now() - connectStarted > std::chrono::seconds(options.spec.keepaliveSeconds)) {
          // Once keepaliveSeconds pass without an answer, the attempt is abandoned and logged as
          // no answer within the keepalive.
          mosquitto_disconnect(client);
          rc = MOSQ_ERR_KEEPALIVE;
        }
        if (rc != MOSQ_ERR_SUCCESS) {
          socketOpen = false;
          LostConnection(ErrorText(rc));
          nextAttempt = Clock::now() + backoff;
          backoff = std::min<Clock::duration>(backoff * 2, kLastBackoff);
        }
      } else {
        // With no socket, the thread waits up to kLoopTimeoutMs on the condition variable, which
        // Stop notifies so a stop is not delayed.
        std::unique_lock<std::mutex> lock(wakeMutex);
        wake.wait_for(lock, std::chrono::milliseconds(kLoopTimeoutMs),
                      [this] { return stopping.load(); });
      }
      now = Clock::now();
      // sayOnline is cleared even when the connection dropped again before the status could go
      // out.
      if (sayOnline && connected) PublishStatus(now);
      sayOnline = false;
      // Draining goes on while disconnected, so the reader's queue keeps emptying; Publish then
      // counts what it held as dropped.
      Drain(now);
      if (now >= nextStatus) {
        if (connected) PublishStatus(now);
        nextStatus += kStatusInterval;
        // After a stall longer than an interval, such as 25 s, the schedule restarts from now
        // instead of sending several statuses back to back.
        if (nextStatus < now) nextStatus = now + kStatusInterval;
      }
    }
    SayGoodbye();
  }

  // A clean stop: the retained "offline" acknowledged (or a few seconds
  // passed), then a normal disconnect, which the broker answers without the will.
  void SayGoodbye() {
    // Whatever the reader queued before the stop is drained and the last batch sent first, so the
    // goodbye's seq is the last frames number.
    Drain(Clock::now());
    FlushFrames();
    if (!connected) return;
    const std::string json = MqttGoodbyeJson(runId, seq);
    // The accounting is cleared so that the outstanding cap cannot refuse the goodbye.
    inFlight.clear();
    doneEarly.clear();
    outstanding = 0;
    if (Publish(Topic("status"), json.data(), json.size(), 1, true, nullptr, &goodbyeMid)) {
      const auto deadline = Clock::now() + kGoodbyeWait;
      while (!goodbyeDone && connected && Clock::now() < deadline) {
        if (mosquitto_loop(client, kLoopTimeoutMs, 1) != MOSQ_ERR_SUCCESS) break;
      }
    }
    // The disconnect is sent even when the goodbye could not be published, and one more loop call
    // writes it out.
    mosquitto_disconnect_v5(client, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
    mosquitto_loop(client, kLoopTimeoutMs, 1);
    connected = false;
  }
};

namespace {

// context is the Impl that Start passed to mosquitto_new.
MqttPublisher::Impl* ImplOf(void* context) { return static_cast<MqttPublisher::Impl*>(context); }

void OnConnectV5(mosquitto*, void* context, int rc, int, const mosquitto_property*) {
  ImplOf(context)->OnConnect(rc);
}

void OnPublishV5(mosquitto*, void* context, int mid, int, const mosquitto_property*) {
  ImplOf(context)->OnPublish(mid);
}

}  // namespace

MqttPublisher::MqttPublisher(MqttLogFn log) : impl_(std::make_unique<Impl>(log)) {}

MqttPublisher::~MqttPublisher() {
  // Stop lets the reader go of it first, so it never calls into a freed publisher.
  Stop();
}

bool MqttPublisher::Start(const MqttPublisherOptions& options, std::string& why) {
  // Stop first ends any earlier run, so one object can be started again with new options.
  Stop();
  std::call_once(g_libraryInit, [] { mosquitto_lib_init(); });
  Impl& d = *impl_;
  d.options = options;
  d.runId = NewRunId();
  d.url = MqttFormatUrl(options.spec);
  d.tap.Reset(options.queueBytes, options.spec.frames);
  d.ResetRun();
  // The run id gives each run its own client id; true asks for a clean session.
  const std::string clientId = "miravo-" + d.runId;
  d.client = mosquitto_new(clientId.c_str(), true, &d);
  if (d.client == nullptr) {
    why = std::string("cannot make an MQTT client: ") + std::strerror(errno);
    return false;
  }
  mosquitto_int_option(d.client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_connect_v5_callback_set(d.client, OnConnectV5);
  mosquitto_publish_v5_callback_set(d.client, OnPublishV5);
  const std::string offline = MqttOfflineJson();
  // The will is a retained QoS 1 "offline" on the status topic, which the broker publishes if the
  // connection ends without a normal disconnect.
  int rc =
      mosquitto_will_set_v5(d.client, d.Topic("status").c_str(), static_cast<int>(offline.size()),
                            offline.data(), 1, true, nullptr);
  if (rc == MOSQ_ERR_SUCCESS && !options.spec.user.empty()) {
    // An empty password is passed as null, so only the user name is sent.
    rc = mosquitto_username_pw_set(d.client, options.spec.user.c_str(),
                                   options.password.empty() ? nullptr : options.password.c_str());
  }
  if (rc == MOSQ_ERR_SUCCESS && options.spec.tls) {
    const char* caFile = options.spec.caFile.empty() ? nullptr : options.spec.caFile.c_str();
    // Without a CA file, the system's certificate directory is used.
    rc = mosquitto_tls_set(d.client, caFile, caFile != nullptr ? nullptr : "/etc/ssl/certs",
                           nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      why = "cannot use the CA file '" + options.spec.caFile + "': " + ErrorText(rc) +
            "; name a readable PEM file with --publish-ca";
    }
  }
  // Any setup failure destroys the client and starts no thread, so a later Stop returns at once;
  // why keeps the more specific CA message when one was set.
  if (rc != MOSQ_ERR_SUCCESS) {
    if (why.empty()) why = "cannot set up the MQTT client: " + ErrorText(rc);
    mosquitto_destroy(d.client);
    d.client = nullptr;
    return false;
  }
  d.stopping = false;
  d.state = MqttState::Connecting;
  // The thread holds a reference to the Impl, which lives until the destructor, and the destructor
  // stops and joins the thread first.
  d.thread = std::thread([&d] { d.Run(); });
  return true;
}

void MqttPublisher::Stop() {
  // This runs before the thread check, so it happens even when no thread is running.
  GpsRemoveTap(this);
  Impl& d = *impl_;
  if (!d.thread.joinable()) return;
  {
    // stopping is set under wakeMutex, so the waiting thread cannot check it and then miss the
    // notification.
    std::lock_guard<std::mutex> lock(d.wakeMutex);
    d.stopping = true;
  }
  d.wake.notify_all();
  d.thread.join();
  // The client is destroyed only after the join, once no thread uses it.
  mosquitto_destroy(d.client);
  d.client = nullptr;
  d.state = MqttState::Off;
}

void MqttPublisher::GetStats(MqttPublisherStats& stats) const {
  const Impl& d = *impl_;
  stats.state = d.state.load();
  stats.published = d.published.load();
  stats.dropped = d.dropped.load();
  stats.queueFull = d.tap.framesRefused() + d.tap.recordsRefused();
  stats.reconnects = d.reconnects.load();
}

void MqttPublisher::SetFeed(const CGpsFeed* feed) {
  std::lock_guard<std::mutex> hold(impl_->feedMutex);
  impl_->feed = feed;
}

MqttPublisherStats MqttPublisher::Stats() const {
  MqttPublisherStats stats;
  GetStats(stats);
  return stats;
}

std::string MqttPublisher::RunId() const { return impl_->runId; }

// These three run on the reader's thread and hand entries to the tap, which Drain reads back on
// the publisher thread.
void MqttPublisher::OnFrame(const uint8_t* payload, int length, uint16_t checksumWord) {
  impl_->tap.Frame(payload, length, checksumWord);
}

// The last argument is not used.
void MqttPublisher::OnMessage(uint32_t mid, const void* record, int32_t length, uint64_t) {
  impl_->tap.Message(mid, record, length);
}

void MqttPublisher::OnReadDone() { impl_->tap.ReadEnd(); }
