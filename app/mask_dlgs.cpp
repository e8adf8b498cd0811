/*
 * Builds the three receiver mask dialogs on a base that moves values between member fields and
 * controls through CDataExchange. A hidden dialog being shown runs OnInitDialog, which loads the
 * fields into the controls and focuses the first edit. "Set" runs accept, which stores the
 * controls with their range checks and stays open when one is refused; otherwise it either reports
 * a playing capture or calls SendMask. Each dialog supplies DoDataExchange with its fields and
 * ranges, and a SendMask that packs the fields into a command record for the global feed.
 */
#include "app/mask_dlgs.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstdint>
#include <initializer_list>

#include "app/data_exchange.h"
#include "app/play_controls.h"
#include "codec/krel.h"
#include "link/gps_feed.h"
#include "link/gps_session.h"

namespace {

// The width is fixed, so the layout never widens the edit; for chars 5 the measured text is six
// zeros, plus 12 pixels.
QLineEdit* MakeEdit(const char* name, int chars, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QLatin1String(name));
  // Wide enough for the longest value the range allows, and a little more.
  edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QString(chars + 1, QLatin1Char('0'))) +
                      12);
  return edit;
}

// The elevation and power dialogs: a two-line prompt, a greyed tracking row
// and a navigation row, each with its unit.
QGridLayout* MakeMaskRows(QWidget* dlg, const QString& prompt, const QString& unit,
                          QLineEdit* trackEdit, QLineEdit* navEdit) {
  // The grid is returned unowned for the caller to add to the dialog's layout; column 3 stays
  // empty and takes the spare width, so the edits keep their fixed size on the left.
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(prompt, dlg), 0, 0, 1, 4);
  auto* trackLabel = new QLabel(QStringLiteral("Tracking:"), dlg);
  auto* trackUnit = new QLabel(unit, dlg);
  grid->addWidget(trackLabel, 1, 0);
  grid->addWidget(trackEdit, 1, 1);
  grid->addWidget(trackUnit, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Navigation:"), dlg), 2, 0);
  grid->addWidget(navEdit, 2, 1);
  grid->addWidget(new QLabel(unit, dlg), 2, 2);
  grid->setColumnStretch(3, 1);
  // The receiver's tracking mask is shown, not set.
  for (QWidget* w : std::initializer_list<QWidget*>{trackLabel, trackEdit, trackUnit})
    w->setEnabled(false);
  return grid;
}

// The link's result is not looked at: a port closed meanwhile just drops it.
void Send(uint32_t mid, const void* record, int32_t length) {
  // With no feed the command is dropped without a word.
  if (g_pGpsFeed != nullptr) g_pGpsFeed->SendCommand(mid, record, length);
}

}  // namespace

CMaskDlg::CMaskDlg(QWidget* parent) : QDialog(parent) {}

// The row is returned for the caller to add; making "Set" the default lets Enter reach accept.
QLayout* CMaskDlg::MakeButtons() {
  auto* set = new QPushButton(QStringLiteral("Set"), this);
  set->setObjectName(QStringLiteral("setButton"));
  set->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  connect(set, &QPushButton::clicked, this, &CMaskDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CMaskDlg::reject);
  auto* row = new QHBoxLayout;
  row->addWidget(cancel);
  row->addStretch(1);
  row->addWidget(set);
  return row;
}

// Only a change from hidden to shown loads the controls, before the window appears, so showing an
// already visible dialog keeps what the user typed.
void CMaskDlg::setVisible(bool visible) {
  if (visible && !isVisible()) OnInitDialog();
  QDialog::setVisible(visible);
}

void CMaskDlg::OnInitDialog() {
  UpdateData(false);
  if (m_firstEdit != nullptr) {
    m_firstEdit->setFocus();
    m_firstEdit->selectAll();
  }
}

bool CMaskDlg::UpdateData(bool bSaveAndValidate) {
  CDataExchange dx(this, bSaveAndValidate);
  DoDataExchange(dx);
  return !dx.Failed();
}

