// What a network client sends: for a krel-format server, frames read by the
// AUX port's receiver and decoder and, when commands are allowed, forwarded to
// the receiver and answered as the AUX relay answers its client; otherwise
// counted and dropped. Fixed buffers only: whatever a client sends, the state
// stays this size.
#pragma once

#include <cstdint>

#include "codec/frame.h"
#include "codec/krel.h"

struct NetClientInput {
  FrameReceiver rx;
  uint8_t relayMode = 0;  // set by message 161, as on the AUX port
  alignas(8) uint8_t record[kRecordBufferSize];
};

// Hands a decoded command to the receiver; 0 when it went out.
using NetForwardFn = uint32_t (*)(void* context, uint32_t mid, const void* record, int32_t length);
// Queues an acknowledgement (MID 11) or negative acknowledgement (MID 12) of
// `answered` for the client.
using NetAnswerFn = void (*)(void* context, uint32_t answerMid, uint8_t answered);

void NetClientInputInit(NetClientInput& input);

// Runs bytes[0 .. count) through the client's frame receiver. With commands
// allowed each good frame is handled like an AUX client's; without, it only
// adds to `framesDropped`.
void NetClientInputFeed(NetClientInput& input, const uint8_t* bytes, int count,
                        bool commandsAllowed, NetForwardFn forward, NetAnswerFn answer,
                        void* context, uint64_t& framesDropped);
