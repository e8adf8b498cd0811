// What a publisher to an MQTT broker is told: the broker's address and topic
// prefix (mqtt://[USER@]HOST[:PORT]/PREFIX, or mqtts:// for TLS), each
// topic's quality of service, and where the password comes from. The
// password itself is never taken from the command line and never printed.
#pragma once

#include <string>

constexpr int kMqttDefaultPort = 1883;
constexpr int kMqttDefaultTlsPort = 8883;
constexpr int kMqttDefaultKeepalive = 30;
// The password's variable, read when no password file is named.
constexpr char kMqttPasswordVariable[] = "MIRAVO_MQTT_PASSWORD";

struct MqttPublishSpec {
  bool tls = false;
  std::string user;  // empty: none
  std::string host;
  int port = kMqttDefaultPort;
  std::string prefix;  // topics are PREFIX/frames, PREFIX/status, ...
  // Quality of service per stream; status is always 1 and retained.
  int framesQos = 1;
  int fixQos = 0;
  int skyQos = 0;
  bool frames = false;  // publish PREFIX/frames too
  int keepaliveSeconds = kMqttDefaultKeepalive;
  std::string caFile;        // mqtts: the CA certificate(s); empty: the system's
  std::string passwordFile;  // empty: the variable, if set
};

// Reads mqtt://[USER@]HOST[:PORT]/PREFIX into `spec` (an IPv6 host in
// brackets). False with the reason in `why` when the text is not such an
// address; no password may stand in it.
bool MqttParseUrl(const char* text, MqttPublishSpec& spec, std::string& why);

// "Q" for frames, fix and sky at once, or NAME=Q[,NAME=Q...] with NAME frames,
// fix or sky and Q 0, 1 or 2.
bool MqttParseQos(const char* text, MqttPublishSpec& spec, std::string& why);

// The address as given, without the password: mqtt://user@host:port/prefix.
std::string MqttFormatUrl(const MqttPublishSpec& spec);

// The password: the first line of spec.passwordFile, or the variable. False,
// with what to do in `why`, when the file cannot be read. `password` is empty
// when neither names one.
bool MqttReadPassword(const MqttPublishSpec& spec, std::string& password, std::string& why);
