// Arbitrary bytes from a network client through its input handling, both with
// commands allowed and without, split at an arbitrary point into two reads.
// The state never grows, every answer is an acknowledgement, and without
// commands nothing is forwarded and every frame is answered "no".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "codec/krel.h"
#include "link/net_client.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Counts {
  bool allowed;
  int forwarded = 0;
  int answered = 0;
};

uint32_t Forward(void* context, uint32_t mid, const void* record, int32_t length) {
  auto* counts = static_cast<Counts*>(context);
  Check(counts->allowed);
  Check(record != nullptr && length >= 0 && length <= kRecordBufferSize);
  ++counts->forwarded;
  return mid % 2;  // some commands go out, some fail
}

void Answer(void* context, uint32_t answerMid, uint8_t) {
  auto* counts = static_cast<Counts*>(context);
  Check(counts->allowed || answerMid == MID_NAK);
  Check(answerMid == MID_ACK || answerMid == MID_NAK);
  ++counts->answered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NetClientInput input;
  const int split = size > 0 ? data[0] % (static_cast<int>(size) + 1) : 0;
  for (bool allowed : {false, true}) {
    NetClientInputInit(input);
    Counts counts{allowed};
    uint64_t dropped = 0;
    const int ends[2] = {split, static_cast<int>(size)};
    int at = 0;
    for (int end : ends) {
      while (at < end) {
        bool pending = false;
        const int used = NetClientInputFeed(input, data + at, end - at, allowed, Forward, Answer,
                                            &counts, dropped, pending);
        Check(used > 0 && used <= end - at && !pending);
        at += used;
      }
    }
    Check(allowed ? dropped == 0
                  : counts.forwarded == 0 && counts.answered == static_cast<int>(dropped));
    Check(counts.forwarded <= counts.answered);
    Check(input.rx.index < kPayloadBufferSize);
  }
  return 0;
}
