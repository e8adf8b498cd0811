// The frame's commands: port and log, receiver commands and the mask dialogs,
// polls and their answers, Center Map, Preferences, About.
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QTimer>

#include "app/about_dlg.h"
#include "app/aux_port_dlg.h"
#include "app/main_frame.h"
#include "app/mask_dlgs.h"
#include "app/message_box.h"
#include "app/open_port_dlg.h"
#include "app/play_controls.h"
#include "app/preferences_sheet.h"
#include "app/wait_cursor.h"
#include "app/workbench.h"
#include "codec/krel.h"
#include "link/gps_session.h"
#include "link/relay.h"
#include "navmath/coords.h"
#include "views/demo_settings.h"
#include "views/feed_doc.h"
#include "views/feed_view.h"
#include "views/map_view.h"
#include "views/nav_msg_view.h"
#include "views/tab_view.h"

namespace {

// Set by the poll commands, cleared by the answer's notification: an answer
// is shown once, however many polls asked for it and however late it comes.
int swVersionRequested = 0;
int clockStatusRequested = 0;

constexpr int kFactoryResetWaitMs = 4000;
const char kPortNotOpen[] = "GPS Port Not Open";

}  // namespace

void CMainFrame::OnCommand(int id) {
  switch (id) {
    case ID_OPEN_GPS_PORT:
      // The Position page shows the port state from its fields: refreshed once the port opened.
      if (QDialog* dlg = OpenPortDialog(); dlg != nullptr && dlg->exec() == QDialog::Accepted)
        RefreshPositionPage();
      break;
    case ID_CLOSE_GPS_PORT: OnCloseGpsPort(); break;
    case ID_SET_AUX_PORT:
      if (QDialog* dlg = AuxPortDialog()) dlg->exec();
      break;
    case ID_START_LOGGING: OnStartLogging(); break;
    case ID_STOP_LOGGING:
      if (g_pGpsFeed != nullptr) g_pGpsFeed->CloseLog();
      break;
    case ID_EXIT:
      // Straight out of the loop; the frame is not asked to close first.
      QCoreApplication::exit(0);
      break;
    case ID_HOT_START: SendReset(RESET_HOT); break;
    case ID_WARM_START: SendReset(RESET_WARM); break;
    case ID_COLD_START: SendReset(RESET_COLD); break;
    case ID_FACTORY_RESET: OnFactoryReset(); break;
    case ID_ELEVATION_MASK:
    case ID_DOP_MASK:
    case ID_POWER_MASK:
      // With the port closed these do nothing: their items are grey anyway.
      if (IsPortOpen()) MaskDialog(id)->exec();
      break;
    case ID_POLL_SW_VERSION: OnPoll(MID_POLL_SW_VERSION, swVersionRequested); break;
    case ID_POLL_CLOCK_STATUS: OnPoll(MID_POLL_CLOCK_STATUS, clockStatusRequested); break;
    case ID_CENTER_MAP: OnCenterMap(); break;
    case ID_PREFERENCES: OnPreferences(); break;
    case ID_ABOUT: OnAbout(); break;
    default: break;
  }
  UpdateCommandUI();
  // Port and log may have changed: the status bar says so at once.
  m_pWorkbench->OnStateChanged();
}

void CMainFrame::RefreshPositionPage() {
  if (auto* position = dynamic_cast<CNavMsgView*>(m_pTabView->GetPage(kPagePosition)))
    position->UpdateData(false);
}

QDialog* CMainFrame::OpenPortDialog() {
  if (m_pOpenPortDlg == nullptr) m_pOpenPortDlg = new COpenPortDlg(this);
  return m_pOpenPortDlg;
}

QDialog* CMainFrame::AuxPortDialog() {
  if (m_pAuxPortDlg == nullptr) m_pAuxPortDlg = new CAuxPortDlg(this);
  return m_pAuxPortDlg;
}

