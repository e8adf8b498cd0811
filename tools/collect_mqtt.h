// The broker side of krel collect: one libmosquitto client (MQTT v5) on a
// thread of its own that subscribes to FILTER/frames and FILTER/status and
// hands every message to the collector's sink (link/collect_sink.h). A lost
// or refused connection is made again by itself, 1 s after the loss and then
// twice as long each time up to 30 s, until Stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "link/collect_sink.h"

struct mosquitto;

struct CollectBroker {
  std::string host;
  int port = 1883;
  bool tls = false;
  std::string caFile;  // with tls: the certificate authority; empty: the system's
  std::string user;
  std::string password;  // never printed
  bool hasPassword = false;
  std::string filter;  // e.g. "lab/+"
  std::string clientId;
};

class CollectClient {
 public:
  using LineHandler = std::function<void(const std::string& line)>;
  // `sink` is fed on the client's thread only, until Stop returns.
  CollectClient(CollectBroker broker, CollectSink& sink, LineHandler onLine);
  ~CollectClient();
  CollectClient(const CollectClient&) = delete;
  CollectClient& operator=(const CollectClient&) = delete;

  // Sets the client up and starts its thread; false with `error` set when
  // the client cannot be made (a CA file libmosquitto refuses, no memory).
  bool Start(std::string& error);
  // Disconnects and stops the thread; the sink is no longer fed after it.
  // A thread still inside a connection attempt (an unreachable host can take
  // minutes) is left to the process's exit after kStopWaitSeconds: false then.
  bool Stop();
  static constexpr int kStopWaitSeconds = 3;

  // From libmosquitto's callbacks, on the client's thread.
  void OnConnect(int reason);
  void OnMessage(const char* topic, const uint8_t* payload, size_t size, const CollectProps& props);

 private:
  void Loop();
  // Waits `seconds`, or less when Stop is called; false once stopping.
  bool Pause(int seconds);
  std::string Where() const;

  CollectBroker broker_;
  CollectSink& sink_;
  LineHandler onLine_;
  mosquitto* mosq_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stopping_{false};
  bool finished_ = false;   // the thread has left its loop (under mutex_)
  bool abandoned_ = false;  // Stop gave up waiting for the thread
  std::mutex feeding_;      // held while the sink is fed
  bool accepted_ = false;   // the broker accepted the last connection (client thread only)
};
