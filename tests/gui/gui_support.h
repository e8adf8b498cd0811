// Shared by the GUI tests: a private set of folders for profile, driver
// settings, ports and driver files; receivers on real pseudo-terminals linked
// as COM<n>; an answerer for the message boxes the code under test shows; and
// a one-shot hook for acting on a dialog shown modally.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <functional>
#include <string>

// Folders below one temporary folder (TMPDIR honoured), exported before the
// first QSettings use so the program's profile and the driver settings land there.
class GuiTestFolders {
 public:
  GuiTestFolders() : root_(QDir::tempPath() + "/miravo-gui-XXXXXX") {
    for (const char* name : {"home", "xdg", "ports", "krel", "by-id"})
      QDir(root_.path()).mkpath(name);
    setenv("XDG_CONFIG_HOME", Path("home").toLocal8Bit().constData(), 1);
    // The machine's own serial devices stay out of the tests' ports folder.
    setenv("KREL_SERIAL_BY_ID", ById().toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_DIRS", Path("xdg").toLocal8Bit().constData(), 1);
    setenv("KREL_PORT_DIR", Path("ports").toLocal8Bit().constData(), 1);
    setenv("KREL_ROOT", Path("krel").toLocal8Bit().constData(), 1);
  }
  QString Path(const QString& name) const { return root_.path() + "/" + name; }
  QString Ports() const { return Path("ports"); }
  // Stands for /dev/serial/by-id.
  QString ById() const { return Path("by-id"); }
  QString DriverSettings() const { return Path("xdg/Lantrel/Options.conf"); }

  // The virtual driver's machine settings, as its installer writes them.
  void WriteDriverSettings(int appPort, int gpsPort) const {
    QDir().mkpath(Path("xdg/Lantrel"));
    QFile f(DriverSettings());
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      f.write(QStringLiteral("[General]\nAppPort=%1\nGPSPort=%2\n")
                  .arg(appPort)
                  .arg(gpsPort)
                  .toLatin1());
    }
  }
  void RemoveDriverSettings() const {
    QFile::remove(DriverSettings());
    QDir().rmdir(Path("xdg/Lantrel"));
  }
  void ClearPorts() const {
    for (const QString& folder : {Ports(), ById()}) {
      QDir dir(folder);
      for (const QString& name : dir.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        dir.remove(name);
      }
    }
  }
  // COM<n> pointing at a device that does not exist.
  void LinkDangling(int n) const {
    std::string link = (Ports() + "/COM" + QString::number(n)).toStdString();
    unlink(link.c_str());
    (void)!symlink("/dev/no-such-serial-device", link.c_str());
  }

 private:
  QTemporaryDir root_;
};

// A receiver end: the master of a pseudo-terminal whose device is linked as
// COM<n>. The test keeps the device open too, so the port stays while the
// program under test opens and closes it.
class FakePort {
 public:
  // The device under any name, such as an entry of the by-id folder.
  struct LinkAt {
    QString path;
  };
  FakePort(const QString& portsFolder, int n)
      : FakePort(LinkAt{portsFolder + "/COM" + QString::number(n)}, n) {}
  explicit FakePort(const LinkAt& link, int n = 0) : number_(n) {
    char name[128];
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    termios t;
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    device_ = name;
    link_ = link.path.toStdString();
    unlink(link_.c_str());
    (void)!symlink(device_.c_str(), link_.c_str());
  }
  ~FakePort() {
    Unlink();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  FakePort(const FakePort&) = delete;
  FakePort& operator=(const FakePort&) = delete;

  bool Ok() const { return master_ >= 0; }
  int Number() const { return number_; }
  QString Device() const { return QString::fromStdString(device_); }
  // Takes the port out of the ports folder (the device stays).
  void Unlink() {
    char target[256];
    ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
    if (n >= 0 && std::string(target, static_cast<size_t>(n)) == device_) unlink(link_.c_str());
  }
  void Write(const QByteArray& bytes) {
    (void)!write(master_, bytes.constData(), static_cast<size_t>(bytes.size()));
  }
  // Everything that arrives until `enough` says so or the deadline passes.
  template <typename Enough>
  QByteArray ReadUntil(Enough enough, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!enough(received_) && !deadline.hasExpired()) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
        char buffer[1024];
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) received_.append(buffer, static_cast<int>(n));
      }
      QCoreApplication::processEvents();
    }
    return received_;
  }
  QByteArray ReadAtLeast(int count, int timeoutMs = 10000) {
    return ReadUntil([count](const QByteArray& b) { return b.size() >= count; }, timeoutMs);
  }
  void ClearReceived() { received_.clear(); }

 private:
  int number_;
  int master_ = -1;
  int slave_ = -1;
  std::string device_;
  std::string link_;
  QByteArray received_;
};

// Answers every message box that becomes the active modal window with
// `answer` (OK when the box has no such button) and keeps caption and text.
class BoxAnswerer : public QObject {
 public:
  explicit BoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok) : answer_(answer) {
    connect(&timer_, &QTimer::timeout, this, [this] { Check(); });
    timer_.start(10);
  }
  QStringList texts;
  QStringList captions;
  QList<QMessageBox::Icon> icons;

 private:
  void Check() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    texts << box->text();
    captions << box->windowTitle();
    icons << box->icon();
    QAbstractButton* button = box->button(answer_);
    if (button == nullptr) button = box->button(QMessageBox::Ok);
    if (button != nullptr) button->click();
  }
  QMessageBox::StandardButton answer_;
  QTimer timer_;
};

// Runs `act` once on the first visible modal dialog of type T (a message box
// never matches unless T is one); rejects the dialog if `act` left it open, so
// a test never hangs on it.
template <typename T>
void WhenShown(std::function<void(T*)> act) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    auto* dlg = qobject_cast<T*>(QApplication::activeModalWidget());
    if (dlg == nullptr || !dlg->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    act(dlg);
    if (dlg->isVisible()) dlg->reject();
  });
  timer->start(10);
}

// The named child of `parent`; the test stops at once if there is none.
template <typename T>
T* Child(QWidget* parent, const char* name) {
  T* child = parent->findChild<T*>(QLatin1String(name));
  if (child == nullptr) qFatal("no child %s", name);
  return child;
}

// One step on a dialog's children: "name=text" sets an edit, a bare name
// clicks a button.
inline void ActStep(QWidget* dialog, const QString& step) {
  const QStringList parts = step.split('=');
  const QByteArray name = parts[0].toLatin1();
  if (parts.size() == 2) {
    Child<QLineEdit>(dialog, name.constData())->setText(parts[1]);
  } else {
    Child<QAbstractButton>(dialog, name.constData())->click();
  }
}

// A GUI test's main. The folders come before anything reads settings: Qt fixes
// its settings folders on first use.
template <typename Test>
int RunGuiTest(int argc, char** argv, GuiTestFolders*& folders) {
  GuiTestFolders own;
  folders = &own;
  QApplication app(argc, argv);
  Test test;
  return QTest::qExec(&test, argc, argv);
}
