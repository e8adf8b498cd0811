/*
 * Sets where the relay sends its data: a physical serial port, the GPS side of an outside virtual
 * port driver whose ports are read from system settings, or nowhere; it can also start that
 * driver's remover. Each showing runs OnInitDialog, which reads the driver's ports, refills the
 * lists and loads g_settings through UpdateData(false). ApplyVisibility then shows only the fields
 * the checked radio needs. Set runs accept, which validates and stores through UpdateData(true),
 * saves the settings, reopens the relay and, for the virtual port, sends the greeting. The virtual
 * radio, the uninstall button and the port list all follow m_driverAppPort and m_driverGpsPort.
 */
#include "app/aux_port_dlg.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>
#include <cstring>

#include "app/message_box.h"
#include "app/port_list.h"
#include "app/wait_cursor.h"
#include "link/relay.h"
#include "link/virtual_port.h"
#include "views/demo_settings.h"

namespace {

// OnInitDialog appends the driver's COM port to the radio's text, so ForgetDriver and OnInitDialog
// set this plain text back.
const char kVirtualText[] = "Enable virtual port";
// Offered in this order; UpdateData(true) stores the chosen text with toInt, so each entry must
// parse as an integer.
const char* const kAuxBauds[] = {"4800", "9600", "19200", "38400", "57600", "115200"};

// auxMode 0 (physical), 2 (virtual), 1 (disabled) <-> radio index 0, 1, 2: the
// same swap both ways.
int SwapModeAndIndex(int value) {
  // The mapping is its own inverse: mode 2 gives index 1 and index 1 gives mode 2, so one function
  // serves both directions. Any other value gives -1.
  switch (value) {
    case 0: return 0;
    case 1: return 2;
    case 2: return 1;
    default: return -1;
  }
}

QLabel* MakeLabel(const char* text, const char* name, QWidget* parent) {
  auto* label = new QLabel(QLatin1String(text), parent);
  label->setObjectName(QLatin1String(name));
  return label;
}

}  // namespace

// The built-in default is copied in before the profile's text, read as Latin-1, goes to
// ParseGreeting.
void VirtualPortGreeting(uint8_t out[4]) {
  std::memcpy(out, kDefaultGreeting, kGreetingSize);
  CProfile profile;
  QByteArray text =
      profile.value(QStringLiteral("Miravo/Virtual Port Greeting")).toString().toLatin1();
  ParseGreeting(text.constData(), out);
}

