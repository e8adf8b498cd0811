// CMainFrame: window, menu and enabling, notifications, refresh timer, keys
// and zoom. The commands themselves are in main_commands.cpp.
#include "app/main_frame.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <QTimerEvent>

#include <algorithm>

#include "app/notify_queue.h"
#include "app/play_controls.h"
#include "app/program_icon.h"
#include "app/workbench.h"
#include "link/relay.h"
#include "views/demo_settings.h"
#include "views/feed_doc.h"
#include "views/feed_view.h"
#include "views/signal_view.h"
#include "views/tab_view.h"

#include "views/debug_data_view.h"

namespace {

constexpr int kRefreshMs = 1000;
// The handheld's screen, the window's size at zoom 1.
constexpr int kScreenWidth = 240;
constexpr int kScreenHeight = 320;

}  // namespace

CMainFrame::CMainFrame(CFeedDoc* doc) {
  setWindowTitle("TorvexDemo");
  setWindowIcon(ProgramIcon());
  m_pNotify = new CNotifyQueue([this](const CNotifyQueue::Item& item) { OnNotify(item); }, this);
  CreateMenus();
  // A zoom remembered from a larger screen opens at the largest that fits.
  if (Zoom() > LargestFittingZoom()) SetZoom(LargestFittingZoom());
  UpdateZoomItems();
  m_pTabView = new CDemoTabView(doc, this);
  setCentralWidget(m_pTabView);
  resize(SizeForZoom(Zoom()));
  m_pagesMin = m_pTabView->minimumSize();
  m_pagesMax = m_pTabView->maximumSize();
  m_pWorkbench = new CWorkbench(this);
  if (CWorkbench::Remembered()) SetWorkbench(true, false);
  if (g_pGpsFeed != nullptr) g_pGpsFeed->SetNotifyWindow(this);
  m_pPlay = new CPlayControls(this);
  m_pPlay->AddTo(m_pWorkbench->ToolBar());
  connect(m_pPlay, &CPlayControls::Seeked, this, &CMainFrame::OnSeeked);
  connect(m_pPlay->PauseAction(), &QAction::toggled, this, [this] { ShowPlayingInStatus(); });
  // A capture's times run forward only: no seeking while one is recorded.
  connect(m_pWorkbench, &CWorkbench::RecordingChanged, m_pPlay, &CPlayControls::HoldPlace);
  m_pPlay->HoldPlace(m_pWorkbench->IsRecording());
  connect(m_pPlay, &CPlayControls::PlayingChanged, this, [this] {
    UpdateCommandUI();
    RefreshPositionPage();
    ShowPlayingInStatus();
  });
  m_nTimer = startTimer(kRefreshMs);
  qApp->installEventFilter(this);
  UpdateCommandUI();
}

CMainFrame::~CMainFrame() {
  // A capture playing stops while the frame still takes its notifications.
  m_pPlay->disconnect(this);
  delete m_pPlay;
  m_pPlay = nullptr;
  // The panels' layout as the user leaves it; the capture ends whole.
  m_pWorkbench->SaveLayout();
  m_pWorkbench->StopRecording();
  qApp->removeEventFilter(this);
  if (m_nTimer != 0) killTimer(m_nTimer);
  m_nTimer = 0;
  // No more notifications to a frame that is going: the reader posts under
  // the data lock, so after this none is under way.
  if (g_pGpsFeed != nullptr && g_pGpsFeed->m_hNotifyWnd.load() == this) {
    LockData();
    g_pGpsFeed->SetNotifyWindow(nullptr);
    UnlockData();
  }
  while (m_nWaitCursors > 0) {
    QApplication::restoreOverrideCursor();
    --m_nWaitCursors;
  }
}

QAction* CMainFrame::AddItem(QMenu* menu, const QString& text, int id) {
  QAction* action = menu->addAction(text);
  connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
  m_actions.insert(id, action);
  return action;
}

