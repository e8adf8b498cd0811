// Publishers that speak as the receivers' publishers do (MQTT v5; PREFIX/frames with the seq, t and
// run user properties at QoS 1; a retained PREFIX/status), written here with
// libmosquitto so the collector is tested against what goes on the wire, not
// against code of its own. For the collector's tests and its benchmark; the
// broker is mqtt_fixture.h's.
#pragma once

#include <arpa/inet.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"
#include "tests/tools/mqtt_fixture.h"

namespace mqttrig {

// libmosquitto set up once for the program.
inline void LibInit() {
  static const int once = mosquitto_lib_init();
  (void)once;
}

// How a publisher proves itself to a broker that asks: TLS with this
// certificate authority, a user name and password. Empty: none.
struct Credentials {
  std::string caFile;
  std::string user;
  std::string password;
};

// One receiver's publisher. libmosquitto's own thread keeps it connected.
class Publisher {
 public:
  Publisher(int port, std::string prefix, std::string run, const Credentials& credentials = {})
      : prefix_(std::move(prefix)), run_(std::move(run)) {
    LibInit();
    mosq_ = mosquitto_new(("pub-" + run_).c_str(), true, this);
    if (mosq_ == nullptr) return;
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(
        mosq_, [](mosquitto*, void* self, int rc, int, const mosquitto_property*) {
          if (rc == 0) static_cast<Publisher*>(self)->connected_ = true;
        });
    mosquitto_disconnect_v5_callback_set(
        mosq_, [](mosquitto*, void* self, int, const mosquitto_property*) {
          static_cast<Publisher*>(self)->connected_ = false;
        });
    mosquitto_publish_v5_callback_set(
        mosq_, [](mosquitto*, void* self, int, int, const mosquitto_property*) {
          ++static_cast<Publisher*>(self)->acked_;
        });
    mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
    if (!credentials.caFile.empty() &&
        mosquitto_tls_set(mosq_, credentials.caFile.c_str(), nullptr, nullptr, nullptr, nullptr) !=
            MOSQ_ERR_SUCCESS) {
      return;
    }
    if (!credentials.user.empty()) {
      mosquitto_username_pw_set(mosq_, credentials.user.c_str(), credentials.password.c_str());
    }
    const std::string offline = R"({"state":"offline"})";
    mosquitto_will_set_v5(mosq_, (prefix_ + "/status").c_str(), static_cast<int>(offline.size()),
                          offline.data(), 1, true, nullptr);
    ok_ = mosquitto_connect_bind_v5(mosq_, "127.0.0.1", port, 30, nullptr, nullptr) ==
              MOSQ_ERR_SUCCESS &&
          mosquitto_loop_start(mosq_) == MOSQ_ERR_SUCCESS;
  }
  ~Publisher() {
    if (mosq_ == nullptr) return;
    mosquitto_disconnect_v5(mosq_, 0, nullptr);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
  }
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  bool ok() const { return ok_; }
  bool WaitConnected(int timeoutMs = testsupport::kDefaultTimeoutMs) {
    return testsupport::WaitFor([this] { return connected_.load(); }, timeoutMs);
  }
  bool Status(const std::string& state) {
    const std::string json = R"({"state":")" + state + R"("})";
    return mosquitto_publish_v5(mosq_, nullptr, (prefix_ + "/status").c_str(),
                                static_cast<int>(json.size()), json.data(), 1, true,
                                nullptr) == MOSQ_ERR_SUCCESS;
  }
  // The next frames message, with the batch's first read at `timeNs`.
  bool Frames(const testsupport::Bytes& payload, uint64_t timeNs) {
    mosquitto_property* props = nullptr;
    const std::string seq = std::to_string(++seq_);
    const std::string t = std::to_string(timeNs);
    mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, "seq", seq.c_str());
    mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, "t", t.c_str());
    mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, "run", run_.c_str());
    const int rc =
        mosquitto_publish_v5(mosq_, nullptr, (prefix_ + "/frames").c_str(),
                             static_cast<int>(payload.size()), payload.data(), 1, false, props);
    mosquitto_property_free_all(&props);
    if (rc == MOSQ_ERR_SUCCESS) ++sent_;
    return rc == MOSQ_ERR_SUCCESS;
  }
  // Every message sent so far acknowledged by the broker.
  bool WaitAcked(int timeoutMs = 3 * testsupport::kDefaultTimeoutMs) {
    return testsupport::WaitFor([this] { return acked_.load() >= sent_; }, timeoutMs);
  }
  const std::string& prefix() const { return prefix_; }

 private:
  mosquitto* mosq_ = nullptr;
  std::string prefix_;
  std::string run_;
  uint64_t seq_ = 0;
  int sent_ = 0;
  std::atomic<int> acked_{0};
  std::atomic<bool> connected_{false};
  bool ok_ = false;
};

}  // namespace mqttrig
