/*
 * Turns SIGINT and SIGTERM into an orderly exit. Install makes a non-blocking pipe, puts its
 * writing end in g_writeEnd, watches the reading end with a QSocketNotifier and installs
 * OnStopSignal for both signals. The handler only writes the signal's number into the pipe. The
 * notifier then runs Take on the GUI thread, which empties the pipe, marks the signal taken and
 * ends the event loops.
 */
#include "app/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM};

// The pipe's writing end: a signal handler can reach nothing but such a value.
std::atomic<int> g_writeEnd{-1};

// Async-signal-safe: one write, errno kept for the code it interrupted.
void OnStopSignal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  const int fd = g_writeEnd.load();
  if (fd >= 0) (void)!write(fd, &number, 1);
  errno = saved;
}

QString SystemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

}  // namespace

CStopSignals::~CStopSignals() {
  if (m_pipe[0] < 0) return;
  // Default actions come back and the writing end is withdrawn before the pipe closes, so a late
  // signal finds no descriptor to write to.
  for (int signal : kStopSignals) std::signal(signal, SIG_DFL);
  g_writeEnd = -1;
  delete m_notifier;
  close(m_pipe[0]);
  close(m_pipe[1]);
}

bool CStopSignals::Install(QString& error) {
  if (m_pipe[0] >= 0) return true;
  if (pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = QStringLiteral(
                "cannot make the signal pipe: %1; SIGTERM ends the program at once, "
                "without closing its log")
                .arg(SystemError());
    m_pipe[0] = m_pipe[1] = -1;
    return false;
  }
  g_writeEnd = m_pipe[1];
  m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read);
  connect(m_notifier, &QSocketNotifier::activated, this, [this] { Take(); });
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND gives a second signal its default action; SA_RESTART resumes calls the handler
  // interrupted.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int signal : kStopSignals) {
    if (sigaction(signal, &action, nullptr) != 0) {
      error = QStringLiteral(
                  "cannot handle signal %1: %2; it ends the program at once, without "
                  "closing its log")
                  .arg(signal)
                  .arg(SystemError());
      return false;
    }
  }
  return true;
}

void CStopSignals::Take() {
  unsigned char numbers[16];
  // Reads until the non-blocking pipe is empty, so several queued signals cause a single exit.
  while (read(m_pipe[0], numbers, sizeof numbers) > 0) {}
  m_bTaken = true;
  // Every event loop ends, a modal dialog's too, as Setup > Exit does.
  QCoreApplication::exit(0);
}
