// Which program holds a serial device: the process that has it open, as far
// as the system tells (/proc shows another user's open files to root only).
// Plain C++ and POSIX; best effort, for the reason a busy port gives.
#pragma once

#include <sys/types.h>

// Looks for a process other than this one with `devicePath`, or another node
// of the same device, open. True with its process id and command name (cut to
// fit `capacity`) filled; false when none is found or none can be seen. For a
// pseudo-terminal's slave, a process that also has its master open (the far
// end, which often keeps the slave open too) is named only when no other is.
bool CommFindHolder(const char* devicePath, pid_t& pid, char* name, int capacity);
