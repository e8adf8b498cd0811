// CAuxPortDlg: "Set AUX Serial Port". Sets up the relay's port: a physical
// port, the outside virtual port driver's GPS side, or none; can start the
// driver's remover. Lives for the whole run.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>

class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;

class CAuxPortDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAuxPortDlg(QWidget* parent = nullptr);

  // Each showing starts like a freshly made dialog: OnInitDialog before it appears.
  void setVisible(bool visible) override;

  int m_auxOpenPort = 0;     // the relay port this dialog opened; 0 = none
  int m_driverAppPort = -1;  // the virtual driver's ports; -1 = none read
  int m_driverGpsPort = -1;
  // The installed remover, beside this program.
  QString m_removerProgram;

 public slots:
  void accept() override;  // "Set"

 protected:
  bool UpdateData(bool bSaveAndValidate);
  void OnInitDialog();
  void ApplyVisibility();
  void OnUninstall();
  // The driver is gone (or going): the virtual radio is disabled and, if it was
  // selected, "Disable" is selected instead.
  void ForgetDriver();

 private:
  QRadioButton* m_physicalRadio;  // 1013, index 0
  QRadioButton* m_virtualRadio;   // 1076, index 1
  QRadioButton* m_disableRadio;   // 1014, index 2
  QButtonGroup* m_modeGroup;
  QPushButton* m_uninstallButton;  // 1080
  QLabel* m_portLabel;             // 1077
  QComboBox* m_portList;           // 1009
  QLabel* m_noPortsNote;
  QLabel* m_baudLabel;        // 1078
  QComboBox* m_baudList;      // 1010
  QLabel* m_protocolLabel;    // 1079
  QComboBox* m_protocolList;  // 1038
  QPushButton* m_setButton;
  QPushButton* m_cancelButton;
};

// The greeting the virtual driver expects, from the profile (group "Miravo",
// value "Virtual Port Greeting", eight hex digits); the default when absent or unreadable.
void VirtualPortGreeting(uint8_t out[4]);
