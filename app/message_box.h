// The program's message boxes: every one is built and shown here, so they all
// look alike and a test can answer them without a window.
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// Shows a modal box over `parent` and returns the button that closed it.
QMessageBox::StandardButton ShowMessageBox(QWidget* parent, QMessageBox::Icon icon,
                                           const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// A box about to be shown.
struct MessageBoxRequest {
  QWidget* parent = nullptr;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title;
  QString text;
  QMessageBox::StandardButtons buttons;
};

// For tests: while a hook is set, every box goes to it first. An answer other
// than NoButton is returned as if the user had clicked it, and no window
// appears; NoButton lets the box show as usual. Boxes come only on the GUI
// thread, so the hook is set and called there. nullptr removes it.
using MessageBoxHook = QMessageBox::StandardButton (*)(const MessageBoxRequest& box);
void SetMessageBoxHook(MessageBoxHook hook);
