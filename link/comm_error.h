// Why a serial port did not open, in words a user can act on: the system's
// error behind a failed open of COM<n>, with what the link in the ports folder
// leads to, and one line of reason and hint. Plain C++, no locks: safe on any
// thread, for the console tools and the desktop dialogs alike.
#pragma once

enum class CommFault {
  None,
  Permission,   // the device (or the ports folder) may not be opened by this user
  Busy,         // another program holds the device exclusively
  Missing,      // no link COM<n> in the ports folder
  Dangling,     // the link leads to nothing
  NotTerminal,  // the link leads to something that is no serial device
  SameDevice,   // this program already has that device open, maybe as another port
  BadRate,      // a line rate the ports do not take
  Other,        // any other error of the system
};

constexpr int kCommPathSize = 256;
// Room for every line CommFormatOpenError writes with paths of kCommPathSize.
constexpr int kCommReasonSize = 1024;

struct CommOpenError {
  CommFault kind = CommFault::None;
  int sysError = 0;            // errno of the failed step; 0 when the system reported none
  int portNumber = 0;          // the n of COM<n>
  int otherPort = 0;           // SameDevice: the port number it is open as
  int baud = 0;                // BadRate: the rate asked for
  bool folderMissing = false;  // Missing: the ports folder itself does not exist
  // Permission: the device's mode bits and the name of its group ("" unknown).
  unsigned deviceMode = 0;
  char groupName[64] = "";
  // Busy: the process that holds the device, where the system tells (0: unknown).
  int holderPid = 0;
  char holderName[64] = "";
  char linkPath[kCommPathSize] = "";    // <ports folder>/COM<n>
  char devicePath[kCommPathSize] = "";  // where the link leads ("" if nowhere)
};

// Fills `error` for an open of COM<portNumber> through `linkPath` that failed
// with the system error `sysError`, by looking at the link and its target.
void CommDiagnoseOpen(int portNumber, const char* linkPath, int sysError, CommOpenError& error);

// One line: the port and its device, the reason (the system's text where there
// is one) and what to do about it. False if it had to be cut to fit.
bool CommFormatOpenError(const CommOpenError& error, char* out, int capacity);