QDialog* CMainFrame::MaskDialog(int id) {
  switch (id) {
    case ID_ELEVATION_MASK:
      if (m_pElevMaskDlg == nullptr) m_pElevMaskDlg = new CElevMaskDlg(this);
      return m_pElevMaskDlg;
    case ID_DOP_MASK:
      if (m_pDopMaskDlg == nullptr) m_pDopMaskDlg = new CDopMaskDlg(this);
      return m_pDopMaskDlg;
    case ID_POWER_MASK:
      if (m_pPowerMaskDlg == nullptr) m_pPowerMaskDlg = new CPowerMaskDlg(this);
      return m_pPowerMaskDlg;
    default: return nullptr;
  }
}

void CMainFrame::ShowMessage(const QString& text, const QString& caption) {
  ShowMessageBox(this, QMessageBox::NoIcon, caption, text);
}

void CMainFrame::OnCloseGpsPort() {
  if (!IsPortOpen()) {
    ShowMessage(kPortNotOpen);
    return;
  }
  CWaitCursor wait;
  g_pGpsFeed->ClosePort();
  if (auto* position = static_cast<CNavMsgView*>(m_pTabView->GetPage(kPagePosition)))
    position->UpdateData(false);
}

void CMainFrame::SendReset(uint8_t resetConfig) {
  if (!IsPortOpen()) {
    ShowMessage(kPortNotOpen);
    return;
  }
  if (RefusedWhilePlaying()) return;
  g_pGpsFeed->SendReset(resetConfig);
}

bool CMainFrame::RefusedWhilePlaying() {
  if (!GpsIsPlaying()) return false;
  SayCapturePlaying(this);
  return true;
}

void CMainFrame::OnSeeked() {
  // As a new origin would: the track starts afresh.
  // (The panels start afresh with the records that follow, in their order.)
  if (auto* map = dynamic_cast<CMapView*>(m_pTabView->GetPage(kPageMap))) map->ClearTrack();
  RefreshPositionPage();
}

