/*
 * Test helpers for the GUI tests. A Sandbox makes temporary folders and points environment
 * variables at them, and registers itself so that Folders() can find it. MessageBoxScript hooks
 * message boxes: it answers each one from a queue or a fallback and records what was shown. Other
 * helpers read a pseudo-terminal, fill in dialogs, reset the ports and the profile, and write
 * receiver records under the data lock. SimReceiver, RunUnderXvfb and SimFrame start the simulated
 * receiver and the program. RunTests must build the sandbox before QApplication exists.
 */
#include "gui/gui_kit.h"

#include <unistd.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <cstdlib>
#include <cstring>

#include "views/demo_settings.h"

namespace kit {

namespace {

// Set by the Sandbox constructor and cleared by its destructor, so Folders() works only while a
// sandbox is alive.
Sandbox* g_sandbox = nullptr;
// The innermost live MessageBoxScript. Each script keeps the one it replaced in outer_, so nested
// scripts form a stack.
MessageBoxScript* g_script = nullptr;

void Export(const char* name, const QString& value) {
  // The last argument 1 overwrites any value the variable already had.
  setenv(name, value.toLocal8Bit().constData(), 1);
}

}  // namespace

Sandbox::Sandbox() : root_(QDir::tempPath() + "/miravo-gui-XXXXXX") {
  for (const char* name : {"config", "xdg", "ports", "krel", "by-id"}) {
    QDir(root_.path()).mkpath(name);
  }
  // Processes that the tests start, such as the simulator, inherit these variables.
  Export("XDG_CONFIG_HOME", Config());
  Export("XDG_CONFIG_DIRS", Path("xdg"));
  Export("KREL_PORT_DIR", Ports());
  Export("KREL_SERIAL_BY_ID", ById());
  Export("KREL_ROOT", Path("krel"));
  g_sandbox = this;
}

// Once the sandbox is gone, a later Folders() call stops with qFatal.
Sandbox::~Sandbox() { g_sandbox = nullptr; }

Sandbox& Folders() {
  if (g_sandbox == nullptr) qFatal("no sandbox: end the test with MIRAVO_GUI_TEST_MAIN");
  return *g_sandbox;
}

QString Sandbox::ProfilePath() { return CProfile().fileName(); }

void Sandbox::WriteDriverSettings(int appPort, int gpsPort) const {
  // QFile does not create folders, so the folder is made first.
  QDir().mkpath(Path("xdg/Lantrel"));
  QFile f(DriverSettings());
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    // For example, (3, 7) writes "[General]\nAppPort=3\nGPSPort=7\n".
    f.write(
        QStringLiteral("[General]\nAppPort=%1\nGPSPort=%2\n").arg(appPort).arg(gpsPort).toLatin1());
  }
}

void Sandbox::RemoveDriverSettings() const {
  QFile::remove(DriverSettings());
  // rmdir removes only an empty folder, so it succeeds only once the file above is gone.
  QDir().rmdir(Path("xdg/Lantrel"));
}

void Sandbox::ClearPorts() const {
  for (const QString& folder : {Ports(), ById()}) {
    QDir dir(folder);
    // QDir::System makes the listing include symlinks, even dangling ones, so every port link is
    // removed while the folders stay.
    for (const QString& name : dir.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
      dir.remove(name);
    }
  }
}

void Sandbox::LinkDangling(int n) const {
  const std::string link = (Ports() + "/COM" + QString::number(n)).toStdString();
  // symlink fails if the name already exists, so any old link is removed first.
  unlink(link.c_str());
  (void)!symlink("/dev/no-such-serial-device", link.c_str());
}

void Sandbox::UseScreen(int width, int height) const {
  // On any platform other than plain offscreen this does nothing.
  if (qgetenv("QT_QPA_PLATFORM") != "offscreen") return;
  const QString config = Path("screen.json");
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  file.write(QStringLiteral("{\"windowFrameMargins\": true, \"screens\": [{\"name\": \"Screen\", "
                            "\"x\": 0, \"y\": 0, \"width\": %1, \"height\": %2, "
                            "\"logicalDpi\": 96, \"dpr\": 1}]}")
                 .arg(width)
                 .arg(height)
                 .toUtf8());
  file.close();
  // This takes effect only if it is set before QApplication is created.
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
}

