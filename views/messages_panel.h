// CMessagesPanel: the workbench's "Messages", per message id the count since
// the history started (the port opened, a capture started or moved), the rate
// and how long ago the last came, both in the receiver's time; below, the
// link's faults: the frame receiver's, and while a capture plays the damage
// and losses it holds.
#pragma once

#include <QWidget>
#include <cstdint>

#include "codec/frame.h"
#include "link/gps_feed.h"
#include "views/panel_kit.h"

class QLabel;
class QTableWidget;

constexpr int kMessageIdCount = 256;

class CMessagesPanel : public QWidget {
  Q_OBJECT
 public:
  explicit CMessagesPanel(QWidget* parent = nullptr);
  // Every message, in order.
  void OnMessage(const GpsMessageCopy& message);
  void OnSecond();
  void ResetHistory();

  // The faults since the history started, as the workbench takes them from
  // the port or the capture playing.
  struct LinkFaults {
    FrameStats frames{};            // checksum, length and end faults, bytes skipped
    bool capture = false;           // the figures below are a capture's
    uint64_t damagedStretches = 0;  // met while playing
    uint64_t damagedBytes = 0;
    uint64_t lostBytes = 0;  // missed while recording
  };
  void SetLinkFaults(const LinkFaults& faults);

  // The rate is taken over the last arrivals of an id, up to this many.
  static constexpr int kRateArrivals = 16;

  // What the table shows for `mid`: count, rate per second (negative: none yet).
  uint32_t Count(uint32_t mid) const { return m_ids[mid & 0xFF].count; }
  double Rate(uint32_t mid) const;

  QTableWidget* Table() const { return m_pTable; }
  QLabel* LinkLabel() const { return m_pLink; }

 private:
  struct IdCounts {
    uint32_t count = 0;
    CRing<uint64_t, kRateArrivals> arrivals;  // the times of the newest
  };
  void Refresh();

  IdCounts m_ids[kMessageIdCount];
  uint64_t m_newestNs = 0;  // the time of the newest message of any id
  bool m_bChanged = false;
  LinkFaults m_faults;
  QTableWidget* m_pTable = nullptr;
  QLabel* m_pLink = nullptr;
};
