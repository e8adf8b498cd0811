// SIGINT and SIGTERM end miravo the orderly way, as Setup > Exit does, so that
// the log gets its closing line and the receiver its switch back: the handler
// only writes the signal's number into a pipe; the GUI thread reads it there
// and leaves the event loops. The handler is reset as it runs, so a second
// signal ends a program that hangs on its way out.
#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

class CStopSignals : public QObject {
 public:
  CStopSignals() = default;
  // The signals' default action back, the pipe closed.
  ~CStopSignals() override;
  CStopSignals(const CStopSignals&) = delete;
  CStopSignals& operator=(const CStopSignals&) = delete;

  // Installs the handler; needs the application object. False with the
  // reason (the signals then end the program at once, as before).
  bool Install(QString& error);
  // True once a stop signal has been taken on the GUI thread: main() then
  // ends without entering the event loop (a signal during start-up).
  bool Taken() const { return m_bTaken; }

 private:
  void Take();

  int m_pipe[2] = {-1, -1};
  QSocketNotifier* m_notifier = nullptr;
  bool m_bTaken = false;
};
