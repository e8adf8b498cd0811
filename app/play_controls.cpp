// The capture player's controls.
#include "app/play_controls.h"

#include <QAction>
#include <QComboBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QProgressDialog>
#include <QProxyStyle>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "app/message_box.h"
#include "link/capture_player.h"

namespace {

// The slider moves in tenths of a second.
constexpr uint64_t kSliderStepNs = 100'000'000;
// How often the slider and time follow the playing.
constexpr int kRefreshMs = 200;
// The check's progress dialog: its steps, and how often it follows the check.
constexpr int kProgressSteps = 1000;
constexpr int kProgressRefreshMs = 100;

// The text is what the speed box shows; the speed is stored as the item's data, and 0 means as
// fast as possible.
struct SpeedChoice {
  const char* text;
  double speed;
};
constexpr SpeedChoice kSpeeds[] = {{"0.25x", 0.25}, {"0.5x", 0.5}, {"1x", 1},   {"2x", 2},
                                   {"4x", 4},       {"8x", 8},     {"16x", 16}, {"32x", 32},
                                   {"64x", 64},     {"max", 0}};
// The entry at index 2 of kSpeeds is "1x".
constexpr int kDefaultSpeedIndex = 2;
// Marks the speed box's entry for a speed not in the list (from --speed).
constexpr int kExtraSpeedRole = Qt::UserRole + 1;

// HoldPlace switches between these two tips.
const QString kSliderTip = QStringLiteral("Capture time");
const QString kHeldSliderTip = QStringLiteral(
    "Capture time: held while recording, since a recording's times run forward "
    "only; stop recording to move");

// A click on the slider's groove puts the handle there, as a drag would.
class ClickToPlaceStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    // With this hint a left click jumps the handle to the clicked place instead of paging; every
    // other hint keeps the base style's answer.
    if (hint == QStyle::SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

}  // namespace

void SayCapturePlaying(QWidget* parent) {
  ShowMessageBox(parent, QMessageBox::NoIcon, QStringLiteral("TorvexDemo"),
                 QStringLiteral("A capture is playing: nothing is sent to the receiver."));
}

// m_player starts as an empty player, so Query and Refresh always have one to ask. The speed box,
// slider and time label are made without a parent and stay ours until AddTo puts them on a
// toolbar.
CPlayControls::CPlayControls(QWidget* dialogParent)
    : QObject(dialogParent), m_pParent(dialogParent), m_player(new CapturePlayer) {
  m_pPlayCapture = new QAction(QStringLiteral("Play Capture..."), this);
  m_pPlayCapture->setObjectName(QStringLiteral("playCapture"));
  m_pPlayCapture->setToolTip(QStringLiteral("Play a capture in the GPS port's place"));
  connect(m_pPlayCapture, &QAction::triggered, this, &CPlayControls::OnPlayCapture);

  m_pPause = new QAction(QStringLiteral("Pause"), this);
  m_pPause->setObjectName(QStringLiteral("playPause"));
  m_pPause->setCheckable(true);
  m_pPause->setEnabled(false);
  // Refresh sets this check under a signal blocker, so following the player's state never calls
  // back into SetPaused.
  connect(m_pPause, &QAction::toggled, this, [this](bool paused) { SetPaused(paused); });

  m_pSpeed = new QComboBox;
  m_pSpeed->setObjectName(QStringLiteral("playSpeed"));
  m_pSpeed->setToolTip(QStringLiteral("Playing speed"));
  for (const SpeedChoice& choice : kSpeeds)
    m_pSpeed->addItem(QString::fromLatin1(choice.text), choice.speed);
  m_pSpeed->setCurrentIndex(kDefaultSpeedIndex);
  // activated fires only on the user's choice, not on setCurrentIndex, so SetSpeed setting the box
  // does not loop back here.
  connect(m_pSpeed, &QComboBox::activated, this,
          [this](int index) { SetSpeed(m_pSpeed->itemData(index).toDouble()); });

  m_pSlider = new QSlider(Qt::Horizontal);
  m_pSlider->setObjectName(QStringLiteral("playPosition"));
  m_pSlider->setToolTip(kSliderTip);
  auto* style = new ClickToPlaceStyle;
  // QWidget::setStyle takes no ownership; parenting the style to the slider deletes it together
  // with the slider.
  style->setParent(m_pSlider);
  m_pSlider->setStyle(style);
  m_pSlider->setMinimumWidth(160);
  m_pSlider->setEnabled(false);
  // A drag seeks only once, when the handle is let go.
  connect(m_pSlider, &QSlider::sliderReleased, this, &CPlayControls::OnSliderReleased);
  // Clicks and keys move it a step at a time: each is a seek of its own.
  connect(m_pSlider, &QSlider::actionTriggered, this, [this](int action) {
    // actionTriggered comes before the new value is set, so the seek is deferred to the event loop
    // to read the moved value.
    if (action != QAbstractSlider::SliderMove)
      QTimer::singleShot(0, this, &CPlayControls::OnSliderReleased);
  });
  // During a drag only the label follows: value 25 shows 25 × 0.1 s = 2.5 s as "0:00:02".
  connect(m_pSlider, &QSlider::sliderMoved, this, [this](int value) {
    m_pTime->setText(FormatTime(static_cast<uint64_t>(value) * kSliderStepNs) + " / " +
                     FormatTime(m_player->GetStatus().durationNs));
  });

  m_pTime = new QLabel(QStringLiteral("-:-- / -:--"));
  m_pTime->setObjectName(QStringLiteral("playTime"));

  // The player's state is polled every 200 ms: handle, time, pause check and the PlayingChanged
  // signal all come from Refresh.
  m_pTimer = new QTimer(this);
  connect(m_pTimer, &QTimer::timeout, this, &CPlayControls::Refresh);
  m_pTimer->start(kRefreshMs);
}

CPlayControls::~CPlayControls() {
  // The player goes before the window: its thread notifies the window.
  m_player.reset();
  // The widgets not yet on a toolbar are ours.
  for (QWidget* w : std::initializer_list<QWidget*>{m_pSpeed, m_pSlider, m_pTime})
    if (w != nullptr && w->parent() == nullptr) delete w;
}

void CPlayControls::AddTo(QToolBar* bar) {
  bar->addAction(m_pPlayCapture);
  bar->addAction(m_pPause);
  bar->addWidget(m_pSpeed);
  bar->addWidget(m_pSlider);
  bar->addWidget(m_pTime);
}

CPlayControls::Info CPlayControls::Query() const {
  // A single status snapshot keeps position, duration and counters consistent with one another.
  const CapturePlayer::Status status = m_player->GetStatus();
  Info info;
  info.playing = status.playing;
  info.file = QString::fromStdString(m_player->path());
  info.positionNs = status.positionNs;
  info.durationNs = status.durationNs;
  info.speed = status.speed;
  info.paused = status.paused;
  info.ended = status.ended;
  info.records = status.records;
  info.frames = status.frames;
  info.damagedStretches = status.damagedStretches;
  info.skippedBytes = status.skippedBytes;
  info.lostBytes = status.lostBytes;
  return info;
}

bool CPlayControls::Play(const QString& path, double speed, QString* error) {
  // OpenInBackground runs a nested event loop, so Play can be reached again while a check is
  // running; that second call is refused.
  if (m_bOpening) {
    if (error != nullptr) *error = QStringLiteral("another capture is being checked");
    return false;
  }
  m_bCancelled = false;
  m_warning.clear();
  // The file is opened into a new player, so the one already playing goes on until the new one is
  // ready.
  auto player = std::make_unique<CapturePlayer>();
  std::string reason;
  if (OpenInBackground(*player, path, reason) != 0) {
    // Only the exact cancel reason counts as a cancel; OnPlayCapture stays silent on it.
    m_bCancelled = reason == kCaptureOpenCancelled;
    if (error != nullptr) *error = QString::fromStdString(reason);
    Refresh();
    return false;
  }
  // The new capture takes the old one's place (which stops playing).
  m_player = std::move(player);
  m_warning = QString::fromStdString(m_player->warning());
  if (m_player->Start(/*paused=*/false) != 0) {
    if (error != nullptr) *error = QStringLiteral("the player could not start");
    Refresh();
    return false;
  }
  SetSpeed(speed);
  {
    // The new player starts unpaused, so the check is cleared without calling SetPaused.
    QSignalBlocker block(m_pPause);
    m_pPause->setChecked(false);
  }
  // Seeked lets the window clear what it gathered from the old capture.
  emit Seeked();
  Refresh();
  return true;
}

uint32_t CPlayControls::OpenInBackground(CapturePlayer& player, const QString& path,
                                         std::string& reason) {
  // The flag and the disabled action keep a second check from starting during the nested loop.
  m_bOpening = true;
  m_pPlayCapture->setEnabled(false);
  CaptureOpenProgress progress;
  std::atomic<bool> done{false};
  uint32_t result = ERR_OS_FAILED;
  QEventLoop loop;
  // The encoded name is held in `file` until the worker is joined; the lambda captures all its
  // locals by reference, and the join below keeps them alive.
  const QByteArray file = QFile::encodeName(path);
  // The worker touches no Qt object: the GUI thread sees `done` on its timer.
  std::thread worker([&] {
    result = player.Open(file.constData(), reason, &progress);
    done = true;
  });

  QProgressDialog dialog(QStringLiteral("Checking %1...").arg(QFileInfo(path).fileName()),
                         QStringLiteral("Cancel"), 0, kProgressSteps, m_pParent);
  dialog.setObjectName(QStringLiteral("playProgress"));
  dialog.setWindowTitle(QStringLiteral("Play Capture"));
  // Window-modal blocks only the parent window while the check runs.
  dialog.setWindowModality(Qt::WindowModal);
  // With both off, reaching the maximum neither hides nor resets the dialog; it closes when it
  // goes out of scope.
  dialog.setAutoClose(false);
  dialog.setAutoReset(false);
  dialog.setMinimumDuration(m_progressDelayMs);
  // A cancel only raises the flag the worker reads through `progress`; the loop still waits for
  // `done`.
  connect(&dialog, &QProgressDialog::canceled, &loop, [&] { progress.cancel = true; });
  QTimer follow;
  connect(&follow, &QTimer::timeout, &dialog, [&] {
    // For example, done 250 of total 1000 gives 250 × 1000 / 1000 = step 250. Clamping keeps the
    // value at or below kProgressSteps, and a total of 0 is skipped to avoid dividing by zero.
    const uint64_t total = progress.total;
    const uint64_t part = std::min<uint64_t>(progress.done, total);
    if (total > 0) dialog.setValue(static_cast<int>(part * kProgressSteps / total));
    // The loop ends on the first tick after the worker finishes, so up to kProgressRefreshMs
    // later.
    if (done) loop.quit();
  });
  follow.start(kProgressRefreshMs);
  QTimer::singleShot(m_progressDelayMs, &dialog, [&] {
    if (!done) dialog.show();
  });
  // A check that finished before this point skips the loop entirely.
  if (!done) loop.exec();
  // The loop also ends when the application quits: the check stops with it.
  if (!done) progress.cancel = true;
  worker.join();
  m_bOpening = false;
  m_pPlayCapture->setEnabled(true);
  return result;
}

void CPlayControls::SetPaused(bool paused) {
  m_player->SetPaused(paused);
  Refresh();
}

void CPlayControls::SetSpeed(double speed) {
  m_player->SetSpeed(speed);
  // The speed is read back from the player, so the box shows what the player actually set.
  const double set = m_player->GetStatus().speed;
  // The box is null once the toolbar that held it has deleted it.
  if (m_pSpeed == nullptr) return;
  // A speed not in the list gets an entry of its own, in its place by size;
  // the one of an earlier such speed goes.
  int found = -1;
  // Walking backwards means a removal never shifts an index still to be visited. For example, with
  // 3x at index 4 and 4x at index 5, setting 4 finds index 5, then removes 3x, and found becomes
  // 4.
  for (int i = m_pSpeed->count() - 1; i >= 0; --i) {
    if (m_pSpeed->itemData(i).toDouble() == set) {
      found = i;
    } else if (m_pSpeed->itemData(i, kExtraSpeedRole).toBool()) {
      m_pSpeed->removeItem(i);
      if (found > i) --found;
    }
  }
  if (found < 0) {
    found = 0;
    while (found < m_pSpeed->count() - 1 && m_pSpeed->itemData(found).toDouble() < set) ++found;
    m_pSpeed->insertItem(found, FormatSpeed(set), set);
    // The mark lets the next SetSpeed remove this entry.
    m_pSpeed->setItemData(found, true, kExtraSpeedRole);
  }
  m_pSpeed->setCurrentIndex(found);
}

void CPlayControls::HoldPlace(bool hold) {
  m_bHoldPlace = hold;
  if (m_pSlider != nullptr) m_pSlider->setToolTip(hold ? kHeldSliderTip : kSliderTip);
  Refresh();
}

void CPlayControls::Seek(uint64_t positionNs) {
  // With nothing playing, a seek is dropped and Seeked is not emitted.
  if (!m_player->IsPlaying()) return;
  m_player->Seek(positionNs);
  emit Seeked();
  Refresh();
}

double CPlayControls::ParseSpeed(const QString& text) {
  QString t = text.trimmed().toLower();
  if (t == QStringLiteral("max")) return 0;
  // "2X" is lowered to "2x", then chopped to "2", which gives 2.
  if (t.endsWith(QLatin1Char('x'))) t.chop(1);
  bool number = false;
  const double value = t.toDouble(&number);
  // Written so that NaN fails too.
  if (!number || !(value >= kPlayMinSpeed && value <= kPlayMaxSpeed)) return -1;
  return value;
}

QString CPlayControls::FormatSpeed(double speed) {
  if (speed == 0) return QStringLiteral("max");
  // Up to six significant digits: 3.5 gives "3.5x" and 0.25 gives "0.25x".
  return QString::number(speed, 'g', 6) + QLatin1Char('x');
}

QString CPlayControls::FormatTime(uint64_t ns) {
  const unsigned long long s = ns / 1'000'000'000;
  // Hours are not capped: 3725 s gives "1:02:05".
  return QString::asprintf("%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
}

void CPlayControls::OnPlayCapture() {
  QFileDialog dlg(m_pParent, QStringLiteral("Play Capture"));
  dlg.setObjectName(QStringLiteral("playFileDialog"));
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setFileMode(QFileDialog::ExistingFile);
  dlg.setNameFilters({QStringLiteral("All Files (*)")});
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
  const QString path = dlg.selectedFiles().first();
  QString error;
  // The file plays at the speed the box shows, or at 1x once the box is gone.
  const double speed = m_pSpeed != nullptr ? m_pSpeed->currentData().toDouble() : 1.0;
  if (!Play(path, speed, &error)) {
    // A cancelled check shows no message.
    if (m_bCancelled) return;
    ShowMessageBox(m_pParent, QMessageBox::Warning, QStringLiteral("Play Capture"),
                   QStringLiteral("Could not play %1: %2").arg(QFileInfo(path).fileName(), error));
  } else if (!m_warning.isEmpty()) {
    ShowMessageBox(m_pParent, QMessageBox::Warning, QStringLiteral("Play Capture"),
                   QStringLiteral("%1 plays, but %2.").arg(QFileInfo(path).fileName(), m_warning));
  }
}

void CPlayControls::OnSliderReleased() {
  // Slider steps are tenths of a second: value 25 seeks to 2.5e9 ns.
  Seek(static_cast<uint64_t>(m_pSlider->value()) * kSliderStepNs);
}

void CPlayControls::Refresh() {
  const CapturePlayer::Status status = m_player->GetStatus();
  m_pPause->setEnabled(status.playing);
  {
    QSignalBlocker block(m_pPause);
    m_pPause->setChecked(status.playing && status.paused);
  }
  // While the user holds the handle it is left alone, so the refresh does not pull it back; the
  // blocker keeps setValue from emitting the slider's signals.
  if (m_pSlider != nullptr && !m_pSlider->isSliderDown()) {
    m_pSlider->setEnabled(status.playing && !m_bHoldPlace);
    QSignalBlocker block(m_pSlider);
    // A duration of 90.37 s gives a maximum of 903 steps.
    m_pSlider->setMaximum(static_cast<int>(status.durationNs / kSliderStepNs));
    m_pSlider->setValue(static_cast<int>(status.positionNs / kSliderStepNs));
  }
  if (m_pTime != nullptr)
    m_pTime->setText(status.playing
                         ? FormatTime(status.positionNs) + " / " + FormatTime(status.durationNs)
                         : QStringLiteral("-:-- / -:--"));
  // Emitted only on a change, including when playing stops without this class being asked.
  if (status.playing != m_bWasPlaying) {
    m_bWasPlaying = status.playing;
    emit PlayingChanged(status.playing);
  }
}