void CMainFrame::CreateMenus() {
  QMenuBar* bar = menuBar();
  QMenu* setup = bar->addMenu("&Setup");
  AddItem(setup, "&Open GPS Port...", ID_OPEN_GPS_PORT);
  AddItem(setup, "&Close GPS Port", ID_CLOSE_GPS_PORT);
  setup->addSeparator();
  AddItem(setup, "Set &AUX Serial Port...", ID_SET_AUX_PORT);
  setup->addSeparator();
  AddItem(setup, "Start &Logging...", ID_START_LOGGING);
  AddItem(setup, "Stop Lo&gging", ID_STOP_LOGGING);
  setup->addSeparator();
  AddItem(setup, "E&xit", ID_EXIT);

  QMenu* command = bar->addMenu("&Command");
  AddItem(command, "&Hot Start", ID_HOT_START);
  AddItem(command, "&Warm Start", ID_WARM_START);
  AddItem(command, "&Cold Start", ID_COLD_START);
  AddItem(command, "&Factory Reset", ID_FACTORY_RESET);
  command->addSeparator();
  AddItem(command, "Set &Elevation Mask...", ID_ELEVATION_MASK);
  AddItem(command, "Set &DOP Mask...", ID_DOP_MASK);
  AddItem(command, "Set &Power Mask...", ID_POWER_MASK);

  QMenu* poll = bar->addMenu("&Poll");
  AddItem(poll, "SW &Version", ID_POLL_SW_VERSION);
  AddItem(poll, "&Clock Status", ID_POLL_CLOCK_STATUS);

  QMenu* display = bar->addMenu("&Display");
  AddItem(display, "&Center Map", ID_CENTER_MAP);
  AddItem(display, "&Preferences...", ID_PREFERENCES);
  display->addSeparator();
  // The desktop's zoom of the handheld's screen.
  QMenu* zoom = display->addMenu("&Zoom");
  connect(zoom, &QMenu::aboutToShow, this, &CMainFrame::UpdateZoomItems);
  QAction* in = zoom->addAction("Zoom &In");
  in->setShortcuts({QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)});
  connect(in, &QAction::triggered, this, [this] { StepZoom(1); });
  QAction* out = zoom->addAction("Zoom &Out");
  out->setShortcuts(QKeySequence::ZoomOut);
  connect(out, &QAction::triggered, this, [this] { StepZoom(-1); });
  zoom->addSeparator();
  m_zoomGroup = new QActionGroup(this);
  for (int z = kMinZoom; z <= kMaxZoom; ++z) {
    QAction* size = zoom->addAction(QString("&%1x").arg(z));
    size->setCheckable(true);
    size->setChecked(z == Zoom());
    size->setData(z);
    m_zoomGroup->addAction(size);
    connect(size, &QAction::triggered, this, [this, z] { ApplyZoom(z); });
  }

  display->addSeparator();
  m_pWorkbenchAction = display->addAction("&Workbench");
  m_pWorkbenchAction->setCheckable(true);
  connect(m_pWorkbenchAction, &QAction::triggered, this,
          [this](bool checked) { SetWorkbench(checked, true); });

  QMenu* help = bar->addMenu("&Help");
  AddItem(help, "&About", ID_ABOUT);

  for (QMenu* menu : {setup, command, poll, display, help})
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
}

bool CMainFrame::IsPortOpen() const {
  return g_pGpsFeed != nullptr && g_pGpsFeed->m_bPortOpen == 1;
}

bool CMainFrame::IsLogOpen() const {
  return g_pGpsFeed != nullptr && g_pGpsFeed->m_logFile.IsOpen();
}

void CMainFrame::UpdateCommandUI() {
  const bool feed = g_pGpsFeed != nullptr;
  const bool port = IsPortOpen();
  const bool log = IsLogOpen();
  auto enable = [this](int id, bool on) {
    if (QAction* a = m_actions.value(id)) a->setEnabled(on);
  };
  enable(ID_OPEN_GPS_PORT, feed && !port);
  enable(ID_CLOSE_GPS_PORT, port);
  enable(ID_START_LOGGING, feed && !log);
  enable(ID_STOP_LOGGING, log);
  for (int id : {ID_HOT_START, ID_WARM_START, ID_COLD_START, ID_FACTORY_RESET, ID_ELEVATION_MASK,
                 ID_DOP_MASK, ID_POWER_MASK, ID_POLL_SW_VERSION, ID_POLL_CLOCK_STATUS})
    enable(id, port);
  for (int id : {ID_SET_AUX_PORT, ID_EXIT, ID_CENTER_MAP, ID_PREFERENCES, ID_ABOUT})
    enable(id, true);
  UpdateZoomItems();
}

void CMainFrame::PostGpsData(uint32_t mid) { m_pNotify->PostGpsData(mid); }