void CMaskDlg::accept() {
  // A refused field leaves the dialog open for correction; the fields are stored even when a
  // capture plays and nothing is sent, and the dialog closes either way.
  if (!UpdateData(true)) return;
  if (GpsIsPlaying())
    SayCapturePlaying(this);
  else
    SendMask();
  QDialog::accept();
}

CElevMaskDlg::CElevMaskDlg(QWidget* parent) : CMaskDlg(parent) {
  setWindowTitle(QStringLiteral("Set Elevation Mask"));
  m_trackEdit = MakeEdit("trackingEdit", 5, this);
  m_navEdit = MakeEdit("navigationEdit", 5, this);
  // The tracking edit is greyed, so the navigation edit takes the focus.
  m_firstEdit = m_navEdit;
  auto* top = new QVBoxLayout(this);
  top->addLayout(MakeMaskRows(
      this, QStringLiteral("Set minimum satellite elevation\nangle to be required for:"),
      QStringLiteral("deg"), m_trackEdit, m_navEdit));
  top->addSpacing(6);
  top->addLayout(MakeButtons());
  top->setSizeConstraint(QLayout::SetFixedSize);
}

void CElevMaskDlg::DoDataExchange(CDataExchange& dx) {
  // Both masks take -20 to 90 degrees, navigation checked first.
  dx.Text(m_navEdit, m_navMask);
  dx.MinMax(m_navEdit, m_navMask, -20.0, 90.0);
  dx.Text(m_trackEdit, m_trackMask);
  dx.MinMax(m_trackEdit, m_trackMask, -20.0, 90.0);
}

void CElevMaskDlg::SendMask() {
  ElevationMaskCmd cmd{};
  // Tenths of a degree, the fraction cut off.
  cmd.trackingMask = static_cast<int16_t>(static_cast<int>(m_trackMask * 10.0));
  cmd.navigationMask = static_cast<int16_t>(static_cast<int>(m_navMask * 10.0));
  Send(MID_ELEVATION_MASK, &cmd, sizeof cmd);
}

CDopMaskDlg::CDopMaskDlg(QWidget* parent) : CMaskDlg(parent) {
  setWindowTitle(QStringLiteral("Set DOP Mask"));
  m_modeGroup = new QButtonGroup(this);
  const char* const texts[] = {"Auto PDOP/HDOP", "Use PDOP only", "Use HDOP only", "Use GDOP only",
                               "Do not use"};
  const char* const names[] = {"autoPdopHdop", "pdopOnly", "hdopOnly", "gdopOnly", "doNotUse"};
  // The four arrays run by button id, which is also the m_dopMode value; modes 0 and 4 have no
  // edit of their own.
  QLineEdit** const thresholds[] = {nullptr, &m_pdopEdit, &m_hdopEdit, &m_gdopEdit, nullptr};
  const char* const editNames[] = {nullptr, "pdopEdit", "hdopEdit", "gdopEdit", nullptr};
  auto* grid = new QGridLayout;
  for (int i = 0; i < 5; ++i) {
    auto* radio = new QRadioButton(QLatin1String(texts[i]), this);
    radio->setObjectName(QLatin1String(names[i]));
    m_modeGroup->addButton(radio, i);
    grid->addWidget(radio, i, 0);
    if (thresholds[i] == nullptr) continue;
    // Made here so the focus moves from each radio to its threshold.
    *thresholds[i] = MakeEdit(editNames[i], 2, this);
    grid->addWidget(new QLabel(QStringLiteral("Threshold:"), this), i, 1, Qt::AlignRight);
    grid->addWidget(*thresholds[i], i, 2);
  }
  grid->setColumnStretch(1, 1);
  // Every click goes through OnModeClicked, which stores and checks the fields before changing the
  // enabling.
  connect(m_modeGroup, &QButtonGroup::idClicked, this, [this] { OnModeClicked(); });
  auto* top = new QVBoxLayout(this);
  top->addLayout(grid);
  top->addSpacing(6);
  top->addLayout(MakeButtons());
  top->setSizeConstraint(QLayout::SetFixedSize);
}