// The remover's path is fixed at construction: portwipe in the program's own folder.
CAuxPortDlg::CAuxPortDlg(QWidget* parent)
    : QDialog(parent), m_removerProgram(QCoreApplication::applicationDirPath() + "/portwipe") {
  setWindowTitle(QStringLiteral("Set AUX Serial Port"));
  // Made in the order the focus moves through them.
  m_physicalRadio = new QRadioButton(QStringLiteral("Enable physical port"), this);
  m_physicalRadio->setObjectName(QStringLiteral("physicalRadio"));
  m_virtualRadio = new QRadioButton(QLatin1String(kVirtualText), this);
  m_virtualRadio->setObjectName(QStringLiteral("virtualRadio"));
  m_disableRadio = new QRadioButton(QStringLiteral("Disable"), this);
  m_disableRadio->setObjectName(QStringLiteral("disableRadio"));
  m_modeGroup = new QButtonGroup(this);
  // The ids equal the radio indices that SwapModeAndIndex maps to and from auxMode, so checkedId
  // can be passed straight to it.
  m_modeGroup->addButton(m_physicalRadio, 0);
  m_modeGroup->addButton(m_virtualRadio, 1);
  m_modeGroup->addButton(m_disableRadio, 2);
  m_uninstallButton = new QPushButton(QStringLiteral("Uninstall virtual port driver"), this);
  m_uninstallButton->setObjectName(QStringLiteral("uninstallButton"));
  // Not an auto-default, so Enter reaches Set, the default button, rather than uninstalling the
  // driver.
  m_uninstallButton->setAutoDefault(false);
  m_portLabel = MakeLabel("Port:", "portLabel", this);
  m_portList = MakeDialogList("portList", this);
  m_noPortsNote = new QLabel(this);
  m_noPortsNote->setObjectName(QStringLiteral("noPortsNote"));
  m_noPortsNote->setWordWrap(true);
  m_noPortsNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Stays hidden until ApplyVisibility finds text in it while the physical radio is checked.
  m_noPortsNote->hide();
  m_baudLabel = MakeLabel("Baud Rate:", "baudLabel", this);
  m_baudList = MakeDialogList("baudList", this);
  m_protocolLabel = MakeLabel("Protocol:", "protocolLabel", this);
  m_protocolList = MakeDialogList("protocolList", this);
  m_setButton = new QPushButton(QStringLiteral("Set"), this);
  m_setButton->setObjectName(QStringLiteral("setButton"));
  m_setButton->setDefault(true);
  m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  m_cancelButton->setObjectName(QStringLiteral("cancelButton"));

  auto* uninstallRow = new QHBoxLayout;
  uninstallRow->addWidget(m_uninstallButton);
  uninstallRow->addStretch(1);
  auto* grid = new QGridLayout;
  grid->addWidget(m_portLabel, 0, 0);
  grid->addWidget(m_portList, 0, 1);
  grid->addWidget(m_noPortsNote, 1, 0, 1, 2);
  grid->addWidget(m_baudLabel, 2, 0);
  grid->addWidget(m_baudList, 2, 1);
  grid->addWidget(m_protocolLabel, 3, 0);
  grid->addWidget(m_protocolList, 3, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_cancelButton);
  buttons->addStretch(1);
  buttons->addWidget(m_setButton);
  auto* top = new QVBoxLayout(this);
  top->addWidget(m_physicalRadio);
  top->addWidget(m_virtualRadio);
  top->addWidget(m_disableRadio);
  top->addLayout(uninstallRow);
  top->addLayout(grid);
  top->addStretch(1);
  top->addLayout(buttons);
  top->setSizeConstraint(QLayout::SetFixedSize);

  // A click changes only what is shown; nothing reaches g_settings until Set.
  connect(m_modeGroup, &QButtonGroup::idClicked, this, [this](int) { ApplyVisibility(); });
  connect(m_uninstallButton, &QPushButton::clicked, this, &CAuxPortDlg::OnUninstall);
  connect(m_setButton, &QPushButton::clicked, this, &CAuxPortDlg::accept);
  connect(m_cancelButton, &QPushButton::clicked, this, &CAuxPortDlg::reject);
}

void CAuxPortDlg::setVisible(bool visible) {
  // Only a change from hidden to shown initializes, so showing an already visible dialog keeps the
  // user's choices.
  if (visible && !isVisible()) OnInitDialog();
  QDialog::setVisible(visible);
}

