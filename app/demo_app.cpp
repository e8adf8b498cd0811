// Start-up and shut-down in their fixed order.
#include "app/demo_app.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>

#include <cstdio>

#include "app/main_frame.h"
#include "app/net_serve.h"
#include "app/play_controls.h"
#include "app/port_links.h"
#include "views/demo_settings.h"
#include "views/feed_doc.h"

CDemoApp::CDemoApp() = default;

CDemoApp::~CDemoApp() {
  StopNetworkServers();
  // The frame stops taking notifications as it goes; the feed then closes the
  // port (back to NMEA if asked), stops the relay and closes the log.
  delete m_pMainFrame;
  m_pMainFrame = nullptr;
  delete m_pDoc;
  m_pDoc = nullptr;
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
  m_pMainFrame->show();
  if (g_pGpsFeed == nullptr) {
    QMessageBox box(QMessageBox::Critical, "TorvexDemo", "Could not start Miravo", QMessageBox::Ok,
                    m_pMainFrame);
    box.exec();
    return false;
  }
  // Before the port opens, so that clients get the receiver from its first frame.
  StartNetworkServers();
  if (!m_playPath.isEmpty()) {
    QString error;
    if (m_pMainFrame->PlayControls()->Play(m_playPath, m_playSpeed, &error)) return true;
    std::fprintf(stderr, "miravo: cannot play %s: %s\n", qPrintable(m_playPath), qPrintable(error));
    QMessageBox box(QMessageBox::NoIcon, "TorvexDemo",
                    QStringLiteral("Could not play %1: %2").arg(m_playPath, error), QMessageBox::Ok,
                    m_pMainFrame);
    box.exec();
  }
  m_pMainFrame->OnCommand(ID_OPEN_GPS_PORT);
  return true;
}
