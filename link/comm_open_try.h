// One try of CommOpen, for comm_port.cpp alone.
#pragma once

#include "link/comm_port.h"

// The pause between tries, and between the steps of a try after the first.
constexpr int kCommRetryPauseMs = 250;
// CommOpenTry's answer when this program already has the device open
// through another port object.
constexpr int kCommHeldHere = -1;

// One try of CommOpen on `port` (table slot `slot`) for the link `path`;
// `pause` is set on tries 2 to 4. Returns 0, the system's error, or
// kCommHeldHere with `holder` set to the port of ours that has the device.
int CommOpenTry(CommPort* port, int slot, const char* path, bool pause, int& holder);
