// First start: give the serial devices COM numbers.
#pragma once

// When the ports folder does not exist yet, creates it and links COM1, COM2,
// ... to the devices under /dev/serial/by-id in sorted order (none when there
// are none). After that the folder is the user's and is left alone.
// $KREL_SERIAL_BY_ID replaces the by-id folder; it is meant for tests only.
void LinkSerialPortsOnFirstStart();
