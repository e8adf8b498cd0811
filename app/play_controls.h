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
  // one line of why in `error`, when it is not a capture that can be played.
  bool Play(const QString& path, double speed, QString* error = nullptr);
  void SetPaused(bool paused);
  void SetSpeed(double speed);
  void Seek(uint64_t positionNs);

  // "0.25x" ... "64x", "max": the speed a text names, or -1 when it names none.
  static double ParseSpeed(const QString& text);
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
};
