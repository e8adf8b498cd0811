/*
 * Runs the "Open GPS Port" dialog, which picks the port, the binary and NMEA line rates and the
 * reset-on-close flag, all held in the global g_settings. Each time the dialog goes from hidden to
 * shown, OnInitDialog refills the lists and selects what g_settings holds, through
 * UpdateData(false). "Open" stores the controls with UpdateData(true), closes any open port, saves
 * the settings and opens the port through g_pGpsFeed. A failure shows its reason and leaves the
 * dialog up. m_openPort records the last port opened, so the list can mark it on the next showing.
 */
#include "app/open_port_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/port_list.h"
#include "app/wait_cursor.h"
#include "link/gps_feed.h"
#include "views/demo_settings.h"
namespace {

// Both rate lists are filled from this table, and their texts are read back with toInt, so each
// entry must be a plain integer.
const char* const kGpsBauds[] = {"1200",  "2400",  "4800",  "9600",
                                 "19200", "38400", "57600", "115200"};

}  // namespace

COpenPortDlg::COpenPortDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Open GPS Port"));
  // Made in the order the focus moves through them.
  m_portList = MakeDialogList("portList", this);
  m_noPortsNote = new QLabel(this);
  m_noPortsNote->setObjectName(QStringLiteral("noPortsNote"));
  m_noPortsNote->setWordWrap(true);
  m_noPortsNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Hidden here; it is handed to FillPortList with the port list in OnInitDialog.
  m_noPortsNote->hide();
  m_nmeaBaudList = MakeDialogList("nmeaBaudList", this);
  m_binaryBaudList = MakeDialogList("binaryBaudList", this);
  m_resetBox = new QCheckBox(QStringLiteral("Reset to NMEA upon port closing"), this);
  m_resetBox->setObjectName(QStringLiteral("resetOnClose"));
  m_openButton = new QPushButton(QStringLiteral("Open"), this);
  m_openButton->setObjectName(QStringLiteral("openButton"));
  // As the default button, "Open" is pressed by Enter.
  m_openButton->setDefault(true);
  m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  m_cancelButton->setObjectName(QStringLiteral("cancelButton"));

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("Port:"), this), 0, 0);
  grid->addWidget(m_portList, 0, 1);
  grid->addWidget(m_noPortsNote, 1, 0, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("NMEA Baud Rate:"), this), 2, 0);
  grid->addWidget(m_nmeaBaudList, 2, 1);
  grid->addWidget(new QLabel(QStringLiteral("Binary Baud Rate:"), this), 3, 0);
  grid->addWidget(m_binaryBaudList, 3, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_cancelButton);
  buttons->addStretch(1);
  buttons->addWidget(m_openButton);
  auto* top = new QVBoxLayout(this);
  top->addLayout(grid);
  top->addWidget(m_resetBox);
  top->addStretch(1);
  top->addLayout(buttons);
  // The dialog takes its layout's size and cannot be resized, so it grows or shrinks as the
  // no-ports note shows or hides.
  top->setSizeConstraint(QLayout::SetFixedSize);

  connect(m_openButton, &QPushButton::clicked, this, &COpenPortDlg::accept);
  connect(m_cancelButton, &QPushButton::clicked, this, &COpenPortDlg::reject);
}

void COpenPortDlg::setVisible(bool visible) {
  // Only the step from hidden to shown reinitialises the dialog, so showing it while it is already
  // up keeps the user's edits.
  if (visible && !isVisible()) OnInitDialog();
  QDialog::setVisible(visible);
}

bool COpenPortDlg::UpdateData(bool bSaveAndValidate) {
  if (!bSaveAndValidate) {
    SelectText(m_portList, PortText(g_settings.gpsPort));
    SelectText(m_binaryBaudList, QString::number(g_settings.gpsBaud));
    SelectText(m_nmeaBaudList, QString::number(g_settings.nmeaBaud));
    m_resetBox->setChecked(g_settings.resetOnClose != 0);
    return true;
  }
  // Any list with no selection stops the store before any setting is written.
  if (m_portList->currentIndex() < 0 || m_binaryBaudList->currentIndex() < 0 ||
      m_nmeaBaudList->currentIndex() < 0) {
    ShowMessage(this, QStringLiteral("Please enter all fields."));
    return false;
  }
  g_settings.resetOnClose = m_resetBox->isChecked() ? 1 : 0;
  g_settings.gpsPort = PortFromText(m_portList->currentText());
  g_settings.gpsBaud = m_binaryBaudList->currentText().toInt();
  g_settings.nmeaBaud = m_nmeaBaudList->currentText().toInt();
  return true;
}

void COpenPortDlg::OnInitDialog() {
  // A fresh dialog: empty lists, so this first load selects no entry.
  m_portList->clear();
  m_binaryBaudList->clear();
  m_nmeaBaudList->clear();
  UpdateData(false);
  // The wait cursor is kept until the port list is filled.
  CWaitCursor wait;
  // Read once before filling: only m_openPort is marked, and only while the feed reports its port
  // open; the second predicate marks no port.
  bool portOpen = g_pGpsFeed != nullptr && g_pGpsFeed->m_bPortOpen.load() == 1;
  FillPortList(
      m_portList, m_noPortsNote, [&](int n) { return portOpen && n == m_openPort; },
      [](int) { return false; });
  for (const char* baud : kGpsBauds) m_binaryBaudList->addItem(QLatin1String(baud));
  for (const char* baud : kGpsBauds) m_nmeaBaudList->addItem(QLatin1String(baud));
  // Adding the first item to an empty combo box selects it, so the selection is cleared here to
  // keep that first rate from looking chosen.
  SelectNothing(m_binaryBaudList);
  SelectNothing(m_nmeaBaudList);
  // Now that the lists are full, this selects the saved port and rates.
  UpdateData(false);
  m_portList->setFocus();
}

void COpenPortDlg::accept() {
  if (!UpdateData(true)) return;
  // Any open port is closed first, even if it is the one chosen again.
  if (g_pGpsFeed != nullptr) g_pGpsFeed->ClosePort();
  // Saved before opening, so the choice is kept even if the port fails.
  g_settings.SaveSettings();
  // ERR_COMM stays the result when there is no feed, so a missing feed counts as a failure.
  uint32_t result = ERR_COMM;
  if (g_pGpsFeed != nullptr) {
    CWaitCursor wait;
    result = g_pGpsFeed->OpenPort(g_settings.gpsPort, g_settings.gpsBaud, g_settings.nmeaBaud,
                                  g_settings.resetOnClose);
  }
  // Any nonzero result is a failure: the dialog stays open and m_openPort keeps the port opened
  // before.
  if (result != 0) {
    ShowMessage(this, QStringLiteral("Could not open specified port. ") +
                          PortFailureReason(g_settings.gpsPort));
    return;
  }
  // Recorded only after a successful open.
  m_openPort = g_settings.gpsPort;
  QDialog::accept();
}
