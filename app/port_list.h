// What the two port dialogs share: the COM port list with its probe, list
// selection by text, the open-failure reason and the program's message box.
#pragma once

#include <QString>
#include <functional>

class QComboBox;
class QLabel;
class QWidget;

constexpr int kFirstComPort = 1;
constexpr int kLastComPort = 9;

// "COM%d:" and back: drop the trailing ':' and read the digits after "COM".
QString PortText(int port);
int PortFromText(const QString& text);

// First links each serial device plugged in since the last look to a free COM
// number (LinkNewSerialDevices; `skip(n)` numbers are not given). Then adds
// "COM%d:" for n = 1..9 when `held(n)` (a port this program holds open, listed
// although busy) or the probe finds the port free; `skip(n)` ports are left
// out. No entry is selected afterwards. `note`, under the list, names the links
// just made, shows where the ports folder is when the list stays empty, and why
// each port whose device is there cannot be opened (permission, busy: see
// CommFormatOpenError); it is hidden when it has nothing to say.
void FillPortList(QComboBox* list, QLabel* note, const std::function<bool(int)>& held,
                  const std::function<bool(int)>& skip);

// A drop-down list of a port dialog, named for the tests, wide enough for "115200".
QComboBox* MakeDialogList(const char* name, QWidget* parent);

// Takes the selection away: a list that is filled selects its first entry by
// itself, and a stored value that is not in it must not turn into that entry.
void SelectNothing(QComboBox* list);

// Selects the entry with exactly this text; leaves the selection as it is when
// there is none (so a load into an empty list selects nothing).
void SelectText(QComboBox* list, const QString& text);

// The system's reason why the port cannot be opened now, or "" when it can.
QString PortFailureReason(int port);

// An ordinary message: caption "TorvexDemo", no icon, OK.
void ShowMessage(QWidget* parent, const QString& text);
