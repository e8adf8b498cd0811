// Where the serial ports are found and which line rates they take. Plain C++
// and POSIX only, so that the simulator and the desktop program use the same
// rules as the receiver link.
#pragma once

#include <termios.h>

// Where "COM<n>" is looked up: $KREL_PORT_DIR, else $XDG_CONFIG_HOME/Krel/ports,
// else <home>/.config/Krel/ports. The home folder is $HOME, else the user's
// entry in the password database, else /tmp (a service user without either).
// Writes the folder into `out` (NUL-terminated, cut to fit); false if it was cut.
bool CommPortFolder(char* out, int capacity);
// The link that stands for COM<portNumber>: "<ports folder>/COM<n>".
bool CommPortLinkPath(int portNumber, char* out, int capacity);
// True for the line rates the ports accept (1200 to 921600, the standard steps).
bool CommIsSupportedBaud(int baud);
// The termios speed of a line rate the ports accept; false for any other rate.
bool CommBaudToSpeed(int baud, speed_t& speed);
// The line rate of a termios speed the ports accept, else 0.
int CommSpeedToBaud(speed_t speed);
