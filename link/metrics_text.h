// The receiver's health figures in the Prometheus text exposition format
// (version 0.0.4), for the metrics endpoint and anything else that scrapes
// them. Plain data in, text out: no lock, no I/O.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "codec/frame.h"
#include "link/net_server.h"

// The hook of a publisher that carries the receiver elsewhere (a broker): it
// sets `active` once it runs, keeps `connected` current and counts what it
// had to drop. Written by the publisher's thread, read by a scrape; nothing
// is shown while `active` is false.
struct MetricsPublisherState {
  std::atomic<bool> active{false};
  std::atomic<bool> connected{false};
  std::atomic<uint64_t> drops{0};  // messages not delivered (queue full, no broker)
};

// One scrape's figures, taken at once. A figure that is not known is left out
// of the text rather than shown as a made-up number.
struct MetricsSnapshot {
  bool portOpen = false;      // the receiver is open and not hung up
  bool fixValid = false;      // a 2D or 3D solution whose DOP was not too bad
  int fixMode = 0;            // the solution type, bits 0-2 of the navigation mode (0 to 7)
  int satellitesUsed = 0;     // in the last navigation solution
  int satellitesTracked = 0;  // channels with a satellite and a signal
  bool haveHdop = false;      // only while the fix is valid
  double hdop = 0;
  bool haveCno = false;     // only when a satellite used is tracked
  double cnoMean = 0;       // dB-Hz, mean over the satellites used
  bool haveFixAge = false;  // a valid fix was seen since the link started
  double fixAgeSeconds = 0;
  FrameStats frames{};           // since the link started
  uint64_t logLinesWritten = 0;  // the current or last log
  uint64_t logLinesLost = 0;
  bool haveHub = false;  // network servers run
  NetHubStats hub{};
  bool havePublisher = false;
  bool publisherConnected = false;
  uint64_t publisherDrops = 0;
};

// The exposition's content type.
constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// Appends the label value escaped as the format asks: backslash, double quote
// and line feed as \\, \" and \n.
void MetricsEscapeLabel(const char* value, std::string& out);

// Appends every known figure, each series labelled receiver="NAME" (escaped).
void MetricsRenderText(const MetricsSnapshot& snapshot, const char* receiver, std::string& out);
