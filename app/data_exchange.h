// CDataExchange: moves values between a dialog's controls and its fields, and
// refuses what does not fit. A refusal shows the program's warning, gives the
// field back the focus with its text selected and stops the rest of the
// exchange, so the dialog stays as it is; the fields the exchange had already
// written get their earlier values back, so a store either takes every field
// or none.
#pragma once

#include <QString>
#include <QVarLengthArray>
#include <utility>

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
  void Store(int& field, int value);
  void Store(double& field, double value);

  QWidget* m_pDlg;
  bool m_bSaveAndValidate;
  bool m_bFailed = false;
  // The fields written so far with the values they had before.
  QVarLengthArray<std::pair<int*, int>, 8> m_intsBefore;
  QVarLengthArray<std::pair<double*, double>, 8> m_doublesBefore;
};

// How a field shows a number (and so how the range messages give the limits):
// all the digits a double holds, an exponent for very small and very large values.
QString NumberText(double value);
