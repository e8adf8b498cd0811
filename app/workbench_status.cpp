// The status bar's fields. The receiver's state in words follows the colour
// the Signal page gives the tabs, so words and colour always agree.
#include "app/workbench_status.h"

#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QSizeGrip>
#include <QStatusBar>
#include <QStyle>

#include <algorithm>

#include "codec/krel.h"
#include "link/comm_port.h"
#include "link/gps_feed.h"
#include "link/gps_session.h"
#include "link/message_counts.h"
#include "link/net_server.h"
#include "link/port_config.h"
#include "link/relay.h"
#include "link/tcp_port.h"
#include "views/demo_settings.h"
#include "views/palette.h"
#include "views/signal_view.h"

namespace {

// With no fix for this long while the port is open or a capture plays, the Fix field turns amber.
constexpr uint32_t kFixLateMs = 2000;
// Without a notification this long, the receiver is said to send nothing.
constexpr uint32_t kQuietMs = 2000;
const char kAmber[] = "color: rgb(200, 120, 0);";

// Truncates to whole seconds: 2999 ms gives "2".
QString Seconds(uint32_t ms) { return QString::number(ms / 1000); }

// For example, 1023 gives "1023 bytes", 1536 gives "1.5 KB" and 3145728 gives "3.0 MB".
QString Size(qint64 bytes) {
  if (bytes < 1024) return QString("%1 bytes").arg(bytes);
  if (bytes < 1024 * 1024) return QString("%1 KB").arg(bytes / 1024.0, 0, 'f', 1);
  return QString("%1 MB").arg(bytes / (1024.0 * 1024.0), 0, 'f', 1);
}

bool PortOpen() { return g_pGpsFeed != nullptr && g_pGpsFeed->m_bPortOpen != 0; }

// Since the port opened: the link keeps the counters' starting point.
uint64_t FrameFaultsSinceOpen() {
  FrameStats stats{};
  GetFrameStatsSinceOpen(stats);
  return stats.badChecksum + stats.badLength + stats.badEnd;
}

// "tcp://HOST:PORT" when COM<n> is a TCP bridge's entry, else empty.
QString BridgeOf(int portNumber) {
  char path[512];
  char host[kTcpHostSize];
  int port = 0;
  if (!CommPortLinkPath(portNumber, path, sizeof path) ||
      !CommReadTcpBridge(path, host, sizeof host, port))
    return QString();
  const QString name = QString::fromUtf8(host);
  return QStringLiteral("tcp://%1:%2")
      .arg(name.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(name) : name)
      .arg(port);
}

// A field that never widens the window: short of room it shows the start of
// its text and an ellipsis; the whole text is in its tooltip.
class ElidingLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // The minimum width is capped at "Abc…" plus margins, so the bar's layout may shrink the field
  // to a few letters.
  QSize minimumSizeHint() const override {
    QSize size = QLabel::minimumSizeHint();
    const int few = fontMetrics().horizontalAdvance(QStringLiteral("Abc\u2026")) +
                    contentsMargins().left() + contentsMargins().right() + 2 * margin();
    size.setWidth(std::min(size.width(), few));
    return size;
  }

 protected:
  // The label draws its own text, elided to the area left inside the margins and aligned as the
  // label is.
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(), isEnabled(), shown, foregroundRole());
  }
};

}  // namespace

CWorkbenchStatus::CWorkbenchStatus(QStatusBar* bar) : QObject(bar), m_bar(bar) {
  // There is one ElidingLabel per entry of m_labels, added to the bar in that order.
  for (QLabel*& label : m_labels) {
    label = new ElidingLabel(bar);
    bar->addWidget(label);
  }
  // Each resize of the bar shares the room out again.
  bar->installEventFilter(this);
  Refresh(false);
  // Refresh never touches Metrics; an empty endpoint here hides that field until one is set.
  SetMetricsEndpoint(ServedServer{});
}

bool CWorkbenchStatus::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_bar && event->type() == QEvent::Resize) FitFields();
  return QObject::eventFilter(watched, event);
}

