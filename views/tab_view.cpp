// The tab host: pages under a tab row whose tabs the host paints, one page
// shown at a time, each page remembering where its focus was.
#include "views/tab_view.h"

#include <QApplication>
#include <QFont>
#include <QMouseEvent>
#include <QPainter>
#include <QTabBar>

#include "codec/krel.h"
#include "views/feed_doc.h"
#include "views/feed_view.h"
#include "views/map_view.h"
#include "views/palette.h"
#include "views/radar_view.h"
#include "views/signal_view.h"

#include "views/debug_data_view.h"
#include "views/nav_msg_view.h"

namespace {

constexpr int kPageGap = 4;         // between the tab row and the page
constexpr int kTabPadding = 6;      // left and right of a label, at zoom 1
constexpr int kTabFontPixels = 11;  // the handheld's 8-point system font

}  // namespace

// The tab row. Tabs are laid out by QTabBar; the host paints them. A click on
// another tab tells the host before the tab changes, so the page being left
// can keep its focus.
class CTabBar : public QTabBar {
 public:
  explicit CTabBar(CTabView* host) : QTabBar(host), m_host(host) {
    setDrawBase(false);
    setExpanding(false);
    setElideMode(Qt::ElideNone);
    setUsesScrollButtons(true);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  QSize tabSizeHint(int index) const override {
    int width = fontMetrics().horizontalAdvance(tabText(index)) + 2 * kTabPadding * Zoom();
    return QSize(width, kTabHeight * Zoom());
  }
  QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }

  void mousePressEvent(QMouseEvent* event) override {
    int index = tabAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index >= 0 && index != currentIndex())
      m_host->OnSelChanging();
    QTabBar::mousePressEvent(event);
  }

  // The handheld's tab control did not turn pages with a wheel.
  void wheelEvent(QWheelEvent* event) override { event->ignore(); }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    const QColor frame = palette().color(QPalette::Dark);
    const int current = currentIndex();
    int bottom = kTabHeight * Zoom();
    for (int i = 0; i < count(); ++i) {
      QRect r = tabRect(i);
      if (!r.isValid()) continue;
      // The frame first, the host's item drawing inside it.
      painter.setPen(frame);
      painter.drawRect(r.adjusted(0, 0, -1, 0));
      m_host->OnDrawItem(painter, i, r.adjusted(1, 1, -1, 0), i == current);
      bottom = r.bottom();
    }
    // The line under the row, open below the selected tab.
    painter.setPen(frame);
    QRect sel = current >= 0 ? tabRect(current) : QRect();
    if (sel.isValid()) {
      painter.drawLine(0, bottom + 1, sel.left(), bottom + 1);
      painter.drawLine(sel.right(), bottom + 1, width(), bottom + 1);
    } else {
      painter.drawLine(0, bottom + 1, width(), bottom + 1);
    }
  }

 private:
  CTabView* m_host;
};

CTabView::CTabView(QWidget* parent) : QWidget(parent), m_tabBar(new CTabBar(this)) {
  // Takes the focus when the window first gets it, to hand it to the page; a
  // click on the tab row must not take it, or the page would lose its focus.
  setFocusPolicy(Qt::TabFocus);
  connect(m_tabBar, &QTabBar::currentChanged, this, [this](int) {
    if (!m_bProgramSelect) OnSelChange();
  });
  ApplyZoom();
}

CTabView::~CTabView() { DestroyPages(); }

void CTabView::DestroyPages() {
  if (m_bPagesDestroyed) return;
  m_bPagesDestroyed = true;
  for (int i = static_cast<int>(m_pages.size()) - 1; i >= 0; --i) {
    OnPageRemoved(i, m_pageData[i]);
    delete m_pages[i].data();
  }
  m_pages.clear();
  m_focusWindows.clear();
  m_pageData.clear();
  m_lastPage = nullptr;
}

int CTabView::AddPage(const QString& label, int data, CFeedView* view, bool keepScrollBars) {
  m_bKeepScrollBars = keepScrollBars;
  const int index = static_cast<int>(m_pages.size());
  const bool wasProgram = m_bProgramSelect;
  m_bProgramSelect = true;  // the first tab becomes current as it is inserted
  int inserted = m_tabBar->insertTab(index, label);
  m_bProgramSelect = wasProgram;
  if (inserted != index) return -1;
  m_pages.append(view);
  m_pageData.append(data);
  m_focusWindows.append(nullptr);
  if (view != nullptr) {
    view->setParent(this);
    if (width() > 0 && height() > 0) ResizePage(index, width(), height());
    if (OnPageAdded(index, data)) {
      QWidget* first = view->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
      m_focusWindows[index] = first != nullptr ? first : view;
    } else {
      m_focusWindows[index] = QApplication::focusWidget();
    }
    view->setVisible(index == 0);
  }
  return index;
}

bool CTabView::SelectPage(int index) {
  if (index < 0 || index >= GetPageCount()) return false;
  const int current = GetCurrentPage();
  if (index == current) return true;
  if (IsValid(current) && m_pages[current] != nullptr) {
    RememberFocus(current);
    m_pages[current]->hide();
  }
  m_bProgramSelect = true;
  m_tabBar->setCurrentIndex(index);
  m_bProgramSelect = false;
  if (CFeedView* page = GetPage(index)) {
    ResizePage(index, width(), height());
    page->show();
    if (QWidget* focus = m_focusWindows[index]) focus->setFocus();
  }
  return true;
}

CFeedView* CTabView::GetPage(int index) const {
  return IsValid(index) ? m_pages[index].data() : nullptr;
}

int CTabView::GetCurrentPage() const { return m_tabBar->currentIndex(); }