void CMainFrame::PostGpsMessage(uint32_t mid, uint64_t timeNs, const CGpsFeed& feed) {
  // The record travels with its notification: the workbench sees every one in
  // order, however far the window is behind.
  CNotifyQueue::Item item;
  item.mid = mid;
  item.message.mid = mid;
  item.message.timeNs = timeNs;
  if (mid == MID_NAV) item.message.nav = feed.m_nav;
  if (mid == MID_TRACKER) item.message.tracker = feed.m_tracker;
  m_pNotify->Post(std::move(item));
}

void CMainFrame::PostRecordsCleared(const RecordsCleared& what) {
  CNotifyQueue::Item item;
  item.kind = CNotifyQueue::Kind::RecordsCleared;
  item.cleared = what;
  m_pNotify->Post(std::move(item));
}

void CMainFrame::SetWaitCursor(bool on) {
  m_pNotify->Post(
      {on ? CNotifyQueue::Kind::WaitCursorOn : CNotifyQueue::Kind::WaitCursorOff, 0, {}});
}

void CMainFrame::LogWriteFailed(const char* reason) {
  m_pNotify->Post({CNotifyQueue::Kind::LogWriteFailed, 0, reason});
}

size_t CMainFrame::PendingNotifications() { return m_pNotify->Pending(); }

void CMainFrame::OnNotify(const CNotifyQueue::Item& item) {
  switch (item.kind) {
    case CNotifyQueue::Kind::GpsData:
      OnGpsData(item.mid);
      m_pWorkbench->OnGpsMessage(item.message);
      break;
    case CNotifyQueue::Kind::RecordsCleared: OnRecordsCleared(item.cleared); break;
    case CNotifyQueue::Kind::LogWriteFailed:
      // The link reports this once per log; the log stays open and the lines
      // that cannot be written are counted there.
      ShowMessage(QString("Could not write to the log file: %1.\n"
                          "Lines that cannot be written are lost; the log stays open "
                          "until you stop it.")
                      .arg(QString::fromLocal8Bit(item.text.c_str())));
      break;
    case CNotifyQueue::Kind::WaitCursorOn:
      QApplication::setOverrideCursor(Qt::WaitCursor);
      ++m_nWaitCursors;
      break;
    case CNotifyQueue::Kind::WaitCursorOff:
      if (m_nWaitCursors > 0) {
        QApplication::restoreOverrideCursor();
        --m_nWaitCursors;
      }
      break;
  }
}

void CMainFrame::timerEvent(QTimerEvent* event) {
  // Also a fallback should the queue's wake-up be missing.
  if (event->timerId() == m_nTimer) m_pNotify->Drain();
  if (event->timerId() == m_nTimer && m_nTimer != 0 && g_pFeedDoc != nullptr &&
      m_pTabView != nullptr && m_pTabView->GetPage(kPageText) != nullptr && g_pGpsFeed != nullptr) {
    static_cast<CDebugDataView*>(m_pTabView->GetPage(kPageText))->OnFeedTimer();
    g_pFeedDoc->UpdateAllViews(nullptr, 0);
  }
  if (event->timerId() == m_nTimer && m_nTimer != 0) {
    ShowPlayingInStatus();
    m_pWorkbench->OnSecond();
  }
  QMainWindow::timerEvent(event);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  // Left, Right and Tab turn the pages wherever the focus is in this window,
  // and never reach the control that has it. Dialogs, menus and the menu bar
  // keep their keys.
  if (event->type() == QEvent::KeyPress && m_pTabView != nullptr) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget != nullptr && widget->window() == this &&
        qobject_cast<QMenuBar*>(widget) == nullptr) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      const int count = m_pTabView->GetPageCount();
      const int current = m_pTabView->GetCurrentPage();
      if (count > 0 && key == Qt::Key_Left) {
        m_pTabView->SelectPage((current + count - 1) % count);
        return true;
      }
      // Shift+Tab is a Tab as well: the handheld saw the same key.
      if (count > 0 && (key == Qt::Key_Right || key == Qt::Key_Tab || key == Qt::Key_Backtab)) {
        m_pTabView->SelectPage((current + 1) % count);
        return true;
      }
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

QSize CMainFrame::FitMenu(QSize size) const {
  // At zoom 1 the desktop's menu font is wider than the handheld's screen:
  // the window grows so that every popup stays in sight.
  return size.expandedTo(QSize(menuBar()->sizeHint().width(), 0));
}

QSize CMainFrame::SizeForZoom(int zoom) const {
  // The handheld's screen, menu included, times the zoom; the workbench around it.
  return FitMenu(QSize(kScreenWidth, kScreenHeight) * zoom) + WorkbenchRoom();
}

