// CDebugDataView: the "Text" page.
#include "views/debug_data_view.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cstring>

#include "link/gps_feed.h"
#include "link/relay.h"
#include "views/palette.h"

namespace {

constexpr int kFontPixels = 11;          // 8 points on the handheld's 96-dpi screen
constexpr int kHorizontalExtent = 1024;  // pixels the lines can be scrolled across

// Lines are never selected, focused or hot: plain black text on white.
class CPlainLineDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->state &= ~(QStyle::State_HasFocus | QStyle::State_Selected | QStyle::State_MouseOver);
  }
};

}  // namespace

CDebugDataView::CDebugDataView(CFeedDoc*, int msgId, QWidget* parent)
    : CFeedView(parent), m_nMsgId(msgId), m_list(new CDebugList(this)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  m_list->setSelectionMode(QAbstractItemView::NoSelection);
  m_list->setFrameShape(QFrame::NoFrame);
  m_list->setUniformItemSizes(true);
  m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  m_list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_list->setTextElideMode(Qt::ElideNone);
  m_list->setItemDelegate(new CPlainLineDelegate(m_list));
  QPalette palette = m_list->palette();
  palette.setColor(QPalette::Base, colorBackground);
  palette.setColor(QPalette::Text, colorBlack);
  m_list->setPalette(palette);
  ApplyFont();
  m_list->setGeometry(rect());
  m_list->viewport()->installEventFilter(this);
}

void CDebugDataView::ApplyFont() {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(kFontPixels * Zoom());
  m_list->setFont(font);
  // Every line is as wide as the horizontal extent, so the list scrolls across it.
  const QSize size(kHorizontalExtent * Zoom(), ItemHeight());
  for (int i = 0; i < m_list->count(); ++i) m_list->item(i)->setSizeHint(size);
  m_list->doItemsLayout();
}

int CDebugDataView::ItemHeight() const { return std::max(1, m_list->fontMetrics().height()); }

int CDebugDataView::LinesThatFit() const { return m_rcList.height() / ItemHeight(); }

int CDebugDataView::TopIndex() {
  if (!m_bLaidOut) LayOut();
  return m_list->verticalScrollBar()->value();
}

int CDebugDataView::WantedTop() const {
  // Until the next layout the scroll bar keeps the value last seen, unless the user moves it.
  const int value = m_list->verticalScrollBar()->value();
  if (m_bLaidOut || value != m_nSeenTop) return value;
  const int bottom = std::max(0, m_list->count() - LinesThatFit());
  return m_bFollowing ? bottom : std::clamp(m_nTop, 0, bottom);
}

void CDebugDataView::LayOut() {
  const int top = WantedTop();
  // Qt lays the list out lazily: bring the scroll range up to date first.
  m_list->doItemsLayout();
  QScrollBar* bar = m_list->verticalScrollBar();
  bar->setValue(m_bFollowing ? bar->maximum() : top);
  m_nSeenTop = bar->value();
  m_bLaidOut = true;
}

bool CDebugDataView::RepaintDue() const {
  return !m_lastRepaint.isValid() || m_lastRepaint.elapsed() >= kTextRepaintMs;
}

void CDebugDataView::ShowLines() {
  m_bShowPosted = false;
  if (!m_bLaidOut) LayOut();
  m_list->setUpdatesEnabled(true);
  m_list->viewport()->update();
  // A hidden list paints when it is shown, and ShowLines runs again then.
  m_bPaintPending = isVisible();
  m_lastRepaint.start();
}

void CDebugDataView::PostShowLines() {
  // A hidden page is shown when it is shown again.
  if (m_bShowPosted || !isVisible()) return;
  m_bShowPosted = true;
  QMetaObject::invokeMethod(
      this, [this] { ShowLines(); }, Qt::QueuedConnection);
}

bool CDebugDataView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_list->viewport() && event->type() == QEvent::Paint) m_bPaintPending = false;
  return CFeedView::eventFilter(watched, event);
}

void CDebugDataView::OnInitialUpdate() {
  m_list->setGeometry(rect());
  m_rcList = QRect(QPoint(0, 0), m_list->maximumViewportSize());
}

void CDebugDataView::OnZoomChanged() {
  ApplyFont();
  LayOut();
  update();
}

void CDebugDataView::resizeEvent(QResizeEvent* event) {
  CFeedView::resizeEvent(event);
  m_list->setGeometry(rect());
  m_list->update();
  m_rcList = QRect(QPoint(0, 0), m_list->maximumViewportSize());
  LayOut();
}

void CDebugDataView::showEvent(QShowEvent* event) {
  CFeedView::showEvent(event);
  // What came while the page was hidden, at once.
  LayOut();
  ShowLines();
}

void CDebugDataView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), brushBackground);
}

void CDebugDataView::OnUpdate(CFeedView*, int hint) {
  // Message 10 feeds the ring too.
  if (hint != m_nMsgId && hint != MID_ERROR) return;
  // The line is copied under the data lock into the view's own buffer; the feed's ring is
  // only read.
  char line[kTextRingLineSize];
  bool got = false;
  LockData();
  if (m_nMsgId == MID_DEV_TEXT && g_pGpsFeed != nullptr) {
    if (const char* ring = g_pGpsFeed->NextTextLine()) {
      std::strncpy(line, ring, sizeof line - 1);
      line[sizeof line - 1] = '\0';
      got = true;
    }
  }
  UnlockData();
  if (!got) return;
  QByteArray bytes(line);
  bytes.replace('\r', ' ').replace('\n', ' ');
  AddLine(QString::fromLatin1(bytes));
}

void CDebugDataView::AddLine(const QString& text) {
  if (text.isEmpty()) return;
  // Held back until the next repaint, unless one is under way.
  if (!m_bPaintPending) m_list->setUpdatesEnabled(false);
  int top = WantedTop();
  m_nSeenTop = m_list->verticalScrollBar()->value();
  int count = m_list->count();
  if (count >= kTextListLines) {
    delete m_list->takeItem(0);
    --count;
    top = std::max(0, top - 1);
  }
  auto* item = new QListWidgetItem(text);
  item->setSizeHint(QSize(kHorizontalExtent * Zoom(), ItemHeight()));
  m_list->addItem(item);
  ++count;
  m_bFollowing = top >= count - LinesThatFit() - 3;
  m_nTop = top;
  m_bLaidOut = false;
  if (RepaintDue()) PostShowLines();
}

void CDebugDataView::OnFeedTimer() {
  // Shows the lines held back since the last repaint.
  if (isVisible() && RepaintDue() && (!m_bLaidOut || !m_list->updatesEnabled())) ShowLines();
}
