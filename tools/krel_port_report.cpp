/*
 * Turns the serial layer's record of a failed port open into lines on standard error, and decides
 * from the kind of fault whether trying again may help. ReportPortFailure and ReportPortRetry
 * print CommOpenErrorText's reason when there is one and a text of their own otherwise;
 * PortMayAppear reads CommLastOpenError for the same port.
 */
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

bool PortMayAppear(int port) {
  CommOpenError error;
  if (!CommLastOpenError(port, error)) return false;
  // Missing, dangling, busy and other faults may clear by themselves; any other kind, or no
  // recorded error, gives false.
  switch (error.kind) {
    case CommFault::Missing:
    case CommFault::Dangling:
    case CommFault::Busy:
    case CommFault::Other: return true;
    default: return false;
  }
}

void ReportPortRetry(const char* command, const char* what, int port, int intervalMs) {
  char reason[kCommReasonSize];
  // With no recorded reason a plain one is written, so the line still names the port.
  if (!CommOpenErrorText(port, reason, sizeof reason))
    std::snprintf(reason, sizeof reason, "COM%d: could not be opened", port);
  std::fprintf(stderr, "%s: could not open %s%s; trying again every %d seconds\n", command, what,
               reason, (intervalMs + 999) / 1000);
}
