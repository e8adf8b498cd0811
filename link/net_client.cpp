#include "link/net_client.h"

#include <cstring>

#include "codec/decoder.h"
#include "codec/messages.h"

namespace {

struct Handler {
  NetClientInput& input;
  NetForwardFn forward;
  NetAnswerFn answer;
  void* context;

  void Frame(const uint8_t* payload, int length) {
    uint32_t mid = 0;
    int32_t recordLength = 0;
    if (DecodePayload(payload, length, mid, input.record, recordLength) != 0) {
      answer(context, MID_NAK, static_cast<uint8_t>(mid));
      return;
    }
    if (mid == MID_RELAY_CONTROL) {
      RelayControlCmd cmd;
      std::memcpy(&cmd, input.record, sizeof cmd);
      if (cmd.control == 1) {
        input.relayMode = cmd.value;
        return;
      }
    }
    if (MessageHas(mid, kMsgClientNak)) {
      answer(context, MID_NAK, static_cast<uint8_t>(mid));
      return;
    }
    if (mid == MID_INIT && input.relayMode == 1) return;
    const uint32_t result = forward(context, mid, input.record, recordLength);
    answer(context, result == 0 ? MID_ACK : MID_NAK, static_cast<uint8_t>(mid));
  }
};

}  // namespace

void NetClientInputInit(NetClientInput& input) {
  FrameReceiverInit(input.rx, FramePort::Aux);
  input.relayMode = 0;
}

void NetClientInputFeed(NetClientInput& input, const uint8_t* bytes, int count,
                        bool commandsAllowed, NetForwardFn forward, NetAnswerFn answer,
                        void* context, uint64_t& framesDropped) {
  Handler handler{input, forward, answer, context};
  FrameReceiverForEach(input.rx, bytes, count, [&](const uint8_t* payload, int length) {
    if (commandsAllowed)
      handler.Frame(payload, length);
    else
      ++framesDropped;
  });
}
