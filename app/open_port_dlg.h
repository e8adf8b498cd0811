// COpenPortDlg: "Open GPS Port". Chooses the receiver's port and its two line
// rates, then opens it through the receiver link. Lives for the whole run.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

class COpenPortDlg : public QDialog {
  Q_OBJECT
 public:
  explicit COpenPortDlg(QWidget* parent = nullptr);

  // Each showing starts like a freshly made dialog: OnInitDialog before it appears.
  void setVisible(bool visible) override;

  int m_openPort = 0;  // the port this dialog opened last

 public slots:
  void accept() override;  // "Open"

 protected:
  // Loads the controls from the settings (false) or stores them (true); a
  // store that fails has told the user and leaves the settings alone.
  bool UpdateData(bool bSaveAndValidate);
  void OnInitDialog();

 private:
  QComboBox* m_portList;        // 1009
  QComboBox* m_nmeaBaudList;    // 1011
  QComboBox* m_binaryBaudList;  // 1010
  QCheckBox* m_resetBox;        // 1054
  QLabel* m_noPortsNote;
  QPushButton* m_openButton;
  QPushButton* m_cancelButton;
};