QByteArray ReadUntil(testsupport::PtyDevice& device,
                     const std::function<bool(const QByteArray&)>& enough, int timeoutMs) {
  device.ReadUntil(
      [&](const std::string& received) {
        // Events are processed on every check, so queued notifications are still handled while the
        // test waits.
        QCoreApplication::processEvents();
        return enough(QByteArray::fromStdString(received));
      },
      timeoutMs);
  // Returns everything received, even after a timeout, not just the part that satisfied enough.
  return QByteArray::fromStdString(device.received());
}

MessageBoxScript::MessageBoxScript(QMessageBox::StandardButton fallback)
    : fallback_(fallback), outer_(g_script) {
  g_script = this;
  SetMessageBoxHook(&MessageBoxScript::Take);
}

MessageBoxScript::~MessageBoxScript() {
  g_script = outer_;
  // The hook is removed only when the outermost script ends.
  if (g_script == nullptr) SetMessageBoxHook(nullptr);
}

QMessageBox::StandardButton MessageBoxScript::Take(const MessageBoxRequest& box) {
  MessageBoxScript* script = g_script;
  if (script == nullptr) return QMessageBox::NoButton;
  // Queued answers are used in order; once the queue is empty, each box gets the fallback.
  QMessageBox::StandardButton answer =
      script->queued_.isEmpty() ? script->fallback_ : script->queued_.takeFirst();
  // An answer the box does not offer becomes Ok, then Cancel if offered, then No if offered, and
  // the last one wins. For example, Yes|No|Cancel with a queued Ok gives No.
  if (!box.buttons.testFlag(answer)) {
    answer = QMessageBox::Ok;
    for (QMessageBox::StandardButton closing : {QMessageBox::Cancel, QMessageBox::No}) {
      if (box.buttons.testFlag(closing)) answer = closing;
    }
  }
  // Every box is recorded together with the answer it got.
  script->boxes.append({box.title, box.text, box.icon, box.buttons, box.parent, answer});
  return answer;
}

QStringList MessageBoxScript::texts() const {
  QStringList out;
  for (const BoxSeen& box : boxes) out << box.text;
  return out;
}

QStringList MessageBoxScript::captions() const {
  QStringList out;
  for (const BoxSeen& box : boxes) out << box.caption;
  return out;
}

QList<QMessageBox::Icon> MessageBoxScript::icons() const {
  QList<QMessageBox::Icon> out;
  for (const BoxSeen& box : boxes) out << box.icon;
  return out;
}

QStringList LogMessageLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList lines;
  // Decoded as Latin-1 and split on LF. Removing CR makes CRLF files compare the same, and the
  // log's open and close lines are dropped.
  for (QString line : QString::fromLatin1(file.readAll()).split('\n')) {
    line.remove('\r');
    if (line.isEmpty() || line.contains("log file opened") || line.startsWith("Log file closed"))
      continue;
    lines << line;
  }
  return lines;
}

void ChooseFile(QFileDialog* dialog, const QString& path) {
  dialog->findChild<QLineEdit*>("fileNameEdit")->setText(path);
  static_cast<QDialog*>(dialog)->accept();
}

void ActStep(QWidget* dialog, const QString& step) {
  // "name=value" puts value into the QLineEdit called name. A bare "name" clicks the button called
  // name.
  const QStringList parts = step.split('=');
  const QByteArray name = parts[0].toLatin1();
  if (parts.size() == 2) {
    Child<QLineEdit>(dialog, name.constData())->setText(parts[1]);
  } else {
    Child<QAbstractButton>(dialog, name.constData())->click();
  }
}

QStringList Entries(QComboBox* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->itemText(i);
  return out;
}

