// Handing files to the desktop, with the reason when it fails.
#include "app/desktop_opener.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTimer>

namespace {

// An opener still running this long after it started has a browser to show
// for it (a browser started directly keeps running): the file is open.
constexpr int kSettledMs = 30000;
// Of its standard error only the end is read, and only so much of it told.
constexpr qint64 kSaidTail = 4096;
constexpr int kSaidMax = 300;

// What an opener starts is the user's: a browser that came up with it stays
// when this program ends, instead of being killed with its watcher.
class LetGoProcess : public QProcess {
 public:
  using QProcess::QProcess;
  ~LetGoProcess() override {
    if (state() == NotRunning) return;
    blockSignals(true);
    setProcessState(NotRunning);
  }
};

// The last line written to standard error, shortened.
QString LastLine(QTemporaryFile& file) {
  const qint64 size = file.size();
  if (size <= 0 || !file.seek(size > kSaidTail ? size - kSaidTail : 0)) return QString();
  const QStringList lines = QString::fromLocal8Bit(file.readAll()).split('\n', Qt::SkipEmptyParts);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const QString text = line->trimmed();
    if (text.isEmpty()) continue;
    return text.size() > kSaidMax ? text.left(kSaidMax) + "..." : text;
  }
  return QString();
}

// One opener started and watched until it ends or has settled.
class OpenerRun : public QObject {
 public:
  OpenerRun(QObject* owner, const CDesktopOpener::Command& command, CDesktopOpener::Done done)
      : QObject(owner), m_program(command.program), m_done(std::move(done)) {
    m_process = new LetGoProcess(this);
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setStandardOutputFile(QProcess::nullDevice());
    if (m_said.open()) m_process->setStandardErrorFile(m_said.fileName());
    connect(m_process, &QProcess::finished, this, [this](int status, QProcess::ExitStatus how) {
      const QString said = LastLine(m_said);
      if (how == QProcess::NormalExit && status == 0)
        Tell(true, QString());
      else
        Tell(false, CDesktopOpener::ExitReason(m_program, how == QProcess::NormalExit ? status : -1,
                                               said));
      deleteLater();
    });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
      if (error != QProcess::FailedToStart) return;
      Tell(false, QString("%1 could not be started: %2")
                      .arg(QFileInfo(m_program).fileName(), m_process->errorString()));
      deleteLater();
    });
    QTimer::singleShot(kSettledMs, this, [this] { Tell(true, QString()); });
    m_process->start(command.program, command.arguments);
  }

 private:
  // Once, from the event loop, through the owner: a run ended with its owner
  // tells no one.
  void Tell(bool ok, const QString& reason) {
    if (m_told) return;
    m_told = true;
    QMetaObject::invokeMethod(
        parent(), [done = m_done, ok, reason] { done(ok, reason); }, Qt::QueuedConnection);
  }

  QString m_program;
  CDesktopOpener::Done m_done;
  LetGoProcess* m_process = nullptr;
  QTemporaryFile m_said;
  bool m_told = false;
};

}  // namespace

CDesktopOpener::Command CDesktopOpener::CommandFor(Target target, const QString& path) {
  Command command;
  const QString file = QFileInfo(path).absoluteFilePath();
  if (target == Target::Page) {
    // The browser the user named; of a list of them, the first.
    QStringList words =
        QProcess::splitCommand(qEnvironmentVariable("BROWSER").section(':', 0, 0).trimmed());
    if (!words.isEmpty() && !words.first().isEmpty()) {
      command.program = words.takeFirst();
      bool placed = false;
      for (QString& word : words) {
        if (!word.contains("%s")) continue;
        word.replace("%s", file);
        placed = true;
      }
      if (!placed) words.append(file);
      command.arguments = words;
      return command;
    }
  }
  command.program = QStandardPaths::findExecutable("xdg-open");
  if (command.program.isEmpty()) {
    command.reason = target == Target::Page ? "xdg-open is not installed and $BROWSER is not set"
                                            : "xdg-open is not installed";
  } else {
    command.arguments = {file};
  }
  return command;
}

QString CDesktopOpener::ExitReason(const QString& program, int status, const QString& said) {
  // xdg-open's own statuses.
  static const char* const kXdgOpen[] = {"its command line was refused", "the file was not found",
                                         "no program to open it was found", "the action failed"};
  const QString name = QFileInfo(program).fileName();
  QString words;
  if (status < 0)
    words = QString("%1 ended by a signal").arg(name);
  else if (name == "xdg-open" && status >= 1 && status <= 4)
    words = QString("%1: %2 (status %3)").arg(name, kXdgOpen[status - 1]).arg(status);
  else
    words = QString("%1 ended with status %2").arg(name).arg(status);
  // Its own full stop would end the sentence it is told in.
  const QString line = said.endsWith('.') ? said.chopped(1) : said;
  return line.isEmpty() ? words : words + ": " + line;
}

void CDesktopOpener::Open(Target target, const QString& path, Done done) {
  const Command command = CommandFor(target, path);
  if (command.program.isEmpty()) {
    QMetaObject::invokeMethod(
        this, [done, reason = command.reason] { done(false, reason); }, Qt::QueuedConnection);
    return;
  }
  new OpenerRun(this, command, std::move(done));
}
