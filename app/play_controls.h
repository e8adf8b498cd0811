// CPlayControls: plays a capture in the GPS port's place, with its toolbar
// part: "Play Capture..." (file chooser), play/pause, the speed and a slider
// by capture time with the time shown.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QSlider>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

#include "codec/frame.h"

class CapturePlayer;
class QAction;
class QTimer;
class QToolBar;
class QWidget;

// Says, in a message box over `parent`, that a command to the receiver was not
// sent because a capture plays in the port's place.
void SayCapturePlaying(QWidget* parent);

class CPlayControls : public QObject {
  Q_OBJECT
 public:
  // `dialogParent`: the window the file chooser and messages belong to.
  explicit CPlayControls(QWidget* dialogParent);
  ~CPlayControls() override;

  // Puts the controls on `bar` (the workbench's toolbar), in order.
  void AddTo(QToolBar* bar);

  // What the status bar tells of the capture playing.
  struct Info {
    bool playing = false;  // a capture plays in the port's place (paused or not)
    QString file;          // its path
    uint64_t positionNs = 0;
    uint64_t durationNs = 0;
    double speed = 1.0;  // 0: as fast as possible
    bool paused = false;
    bool ended = false;
    uint64_t records = 0;  // good records played
    // The frame receiver's counters since the start (the port's are not
    // counting meanwhile), and what the capture itself misses.
    FrameStats frames{};
    uint64_t damagedStretches = 0;
    uint64_t skippedBytes = 0;
    uint64_t lostBytes = 0;
  };
  Info Query() const;

  // Opens `path` and plays it at `speed` (0: as fast as possible). False, with
  // one line of why in `error`, when it is not a capture that can be played
  // or the user cancelled the check (Cancelled()). The file is checked and
  // indexed on a thread of its own while the window goes on; a check that
  // takes longer than ProgressDelayMs() shows a progress dialog with Cancel.
  // Whatever played before plays on until the new capture is ready, and on
  // when the check fails or is cancelled.
  bool Play(const QString& path, double speed, QString* error = nullptr);
  // Whether the last Play ended because the user cancelled its check.
  bool Cancelled() const { return m_bCancelled; }
  // What the last Play found amiss in a capture it still plays (a damaged
  // header), or empty.
  QString Warning() const { return m_warning; }
  int ProgressDelayMs() const { return m_progressDelayMs; }
  void SetProgressDelayMs(int ms) { m_progressDelayMs = ms; }
  void SetPaused(bool paused);
  void SetSpeed(double speed);
  void Seek(uint64_t positionNs);
  // While a capture is recorded the place is held: the slider is greyed and
  // says why, since the recording's times may only run forward.
  void HoldPlace(bool hold);

  // "max", or a number from kPlayMinSpeed to kPlayMaxSpeed with or without an
  // "x" after it: the speed a text names, or -1 when it names none.
  static double ParseSpeed(const QString& text);
  // "3.5x", "max".
  static QString FormatSpeed(double speed);
  // "h:mm:ss", as the toolbar and the status bar show capture times.
  static QString FormatTime(uint64_t ns);

  QAction* PlayCaptureAction() const { return m_pPlayCapture; }
  QAction* PauseAction() const { return m_pPause; }
  QComboBox* SpeedBox() const { return m_pSpeed; }
  QSlider* Slider() const { return m_pSlider; }
  QLabel* TimeLabel() const { return m_pTime; }

 signals:
  // The capture moved to another time: what was gathered is cleared, as a
  // new origin would.
  void Seeked();
  // Playing started or stopped (by the port opening or closing, too).
  void PlayingChanged(bool playing);

 private:
  // Player::Open on a thread of its own, the window going on meanwhile.
  uint32_t OpenInBackground(CapturePlayer& player, const QString& path, std::string& reason);
  void OnPlayCapture();
  void OnSliderReleased();
  void Refresh();

  QWidget* m_pParent;
  std::unique_ptr<CapturePlayer> m_player;
  QAction* m_pPlayCapture = nullptr;
  QAction* m_pPause = nullptr;
  // Owned by the toolbar they are put on, which may go first; ours until then.
  QPointer<QComboBox> m_pSpeed;
  QPointer<QSlider> m_pSlider;
  QPointer<QLabel> m_pTime;
  QTimer* m_pTimer = nullptr;
  bool m_bWasPlaying = false;
  bool m_bOpening = false;  // a Play is checking its file
  bool m_bCancelled = false;
  QString m_warning;
  int m_progressDelayMs = 400;
  bool m_bHoldPlace = false;
};
