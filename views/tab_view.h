// The tab host: CTabView manages pages under a tab bar whose tabs it paints
// itself; CDemoTabView creates the program's five pages.
// (Interface agreed between the frame, the dialogs and the views; the shell
// fills in the implementation.)
#pragma once

#include <QWidget>

class CFeedView;
class CFeedDoc;

constexpr int kPagePosition = 0;
constexpr int kPageSignal = 1;
constexpr int kPageSky = 2;
constexpr int kPageMap = 3;
constexpr int kPageText = 4;

class CDemoTabView;
// Set when the tab host is created; read by the frame, dialogs and views.
extern CDemoTabView* g_pTabView;

// Declared here so dialogs and views can reach pages; defined by the shell:
//   CFeedView* CTabView::GetPage(int index) const;   null when out of range or no view
//   bool CTabView::SelectPage(int index);
//   int CTabView::GetCurrentPage() const;
//   int CTabView::GetPageCount() const;
