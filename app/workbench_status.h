// CWorkbenchStatus: the workbench's status bar, one field per subject: the
// port (or the capture being played), the receiver in words, the age of the
// last fix, the message rate, frame faults, log, recording, AUX relay and
// network clients. Refreshed once a second and when something changes.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>

#include "app/play_controls.h"
#include "link/gps_feed.h"

class QLabel;
class QStatusBar;

class CWorkbenchStatus : public QObject {
  Q_OBJECT
 public:
  enum Field { Port, Receiver, Fix, Rate, Faults, Log, Capture, Aux, Network, kFieldCount };

  // What is being recorded, as the status bar shows it.
  struct Recording {
    QString path;            // empty: nothing recorded and nothing to tell
    uint64_t bytesLost = 0;  // reads dropped because the disk fell behind
    QString stoppedBy;       // why it stopped early; empty while it runs
  };

  explicit CWorkbenchStatus(QStatusBar* bar);

  // Every message: counts it and notes a fix.
  void OnGpsMessage(const GpsMessageCopy& message);
  // Sets every field's text from the store, the link and the settings;
  // `second`: the refresh timer's, which also takes the message rate.
  void Refresh(bool second);

  void SetPlaying(const CPlayControls::Info& info);
  void ClearPlaying();
  // What the receiver field says while a capture plays but does not move on
  // (paused, at its end, or without records); empty while it moves.
  static QString PlayingState(const CPlayControls::Info& info);
  void SetRecording(const Recording& recording);

  QString Text(Field field) const;
  // The fix field's warning: more than two seconds without a fix while the port is open.
  bool FixIsLate() const { return m_bFixLate; }
  QLabel* Label(Field field) const { return m_labels[field]; }

 private:
  QString PortText() const;
  QString ReceiverText(bool portOpen, uint32_t now) const;
  QString FixText(bool portOpen, uint32_t now);
  QString FaultsText(bool portOpen);
  QString LogText() const;
  QString CaptureText() const;
  QString AuxText() const;
  QString NetworkText() const;
  void Show(Field field, const QString& text);

  QLabel* m_labels[kFieldCount] = {};
  bool m_bWasOpen = false;
  uint32_t m_openedAt = 0;   // ticks when the port was seen to open
  uint32_t m_lastData = 0;   // ticks of the last notification
  bool m_bDataSeen = false;  // a notification since the port opened
  uint32_t m_lastFix = 0;    // ticks of the last navigation message with a fix
  bool m_bFixSeen = false;
  bool m_bFixLate = false;
  uint32_t m_messages = 0;  // notifications since the last refresh
  uint32_t m_lastRefresh = 0;
  bool m_bRefreshed = false;
  double m_rate = 0.0;
  bool m_bPlaying = false;
  CPlayControls::Info m_playing;
  Recording m_recording;
};
