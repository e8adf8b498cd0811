// CDataExchange: moves values between a dialog's controls and its fields, and
// refuses what does not fit. A refusal shows the program's warning, gives the
// field back the focus with its text selected and stops the rest of the
// exchange, so the dialog stays as it is.
#pragma once

#include <QString>

class QButtonGroup;
class QLineEdit;
class QWidget;

class CDataExchange {
 public:
  CDataExchange(QWidget* dlg, bool bSaveAndValidate)
      : m_pDlg(dlg), m_bSaveAndValidate(bSaveAndValidate) {}

  // A field that fails stops the exchange: every later call does nothing.
  bool Failed() const { return m_bFailed; }

  void Text(QLineEdit* edit, int& value);
  void Text(QLineEdit* edit, double& value);
  // The position of the checked button in the group's order, -1 for none.
  void Radio(QButtonGroup* group, int& value);
  // Checked only when storing, against the value the last Text call stored.
  void MinMax(QLineEdit* edit, int value, int minVal, int maxVal);
  void MinMax(QLineEdit* edit, double value, double minVal, double maxVal);

 private:
  void Fail(QLineEdit* edit, const QString& message);

  QWidget* m_pDlg;
  bool m_bSaveAndValidate;
  bool m_bFailed = false;
};

// How a field shows a number (and so how the range messages give the limits).
QString NumberText(double value);
