// Helpers of the shell's GUI tests: a private profile and ports folder, a
// simulated receiver as a child process, a watcher that answers modal dialogs
// and message boxes, and a page that counts the notifications it gets.
#pragma once

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include "views/feed_view.h"

namespace shelltest {

// The folders every test program runs in, made before the application and
// the first QSettings: $TMPDIR/.../config (XDG_CONFIG_HOME), .../ports
// (KREL_PORT_DIR) and an empty .../by-id (KREL_SERIAL_BY_ID).
inline QTemporaryDir& Sandbox() {
  static QTemporaryDir dir;
  return dir;
}
inline QString ConfigDir() { return Sandbox().path() + "/config"; }
inline QString PortDir() { return Sandbox().path() + "/ports"; }
inline QString ProfilePath() { return ConfigDir() + "/Krel/TorvexDemo.conf"; }

inline QString ByIdDir() { return Sandbox().path() + "/by-id"; }

inline void PrepareSandbox() {
  QDir().mkpath(ConfigDir());
  QDir().mkpath(PortDir());
  QDir().mkpath(ByIdDir());
  qputenv("XDG_CONFIG_HOME", ConfigDir().toLocal8Bit());
  qputenv("KREL_PORT_DIR", PortDir().toLocal8Bit());
  // The machine's own serial devices stay out of the tests' ports folder.
  qputenv("KREL_SERIAL_BY_ID", ByIdDir().toLocal8Bit());
}

// On the offscreen platform: one screen of the given size, its whole area free,
// windows with frames. Call before the application exists; other platforms
// keep their own screens.
inline void UseScreen(int width, int height) {
  if (qgetenv("QT_QPA_PLATFORM") != "offscreen") return;
  const QString config = Sandbox().path() + "/screen.json";
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  file.write(QStringLiteral("{\"windowFrameMargins\": true, \"screens\": [{\"name\": \"Screen\", "
                            "\"x\": 0, \"y\": 0, \"width\": %1, \"height\": %2, "
                            "\"logicalDpi\": 96, \"dpr\": 1}]}")
                 .arg(width)
                 .arg(height)
                 .toUtf8());
  file.close();
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
}

// Answers every modal widget that shows up while it lives: `handle` gets it
// and must close it (or leave it, to be called again on the next tick).
class ModalWatcher {
 public:
  explicit ModalWatcher(std::function<void(QWidget*)> handle) : m_handle(std::move(handle)) {
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal != nullptr && modal->isVisible() && !m_busy) {
        m_busy = true;
        m_handle(modal);
        m_busy = false;
      }
    });
    m_timer.start();
  }

 private:
  std::function<void(QWidget*)> m_handle;
  QTimer m_timer;
  bool m_busy = false;
};

// What a message box said.
struct BoxSeen {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Closes every message box with OK and keeps what it said; other modal
// widgets go to `other` (rejected when none is given).
class BoxRecorder {
 public:
  explicit BoxRecorder(std::function<void(QWidget*)> other = nullptr)
      : m_watcher([this, other](QWidget* w) {
          if (auto* box = qobject_cast<QMessageBox*>(w)) {
            boxes.append({box->windowTitle(), box->text(), box->icon()});
            box->accept();
          } else if (other) {
            other(w);
          } else if (auto* dlg = qobject_cast<QDialog*>(w)) {
            dlg->reject();
          }
        }) {}
  QList<BoxSeen> boxes;

 private:
  ModalWatcher m_watcher;
};

// `krel sim --port N` on a pseudo-terminal linked as COM<n> in the ports folder.
class SimReceiver {
 public:
  explicit SimReceiver(int port) : m_link(PortDir() + QString("/COM%1").arg(port)) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KREL_PORT_DIR", PortDir());
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(MIRAVO_KREL_BINARY, {"sim", "--port", QString::number(port)});
  }
  ~SimReceiver() {
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
      m_process.kill();
      m_process.waitForFinished(10000);
    }
  }
  // True once the link to the device is in place.
  bool WaitReady() {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000) {
      if (QFileInfo(m_link).isSymLink() && QFileInfo(m_link).exists()) return true;
      QTest::qWait(20);
    }
    return false;
  }

 private:
  QString m_link;
  QProcess m_process;
};

// A page that only counts what the document tells it.
class ProbeView : public CFeedView {
 public:
  using CFeedView::CFeedView;
  void OnUpdate(CFeedView*, int hint) override { ++counts[hint & 0xff]; }
  int counts[256] = {};
};

}  // namespace shelltest

// A Qt Test main that prepares the sandbox before the application exists.
#define SHELL_TEST_MAIN(TestClass)          \
  int main(int argc, char** argv) {         \
    shelltest::PrepareSandbox();            \
    QApplication app(argc, argv);           \
    TestClass test;                         \
    return QTest::qExec(&test, argc, argv); \
  }
