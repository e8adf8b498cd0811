/*
 * Checks, remembers in the profile's "Network" group, and runs the HTTP metrics endpoint. Start
 * reloads the settings, rechecks the address, builds a metrics source over the feed, hub and
 * publisher, and starts a MetricsServer on it. Its result is an address to show with a problem
 * text, both empty when no endpoint is remembered. Stop releases the server before the source it
 * reads, and the destructor calls Stop.
 */
#include "app/net_metrics.h"

#include <cstdio>

#include "link/metrics_feed.h"
#include "link/metrics_server.h"
#include "link/net_server.h"
#include "views/demo_settings.h"

bool CheckMetricsSettings(const MetricsSettings& settings, QString& error) {
  if (settings.address.isEmpty()) return true;
  char host[kNetHostSize];
  int port = 0;
  char why[128] = "";
  // Host and port are parsed only to check them; both are thrown away.
  if (!NetParseHostPort(settings.address.toUtf8().constData(), host, port, why, sizeof why)) {
    error = QStringLiteral("--metrics %1: %2").arg(settings.address, QString::fromUtf8(why));
    return false;
  }
  return true;
}

MetricsSettings LoadMetricsSettings() {
  CProfile s;
  s.beginGroup("Network");
  MetricsSettings settings;
  settings.address = s.value("Metrics").toString();
  settings.receiver = s.value("MetricsReceiver").toString();
  s.endGroup();
  return settings;
}

void SaveMetricsSettings(const MetricsSettings& settings) {
  CProfile s;
  s.beginGroup("Network");
  s.setValue("Metrics", settings.address);
  s.setValue("MetricsReceiver", settings.receiver);
  s.endGroup();
}

CMetricsEndpoint::CMetricsEndpoint() = default;

CMetricsEndpoint::~CMetricsEndpoint() { Stop(); }

ServedServer CMetricsEndpoint::Start(const CGpsFeed& feed, const NetHub& hub,
                                     const MqttPublisher& publisher, int gpsPort) {
  const MetricsSettings settings = LoadMetricsSettings();
  if (settings.address.isEmpty()) return {};
  QString error;
  if (!CheckMetricsSettings(settings, error)) {
    std::fprintf(stderr, "miravo: the remembered metrics endpoint is not valid: %s\n",
                 qPrintable(error));
    return {settings.address, QStringLiteral("not valid: %1; give --metrics again, or "
                                             "--metrics off")
                                  .arg(error)};
  }
  char host[kNetHostSize];
  int port = 0;
  // The address passed the check above, so this parse takes no error buffer.
  NetParseHostPort(settings.address.toUtf8().constData(), host, port, nullptr, 0);
  // gpsPort 3 with no remembered name gives "COM3"; zero or less gives "miravo".
  const QString receiver = !settings.receiver.isEmpty() ? settings.receiver
                           : gpsPort > 0                ? QStringLiteral("COM%1").arg(gpsPort)
                                                        : QStringLiteral("miravo");
  source_ = std::make_unique<FeedMetricsSource>(
      MetricsFeedSources{&feed, &hub, nullptr, &publisher}, receiver.toStdString());
  server_ = std::make_unique<MetricsServer>();
  char why[256] = "";
  const QString hostText = QString::fromUtf8(host);
  // An IPv6 host such as ::1 is shown bracketed, [::1], so the port stays readable.
  const QString shownHost =
      hostText.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(hostText) : hostText;
  // A failed start shows the requested port and keeps server_ and source_ until Stop; success
  // shows the port the server reports.
  if (!server_->Start(host, port, *source_, MetricsServerOptions{}, why, sizeof why)) {
    std::fprintf(stderr, "miravo: --metrics %s: %s\n", qPrintable(settings.address), why);
    return {QStringLiteral("http://%1:%2/metrics").arg(shownHost).arg(port),
            QStringLiteral("%1; free the port (end the program that holds it) or choose another "
                           "with miravo --metrics")
                .arg(QString::fromUtf8(why))};
  }
  return {QStringLiteral("http://%1:%2/metrics").arg(shownHost).arg(server_->Port()), QString()};
}

void CMetricsEndpoint::Stop() {
  // With no server only null pointers are reset, so a second Stop does nothing more.
  if (server_) server_->Stop();
  server_.reset();
  source_.reset();
}
