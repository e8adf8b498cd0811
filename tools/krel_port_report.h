// How the krel commands that open the receiver say why a port did not open.
#pragma once

// Prints "<command>: could not open <what><reason>" to standard error, with the
// serial layer's reason and hint for COM<port>; `what` is "" for the GPS port
// or names the port ("AUX port ").
void ReportPortFailure(const char* command, const char* what, int port);

// Whether a port that did not open may still appear by itself (its link or
// device is missing, another program holds it), so that trying it again later
// makes sense; false for what only the user can mend.
bool PortMayAppear(int port);
// As ReportPortFailure, ending "; trying again every N seconds".
void ReportPortRetry(const char* command, const char* what, int port, int intervalMs);
