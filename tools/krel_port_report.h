// How the krel commands that open the receiver say why a port did not open.
#pragma once

// Prints "<command>: could not open <what><reason>" to standard error, with the
// serial layer's reason and hint for COM<port>; `what` is "" for the GPS port
// or names the port ("AUX port ").
void ReportPortFailure(const char* command, const char* what, int port);
