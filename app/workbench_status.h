// CWorkbenchStatus: the workbench's status bar, one field per subject: the
// port (or the capture being played), the receiver in words, the age of the
// last fix, the message rate, frame faults, log, recording, AUX relay,
// network clients, the metrics endpoint and the MQTT broker. Refreshed once
// a second and when something changes. A field short of room is cut with an
// ellipsis rather than widen the window; its tooltip has it whole.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "app/net_serve.h"

#include <cstdint>

#include "app/play_controls.h"
#include "link/gps_feed.h"
#include "link/mqtt_publisher.h"

class QLabel;
class QStatusBar;
class NetHub;

class CWorkbenchStatus : public QObject {
  Q_OBJECT
 public:
  enum Field {
    Port,
    Receiver,
    Fix,
    Rate,
    Faults,
    Log,
    Capture,
    Aux,
    Network,
    Metrics,
    Broker,
    kFieldCount
  };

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
  // The remembered network servers as they started, and their hub (which
  // outlives the window, or the next call); none: the field is hidden.
  void SetNetworkServers(const QList<ServedServer>& servers, const NetHub* hub = nullptr);
  // The metrics endpoint as it started (its address and why it does not
  // listen, if so); an empty spec: none, the field is hidden.
  void SetMetricsEndpoint(const ServedServer& endpoint);
  // The MQTT publisher and the address it publishes to; `problem`: why it
  // does not publish. No address: the field is hidden.
  void SetPublisher(const MqttPublisher* publisher, const QString& url, const QString& problem);

  QString Text(Field field) const;
  // The fix field's warning: more than two seconds without a fix while the port is open.
  bool FixIsLate() const { return m_bFixLate; }
  QLabel* Label(Field field) const { return m_labels[field]; }

 protected:
  // The bar's resizing shares its room out again.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Caps the fields' widths so that they fit the bar: the longest are cut first.
  void FitFields();
  QString PortText() const;
  QString ReceiverText(bool portOpen, uint32_t now) const;
  QString FixText(bool portOpen, uint32_t now);
  QString FaultsText(bool portOpen);
  QString LogText() const;
  QString CaptureText() const;
  QString AuxText() const;
  QString PortTip() const;
  // Also notes whether a server does not listen (the warning colour).
  QString NetworkText();
  QString NetworkTip() const;
  // Also notes whether the broker is away or publishing failed (the warning colour).
  QString BrokerText();
  QString BrokerTip() const;
  // The port the user opened hung up and no data has come since.
  bool ConnectionLost() const;
  // The field in the warning colour, or not.
  void Warn(Field field, bool on);
  // `tip`: the field's tooltip; empty: the text itself, whole.
  void Show(Field field, const QString& text, const QString& tip = QString());

  QStatusBar* m_bar = nullptr;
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
  QList<ServedServer> m_servers;
  const NetHub* m_hub = nullptr;
  bool m_bNetworkTrouble = false;  // a remembered server does not listen
  ServedServer m_metrics;
  const MqttPublisher* m_publisher = nullptr;
  QString m_publishUrl;
  QString m_publishProblem;
  bool m_bBrokerTrouble = false;  // the broker is away, or publishing could not start
};