bool CAuxPortDlg::UpdateData(bool bSaveAndValidate) {
  if (!bSaveAndValidate) {
    // An auxMode outside 0..2 maps to -1, and QButtonGroup::button(-1) is null.
    QAbstractButton* radio = m_modeGroup->button(SwapModeAndIndex(g_settings.auxMode));
    if (radio != nullptr) {
      radio->setChecked(true);
    } else if (QAbstractButton* checked = m_modeGroup->checkedButton()) {
      // A mode the dialog does not know: no radio selected.
      m_modeGroup->setExclusive(false);
      // An exclusive group will not uncheck its checked button, so exclusivity is lifted around
      // the uncheck.
      checked->setChecked(false);
      m_modeGroup->setExclusive(true);
    }
    // An out-of-range protocol leaves the list as it is; on OnInitDialog's first call the list is
    // empty, so nothing is selected.
    if (g_settings.auxProtocol >= 0 && g_settings.auxProtocol < m_protocolList->count()) {
      m_protocolList->setCurrentIndex(g_settings.auxProtocol);
    }
    SelectText(m_portList, PortText(g_settings.auxPort));
    SelectText(m_baudList, QString::number(g_settings.auxBaud));
    ApplyVisibility();
    return true;
  }
  // The fields the chosen mode uses must be chosen, the others need not be:
  // "Disable" uses none, so a running relay can always be stopped, and the
  // virtual port is the driver's, not one of the list. With no radio
  // selected, all of them.
  const int index = m_modeGroup->checkedId();
  // Worked cases: index 0 (physical) needs port, baud and protocol; 1 (virtual) needs baud and
  // protocol; 2 (Disable) needs none.
  const bool usesPort = index != 1 && index != 2;
  const bool usesLine = index != 2;
  if ((usesPort && m_portList->currentIndex() < 0) ||
      (usesLine && (m_baudList->currentIndex() < 0 || m_protocolList->currentIndex() < 0))) {
    ShowMessage(this, QStringLiteral("Please enter all fields."));
    return false;
  }
  // With no radio checked, auxMode keeps its stored value.
  if (index >= 0) g_settings.auxMode = SwapModeAndIndex(index);
  // A list without a selection keeps the stored value.
  if (m_protocolList->currentIndex() >= 0) g_settings.auxProtocol = m_protocolList->currentIndex();
  if (m_portList->currentIndex() >= 0) g_settings.auxPort = PortFromText(m_portList->currentText());
  if (m_baudList->currentIndex() >= 0) g_settings.auxBaud = m_baudList->currentText().toInt();
  ApplyVisibility();
  return true;
}

void CAuxPortDlg::ForgetDriver() {
  // With both ports at -1, ApplyVisibility disables the uninstall button.
  m_driverAppPort = -1;
  m_driverGpsPort = -1;
  m_virtualRadio->setText(QLatin1String(kVirtualText));
  m_virtualRadio->setEnabled(false);
  // Its port is no choice any more; "Disable" always is.
  if (m_virtualRadio->isChecked()) m_disableRadio->setChecked(true);
  ApplyVisibility();
}

void CAuxPortDlg::ApplyVisibility() {
  int index = m_modeGroup->checkedId();
  // With no radio checked, the fields keep whatever visibility they had.
  if (index >= 0) {
    bool physical = index == 0;
    bool disabled = index == 2;
    m_portList->setVisible(physical);
    m_portLabel->setVisible(physical);
    m_noPortsNote->setVisible(physical && !m_noPortsNote->text().isEmpty());
    for (QWidget* w :
         {static_cast<QWidget*>(m_baudList), static_cast<QWidget*>(m_baudLabel),
          static_cast<QWidget*>(m_protocolList), static_cast<QWidget*>(m_protocolLabel)}) {
      w->setVisible(!disabled);
    }
  }
  // Same rule as driverKnown in OnInitDialog: both ports must have been read.
  m_uninstallButton->setEnabled(m_driverAppPort >= 0 && m_driverGpsPort >= 0);
}

