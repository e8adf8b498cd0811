// The test broker and subscriber.
#include "mqtt_fixture.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "tests/support/net.h"
#include "tests/support/wait.h"

namespace tooltest {

namespace {

using namespace testsupport;

// Each callback gets back the Subscriber that the constructor passed to mosquitto_new as the
// client's context.
Subscriber* SubscriberOf(void* context) { return static_cast<Subscriber*>(context); }

// Subscribes only when the connect succeeded; reconnects also land here, so the filter is
// subscribed again after each one.
void OnConnect(mosquitto*, void* context, int rc, int, const mosquitto_property*) {
  if (rc == 0) SubscriberOf(context)->Subscribe();
}

void OnSubscribe(mosquitto*, void* context, int, int, const int*, const mosquitto_property*) {
  SubscriberOf(context)->Subscribed();
}

// Runs on libmosquitto's network thread, so the message is stored through Add, which takes the
// mutex.
void OnMessage(mosquitto*, void* context, const mosquitto_message* m,
               const mosquitto_property* properties) {
  MqttMessage message;
  message.topic = m->topic;
  // The payload is copied by its length, so bytes after a zero byte are kept.
  message.payload.assign(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen));
  message.retain = m->retain;
  char* name = nullptr;
  char* value = nullptr;
  // The first read starts at the head of the property list; later reads pass true to step past the
  // pair just returned. A null result ends the loop. Each name and value is a heap copy, freed
  // once it is in the map, and a repeated name keeps its last value.
  const mosquitto_property* at = mosquitto_property_read_string_pair(
      properties, MQTT_PROP_USER_PROPERTY, &name, &value, false);
  while (at != nullptr) {
    message.properties[name] = value;
    std::free(name);
    std::free(value);
    at = mosquitto_property_read_string_pair(at, MQTT_PROP_USER_PROPERTY, &name, &value, true);
  }
  SubscriberOf(context)->Add(std::move(message));
}

}  // namespace

// Only writes the configuration; Start launches mosquitto with it.
Broker::Broker(const std::string& extraConfig, bool keepSessions) {
  port_ = reserved_.port();
  // Run as root, mosquitto becomes another user unless told: its sessions
  // are written to the test's own folder.
  const std::string persistence = keepSessions
                                      ? "persistence true\npersistence_location " + dir_.path() +
                                            "/\n" + (geteuid() == 0 ? "user root\n" : "")
                                      : "persistence false\n";
  const std::string config =
      "listener " + std::to_string(port_) + " 127.0.0.1\n" + extraConfig + persistence;
  WriteFile(dir_.File("mosquitto.conf"), Bytes(config.begin(), config.end()));
}

Broker::~Broker() { Stop(); }

bool Broker::Available() { return access(kMosquittoPath, X_OK) == 0; }

bool Broker::Start() {
  ChildOptions options;
  options.error = dir_.File("broker.log");
  options.output = dir_.File("broker.out");
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{kMosquittoPath, "-c", dir_.File("mosquitto.conf")}, options);
  // True once the port accepts a connection within WaitFor's limit; a broker that exits at once
  // shows only as false.
  return WaitFor([&] { return Accepts(port_); });
}

bool Broker::Stop() {
  // With no broker running this counts as a clean stop, so the destructor after an explicit Stop
  // does nothing.
  if (process_ == nullptr) return true;
  const int status = process_->Stop();
  // Cleared so that Start can launch the broker again on the same port.
  process_.reset();
  return status == 0;
}

std::string Broker::Url(const std::string& prefix, const std::string& user) const {
  return "mqtt://" + (user.empty() ? "" : user + "@") + "127.0.0.1:" + std::to_string(port_) + "/" +
         prefix;
}

std::string Broker::Log() const { return ReadFile(dir_.File("broker.log")); }

Subscriber::Subscriber(int port, const std::string& filter, const std::string& user,
                       const std::string& password)
    : filter_(filter) {
  mosquitto_lib_init();
  client_ = mosquitto_new(nullptr, true, this);
  if (client_ == nullptr) return;
  // Protocol version 5 is what lets OnMessage read user properties.
  mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  if (!user.empty()) mosquitto_username_pw_set(client_, user.c_str(), password.c_str());
  mosquitto_connect_v5_callback_set(client_, OnConnect);
  mosquitto_subscribe_v5_callback_set(client_, OnSubscribe);
  mosquitto_message_v5_callback_set(client_, OnMessage);
  mosquitto_reconnect_delay_set(client_, 1, 1, false);
  mosquitto_connect_async(client_, "127.0.0.1", port, 10);
  // Starts the network thread that makes the connection and calls every callback above.
  mosquitto_loop_start(client_);
}

Subscriber::~Subscriber() {
  if (client_ == nullptr) return;
  mosquitto_disconnect(client_);
  mosquitto_loop_stop(client_, false);
  mosquitto_destroy(client_);
}

void Subscriber::Subscribe() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared before the request goes out, so subscribed() stays false until the broker
    // acknowledges this subscription rather than an earlier one.
    subscribed_ = false;
  }
  mosquitto_subscribe_v5(client_, nullptr, filter_.c_str(), 1, 0, nullptr);
}

void Subscriber::Subscribed() {
  std::lock_guard<std::mutex> lock(mutex_);
  subscribed_ = true;
}

void Subscriber::Add(MqttMessage message) {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back(std::move(message));
}

bool Subscriber::subscribed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return subscribed_;
}

std::vector<MqttMessage> Subscriber::On(const std::string& topic) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<MqttMessage> on;
  // Copies are taken under the lock, in arrival order, so callers can read while messages keep
  // coming.
  for (const MqttMessage& m : messages_)
    if (m.topic == topic) on.push_back(m);
  return on;
}

std::string Subscriber::Last(const std::string& topic) const {
  const std::vector<MqttMessage> on = On(topic);
  // An empty payload and no message at all both give "".
  return on.empty() ? "" : on.back().payload;
}

}  // namespace tooltest
