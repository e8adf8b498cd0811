#include "app/net_serve.h"

#include <QSettings>

#include <cstdio>

#include "link/net_server.h"
#include "views/demo_settings.h"

void NetServeLog(const char* line) { std::fprintf(stderr, "miravo: %s\n", line); }

bool CheckServeSettings(const ServeSettings& settings, QString& error) {
  if (settings.specs.size() > kNetMaxServers) {
    error = QStringLiteral("at most %1 --serve options").arg(kNetMaxServers);
    return false;
  }
  for (const QString& text : settings.specs) {
    NetServeSpec spec;
    char why[128] = "";
    if (!NetParseServeSpec(text.toUtf8().constData(), spec, why, sizeof why)) {
      error = QStringLiteral("--serve %1: %2").arg(text, QString::fromUtf8(why));
      return false;
    }
  }
  if (settings.clients < 1 || settings.clients > kNetMaxClientSlots) {
    error = QStringLiteral("--serve-clients takes 1 to %1").arg(kNetMaxClientSlots);
    return false;
  }
  return true;
}

ServeSettings LoadServeSettings() {
  CProfile s;
  s.beginGroup("Network");
  ServeSettings settings;
  settings.specs = s.value("Serve").toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  settings.commands = s.value("ServeCommands", 0).toInt() != 0;
  settings.clients = s.value("ServeClients", kNetDefaultMaxClients).toInt();
  s.endGroup();
  return settings;
}

void SaveServeSettings(const ServeSettings& settings) {
  CProfile s;
  s.beginGroup("Network");
  s.setValue("Serve", settings.specs.join(QLatin1Char(' ')));
  s.setValue("ServeCommands", settings.commands ? 1 : 0);
  s.setValue("ServeClients", settings.clients);
  s.endGroup();
}

void StartNetworkServers(NetHub& hub) {
  const ServeSettings settings = LoadServeSettings();
  QString error;
  if (settings.specs.isEmpty()) return;
  if (!CheckServeSettings(settings, error)) {
    std::fprintf(stderr, "miravo: the remembered network servers are not valid: %s\n",
                 qPrintable(error));
    return;
  }
  if (hub.Start() != 0) {
    std::fputs("miravo: could not start the network servers\n", stderr);
    return;
  }
  NetHubSetReceiver(&hub);
  NetServerOptions options;
  options.commands = settings.commands;
  options.maxClients = settings.clients;
  for (const QString& text : settings.specs) {
    NetServeSpec spec;
    char why[192] = "";
    NetParseServeSpec(text.toUtf8().constData(), spec, why, sizeof why);
    if (hub.AddServer(spec, options, why, sizeof why) < 0)
      std::fprintf(stderr, "miravo: --serve %s: %s\n", qPrintable(text), why);
  }
}

void StopNetworkServers(NetHub& hub) { hub.Stop(); }