int StoredInt(const char* key) {
  // Gives -100 when the key is absent.
  return CProfile().value(QStringLiteral("Miravo/") + QLatin1String(key), -100).toInt();
}

void ResetPortsAndProfile() {
  // The ports are closed first. Then the settings are reloaded from the emptied profile, which
  // leaves the defaults.
  g_pGpsFeed->ClosePort();
  RelayClosePort();
  Folders().ClearPorts();
  Folders().RemoveDriverSettings();
  CProfile().clear();
  g_settings = CDemoSettings();
  g_settings.LoadSettings();
  g_settings.resetOnClose = 0;  // no 2 s goodbye to the receiver on every close
}

void Store(const NavMsg* nav, const TrackerMsg* tracker) {
  // The records are written under the data lock, and the port is marked open so that views treat
  // the data as live.
  LockData();
  if (nav != nullptr) g_pGpsFeed->m_nav = *nav;
  if (tracker != nullptr) g_pGpsFeed->m_tracker = *tracker;
  g_pGpsFeed->m_bPortOpen = 1;
  UnlockData();
}

void ClosePort() {
  LockData();
  g_pGpsFeed->m_bPortOpen = 0;
  // Zeroing the records leaves nothing stale for the views to show after the close.
  std::memset(&g_pGpsFeed->m_nav, 0, sizeof(NavMsg));
  std::memset(&g_pGpsFeed->m_tracker, 0, sizeof(TrackerMsg));
  UnlockData();
}

TrackerChannel Channel(int svid, int azimuth, int elevation, int state, int cno) {
  TrackerChannel ch{};
  ch.svid = static_cast<uint8_t>(svid);
  ch.azimuth = static_cast<uint8_t>(azimuth);
  ch.elevation = static_cast<uint8_t>(elevation);
  ch.state = static_cast<uint16_t>(state);
  // Every slot of cno gets the same value.
  for (uint8_t& c : ch.cno) c = static_cast<uint8_t>(cno);
  return ch;
}

int Count(const QImage& img, const QRect& rect, const QColor& colour) {
  int n = 0;
  // QRect's right and bottom edges are inclusive. valid() skips pixels that fall outside the
  // image.
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      if (img.valid(x, y) && img.pixelColor(x, y) == colour) ++n;
    }
  }
  return n;
}

bool OpenFeed::SendFrame(uint32_t mid, const void* record, int32_t length) {
  uint8_t frame[kFrameBufferSize];
  int32_t n = 0;
  // A non-zero result from EncodeMessage is a failure, and then nothing is written.
  if (EncodeMessage(mid, record, length, frame, n) != 0) return false;
  return m_device.Write(frame, static_cast<size_t>(n));
}

// A plain fork, not QProcess: QProcess's child shares the test's memory until
// it runs the program, which the thread checker takes for the test's own
// thread closing descriptors the reader thread is using.
SimReceiver::SimReceiver(int port) : m_link(Folders().Ports() + QString("/COM%1").arg(port)) {
  testsupport::ChildOptions options;
  options.error.clear();
  // The child gets the sandbox ports folder, so its COM link appears where the tests look for it.
  options.env.push_back({"KREL_PORT_DIR", Folders().Ports().toStdString()});
  m_process = std::make_unique<testsupport::ChildProcess>(
      std::vector<std::string>{MIRAVO_KREL_BINARY, "sim", "--port", std::to_string(port)}, options);
}

SimReceiver::~SimReceiver() { m_process->Stop(10000); }

bool SimReceiver::WaitReady() {
  // QFileInfo::exists follows the link, so a dangling link does not count as ready. The wait is at
  // most 20 s.
  return QTest::qWaitFor(
      [this] { return QFileInfo(m_link).isSymLink() && QFileInfo(m_link).exists(); }, 20000);
}

