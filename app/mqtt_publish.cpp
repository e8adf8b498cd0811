/*
 * Turns the profile's remembered publishing settings into the link's spec and starts or stops the
 * publisher. ToSpec is shared by the command-line check and by StartPublishing, so both refuse the
 * same settings with the same messages. StartPublishing returns the remembered url with `problem`
 * set on any failure, and hands the publisher to the GPS reader as a tap only after it has
 * started.
 */
#include "app/mqtt_publish.h"

#include <cstdio>
#include <string>

#include "link/mqtt_publisher.h"
#include "views/demo_settings.h"

namespace {

constexpr int kMinKeepalive = 5;
constexpr int kMaxKeepalive = 3600;

// The settings as the link takes them; false with the reason in `error`.
bool ToSpec(const PublishSettings& settings, MqttPublishSpec& spec, QString& error) {
  std::string why;
  if (!MqttParseUrl(settings.url.toUtf8().constData(), spec, why)) {
    error = QStringLiteral("--publish %1: %2").arg(settings.url, QString::fromStdString(why));
    return false;
  }
  // An empty qos leaves the spec's defaults.
  if (!settings.qos.isEmpty() && !MqttParseQos(settings.qos.toUtf8().constData(), spec, why)) {
    error = QStringLiteral("--publish-qos %1").arg(QString::fromStdString(why));
    return false;
  }
  // Both ends are allowed: 5 and 3600 pass, 4 does not.
  if (settings.keepalive < kMinKeepalive || settings.keepalive > kMaxKeepalive) {
    error = QStringLiteral("--publish-keepalive takes %1 to %2 seconds")
                .arg(kMinKeepalive)
                .arg(kMaxKeepalive);
    return false;
  }
  // The tls flag comes from the URL parse above, so the scheme decides whether a CA file may be
  // given.
  if (!settings.caFile.isEmpty() && !spec.tls) {
    error = QStringLiteral("--publish-ca needs an mqtts:// address");
    return false;
  }
  spec.frames = settings.frames;
  spec.caFile = settings.caFile.toStdString();
  spec.passwordFile = settings.passwordFile.toStdString();
  spec.keepaliveSeconds = settings.keepalive;
  return true;
}

}  // namespace

void MqttPublishLog(const char* line) { std::fprintf(stderr, "miravo: %s\n", line); }

bool CheckPublishSettings(const PublishSettings& settings, QString& error) {
  // No url means publishing is off and nothing else is checked; the spec is built only to be
  // thrown away.
  if (settings.url.isEmpty()) return true;
  MqttPublishSpec spec;
  return ToSpec(settings, spec, error);
}

PublishSettings LoadPublishSettings() {
  CProfile s;
  s.beginGroup("Publish");
  PublishSettings settings;
  settings.url = s.value("Url").toString();
  // Frames is kept as 0 or 1.
  settings.frames = s.value("Frames", 0).toInt() != 0;
  settings.qos = s.value("Qos").toString();
  settings.caFile = s.value("CaFile").toString();
  settings.passwordFile = s.value("PasswordFile").toString();
  settings.keepalive = s.value("Keepalive", kMqttDefaultKeepalive).toInt();
  s.endGroup();
  return settings;
}

void SavePublishSettings(const PublishSettings& settings) {
  CProfile s;
  s.beginGroup("Publish");
  s.setValue("Url", settings.url);
  s.setValue("Frames", settings.frames ? 1 : 0);
  s.setValue("Qos", settings.qos);
  s.setValue("CaFile", settings.caFile);
  s.setValue("PasswordFile", settings.passwordFile);
  s.setValue("Keepalive", settings.keepalive);
  s.endGroup();
}

QString StartPublishing(MqttPublisher& publisher, QString& problem) {
  const PublishSettings settings = LoadPublishSettings();
  if (settings.url.isEmpty()) return QString();
  MqttPublisherOptions options;
  QString error;
  if (!ToSpec(settings, options.spec, error)) {
    std::fprintf(stderr, "miravo: the remembered publishing is not valid: %s\n", qPrintable(error));
    problem = QStringLiteral(
                  "the remembered publishing is not valid: %1; give --publish again, "
                  "or --publish off")
                  .arg(error);
    return settings.url;
  }
  std::string why;
  // The password is read first; if that fails Start is skipped, and either failure leaves its
  // reason in `why`.
  if (!MqttReadPassword(options.spec, options.password, why) || !publisher.Start(options, why)) {
    std::fprintf(stderr, "miravo: --publish: %s\n", why.c_str());
    problem = QString::fromStdString(why);
    return settings.url;
  }
  GpsAddTap(&publisher);
  // The address shown is rebuilt from the spec, not the text remembered.
  return QString::fromStdString(MqttFormatUrl(options.spec));
}

void StopPublishing(MqttPublisher& publisher) {
  publisher.Stop();  // the reader lets go of it first
}
