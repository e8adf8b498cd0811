#include "tools/krel_port_report.h"

#include <cstdio>

#include "link/comm_port.h"

void ReportPortFailure(const char* command, const char* what, int port) {
  char reason[kCommReasonSize];
  if (CommOpenErrorText(port, reason, sizeof reason)) {
    std::fprintf(stderr, "%s: could not open %s%s\n", command, what, reason);
  } else {
    // The port opened; what failed came after it.
    std::fprintf(stderr, "%s: could not open %sCOM%d: the receiver could not be set up\n", command,
                 what, port);
  }
}
