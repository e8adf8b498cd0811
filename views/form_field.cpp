// CFormField: a read-only text control painted by hand, so that the blanks the
// formats put around a value take their room on screen.
#include "views/form_field.h"

#include <QPainter>
#include <QTextOption>

#include "views/palette.h"

CFormField::CFormField(int id, Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent), m_nId(id), m_alignment(alignment) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CFormField::SetText(const QString& text) {
  if (text == m_text) return;
  m_text = text;
  update();
}

void CFormField::SetDisabled(bool disabled) {
  m_bDisabled = disabled;
  update();
}

QColor CFormField::Background() const { return m_background ? m_background() : colorBackground; }

void CFormField::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Background());
  painter.setFont(font());
  painter.setPen(m_bDisabled ? QColor(128, 128, 128) : colorBlack);
  QTextOption option(m_alignment | Qt::AlignTop);
  option.setWrapMode(QTextOption::NoWrap);
  option.setFlags(QTextOption::IncludeTrailingSpaces);
  painter.setClipRect(rect());
  painter.drawText(QRectF(rect()), m_text, option);
}
