// Which devices the port objects of this program hold, and how each one's last
// open went: so that no device is opened twice, whatever links lead to it, and
// a failed open can be explained afterwards. Indexed by port slot; used by the
// serial port code only (the public side is in link/comm_port.h).
#pragma once

#include <sys/stat.h>

#include "link/comm_error.h"

// The port number under which a slot other than `exceptSlot` holds the device
// behind `path`; 0 when none does or there is no device.
int CommRegistryHolderOfPath(int exceptSlot, const char* path);
// Claims the device `info` describes for `slot`, open as COM<portNumber>,
// unless another slot holds it: then returns that slot's port number and
// claims nothing. 0 when claimed.
int CommRegistryClaim(int slot, int portNumber, const struct stat& info);
void CommRegistryRelease(int slot);
// Remembers the outcome of the slot's open (kind None for a success).
void CommRegistryNoteOpen(int slot, int portNumber, const CommOpenError& error);
// A fresh slot: holds nothing, has no history.
void CommRegistryReset(int slot);
// The error for an open of COM<portNumber> refused because COM<holder> of this
// program has the device.
void CommSameDeviceError(int portNumber, const char* path, int holder, CommOpenError& error);
