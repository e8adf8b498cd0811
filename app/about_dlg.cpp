// The About box: nothing to set, only OK.
#include "app/about_dlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>

#include "app/program_icon.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("About TorvexDemo");
  auto* icon = new QLabel(this);
  icon->setPixmap(ProgramIcon().pixmap(32, 32));
  // MIRAVO_VERSION is joined to the literal at compile time, so it must expand to a string
  // literal.
  auto* version = new QLabel("Version " MIRAVO_VERSION, this);
  version->setObjectName("version");
  auto* note = new QLabel("Krel receiver monitor and logger", this);
  note->setObjectName("note");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QGridLayout(this);
  // The icon spans rows 0 and 1 beside the two text lines; the buttons take row 2 across both
  // columns.
  layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
  layout->addWidget(version, 0, 1);
  layout->addWidget(note, 1, 1);
  layout->addWidget(buttons, 2, 0, 1, 2);
  // SetFixedSize holds the dialog at its layout's size hint, so it cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}
