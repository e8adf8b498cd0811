// The receiver setting dialogs: "Set Elevation Mask", "Set DOP Mask" and
// "Set Power Mask". Each sends its one command on "Set". Their values are not
// saved; the frame keeps one of each for the whole run, so the last values
// confirmed are offered again.
#pragma once

#include <QDialog>

class CDataExchange;
class QButtonGroup;
class QLineEdit;
class QPushButton;
class QRadioButton;

// What the three share: loads the controls on every showing, "Set" stores
// them or stays open, then sends.
class CMaskDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CMaskDlg(QWidget* parent);

  void setVisible(bool visible) override;
  // Fields -> controls (false) or controls -> fields with the range checks
  // (true); false when a field was refused.
  bool UpdateData(bool bSaveAndValidate);

 public slots:
  void accept() override;  // "Set"

 protected:
  virtual void DoDataExchange(CDataExchange& dx) = 0;
  virtual void OnInitDialog();
  virtual void SendMask() = 0;
  // "Cancel" on the left, the default "Set" on the right.
  QLayout* MakeButtons();
  // Gets the focus, text selected, when the dialog shows.
  QLineEdit* m_firstEdit = nullptr;
};

class CElevMaskDlg : public CMaskDlg {
  Q_OBJECT
 public:
  explicit CElevMaskDlg(QWidget* parent = nullptr);

  double m_navMask = 7.5;    // degrees
  double m_trackMask = 5.0;  // degrees

 protected:
  void DoDataExchange(CDataExchange& dx) override;
  void SendMask() override;

 private:
  QLineEdit* m_trackEdit;  // 1055, greyed
  QLineEdit* m_navEdit;    // 1056
};

class CDopMaskDlg : public CMaskDlg {
  Q_OBJECT
 public:
  explicit CDopMaskDlg(QWidget* parent = nullptr);

  int m_dopMode = 4;  // 0 auto PDOP/HDOP, 1 PDOP, 2 HDOP, 3 GDOP, 4 none
  int m_gdopMax = 8;
  int m_hdopMax = 8;
  int m_pdopMax = 8;

 protected:
  void DoDataExchange(CDataExchange& dx) override;
  void OnInitDialog() override;
  void SendMask() override;

 private:
  // A mode click: stores the fields, then greys the thresholds the new mode
  // does not use. When the store is refused the click is undone, so the mode
  // shown, the fields and the enabling stay as they were.
  void OnModeClicked();
  // Greys the thresholds that m_dopMode does not use.
  void EnableThresholds();

  QButtonGroup* m_modeGroup;  // 1057 to 1061
  QLineEdit* m_pdopEdit;      // 1062
  QLineEdit* m_hdopEdit;      // 1063
  QLineEdit* m_gdopEdit;      // 1064
};

class CPowerMaskDlg : public CMaskDlg {
  Q_OBJECT
 public:
  explicit CPowerMaskDlg(QWidget* parent = nullptr);

  int m_trackPower = 28;  // dB-Hz
  int m_navPower = 28;

 protected:
  void DoDataExchange(CDataExchange& dx) override;
  void SendMask() override;

 private:
  QLineEdit* m_trackEdit;  // 1063, greyed
  QLineEdit* m_navEdit;    // 1064
};
