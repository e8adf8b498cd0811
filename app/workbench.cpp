// The workbench: toolbar, status bar and panels around the pages, and Record.
#include "app/workbench.h"

#include <QAction>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QStatusBar>
#include <QToolBar>

#include <string>

#include "app/message_box.h"
#include "app/report_runner.h"
#include "app/workbench_status.h"
#include "link/capture_writer.h"
#include "link/gps_session.h"
#include "link/message_counts.h"
#include "views/demo_settings.h"
#include "views/messages_panel.h"
#include "views/scatter_panel.h"
#include "views/signal_history_panel.h"
#include "views/sky_tracks_panel.h"

namespace {

// Profile keys: whether the workbench is on, and the dock layout as QMainWindow::saveState gives
// it.
const char kOnKey[] = "Display/Workbench";
const char kLayoutKey[] = "Display/Workbench Layout";

}  // namespace

// Toolbar and status bar start hidden; SwitchOn(true) shows them.
CWorkbench::CWorkbench(QMainWindow* frame) : QObject(frame), m_pFrame(frame) {
  m_pToolBar = new QToolBar("Workbench", frame);
  m_pToolBar->setObjectName("workbenchToolBar");
  m_pToolBar->hide();
  frame->addToolBar(Qt::TopToolBarArea, m_pToolBar);
  m_pStatusBar = new QStatusBar(frame);
  m_pStatusBar->setObjectName("workbenchStatusBar");
  m_pStatusBar->hide();
  frame->setStatusBar(m_pStatusBar);
  m_pStatus = new CWorkbenchStatus(m_pStatusBar);

  m_pRecordAction = m_pToolBar->addAction("Record");
  m_pRecordAction->setCheckable(true);
  m_pRecordAction->setToolTip("Record the GPS port into a capture file");
  connect(m_pRecordAction, &QAction::triggered, this, &CWorkbench::OnRecordToggled);
  // The field report of the capture playing, else of the one recorded last.
  m_pReport = new CReportRunner(frame);
  m_pReportAction = m_pToolBar->addAction("Report...");
  m_pReportAction->setToolTip("Write the field report of the capture playing or recorded");
  connect(m_pReportAction, &QAction::triggered, this, [this] {
    // The capture path stays set after recording stops, so Report still finds the capture recorded
    // last.
    const QString capture = m_bPlaying ? m_playing.file : m_capturePath;
    if (capture.isEmpty()) {
      ShowMessageBox(m_pFrame, QMessageBox::Information, "TorvexDemo",
                     "There is no capture to report on: record one or play one first.");
      return;
    }
    m_pReport->Start(capture);
  });
  // m_bOn is still false here, so AddPanel hides every dock until the frame switches the workbench
  // on.
  AddPanels();
}

void CWorkbench::AddPanels() {
  m_pSignalHistory = new CSignalHistoryPanel;
  m_pScatter = new CScatterPanel;
  m_pSkyTracks = new CSkyTracksPanel;
  m_pMessages = new CMessagesPanel;
  // First shown two by two beside the pages, all in sight; the window grows
  // for them where the pages are smaller. The user may move them about.
  QDockWidget* history = AddPanel("Signal History", "signalHistoryPanel", m_pSignalHistory);
  QDockWidget* scatter = AddPanel("Scatter", "scatterPanel", m_pScatter);
  QDockWidget* sky = AddPanel("Sky Tracks", "skyTracksPanel", m_pSkyTracks);
  QDockWidget* messages = AddPanel("Messages", "messagesPanel", m_pMessages);
  // Scatter goes beside history, sky below history and messages below scatter, which makes a
  // two-by-two grid.
  m_pFrame->splitDockWidget(history, scatter, Qt::Horizontal);
  m_pFrame->splitDockWidget(history, sky, Qt::Vertical);
  m_pFrame->splitDockWidget(scatter, messages, Qt::Vertical);
}

template <typename F>
void CWorkbench::ForEachPanel(F f) {
  f(m_pSignalHistory);
  f(m_pScatter);
  f(m_pSkyTracks);
  f(m_pMessages);
}

CWorkbench::~CWorkbench() { StopRecording(); }

