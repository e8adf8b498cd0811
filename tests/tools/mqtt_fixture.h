// A real MQTT broker for the publishing tests (the system's mosquitto on a
// free loopback port, with a configuration of the test's own) and a
// subscriber made with libmosquitto that keeps every message it gets.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/net.h"
#include "tests/support/process.h"

struct mosquitto;

namespace tooltest {

constexpr char kMosquittoPath[] = "/usr/sbin/mosquitto";

class Broker {
 public:
  // `extraConfig` lines follow the loopback listener's line (so a TLS
  // listener's settings may come first); `keepSessions`: sessions and their
  // queued messages survive a restart (persistence in the broker's folder),
  // as with a broker set up for a lab.
  explicit Broker(const std::string& extraConfig = "allow_anonymous true\n",
                  bool keepSessions = false);
  ~Broker();
  static bool Available();
  // Starts (again, on the same port); true once it takes connections.
  bool Start();
  // SIGTERM and its end; whether it ended cleanly (having saved its sessions).
  bool Stop();
  int port() const { return port_; }
  std::string Url(const std::string& prefix, const std::string& user = "") const;
  const testsupport::TempDir& dir() const { return dir_; }
  std::string Log() const;

 private:
  testsupport::TempDir dir_;
  // Held while the broker lives, across its restarts: mosquitto listens with
  // SO_REUSEADDR and takes it, nobody else can.
  testsupport::ReservedPort reserved_;
  int port_ = 0;
  std::unique_ptr<testsupport::ChildProcess> process_;
};

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retain = false;
  std::map<std::string, std::string> properties;  // user properties
};

class Subscriber {
 public:
  // Subscribes to `filter` (QoS 1) on every connection; reconnects by itself.
  Subscriber(int port, const std::string& filter, const std::string& user = "",
             const std::string& password = "");
  ~Subscriber();
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  bool subscribed() const;
  std::vector<MqttMessage> On(const std::string& topic) const;
  // The last payload on `topic`, "" when none came.
  std::string Last(const std::string& topic) const;

  // libmosquitto's callbacks.
  void Subscribe();
  void Subscribed();
  void Add(MqttMessage message);

 private:
  mosquitto* client_ = nullptr;
  std::string filter_;
  mutable std::mutex mutex_;
  bool subscribed_ = false;
  std::vector<MqttMessage> messages_;
};

}  // namespace tooltest
