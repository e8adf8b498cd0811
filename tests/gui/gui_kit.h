// What every GUI test shares. How to use it:
//  - End the test file with MIRAVO_GUI_TEST_MAIN(MyTest) (or several classes,
//    run in turn); no test writes its own main(). Before the application exists
//    it makes the sandbox: profile, driver settings, ports, by-id and program
//    folders below one temporary folder (kit::Folders()), a 1920 x 1080 screen
//    on the offscreen platform, the en_US locale and UTC.
//  - Receivers and clients are testsupport::PtyDevice linked in the sandbox's
//    ports folder: `testsupport::PtyDevice com1(kit::PortsPath(), 1)`; a device
//    that goes away mid-test is Unlink()ed first. Read what the program sent
//    with kit::ReadUntil or kit::ReadAtLeast (the GUI keeps running meanwhile).
//  - Message boxes: `kit::MessageBoxScript boxes;` answers every box shown
//    while it lives without a window (OK, or the next answer queued with
//    boxes.Answer(QMessageBox::Yes)) and keeps what each said (boxes.boxes,
//    texts(), captions(), icons()).
//  - The program's own dialogs: drive them directly where the test holds them
//    (the frame's OpenPortDialog(), AuxPortDialog(), MaskDialog()). Where a
//    command runs one with exec(),
//    `kit::WhenShown<CSomeDlg> answer([&](CSomeDlg* d) {...});` acts on each
//    one shown while it lives, inside the dialog's own loop, and rejects the
//    dialog if the action left it open. Give each its own block.
//  - Port dialogs: kit::Entries, kit::StoredInt, kit::ResetPortsAndProfile,
//    kit::AuxDialog.
//  - Pages: kit::Store / kit::ClosePort / kit::Channel fill the data store,
//    kit::Render / kit::At / kit::Count look at pixels, kit::OpenFeed is a link
//    with its GPS port open on a pseudo-terminal, kit::NotifyBridge stands for
//    the frame's notifications, kit::ProbeView counts them, kit::SimReceiver
//    runs `krel sim` on a port.
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>
#include <string>

#include "app/aux_port_dlg.h"
#include "app/main_frame.h"
#include "app/message_box.h"
#include "app/notify_queue.h"
#include "codec/encoder.h"
#include "codec/krel.h"
#include "link/gps_feed.h"
#include "link/relay.h"
#include "tests/support/process.h"
#include "tests/support/pty_device.h"
#include "views/feed_doc.h"
#include "views/feed_view.h"

namespace kit {

// ---------------------------------------------------------------------------
// The sandbox

// Folders below one temporary folder (TMPDIR honoured), exported before the
// first QSettings use so the program's profile and the driver settings land
// there: config (XDG_CONFIG_HOME), xdg (XDG_CONFIG_DIRS), ports (KREL_PORT_DIR),
// by-id (KREL_SERIAL_BY_ID, so the machine's own serial devices stay out) and
// krel (KREL_ROOT).
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  QString Path(const QString& name) const { return root_.path() + "/" + name; }
  QString Config() const { return Path("config"); }
  QString Ports() const { return Path("ports"); }
  // Stands for /dev/serial/by-id.
  QString ById() const { return Path("by-id"); }
  QString DriverSettings() const { return Path("xdg/Lantrel/Options.conf"); }
  // The program's profile file.
  static QString ProfilePath();

  // The virtual driver's machine settings, as its installer writes them.
  void WriteDriverSettings(int appPort, int gpsPort) const;
  void RemoveDriverSettings() const;
  // Empties the ports and by-id folders.
  void ClearPorts() const;
  // COM<n> pointing at a device that does not exist.
  void LinkDangling(int n) const;
  // On the offscreen platform: one screen of this size, its whole area free,
  // windows with frames. Before the application exists.
  void UseScreen(int width, int height) const;

 private:
  QTemporaryDir root_;
};

// The test program's sandbox (made by its main).
Sandbox& Folders();

// ---------------------------------------------------------------------------
// Receivers and clients on pseudo-terminals

// Where devices are linked as COM<n>: testsupport::PtyDevice com1(kit::PortsPath(), 1).
inline std::string PortsPath() { return Folders().Ports().toStdString(); }
// A device linked under any path, such as an entry of the by-id folder:
// testsupport::PtyDevice device(kit::LinkAt(path)).
inline testsupport::PtyDevice::LinkAt LinkAt(const QString& path) {
  return testsupport::PtyDevice::LinkAt{path.toStdString()};
}
inline QString DevicePath(const testsupport::PtyDevice& device) {
  return QString::fromStdString(device.slavePath());
}

// Everything received and not consumed once `enough` holds or the deadline
// passes; the GUI's events are handled while it waits.
QByteArray ReadUntil(testsupport::PtyDevice& device,
                     const std::function<bool(const QByteArray&)>& enough,
                     int timeoutMs = testsupport::kDefaultTimeoutMs);
