// CReportPageBox: where the report's page went, in a box that stays open
// beside the window (not modal: the browser and the window stay usable) with
// Open, Open Folder and Copy Path. What became of opening it is told in the
// same box, with the opener's reason when it failed, so the page is never lost.
#pragma once

#include <QDialog>
#include <QString>

class CDesktopOpener;
class QLabel;

class CReportPageBox : public QDialog {
  Q_OBJECT
 public:
  // `note`: what krel said of a page written from a damaged capture; may be empty.
  CReportPageBox(QWidget* parent, const QString& page, const QString& note);

  const QString& Page() const { return m_page; }
  // The buttons' work: the page in the browser, its folder in the file
  // manager, its path on the clipboard.
  void OpenPage();
  void OpenFolder();
  void CopyPath();
  // The line under the path: what the last of these came to.
  QString Status() const;
  bool Warning() const { return m_bWarning; }

 private:
  void Tell(bool warning, const QString& text);

  QString m_page;
  QLabel* m_pIcon = nullptr;
  QLabel* m_pStatus = nullptr;
  CDesktopOpener* m_pOpener = nullptr;
  bool m_bWarning = false;
};
