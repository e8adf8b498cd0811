/*
 * Fills the port dialogs' port lists and answers their questions about ports. FillPortList first
 * has LinkNewSerialDevices link any newly plugged device. It then asks CommProbeError about each
 * of COM1 to COM9, listing the usable ports and collecting in `note` the reasons for the rest.
 * PortText and PortFromText turn a number into the list's text and back. PortFailureReason
 * explains a port that was picked but could not be opened.
 */
#include "app/port_list.h"

#include <QComboBox>
#include <QLabel>
#include <QStringList>

#include "app/message_box.h"
#include "app/port_links.h"
#include "link/comm_port.h"

QString PortText(int port) { return QStringLiteral("COM%1:").arg(port); }

int PortFromText(const QString& text) {
  QString name = text;
  if (name.endsWith(QLatin1Char(':'))) name.chop(1);
  // For "COM7:" the colon is chopped and mid(3) leaves "7", so the result is 7. Text with no
  // number after its first three characters gives 0.
  return name.mid(3).toInt();
}

void FillPortList(QComboBox* list, QLabel* note, const std::function<bool(int)>& held,
                  const std::function<bool(int)>& skip) {
  QStringList reasons;
  // `skip` doubles as the reserved test, so a number the dialog leaves out is never handed a new
  // link.
  for (const NewPortLink& link : LinkNewSerialDevices(skip)) {
    reasons << QStringLiteral("New link: COM%1 -> %2")
                   .arg(link.port)
                   .arg(QString::fromLocal8Bit(link.device.c_str()));
  }
  for (int n = kFirstComPort; n <= kLastComPort; ++n) {
    if (skip(n)) continue;
    CommOpenError error;
    // A held port is listed even though the probe would report it busy.
    if (held(n) || CommProbeError(n, error)) {
      list->addItem(PortText(n));
    } else if (error.kind != CommFault::Missing && error.kind != CommFault::Dangling &&
               error.kind != CommFault::SameDevice) {
      // The device is there but cannot be used: say why, so the user can act.
      char reason[kCommReasonSize];
      CommFormatOpenError(error, reason, sizeof reason);
      reasons << QString::fromLocal8Bit(reason);
    }
  }
  SelectNothing(list);
  if (note == nullptr) return;
  // The folder hint is prepended, so it comes above any per-port reasons.
  if (list->count() == 0) {
    char folder[512];
    CommPortFolder(folder, sizeof folder);
    reasons.prepend(QStringLiteral("No free port. Ports are links COM1 to COM9 in %1")
                        .arg(QString::fromLocal8Bit(folder)));
  }
  note->setText(reasons.join(QLatin1Char('\n')));
  // The reasons are joined one per line; the label hides when there are none.
  note->setVisible(!reasons.isEmpty());
}

QComboBox* MakeDialogList(const char* name, QWidget* parent) {
  auto* list = new QComboBox(parent);
  list->setObjectName(QLatin1String(name));
  list->setEditable(false);
  list->setMinimumContentsLength(7);
  return list;
}

void SelectNothing(QComboBox* list) { list->setCurrentIndex(-1); }

void SelectText(QComboBox* list, const QString& text) {
  // Fixed-string, case-sensitive matching: "com3:" does not select "COM3:".
  int index = list->findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive);
  if (index >= 0) list->setCurrentIndex(index);
}

QString PortFailureReason(int port) {
  char reason[kCommReasonSize];
  // Why the open just made failed; else why the port cannot be opened now.
  if (CommOpenErrorText(port, reason, sizeof reason) && reason[0] != '\0') {
    return QString::fromLocal8Bit(reason);
  }
  if (CommProbe(port, reason, sizeof reason)) return QString();
  return QString::fromLocal8Bit(reason);
}

void ShowMessage(QWidget* parent, const QString& text) {
  ShowMessageBox(parent, QMessageBox::NoIcon, QStringLiteral("TorvexDemo"), text);
}
