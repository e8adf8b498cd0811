// Serial devices get COM numbers: all of them on the first start, and each one
// plugged in later when a port dialog opens.
#pragma once

#include <functional>
#include <string>
#include <vector>

// When the ports folder does not exist yet, creates it and links COM1, COM2,
// ... to the devices under /dev/serial/by-id in sorted order (none when there
// are none). After that the folder is the user's and is left alone.
// $KREL_SERIAL_BY_ID replaces the by-id folder; it is meant for tests only.
void LinkSerialPortsOnFirstStart();

struct NewPortLink {
  int port = 0;        // the n of COM<n>
  std::string device;  // what the link leads to
};

// A receiver plugged in after the first start: each device under the by-id
// folder that no COM1..COM9 entry leads to is linked, in sorted order, to the
// lowest COM number that has no entry of any kind and that `reserved` does not
// hold back. An entry that is there is never replaced, dangling or not. The
// ports folder is made first when it is missing. Returns the links made.
std::vector<NewPortLink> LinkNewSerialDevices(const std::function<bool(int)>& reserved);
