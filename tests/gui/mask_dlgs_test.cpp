// The Set Elevation, DOP and Power Mask dialogs on real widgets: the frames
// they put on a pseudo-terminal receiver's line, the values they refuse with
// the program's messages, the DOP thresholds' enabling, and the frame's
// commands that show them (one object each for the run, values kept).
#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>
#include <memory>

#include "app/main_frame.h"
#include "app/mask_dlgs.h"
#include "gui/gui_kit.h"
#include "link/gps_feed.h"
#include "views/feed_doc.h"

namespace {

using kit::Act;

// The same port number opens the feed and names the pseudo-terminal, so whatever the program
// writes to that port can be read back on receiver_.
constexpr int kPort = 2;

// Selects which of the three mask dialogs a data row drives; the values are also passed to
// FirstFrame and Make.
enum Kind { kElevation, kDop, kPower };

// What each dialog sends when confirmed as first shown.
QByteArray FirstFrame(Kind kind) {
  // These three frames must match the "as first shown" rows of setSendsItsFrame_data, because the
  // refusal tests compare the next bytes on the line with them to show that nothing else was
  // written; any other Kind falls to the power frame.
  switch (kind) {
    case kElevation: return QByteArray::fromHex("a0a2 0005 8b 0032 004b 0108 b0b3");
    case kDop: return QByteArray::fromHex("a0a2 0005 89 04 08 08 08 00a5 b0b3");
    default: return QByteArray::fromHex("a0a2 0003 8c 1c 1c 00c4 b0b3");
  }
}

// Each call builds a new dialog owned by the caller, so values kept by one object never carry over
// to the next; any Kind other than kElevation or kDop yields the power dialog.
std::unique_ptr<CMaskDlg> Make(Kind kind) {
  switch (kind) {
    case kElevation: return std::make_unique<CElevMaskDlg>();
    case kDop: return std::make_unique<CDopMaskDlg>();
    default: return std::make_unique<CPowerMaskDlg>();
  }
}

}  // namespace

// Registers Kind so QTest::addColumn<Kind> and QFETCH(Kind, ...) can hold it in the data table.
Q_DECLARE_METATYPE(Kind)

class MaskDlgsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<CGpsFeed> feed_;
  // One pseudo-terminal for the whole run, shared by every test; each read must be consumed, or
  // the next comparison would start with an earlier test's bytes.
  std::unique_ptr<testsupport::PtyDevice> receiver_;

  // Everything the program sent since the last call, once `expected` bytes came.
  QByteArray Sent(int expected) {
    // Waits for at least `expected` bytes and returns them; Consume then empties the buffer so the
    // following call sees only newer output, and any extra bytes make the hex comparison fail.
    QByteArray bytes = kit::ReadAtLeast(*receiver_, expected);
    receiver_->Consume();
    return bytes;
  }

 private slots:
  // The feed is made before the port is opened through g_pGpsFeed; a zero result from OpenPort is
  // taken as success.
  void initTestCase() {
    feed_ = std::make_unique<CGpsFeed>();
    receiver_ = std::make_unique<testsupport::PtyDevice>(kit::PortsPath(), kPort);
    QVERIFY(receiver_->ok());
    QCOMPARE(g_pGpsFeed->OpenPort(kPort, 38400, 4800, 0), 0u);
    // The switch sentence to binary goes first.
    QVERIFY(kit::ReadUntil(*receiver_, [](const QByteArray& b) {
              return b.endsWith("\r\n");
            }).startsWith("$PKRL100"));
    receiver_->Consume();
  }
  // Closes the port before releasing the feed it goes through, the reverse of initTestCase.
  void cleanupTestCase() {
    g_pGpsFeed->ClosePort();
    feed_.reset();
  }

  // Each step goes to Act: "name=text" puts text into the named edit, and a bare name clicks the
  // named button, as the rows show.
  void setSendsItsFrame_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QByteArray>("frame");
    // Tracking 50 and navigation 75 tenths of a degree.
    QTest::newRow("elevation as first shown")
        << kElevation << QStringList{} << QByteArray::fromHex("a0a2 0005 8b 0032 004b 0108 b0b3");
    // 7.56 degrees gives 75 tenths, not the 76 that rounding would give, so the frame equals the
    // first-shown one.
    QTest::newRow("elevation 7.56 cut to 75")
        << kElevation << QStringList{"navigationEdit=7.56"}
        << QByteArray::fromHex("a0a2 0005 8b 0032 004b 0108 b0b3");
    // Cutting toward zero gives -75 tenths; taking the floor would give -76.
    QTest::newRow("elevation -7.56 cut toward zero to -75")
        << kElevation << QStringList{"navigationEdit=-7.56"}
        << QByteArray::fromHex("a0a2 0005 8b 0032 ffb5 0271 b0b3");
    // Both ends of the range are accepted, matching the -20 to 90 in the refusal message.
    QTest::newRow("elevation lowest -20, highest 90")
        << kElevation << QStringList{"trackingEdit=-20", "navigationEdit=90"}
        << QByteArray::fromHex("a0a2 0005 8b ff38 0384 0249 b0b3");
    QTest::newRow("DOP as first shown: do not use, 8, 8, 8")
        << kDop << QStringList{} << QByteArray::fromHex("a0a2 0005 89 04 08 08 08 00a5 b0b3");
    // PDOP only is mode 1, and the 12 lands in the third byte after the id as 0c, the PDOP slot.
    QTest::newRow("DOP PDOP only at 12")
        << kDop << QStringList{"pdopOnly", "pdopEdit=12"}
        << QByteArray::fromHex("a0a2 0005 89 01 08 0c 08 00a6 b0b3");
    // Mode, then GDOP, PDOP, HDOP; the greyed GDOP box is sent too.
    QTest::newRow("DOP auto with every threshold changed")
        << kDop << QStringList{"autoPdopHdop", "pdopEdit=3", "hdopEdit=50", "gdopEdit=1"}
        << QByteArray::fromHex("a0a2 0005 89 00 01 03 32 00bf b0b3");
    // GDOP only is mode 3; the 20 goes into the GDOP slot as 14, while PDOP and HDOP stay 08.
    QTest::newRow("DOP GDOP only") << kDop << QStringList{"gdopOnly", "gdopEdit=20"}
                                   << QByteArray::fromHex("a0a2 0005 89 03 14 08 08 00b0 b0b3");
    // Both power values are first shown as 28 (1c), the same two values refusedValuesAreNotKept
    // expects to be offered.
    QTest::newRow("power as first shown")
        << kPower << QStringList{} << QByteArray::fromHex("a0a2 0003 8c 1c 1c 00c4 b0b3");
    // 0 is the lowest value accepted, the lower end of the power range message.
    QTest::newRow("power navigation 0") << kPower << QStringList{"navigationEdit=0"}
                                        << QByteArray::fromHex("a0a2 0003 8c 1c 00 00a8 b0b3");
    QTest::newRow("power navigation 50") << kPower << QStringList{"navigationEdit=50"}
                                         << QByteArray::fromHex("a0a2 0003 8c 1c 32 00da b0b3");
  }
  // A successful Set raises no message box, hides the dialog and sends exactly the row's frame;
  // comparing spaced hex shows any mismatch byte by byte.
  void setSendsItsFrame() {
    QFETCH(Kind, kind);
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, frame);
    kit::MessageBoxScript boxes;
    std::unique_ptr<CMaskDlg> dlg = Make(kind);
    dlg->show();
    Act(dlg.get(), steps);
    kit::Child<QPushButton>(dlg.get(), "setButton")->click();
    QCOMPARE(boxes.texts(), QStringList{});
    QVERIFY(!dlg->isVisible());
    QCOMPARE(Sent(static_cast<int>(frame.size())).toHex(' '), frame.toHex(' '));
  }

  void refusesOutOfRange_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("message");
    const QString elevRange = "Please enter a number between -20 and 90.";
    const QString dopRange = "Please enter an integer between 1 and 50.";
    const QString powerRange = "Please enter an integer between 0 and 50.";
    QTest::newRow("elevation -20.1")
        << kElevation << QStringList{"navigationEdit=-20.1"} << "navigationEdit" << elevRange;
    QTest::newRow("elevation 90.01")
        << kElevation << QStringList{"navigationEdit=90.01"} << "navigationEdit" << elevRange;
    // The tracking edit is greyed, yet it is still checked and refused.
    QTest::newRow("elevation greyed tracking 91")
        << kElevation << QStringList{"trackingEdit=91"} << "trackingEdit" << elevRange;
    // A comma is not read as a decimal point, so "7,5" is not a number at all.
    QTest::newRow("elevation not a number")
        << kElevation << QStringList{"navigationEdit=7,5"} << "navigationEdit"
        << "Please enter a number.";
    QTest::newRow("elevation empty")
        << kElevation << QStringList{"navigationEdit="} << "navigationEdit"
        << "Please enter a number.";
    // PDOP is greyed in the first-shown "do not use" mode but is still range-checked.
    QTest::newRow("DOP greyed PDOP 0")
        << kDop << QStringList{"pdopEdit=0"} << "pdopEdit" << dopRange;
    QTest::newRow("DOP GDOP 51") << kDop << QStringList{"gdopOnly", "gdopEdit=51"} << "gdopEdit"
                                 << dopRange;
    QTest::newRow("DOP HDOP not whole")
        << kDop << QStringList{"hdopOnly", "hdopEdit=2.5"} << "hdopEdit"
        << "Please enter an integer.";
    QTest::newRow("power 51") << kPower << QStringList{"navigationEdit=51"} << "navigationEdit"
                              << powerRange;
    QTest::newRow("power -1") << kPower << QStringList{"navigationEdit=-1"} << "navigationEdit"
                              << powerRange;
    // A lone space counts as not an integer, the same message as text that is not whole.
    QTest::newRow("power greyed tracking empty")
        << kPower << QStringList{"trackingEdit= "} << "trackingEdit"
        << "Please enter an integer.";
  }
  void refusesOutOfRange() {
    QFETCH(Kind, kind);
    QFETCH(QStringList, steps);
    QFETCH(QString, field);
    QFETCH(QString, message);
    kit::MessageBoxScript boxes;
    std::unique_ptr<CMaskDlg> dlg = Make(kind);
    dlg->show();
    Act(dlg.get(), steps);
    // The refused text is saved before the click so it can be compared with the selection
    // afterwards.
    auto* edit = kit::Child<QLineEdit>(dlg.get(), field.toLatin1().constData());
    const QString refused = edit->text();
    kit::Child<QPushButton>(dlg.get(), "setButton")->click();
    QCOMPARE(boxes.texts(), QStringList{message});
    QCOMPARE(boxes.captions(), QStringList{"TorvexDemo"});
    QCOMPARE(boxes.icons(), QList<QMessageBox::Icon>{QMessageBox::Warning});
    // A refused Set leaves the dialog open, with one warning captioned with the program's name.
    QVERIFY(dlg->isVisible());
    // An enabled field takes the focus back with its text selected.
    if (edit->isEnabled()) {
      QCOMPARE(dlg->focusWidget(), edit);
      QCOMPARE(edit->selectedText(), refused);
    }
    // Nothing went out: the next bytes on the line are a fresh dialog's frame.
    dlg->reject();
    std::unique_ptr<CMaskDlg> valid = Make(kind);
    valid->show();
    kit::Child<QPushButton>(valid.get(), "setButton")->click();
    const QByteArray expected = FirstFrame(kind);
    QCOMPARE(Sent(expected.size()).toHex(' '), expected.toHex(' '));
  }

  // Each mode greys the thresholds it does not use; a click while a threshold
  // is refused shows the message and keeps the enabling.
  void dopModesEnableThresholds() {
    kit::MessageBoxScript boxes;
    CDopMaskDlg dlg;
    dlg.show();
    auto* pdop = kit::Child<QLineEdit>(&dlg, "pdopEdit");
    auto* hdop = kit::Child<QLineEdit>(&dlg, "hdopEdit");
    auto* gdop = kit::Child<QLineEdit>(&dlg, "gdopEdit");
    // Each flag prints as 1 or 0 in PDOP, HDOP, GDOP order, so "110" means PDOP and HDOP enabled
    // and GDOP greyed.
    auto enabled = [&] {
      return QString("%1%2%3").arg(pdop->isEnabled()).arg(hdop->isEnabled()).arg(gdop->isEnabled());
    };
    QVERIFY(kit::Child<QRadioButton>(&dlg, "doNotUse")->isChecked());
    QCOMPARE(enabled(), QString("000"));
    QCOMPARE(QStringList({pdop->text(), hdop->text(), gdop->text()}), QStringList({"8", "8", "8"}));
    // Each radio button with the enabling it must produce; the table ends on "do not use", so all
    // three end greyed.
    const struct {
      const char* radio;
      const char* pdopHdopGdop;
    } modes[] = {{"autoPdopHdop", "110"},
                 {"pdopOnly", "100"},
                 {"hdopOnly", "010"},
                 {"gdopOnly", "001"},
                 {"doNotUse", "000"}};
    for (const auto& mode : modes) {
      kit::Child<QRadioButton>(&dlg, mode.radio)->click();
      QCOMPARE(enabled(), QString(mode.pdopHdopGdop));
    }
    kit::Child<QRadioButton>(&dlg, "pdopOnly")->click();
    // GDOP is greyed in PDOP-only mode, but a mode click still checks it: this "0" makes the
    // HDOP-only click fail.
    gdop->setText("0");
    kit::Child<QRadioButton>(&dlg, "hdopOnly")->click();
    QCOMPARE(boxes.texts(), QStringList{"Please enter an integer between 1 and 50."});
    QCOMPARE(enabled(), QString("100"));
    // The mode shown is the one the enabling belongs to.
    QVERIFY(kit::Child<QRadioButton>(&dlg, "pdopOnly")->isChecked());
    // Mode 1 is PDOP only, the second name in the list used for modeIndex below.
    QCOMPARE(dlg.m_dopMode, 1);
    dlg.reject();
  }

  // A refused mode click, whichever threshold holds the bad text: the shown
  // mode, the enabling and the fields stay together, and the next showing
  // starts from the fields with no message.
  void dopRefusedModeClick_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("click");
    QTest::addColumn<QString>("enabling");
    // Each row first selects a mode, which succeeds, then puts a refused value into a threshold
    // and clicks another mode.
    QTest::newRow("auto, PDOP 0, then do not use") << "autoPdopHdop"
                                                   << "pdopEdit"
                                                   << "0"
                                                   << "doNotUse"
                                                   << "110";
    QTest::newRow("auto, HDOP 51, then GDOP only") << "autoPdopHdop"
                                                   << "hdopEdit"
                                                   << "51"
                                                   << "gdopOnly"
                                                   << "110";
    QTest::newRow("PDOP only, PDOP -1, then HDOP only") << "pdopOnly"
                                                        << "pdopEdit"
                                                        << "-1"
                                                        << "hdopOnly"
                                                        << "100";
    QTest::newRow("GDOP only, GDOP not whole, then auto") << "gdopOnly"
                                                          << "gdopEdit"
                                                          << "2.5"
                                                          << "autoPdopHdop"
                                                          << "001";
  }
  void dopRefusedModeClick() {
    QFETCH(QString, mode);
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(QString, click);
    QFETCH(QString, enabling);
    kit::MessageBoxScript boxes;
    CDopMaskDlg dlg;
    auto* pdop = kit::Child<QLineEdit>(&dlg, "pdopEdit");
    auto* hdop = kit::Child<QLineEdit>(&dlg, "hdopEdit");
    auto* gdop = kit::Child<QLineEdit>(&dlg, "gdopEdit");
    auto enabled = [&] {
      return QString("%1%2%3").arg(pdop->isEnabled()).arg(hdop->isEnabled()).arg(gdop->isEnabled());
    };
    // The list order gives the mode numbers seen in m_dopMode and in the frames: auto 0, PDOP only
    // 1, GDOP only 3.
    const int modeIndex =
        QStringList({"autoPdopHdop", "pdopOnly", "hdopOnly", "gdopOnly", "doNotUse"}).indexOf(mode);
    dlg.show();
    // The first click is accepted while the thresholds are still 8, so the mode is stored; the bad
    // text makes the later click fail.
    Act(&dlg, {mode, edit + "=" + text, click});
    QCOMPARE(boxes.texts().size(), 1);
    QVERIFY(kit::Child<QRadioButton>(&dlg, mode.toLatin1().constData())->isChecked());
    QVERIFY(!kit::Child<QRadioButton>(&dlg, click.toLatin1().constData())->isChecked());
    QCOMPARE(enabled(), enabling);
    QCOMPARE(dlg.focusWidget(), kit::Child<QLineEdit>(&dlg, edit.toLatin1().constData()));
    QCOMPARE(dlg.m_dopMode, modeIndex);
    // The thresholds still hold 8: the refused text never reached the members.
    QCOMPARE(QList<int>({dlg.m_pdopMax, dlg.m_hdopMax, dlg.m_gdopMax}), QList<int>({8, 8, 8}));

    // Showing again raises no new message, keeps the stored mode and its enabling, and refills the
    // edits from the members, dropping the bad text.
    dlg.reject();
    dlg.show();
    QCOMPARE(boxes.texts().size(), 1);
    QVERIFY(kit::Child<QRadioButton>(&dlg, mode.toLatin1().constData())->isChecked());
    QCOMPARE(enabled(), enabling);
    QCOMPARE(QStringList({pdop->text(), hdop->text(), gdop->text()}), QStringList({"8", "8", "8"}));
    dlg.reject();
  }

  // A value refused by "Set" is not kept: after Cancel the next showing offers
  // the last values confirmed, with no message, and "Set" sends them.
  void refusedValuesAreNotKept_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<QStringList>("offered");
    QTest::newRow("elevation navigation 91")
        << kElevation << QStringList{"navigationEdit=91"}
        << QStringList{"trackingEdit", "navigationEdit"} << QStringList{"5", "7.5"};
    // The valid navigation 30 is discarded too, because the greyed tracking 91 refuses the whole
    // Set.
    QTest::newRow("elevation navigation 30, greyed tracking 91")
        << kElevation << QStringList{"navigationEdit=30", "trackingEdit=91"}
        << QStringList{"trackingEdit", "navigationEdit"} << QStringList{"5", "7.5"};
    QTest::newRow("DOP PDOP only at -1")
        << kDop << QStringList{"pdopOnly", "pdopEdit=-1"}
        << QStringList{"pdopEdit", "hdopEdit", "gdopEdit"} << QStringList{"8", "8", "8"};
    // HDOP 20 is valid, but PDOP 0 refuses the Set, so every field returns to 8.
    QTest::newRow("DOP HDOP 20, PDOP 0")
        << kDop << QStringList{"autoPdopHdop", "hdopEdit=20", "pdopEdit=0"}
        << QStringList{"pdopEdit", "hdopEdit", "gdopEdit"} << QStringList{"8", "8", "8"};
    QTest::newRow("power greyed tracking 30, navigation 51")
        << kPower << QStringList{"trackingEdit=30", "navigationEdit=51"}
        << QStringList{"trackingEdit", "navigationEdit"} << QStringList{"28", "28"};
  }
  void refusedValuesAreNotKept() {
    QFETCH(Kind, kind);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, edits);
    QFETCH(QStringList, offered);
    kit::MessageBoxScript boxes;
    std::unique_ptr<CMaskDlg> dlg = Make(kind);
    dlg->show();
    // The Set click is refused, giving exactly one message; Cancel then closes the dialog.
    Act(dlg.get(), steps + QStringList{"setButton"});
    QCOMPARE(boxes.texts().size(), 1);
    Act(dlg.get(), {"cancelButton"});
    // Two showings show that the restored values last and that showing never raises a message.
    for (int showing = 0; showing < 2; ++showing) {
      dlg->show();
      QCOMPARE(boxes.texts().size(), 1);  // none on showing
      QStringList texts;
      for (const QString& edit : edits)
        texts << kit::Child<QLineEdit>(dlg.get(), edit.toLatin1().constData())->text();
      QCOMPARE(texts, offered);
      dlg->reject();
    }
    // What was refused never reached the fields: "Set" now sends the first frame
    // (the DOP dialog with the mode its successful click stored).
    dlg->show();
    Act(dlg.get(), {"setButton"});
    QCOMPARE(boxes.texts().size(), 1);
    QByteArray expected = FirstFrame(kind);
    // Only the DOP dialog keeps a changed mode: the first step clicked a mode successfully, PDOP
    // only giving 1, auto giving 0.
    if (kind == kDop) {
      const int mode = steps.first() == "pdopOnly" ? 1 : 0;
      // The byte before b0b3 changes by as much as the mode byte does from the first frame's 4:
      // mode 1 gives a2, mode 0 gives a1.
      expected = QByteArray::fromHex("a0a2 0005 89") + char(mode) +
                 QByteArray::fromHex("08 08 08 00") + char(0xa5 - 4 + mode) +
                 QByteArray::fromHex("b0b3");
    }
    QCOMPARE(Sent(expected.size()).toHex(' '), expected.toHex(' '));
  }

  // The frame's commands: nothing while the port is closed; one dialog each for
  // the run, offering what was last confirmed, or last exchanged before Cancel.
  void frameShowsTheDialogsAndTheyKeepTheirValues() {
    CFeedDoc doc;
    CMainFrame frame(&doc);
    kit::MessageBoxScript boxes;
    // With the port closed, UpdateCommandUI greys the three commands, and OnCommand called
    // directly shows no dialog.
    g_pGpsFeed->ClosePort();
    frame.UpdateCommandUI();
    {
      // Any dialog shown now would be counted and closed.
      kit::WhenShown<QDialog> any([](QDialog*) {});
      for (int id : {ID_ELEVATION_MASK, ID_DOP_MASK, ID_POWER_MASK}) {
        QVERIFY(!frame.Action(id)->isEnabled());
        frame.OnCommand(id);
      }
      QCOMPARE(any.shown(), 0);
    }
    // Reopening sends the switch sentence again; it is read and consumed before any frame is
    // compared.
    QCOMPARE(g_pGpsFeed->OpenPort(kPort, 38400, 4800, 0), 0u);
    kit::ReadUntil(*receiver_, [](const QByteArray& b) { return b.endsWith("\r\n"); });
    receiver_->Consume();
    frame.UpdateCommandUI();
    QVERIFY(frame.Action(ID_ELEVATION_MASK)->isEnabled());

    QString title;
    {
      // The handler runs while the dialog is shown and drives it; leaving the block ends the hook.
      kit::WhenShown<CElevMaskDlg> answer([&](CElevMaskDlg* d) {
        title = d->windowTitle();
        Act(d, {"navigationEdit=12.5", "setButton"});
      });
      frame.OnCommand(ID_ELEVATION_MASK);
    }
    QCOMPARE(title, QString("Set Elevation Mask"));
    // 12.5 degrees is sent as 125 tenths, 7d, after the unchanged tracking 50.
    QCOMPARE(Sent(13).toHex(' '),
             QByteArray::fromHex("a0a2 0005 8b 0032 007d 013a b0b3").toHex(' '));

    QString offered;
    {
      kit::WhenShown<CElevMaskDlg> answer([&](CElevMaskDlg* d) {
        offered = kit::Child<QLineEdit>(d, "navigationEdit")->text();
        // Cancel throws away the 30, so the next showing offers the 12.5 confirmed before.
        Act(d, {"navigationEdit=30", "cancelButton"});
      });
      frame.OnCommand(ID_ELEVATION_MASK);
    }
    QCOMPARE(offered, QString("12.5"));
    {
      kit::WhenShown<CElevMaskDlg> answer([&](CElevMaskDlg* d) {
        offered = kit::Child<QLineEdit>(d, "navigationEdit")->text();
        Act(d, {"cancelButton"});
      });
      frame.OnCommand(ID_ELEVATION_MASK);
    }
    QCOMPARE(offered, QString("12.5"));

    // A mode click exchanges the fields, so Cancel afterwards keeps the mode.
    {
      // The mode click exchanges the fields, storing GDOP only; the 9 typed afterwards is lost to
      // Cancel.
      kit::WhenShown<CDopMaskDlg> answer([&](CDopMaskDlg* d) {
        title = d->windowTitle();
        Act(d, {"gdopOnly", "gdopEdit=9", "cancelButton"});
      });
      frame.OnCommand(ID_DOP_MASK);
    }
    QCOMPARE(title, QString("Set DOP Mask"));
    bool gdopChecked = false;
    bool gdopEnabled = false;
    {
      kit::WhenShown<CDopMaskDlg> answer([&](CDopMaskDlg* d) {
        gdopChecked = kit::Child<QRadioButton>(d, "gdopOnly")->isChecked();
        gdopEnabled = kit::Child<QLineEdit>(d, "gdopEdit")->isEnabled();
        offered = kit::Child<QLineEdit>(d, "gdopEdit")->text();
        Act(d, {"setButton"});
      });
      frame.OnCommand(ID_DOP_MASK);
    }
    // The next showing has GDOP only checked and its edit enabled, offering 8 rather than 9, and
    // Set sends mode 03 with every threshold 08.
    QVERIFY(gdopChecked);
    QVERIFY(gdopEnabled);
    QCOMPARE(offered, QString("8"));
    QCOMPARE(Sent(13).toHex(' '),
             QByteArray::fromHex("a0a2 0005 89 03 08 08 08 00a4 b0b3").toHex(' '));

    QDialog* shown = nullptr;
    {
      kit::WhenShown<CPowerMaskDlg> answer([&](CPowerMaskDlg* d) {
        title = d->windowTitle();
        shown = d;
        Act(d, {"navigationEdit=35", "setButton"});
      });
      frame.OnCommand(ID_POWER_MASK);
    }
    QCOMPARE(title, QString("Set Power Mask"));
    // Navigation 35 is sent as 23 after the unchanged tracking 1c.
    QCOMPARE(Sent(11).toHex(' '), QByteArray::fromHex("a0a2 0003 8c 1c 23 00cb b0b3").toHex(' '));
    // No message box appeared anywhere in this test.
    QCOMPARE(boxes.texts(), QStringList{});
    // The command shows the frame's one dialog, kept for the next time.
    QVERIFY(shown != nullptr);
    // MaskDialog returns the very object the command showed, the one kept for later commands.
    QCOMPARE(frame.MaskDialog(ID_POWER_MASK), shown);
  }
};

MIRAVO_GUI_TEST_MAIN(MaskDlgsTest)

#include "mask_dlgs_test.moc"
