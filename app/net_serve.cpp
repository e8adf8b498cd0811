/*
 * Reads, checks, stores and starts the network servers chosen with --serve. The choice lives in
 * the profile's "Network" group as one space-joined spec list, a commands flag and a client count,
 * written and read only by SaveServeSettings and LoadServeSettings. StartNetworkServers loads that
 * choice, checks it, starts the hub, hands it to the GPS reader and then adds one server per spec.
 * It returns one entry per remembered spec, in order, each carrying the reason it does not listen
 * if it fails.
 */
#include "app/net_serve.h"

#include <QSettings>

#include <cstdio>

#include "link/net_server.h"
#include "views/demo_settings.h"

void NetServeLog(const char* line) { std::fprintf(stderr, "miravo: %s\n", line); }

namespace {

// Every remembered server, each with the same reason for not listening.
QList<ServedServer> NoneListens(const ServeSettings& settings, const QString& problem) {
  // Used when nothing can listen, so the status bar still lists each remembered spec with the
  // shared reason.
  QList<ServedServer> served;
  for (const QString& text : settings.specs) served.append({text, problem});
  return served;
}

}  // namespace

// The first failing rule wins, checked in this order: count, then each spec's syntax, then the
// client range. An empty spec list passes the first two checks.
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
  // Splitting on spaces while skipping empty parts means "a:1  b:2" gives two specs, and a missing
  // key gives none.
  settings.specs = s.value("Serve").toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  settings.commands = s.value("ServeCommands", 0).toInt() != 0;
  // A missing key falls back to kNetDefaultMaxClients, not to the struct's own default.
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

QList<ServedServer> StartNetworkServers(NetHub& hub) {
  const ServeSettings settings = LoadServeSettings();
  QString error;
  // With nothing remembered the hub is never started and nothing is checked.
  if (settings.specs.isEmpty()) return {};
  if (!CheckServeSettings(settings, error)) {
    std::fprintf(stderr, "miravo: the remembered network servers are not valid: %s\n",
                 qPrintable(error));
    return NoneListens(settings, QStringLiteral("the remembered servers are not valid: %1; "
                                                "give --serve again, or --serve off")
                                     .arg(error));
  }
  if (hub.Start() != 0) {
    std::fputs("miravo: could not start the network servers\n", stderr);
    return NoneListens(settings,
                       QStringLiteral("the network thread could not start; the system may be "
                                      "short of memory or threads: start again later"));
  }
  // The hub is handed to the GPS reader only after it has started.
  GpsAddTap(&hub);
  NetServerOptions options;
  options.commands = settings.commands;
  options.maxClients = settings.clients;
  QList<ServedServer> served;
  for (const QString& text : settings.specs) {
    NetServeSpec spec;
    char why[192] = "";
    // The result is ignored because CheckServeSettings has already parsed every spec; `why` is
    // reused for AddServer's reason.
    NetParseServeSpec(text.toUtf8().constData(), spec, why, sizeof why);
    char full[kNetHostSize + 32] = "";
    // The spec is formatted before AddServer so that a server that fails is still listed by its
    // full spec.
    NetFormatServeSpec(spec, full, sizeof full);
    const int index = hub.AddServer(spec, options, why, sizeof why);
    if (index >= 0) {
      // Port 0 lets the system pick a port; the spec is formatted again with the port the hub
      // reports, so the status shows where it really listens.
      if (spec.port == 0) {
        spec.port = hub.ServerPort(index);
        NetFormatServeSpec(spec, full, sizeof full);
      }
      served.append({QString::fromUtf8(full), QString()});
      continue;
    }
    std::fprintf(stderr, "miravo: --serve %s: %s\n", qPrintable(text), why);
    served.append({QString::fromUtf8(full),
                   QStringLiteral("%1; free the port (end the program that holds it) or "
                                  "choose another with miravo --serve")
                       .arg(QString::fromUtf8(why))});
  }
  return served;
}

void StopNetworkServers(NetHub& hub) { hub.Stop(); }