void CWorkbenchStatus::FitFields() {
  // The room the fields share: the bar less its margins, size grip and gaps
  // (a few pixels to spare, as the bar's own layout may differ a little).
  QList<QLabel*> shown;
  for (QLabel* label : m_labels)
    if (!label->isHidden()) shown.append(label);
  if (shown.isEmpty()) return;
  constexpr int kGap = 6;
  constexpr int kMargins = 8;
  const QSizeGrip* grip = m_bar->findChild<QSizeGrip*>();
  const int gripWidth = grip != nullptr && grip->isVisible() ? grip->sizeHint().width() + kGap : 0;
  // The gap is counted once per shown field. The result may be negative in a very narrow bar.
  int room =
      m_bar->contentsRect().width() - kMargins - gripWidth - kGap * static_cast<int>(shown.size());
  // The longest are cut first, each to the same width; the short ones stay whole.
  QList<int> wanted;
  for (QLabel* label : shown) wanted.append(label->sizeHint().width());
  QList<int> order = wanted;
  std::sort(order.begin(), order.end());
  // When everything fits, the cap stays at QWIDGETSIZE_MAX, which lifts limits left by an earlier
  // narrower bar.
  int cap = QWIDGETSIZE_MAX;
  // Fields are taken shortest first; whole fields are paid for until the rest cannot all fit. For
  // room 300 and wants 50, 120, 200: 50×3 fits (room 250), 120×2 fits (room 130), 200×1 does not,
  // so the cap is 130.
  for (int i = 0; i < order.size(); ++i) {
    const int left = static_cast<int>(order.size()) - i;
    if (order[i] * left > room) {
      // Clamped at 0 when the room has gone negative.
      cap = std::max(room / left, 0);
      break;
    }
    room -= order[i];
  }
  for (QLabel* label : shown)
    if (label->maximumWidth() != cap) label->setMaximumWidth(cap);
}

void CWorkbenchStatus::OnGpsMessage(const GpsMessageCopy& message) {
  const uint32_t now = ReceiverStatusTicks();
  ++m_messages;
  m_lastData = now;
  m_bDataSeen = true;
  // Only a NAV message whose fix type is not NAV_FIX_NONE counts as a fix.
  if (message.mid == MID_NAV && NavFixType(message.nav.mode1) != NAV_FIX_NONE) {
    m_lastFix = now;
    m_bFixSeen = true;
  }
}

void CWorkbenchStatus::Refresh(bool second) {
  const uint32_t now = ReceiverStatusTicks();
  const bool open = PortOpen();
  // When the port opens, "no data" time counts from the opening, not from data seen before an
  // earlier close. The fix time is not reset.
  if (open && !m_bWasOpen) {
    m_openedAt = now;
    m_bDataSeen = false;
  }
  m_bWasOpen = open;
  if (second) {
    // Messages per second since the last one-second refresh. For example, 25 messages over 1000 ms
    // gives 25. The unsigned difference stays right across a tick wraparound. The first refresh
    // only starts the count.
    if (m_bRefreshed && now != m_lastRefresh)
      m_rate = m_messages * 1000.0 / static_cast<uint32_t>(now - m_lastRefresh);
    m_messages = 0;
    m_lastRefresh = now;
    m_bRefreshed = true;
  }

  Show(Port, PortText(), PortTip());
  Show(Receiver, ReceiverText(open, now));
  Show(Fix, FixText(open, now));
  Show(Rate, open || m_bPlaying ? QString("%1 msg/s").arg(qRound(m_rate)) : QString());
  Show(Faults, FaultsText(open));
  Show(Log, LogText());
  Show(Capture, CaptureText());
  Show(Aux, AuxText());
  Show(Network, NetworkText(), NetworkTip());
  Show(Broker, BrokerText(), BrokerTip());
  m_labels[Fix]->setStyleSheet(m_bFixLate ? kAmber : "");
  Warn(Port, ConnectionLost());
  Warn(Network, m_bNetworkTrouble);
  Warn(Broker, m_bBrokerTrouble);
}