int CMainFrame::LargestFittingZoom() const {
  const QScreen* where = screen();
  if (where == nullptr) return kMaxZoom;
  const QSize free = where->availableGeometry().size();
  // The window manager's frame: as it is once shown, a title bar's height before.
  QSize frame = frameGeometry().size() - geometry().size();
  if (!isVisible() && frame.isNull())
    frame = QSize(0, style()->pixelMetric(QStyle::PM_TitleBarHeight));
  for (int zoom = kMaxZoom; zoom > kMinZoom; --zoom) {
    const QSize needed = SizeForZoom(zoom) + frame;
    if (needed.width() <= free.width() && needed.height() <= free.height()) return zoom;
  }
  return kMinZoom;
}

void CMainFrame::UpdateZoomItems() {
  if (m_zoomGroup == nullptr) return;
  const int largest = LargestFittingZoom();
  for (QAction* a : m_zoomGroup->actions()) {
    a->setChecked(a->data().toInt() == Zoom());
    a->setEnabled(a->data().toInt() <= largest);
  }
}

void CMainFrame::KeepOnScreen() {
  const QScreen* where = screen();
  if (where == nullptr || !isVisible()) return;
  const QRect free = where->availableGeometry();
  const QRect frame = frameGeometry();
  if (free.contains(frame)) return;
  const int x =
      std::clamp(frame.x(), free.left(), std::max(free.left(), free.right() + 1 - frame.width()));
  const int y =
      std::clamp(frame.y(), free.top(), std::max(free.top(), free.bottom() + 1 - frame.height()));
  move(x, y);
}

void CMainFrame::StepZoom(int delta) { ApplyZoom(Zoom() + delta); }

void CMainFrame::ApplyZoom(int zoom) {
  KeepPagesSize();
  const int before = Zoom();
  SetZoom(std::min(std::clamp(zoom, kMinZoom, kMaxZoom), LargestFittingZoom()));
  const int after = Zoom();
  UpdateZoomItems();
  if (after != before) {
    m_pTabView->ApplyZoom();
    for (int i = 0; i < m_pTabView->GetPageCount(); ++i) {
      if (CFeedView* page = m_pTabView->GetPage(i)) page->OnZoomChanged();
    }
  }
  KeepPagesSize();
  if (!isMaximized() && !isFullScreen()) {
    // The same size for a zoom however it was reached, and all of it in sight.
    resize(SizeForZoom(after));
    KeepOnScreen();
  }
}

QSize CMainFrame::Chrome() const {
  layout()->activate();
  return size() - centralWidget()->size();
}

QSize CMainFrame::WorkbenchRoom() const {
  if (m_pWorkbench == nullptr || !m_pWorkbench->IsOn()) return QSize(0, 0);
  // The least the toolbar, status bar and panels need around the pages, which
  // are held at their size meanwhile (KeepPagesSize).
  layout()->activate();
  return (minimumSizeHint() - m_pTabView->minimumSize() - m_offChrome).expandedTo(QSize(0, 0));
}

void CMainFrame::KeepPagesSize() {
  if (m_pWorkbench == nullptr) return;
  if (m_pWorkbench->IsOn()) {
    // The panels take any room the window has beyond the pages.
    m_pTabView->setFixedSize(FitMenu(QSize(kScreenWidth, kScreenHeight) * Zoom()) - m_offChrome);
  } else {
    m_pTabView->setMinimumSize(m_pagesMin);
    m_pTabView->setMaximumSize(m_pagesMax);
  }
}

void CMainFrame::SetWorkbench(bool on, bool remember) {
  if (remember) CWorkbench::Remember(on);
  m_pWorkbenchAction->setChecked(on);
  if (on == m_pWorkbench->IsOn()) return;
  if (on) m_offChrome = Chrome();
  m_pWorkbench->SwitchOn(on);
  // The window's limits follow what is shown before it is sized.
  layout()->activate();
  ApplyZoom(Zoom());
}

void CMainFrame::ShowPlayingInStatus() {
  const CPlayControls::Info info = m_pPlay->Query();
  // A pause is not a silent receiver: the pages' timeouts wait with it.
  HoldReceiverStatusClock(info.playing && (info.paused || info.ended));
  if (info.playing) {
    m_pWorkbench->SetPlaying(info);
  } else {
    m_pWorkbench->ClearPlaying();
  }
}
