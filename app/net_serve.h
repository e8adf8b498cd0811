// miravo --serve: the network servers of the command line, remembered in the
// profile (section "Network"), started once the receiver link runs. The
// window does not show them; what they report goes to standard error.
#pragma once

#include <QString>
#include <QStringList>

struct ServeSettings {
  QStringList specs;  // FORMAT:[HOST:]PORT each
  bool commands = false;
  int clients = 32;
};

// Checks the command line's choice; false with the reason in `error`.
bool CheckServeSettings(const ServeSettings& settings, QString& error);
ServeSettings LoadServeSettings();
void SaveServeSettings(const ServeSettings& settings);
class NetHub;

// What the servers report, for the hub's owner to give it: a line on standard error.
void NetServeLog(const char* line);
// Starts the hub and one server per spec remembered and hands the hub to the
// GPS reader; a server that cannot listen is reported on standard error and
// left out. Nothing when none is remembered.
void StartNetworkServers(NetHub& hub);
void StopNetworkServers(NetHub& hub);
