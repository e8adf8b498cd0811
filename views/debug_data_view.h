// CDebugDataView: the "Text" page. Pulls the receiver's development text lines
// out of the feed's ring, one per notification, into a list of the newest 300
// lines that follows the newest line unless the user scrolled up, and repaints
// the list at most about once a second. A line only goes into the list: the
// list is laid out, scrolled and painted once per repaint, from the event
// loop, never while the notifications are handed out.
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
  // The top line in view; lays out the lines added since the last repaint first.
  int TopIndex();
  // Whole lines that fit the list's client area.
  int LinesThatFit() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ApplyFont();
  int ItemHeight() const;
  bool RepaintDue() const;
  // The top line the list is to show: the user's if they scrolled since the
  // last layout, else the one the added lines call for.
  int WantedTop() const;
  // Lays the list out and scrolls it to the wanted top line.
  void LayOut();
  // Lays out and scrolls, then lets the list paint once.
  void ShowLines();
  void PostShowLines();

  int m_nMsgId;
  CDebugList* m_list;
  QRect m_rcList;
  QElapsedTimer m_lastRepaint;  // invalid until the first repaint
  // The list showed the newest line after the last add; kept so that a size
  // change, which Qt applies to a hidden page only when it is shown, keeps it so.
  bool m_bFollowing = true;
  int m_nTop = 0;              // the wanted top line when not following
  bool m_bLaidOut = true;      // no line added since the last layout
  int m_nSeenTop = 0;          // the scroll bar's value as last set or read: another is the user's
  bool m_bShowPosted = false;  // a ShowLines is queued
  bool m_bPaintPending = false;  // updates on, the list not yet painted
};