int RunTests(int& argc, char** argv, const std::function<int(int, char**)>& body) {
  // All before the application: Qt fixes its settings folders, screens and
  // locale when it starts.
  Sandbox sandbox;
  // A known screen, so that what fits on it is known.
  sandbox.UseScreen(1920, 1080);
  // Date, time and number formats are the locale's: pin one.
  setenv("LC_ALL", "en_US.UTF-8", 1);
  setenv("TZ", "UTC", 1);
  // The application lives on the stack until body returns.
  QApplication app(argc, argv);
  return body(argc, argv);
}

void EndProgram(QProcess& program) {
  program.terminate();
  // On failure QVERIFY returns from this function at once, and the checks after it are skipped.
  QVERIFY(program.waitForFinished(20000));
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), 0);
}

QByteArray RunUnderXvfb(const QString& script, const QStringList& args, bool& finished,
                        int timeoutMs) {
  QProcess program;
  program.setProcessChannelMode(QProcess::MergedChannels);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("QT_QPA_PLATFORM");  // the X server's, not offscreen
  program.setProcessEnvironment(env);
  program.start(QStringLiteral("xvfb-run"),
                QStringList{"-a", "-s", "-screen 0 1024x768x24", "sh", script} + args);
  QByteArray said;
  finished = false;
  QDeadlineTimer deadline(timeoutMs);
  while (!deadline.hasExpired() && !finished) {
    // Output is read every 100 ms while waiting, so the merged channel keeps draining until the
    // deadline.
    finished = program.waitForFinished(100);
    said += program.readAll();
  }
  said += program.readAll();
  if (!finished) {
    // End the program this test started, by its id, then the wrapper.
    QRegularExpressionMatch m = QRegularExpression("pid=(\\d+)").match(QString::fromLatin1(said));
    if (m.hasMatch()) QProcess::execute("kill", {"-KILL", m.captured(1)});
    program.kill();
    program.waitForFinished(10000);
  }
  return said;
}

bool SimFrame::Start(int port, bool workbench) {
  simPort = port;
  // Zoom 1 fixes widget sizes in pixels.
  SetZoom(1);
  sim = std::make_unique<SimReceiver>(simPort);
  if (!sim->WaitReady()) return false;
  feed = std::make_unique<CGpsFeed>();
  // Start fails unless the new feed has become g_pGpsFeed.
  if (g_pGpsFeed != feed.get()) return false;
  g_settings.LoadSettings();
  g_settings.LoadMapSettings();
  g_settings.LoadLogSettings();
  doc = std::make_unique<CFeedDoc>();
  frame = std::make_unique<CMainFrame>(doc.get());
  // The probe is a child of the frame and stays hidden. It only counts notifications for
  // WaitNotifications.
  probe = new ProbeView(frame.get());
  probe->hide();
  doc->AddView(probe);
  if (workbench) frame->SetWorkbench(true, false);
  frame->show();
  return QTest::qWaitForWindowExposed(frame.get());
}

void SimFrame::Stop() {
  // The port is closed while the frame still exists. The probe leaves the document before the
  // frame that owns it is destroyed, then the frame, document, feed and simulator go in that
  // order.
  if (frame) ClosePort();
  if (doc && probe != nullptr) doc->RemoveView(probe);
  probe = nullptr;
  frame.reset();
  doc.reset();
  feed.reset();
  sim.reset();
}

bool SimFrame::OpenPort() {
  // A non-zero result means the port did not open.
  if (g_pGpsFeed->OpenPort(simPort, 38400, 4800, 0) != 0) return false;
  frame->UpdateCommandUI();
  return true;
}

void SimFrame::ClosePort() {
  if (g_pGpsFeed->m_bPortOpen) g_pGpsFeed->ClosePort();
  frame->UpdateCommandUI();
}

bool SimFrame::WaitNotifications(int mid, int count, int timeoutMs) {
  // The target is counted from now, so notifications that came earlier do not count. For example,
  // with 4 seen and count 2, the wait is for 6.
  const int target = probe->counts[mid] + count;
  return QTest::qWaitFor([&] { return probe->counts[mid] >= target; }, timeoutMs);
}

}  // namespace kit