int CTabView::GetPageCount() const { return m_tabBar->count(); }

void CTabView::ResizePage(int index, int cx, int cy) {
  CFeedView* page = GetPage(index);
  if (page == nullptr) return;
  const int rows = 1;  // the tab row never wraps; it scrolls instead
  const int h = m_tabBar->tabRect(index).height();
  const int top = rows * h + kPageGap;
  page->setGeometry(0, top, cx, qMax(0, cy - top));
  // Pages paint their whole area and carry no scroll bars of their own, so
  // keepScrollBars has nothing to remove here.
}

void CTabView::ApplyZoom() {
  QFont font("Arial");
  font.setPixelSize(kTabFontPixels * Zoom());
  m_tabBar->setFont(font);
  LayOut();
  update();
}

QTabBar* CTabView::TabBar() const { return m_tabBar; }

bool CTabView::OnPageAdded(int, int) { return true; }
void CTabView::OnPageActivated(int, int) {}
void CTabView::OnPageDeactivating(int, int) {}
void CTabView::OnPageRemoved(int, int) {}

void CTabView::OnDrawItem(QPainter& painter, int index, const QRect& rect, bool selected) {
  painter.fillRect(rect, selected ? palette().base() : palette().button());
  painter.setPen(palette().color(QPalette::ButtonText));
  painter.drawText(rect, Qt::AlignCenter, m_tabBar->tabText(index));
}

void CTabView::OnSelChanging() {
  const int current = GetCurrentPage();
  if (current < 0) return;
  OnPageDeactivating(current, m_pageData.value(current));
  if (GetPage(current) != nullptr) {
    RememberFocus(current);
    m_lastPage = m_pages[current];
  }
}

void CTabView::OnSelChange() {
  const int index = GetCurrentPage();
  if (index < 0) return;
  if (CFeedView* page = GetPage(index)) {
    ResizePage(index, width(), height());
    page->show();
    if (QWidget* focus = m_focusWindows[index]) focus->setFocus();
  }
  if (m_lastPage != nullptr && m_lastPage != GetPage(index)) m_lastPage->hide();
  m_lastPage = nullptr;
  OnPageActivated(index, m_pageData.value(index));
}

void CTabView::RememberFocus(int index) {
  CFeedView* page = GetPage(index);
  QWidget* focus = QApplication::focusWidget();
  // Focus elsewhere (another window, the tab row) says nothing about the page.
  if (page != nullptr && focus != nullptr && page->isAncestorOf(focus))
    m_focusWindows[index] = focus;
}

void CTabView::LayOut() {
  const int rowHeight = m_tabBar->sizeHint().height();
  m_tabBar->setGeometry(0, 0, width(), rowHeight + kPageGap);
  ResizePage(GetCurrentPage(), width(), height());
}

void CTabView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOut();
}

void CTabView::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  const int current = GetCurrentPage();
  if (IsValid(current) && m_focusWindows[current] != nullptr && m_focusWindows[current] != this)
    m_focusWindows[current]->setFocus();
}

void CTabView::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  RememberFocus(GetCurrentPage());
}

void CTabView::paintEvent(QPaintEvent*) {
  // Shows below a tab without a page.
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
}

// ---------------------------------------------------------------------------

CDemoTabView::CDemoTabView(CFeedDoc* doc, QWidget* parent) : CTabView(parent), m_pDoc(doc) {
  CreatePage("Position", 0, new CNavMsgView(doc, this));
  auto* signal = new CSignalView(doc, this);
  connect(signal, &CSignalView::StatusColourChanged, this, qOverload<>(&QWidget::update));
  CreatePage("Signal", 1, signal);
  CreatePage("Sky", 1, new CRadarView(doc, this));
  CreatePage("Map", 1, new CMapView(doc, this));
  CreatePage("Text", 1, new CDebugDataView(doc, MID_DEV_TEXT, this));
  for (int i = 0; i < GetPageCount(); ++i) {
    if (CFeedView* page = GetPage(i)) page->OnInitialUpdate();
  }
  SelectPage(kPagePosition);
}

CDemoTabView::~CDemoTabView() {
  for (int i = 0; i < GetPageCount(); ++i) {
    if (CFeedView* page = GetPage(i); page != nullptr && m_pDoc != nullptr)
      m_pDoc->RemoveView(page);
  }
  DestroyPages();
}

void CDemoTabView::CreatePage(const QString& label, int data, CFeedView* view) {
  if (view != nullptr) {
    // Where a page stays until the host is first sized.
    const int z = Zoom();
    view->setGeometry(4 * z, 25 * z, 226 * z, 212 * z);
    if (m_pDoc != nullptr) m_pDoc->AddView(view);
  }
  AddPage(label, data, view, false);
}

bool CDemoTabView::OnPageAdded(int, int) { return true; }

void CDemoTabView::OnDrawItem(QPainter& painter, int index, const QRect& rect, bool selected) {
  QColor statusColour = colorYellow;
  QBrush statusBrush = brushRed;
  if (GetPage(kPageSignal) != nullptr) {
    statusColour = ReceiverStatusColour();
    statusBrush = ReceiverStatusBrush();
  }
  QColor textColour = palette().color(QPalette::ButtonText);
  if (selected) {
    if (GetCurrentPage() == kPageSky) {
      painter.fillRect(rect, brushBlack);
      textColour = statusColour;
    } else {
      painter.fillRect(rect, brushBackground);
    }
  } else {
    painter.fillRect(rect.adjusted(0, 0, 0, 2), statusBrush);
  }
  painter.setPen(textColour);
  painter.drawText(rect, Qt::AlignCenter, TabBar()->tabText(index));
}
