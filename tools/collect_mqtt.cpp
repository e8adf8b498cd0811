// krel collect's MQTT client: libmosquitto driven by a loop of our own, so
// the reconnect delays are the ones the collector promises.
#include "tools/collect_mqtt.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Handed to every connect attempt as the keep-alive interval; libmosquitto's loop pings the broker
// when nothing else has gone out for this long.
constexpr int kKeepAliveSeconds = 30;
// Cap of the reconnect delay in Loop, which doubles after each failure: 1, 2, 4, 8, 16, then 30
// (32 is clipped) and 30 from then on.
constexpr int kMaxDelaySeconds = 30;
// A session the broker keeps for a day, so what the receivers send while the
// collector is away (restarting, reconnecting) waits for it.
constexpr uint32_t kSessionExpirySeconds = 86400;
// The broker sends nothing larger: a payload the sink takes and its properties.
constexpr uint32_t kMaxPacketBytes = CollectSink::kMaxPayload + 65536;
// QoS 1 for both subscriptions, so the broker may deliver a message more than once; duplicates are
// left to the sink.
constexpr int kQos = 1;

// libmosquitto's texts end with a full stop; the lines go on behind them.
std::string MosquittoError(int rc) {
  // MOSQ_ERR_ERRNO means the cause is in errno, so strerror gives the text; any other code has its
  // own text in the library.
  std::string text = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// libmosquitto passes back the pointer given to mosquitto_new in Start, so `self` is the
// CollectClient; the CONNACK flags and properties are not used.
void OnConnectV5(mosquitto*, void* self, int reason, int, const mosquitto_property*) {
  static_cast<CollectClient*>(self)->OnConnect(reason);
}

// Picks the user properties "seq", "t" and "run" out of the message's v5 properties and hands
// them, with the topic and payload, to CollectClient::OnMessage.
void OnMessageV5(mosquitto*, void* self, const mosquitto_message* message,
                 const mosquitto_property* properties) {
  CollectProps props;
  // The values live until the message is handed on.
  std::string seq;
  std::string t;
  std::string run;
  char* name = nullptr;
  char* value = nullptr;
  bool skipFirst = false;
  // The read returns the property where it found a user property, or null when there is none left;
  // skipFirst is false on the first call so the first property is examined, then true so each call
  // starts past the one just found. A name seen twice keeps the last value.
  for (const mosquitto_property* at = properties;
       (at = mosquitto_property_read_string_pair(at, MQTT_PROP_USER_PROPERTY, &name, &value,
                                                 skipFirst)) != nullptr;
       skipFirst = true) {
    const std::string_view key(name != nullptr ? name : "");
    if (key == "seq") seq = value;
    if (key == "t") t = value;
    if (key == "run") run = value;
    // Each read hands back newly allocated copies of the name and value, released here before the
    // next read.
    std::free(name);
    std::free(value);
    name = value = nullptr;
  }
  props.seq = seq;
  props.t = t;
  props.run = run;
  // A negative payloadlen is clamped to 0 before the cast, so the size can never wrap to a huge
  // unsigned number.
  static_cast<CollectClient*>(self)->OnMessage(
      message->topic, static_cast<const uint8_t*>(message->payload),
      static_cast<size_t>(std::max(message->payloadlen, 0)), props);
}

}  // namespace

CollectClient::CollectClient(CollectBroker broker, CollectSink& sink, LineHandler onLine)
    : broker_(std::move(broker)), sink_(sink), onLine_(std::move(onLine)) {}

CollectClient::~CollectClient() {
  // Stop comes first, so Loop is joined before mosq_ is destroyed; on a client that was never
  // started, thread_ is not joinable and Stop returns at once.
  Stop();
  // An abandoned thread may still use the client until the process ends.
  if (mosq_ != nullptr && !abandoned_) mosquitto_destroy(mosq_);
}

std::string CollectClient::Where() const {
  return broker_.host + ":" + std::to_string(broker_.port);
}

bool CollectClient::Start(std::string& error) {
  // clean_session false asks the broker to keep the session under clientId; `this` becomes the
  // `self` of every callback. A failure below returns before the thread starts and leaves mosq_
  // for the destructor.
  mosq_ = mosquitto_new(broker_.clientId.c_str(), false, this);
  if (mosq_ == nullptr) {
    error = std::string("cannot make an MQTT client: ") + std::strerror(errno);
    return false;
  }
  // Set before any connect, since the connect properties and the v5 callbacks need MQTT v5.
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_connect_v5_callback_set(mosq_, OnConnectV5);
  mosquitto_message_v5_callback_set(mosq_, OnMessageV5);
  // Credentials are set only when there are some: a user name alone, a password alone (user passed
  // as null), or both.
  if (!broker_.user.empty() || broker_.hasPassword) {
    const int rc =
        mosquitto_username_pw_set(mosq_, broker_.user.empty() ? nullptr : broker_.user.c_str(),
                                  broker_.hasPassword ? broker_.password.c_str() : nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      error = "cannot set the user name: " + MosquittoError(rc);
      return false;
    }
  }
  if (broker_.tls) {
    const char* ca = broker_.caFile.empty() ? nullptr : broker_.caFile.c_str();
    // Without --ca, the system's certificate folder is used as the CA path.
    const char* caPath = ca == nullptr ? "/etc/ssl/certs" : nullptr;
    const int rc = mosquitto_tls_set(mosq_, ca, caPath, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      error = "cannot use the certificate authority " +
              (ca != nullptr ? std::string(ca) : std::string(caPath)) + ": " + MosquittoError(rc) +
              " (give a readable PEM file with --ca)";
      return false;
    }
  }
  // The thread starts only after every option is set, so Loop never sees a half-configured client.
  thread_ = std::thread([this] { Loop(); });
  return true;
}

