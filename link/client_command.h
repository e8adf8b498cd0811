// A client's frame, from the AUX port or from a network client: decoded,
// checked, forwarded to the receiver and answered in one way for both.
#pragma once

#include <cstdint>

#include "codec/krel.h"

// A forward whose answer comes later (the network's sender thread writes it).
constexpr uint32_t kClientCommandPending = 0xFFFFFFFFu;

struct ClientCommandState {
  uint8_t relayMode = 0;  // set by message 161
  alignas(8) uint8_t record[kRecordBufferSize];
};

// Hands a decoded command on to the receiver: 0 when it went out, an error
// when not, or kClientCommandPending when its answer is given later.
using ClientForwardFn = uint32_t (*)(void* context, uint32_t mid, const void* record,
                                     int32_t length);
// Sends an acknowledgement (MID 11) or negative acknowledgement (MID 12) of
// `answered` to the client.
using ClientAnswerFn = void (*)(void* context, uint32_t answerMid, uint8_t answered);

// One good frame of a client. True when it was forwarded and its answer is
// pending; every other frame is answered here or, for relay control and an
// initialisation the relay mode holds back, silently taken.
bool HandleClientFrame(ClientCommandState& state, const uint8_t* payload, int length,
                       ClientForwardFn forward, ClientAnswerFn answer, void* context);
