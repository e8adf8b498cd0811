// The program's one way of showing a message box: shown for real it looks as
// asked and returns the button clicked; under a test script it shows nothing
// and returns the scripted answer.
#include <QAbstractButton>
#include <QDialog>
#include <QtTest>

#include "app/message_box.h"
#include "gui/gui_kit.h"

Q_DECLARE_METATYPE(QMessageBox::Icon)
Q_DECLARE_METATYPE(QMessageBox::StandardButton)
Q_DECLARE_METATYPE(QMessageBox::StandardButtons)

class MessageBoxTest : public QObject {
  Q_OBJECT

 private slots:
  // Without a script the box is a real modal window over its parent, with the
  // title, text, icon and buttons asked for; the button clicked is the answer.
  void shownBoxLooksAsAskedAndAnswersTheClick_data() {
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<QMessageBox::StandardButtons>("buttons");
    QTest::addColumn<QMessageBox::StandardButton>("click");
    using B = QMessageBox::StandardButtons;
    QTest::newRow("plain, OK") << QMessageBox::NoIcon << B(QMessageBox::Ok) << QMessageBox::Ok;
    QTest::newRow("warning, OK") << QMessageBox::Warning << B(QMessageBox::Ok) << QMessageBox::Ok;
    QTest::newRow("critical, OK") << QMessageBox::Critical << B(QMessageBox::Ok) << QMessageBox::Ok;
    QTest::newRow("question, Yes")
        << QMessageBox::NoIcon << B(QMessageBox::Yes | QMessageBox::No) << QMessageBox::Yes;
    QTest::newRow("question, No") << QMessageBox::NoIcon << B(QMessageBox::Yes | QMessageBox::No)
                                  << QMessageBox::No;
  }
  void shownBoxLooksAsAskedAndAnswersTheClick() {
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QMessageBox::StandardButtons, buttons);
    QFETCH(QMessageBox::StandardButton, click);
    QDialog owner;
    owner.show();
    struct Seen {
      QString title, text;
      QMessageBox::Icon icon = QMessageBox::NoIcon;
      QMessageBox::StandardButtons buttons;
      QWidget* parent = nullptr;
      bool modal = false;
    } seen;
    kit::WhenShown<QMessageBox> answer([&](QMessageBox* box) {
      seen = {box->windowTitle(),     box->text(),         box->icon(),
              box->standardButtons(), box->parentWidget(), box->isModal()};
      box->button(click)->click();
    });
    const QMessageBox::StandardButton result = ShowMessageBox(
        &owner, icon, QStringLiteral("TorvexDemo"), QStringLiteral("Said."), buttons);
    QCOMPARE(answer.shown(), 1);
    QCOMPARE(result, click);
    QCOMPARE(seen.title, QStringLiteral("TorvexDemo"));
    QCOMPARE(seen.text, QStringLiteral("Said."));
    QCOMPARE(seen.icon, icon);
    QCOMPARE(seen.buttons, buttons);
    QCOMPARE(seen.parent, static_cast<QWidget*>(&owner));
    QVERIFY(seen.modal);
  }

  // A script answers in the order queued, then with its fallback; an answer
  // the box does not offer becomes what closing it gives. No window appears,
  // and every box is kept as it was asked for.
  void scriptAnswersWithoutAWindow() {
    QDialog owner;
    kit::WhenShown<QMessageBox> windows([](QMessageBox*) {});
    const auto yesNo = QMessageBox::Yes | QMessageBox::No;
    QList<QMessageBox::StandardButton> answers;
    {
      kit::MessageBoxScript boxes;
      boxes.Answer(QMessageBox::No);
      // Yes twice, for two boxes that offer only OK.
      boxes.Answer(QMessageBox::Yes);
      boxes.Answer(QMessageBox::Yes);
      answers << ShowMessageBox(&owner, QMessageBox::NoIcon, "Q", "first", yesNo)
              << ShowMessageBox(nullptr, QMessageBox::Warning, "W", "second")
              << ShowMessageBox(nullptr, QMessageBox::NoIcon, "Q", "third", QMessageBox::Ok)
              << ShowMessageBox(nullptr, QMessageBox::Critical, "C", "fourth")
              << ShowMessageBox(nullptr, QMessageBox::NoIcon, "Q", "fifth", yesNo);
      QCOMPARE(boxes.texts(), QStringList({"first", "second", "third", "fourth", "fifth"}));
      QCOMPARE(boxes.captions(), QStringList({"Q", "W", "Q", "C", "Q"}));
      QCOMPARE(boxes.icons(), QList<QMessageBox::Icon>({QMessageBox::NoIcon, QMessageBox::Warning,
                                                        QMessageBox::NoIcon, QMessageBox::Critical,
                                                        QMessageBox::NoIcon}));
      QCOMPARE(boxes.boxes[0].buttons, yesNo);
      QCOMPARE(boxes.boxes[1].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
      QCOMPARE(boxes.boxes[0].parent, static_cast<QWidget*>(&owner));
      QCOMPARE(boxes.boxes[1].parent, static_cast<QWidget*>(nullptr));
    }
    // The last box falls back to OK, which it does not offer: No.
    QCOMPARE(answers,
             QList<QMessageBox::StandardButton>({QMessageBox::No, QMessageBox::Ok, QMessageBox::Ok,
                                                 QMessageBox::Ok, QMessageBox::No}));
    QCOMPARE(windows.shown(), 0);
  }

  // Scripts nest: the newest answers while it lives, then the one before.
  void nestedScriptsAnswerInTurn() {
    kit::MessageBoxScript outer(QMessageBox::Yes);
    const auto yesNo = QMessageBox::Yes | QMessageBox::No;
    {
      kit::MessageBoxScript inner(QMessageBox::No);
      QCOMPARE(ShowMessageBox(nullptr, QMessageBox::NoIcon, "T", "inner", yesNo), QMessageBox::No);
      QCOMPARE(inner.texts(), QStringList({"inner"}));
    }
    QCOMPARE(ShowMessageBox(nullptr, QMessageBox::NoIcon, "T", "outer", yesNo), QMessageBox::Yes);
    QCOMPARE(outer.texts(), QStringList({"outer"}));
  }

  // The dialog driver acts inside the dialog's own loop, once per showing,
  // and closes what the action left open.
  void dialogDriverActsInsideTheLoopAndCloses() {
    QDialog dialog;
    bool inLoop = false;
    kit::WhenShown<QDialog> answer(
        [&](QDialog* d) { inLoop = d->isVisible() && QApplication::activeModalWidget() == d; });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(inLoop);
    kit::WhenShown<QDialog> accept([](QDialog* d) { d->accept(); });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(answer.shown(), 2);
    QCOMPARE(accept.shown(), 1);
    // Shown without exec(), it is no modal dialog: left alone.
    dialog.show();
    QCoreApplication::processEvents();
    QVERIFY(dialog.isVisible());
    QCOMPARE(answer.shown(), 2);
    dialog.hide();
  }
};

MIRAVO_GUI_TEST_MAIN(MessageBoxTest)

#include "message_box_test.moc"
