#include "app/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

int g_pipe[2] = {-1, -1};
bool g_taken = false;

// Async-signal-safe: one write, errno kept for the code it interrupted.
void OnStopSignal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  (void)!write(g_pipe[1], &number, 1);
  errno = saved;
}

void TakeStopSignals() {
  unsigned char numbers[16];
  while (read(g_pipe[0], numbers, sizeof numbers) > 0) {}
  g_taken = true;
  // Every event loop ends, a modal dialog's too, as File > Exit does.
  QCoreApplication::exit(0);
}

}  // namespace

bool InstallStopSignals(QString& error) {
  if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = QStringLiteral("cannot make the signal pipe: %1; the program ends at once on SIGTERM")
                .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  auto* notifier =
      new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { TakeStopSignals(); });
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int signal : {SIGINT, SIGTERM}) {
    if (sigaction(signal, &action, nullptr) != 0) {
      error = QStringLiteral("cannot handle signal %1: %2; the program ends at once on it")
                  .arg(signal)
                  .arg(QString::fromLocal8Bit(std::strerror(errno)));
      return false;
    }
  }
  return true;
}

bool StopSignalTaken() { return g_taken; }