QString CWorkbenchStatus::Text(Field field) const { return m_labels[field]->text(); }

void CWorkbenchStatus::Show(Field field, const QString& text, const QString& tip) {
  m_labels[field]->setText(text);
  // The tooltip falls back to the text, so an elided field still shows its whole text there. Empty
  // text hides the field.
  m_labels[field]->setToolTip(tip.isEmpty() ? text : tip);
  m_labels[field]->setVisible(!text.isEmpty());
  FitFields();
}

void CWorkbenchStatus::Warn(Field field, bool on) {
  // A style sheet set again re-polishes the label: only on a change.
  const QString sheet = on ? kAmber : "";
  if (m_labels[field]->styleSheet() != sheet) m_labels[field]->setStyleSheet(sheet);
}

bool CWorkbenchStatus::ConnectionLost() const {
  // While a capture plays, the port's link state is not reported.
  return !m_bPlaying && PortOpen() && GpsConnectionLost();
}

void CWorkbenchStatus::SetPlaying(const CPlayControls::Info& info) {
  m_bPlaying = true;
  m_playing = info;
  Show(Port, PortText());
  // While playing, the Receiver field tells the capture's state instead of the port's.
  Show(Receiver, ReceiverText(PortOpen(), ReceiverStatusTicks()));
}

void CWorkbenchStatus::ClearPlaying() {
  m_bPlaying = false;
  Show(Port, PortText());
}

// Empty while playing normally, so ReceiverText goes on to the words for the colour.
QString CWorkbenchStatus::PlayingState(const CPlayControls::Info& info) {
  if (!info.playing) return QString();
  if (info.ended && info.records == 0) return "Capture holds no records";
  const QString at = CPlayControls::FormatTime(info.positionNs);
  if (info.ended) return QString("End of capture at %1").arg(at);
  if (info.paused) return QString("Paused at %1").arg(at);
  return QString();
}

void CWorkbenchStatus::SetRecording(const Recording& recording) {
  m_recording = recording;
  Show(Capture, CaptureText());
}

QString CWorkbenchStatus::PortText() const {
  if (m_bPlaying) {
    // A speed of 0 or less is shown as "max"; speed 2 gives "2x".
    const QString speed =
        m_playing.speed > 0 ? QString("%1x").arg(m_playing.speed) : QString("max");
    return QString("Playing %1 at %2, %3")
        .arg(QFileInfo(m_playing.file).fileName(), CPlayControls::FormatTime(m_playing.positionNs),
             speed);
  }
  if (!PortOpen()) return "GPS port closed";
  // A bridge's line rate is set at the bridge: the address is what tells it.
  const QString bridge = BridgeOf(g_settings.gpsPort);
  const QString port = bridge.isEmpty() ? QString("COM%1 %2 baud (NMEA %3)")
                                              .arg(g_settings.gpsPort)
                                              .arg(g_settings.gpsBaud)
                                              .arg(g_settings.nmeaBaud)
                                        : QString("COM%1 %2").arg(g_settings.gpsPort).arg(bridge);
  // The news first: it is what a narrow window must still show.
  if (ConnectionLost()) return "Connection lost, reconnecting to " + port;
  return port;
}

QString CWorkbenchStatus::PortTip() const {
  if (m_bPlaying || !PortOpen()) return QString();
  const QString text = PortText();
  const QString bridge = BridgeOf(g_settings.gpsPort);
  QString tip = text;
  if (!bridge.isEmpty())
    tip += QString("\nCOM%1 is a TCP bridge at %2; its line rate is set at the bridge.")
               .arg(g_settings.gpsPort)
               .arg(bridge);
  if (ConnectionLost())
    tip +=
        "\nThe link hung up (the bridge went away or the device was unplugged). It is "
        "opened again every few seconds; this clears once data flows. Check the bridge or "
        "the cable, or close the port.";
  return tip;
}

