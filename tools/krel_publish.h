// krel run's publishing to an MQTT broker: its options and their start.
#pragma once

#include <cstdio>

#include "link/mqtt_publisher.h"

struct PublishOptions {
  bool on = false;         // --publish given
  bool dependent = false;  // another --publish-* option given
  MqttPublishSpec spec;
};

enum class PublishParse { NotMine, Taken, Error };

// Reads argv[i] when it is one of the --publish options (and its value,
// moving i past it); says what was wrong as ArgumentError does.
PublishParse ParsePublishOption(int argc, char** argv, int& i, PublishOptions& options);
// A --publish-* option without --publish, or --publish-ca without mqtts://:
// said, false.
bool CheckPublishOptions(const PublishOptions& options);
// The publisher's lines on standard error ("krel run: MQTT broker ... connected").
void PublishLogLine(const char* line);

// The lines of krel run --help for these options.
void PrintPublishUsage(FILE* out);

// Reads the password and starts the publisher; false, said why, when the
// password file or the CA file cannot be read.
bool StartPublisher(const PublishOptions& options, int gpsPort, MqttPublisher& publisher);

// " | mqtt online published 12 dropped 0 queue-full 0" for the statistics line.
void PrintPublishStats(FILE* out, const MqttPublisher& publisher);
