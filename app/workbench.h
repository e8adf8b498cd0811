// CWorkbench: the desktop's additions around the handheld's pages: a toolbar,
// a status bar and dock panels, shown and hidden together (Display >
// Workbench). While it is off the window is the handheld's alone; while it is
// on the window grows by what it adds, so the pages keep their size. It also
// records captures of the receiver's port (Record, miravo --record).
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>

#include "app/play_controls.h"
#include "link/gps_feed.h"

class CaptureWriter;
class CMessagesPanel;
class CReportRunner;
class CScatterPanel;
class CSignalHistoryPanel;
class CSkyTracksPanel;
class CWorkbenchStatus;
class QAction;
class QDockWidget;
class QMainWindow;
class QStatusBar;
class QToolBar;
class QWidget;

class CWorkbench : public QObject {
  Q_OBJECT
 public:
  // Made hidden; the frame switches it on.
  explicit CWorkbench(QMainWindow* frame);
  ~CWorkbench() override;

  // Adds a panel as a dock widget (object name = `objectName`, for the saved layout).
  QDockWidget* AddPanel(const QString& title, const QString& objectName, QWidget* panel);
  QToolBar* ToolBar() const { return m_pToolBar; }  // the workbench's own toolbar
  QStatusBar* StatusBar() const { return m_pStatusBar; }
  bool IsOn() const { return m_bOn; }

  // Shows or hides toolbar, status bar and panels. The frame resizes the window.
  void SwitchOn(bool on);
  // The dock layout, kept in the profile; saved only while on, when it is real.
  void SaveLayout();
  // Whether the workbench was on when the program last ended (off in a new profile).
  static bool Remembered();
  static void Remember(bool on);

  // From the frame: every message in order with its record and time, and
  // once a second.
  void OnGpsMessage(const GpsMessageCopy& message);
  void OnSecond();
  // The store's records were cleared; a new history forgets what the panels
  // gathered and takes only what comes from its start on.
  void OnRecordsCleared(const CNotifyTarget::RecordsCleared& what);
  // Port, log or relay may have changed: the status bar catches up at once.
  void OnStateChanged();
  // A new history or a new origin: the panels forget what they gathered.
  void ResetHistory();

  // While a capture plays, the status bar and the Messages panel tell of it
  // instead of the port.
  void SetPlaying(const CPlayControls::Info& info);
  void ClearPlaying();

  // Records the receiver's port into a capture (replaced) from now on, while the
  // port is open. False with the reason when the file cannot be made.
  bool StartRecording(const QString& path, QString& reason);
  void StopRecording();
  bool IsRecording() const { return m_pCapture != nullptr; }
  QAction* RecordAction() const { return m_pRecordAction; }
  QAction* ReportAction() const { return m_pReportAction; }
  CWorkbenchStatus* Status() const { return m_pStatus; }
  CSignalHistoryPanel* SignalHistory() const { return m_pSignalHistory; }
  CScatterPanel* Scatter() const { return m_pScatter; }
  CSkyTracksPanel* SkyTracks() const { return m_pSkyTracks; }
  CMessagesPanel* Messages() const { return m_pMessages; }

 signals:
  // Record started or ended.
  void RecordingChanged(bool recording);

 private:
  void OnRecordToggled(bool checked);
  // Closes the capture, out of the reader's hands first; the bytes it lost.
  uint64_t EndCapture();
  void OnCaptureStopped(const QString& reason);
  void UpdateRecordAction();
  void AddPanels();
  // Calls `f` with each panel.
  template <typename F>
  void ForEachPanel(F f);

  QMainWindow* m_pFrame;
  QToolBar* m_pToolBar = nullptr;
  QStatusBar* m_pStatusBar = nullptr;
  CWorkbenchStatus* m_pStatus = nullptr;
  CSignalHistoryPanel* m_pSignalHistory = nullptr;
  CScatterPanel* m_pScatter = nullptr;
  CSkyTracksPanel* m_pSkyTracks = nullptr;
  CMessagesPanel* m_pMessages = nullptr;
  QAction* m_pRecordAction = nullptr;
  QAction* m_pReportAction = nullptr;
  CReportRunner* m_pReport = nullptr;
  QList<QPointer<QDockWidget>> m_docks;
  bool m_bOn = false;
  bool m_bLayoutRestored = false;
  uint64_t m_historyFromNs = 0;  // messages before this time are not the panels'
  bool m_bPlaying = false;
  CPlayControls::Info m_playing;
  std::unique_ptr<CaptureWriter> m_pCapture;
  QString m_capturePath;
  bool m_bRecordingTold = false;  // as last told by RecordingChanged
};