void CAuxPortDlg::OnInitDialog() {
  // A fresh dialog: empty lists, so this first load selects no entry.
  m_portList->clear();
  m_baudList->clear();
  m_protocolList->clear();
  m_virtualRadio->setText(QLatin1String(kVirtualText));
  m_virtualRadio->setEnabled(true);
  // Sets the radio and the visibility at once, before the slower reads; the empty lists take no
  // selection.
  UpdateData(false);
  CWaitCursor wait;
  // The driver's settings, read afresh on every showing.
  m_driverAppPort = -1;
  m_driverGpsPort = -1;
  // A missing or non-integer value leaves ok false and that port at -1.
  QSettings driver(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("Lantrel"),
                   QStringLiteral("Options"));
  bool ok = false;
  int value = driver.value(QStringLiteral("AppPort")).toInt(&ok);
  if (ok) m_driverAppPort = value;
  value = driver.value(QStringLiteral("GPSPort")).toInt(&ok);
  if (ok) m_driverGpsPort = value;
  bool driverKnown = m_driverAppPort >= 0 && m_driverGpsPort >= 0;
  if (!driverKnown) {
    m_virtualRadio->setEnabled(false);
  } else {
    // For example, AppPort 7 gives "Enable virtual port COM7:". The text was reset above, so
    // repeated showings do not stack suffixes.
    m_virtualRadio->setText(
        QStringLiteral("%1 COM%2:").arg(m_virtualRadio->text()).arg(m_driverAppPort));
  }
  // The first test matches the port this dialog left the relay on; the second matches the driver's
  // two ports, and only when both were read.
  FillPortList(
      m_portList, m_noPortsNote, [this](int n) { return n == m_auxOpenPort; },
      [&](int n) { return driverKnown && (n == m_driverAppPort || n == m_driverGpsPort); });
  for (const char* baud : kAuxBauds) m_baudList->addItem(QLatin1String(baud));
  m_protocolList->addItem(QStringLiteral("Krel"));
  m_protocolList->addItem(QStringLiteral("NMEA"));
  // Any selection is cleared before UpdateData(false) picks the stored baud and protocol.
  SelectNothing(m_baudList);
  SelectNothing(m_protocolList);
  // This second load, now that the lists have entries, selects the stored port, baud and protocol.
  UpdateData(false);
  // A virtual port stored while the driver was there, and the driver is gone.
  if (!driverKnown) ForgetDriver();
  if (QAbstractButton* checked = m_modeGroup->checkedButton()) {
    checked->setFocus();
  } else {
    m_physicalRadio->setFocus();
  }
}

void CAuxPortDlg::accept() {
  // Checked before anything stops: a refused Set leaves the relay as it was.
  if (!UpdateData(true)) return;
  // The relay is closed and m_auxOpenPort cleared before reopening, so a failed open leaves no
  // port recorded as open.
  RelayClosePort();
  m_auxOpenPort = 0;
  // The virtual mode relays to the driver's GPS side, not to a port from the list, which
  // UpdateData did not require.
  if (g_settings.auxMode == 2) g_settings.auxPort = m_driverGpsPort;
  // Saved before the open, so the choice is kept even when the port then fails to open.
  g_settings.SaveSettings();
  if (g_settings.auxMode != 1) {
    // The third argument is true for every protocol except index 0, Krel.
    if (RelayOpenPort(g_settings.auxPort, g_settings.auxBaud, g_settings.auxProtocol != 0) != 0) {
      QString reason = PortFailureReason(g_settings.auxPort);
      ShowMessage(this, reason.isEmpty() ? QStringLiteral("Could not open COM port.")
                                         : QStringLiteral("Could not open COM port. ") + reason);
      // On failure the dialog stays open and the relay stays closed.
      return;
    }
    if (g_settings.auxMode == 2) {
      uint8_t greeting[kGreetingSize];
      VirtualPortGreeting(greeting);
      // Under the data lock, so no relayed data go out before the greeting.
      LockData();
      CommWrite(RelayPort(), greeting, kGreetingSize);
      OsSleep(100);
      UnlockData();
    }
    // Recorded so that the next showing's port list can pick out this port.
    m_auxOpenPort = g_settings.auxPort;
  }
  QDialog::accept();
}

void CAuxPortDlg::OnUninstall() {
  const QMessageBox::StandardButton answer = ShowMessageBox(
      this, QMessageBox::NoIcon, QStringLiteral("TorvexDemo"),
      QStringLiteral("Are you sure that you want to disable virtual serial port driver? "
                     "If you click Yes, virtual port driver will be disabled after next "
                     "device reset."),
      QMessageBox::Yes | QMessageBox::No);
  if (answer != QMessageBox::Yes) return;
  // Started detached: the dialog learns only whether the remover started, not how it ends.
  if (!QProcess::startDetached(m_removerProgram, QStringList())) {
    ShowMessage(this, QStringLiteral("Error: could not disable virtual ports."));
    return;
  }
  // The remover takes the driver's settings away; its ports are no longer offered.
  ForgetDriver();
}
