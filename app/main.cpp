// miravo: the windowed receiver monitor.
#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <cstring>

#include "app/demo_app.h"
#include "app/mqtt_publish.h"
#include "app/net_metrics.h"
#include "app/net_serve.h"
#include "app/play_controls.h"
#include "app/stop_signals.h"
#include "link/capture_player.h"

namespace {

// The program's own options, in the order --help lists them: name, help, the
// value's name (none for a switch) and its default.
struct OptionRow {
  const char* name;
  const char* help;
  const char* valueName;
  const char* defaultValue;
};

const OptionRow kOptions[] = {
    {"serve",
     "Share the receiver over TCP (repeatable): FORMAT nmea (NMEA 0183 sentences) or krel (the "
     "receiver's frames), HOST 127.0.0.1 unless given, e.g. nmea:10110 or krel:0.0.0.0:6000. "
     "Remembered in the profile for the next starts; --serve off forgets it.",
     "FORMAT:[HOST:]PORT", nullptr},
    {"metrics",
     "Serve the receiver's health figures to Prometheus at http://HOST:PORT/metrics, HOST "
     "127.0.0.1 unless given, e.g. 9100 or 0.0.0.0:9100. Remembered in the profile for the next "
     "starts; --metrics off forgets it.",
     "[HOST:]PORT", nullptr},
    {"metrics-receiver",
     "With --metrics: the figures' receiver label (default COM<n> of the GPS port at the start).",
     "NAME", nullptr},
    {"serve-commands", "With --serve: krel clients' commands go to the receiver.", nullptr,
     nullptr},
    {"workbench",
     "Show the workbench (toolbar, status bar, panels) for this run, as Display > Workbench does.",
     nullptr, nullptr},
    {"record",
     "Record the GPS port's bytes into a capture FILE (replaced), in the format of krel run "
     "--capture, while the port is open.",
     "FILE", nullptr},
    {"serve-clients", "With --serve: clients per server, 1 to 256 (default 32).", "N", "32"},
    {"publish",
     "Publish the receiver to an MQTT broker: PREFIX/fix, PREFIX/sky (JSON) and PREFIX/status "
     "(retained), mqtts:// for TLS. Remembered in the profile for the next starts; --publish off "
     "forgets it.",
     "mqtt://[USER@]HOST[:PORT]/PREFIX", nullptr},
    {"publish-frames", "With --publish: PREFIX/frames too, the receiver's frames byte for byte.",
     nullptr, nullptr},
    {"publish-qos", "With --publish: QoS 0, 1 or 2 of frames, fix and sky, or NAME=Q[,NAME=Q...].",
     "Q", nullptr},
    {"publish-ca",
     "With --publish mqtts://: the CA certificates (PEM) to check the broker against (default: the "
     "system's).",
     "FILE", nullptr},
    {"publish-password-file",
     "With --publish: the broker password is FILE's first line (default: the MIRAVO_MQTT_PASSWORD "
     "variable); the password itself is never remembered.",
     "FILE", nullptr},
    {"publish-keepalive", "With --publish: MQTT keepalive, 5 to 3600 seconds (default 30).",
     "SECONDS", "30"},
    {"play",
     "Play a capture (made with 'krel run --capture') in the GPS port's place instead of showing "
     "the Open GPS Port dialog, with the workbench shown to steer it. Nothing is sent to the "
     "receiver while it plays.",
     "FILE", nullptr},
    {"speed",
     "With --play: the recorded pace times X, from 0.01 to 10000 (the toolbar's list has 0.25 to "
     "64), or max (as fast as the window takes it). Default 1.",
     "X", "1"},
};

void SetUpParser(QCommandLineParser& parser) {
  parser.setApplicationDescription(QStringLiteral(
      "Monitor, logger, command console and relay for a GPS receiver that speaks the Krel binary "
      "protocol over a serial port. The receiver's port is chosen in the Open GPS Port dialog; "
      "the ports are the links COM1 to COM9 in the ports folder ($KREL_PORT_DIR, else "
      "~/.config/Krel/ports), made on the first start for the USB serial devices plugged in. "
      "Besides these options the program takes the standard Qt options (see --help-all)."));
  parser.addHelpOption();
  parser.addVersionOption();
  for (const OptionRow& row : kOptions) {
    const QString name = QString::fromUtf8(row.name);
    const QString help = QString::fromUtf8(row.help);
    if (row.valueName == nullptr) {
      parser.addOption(QCommandLineOption(name, help));
      continue;
    }
    parser.addOption(QCommandLineOption(
        name, help, QString::fromUtf8(row.valueName),
        row.defaultValue != nullptr ? QString::fromUtf8(row.defaultValue) : QString()));
  }
}

// Qt's own options, which QApplication takes out of the arguments: those
// followed by a value, then those standing alone. Either may be written with
// one dash or two, and a value may follow an '='.
const char* const kQtValueOptions[] = {"platform",
                                       "platformpluginpath",
                                       "platformtheme",
                                       "plugin",
                                       "qwindowgeometry",
                                       "geometry",
                                       "qwindowtitle",
                                       "title",
                                       "qwindowicon",
                                       "icon",
                                       "display",
                                       "session",
                                       "style",
                                       "stylesheet",
                                       "name",
                                       "qmljsdebugger"};
const char* const kQtFlagOptions[] = {"reverse", "testability", "widgetcount", "sync",
                                      "nograb",  "dograb",      "qdevel"};

// The arguments as the parser sees them once QApplication has taken its own:
// so that they are checked before anything needs a display.
QStringList WithoutQtOptions(int argc, char** argv) {
  QStringList kept;
  for (int i = 0; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    QString name = arg;
    if (i > 0 && name.startsWith(QLatin1Char('-'))) {
      name.remove(0, name.startsWith(QStringLiteral("--")) ? 2 : 1);
      const bool hasValue = name.contains(QLatin1Char('='));
      name = name.section(QLatin1Char('='), 0, 0);
      bool qt = false;
      for (const char* option : kQtFlagOptions) qt = qt || name == QLatin1String(option);
      for (const char* option : kQtValueOptions) {
        if (name == QLatin1String(option)) {
          qt = true;
          if (!hasValue) ++i;  // its value goes with it
        }
      }
      if (qt) continue;
    }
    kept << arg;
  }
  return kept;
}

// --serve and its companions as the profile keeps them.
ServeSettings ServeOptions(const QCommandLineParser& parser) {
  ServeSettings settings;
  settings.specs = parser.values(QStringLiteral("serve"));
  if (settings.specs == QStringList{QStringLiteral("off")}) settings.specs.clear();
  settings.commands = parser.isSet(QStringLiteral("serve-commands"));
  settings.clients = parser.value(QStringLiteral("serve-clients")).toInt();
  return settings;
}

// --metrics and its label as the profile keeps them.
MetricsSettings MetricsOptions(const QCommandLineParser& parser) {
  MetricsSettings settings;
  settings.address = parser.value(QStringLiteral("metrics"));
  if (settings.address == QStringLiteral("off")) settings.address.clear();
  settings.receiver = parser.value(QStringLiteral("metrics-receiver"));
  return settings;
}

// --publish and its companions as the profile keeps them; --publish off: none.
PublishSettings PublishOptions(const QCommandLineParser& parser) {
  PublishSettings settings;
  settings.url = parser.value(QStringLiteral("publish"));
  if (settings.url == QStringLiteral("off")) return PublishSettings{};
  settings.frames = parser.isSet(QStringLiteral("publish-frames"));
  settings.qos = parser.value(QStringLiteral("publish-qos"));
  settings.caFile = parser.value(QStringLiteral("publish-ca"));
  settings.passwordFile = parser.value(QStringLiteral("publish-password-file"));
  settings.keepalive = parser.value(QStringLiteral("publish-keepalive")).toInt();
  return settings;
}

// What is wrong with the --publish options; empty when nothing is.
QString RefusedPublishOptions(const QCommandLineParser& parser) {
  if (!parser.isSet(QStringLiteral("publish"))) {
    for (const char* option : {"publish-frames", "publish-qos", "publish-ca",
                               "publish-password-file", "publish-keepalive"}) {
      if (parser.isSet(QLatin1String(option)))
        return QStringLiteral("--%1 goes with --publish").arg(QLatin1String(option));
    }
    return QString();
  }
  bool number = false;
  (void)parser.value(QStringLiteral("publish-keepalive")).toInt(&number);
  if (!number) return QStringLiteral("--publish-keepalive needs a number of seconds");
  QString error;
  if (!CheckPublishSettings(PublishOptions(parser), error)) return error;
  return QString();
}

// What is wrong with the options, as one line; empty when nothing is.
QString RefusedOptions(const QCommandLineParser& parser) {
  if (!parser.positionalArguments().isEmpty())
    return QStringLiteral("takes no arguments: %1")
        .arg(parser.positionalArguments().join(QLatin1Char(' ')));
  if (CPlayControls::ParseSpeed(parser.value(QStringLiteral("speed"))) < 0)
    return QStringLiteral("--speed wants max or a number from %1 to %2, not '%3'")
        .arg(kPlayMinSpeed)
        .arg(kPlayMaxSpeed)
        .arg(parser.value(QStringLiteral("speed")));
  if (parser.isSet(QStringLiteral("speed")) && !parser.isSet(QStringLiteral("play")))
    return QStringLiteral("--speed goes with --play");
  if (parser.isSet(QStringLiteral("metrics-receiver")) && !parser.isSet(QStringLiteral("metrics")))
    return QStringLiteral("--metrics-receiver goes with --metrics");
  if (parser.isSet(QStringLiteral("metrics-receiver")) &&
      parser.value(QStringLiteral("metrics-receiver")).isEmpty())
    return QStringLiteral("--metrics-receiver needs a name");
  QString metricsError;
  if (!CheckMetricsSettings(MetricsOptions(parser), metricsError)) return metricsError;
  if (const QString refused = RefusedPublishOptions(parser); !refused.isEmpty()) return refused;
  if (!parser.isSet(QStringLiteral("serve"))) {
    for (const char* option : {"serve-commands", "serve-clients"}) {
      if (parser.isSet(QLatin1String(option)))
        return QStringLiteral("--%1 goes with --serve").arg(QLatin1String(option));
    }
    return QString();
  }
  bool number = false;
  (void)parser.value(QStringLiteral("serve-clients")).toInt(&number);
  if (!number) return QStringLiteral("--serve-clients needs a number");
  QString error;
  if (!CheckServeSettings(ServeOptions(parser), error)) return error;
  return QString();
}

// --help and --version are answered without a display, so that they work in a
// terminal with no desktop (and for the man page's generator). --help-all,
// which lists Qt's window-system options too, needs the whole application.
bool AsksForHelpOrVersion(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    for (const char* option : {"-h", "--help", "-?", "-v", "--version"}) {
      if (std::strcmp(argv[i], option) == 0) return true;
    }
  }
  return false;
}

