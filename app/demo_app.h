// CDemoApp: the application object. Owns the receiver link and brings the
// program up: settings, document, frame with its pages, then the Open GPS Port
// dialog.
#pragma once

#include <QString>

#include "app/net_metrics.h"
#include "link/gps_feed.h"
#include "link/mqtt_publisher.h"
#include "link/net_server.h"

class CFeedDoc;
class CMainFrame;

class CDemoApp {
 public:
  CDemoApp();
  ~CDemoApp();
  CDemoApp(const CDemoApp&) = delete;
  CDemoApp& operator=(const CDemoApp&) = delete;

  // The command line's --workbench (on for this run) and --record FILE;
  // before InitInstance.
  void SetWorkbenchOptions(bool workbench, const QString& recordPath);
  // False when the program is to end at once (the link did not start, or the
  // capture asked for cannot be made).
  bool InitInstance();
  // Set before InitInstance: the capture played at the start instead of the
  // Open GPS Port dialog, at `speed` (0: as fast as possible).
  void PlayAtStart(const QString& path, double speed) {
    m_playPath = path;
    m_playSpeed = speed;
  }
  CGpsFeed& Feed() { return m_feed; }
  CMainFrame* MainFrame() const { return m_pMainFrame; }

 private:
  // Built first, goes last: the link runs before any window exists and
  // outlives them all.
  CGpsFeed m_feed;
  // The network servers (--serve); stopped before the windows go.
  NetHub m_hub;
  // The metrics endpoint (--metrics): reads the feed and the hub, so it goes first.
  CMetricsEndpoint m_metrics;
  // The MQTT broker's publisher (--publish); stopped before the windows go.
  MqttPublisher m_publisher;
  CFeedDoc* m_pDoc = nullptr;
  CMainFrame* m_pMainFrame = nullptr;
  bool m_bWorkbench = false;
  QString m_recordPath;
  QString m_playPath;
  double m_playSpeed = 1.0;
};
