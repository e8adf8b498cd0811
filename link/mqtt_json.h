// The JSON bodies the MQTT publisher sends: one fix per navigation record, one
// sky per tracking record, and the link's status. Numbers that are not finite
// are written null, so every body is valid JSON.
#pragma once

#include <cstdint>
#include <string>

#include "codec/krel.h"

// A number as JSON (%.10g), or null when it is NaN or infinite.
std::string MqttJsonNumber(double value);

// {"week":..,"tow":s,"utc":"ISO 8601","lat":deg,"lon":deg,"alt":m,"speed":m/s,
//  "heading":deg,"mode":"3D Fix","mode1":n,"mode2":n,"hdop":..,"sats":n,"prn":[..]}
std::string MqttFixJson(const NavMsg& nav);

// {"week":..,"tow":s,"channels":[{"ch":1,"sv":..,"state":n,"az":deg,"el":deg,
//  "cno":dBHz},...]}: every channel the record fills, empty ones included.
std::string MqttSkyJson(const TrackerMsg& tracker);

// The link's counters the status body carries besides its state.
struct MqttStatusFigures {
  std::string port;  // "COM3"
  std::string version;
  std::string run;
  uint64_t frames = 0;
  uint64_t faults = 0;  // bad checksums, lengths and end bytes
  uint64_t skippedBytes = 0;
  double framesPerSecond = 0;
  double bytesPerSecond = 0;
  uint64_t logLinesWritten = 0;
  uint64_t logLinesLost = 0;
  uint64_t published = 0;
  uint64_t dropped = 0;
  uint64_t queueFull = 0;
  uint64_t reconnects = 0;
};
std::string MqttOnlineJson(const MqttStatusFigures& figures);
// {"state":"offline"}: the will, and the last word of a clean stop.
std::string MqttOfflineJson();
// A clean stop's "offline": also the run and its last frames message's seq,
// so that a collector can count messages lost at the end, which no later
// message reveals. `run` is 16 hex digits (nothing to escape).
std::string MqttGoodbyeJson(const std::string& run, uint64_t lastSeq);
