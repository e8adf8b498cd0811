// Arbitrary bytes through both frame receivers, the decoder, the renderer and
// the encoder. Every decoded record that has an encoding must encode back to the
// very payload it came from and decode again to the same record. Navigation
// records also go through the GGA sentence the relay sends in NMEA mode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/frame.h"
#include "codec/render.h"
#include "navmath/nmea.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Whatever the record holds: at most 82 characters, "*hh" of the right sum and
// CR LF, and nothing written past the sentence's NUL.
void CheckGga(const void* record) {
  NavMsg nav;
  std::memcpy(&nav, record, sizeof nav);
  static char sentence[kNmeaSentenceMax + 16];
  std::memset(sentence, 0x5A, sizeof sentence);
  Check(BuildGgaSentence(nav, sentence) == 0);
  const size_t len = strnlen(sentence, sizeof sentence);
  Check(len >= 10 && len <= static_cast<size_t>(kNmeaSentenceChars));
  for (size_t i = len + 1; i < sizeof sentence; ++i) Check(sentence[i] == 0x5A);
  Check(sentence[0] == '$' && sentence[len - 5] == '*' && sentence[len - 2] == '\r' &&
        sentence[len - 1] == '\n');
  unsigned sum = 0;
  for (size_t i = 1; i < len - 5; ++i) sum ^= static_cast<unsigned char>(sentence[i]);
  static const char kHex[] = "0123456789ABCDEF";
  Check(sentence[len - 4] == kHex[sum >> 4] && sentence[len - 3] == kHex[sum & 0x0F]);
}

void HandlePayload(const uint8_t* payload, int n) {
  alignas(8) static uint8_t record[kRecordBufferSize];
  alignas(8) static uint8_t again[kRecordBufferSize];
  static char line[kRenderBufferSize + 1];
  static uint8_t frame[kFrameBufferSize];

  std::memset(record, 0, sizeof record);
  uint32_t mid = 0;
  int32_t length = 0;
  const uint32_t code = DecodePayload(payload, n, mid, record, length);
  if (code != 0) {
    Check(length == 0);
    Check(code == ERR_MSG_FAILED ? mid == 0 : mid == payload[0]);
    return;
  }
  Check(length >= 0 && length <= kRecordBufferSize);
  if (mid == MID_NAV) CheckGga(record);

  line[kRenderBufferSize] = '\x5A';
  if (RenderMessageText(mid, record, length, line) == 0) {
    Check(std::memchr(line, '\0', kRenderBufferSize) != nullptr);
  }
  Check(line[kRenderBufferSize] == '\x5A');

  int32_t frameLength = 0;
  if (EncodeMessage(mid, record, length, frame, frameLength) != 0) {
    Check(frameLength == 0);
    return;
  }
  Check(frameLength == n + 8 && frameLength <= kFrameBufferSize);
  Check(std::memcmp(frame + 4, payload, static_cast<size_t>(n)) == 0);

  // The re-encoded frame passes the GPS receiver and decodes to the same record.
  FrameReceiver rx;
  FrameReceiverInit(rx, FramePort::Gps);
  int done = 0;
  for (int i = 0; i < frameLength; ++i) done += FrameReceiverFeed(rx, frame[i]) ? 1 : 0;
  Check(done == 1 && rx.length == n);
  std::memset(again, 0, sizeof again);
  uint32_t mid2 = 0;
  int32_t length2 = 0;
  Check(DecodePayload(rx.payload, rx.length, mid2, again, length2) == 0);
  Check(mid2 == mid && length2 == length);
  Check(std::memcmp(record, again, sizeof record) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FrameReceiver gps;
  static FrameReceiver aux;
  static FrameReceiver bulk;
  // Each input starts from a clean state so that findings reproduce.
  FrameReceiverInit(gps, FramePort::Gps);
  FrameReceiverInit(aux, FramePort::Aux);
  FrameReceiverInit(bulk, FramePort::Gps);

  const int count = static_cast<int>(size > 1 << 20 ? 1 << 20 : size);
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < count; ++i) {
    if (FrameReceiverFeed(gps, data[i])) {
      Check(gps.length >= 1 && gps.length <= kMaxPayloadGps);
      frames.emplace_back(gps.payload, gps.payload + gps.length);
      HandlePayload(gps.payload, gps.length);
    }
    if (FrameReceiverFeed(aux, data[i])) {
      Check(aux.length >= 1 && aux.length <= kMaxPayloadAux);
      HandlePayload(aux.payload, aux.length);
    }
  }

  // The readers' bulk feed, in reads of a size the input picks, must see exactly
  // the frames the byte feed sees.
  const int read = count > 0 ? 1 + data[0] % kReadBufferSize : 1;
  size_t seen = 0;
  for (int pos = 0; pos < count; pos += read) {
    const int n = count - pos < read ? count - pos : read;
    FrameReceiverForEach(bulk, data + pos, n, [&](const uint8_t* payload, int length) {
      Check(seen < frames.size() && static_cast<size_t>(length) == frames[seen].size());
      Check(std::memcmp(payload, frames[seen].data(), static_cast<size_t>(length)) == 0);
      ++seen;
    });
  }
  Check(seen == frames.size());

  // The raw input taken as one payload exercises the decoder on every length.
  if (size >= 1 && size <= 2048) HandlePayload(data, static_cast<int>(size));
  return 0;
}
