// Start-up and shut-down in their fixed order.
#include "app/demo_app.h"

#include <QApplication>
#include <QDialog>

#include <cstdio>

#include "app/main_frame.h"
#include "app/message_box.h"
#include "app/mqtt_publish.h"
#include "app/net_serve.h"
#include "app/play_controls.h"
#include "app/port_links.h"
#include "app/workbench.h"
#include "app/workbench_status.h"
#include "views/demo_settings.h"
#include "views/feed_doc.h"

CDemoApp::CDemoApp() : m_hub(NetServeLog), m_publisher(MqttPublishLog) {}

CDemoApp::~CDemoApp() {
  m_metrics.Stop();
  StopNetworkServers(m_hub);
  // Says "offline" to the broker while the link still runs.
  StopPublishing(m_publisher);
  // The frame stops taking notifications as it goes; the feed then closes the
  // port (back to NMEA if asked), stops the relay and closes the log.
  delete m_pMainFrame;
  m_pMainFrame = nullptr;
  delete m_pDoc;
  m_pDoc = nullptr;
}

void CDemoApp::SetWorkbenchOptions(bool workbench, const QString& recordPath) {
  m_bWorkbench = workbench;
  m_recordPath = recordPath;
}

bool CDemoApp::InitInstance() {
  QCoreApplication::setOrganizationName("Krel");
  QCoreApplication::setApplicationName("TorvexDemo");
  LinkSerialPortsOnFirstStart();
  g_settings.LoadSettings();
  g_settings.LoadMapSettings();
  g_settings.LoadLogSettings();
  m_pDoc = new CFeedDoc;
  m_pMainFrame = new CMainFrame(m_pDoc);
  if (m_bWorkbench) m_pMainFrame->SetWorkbench(true, false);
  m_pMainFrame->show();
  if (g_pGpsFeed == nullptr) {
    ShowMessageBox(m_pMainFrame, QMessageBox::Critical, "TorvexDemo", "Could not start Miravo");
    return false;
  }
  // Before the port opens, so that the capture starts with the session.
  if (!m_recordPath.isEmpty()) {
    QString reason;
    if (!m_pMainFrame->Workbench()->StartRecording(m_recordPath, reason)) {
      std::fprintf(stderr, "miravo: could not record to '%s': %s\n", qPrintable(m_recordPath),
                   qPrintable(reason));
      return false;
    }
  }
  // Before the port opens, so that clients get the receiver from its first frame.
  m_pMainFrame->Workbench()->Status()->SetNetworkServers(StartNetworkServers(m_hub), &m_hub);
  m_pMainFrame->Workbench()->Status()->SetMetricsEndpoint(
      m_metrics.Start(m_feed, m_hub, m_publisher, g_settings.gpsPort));
  QString publishProblem;
  // The publisher goes before the feed (app/demo_app.h), so it may read it to the end.
  m_publisher.SetFeed(&m_feed);
  const QString publishUrl = StartPublishing(m_publisher, publishProblem);
  m_pMainFrame->Workbench()->Status()->SetPublisher(publishUrl.isEmpty() ? nullptr : &m_publisher,
                                                    publishUrl, publishProblem);
  if (!m_playPath.isEmpty()) {
    // The window is up while the capture is checked (with progress when long).
    CPlayControls* play = m_pMainFrame->PlayControls();
    QString error;
    if (play->Play(m_playPath, m_playSpeed, &error)) {
      if (!play->Warning().isEmpty())
        std::fprintf(stderr, "miravo: warning: %s: %s\n", qPrintable(m_playPath),
                     qPrintable(play->Warning()));
      return true;
    }
    if (play->Cancelled()) {
      std::fprintf(stderr, "miravo: playing %s cancelled\n", qPrintable(m_playPath));
    } else {
      std::fprintf(stderr, "miravo: cannot play %s: %s\n", qPrintable(m_playPath),
                   qPrintable(error));
      ShowMessageBox(m_pMainFrame, QMessageBox::NoIcon, "TorvexDemo",
                     QStringLiteral("Could not play %1: %2").arg(m_playPath, error));
    }
  }
  m_pMainFrame->OnCommand(ID_OPEN_GPS_PORT);
  return true;
}
