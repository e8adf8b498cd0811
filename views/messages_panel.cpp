#include "views/messages_panel.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "link/gps_session.h"

namespace {

enum Column { kId, kCount, kRate, kLastSeen, kColumns };

QTableWidgetItem* Cell(QTableWidget* table, int row, int column) {
  QTableWidgetItem* item = table->item(row, column);
  if (item == nullptr) {
    item = new QTableWidgetItem();
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    item->setFlags(Qt::ItemIsEnabled);
    table->setItem(row, column, item);
  }
  return item;
}

void SetText(QTableWidget* table, int row, int column, const QString& text) {
  QTableWidgetItem* item = Cell(table, row, column);
  if (item->text() != text) item->setText(text);
}

}  // namespace

CMessagesPanel::CMessagesPanel(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);
  m_pTable = new QTableWidget(0, kColumns, this);
  m_pTable->setObjectName(QStringLiteral("messageTable"));
  m_pTable->setHorizontalHeaderLabels({QStringLiteral("Id"), QStringLiteral("Count"),
                                       QStringLiteral("Rate /s"), QStringLiteral("Last seen")});
  m_pTable->verticalHeader()->setVisible(false);
  m_pTable->verticalHeader()->setDefaultSectionSize(m_pTable->fontMetrics().height() + 4);
  m_pTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // The longest heading keeps its width; the others share what is left.
  m_pTable->horizontalHeader()->setSectionResizeMode(kColumns - 1, QHeaderView::ResizeToContents);
  m_pTable->setSelectionMode(QAbstractItemView::NoSelection);
  m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(m_pTable, 1);
  m_pLink = new QLabel(this);
  m_pLink->setObjectName(QStringLiteral("linkStats"));
  layout->addWidget(m_pLink);
  ResetHistory();
}

void CMessagesPanel::OnGpsData(uint32_t /*mid*/) {
  // The link counts every message itself; the table follows once a second.
}

void CMessagesPanel::OnSecond() {
  GetMessageCounts(m_counts);
  Snapshot& s = m_history[m_nHistoryNext];
  s.atMs = MessageClockMs();
  for (int i = 0; i < kMessageIds; ++i) s.count[i] = m_counts[i].count;
  m_nHistoryNext = (m_nHistoryNext + 1) % (kRateSeconds + 1);
  Refresh();
}

void CMessagesPanel::ResetHistory() {
  GetMessageCounts(m_counts);
  m_resetMs = MessageClockMs();
  for (int i = 0; i < kMessageIds; ++i) {
    m_base[i] = m_counts[i].count;
    // Seen before the reset is as good as not seen.
    m_counts[i].lastSeenMs = -1;
  }
  GetFrameStatsSinceOpen(m_frameBase);
  for (Snapshot& s : m_history) s.atMs = -1;
  m_nHistoryNext = 0;
  Refresh();
}

void CMessagesPanel::Refresh() {
  const int64_t now = MessageClockMs();
  // The oldest snapshot kept, against the newest, gives the rate.
  const Snapshot* oldest = nullptr;
  const Snapshot* newest = nullptr;
  for (int k = 0; k <= kRateSeconds; ++k) {
    const Snapshot& s = m_history[(m_nHistoryNext + k) % (kRateSeconds + 1)];
    if (s.atMs < 0) continue;
    if (oldest == nullptr) oldest = &s;
    newest = &s;
  }
  int rows = 0;
  for (int id = 0; id < kMessageIds; ++id) {
    // The link's counts restart when the port opens: below the base means a new opening.
    if (m_counts[id].count < m_base[id]) m_base[id] = 0;
    const uint32_t count = m_counts[id].count - m_base[id];
    if (count == 0 || m_counts[id].lastSeenMs < m_resetMs) continue;
    if (m_pTable->rowCount() <= rows) m_pTable->setRowCount(rows + 1);
    SetText(m_pTable, rows, kId, QString::number(id));
    SetText(m_pTable, rows, kCount, QString::number(count));
    QString rate = QStringLiteral("-");
    if (oldest != nullptr && newest != oldest && newest->atMs > oldest->atMs &&
        newest->count[id] >= oldest->count[id]) {
      const double seconds = (newest->atMs - oldest->atMs) / 1000.0;
      rate = QString::number((newest->count[id] - oldest->count[id]) / seconds, 'f', 1);
    }
    SetText(m_pTable, rows, kRate, rate);
    const int64_t ago = std::max<int64_t>(0, now - m_counts[id].lastSeenMs);
    SetText(m_pTable, rows, kLastSeen, QStringLiteral("%1 s").arg(ago / 1000.0, 0, 'f', 1));
    ++rows;
  }
  m_pTable->setRowCount(rows);

  FrameStats stats;
  GetFrameStatsSinceOpen(stats);
  // Counters below the base have started again with a new opening.
  if (stats.badChecksum < m_frameBase.badChecksum || stats.badLength < m_frameBase.badLength ||
      stats.badEnd < m_frameBase.badEnd || stats.skipped < m_frameBase.skipped)
    m_frameBase = FrameStats{};
  stats.badChecksum -= m_frameBase.badChecksum;
  stats.badLength -= m_frameBase.badLength;
  stats.badEnd -= m_frameBase.badEnd;
  stats.skipped -= m_frameBase.skipped;
  m_pLink->setText(QStringLiteral("Checksum faults: %1   Length faults: %2\n"
                                  "End faults: %3   Skipped bytes: %4")
                       .arg(stats.badChecksum)
                       .arg(stats.badLength)
                       .arg(stats.badEnd)
                       .arg(stats.skipped));
}
