// The Prometheus text format: for each family one HELP and one TYPE line,
// then its samples, every sample labelled with the receiver.
#include "link/metrics_text.h"

#include <charconv>
#include <cstdio>

namespace {

// Writer appends to the caller's string without clearing it and holds it by reference, so the
// string must outlive the Writer; the receiver label is built once and repeated on every sample.
class Writer {
 public:
  // The receiver name is escaped once here: a null name gives receiver="", and a name such as a"b
  // becomes receiver="a\"b".
  Writer(const char* receiver, std::string& out) : out_(out) {
    label_ = "receiver=\"";
    MetricsEscapeLabel(receiver != nullptr ? receiver : "", label_);
    label_ += '"';
  }

  // HELP text holds no backslash or line feed here, so it needs no escaping.
  void Family(const char* name, const char* type, const char* help) {
    // Each call writes exactly one HELP line and one TYPE line, and the family's samples follow
    // through Sample.
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    out_ += help;
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
  }

  // `extra` is a further label already written out (key="value"), or nullptr.
  void Sample(const char* name, const char* extra, uint64_t value) {
    // A uint64_t has at most 20 decimal digits, so 24 bytes hold any value; a value of 17 gives
    // the line name{receiver="x"} 17.
    Start(name, extra);
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out_.append(text, end);
    out_ += '\n';
  }

  void Sample(const char* name, const char* extra, double value) {
    Start(name, extra);
    // The shortest text that reads back as the same number.
    char text[32];
    // The longest shortest form of a double, such as -2.2250738585072014e-308, is 24 characters,
    // within the 32 here.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out_.append(text, end);
    out_ += '\n';
  }

  // Gauge and Counter write a whole family with a single sample; families with several series call
  // Family once and then Sample for each series.
  void Gauge(const char* name, const char* help, uint64_t value) {
    Family(name, "gauge", help);
    Sample(name, nullptr, value);
  }
  void Gauge(const char* name, const char* help, double value) {
    Family(name, "gauge", help);
    Sample(name, nullptr, value);
  }
  void Counter(const char* name, const char* help, uint64_t value) {
    Family(name, "counter", help);
    Sample(name, nullptr, value);
  }

 private:
  // Every series starts with name{receiver="..."; an extra label is joined after a comma, and "} "
  // leaves the value to follow on the same line.
  void Start(const char* name, const char* extra) {
    out_ += name;
    out_ += '{';
    out_ += label_;
    if (extra != nullptr) {
      out_ += ',';
      out_ += extra;
    }
    out_ += "} ";
  }

  std::string& out_;
  std::string label_;
};

// Booleans are shown as the numbers 1 and 0, as the gauges' help texts state.
uint64_t Flag(bool on) { return on ? 1 : 0; }

}  // namespace

void MetricsEscapeLabel(const char* value, std::string& out) {
  // Stops at the first NUL. Every byte other than the three escaped ones is copied unchanged,
  // UTF-8 sequences included, and a line feed becomes the two characters \n.
  for (const char* p = value; *p != '\0'; ++p) {
    switch (*p) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      default: out += *p; break;
    }
  }
}

void MetricsRenderText(const MetricsSnapshot& s, const char* receiver, std::string& out) {
  Writer w(receiver, out);
  // Figures without a have flag are written on every call; the optional ones below are left out
  // entirely while unknown.
  w.Gauge("miravo_port_open", "1 while the receiver's port is open and not hung up, else 0.",
          Flag(s.portOpen));
  w.Gauge("miravo_fix_valid",
          "1 while the last navigation solution is a 2D or 3D fix without bad DOP, else 0.",
          Flag(s.fixValid));
  w.Gauge("miravo_fix_mode",
          "Solution type of the last navigation message: 0 none, 1 one satellite, 2 two "
          "satellites, 3 2D, 4 3D, 5 2D least squares, 6 3D least squares, 7 dead reckoning.",
          static_cast<uint64_t>(s.fixMode));
  w.Gauge("miravo_satellites_used", "Satellites used in the last navigation solution.",
          static_cast<uint64_t>(s.satellitesUsed));
  w.Gauge("miravo_satellites_tracked", "Channels tracking a satellite with a signal.",
          static_cast<uint64_t>(s.satellitesTracked));
  if (s.haveHdop)
    w.Gauge("miravo_hdop", "Horizontal dilution of precision of the valid fix.", s.hdop);
  if (s.haveCno)
    w.Gauge("miravo_satellites_used_cno_dbhz",
            "Mean carrier-to-noise density of the satellites used, in dB-Hz.", s.cnoMean);
  if (s.haveFixAge)
    w.Gauge("miravo_last_fix_age_seconds", "Seconds since the last valid fix.", s.fixAgeSeconds);

  // The family's HELP and TYPE lines are written even when every id's count is zero and no sample
  // follows.
  w.Family("miravo_frames_total", "counter", "Good frames received, by message id.");
  // Only ids with a nonzero count get a series, so counts for ids 2 and 41 give two lines,
  // labelled id="2" and id="41".
  for (int id = 0; id < 256; ++id) {
    if (s.frames.frames[id] == 0) continue;
    char extra[16];
    // The longest label, id="255", is 8 characters plus the terminator, within the 16 bytes.
    std::snprintf(extra, sizeof extra, "id=\"%d\"", id);
    w.Sample("miravo_frames_total", extra, s.frames.frames[id]);
  }
  w.Family("miravo_frame_faults_total", "counter",
           "Frames refused: kind checksum (no match), length (0 or too long), end (no end bytes).");
  // All three fault kinds are written, zeros included.
  w.Sample("miravo_frame_faults_total", "kind=\"checksum\"", s.frames.badChecksum);
  w.Sample("miravo_frame_faults_total", "kind=\"length\"", s.frames.badLength);
  w.Sample("miravo_frame_faults_total", "kind=\"end\"", s.frames.badEnd);
  w.Counter("miravo_received_bytes_total", "Bytes read from the receiver and examined.",
            s.frames.bytes);
  w.Counter("miravo_skipped_bytes_total", "Bytes passed over between frames.", s.frames.skipped);
  w.Counter("miravo_log_lines_written_total", "Lines of the current or last log written whole.",
            s.logLinesWritten);
  w.Counter("miravo_log_lines_lost_total",
            "Lines of the current or last log lost to failed writes.", s.logLinesLost);
  // Hub and publisher figures appear only as whole groups, when the snapshot says those parts run.
  if (s.haveHub) {
    w.Gauge("miravo_hub_clients", "Network clients connected now.", s.hub.clients);
    w.Counter("miravo_hub_dropped_clients_total", "Network clients dropped for falling behind.",
              s.hub.dropped);
    w.Counter("miravo_hub_refused_clients_total", "Network connections refused.", s.hub.refused);
    w.Counter("miravo_hub_sent_bytes_total", "Bytes sent to network clients.", s.hub.bytesSent);
  }
  if (s.havePublisher) {
    w.Gauge("miravo_publisher_connected", "1 while the publisher is connected to its broker.",
            Flag(s.publisherConnected));
    w.Counter("miravo_publisher_dropped_total", "Messages the publisher could not deliver.",
              s.publisherDrops);
  }
}
