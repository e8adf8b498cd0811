#include "app/data_exchange.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLineEdit>
#include <QLocale>
#include <QString>
#include <cmath>
#include <limits>

#include "app/message_box.h"

namespace {

// Blanks around the digits are allowed, anything else is not (no separators,
// no exponent, no other base).
bool ParseInt(const QString& text, int& value) {
  bool ok = false;
  const qlonglong v = text.trimmed().toLongLong(&ok);
  if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    return false;
  value = static_cast<int>(v);
  return true;
}

bool ParseDouble(const QString& text, double& value) {
  bool ok = false;
  // The C locale: a point, whatever the desktop's language. A comma is
  // neither a decimal point nor a thousands separator here: "0,050" would
  // otherwise be fifty. An exponent is taken ("1e3"): the fields show very
  // small values that way themselves.
  QLocale c = QLocale::c();
  c.setNumberOptions(QLocale::RejectGroupSeparator);
  const double v = c.toDouble(text.trimmed(), &ok);
  // A field holds a finite number; "inf" or "nan" would pass every range test.
  if (!ok || !std::isfinite(v)) return false;
  value = v;
  return true;
}

}  // namespace

QString NumberText(double value) {
  // All the digits a double holds, without trailing zeros.
  return QString::number(value, 'g', std::numeric_limits<double>::digits10);
}

void CDataExchange::Store(int& field, int value) {
  m_intsBefore.append({&field, field});
  field = value;
}

void CDataExchange::Store(double& field, double value) {
  m_doublesBefore.append({&field, field});
  field = value;
}

void CDataExchange::Fail(QLineEdit* edit, const QString& message) {
  m_bFailed = true;
  // Nothing of a refused store stays, not even while the message is up. Undone
  // newest first, so a field written twice ends at the value it started with.
  for (auto it = m_intsBefore.rbegin(); it != m_intsBefore.rend(); ++it) *it->first = it->second;
  for (auto it = m_doublesBefore.rbegin(); it != m_doublesBefore.rend(); ++it)
    *it->first = it->second;
  m_intsBefore.clear();
  m_doublesBefore.clear();
  ShowMessageBox(m_pDlg, QMessageBox::Warning, QStringLiteral("TorvexDemo"), message);
  edit->setFocus(Qt::OtherFocusReason);
  edit->selectAll();
}

void CDataExchange::Text(QLineEdit* edit, int& value) {
  if (m_bFailed) return;
  if (!m_bSaveAndValidate) {
    edit->setText(QString::number(value));
    return;
  }
  int parsed = 0;
  if (ParseInt(edit->text(), parsed)) {
    Store(value, parsed);
  } else {
    Fail(edit, QStringLiteral("Please enter an integer."));
  }
}

void CDataExchange::Text(QLineEdit* edit, double& value) {
  if (m_bFailed) return;
  if (!m_bSaveAndValidate) {
    edit->setText(NumberText(value));
    return;
  }
  double parsed = 0.0;
  if (ParseDouble(edit->text(), parsed)) {
    Store(value, parsed);
  } else {
    Fail(edit, QStringLiteral("Please enter a number."));
  }
}

void CDataExchange::Radio(QButtonGroup* group, int& value) {
  if (m_bFailed) return;
  const QList<QAbstractButton*> buttons = group->buttons();
  if (!m_bSaveAndValidate) {
    for (int i = 0; i < buttons.size(); ++i) buttons[i]->setChecked(i == value);
    // An exclusive group keeps one button checked; none is wanted here.
    if (value < 0 || value >= buttons.size()) {
      group->setExclusive(false);
      for (QAbstractButton* b : buttons) b->setChecked(false);
      group->setExclusive(true);
    }
    return;
  }
  int checked = -1;
  for (int i = 0; i < buttons.size(); ++i)
    if (buttons[i]->isChecked()) checked = i;
  Store(value, checked);
}

void CDataExchange::MinMax(QLineEdit* edit, int value, int minVal, int maxVal) {
  if (m_bFailed || !m_bSaveAndValidate) return;
  if (value < minVal || value > maxVal)
    Fail(edit,
         QStringLiteral("Please enter an integer between %1 and %2.").arg(minVal).arg(maxVal));
}

void CDataExchange::MinMax(QLineEdit* edit, double value, double minVal, double maxVal) {
  if (m_bFailed || !m_bSaveAndValidate) return;
  if (!(value >= minVal && value <= maxVal))
    Fail(edit, QStringLiteral("Please enter a number between %1 and %2.")
                   .arg(NumberText(minVal), NumberText(maxVal)));
}
