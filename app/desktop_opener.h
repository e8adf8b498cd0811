// CDesktopOpener: hands a file to the desktop (a page to the browser, a folder
// to the file manager) by starting the opener itself, so that a failure comes
// back with a reason: QDesktopServices only says yes or no.
//
// The page goes to the browser named by $BROWSER (its first entry, "%s" for
// the file or the file last), else to xdg-open; a folder goes to xdg-open. The
// program is started directly, never through a shell. Its standard error goes
// to a temporary file rather than a pipe, so a browser that keeps running
// never blocks on it nor dies of a closed pipe when this program ends.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class CDesktopOpener : public QObject {
 public:
  enum class Target { Page, Folder };

  // What to start for `target` at `path`; empty program: none, and `reason` says why.
  struct Command {
    QString program;
    QStringList arguments;
    QString reason;
  };
  static Command CommandFor(Target target, const QString& path);

  // The words for how an opener ended: `status` and the last line it wrote to
  // standard error. xdg-open's statuses have fixed meanings.
  static QString ExitReason(const QString& program, int status, const QString& said);

  // ok, or not with the reason.
  using Done = std::function<void(bool ok, const QString& reason)>;

  explicit CDesktopOpener(QObject* parent) : QObject(parent) {}

  // Starts the opener and calls `done` once: when it ends, or when it is still
  // running after a while (a browser started by it: the page is open). A
  // failure to start is told from the event loop too, never from inside Open.
  void Open(Target target, const QString& path, Done done);
};
