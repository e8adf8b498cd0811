/*
 * Decodes a client frame into state.record and answers it at most once. Undecodable frames and
 * messages in kMsgClientNak get a NAK, and relay control with control 1 only sets relayMode.
 * Otherwise the forward's result gives ACK or NAK, unless that answer is pending.
 */
#include "link/client_command.h"

#include <cstring>

#include "codec/decoder.h"
#include "codec/messages.h"

bool HandleClientFrame(ClientCommandState& state, const uint8_t* payload, int length,
                       ClientForwardFn forward, ClientAnswerFn answer, void* context) {
  uint32_t mid = 0;
  int32_t recordLength = 0;
  if (DecodePayload(payload, length, mid, state.record, recordLength) != 0) {
    answer(context, MID_NAK, static_cast<uint8_t>(mid));
    return false;
  }
  if (mid == MID_RELAY_CONTROL) {
    RelayControlCmd cmd;
    std::memcpy(&cmd, state.record, sizeof cmd);
    if (cmd.control == 1) {
      state.relayMode = cmd.value;
      return false;
    }
  }
  if (MessageHas(mid, kMsgClientNak)) {
    answer(context, MID_NAK, static_cast<uint8_t>(mid));
    return false;
  }
  // In relay mode 1 an initialisation is neither forwarded nor answered.
  if (mid == MID_INIT && state.relayMode == 1) return false;
  const uint32_t result = forward(context, mid, state.record, recordLength);
  if (result == kClientCommandPending) return true;
  answer(context, result == 0 ? MID_ACK : MID_NAK, static_cast<uint8_t>(mid));
  return false;
}