QDockWidget* CWorkbench::AddPanel(const QString& title, const QString& objectName, QWidget* panel) {
  auto* dock = new QDockWidget(title, m_pFrame);
  dock->setObjectName(objectName);
  dock->setWidget(panel);
  dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable |
                    QDockWidget::DockWidgetClosable);
  // Added after the layout came back, it takes its remembered place.
  if (!m_bLayoutRestored || !m_pFrame->restoreDockWidget(dock))
    m_pFrame->addDockWidget(Qt::RightDockWidgetArea, dock);
  // QPointer turns null if a dock is deleted elsewhere, and SwitchOn skips null entries.
  m_docks.append(dock);
  if (!m_bOn) dock->hide();
  return dock;
}

bool CWorkbench::Remembered() { return CProfile().value(kOnKey, false).toBool(); }

void CWorkbench::Remember(bool on) { CProfile().setValue(kOnKey, on); }

void CWorkbench::SwitchOn(bool on) {
  if (on == m_bOn) return;
  // Saved before m_bOn turns false and the docks hide, because SaveLayout only saves while on.
  if (!on) SaveLayout();
  m_bOn = on;
  m_pToolBar->setVisible(on);
  m_pStatusBar->setVisible(on);
  for (QDockWidget* dock : m_docks) {
    if (dock != nullptr) dock->setVisible(on);
  }
  if (on) {
    // The panels' places and which of them were closed, as last left.
    const QByteArray state = CProfile().value(kLayoutKey).toByteArray();
    // Restored after the docks are shown, so the ones the user had closed hide again. An empty
    // state, as in a new profile, keeps the first grid.
    if (!state.isEmpty()) m_pFrame->restoreState(state);
    m_bLayoutRestored = true;
    m_pStatus->Refresh(false);
  }
}

void CWorkbench::SaveLayout() {
  if (m_bOn) CProfile().setValue(kLayoutKey, m_pFrame->saveState());
}

// While off the window is the handheld's alone: the panels gather nothing.
void CWorkbench::OnGpsMessage(const GpsMessageCopy& message) {
  m_pStatus->OnGpsMessage(message);
  // The status bar counts every message, even while off. Messages older than the history's start
  // never reach the panels.
  if (!m_bOn || message.timeNs < m_historyFromNs) return;
  ForEachPanel([&message](auto* panel) { panel->OnMessage(message); });
}

void CWorkbench::OnRecordsCleared(const CNotifyTarget::RecordsCleared& what) {
  if (!what.newHistory) return;
  m_historyFromNs = what.fromNs;
  m_pSignalHistory->SetTimeLabels(what.captureTime ? TimeLabels{true, 0} : TimeLabels::ForPort());
  ResetHistory();
}

void CWorkbench::ResetHistory() {
  ForEachPanel([](auto* panel) { panel->ResetHistory(); });
}

void CWorkbench::OnSecond() {
  // The recording field keeps its lost-byte count current even while the workbench is off.
  if (m_pCapture != nullptr) {
    CWorkbenchStatus::Recording recording{m_capturePath, m_pCapture->bytesLost(), QString()};
    m_pStatus->SetRecording(recording);
  }
  if (!m_bOn) return;
  m_pStatus->Refresh(true);
  // The faults of what feeds the panels: the capture playing, or the port.
  CMessagesPanel::LinkFaults faults;
  if (m_bPlaying) {
    faults.frames = m_playing.frames;
    faults.capture = true;
    faults.damagedStretches = m_playing.damagedStretches;
    faults.damagedBytes = m_playing.skippedBytes;
    faults.lostBytes = m_playing.lostBytes;
  } else {
    GetFrameStatsSinceOpen(faults.frames);
  }
  m_pMessages->SetLinkFaults(faults);
  ForEachPanel([](auto* panel) { panel->OnSecond(); });
}

void CWorkbench::OnStateChanged() {
  if (m_bOn) m_pStatus->Refresh(false);
}

void CWorkbench::SetPlaying(const CPlayControls::Info& info) {
  m_bPlaying = true;
  m_playing = info;
  m_pStatus->SetPlaying(info);
}