QString CWorkbenchStatus::ReceiverText(bool portOpen, uint32_t now) const {
  if (!portOpen && !m_bPlaying) return "Port closed";
  if (m_bPlaying) {
    const QString state = PlayingState(m_playing);
    if (!state.isEmpty()) return state;
  }
  // Time is measured from the last data, or from the opening if none has come since.
  const uint32_t since = now - (m_bDataSeen ? m_lastData : m_openedAt);
  const QColor colour = ReceiverStatusColour();
  // Quiet for 4500 ms with a yellow or red colour gives "No data for 4 s". Green and blue are
  // never called quiet.
  if (since >= kQuietMs && (colour == colorYellow || colour == colorRed))
    return QString("No data for %1 s").arg(Seconds(since));
  if (colour == colorGreen) return "Navigating";
  if (colour == colorBlue) return "Tracking without a fix";
  if (colour == colorYellow) return "No tracking data";
  return "Searching";
}

QString CWorkbenchStatus::FixText(bool portOpen, uint32_t now) {
  const bool live = portOpen || m_bPlaying;
  const uint32_t since = now - (m_bFixSeen ? m_lastFix : m_openedAt);
  // Non-const because it sets m_bFixLate: the port is open or a capture plays, and no fix came
  // within kFixLateMs.
  m_bFixLate = live && since >= kFixLateMs;
  // If no fix has been seen, the field shows "No fix" while live and is hidden otherwise.
  if (!m_bFixSeen) return live ? "No fix" : QString();
  return QString("Fix %1 s ago").arg(Seconds(now - m_lastFix));
}

QString CWorkbenchStatus::FaultsText(bool portOpen) {
  if (m_bPlaying) {
    // What playing met, as krel decode counts it.
    const FrameStats& f = m_playing.frames;
    QString text = QString("Frame faults %1").arg(f.badChecksum + f.badLength + f.badEnd);
    // One gives "1 damaged stretch"; three gives "3 damaged stretches".
    if (m_playing.damagedStretches != 0)
      text += QString(", %1 damaged %2")
                  .arg(m_playing.damagedStretches)
                  .arg(m_playing.damagedStretches == 1 ? "stretch" : "stretches");
    if (m_playing.lostBytes != 0)
      text += QString(", %1 bytes lost while recording").arg(m_playing.lostBytes);
    return text;
  }
  if (!portOpen) return QString();
  return QString("Frame faults %1").arg(FrameFaultsSinceOpen());
}

QString CWorkbenchStatus::LogText() const {
  if (g_pGpsFeed == nullptr) return QString();
  LockData();
  // The log's open state is read between LockData and UnlockData.
  const bool open = g_pGpsFeed->m_logFile.IsOpen();
  UnlockData();
  if (!open) return "No log";
  return QString("Log %1: %2 lines, %3 lost")
      .arg(QFileInfo(g_settings.logFileName).fileName())
      .arg(g_pGpsFeed->LogLinesWritten())
      .arg(g_pGpsFeed->LogLinesLost());
}

QString CWorkbenchStatus::CaptureText() const {
  // An empty path hides the field. Once the writer has stopped, its reason replaces the size.
  if (m_recording.path.isEmpty()) return QString();
  const QString name = QFileInfo(m_recording.path).fileName();
  if (!m_recording.stoppedBy.isEmpty())
    return QString("Recording %1 stopped: %2").arg(name, m_recording.stoppedBy);
  // The file size is read from disk on each call.
  return QString("Recording %1: %2, %3 bytes lost")
      .arg(name, Size(QFileInfo(m_recording.path).size()))
      .arg(m_recording.bytesLost);
}

QString CWorkbenchStatus::AuxText() const {
  if (g_settings.auxMode == 1) return "AUX off";
  const bool open = CommIsOpen(RelayPort());
  return QString("AUX COM%1 %2").arg(g_settings.auxPort).arg(open ? "open" : "not open");
}

void CWorkbenchStatus::SetNetworkServers(const QList<ServedServer>& servers, const NetHub* hub) {
  m_hub = hub;
  m_servers = servers;
  Show(Network, NetworkText(), NetworkTip());
  Warn(Network, m_bNetworkTrouble);
}

