// CFeedDoc: holds no data; passes every notification on to the pages.
#include "views/feed_doc.h"

#include "views/feed_view.h"

CFeedDoc* g_pFeedDoc = nullptr;

CFeedDoc::CFeedDoc() { g_pFeedDoc = this; }

CFeedDoc::~CFeedDoc() {
  if (g_pFeedDoc == this) g_pFeedDoc = nullptr;
}

void CFeedDoc::AddView(CFeedView* view) {
  if (view != nullptr && !m_views.contains(view)) m_views.append(view);
}

void CFeedDoc::RemoveView(CFeedView* view) { m_views.removeAll(view); }

void CFeedDoc::UpdateAllViews(CFeedView* sender, int hint) {
  // A copy: a view may add or remove views while it updates.
  const QList<CFeedView*> views = m_views;
  for (CFeedView* view : views) {
    if (view != sender && m_views.contains(view)) view->OnUpdate(sender, hint);
  }
}
