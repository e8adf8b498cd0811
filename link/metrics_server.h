// The metrics endpoint: a small HTTP server on its own thread (one poll loop)
// that answers GET /metrics with the figures of a MetricsSource in the
// Prometheus text format, 404 for another path and 405 for another method.
// Every answer closes its connection. It is built for hostile clients: a
// bounded number of them, a bounded request (431 beyond it), one deadline for
// the whole exchange, so one that trickles its request or never reads the
// answer is closed. It holds no more than its clients' requests and answers.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "link/net_server.h"

// Renders the figures for one scrape, on the server's thread. It may take the
// data lock briefly; it never waits on the reader otherwise.
class MetricsSource {
 public:
  virtual ~MetricsSource() = default;
  virtual void RenderMetrics(std::string& out) = 0;
};

struct MetricsServerOptions {
  int maxClients = 16;           // the next connection is closed at once
  int requestLimit = 16 * 1024;  // request line and headers, bytes
  int timeoutMs = 10000;         // from the connection to the answer's last byte
};

struct MetricsServerStats {
  uint64_t accepted = 0;          // connections taken
  uint64_t refused = 0;           // closed at once: the client limit was reached
  uint64_t scrapes = 0;           // 200 answers
  uint64_t notFound = 0;          // 404
  uint64_t badMethod = 0;         // 405
  uint64_t tooLarge = 0;          // 431: the request outgrew the limit
  uint64_t timedOut = 0;          // closed at the deadline before the answer was sent
  uint64_t peakRequestBytes = 0;  // the most request bytes held for one client
  int clients = 0;                // connected now
};

class MetricsServer {
 public:
  MetricsServer() = default;
  ~MetricsServer();  // stops it
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  // Listens on host:port (port 0: the system's choice) and starts the thread;
  // false with the reason and what to do in `why`. `source` must outlive Stop.
  bool Start(const char* host, int port, MetricsSource& source, const MetricsServerOptions& options,
             char* why, int whyCapacity);
  // Closes every connection and the listening socket and ends the thread.
  void Stop();
  bool Running() const { return thread_.joinable(); }
  int Port() const { return port_; }           // the port it listens on
  bool Loopback() const { return loopback_; }  // only this machine reaches it
  void GetStats(MetricsServerStats& stats) const;

 private:
  struct Client;
  void Loop();
  // Takes every waiting connection; true when the system refused one (out of
  // descriptors or memory), so the listening socket rests a while.
  bool Accept(Client* clients, int& count);
  // Reads what the client sent; false when it is to be closed.
  bool Read(Client& client);
  void Answer(Client& client);
  // Sends what is left of the answer; false when it is to be closed.
  bool Send(Client& client);

  MetricsSource* source_ = nullptr;
  MetricsServerOptions options_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  int port_ = 0;
  bool loopback_ = true;
  bool acceptFailureTold_ = false;  // the server's thread only
  std::thread thread_;
  mutable std::mutex statsLock_;
  MetricsServerStats stats_;
};
