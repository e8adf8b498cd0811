// The workbench's Report...: writes the field report of a capture with the
// krel program in the background (krel report), shows that it is at work, and
// when it is done opens the page with the desktop's browser and says where the
// page is, in a box that stays (CReportPageBox) and tells a browser's failure.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class CReportPageBox;
class QProcess;
class QProgressDialog;
class QWidget;

// No signals or slots of its own (lambdas only), so no moc.
class CReportRunner : public QObject {
 public:
  explicit CReportRunner(QWidget* parent);

  // Asks where to write the page of `capture`, then writes it. One at a time.
  void Start(const QString& capture);
  bool Busy() const { return m_pProcess != nullptr; }
  // Where the krel program is: beside this program, or in the build tree.
  static QString KrelProgram();

 private:
  void OnFinished(int exitCode);
  // The box with the page's path, and the page opened.
  void ShowPage(const QString& note);

  QWidget* m_pParent;
  QProcess* m_pProcess = nullptr;
  QProgressDialog* m_pProgress = nullptr;
  QString m_page;
  QPointer<CReportPageBox> m_pPageBox;
};
