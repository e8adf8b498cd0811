// The figures of the receiver link for the metrics endpoint: what a scrape
// takes from the store (under the data lock, once), the link's counters and
// the network hub's (atomics), and a publisher's state.
#pragma once

#include <string>
#include <utility>

#include "link/metrics_server.h"
#include "link/metrics_text.h"

class CGpsFeed;
class MqttPublisher;
class NetHub;

struct MetricsFeedSources {
  const CGpsFeed* feed = nullptr;  // the store; must outlive every scrape
  const NetHub* hub = nullptr;     // shown while it runs
  // A publisher's state as given; none: `mqtt`'s, while it runs.
  const MetricsPublisherState* publisher = nullptr;
  const MqttPublisher* mqtt = nullptr;
};

// The figures as they are now; `nowNs` on the GpsClockNs clock.
void MetricsTakeSnapshot(const MetricsFeedSources& sources, uint64_t nowNs,
                         MetricsSnapshot& snapshot);

// The figures from the navigation and tracking records alone: fix, mode,
// satellites, HDOP and the C/No of the satellites used.
void MetricsFromRecords(const NavMsg& nav, const TrackerMsg& tracker, MetricsSnapshot& snapshot);

// The endpoint's source for one receiver: a snapshot and its text per scrape,
// every series labelled receiver="NAME".
class FeedMetricsSource : public MetricsSource {
 public:
  FeedMetricsSource(const MetricsFeedSources& sources, std::string receiver)
      : sources_(sources), receiver_(std::move(receiver)) {}
  void RenderMetrics(std::string& out) override;

 private:
  MetricsFeedSources sources_;
  std::string receiver_;
};
