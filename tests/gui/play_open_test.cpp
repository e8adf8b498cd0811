// Opening a large capture to play: the file is checked on a thread of its own
// while the window goes on, with a progress dialog whose Cancel leaves
// nothing playing, from "Play Capture..." and from `miravo --play` alike.
#include <fcntl.h>
#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include "app/demo_app.h"
#include "app/main_frame.h"
#include "app/open_port_dlg.h"
#include "app/play_controls.h"
#include "codec/krel.h"
#include "gui/gui_kit.h"
#include "link/capture_file.h"
#include "link/gps_session.h"
#include "link/relay.h"
#include "tests/support/frames.h"
#include "views/demo_settings.h"

namespace {

// Records of text frames one second apart from `firstS`.
QByteArray Records(int count, uint64_t firstS) {
  QByteArray out;
  for (int n = 0; n < count; ++n) {
    const testsupport::Bytes frame = testsupport::MakeFrame(
        testsupport::TextPayload(MID_DEV_TEXT, "record " + std::to_string(n)));
    uint8_t header[kCaptureRecordHeaderSize];
    CaptureRecordHeader((firstS + n) * 1'000'000'000ull, frame.data(),
                        static_cast<uint32_t>(frame.size()), 0, header);
    out.append(reinterpret_cast<const char*>(header), sizeof header);
    out.append(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
  }
  return out;
}

// A capture of `size` bytes as a long session that went bad would leave it:
// records, a stretch of zeros (sparse, so it costs no disk) and records again.
QString LargeCapture(const QString& name, qint64 size) {
  const QString path = kit::Folders().Path(name);
  QByteArray head(kCaptureHeaderSize, '\0');
  CaptureHeader(reinterpret_cast<uint8_t*>(head.data()));
  head += Records(10, 100);
  const QByteArray tail = Records(10, 200);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(head) != head.size() ||
      !file.resize(size - tail.size()) || !file.seek(size - tail.size()) ||
      file.write(tail) != tail.size())
    return {};
  return path;
}

// Looks at the window every few milliseconds while a Play checks its file.
class Watch : public QObject {
 public:
  explicit Watch(CMainFrame* frame) : frame_(frame) {
    connect(&timer_, &QTimer::timeout, this, [this] { Look(); });
    timer_.start(20);
  }
  // Called with the progress dialog each time it is seen shown.
  std::function<void(QProgressDialog*)> onDialog;
  int ticks = 0;           // the window's thread ran its timers
  bool frameShown = true;  // the window stayed up
  bool dialogShown = false;
  int bestValue = -1;  // the furthest progress shown
  int maximum = 0;

 private:
  void Look() {
    ++ticks;
    frameShown = frameShown && (frame_ == nullptr || frame_->isVisible());
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QProgressDialog*>(w);
      if (dialog == nullptr || !dialog->isVisible()) continue;
      if (dialog->objectName() != QStringLiteral("playProgress")) continue;
      dialogShown = true;
      // The dialog is the window's: the window is up behind it.
      frameShown =
          frameShown && dialog->parentWidget() != nullptr && dialog->parentWidget()->isVisible();
      bestValue = std::max(bestValue, dialog->value());
      maximum = dialog->maximum();
      if (onDialog) onDialog(dialog);
    }
  }
  CMainFrame* frame_;
  QTimer timer_;
};

bool ProgressDialogVisible() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QProgressDialog*>(w) != nullptr && w->isVisible()) return true;
  return false;
}

}  // namespace

class PlayOpenTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    kit::Folders().ClearPorts();
    CProfile().clear();
  }

  // "Play Capture..." on a 512 MiB capture, most of it one damaged stretch: the
  // progress dialog shows how far the check has got (also inside the damage)
  // while the window's timers run, then the capture plays and the dialog goes.
  void largeCaptureOpensWithProgress() {
    const QString path = LargeCapture(QStringLiteral("large.krc"), 512LL << 20);
    QVERIFY(!path.isEmpty());
    auto app = std::make_unique<CDemoApp>();
    {
      // No --play: the program offers to open the GPS port; not now.
      kit::WhenShown<COpenPortDlg> skip([](COpenPortDlg*) {});
      QVERIFY(app->InitInstance());
    }
    CPlayControls* play = app->MainFrame()->PlayControls();
    play->SetProgressDelayMs(0);
    Watch watch(app->MainFrame());
    QString error;
    QVERIFY2(play->Play(path, 1.0, &error), qPrintable(error));
    QVERIFY(watch.dialogShown);
    QCOMPARE(watch.maximum, 1000);
    QVERIFY2(watch.bestValue > 0, qPrintable(QString::number(watch.bestValue)));
    QVERIFY(watch.ticks >= 3);
    QVERIFY(watch.frameShown);
    QVERIFY(!ProgressDialogVisible());
    QVERIFY(play->Query().playing);
    QCOMPARE(play->Query().file, path);
    QVERIFY(GpsIsPlaying());
    QVERIFY(play->PlayCaptureAction()->isEnabled());
    app.reset();
    QVERIFY(!GpsIsPlaying());
  }

  // `miravo --play` of a 16 GiB capture: the window is up while the file is
  // checked; Cancel ends the check long before its end, nothing plays, and the
  // program goes on as without --play (offering to open the GPS port).
  void cancelLeavesNothingPlaying() {
    const QString path = LargeCapture(QStringLiteral("huge.krc"), 16LL << 30);
    QVERIFY(!path.isEmpty());
    auto app = std::make_unique<CDemoApp>();
    app->PlayAtStart(path, 1.0);
    // The frame is made inside InitInstance: the watch finds it there.
    Watch watch(nullptr);
    bool clicked = false;
    watch.onDialog = [&](QProgressDialog* dialog) {
      if (clicked || dialog->value() <= 0) return;
      auto* cancel = dialog->findChild<QPushButton*>();
      QVERIFY(cancel != nullptr);
      QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
      clicked = true;
      QTest::mouseClick(cancel, Qt::LeftButton);
    };
    bool portOffered = false;
    {
      kit::WhenShown<COpenPortDlg> skip([&](COpenPortDlg*) { portOffered = true; });
      QVERIFY(app->InitInstance());
    }
    QVERIFY(clicked);
    QVERIFY(portOffered);
    QVERIFY(watch.ticks >= 3);
    QVERIFY(watch.frameShown);
    CPlayControls* play = app->MainFrame()->PlayControls();
    QVERIFY(play->Cancelled());
    QVERIFY(!ProgressDialogVisible());
    QVERIFY(app->MainFrame()->isVisible());
    QVERIFY(!play->Query().playing);
    QVERIFY(!GpsIsPlaying());
    QCOMPARE(g_pGpsFeed->m_bPortOpen.load(), 0);
    QVERIFY(play->PlayCaptureAction()->isEnabled());
    QVERIFY(!play->PauseAction()->isEnabled());
    app.reset();
  }

  // As krel reads it: a capture whose magic took a flipped bit plays, with a
  // warning saying so; a plain stream that starts like the magic is refused.
  void damagedHeaderPlaysWithAWarning() {
    QByteArray capture(kCaptureHeaderSize, '\0');
    CaptureHeader(reinterpret_cast<uint8_t*>(capture.data()));
    capture += Records(5, 100);
    capture[1] = static_cast<char>(capture[1] ^ 0x04);
    QByteArray similar = capture.left(kCaptureHeaderSize);
    for (int n = 0; n < 5; ++n) {
      const testsupport::Bytes frame = testsupport::MakeFrame(
          testsupport::TextPayload(MID_DEV_TEXT, "record " + std::to_string(n)));
      similar.append(reinterpret_cast<const char*>(frame.data()),
                     static_cast<qsizetype>(frame.size()));
    }
    const struct {
      const char* name;
      QByteArray bytes;
      bool plays;
      QString said;  // the warning, or the start of why not
    } cases[] = {
        {"damaged.krc", capture, true,
         "the capture header is damaged (1 bit of its magic differs); read as a capture, since "
         "the records behind it check"},
        {"similar.bin", similar, false, "not a capture file"},
    };
    for (const auto& c : cases) {
      const QString path = kit::Folders().Path(QString::fromLatin1(c.name));
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      QCOMPARE(file.write(c.bytes), c.bytes.size());
      file.close();
      auto app = std::make_unique<CDemoApp>();
      {
        kit::WhenShown<COpenPortDlg> skip([](COpenPortDlg*) {});
        QVERIFY(app->InitInstance());
      }
      CPlayControls* play = app->MainFrame()->PlayControls();
      QString error;
      QCOMPARE(play->Play(path, 0, &error), c.plays);
      if (c.plays) {
        QCOMPARE(play->Warning(), c.said);
        QTRY_VERIFY_WITH_TIMEOUT(play->Query().ended, 30000);
        QCOMPARE(play->Query().frames.frames[MID_DEV_TEXT], 5u);
      } else {
        QVERIFY2(error.startsWith(c.said), qPrintable(error));
        QVERIFY(!play->Cancelled());
        QVERIFY(!play->Query().playing);
      }
      app.reset();
    }
  }
};

MIRAVO_GUI_TEST_MAIN(PlayOpenTest)

#include "play_open_test.moc"
