// miravo --metrics: the Prometheus endpoint of the command line, remembered
// in the profile (section "Network") as --serve is, started beside the window
// and stopped before the receiver link goes. The workbench's status bar shows
// its address, or why it does not listen.
#pragma once

#include <QString>

#include <memory>

#include "app/net_serve.h"

class CGpsFeed;
class FeedMetricsSource;
class MetricsServer;
class MqttPublisher;
class NetHub;

struct MetricsSettings {
  QString address;   // [HOST:]PORT; empty: no endpoint
  QString receiver;  // the series' receiver label; empty: COM<n> of the GPS port
};

// Checks the command line's choice; false with the reason in `error`.
bool CheckMetricsSettings(const MetricsSettings& settings, QString& error);
MetricsSettings LoadMetricsSettings();
void SaveMetricsSettings(const MetricsSettings& settings);

// The endpoint and what it shows, owned by the application.
class CMetricsEndpoint {
 public:
  CMetricsEndpoint();
  ~CMetricsEndpoint();  // stops it
  CMetricsEndpoint(const CMetricsEndpoint&) = delete;
  CMetricsEndpoint& operator=(const CMetricsEndpoint&) = delete;

  // Starts the remembered endpoint for `feed`, `hub` and `publisher` (all
  // outlive Stop);
  // `gpsPort` names the receiver when no label is remembered. Returns the
  // address as http://HOST:PORT/metrics and why it does not listen, if so;
  // an empty spec when none is remembered.
  ServedServer Start(const CGpsFeed& feed, const NetHub& hub, const MqttPublisher& publisher,
                     int gpsPort);
  void Stop();

 private:
  std::unique_ptr<FeedMetricsSource> source_;
  std::unique_ptr<MetricsServer> server_;
};
