// CFeedDoc: the hub through which the frame tells every page to repaint.
#pragma once

#include <QList>
#include <QObject>

class CFeedView;

class CFeedDoc : public QObject {
  Q_OBJECT
 public:
  CFeedDoc();
  ~CFeedDoc() override;
  void AddView(CFeedView* view);
  void RemoveView(CFeedView* view);
  // Calls OnUpdate(sender, hint) of every view but the sender.
  void UpdateAllViews(CFeedView* sender, int hint);

 private:
  QList<CFeedView*> m_views;
};

// Set when the document is created; cleared only if that document goes.
extern CFeedDoc* g_pFeedDoc;