void NameTheProgram() {
  QCoreApplication::setApplicationName(QStringLiteral("miravo"));
  QCoreApplication::setApplicationVersion(QStringLiteral(MIRAVO_VERSION));
}

}  // namespace

int main(int argc, char** argv) {
  if (AsksForHelpOrVersion(argc, argv)) {
    QCoreApplication core(argc, argv);
    NameTheProgram();
    QCommandLineParser parser;
    SetUpParser(parser);
    // Qt's own options may stand beside: they are not errors here.
    (void)parser.parse(QCoreApplication::arguments());
    if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
    parser.showHelp(0);
  }
  {
    // Checked before QApplication, which aborts without a display: a wrong
    // option is told as such in a terminal with none.
    QCommandLineParser parser;
    SetUpParser(parser);
    QString refused;
    if (!parser.parse(WithoutQtOptions(argc, argv)))
      refused = parser.errorText();
    else if (!parser.isSet(QStringLiteral("help-all")))
      refused = RefusedOptions(parser);
    if (!refused.isEmpty()) {
      std::fprintf(stderr, "miravo: %s\n", qPrintable(refused));
      return 2;
    }
  }
  QApplication app(argc, argv);
  NameTheProgram();
  QGuiApplication::setDesktopFileName(QStringLiteral("org.miravo.Miravo"));
  CStopSignals stopSignals;
  QString error;
  if (!stopSignals.Install(error)) std::fprintf(stderr, "miravo: %s\n", qPrintable(error));
  // QApplication has taken Qt's options out of the arguments by now; --help-all
  // is answered here, with them.
  QCommandLineParser parser;
  SetUpParser(parser);
  parser.process(app);
  if (parser.isSet(QStringLiteral("serve"))) SaveServeSettings(ServeOptions(parser));
  if (parser.isSet(QStringLiteral("metrics"))) SaveMetricsSettings(MetricsOptions(parser));
  if (parser.isSet(QStringLiteral("publish"))) SavePublishSettings(PublishOptions(parser));
  CDemoApp theApp;
  // Playing is steered from the workbench's toolbar.
  theApp.SetWorkbenchOptions(
      parser.isSet(QStringLiteral("workbench")) || parser.isSet(QStringLiteral("play")),
      parser.value(QStringLiteral("record")));
  if (parser.isSet(QStringLiteral("play"))) {
    theApp.PlayAtStart(parser.value(QStringLiteral("play")),
                       CPlayControls::ParseSpeed(parser.value(QStringLiteral("speed"))));
  }
  if (!theApp.InitInstance()) return 1;
  // A stop signal during start-up has ended its dialogs' loops already.
  if (stopSignals.Taken()) return 0;
  return app.exec();
}
