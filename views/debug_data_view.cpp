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

int CDebugDataView::TopIndex() const { return m_list->verticalScrollBar()->value(); }

int CDebugDataView::LinesThatFit() const { return m_rcList.height() / ItemHeight(); }

void CDebugDataView::SetTopIndex(int top) {
  // Bring the scroll range up to date first: Qt lays the list out lazily.
  m_list->doItemsLayout();
  m_list->verticalScrollBar()->setValue(top);
}

bool CDebugDataView::RepaintDue() const {
  return !m_lastRepaint.isValid() || m_lastRepaint.elapsed() >= kTextRepaintMs;
}

void CDebugDataView::OnInitialUpdate() {
  m_list->setGeometry(rect());
  m_rcList = QRect(QPoint(0, 0), m_list->maximumViewportSize());
}

void CDebugDataView::OnZoomChanged() {
  ApplyFont();
  if (m_bFollowing) m_list->scrollToBottom();
  update();
}

void CDebugDataView::resizeEvent(QResizeEvent* event) {
  CFeedView::resizeEvent(event);
  m_list->setGeometry(rect());
  m_list->update();
  m_rcList = QRect(QPoint(0, 0), m_list->maximumViewportSize());
  if (m_bFollowing) m_list->scrollToBottom();
}

void CDebugDataView::showEvent(QShowEvent* event) {
  CFeedView::showEvent(event);
  if (m_bFollowing) m_list->scrollToBottom();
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
  m_list->setUpdatesEnabled(false);
  int top = TopIndex();
  if (!text.isEmpty()) {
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
    const int fit = LinesThatFit();
    m_bFollowing = top >= count - fit - 3;
    SetTopIndex(m_bFollowing ? count - 1 : top);
  }
  if (RepaintDue()) {
    m_list->setUpdatesEnabled(true);
    m_list->viewport()->repaint();
    m_lastRepaint.start();
  }
}

void CDebugDataView::OnFeedTimer() {
  if (RepaintDue()) {
    m_list->setUpdatesEnabled(true);
    m_list->viewport()->repaint();
    m_lastRepaint.start();
  }
}
