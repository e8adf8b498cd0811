/*
 * Counts each message id's arrivals, keeps its most recent arrival times and turns both into table
 * rows and a summary of link faults. OnMessage and SetLinkFaults only record and raise a changed
 * flag; OnSecond calls Refresh at most once per call, and only when that flag is set. ResetHistory
 * clears every count, time and fault and refreshes at once. Rates and ages use the messages' own
 * nanosecond stamps, measured against the newest stamp of any id rather than the clock.
 */
#include "views/messages_panel.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include <cstring>

namespace {

enum Column { kId, kCount, kRate, kLastSeen, kColumns };

// Creates a missing item on first use, right-aligned, enabled but neither selectable nor editable;
// once set, the table owns it.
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

// Text is set only when it differs, so an unchanged cell is not touched on each refresh.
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

void CMessagesPanel::OnMessage(const GpsMessageCopy& message) {
  // Masking to the low byte keeps every id within the 256 entries.
  IdCounts& id = m_ids[message.mid & 0xFF];
  ++id.count;
  id.arrivals.Push(message.timeNs);
  // max keeps an older, out-of-order stamp from moving the newest time back.
  m_newestNs = std::max(m_newestNs, message.timeNs);
  m_bChanged = true;
}

void CMessagesPanel::OnSecond() {
  if (!m_bChanged) return;
  m_bChanged = false;
  Refresh();
}

void CMessagesPanel::ResetHistory() {
  for (IdCounts& id : m_ids) {
    id.count = 0;
    id.arrivals.Clear();
  }
  m_newestNs = 0;
  m_faults = LinkFaults{};
  Refresh();
}

void CMessagesPanel::SetLinkFaults(const LinkFaults& faults) {
  // The faults are stored either way; only a difference marks the panel for the next refresh.
  const bool same =
      std::memcmp(&faults.frames, &m_faults.frames, sizeof faults.frames) == 0 &&
      faults.capture == m_faults.capture && faults.damagedStretches == m_faults.damagedStretches &&
      faults.damagedBytes == m_faults.damagedBytes && faults.lostBytes == m_faults.lostBytes;
  m_faults = faults;
  if (!same) m_bChanged = true;
}

double CMessagesPanel::Rate(uint32_t mid) const {
  const IdCounts& id = m_ids[mid & 0xFF];
  const int n = id.arrivals.Size();
  // With fewer than two arrivals there is no interval; -1 is shown as "-".
  if (n < 2) return -1.0;
  // Arrivals over the time they span: steady for an id that comes rarely.
  const uint64_t span = id.arrivals.Newest() - id.arrivals.At(0);
  if (span == 0) return -1.0;
  // Example: 16 arrivals spanning 15 s give 15 / 15 = 1.0 per second.
  const double rate = (n - 1) / (span / 1e9);
  // An id that stopped coming: its rate falls as the silence grows.
  const double silent = (m_newestNs - id.arrivals.Newest()) / 1e9;
  // Example: at 1.0 per second, 1 s of silence gives 1.0 < 1.5 and keeps 1.0; 3 s gives 3.0 > 1.5
  // and shows 1 / 3, about 0.3.
  return silent * rate > 1.5 ? 1.0 / silent : rate;
}

void CMessagesPanel::Refresh() {
  int rows = 0;
  // Rows follow ascending id and skip ids never seen, so a row's index is not its id.
  for (int mid = 0; mid < kMessageIdCount; ++mid) {
    const IdCounts& id = m_ids[mid];
    if (id.count == 0) continue;
    // The table grows a row at a time; setRowCount after the loop drops rows left from before a
    // reset.
    if (m_pTable->rowCount() <= rows) m_pTable->setRowCount(rows + 1);
    SetText(m_pTable, rows, kId, QString::number(mid));
    SetText(m_pTable, rows, kCount, QString::number(id.count));
    const double rate = Rate(static_cast<uint32_t>(mid));
    SetText(m_pTable, rows, kRate, rate < 0 ? QStringLiteral("-") : QString::number(rate, 'f', 1));
    // The age is measured from the newest message of any id, so that id shows 0.0 s.
    const double ago = (m_newestNs - id.arrivals.Newest()) / 1e9;
    SetText(m_pTable, rows, kLastSeen, QStringLiteral("%1 s").arg(ago, 0, 'f', 1));
    ++rows;
  }
  m_pTable->setRowCount(rows);

  const FrameStats& f = m_faults.frames;
  QString text = QStringLiteral(
                     "Checksum faults: %1   Length faults: %2\n"
                     "End faults: %3   Skipped bytes: %4")
                     .arg(f.badChecksum)
                     .arg(f.badLength)
                     .arg(f.badEnd)
                     .arg(f.skipped);
  // The capture's damage and losses are added only while a capture is the source.
  if (m_faults.capture) {
    text += QStringLiteral("\nDamaged stretches: %1 (%2 bytes)   Lost while recording: %3 bytes")
                .arg(m_faults.damagedStretches)
                .arg(m_faults.damagedBytes)
                .arg(m_faults.lostBytes);
  }
  if (m_pLink->text() != text) m_pLink->setText(text);
}
