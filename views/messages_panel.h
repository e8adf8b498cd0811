// CMessagesPanel: the workbench's "Messages", per message id the count since
// the port opened, the rate over the last few seconds and how long ago the
// last came; below, the link's frame faults since the port opened.
#pragma once

#include <QWidget>
#include <cstdint>

#include "link/message_counts.h"

class QLabel;
class QTableWidget;

class CMessagesPanel : public QWidget {
  Q_OBJECT
 public:
  explicit CMessagesPanel(QWidget* parent = nullptr);
  void OnGpsData(uint32_t mid);
  void OnSecond();
  void ResetHistory();

  static constexpr int kRateSeconds = 5;  // the rate is taken over this many seconds

  QTableWidget* Table() const { return m_pTable; }
  QLabel* LinkLabel() const { return m_pLink; }

 private:
  struct Snapshot {
    int64_t atMs = -1;
    uint32_t count[kMessageIds] = {};
  };
  void Refresh();

  MessageCount m_counts[kMessageIds];
  // What the counts were over the last seconds, the oldest first out.
  Snapshot m_history[kRateSeconds + 1];
  int m_nHistoryNext = 0;
  // Counts at the last reset: a reset shows what came after it.
  uint32_t m_base[kMessageIds] = {};
  int64_t m_resetMs = -1;
  FrameStats m_frameBase{};
  QTableWidget* m_pTable = nullptr;
  QLabel* m_pLink = nullptr;
};
