// JSON bodies of the MQTT topics, from the fields the tools already compute.
#include "link/mqtt_json.h"

#include <cmath>
#include <cstdio>

#include "codec/render.h"
#include "navmath/fix_fields.h"

namespace {

// Text values here are the program's own (port names, versions, mode words),
// but a port name may hold anything: escape what JSON asks for.
std::string JsonText(const std::string& text) {
  // Characters are read as unsigned, so bytes of 0x80 and above, such as UTF-8 sequences, pass
  // through unchanged instead of being taken for control codes.
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Count(uint64_t value) { return std::to_string(value); }

}  // namespace

// Ten significant digits, so 52.1234567891 gives 52.12345679.
std::string MqttJsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  char text[40];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

std::string MqttFixJson(const NavMsg& nav) {
  const Fix fix = MakeFix(nav);
  char utc[32];
  FormatFixTime(fix, utc, sizeof utc);
  char mode[kModeTextSize];
  RenderModeText(nav.mode1, nav.mode2, mode);
  std::string json = "{\"week\":" + Count(nav.week);
  // The record's tow is scaled by 0.01, so 12345678 becomes 123456.78 seconds.
  json += ",\"tow\":" + MqttJsonNumber(nav.tow * 0.01);
  json += ",\"utc\":" + JsonText(utc);
  json += ",\"lat\":" + MqttJsonNumber(fix.latitude);
  json += ",\"lon\":" + MqttJsonNumber(fix.longitude);
  json += ",\"alt\":" + MqttJsonNumber(fix.height);
  json += ",\"speed\":" + MqttJsonNumber(fix.speed);
  json += ",\"heading\":" + MqttJsonNumber(fix.heading);
  json += ",\"mode\":" + JsonText(mode);
  json += ",\"mode1\":" + Count(nav.mode1);
  json += ",\"mode2\":" + Count(nav.mode2);
  json += ",\"hdop\":" + MqttJsonNumber(fix.hdop);
  json += ",\"sats\":" + Count(nav.svCount);
  json += ",\"prn\":[";
  // At most 12 PRNs are listed: with svCount 14, "sats" still says 14 while "prn" holds only the
  // first 12.
  const int used = nav.svCount < 12 ? nav.svCount : 12;
  for (int i = 0; i < used; ++i) json += (i ? "," : "") + Count(nav.prn[i]);
  return json + "]}";
}

std::string MqttSkyJson(const TrackerMsg& tracker) {
  std::string json = "{\"week\":" + Count(tracker.week);
  json += ",\"tow\":" + MqttJsonNumber(tracker.tow * 0.01);
  json += ",\"channels\":[";
  // Channels past the twelfth are left out even when channelCount is larger; "ch" numbers the
  // channels from 1.
  const int channels = tracker.channelCount < 12 ? tracker.channelCount : 12;
  for (int i = 0; i < channels; ++i) {
    const TrackerChannel& c = tracker.channel[i];
    double sum = 0;
    // The channel's cno bytes are summed and the sum is divided by 10, so a sum of 420 gives 42.
    for (uint8_t v : c.cno) sum += v;
    json += i ? ",{" : "{";
    json += "\"ch\":" + Count(static_cast<uint64_t>(i + 1));
    json += ",\"sv\":" + Count(c.svid);
    json += ",\"state\":" + Count(c.state);
    // Azimuth counts steps of 1.5 degrees and elevation steps of 0.5, so raw values of 120 and 90
    // give 180 and 45.
    json += ",\"az\":" + MqttJsonNumber(c.azimuth * 1.5);
    json += ",\"el\":" + MqttJsonNumber(c.elevation * 0.5);
    json += ",\"cno\":" + MqttJsonNumber(sum / 10.0) + "}";
  }
  return json + "]}";
}

std::string MqttOnlineJson(const MqttStatusFigures& f) {
  // Strings go through JsonText, counters are plain integers, and rates go through MqttJsonNumber,
  // so a non-finite rate shows as null.
  std::string json = "{\"state\":\"online\"";
  json += ",\"port\":" + JsonText(f.port);
  json += ",\"version\":" + JsonText(f.version);
  json += ",\"run\":" + JsonText(f.run);
  json += ",\"frames\":" + Count(f.frames);
  json += ",\"faults\":" + Count(f.faults);
  json += ",\"skipped_bytes\":" + Count(f.skippedBytes);
  json += ",\"frames_per_s\":" + MqttJsonNumber(f.framesPerSecond);
  json += ",\"bytes_per_s\":" + MqttJsonNumber(f.bytesPerSecond);
  json += ",\"log_lines_written\":" + Count(f.logLinesWritten);
  json += ",\"log_lines_lost\":" + Count(f.logLinesLost);
  json += ",\"published\":" + Count(f.published);
  json += ",\"dropped\":" + Count(f.dropped);
  json += ",\"queue_full\":" + Count(f.queueFull);
  json += ",\"reconnects\":" + Count(f.reconnects);
  return json + "}";
}

std::string MqttOfflineJson() { return "{\"state\":\"offline\"}"; }

std::string MqttGoodbyeJson(const std::string& run, uint64_t lastSeq) {
  // The run text is placed between quotes without going through JsonText.
  return "{\"state\":\"offline\",\"run\":\"" + run + "\",\"last_seq\":" + std::to_string(lastSeq) +
         "}";
}
