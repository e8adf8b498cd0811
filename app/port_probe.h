// Whether a COM port can be opened, and if not, why, in words for the user.
// Plain C++ on the ports folder of the receiver link.
#pragma once

// True when "COM<n>:" exists and no program holds it. Otherwise false, with
// the reason and what to do about it in `reason` (NUL-terminated, may be cut).
bool ProbePort(int portNumber, char* reason, int capacity);
