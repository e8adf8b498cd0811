/*
 * Feeds one network client's bytes through its own AUX-port frame receiver. Each whole frame is
 * either handed to the shared client-command handler or refused with a negative acknowledgement.
 * NetClientInputInit must come first, and it starts with relay mode 0.
 */
#include "link/net_client.h"

#include "codec/messages.h"

void NetClientInputInit(NetClientInput& input) {
  FrameReceiverInit(input.rx, FramePort::Aux);
  input.command.relayMode = 0;
}

int NetClientInputFeed(NetClientInput& input, const uint8_t* bytes, int count, bool commandsAllowed,
                       ClientForwardFn forward, ClientAnswerFn answer, void* context,
                       uint64_t& framesRefused, bool& pending) {
  pending = false;
  bool frameDone = false;
  const int used = FrameReceiverFeedBytes(input.rx, bytes, count, frameDone);
  // Without a whole frame the partial bytes stay in the receiver, and only the count used is
  // returned.
  if (!frameDone) return used;
  const uint8_t* payload = input.rx.payload;
  const int length = input.rx.length;
  if (commandsAllowed) {
    pending = HandleClientFrame(input.command, payload, length, forward, answer, context);
  } else {
    ++framesRefused;
    // The acknowledgement names the frame's first payload byte, or 0 for an empty payload.
    answer(context, MID_NAK, length > 0 ? payload[0] : 0);
  }
  return used;
}
