// miravo --serve: the network servers of the command line, remembered in the
// profile (section "Network"), started once the receiver link runs. What they
// report goes to standard error; the workbench's status bar shows each one
// and why it does not listen.
#pragma once

#include <QList>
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

// One remembered server as this run has it.
struct ServedServer {
  QString spec;     // FORMAT:HOST:PORT
  QString problem;  // why it does not listen, with what to do; empty while it does
};

// Starts the hub and one server per spec remembered and hands the hub to the
// GPS reader; a server that cannot listen is reported on standard error and
// left out. Returns every remembered server, in the profile's order, with why
// it does not listen if so; none when none is remembered.
QList<ServedServer> StartNetworkServers(NetHub& hub);
void StopNetworkServers(NetHub& hub);
