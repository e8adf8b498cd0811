// CFormField: one borderless read-only text control of a form page. Keeps its
// text exactly (leading and trailing blanks included, as the formats rely on
// them) and paints it on a background that the page chooses at paint time.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>

class CFormField : public QWidget {
 public:
  CFormField(int id, Qt::Alignment alignment, QWidget* parent);

  int Id() const { return m_nId; }
  const QString& Text() const { return m_text; }
  void SetText(const QString& text);
  // Separators are disabled controls: grey text.
  void SetDisabled(bool disabled);
  // Asked on every paint, like a control-colour handler; white when unset.
  void SetBackgroundQuery(std::function<QColor()> query) { m_background = std::move(query); }
  QColor Background() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int m_nId;
  Qt::Alignment m_alignment;
  QString m_text;
  bool m_bDisabled = false;
  std::function<QColor()> m_background;
};
