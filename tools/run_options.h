// The options of krel run, read from its command line.
#pragma once

#include <cstdio>

#include "link/net_server.h"
#include "tools/krel_publish.h"

struct RunOptions {
  int gpsPort = 0;
  int binaryBaud = 57600;
  int nmeaBaud = 4800;
  int resetOnClose = 0;
  const char* logPath = nullptr;
  const char* capturePath = nullptr;
  bool verbose = false;
  int auxPort = 0;  // 0: no AUX relay
  int auxBaud = 57600;
  int auxNmea = 0;
  double statsSeconds = 0;  // 0: no statistics lines
  NetServeSpec serve[kNetMaxServers];
  int serveCount = 0;
  NetServerOptions serveOptions;
  bool metrics = false;
  char metricsHost[kNetHostSize] = "127.0.0.1";
  int metricsPort = 0;
  const char* metricsReceiver = nullptr;  // nullptr: "COM<N>"
  PublishOptions publish;
};

// Prints krel run's usage to `out`.
void PrintRunUsage(FILE* out);

enum class ParseResult { Run, Help, Error };

// Reads the command line after "run"; an error is said on standard error.
ParseResult ParseRunOptions(int argc, char** argv, RunOptions& options);