QString CWorkbenchStatus::NetworkText() {
  const QList<ServedServer>& servers = m_servers;
  int failed = 0;
  // Servers with a non-empty problem count as failed.
  for (const ServedServer& server : servers) failed += server.problem.isEmpty() ? 0 : 1;
  // Set before the empty check, so an empty list clears the trouble.
  m_bNetworkTrouble = failed > 0;
  if (servers.isEmpty()) return QString();
  // When all servers fail there is no client count. One failing out of three gives "Network
  // clients N, 1 of 3 servers not listening".
  if (failed == servers.size()) {
    return failed == 1 ? QString("Network server not listening")
                       : QString("Network servers not listening");
  }
  NetHubStats stats;
  if (m_hub != nullptr) m_hub->GetStats(stats);
  const QString clients = QString("Network clients %1").arg(stats.clients);
  if (failed == 0) return clients;
  return QString("%1, %2 of %3 servers not listening").arg(clients).arg(failed).arg(servers.size());
}

void CWorkbenchStatus::SetMetricsEndpoint(const ServedServer& endpoint) {
  m_metrics = endpoint;
  if (endpoint.spec.isEmpty()) {
    Show(Metrics, QString());
    return;
  }
  const bool listening = endpoint.problem.isEmpty();
  QString address = endpoint.spec;
  address.remove(QStringLiteral("http://")).remove(QStringLiteral("/metrics"));
  Show(
      Metrics, listening ? QString("Metrics %1").arg(address) : QString("Metrics not listening"),
      listening
          ? QString("Prometheus metrics at %1 (miravo --metrics off forgets it)").arg(endpoint.spec)
          : QString("Prometheus metrics at %1: not listening: %2")
                .arg(endpoint.spec, endpoint.problem));
  Warn(Metrics, !listening);
}

QString CWorkbenchStatus::NetworkTip() const {
  const QList<ServedServer>& servers = m_servers;
  if (servers.isEmpty()) return QString();
  QStringList lines{"Network servers remembered in the profile (miravo --serve off forgets them):"};
  for (const ServedServer& server : servers) {
    lines << (server.problem.isEmpty()
                  ? QString("%1: listening").arg(server.spec)
                  : QString("%1: not listening: %2").arg(server.spec, server.problem));
  }
  return lines.join('\n');
}

void CWorkbenchStatus::SetPublisher(const MqttPublisher* publisher, const QString& url,
                                    const QString& problem) {
  m_publisher = publisher;
  m_publishUrl = url;
  m_publishProblem = problem;
  Show(Broker, BrokerText(), BrokerTip());
  Warn(Broker, m_bBrokerTrouble);
}

QString CWorkbenchStatus::BrokerText() {
  // Cleared first, so each call decides the trouble afresh.
  m_bBrokerTrouble = false;
  if (m_publishUrl.isEmpty()) return QString();
  if (!m_publishProblem.isEmpty() || m_publisher == nullptr) {
    m_bBrokerTrouble = true;
    return "Broker not publishing";
  }
  const MqttPublisherStats stats = m_publisher->Stats();
  // Only the Away state is trouble. The dropped count shown adds messages dropped and those the
  // queue had no room for.
  m_bBrokerTrouble = stats.state == MqttState::Away;
  return QString("Broker %1, %2 dropped")
      .arg(MqttStateName(stats.state))
      .arg(stats.dropped + stats.queueFull);
}

QString CWorkbenchStatus::BrokerTip() const {
  if (m_publishUrl.isEmpty()) return QString();
  QString tip = QString("Publishing to %1 (miravo --publish off forgets it)").arg(m_publishUrl);
  if (!m_publishProblem.isEmpty() || m_publisher == nullptr)
    return tip + QString("\nNot publishing: %1").arg(m_publishProblem);
  const MqttPublisherStats stats = m_publisher->Stats();
  return tip + QString(
                   "\n%1 messages published, %2 dropped while the broker was away or slow, "
                   "%3 frames and records the queue had no room for, %4 reconnections")
                   .arg(stats.published)
                   .arg(stats.dropped)
                   .arg(stats.queueFull)
                   .arg(stats.reconnects);
}
