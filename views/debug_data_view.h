// CDebugDataView: the "Text" page. Pulls the receiver's development text lines
// out of the feed's ring, one per notification, into a list of the newest 300
// lines that follows the newest line unless the user scrolled up, and repaints
// the list at most about once a second.
#pragma once

#include <QElapsedTimer>
#include <QListWidget>
#include <QRect>
#include <QString>

#include "views/feed_view.h"

class CFeedDoc;

// Something that takes text lines; takes none by default.
class CTextSink {
 public:
  virtual ~CTextSink() = default;
  virtual void AddLine(const QString& text) { (void)text; }
};

// The list itself; a list box that adds nothing of its own.
class CDebugList : public QListWidget {
  Q_OBJECT
 public:
  using QListWidget::QListWidget;
};

constexpr int kTextListLines = 300;
constexpr int kTextRepaintMs = 900;

class CDebugDataView : public CFeedView, public CTextSink {
  Q_OBJECT
 public:
  CDebugDataView(CFeedDoc* doc, int msgId, QWidget* parent);

  void OnInitialUpdate() override;
  void OnUpdate(CFeedView* sender, int hint) override;
  void OnZoomChanged() override;
  void AddLine(const QString& text) override;
  // The frame's one-second tick: shows lines added since the last repaint.
  void OnFeedTimer();

  CDebugList* List() const { return m_list; }
  int TopIndex() const;
  // Whole lines that fit the list's client area.
  int LinesThatFit() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void ApplyFont();
  int ItemHeight() const;
  bool RepaintDue() const;
  void SetTopIndex(int top);

  int m_nMsgId;
  CDebugList* m_list;
  QRect m_rcList;
  QElapsedTimer m_lastRepaint;  // invalid until the first repaint
  // The list showed the newest line after the last add; kept so that a size
  // change, which Qt applies to a hidden page only when it is shown, keeps it so.
  bool m_bFollowing = true;
};
