// What a network client sends: for a krel-format server, frames read by the
// AUX port's receiver and handled as the AUX relay handles its client's
// (HandleClientFrame) when commands are allowed; otherwise answered with a
// negative acknowledgement and counted. Fixed buffers only: whatever a client
// sends, the state stays this size.
#pragma once

#include <cstdint>

#include "codec/frame.h"
#include "link/client_command.h"

struct NetClientInput {
  FrameReceiver rx;
  ClientCommandState command;
};

void NetClientInputInit(NetClientInput& input);

// Runs bytes[0 ..) through the client's frame receiver up to the end of the
// first whole frame, or of the bytes; returns how many it used. With commands
// allowed the frame is handled like an AUX client's (`pending` tells that its
// answer comes later); without, it is answered with a negative
// acknowledgement and adds to `framesRefused`. One frame a call, so that the
// caller can stop between frames while their answers wait.
int NetClientInputFeed(NetClientInput& input, const uint8_t* bytes, int count, bool commandsAllowed,
                       ClientForwardFn forward, ClientAnswerFn answer, void* context,
                       uint64_t& framesRefused, bool& pending);