void CMainFrame::OnFactoryReset() {
  if (!IsPortOpen()) {
    ShowMessage(kPortNotOpen);
    return;
  }
  if (RefusedWhilePlaying()) return;
  g_pGpsFeed->SendReset(RESET_FACTORY);
  // The receiver restarts in NMEA. The window stays painted and notifications
  // go on meanwhile, but the user waits.
  CWaitCursor wait;
  QEventLoop loop;
  // Precise: a coarse timer may end a wait this long up to 5 % early.
  QTimer::singleShot(kFactoryResetWaitMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  GpsSwitchToBinary();
}

void CMainFrame::OnPoll(uint32_t mid, int& requested) {
  if (!IsPortOpen()) {
    ShowMessage(kPortNotOpen);
    return;
  }
  if (RefusedWhilePlaying()) return;
  PollCmd cmd{};
  cmd.control = 0;
  g_pGpsFeed->SendCommand(mid, &cmd, sizeof cmd);
  requested = 1;
}

void CMainFrame::OnRecordsCleared(const RecordsCleared& what) {
  // The pages show the cleared records as they would a message of each.
  if (what.cleared) {
    OnGpsData(MID_NAV);
    OnGpsData(MID_TRACKER);
  }
  m_pWorkbench->OnRecordsCleared(what);
}

void CMainFrame::OnGpsData(uint32_t mid) {
  if (g_pFeedDoc != nullptr && g_pGpsFeed != nullptr)
    g_pFeedDoc->UpdateAllViews(nullptr, static_cast<int>(mid));
  UpdateCommandUI();
  if (mid == MID_SW_VERSION && g_pGpsFeed != nullptr && swVersionRequested != 0) {
    swVersionRequested = 0;
    LockData();
    QString text = QString::fromLatin1(g_pGpsFeed->GetSwVersion()->text).left(255);
    UnlockData();
    ShowMessage(text, "SW Version");
  }
  if (mid == MID_CLOCK_STATUS && g_pGpsFeed != nullptr && clockStatusRequested != 0) {
    clockStatusRequested = 0;
    LockData();
    const ClockStatusMsg& c = *g_pGpsFeed->GetClockStatus();
    // The handheld's longs were 32 bits: drift and bias read as signed.
    QString text = QString::asprintf(
        "GPS week = %ld\nGPS time = %.2lf s\nsv cnt = %ld\nclk offset = %ld Hz\n"
        "clk bias = %ld ns\nest. time = %.3lf s",
        static_cast<long>(c.week), c.tow * 0.01, static_cast<long>(c.svCount),
        static_cast<long>(static_cast<int32_t>(c.clockDrift)),
        static_cast<long>(static_cast<int32_t>(c.clockBias)), c.estGpsTime * 0.001);
    UnlockData();
    ShowMessage(text, "Clock Status");
  }
}

void CMainFrame::OnStartLogging() {
  if (g_pGpsFeed == nullptr) return;
  QString offered = g_settings.logFileName;
  for (;;) {
    // Qt's own dialog, the same on every desktop.
    QFileDialog dlg(this, "Specify a Name for the Log File");
    dlg.setObjectName("logFileDialog");
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setNameFilters(
        {"GPS Files (*.gps)", "Log Files (*.log)", "Txt Files (*.txt)", "All Files (*.*)"});
    dlg.selectFile(offered);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
    const QString path = dlg.selectedFiles().first();
    g_settings.logFileName = path;
    char reason[kLogReasonSize] = "";
    if (g_pGpsFeed->OpenLog(QFile::encodeName(path).constData(), reason, sizeof reason) == 0) {
      g_settings.SaveLogSettings();
      return;
    }
    // The sentence the user knows, then the file and why, as the port dialogs say it.
    ShowMessage(QStringLiteral("Could not open specified file. Please try again. ") +
                (path.isEmpty() ? QString() : path + QStringLiteral(": ")) +
                QString::fromLocal8Bit(reason));
    offered = path;
  }
}

void CMainFrame::OnCenterMap() {
  if (g_pGpsFeed == nullptr) return;
  double latitude = 0.0;
  double longitude = 0.0;
  NavMsg nav;
  LockData();
  const bool open = g_pGpsFeed->m_bPortOpen == 1;
  if (open) nav = g_pGpsFeed->m_nav;
  UnlockData();
  // The new origin is stored in the profile: outside the data lock.
  if (open) ConvertNavSolution(nav, &latitude, &longitude, nullptr, nullptr, nullptr);
  // A position on the equator or the zero meridian is taken for no position.
  if (latitude != 0.0 && longitude != 0.0) {
    if (CFeedView* map = m_pTabView->GetPage(kPageMap)) map->CenterOn(latitude, longitude);
  }
}

void CMainFrame::OnPreferences() {
  const bool mapShowing = m_pTabView->GetCurrentPage() == kPageMap;
  CPreferencesSheet sheet(this,
                          mapShowing ? CPreferencesSheet::kMapPage : CPreferencesSheet::kUnitsPage);
  if (sheet.exec() == QDialog::Accepted) {
    g_settings.SaveSettings();
    g_settings.SaveMapSettings();
    // The map takes its settings again, changed or not.
    if (auto* map = dynamic_cast<CMapView*>(m_pTabView->GetPage(kPageMap))) map->RebuildMap();
    // The Position page shows its values in the new units at once.
    if (auto* position = dynamic_cast<CNavMsgView*>(m_pTabView->GetPage(kPagePosition)))
      position->RefreshUnits();
  } else {
    // Undoes what the pages wrote while the user moved between them.
    g_settings.LoadSettings();
    g_settings.LoadMapSettings();
  }
}

void CMainFrame::OnAbout() {
  if (m_pAboutDlg == nullptr) m_pAboutDlg = new CAboutDlg(this);
  m_pAboutDlg->exec();
}
