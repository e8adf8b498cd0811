// miravo --publish: the MQTT broker of the command line, remembered in the
// profile (section "Publish") like --serve, started once the receiver link
// runs. The password is never remembered: it is read at each start from the
// remembered password file, or the MIRAVO_MQTT_PASSWORD variable. What the
// publisher reports goes to standard error; the workbench's status bar shows
// the broker's state and what was dropped.
#pragma once

#include <QString>

class MqttPublisher;

struct PublishSettings {
  QString url;  // mqtt[s]://[USER@]HOST[:PORT]/PREFIX; empty: no publishing
  bool frames = false;
  QString qos;  // as --publish-qos takes it; empty: the defaults
  QString caFile;
  QString passwordFile;
  int keepalive = 30;
};

// Checks the command line's choice; false with the reason in `error`.
bool CheckPublishSettings(const PublishSettings& settings, QString& error);
PublishSettings LoadPublishSettings();
void SavePublishSettings(const PublishSettings& settings);

// A line on standard error, for the publisher.
void MqttPublishLog(const char* line);

// Starts publishing as remembered and hands the publisher to the GPS reader.
// Returns the address published to (empty: none remembered); `problem` says,
// with what to do, why it does not publish (the remembered settings are not
// valid, a password or CA file cannot be read).
QString StartPublishing(MqttPublisher& publisher, QString& problem);
void StopPublishing(MqttPublisher& publisher);