void CWorkbench::ClearPlaying() {
  m_bPlaying = false;
  m_pStatus->ClearPlaying();
}

bool CWorkbench::StartRecording(const QString& path, QString& reason) {
  // Any capture in progress is closed first, so at most one writer is tapped at a time.
  StopRecording();
  auto capture = std::make_unique<CaptureWriter>();
  std::string why;
  // The lambda captures nothing, so it converts to a plain function pointer. `this` travels as the
  // context, and the queued call brings the news to the workbench's own thread.
  const auto stopped = [](void* context, const char* text) {
    // On the capture's writer thread: the window hears of it on its own.
    auto* self = static_cast<CWorkbench*>(context);
    const QString said = QString::fromLocal8Bit(text);
    QMetaObject::invokeMethod(
        self, [self, said] { self->OnCaptureStopped(said); }, Qt::QueuedConnection);
  };
  if (capture->Open(QFile::encodeName(path).constData(), why, stopped, this) != 0) {
    reason = QString::fromLocal8Bit(why.c_str());
    // The click has already checked the action; this unchecks it again because no capture opened.
    UpdateRecordAction();
    return false;
  }
  m_pCapture = std::move(capture);
  m_capturePath = path;
  // The tap is added only once the writer is open and owned by m_pCapture.
  GpsAddTap(m_pCapture.get());
  m_pStatus->SetRecording({path, 0, QString()});
  UpdateRecordAction();
  return true;
}

uint64_t CWorkbench::EndCapture() {
  // Out of the reader's hands first; then what waits goes to disk.
  GpsRemoveTap(m_pCapture.get());
  m_pCapture->Close();
  const uint64_t lost = m_pCapture->bytesLost();
  // m_capturePath is kept: Report and the Record dialog still use it.
  m_pCapture.reset();
  return lost;
}

void CWorkbench::StopRecording() {
  if (m_pCapture == nullptr) return;
  EndCapture();
  m_pStatus->SetRecording({});
  UpdateRecordAction();
}

void CWorkbench::OnCaptureStopped(const QString& reason) {
  // A stop queued from the writer thread can arrive after StopRecording has already ended the
  // capture; it then has nothing to do.
  if (m_pCapture == nullptr) return;
  const QString path = m_capturePath;
  const uint64_t lost = EndCapture();
  // Unlike StopRecording, the field keeps the path, the lost bytes and the reason.
  m_pStatus->SetRecording({path, lost, reason});
  UpdateRecordAction();
  ShowMessageBox(m_pFrame, QMessageBox::Warning, "TorvexDemo",
                 QString("Recording to %1 stopped: %2.\nWhat was recorded before is kept.")
                     .arg(QFileInfo(path).fileName(), reason));
}

void CWorkbench::OnRecordToggled(bool checked) {
  if (!checked) {
    StopRecording();
    return;
  }
  // While the dialog is open the action stays unchecked. It is checked again only when
  // StartRecording succeeds, so a cancelled dialog leaves it off.
  UpdateRecordAction();  // unchecked until a file is chosen and open
  // Qt's own dialog, as for the log file.
  QFileDialog dlg(m_pFrame, "Record Capture");
  dlg.setObjectName("captureFileDialog");
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  dlg.setNameFilters({"Capture Files (*.krc)", "All Files (*.*)"});
  dlg.selectFile(m_capturePath.isEmpty() ? QString("capture.krc") : m_capturePath);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
  const QString path = dlg.selectedFiles().first();
  if (path.isEmpty()) return;
  QString reason;
  if (!StartRecording(path, reason)) {
    ShowMessageBox(m_pFrame, QMessageBox::Warning, "TorvexDemo",
                   QString("Could not record to %1: %2").arg(path, reason));
  }
}

void CWorkbench::UpdateRecordAction() {
  const bool on = m_pCapture != nullptr;
  m_pRecordAction->setChecked(on);
  m_pRecordAction->setText(on ? "Stop Recording" : "Record");
  // m_bRecordingTold makes RecordingChanged fire only when the state changes, not on every update.
  if (on != m_bRecordingTold) {
    m_bRecordingTold = on;
    emit RecordingChanged(on);
  }
}
