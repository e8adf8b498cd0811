// SIGINT and SIGTERM end miravo the orderly way, as File > Exit does, so that
// the log gets its closing line and the receiver its switch back: the handler
// only writes the signal's number into a pipe; the GUI thread reads it there
// and leaves the event loops. The handler is reset as it runs, so a second
// signal ends a program that hangs on its way out.
#pragma once

#include <QString>

// Installs the handler; needs the application object. False with the reason.
bool InstallStopSignals(QString& error);
// True once a stop signal has been taken on the GUI thread: main() then ends
// without entering the event loop (a signal that came during start-up).
bool StopSignalTaken();
