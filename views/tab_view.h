// The tab host: CTabView manages pages under a tab bar whose tabs it paints
// itself; CDemoTabView creates the program's five pages.
#pragma once

#include <QBrush>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class CFeedView;
class CFeedDoc;
class CTabBar;
class QPainter;
class QTabBar;

constexpr int kPagePosition = 0;
constexpr int kPageSignal = 1;
constexpr int kPageSky = 2;
constexpr int kPageMap = 3;
constexpr int kPageText = 4;

// Height of the tab row at zoom 1, in pixels.
constexpr int kTabHeight = 20;

class CTabView : public QWidget {
  Q_OBJECT
 public:
  explicit CTabView(QWidget* parent = nullptr);
  ~CTabView() override;

  // Appends a tab and its page (view may be null); the new index, or -1.
  int AddPage(const QString& label, int data, CFeedView* view, bool keepScrollBars);
  // Shows a page without calling the page hooks. False when out of range.
  bool SelectPage(int index);
  CFeedView* GetPage(int index) const;  // null when out of range or no view
  int GetCurrentPage() const;           // -1 when none
  int GetPageCount() const;
  // Lays a page out for a host client area of cx by cy: below the tab row,
  // at (0, rows * h + 4).
  void ResizePage(int index, int cx, int cy);

  // Tab font and height follow Zoom(); the current page is laid out again.
  void ApplyZoom();
  QTabBar* TabBar() const;

  // Calls OnPageRemoved for each page from the last to the first and destroys
  // the views; the tabs stay. Done by the destructor if not before.
  void DestroyPages();

 protected:
  // True: the page's first child (or the page) gets the focus when shown;
  // false: the widget that has the focus now.
  virtual bool OnPageAdded(int index, int data);
  virtual void OnPageActivated(int index, int data);     // after a tab click
  virtual void OnPageDeactivating(int index, int data);  // a tab click leaves this page
  virtual void OnPageRemoved(int index, int data);
  // Paints one tab inside rect; selected is the pressed (current) tab.
  virtual void OnDrawItem(QPainter& painter, int index, const QRect& rect, bool selected);

  void resizeEvent(QResizeEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  friend class CTabBar;
  void OnSelChanging();
  void OnSelChange();
  void LayOut();
  bool IsValid(int index) const { return index >= 0 && index < m_pages.size(); }
  // The focus widget if it lies inside the page, else what was remembered.
  void RememberFocus(int index);

  CTabBar* m_tabBar;
  QPointer<CFeedView> m_lastPage;
  QList<QPointer<CFeedView>> m_pages;
  QList<QPointer<QWidget>> m_focusWindows;
  QList<int> m_pageData;
  bool m_bKeepScrollBars = false;
  bool m_bProgramSelect = false;  // SelectPage is changing the tab: no hooks
  bool m_bPagesDestroyed = false;
};

class CDemoTabView : public CTabView {
  Q_OBJECT
 public:
  CDemoTabView(CFeedDoc* doc, QWidget* parent = nullptr);
  ~CDemoTabView() override;

 protected:
  bool OnPageAdded(int index, int data) override;
  void OnDrawItem(QPainter& painter, int index, const QRect& rect, bool selected) override;

 private:
  void CreatePage(const QString& label, int data, CFeedView* view);

  CFeedDoc* m_pDoc;
};
