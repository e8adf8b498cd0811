// The box that tells where the report's page is.
#include "app/report_page_box.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "app/desktop_opener.h"

namespace {

// The label gets no parent here; adding it to the grid gives it one.
QLabel* TextLabel(const QString& text, const char* name) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);  // paths and krel's words are never markup
  // Selectable, so the path can be copied by hand.
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

CReportPageBox::CReportPageBox(QWidget* parent, const QString& page, const QString& note)
    : QDialog(parent), m_page(page) {
  setObjectName("reportPageBox");
  setWindowTitle("Report");
  setModal(false);
  m_pOpener = new CDesktopOpener(this);

  // Its pixmap is set by Tell, at the end of the constructor and on each status change.
  m_pIcon = new QLabel;
  m_pIcon->setAlignment(Qt::AlignTop);
  auto* layout = new QGridLayout(this);
  // The icon spans rows 0 to 3 of column 0. With no note, row 2 stays empty.
  layout->addWidget(m_pIcon, 0, 0, 4, 1);
  layout->addWidget(TextLabel("The report is written:", "reportPageHeading"), 0, 1);
  layout->addWidget(TextLabel(page, "reportPagePath"), 1, 1);
  if (!note.isEmpty()) layout->addWidget(TextLabel(note, "reportPageNote"), 2, 1);
  m_pStatus = TextLabel(QString(), "reportPageStatus");
  layout->addWidget(m_pStatus, 3, 1);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  const auto add = [buttons, this](const char* text, const char* name,
                                   void (CReportPageBox::*act)()) {
    QPushButton* button = buttons->addButton(text, QDialogButtonBox::ActionRole);
    button->setObjectName(name);
    // Without auto-default, a focused action button does not become the button that Enter presses.
    button->setAutoDefault(false);
    // `act` is the member function the button runs on this box.
    connect(button, &QPushButton::clicked, this, act);
  };
  add("Open", "reportOpen", &CReportPageBox::OpenPage);
  add("Open Folder", "reportOpenFolder", &CReportPageBox::OpenFolder);
  add("Copy Path", "reportCopyPath", &CReportPageBox::CopyPath);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons, 4, 0, 1, 2);
  layout->setColumnStretch(1, 1);
  setMinimumWidth(480);
  // Starts with no status line and the information icon. This must come after m_pIcon and
  // m_pStatus are made.
  Tell(false, QString());
}

void CReportPageBox::OpenPage() {
  // This line shows until the opener calls back, which may come later; the callback then replaces
  // it.
  Tell(false, "Opening the page in the browser...");
  m_pOpener->Open(CDesktopOpener::Target::Page, m_page, [this](bool ok, const QString& reason) {
    if (ok)
      Tell(false, "The page went to the browser.");
    else
      Tell(true, QString("Could not open the page in a browser: %1; the page is at %2.")
                     .arg(reason, m_page));
  });
}

void CReportPageBox::OpenFolder() {
  // For /data/runs/a.html the folder is /data/runs. It is captured for the message in the
  // callback.
  const QString folder = QFileInfo(m_page).absolutePath();
  Tell(false, "Opening the folder...");
  m_pOpener->Open(
      CDesktopOpener::Target::Folder, folder, [this, folder](bool ok, const QString& reason) {
        // Either way, a failure message still gives the page's path.
        if (ok)
          Tell(false, QString("%1 went to the file manager.").arg(folder));
        else
          Tell(true,
               QString("Could not open the folder: %1; the page is at %2.").arg(reason, m_page));
      });
}

void CReportPageBox::CopyPath() {
  QApplication::clipboard()->setText(m_page);
  Tell(false, "The path is on the clipboard.");
}

QString CReportPageBox::Status() const { return m_pStatus->text(); }

void CReportPageBox::Tell(bool warning, const QString& text) {
  m_bWarning = warning;
  m_pStatus->setText(text);
  m_pStatus->setVisible(!text.isEmpty());
  const QStyle::StandardPixmap icon =
      warning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation;
  const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  m_pIcon->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(size, size));
  // A longer reason wraps onto more lines: the box grows to show it whole.
  layout()->activate();
  const int height = hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height();
  // The box only grows: a shorter text later leaves it at its larger height.
  if (height > this->height()) resize(width(), height);
}