void CDopMaskDlg::DoDataExchange(CDataExchange& dx) {
  // The checked button's id becomes m_dopMode; each threshold then takes 1 to 50, which fits the
  // uint8_t of the command.
  dx.Radio(m_modeGroup, m_dopMode);
  dx.Text(m_gdopEdit, m_gdopMax);
  dx.MinMax(m_gdopEdit, m_gdopMax, 1, 50);
  dx.Text(m_hdopEdit, m_hdopMax);
  dx.MinMax(m_hdopEdit, m_hdopMax, 1, 50);
  dx.Text(m_pdopEdit, m_pdopMax);
  dx.MinMax(m_pdopEdit, m_pdopMax, 1, 50);
}

void CDopMaskDlg::OnInitDialog() {
  // m_firstEdit is never set in this dialog, so the base only loads the controls and the focus
  // goes to the checked radio instead.
  CMaskDlg::OnInitDialog();
  // Every showing starts from the fields, whatever an earlier one left.
  EnableThresholds();
  if (QAbstractButton* checked = m_modeGroup->checkedButton()) checked->setFocus();
}

void CDopMaskDlg::OnModeClicked() {
  // On refusal the button for the mode m_dopMode holds is checked again and the enabling is left
  // as it was.
  if (!UpdateData(true)) {
    if (QAbstractButton* shown = m_modeGroup->button(m_dopMode)) shown->setChecked(true);
    return;
  }
  EnableThresholds();
}

void CDopMaskDlg::EnableThresholds() {
  // Mode 0 enables both PDOP and HDOP; mode 4 greys all three.
  m_pdopEdit->setEnabled(m_dopMode == 0 || m_dopMode == 1);
  m_hdopEdit->setEnabled(m_dopMode == 0 || m_dopMode == 2);
  m_gdopEdit->setEnabled(m_dopMode == 3);
}

void CDopMaskDlg::SendMask() {
  DopMaskCmd cmd{};
  // m_dopMode is 0 to 4 and every threshold 1 to 50, so none of the casts cuts a value; each
  // threshold is sent, whether the mode uses it or not.
  cmd.mode = static_cast<uint8_t>(m_dopMode);
  cmd.gdopThreshold = static_cast<uint8_t>(m_gdopMax);
  cmd.pdopThreshold = static_cast<uint8_t>(m_pdopMax);
  cmd.hdopThreshold = static_cast<uint8_t>(m_hdopMax);
  Send(MID_DOP_MASK, &cmd, sizeof cmd);
}

CPowerMaskDlg::CPowerMaskDlg(QWidget* parent) : CMaskDlg(parent) {
  setWindowTitle(QStringLiteral("Set Power Mask"));
  m_trackEdit = MakeEdit("trackingEdit", 2, this);
  m_navEdit = MakeEdit("navigationEdit", 2, this);
  m_firstEdit = m_navEdit;
  auto* top = new QVBoxLayout(this);
  top->addLayout(
      MakeMaskRows(this, QStringLiteral("Set minimum satellite signal\npower to be required for:"),
                   QStringLiteral("dBHz"), m_trackEdit, m_navEdit));
  top->addSpacing(6);
  top->addLayout(MakeButtons());
  top->setSizeConstraint(QLayout::SetFixedSize);
}

void CPowerMaskDlg::DoDataExchange(CDataExchange& dx) {
  // Both powers take 0 to 50 dB-Hz, so the uint8_t casts in SendMask keep them whole.
  dx.Text(m_trackEdit, m_trackPower);
  dx.MinMax(m_trackEdit, m_trackPower, 0, 50);
  dx.Text(m_navEdit, m_navPower);
  dx.MinMax(m_navEdit, m_navPower, 0, 50);
}

void CPowerMaskDlg::SendMask() {
  PowerMaskCmd cmd{};
  cmd.trackingMask = static_cast<uint8_t>(m_trackPower);
  cmd.navigationMask = static_cast<uint8_t>(m_navPower);
  Send(MID_POWER_MASK, &cmd, sizeof cmd);
}