// Stop can run twice (KrelCollect, then the destructor): the second time thread_ is no longer
// joinable and it only reports whether the first call had to give up.
bool CollectClient::Stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  if (!thread_.joinable()) return !abandoned_;
  // finished_ is set by Loop under mutex_ as its very last step, so a true wait means join returns
  // at once.
  if (wake_.wait_for(lock, std::chrono::seconds(kStopWaitSeconds), [this] { return finished_; })) {
    lock.unlock();
    thread_.join();
    return true;
  }
  lock.unlock();
  // Past this, a message that still arrives finds stopping_ set and is not fed.
  std::lock_guard<std::mutex> feeding(feeding_);
  thread_.detach();
  abandoned_ = true;
  return false;
}

// True when the whole time passed without Stop; the same condition variable wakes it early.
bool CollectClient::Pause(int seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !wake_.wait_for(lock, std::chrono::seconds(seconds), [this] { return stopping_.load(); });
}

void CollectClient::Loop() {
  mosquitto_property* connectProps = nullptr;
  // The connect properties are built once and reused for each attempt, then freed when Loop ends.
  mosquitto_property_add_int32(&connectProps, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                               kSessionExpirySeconds);
  mosquitto_property_add_int32(&connectProps, MQTT_PROP_MAXIMUM_PACKET_SIZE, kMaxPacketBytes);
  int delay = 1;
  while (!stopping_) {
    // Cleared before each attempt so only a CONNACK accepted by this attempt (OnConnect) can reset
    // the delay.
    accepted_ = false;
    int rc = mosquitto_connect_bind_v5(mosq_, broker_.host.c_str(), broker_.port, kKeepAliveSeconds,
                                       nullptr, connectProps);
    if (rc == MOSQ_ERR_SUCCESS) {
      // Each mosquitto_loop call waits at most 100 ms, so stopping_ is checked about ten times a
      // second; rc keeps the error that ended the connection for the message below.
      while (!stopping_ && (rc = mosquitto_loop(mosq_, 100, 1)) == MOSQ_ERR_SUCCESS) {}
      if (stopping_) break;
      // A connection the broker took and then lost starts the delays afresh.
      if (accepted_) delay = 1;
      onLine_("krel collect: lost the broker at " + Where() + ": " + MosquittoError(rc) +
              "; connecting again in " + std::to_string(delay) + " s");
    } else {
      const char* hint = rc == MOSQ_ERR_TLS ? "check --ca and the broker's certificate and name"
                                            : "is the broker running?";
      onLine_("krel collect: cannot reach the broker at " + Where() + ": " + MosquittoError(rc) +
              "; trying again in " + std::to_string(delay) + " s (" + hint + ")");
    }
    // False means Stop was called during the wait, so Loop leaves without doubling the delay.
    if (!Pause(delay)) break;
    delay = std::min(delay * 2, kMaxDelaySeconds);
  }
  mosquitto_disconnect_v5(mosq_, 0, nullptr);
  mosquitto_property_free_all(&connectProps);
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  wake_.notify_all();
}

void CollectClient::OnConnect(int reason) {
  // A non-zero reason is the broker's refusal; accepted_ stays false, so the delay keeps growing.
  if (reason != 0) {
    onLine_("krel collect: the broker at " + Where() + " refused the connection: " +
            mosquitto_reason_string(reason) + " (check the user name and the password)");
    return;
  }
  accepted_ = true;
  onLine_("krel collect: connected to " + Where() + ", collecting " + broker_.filter);
  // Subscribed again on every accepted connection, so the subscriptions exist even when the broker
  // kept no session.
  for (const char* level : {"/frames", "/status"}) {
    const std::string topic = broker_.filter + level;
    const int rc = mosquitto_subscribe_v5(mosq_, nullptr, topic.c_str(), kQos, 0, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      onLine_("krel collect: cannot subscribe to " + topic + ": " + MosquittoError(rc));
    }
  }
}

void CollectClient::OnMessage(const char* topic, const uint8_t* payload, size_t size,
                              const CollectProps& props) {
  const std::string_view name(topic != nullptr ? topic : "");
  // Split at the last '/': "lab/rx01/frames" gives prefix "lab/rx01" and level "frames". A topic
  // without '/' and any level other than these two are dropped.
  const size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return;
  const std::string_view prefix = name.substr(0, slash);
  const std::string_view level = name.substr(slash + 1);
  // feeding_ is held across the stopping_ check and the sink call, so once Stop has taken and
  // released it no message reaches the sink.
  std::lock_guard<std::mutex> lock(feeding_);
  if (stopping_) return;
  if (level == "frames") sink_.OnFrames(prefix, props, payload, size);
  if (level == "status") sink_.OnStatus(prefix, payload, size);
}
