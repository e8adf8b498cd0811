/*
 * Sends every message box through one function that first offers it to the test hook, if one is
 * set, and otherwise shows a modal QMessageBox, returning the clicked button.
 */
#include "app/message_box.h"

namespace {

MessageBoxHook g_hook = nullptr;

}  // namespace

void SetMessageBoxHook(MessageBoxHook hook) { g_hook = hook; }

QMessageBox::StandardButton ShowMessageBox(QWidget* parent, QMessageBox::Icon icon,
                                           const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons) {
  if (g_hook != nullptr) {
    const QMessageBox::StandardButton answer = g_hook({parent, icon, title, text, buttons});
    // NoButton falls through to a real box.
    if (answer != QMessageBox::NoButton) return answer;
  }
  QMessageBox box(icon, title, text, buttons, parent);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}
