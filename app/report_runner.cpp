// Report... of the workbench.
#include "app/report_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QProgressDialog>

#include "app/message_box.h"
#include "app/report_page_box.h"

CReportRunner::CReportRunner(QWidget* parent) : QObject(parent), m_pParent(parent) {}

QString CReportRunner::KrelProgram() {
  const QString dir = QCoreApplication::applicationDirPath();
  // The folder beside the executable is tried first, then ../tools. The bare name returned last is
  // looked up on PATH by QProcess.
  for (const QString& path : {dir + "/krel", dir + "/../tools/krel"})
    if (QFileInfo(path).isExecutable()) return QFileInfo(path).canonicalFilePath();
  return "krel";
}

void CReportRunner::Start(const QString& capture) {
  if (Busy()) return;
  QFileDialog dlg(m_pParent, "Write Report");
  dlg.setObjectName("reportFileDialog");
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  dlg.setNameFilters({"Web Pages (*.html)", "All Files (*.*)"});
  const QFileInfo info(capture);
  // Proposes the capture's base name with .html in the capture's folder: /data/run.nmea gives
  // /data/run.html.
  dlg.selectFile(info.dir().filePath(info.completeBaseName() + ".html"));
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
  m_page = dlg.selectedFiles().first();
  if (m_page.isEmpty()) return;

  m_pProcess = new QProcess(this);
  // A 0 to 0 range shows a busy indicator, and a minimum duration of 0 shows the dialog at once.
  m_pProgress = new QProgressDialog(QString("Writing the report of %1...").arg(info.fileName()),
                                    "Cancel", 0, 0, m_pParent);
  m_pProgress->setObjectName("reportProgress");
  m_pProgress->setWindowTitle("Report");
  m_pProgress->setMinimumDuration(0);
  // Cancel kills krel. The finished signal then arrives, and OnFinished sees wasCanceled.
  connect(m_pProgress, &QProgressDialog::canceled, m_pProcess, &QProcess::kill);
  connect(m_pProcess, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
    // A crash or kill is passed on as -1, so it never counts as exit code 0 or 1.
    OnFinished(status == QProcess::NormalExit ? exitCode : -1);
  });
  connect(m_pProcess, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    // A program that fails to start emits no finished signal, so -2 is sent from here.
    if (error == QProcess::FailedToStart) OnFinished(-2);
  });
  m_pProgress->show();
  m_pProcess->start(KrelProgram(), {"report", "-o", m_page, capture});
}

void CReportRunner::OnFinished(int exitCode) {
  // Acts once per run, because the pointer is cleared below.
  if (m_pProcess == nullptr) return;
  // Read before the process is released. krel's error output is the note for code 1 and the reason
  // for other codes.
  const QString said = QString::fromLocal8Bit(m_pProcess->readAllStandardError()).trimmed();
  const bool canceled = m_pProgress->wasCanceled();
  // deleteLater, because this runs inside the process's own signal.
  m_pProgress->deleteLater();
  m_pProgress = nullptr;
  m_pProcess->deleteLater();
  m_pProcess = nullptr;
  if (canceled) return;
  // 1: a damaged capture (or one still being written): the page shows what
  // could be read.
  if (exitCode == 0 || exitCode == 1) {
    ShowPage(exitCode == 1 ? said : QString());
    return;
  }
  // For example, exit code 3 with no error output gives "krel report stopped (status 3)".
  const QString why = exitCode == -2
                          ? QString(
                                "the krel program could not be started (%1); install it beside "
                                "this program")
                                .arg(KrelProgram())
                      : said.isEmpty() ? QString("krel report stopped (status %1)").arg(exitCode)
                                       : said;
  ShowMessageBox(m_pParent, QMessageBox::Warning, "TorvexDemo",
                 QString("Could not write the report %1: %2").arg(m_page, why));
}

void CReportRunner::ShowPage(const QString& note) {
  // One box: the page written last.
  if (m_pPageBox != nullptr) m_pPageBox->deleteLater();
  m_pPageBox = new CReportPageBox(m_pParent, m_page, note);
  m_pPageBox->show();
  // Asked for a report, the user wants to read it: opened at once, as a
  // browser's window comes, and the box stays for when it does not.
  m_pPageBox->OpenPage();
}
