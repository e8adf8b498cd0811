// A scrape's snapshot: the records are copied under the data lock and read
// after it is released, so the reader waits at most for two small copies.
#include "link/metrics_feed.h"

#include <algorithm>

#include "codec/krel.h"
#include "link/gps_feed.h"
#include "link/gps_session.h"
#include "link/mqtt_publisher.h"
#include "link/relay.h"
#include "navmath/position_stats.h"

namespace {

// Bounds both loops below to twelve tracker channels and twelve used satellites, whatever counts
// the records carry.
constexpr int kChannels = 12;

// The channel's C/No as the tracking pages show it: the mean of its ten
// readings, dB-Hz; 0 when it has no signal.
double ChannelCno(const TrackerChannel& channel) {
  // Sums every reading and divides by ten. For example, ten readings of 42 give 42.0, and a
  // channel of all zeros gives 0, which the callers treat as no signal.
  int sum = 0;
  for (uint8_t v : channel.cno) sum += v;
  return sum / 10.0;
}

}  // namespace

void MetricsFromRecords(const NavMsg& nav, const TrackerMsg& tracker, MetricsSnapshot& s) {
  // A tracker record claiming more channels than twelve is read as twelve.
  const int channels = std::min<int>(tracker.channelCount, kChannels);
  s.fixMode = NavFixType(nav.mode1);
  s.fixValid = IsValidFix(nav, false);
  s.satellitesUsed = std::min<int>(nav.svCount, kChannels);
  // A channel counts as tracked only with a nonzero svid and a mean C/No above zero.
  s.satellitesTracked = 0;
  for (int i = 0; i < channels; ++i) {
    if (tracker.channel[i].svid != 0 && ChannelCno(tracker.channel[i]) > 0) ++s.satellitesTracked;
  }
  s.haveHdop = s.fixValid;
  // nav.hdop is in fifths, so a raw 12 gives 2.4. Without a valid fix the HDOP is 0 and haveHdop
  // is false.
  s.hdop = s.fixValid ? nav.hdop / 5.0 : 0.0;
  double sum = 0;
  int count = 0;
  // Each used PRN is matched to the first channel with the same svid and a signal. The break keeps
  // a satellite on two channels from counting twice. A PRN of 0 is skipped.
  for (int u = 0; u < s.satellitesUsed; ++u) {
    if (nav.prn[u] == 0) continue;
    for (int i = 0; i < channels; ++i) {
      const TrackerChannel& c = tracker.channel[i];
      if (c.svid != nav.prn[u] || ChannelCno(c) <= 0) continue;
      sum += ChannelCno(c);
      ++count;
      break;
    }
  }
  // With no used satellite matched, the mean stays 0 and haveCno is false.
  s.haveCno = count > 0;
  s.cnoMean = count > 0 ? sum / count : 0.0;
}

void MetricsTakeSnapshot(const MetricsFeedSources& sources, uint64_t nowNs, MetricsSnapshot& s) {
  // Cleared first, so every part whose source is absent reads as not present.
  s = MetricsSnapshot{};
  if (sources.feed != nullptr) {
    NavMsg nav;
    TrackerMsg tracker;
    uint64_t lastFixNs = 0;
    {
      // The records are copied under the lock, and MetricsFromRecords works on the copies after it
      // is released.
      DataLockGuard guard;
      nav = sources.feed->m_nav;
      tracker = sources.feed->m_tracker;
      lastFixNs = sources.feed->m_lastFixNs;
      s.logLinesWritten = sources.feed->m_logFile.writtenLines;
      s.logLinesLost = sources.feed->m_logFile.lostLines;
    }
    MetricsFromRecords(nav, tracker, s);
    // A port in its hang-up reconnect shows as closed.
    s.portOpen = sources.feed->m_bPortOpen.load() != 0 && !GpsConnectionLost();
    // The age needs a recorded fix and a now not before it. For example, now 5.5e9 ns and last fix
    // 3.0e9 ns give 2.5 s.
    s.haveFixAge = lastFixNs != 0 && nowNs >= lastFixNs;
    if (s.haveFixAge) s.fixAgeSeconds = static_cast<double>(nowNs - lastFixNs) / 1e9;
  }
  // These are the counters since the session started, not since ResetMessageCounts.
  GpsGetFrameStats(s.frames);
  if (sources.hub != nullptr && sources.hub->Running()) {
    s.haveHub = true;
    sources.hub->GetStats(s.hub);
  }
  const MqttPublisherStats mqtt =
      sources.mqtt != nullptr ? sources.mqtt->Stats() : MqttPublisherStats{};
  // A publisher state given directly wins. Without one, the MQTT publisher's state is used unless
  // it is Off, and its drops are dropped plus queue-full.
  if (sources.publisher != nullptr && sources.publisher->active.load()) {
    s.havePublisher = true;
    s.publisherConnected = sources.publisher->connected.load();
    s.publisherDrops = sources.publisher->drops.load();
  } else if (sources.publisher == nullptr && mqtt.state != MqttState::Off) {
    s.havePublisher = true;
    s.publisherConnected = mqtt.state == MqttState::Online;
    s.publisherDrops = mqtt.dropped + mqtt.queueFull;
  }
}

void FeedMetricsSource::RenderMetrics(std::string& out) {
  MetricsSnapshot snapshot;
  MetricsTakeSnapshot(sources_, GpsClockNs(), snapshot);
  MetricsRenderText(snapshot, receiver_.c_str(), out);
}