inline QByteArray ReadAtLeast(testsupport::PtyDevice& device, int count,
                              int timeoutMs = testsupport::kDefaultTimeoutMs) {
  return ReadUntil(
      device, [count](const QByteArray& b) { return b.size() >= count; }, timeoutMs);
}
inline void Write(testsupport::PtyDevice& device, const QByteArray& bytes) {
  device.Write(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// ---------------------------------------------------------------------------
// Message boxes

// What a message box said and how it was answered.
struct BoxSeen {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QWidget* parent = nullptr;
  QMessageBox::StandardButton answer = QMessageBox::NoButton;
};

// While it lives, every message box the program shows is answered without a
// window and kept in `boxes`: with the answers queued by Answer(), in order,
// then with `fallback`. An answer the box does not offer becomes what closing
// the box gives (Cancel, No or OK, whichever it has). Scripts nest: the
// newest one answers. GUI thread only, as the boxes.
class MessageBoxScript {
 public:
  explicit MessageBoxScript(QMessageBox::StandardButton fallback = QMessageBox::Ok);
  ~MessageBoxScript();
  MessageBoxScript(const MessageBoxScript&) = delete;
  MessageBoxScript& operator=(const MessageBoxScript&) = delete;

  // The answer to the next box not yet answered.
  void Answer(QMessageBox::StandardButton answer) { queued_.append(answer); }

  QList<BoxSeen> boxes;
  QStringList texts() const;
  QStringList captions() const;
  QList<QMessageBox::Icon> icons() const;

 private:
  static QMessageBox::StandardButton Take(const MessageBoxRequest& box);

  QMessageBox::StandardButton fallback_;
  QList<QMessageBox::StandardButton> queued_;
  MessageBoxScript* outer_;
};

// ---------------------------------------------------------------------------
// Dialogs run modally

// While it lives, `act` runs once for every modal dialog of type T that shows,
// from inside the dialog's own loop as soon as it runs; a dialog still open
// afterwards is rejected, so a test never hangs on it. Event-driven: it reacts
// to the dialog's show event.
template <typename T>
class WhenShown : public QObject {
 public:
  explicit WhenShown(std::function<void(T*)> act) : act_(std::move(act)) {
    qApp->installEventFilter(this);
  }
  // How many have been shown so far.
  int shown() const { return shown_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show || event->spontaneous()) return false;
    T* dialog = qobject_cast<T*>(watched);
    if (dialog == nullptr || !dialog->isWindow() || !dialog->isModal()) return false;
    ++shown_;
    // Posted: exec() enters its loop right after showing, and the loop then
    // runs it first.
    QMetaObject::invokeMethod(
        this,
        [this, guard = QPointer<T>(dialog)] {
          if (guard.isNull() || !guard->isVisible()) return;
          act_(guard.data());
          if (!guard.isNull() && guard->isVisible()) guard->reject();
        },
        Qt::QueuedConnection);
    return false;
  }

 private:
  std::function<void(T*)> act_;
  int shown_ = 0;
};

// ---------------------------------------------------------------------------
// Logs

// A log's message lines: the opening and closing lines and the blank lines
// around them left out, CR LF ends taken off.
QStringList LogMessageLines(const QString& path);

// ---------------------------------------------------------------------------
// Widgets

// The named child of `parent`; the test stops at once if there is none.
template <typename T>
T* Child(QWidget* parent, const char* name) {
  T* child = parent->findChild<T*>(QLatin1String(name));
  if (child == nullptr) qFatal("no child %s", name);
  return child;
}

// One step on a dialog's children: "name=text" sets an edit, a bare name
// clicks a button.
void ActStep(QWidget* dialog, const QString& step);
// The steps in order.
inline void Act(QWidget* dialog, const QStringList& steps) {
  for (const QString& step : steps) ActStep(dialog, step);
}
// Types `path` into a file dialog's name field and accepts it, as a user
// would (selectFile leaves the field alone while it has the focus).
void ChooseFile(QFileDialog* dialog, const QString& path);

// ---------------------------------------------------------------------------
// The port dialogs

// The entries of a list, in order.
QStringList Entries(QComboBox* list);
// A value of the profile's "Miravo" group; -100 when absent.
int StoredInt(const char* key);
// Ports closed, no links, no driver, a clean profile.
void ResetPortsAndProfile();
// The AUX dialog on the heap, as the frame keeps it.
struct AuxDialog : std::unique_ptr<CAuxPortDlg> {
  AuxDialog() : std::unique_ptr<CAuxPortDlg>(new CAuxPortDlg) {}
};

// ---------------------------------------------------------------------------
// Pages and the data store

// Sets the records as the reader thread would, port open.
void Store(const NavMsg* nav, const TrackerMsg* tracker);
// The records as a closed port leaves them.
void ClosePort();
TrackerChannel Channel(int svid, int azimuth, int elevation, int state, int cno = 0);
inline QImage Render(QWidget& w) {
  return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}
inline QColor At(const QImage& img, int x, int y) { return img.pixelColor(x, y); }
// Pixels of exactly this colour inside the rectangle.
int Count(const QImage& img, const QRect& rect, const QColor& colour);

// Stands in for the frame's notification handling: the reader thread queues,
// the GUI thread tells the views.
class NotifyBridge : public CNotifyTarget {
 public:
  explicit NotifyBridge(CFeedDoc* doc)
      : m_queue([doc](const CNotifyQueue::Item& item) {
          if (item.kind == CNotifyQueue::Kind::GpsData)
            doc->UpdateAllViews(nullptr, static_cast<int>(item.mid));
        }) {}
  void PostGpsData(uint32_t mid) override { m_queue.PostGpsData(mid); }
  // Handles what is queued now, without waiting for the wake-up.
  void Drain() { m_queue.Drain(); }

 private:
  CNotifyQueue m_queue;
};

// The receiver link with its GPS port open on a pseudo-terminal linked as COM1.
class OpenFeed {
 public:
  OpenFeed() : m_device(Folders().Ports().toStdString(), 1) {}
  ~OpenFeed() { m_device.Unlink(); }
  bool Open() { return m_device.ok() && m_feed.OpenPort(1, 38400, 4800, 0) == 0; }
  void Close() { m_feed.ClosePort(); }
  CGpsFeed& feed() { return m_feed; }
  testsupport::PtyDevice& device() { return m_device; }

  // What the reader thread does with a decoded record: store it under the data lock.
  static void Store(uint32_t mid, const void* record, int32_t length) {
    OnDecodedMessage(mid, record, length);
  }
  static void StoreText(const std::string& text) {
    Store(MID_DEV_TEXT, text.data(), static_cast<int32_t>(text.size()));
  }
  // Sends a record from the receiver's side of the line, as a frame.
  bool SendFrame(uint32_t mid, const void* record, int32_t length);

 private:
  testsupport::PtyDevice m_device;
  CGpsFeed m_feed;
};

// A page that only counts what the document tells it.
class ProbeView : public CFeedView {
 public:
  using CFeedView::CFeedView;
  void OnUpdate(CFeedView*, int hint) override { ++counts[hint & 0xff]; }
  int counts[256] = {};
};

// `krel sim --port N` on a pseudo-terminal linked as COM<n> in the ports folder.
class SimReceiver {
 public:
  explicit SimReceiver(int port);
  ~SimReceiver();
  // True once the link to the device is in place.
  bool WaitReady();

 private:
  QString m_link;
  std::unique_ptr<testsupport::ChildProcess> m_process;
};

// The whole window against a receiver: `krel sim` on COM<simPort>, a link,
// its store, the main frame shown, and a hidden ProbeView counting the
// notifications. For the fields of a test class; Start in initTestCase, Stop
// in cleanupTestCase.
class SimFrame {
 public:
  // False when the receiver or the window did not come up. `workbench`: the
  // frame shows its workbench.
  bool Start(int simPort, bool workbench = false);
  void Stop();
  // The receiver's port at 38400 baud (NMEA at 4800), the menus updated.
  bool OpenPort();
  void ClosePort();
  // Until `count` more notifications of `mid` have been handled.
  bool WaitNotifications(int mid, int count, int timeoutMs = 20000);

  int simPort = 0;
  std::unique_ptr<SimReceiver> sim;
  std::unique_ptr<CGpsFeed> feed;
  std::unique_ptr<CFeedDoc> doc;
  std::unique_ptr<CMainFrame> frame;
  ProbeView* probe = nullptr;
};

// ---------------------------------------------------------------------------
// Programs a test starts

// Ends a program the test started with SIGTERM (the orderly way out, also
// during start-up's port dialog) and checks it ended normally with status 0.
void EndProgram(QProcess& program);

// Runs `sh script args...` under xvfb-run on an X server of its own and
// returns all it said. `finished` tells whether it ended within `timeoutMs`;
// when not, the program the script started (it says "pid=N") is killed, then
// the wrapper.
QByteArray RunUnderXvfb(const QString& script, const QStringList& args, bool& finished,
                        int timeoutMs = 120000);

// ---------------------------------------------------------------------------
// The test main

// Runs `body` in the sandbox with the application made; its result.
int RunTests(int& argc, char** argv, const std::function<int(int, char**)>& body);

// Runs the test classes in turn; the number of failures.
template <typename... Tests>
int RunGuiTests(int argc, char** argv) {
  return RunTests(argc, argv, [](int n, char** args) {
    int failures = 0;
    auto one = [&](auto tag) {
      typename decltype(tag)::type test;
      failures += QTest::qExec(&test, n, args);
    };
    (one(std::type_identity<Tests>{}), ...);
    return failures;
  });
}

}  // namespace kit

#define MIRAVO_GUI_TEST_MAIN(...) \
  int main(int argc, char** argv) { return kit::RunGuiTests<__VA_ARGS__>(argc, argv); }
