// Host record to complete frame. Fixed layouts come from codec/layouts.h, the
// same description the decoder reads, so encoding is its exact inverse.
#include "codec/encoder.h"

#include <cstddef>
#include <cstring>

#include "codec/frame.h"
#include "codec/layouts.h"
#include "codec/messages.h"

namespace {

using krel_wire::LoadRecord;
using krel_wire::Writer;
using krel_wire::WriteRecord;

// A0 A2 and the two length bytes take offsets 0 to 3. That puts the MID at 4 and the data at 5,
// where FrameMessage expects them.
constexpr int kMidOffset = 4;
constexpr int kDataOffset = kMidOffset + 1;
// Longest text behind the MID whose frame still fits kFrameBufferSize and the
// GPS port's payload limit.
constexpr int kMaxCopiedText = kMaxPayloadGps - 1;
// 5 + 1013 + 4 (checksum and end bytes) = 1022, the largest text frame.
static_assert(kDataOffset + kMaxCopiedText + 4 <= kFrameBufferSize);
// For the error message: 5 + 4 header bytes + 4 * 252 params + 4 = 1021.
static_assert(kDataOffset + 4 + 4 * kMaxErrorParams + 4 <= kFrameBufferSize);

// Returns the end position that FrameMessage needs: kDataOffset plus the bytes WriteRecord put
// down. recordLength is not consulted here, so the layout of T alone decides what is read.
template <class T>
int EncodeFixed(const void* record, uint8_t* frame) {
  T r;
  LoadRecord(r, record);
  return kDataOffset + WriteRecord(r, frame + kDataOffset);
}

// Every refusal zeroes frameLength, so an error code always comes with a length of 0.
uint32_t Refuse(int32_t& frameLength, uint32_t code) {
  frameLength = 0;
  return code;
}

}  // namespace

uint32_t EncodeMessage(uint32_t mid, const void* record, int32_t recordLength, uint8_t* frameBuffer,
                       int32_t& frameLength) {
  // Zeroed first so that the early returns below also leave 0.
  frameLength = 0;
  if (frameBuffer == nullptr) return ERR_MSG_FAILED;
  // Ids are one byte on the wire, so only 0 to 255 may index the table.
  if (mid > 255) return ERR_MSG_UNKNOWN_ID;
  // The encode layout of a MID can differ from its decode layout. Layouts that are only read are
  // refused below.
  const MsgInfo info = kMessageTable[mid];
  const bool copied = info.encode == MsgLayout::kSwVersion || info.encode == MsgLayout::kDevText;
  // Only an empty text may come without a record; every other layout reads one.
  if (record == nullptr && !(copied && recordLength == 0)) return ERR_MSG_FAILED;

  uint8_t* const frame = frameBuffer;
  int end = 0;  // position just behind the last data byte
  switch (info.encode) {
    case MsgLayout::kNav: end = EncodeFixed<NavMsg>(record, frame); break;
    case MsgLayout::kTracker: end = EncodeFixed<TrackerMsg>(record, frame); break;
    case MsgLayout::kRawTracker: end = EncodeFixed<RawTrackerMsg>(record, frame); break;
    case MsgLayout::kSwVersion:
    case MsgLayout::kDevText:
      // The record length is the number of bytes to copy: it must fit the frame.
      if (recordLength < 0 || recordLength > kMaxCopiedText)
        return Refuse(frameLength, ERR_MSG_FAILED);
      // Skipped for an empty text, which may come with a null record, so memcpy never receives a
      // null pointer.
      if (recordLength > 0)
        std::memcpy(frame + kDataOffset, record, static_cast<size_t>(recordLength));
      // A text of L bytes gives N = L + 1 and a frame of L + 9 bytes. L = 1013 yields the largest
      // frame, 1022 bytes.
      end = kDataOffset + recordLength;
      break;
    case MsgLayout::kClockStatus: end = EncodeFixed<ClockStatusMsg>(record, frame); break;
    case MsgLayout::kNavData: end = EncodeFixed<NavDataMsg>(record, frame); break;
    // Count and params are read by offsetof and memcpy, since the record arrives as an untyped
    // buffer.
    case MsgLayout::kError: {
      const auto* in = static_cast<const uint8_t*>(record);
      uint16_t errorId;
      uint16_t count;
      std::memcpy(&errorId, in + offsetof(ErrorMsg, errorId), sizeof errorId);
      std::memcpy(&count, in + offsetof(ErrorMsg, paramCount), sizeof count);
      // The record has room for kMaxErrorParams parameters; more cannot be read.
      if (count > kMaxErrorParams) return Refuse(frameLength, ERR_MSG_FAILED);
      Writer out(frame + kDataOffset);
      out.U16(errorId);
      out.U16(count);
      for (int i = 0; i < count; ++i) {
        uint32_t param;
        std::memcpy(&param, in + offsetof(ErrorMsg, param) + 4 * static_cast<size_t>(i),
                    sizeof param);
        out.U32(param);
      }
      // For example, count 2 writes 4 + 8 bytes, so end is 17, N is 13 and the frame is 21 bytes.
      end = kDataOffset + out.Written();
      break;
    }
    case MsgLayout::kAckNak: end = EncodeFixed<AckNakMsg>(record, frame); break;
    case MsgLayout::kNavLibMeas: end = EncodeFixed<NavLibMeasMsg>(record, frame); break;
    case MsgLayout::kNavLibDgps: end = EncodeFixed<NavLibDgpsMsg>(record, frame); break;
    case MsgLayout::kNavLibSvState: end = EncodeFixed<NavLibSvStateMsg>(record, frame); break;
    case MsgLayout::kNavLibInit: end = EncodeFixed<NavLibInitMsg>(record, frame); break;
    case MsgLayout::kAdc: {
      int readings;
      // The record length picks the form, mirroring the decoder's 12 or 120. Any other length is
      // refused as an unknown id, not as a failure.
      if (recordLength == static_cast<int32_t>(sizeof(AdcMsg))) {
        readings = 1;
      } else if (recordLength == static_cast<int32_t>(10 * sizeof(AdcMsg))) {
        readings = 10;
      } else {
        return Refuse(frameLength, ERR_MSG_UNKNOWN_ID);
      }
      end = kDataOffset;
      const auto* in = static_cast<const uint8_t*>(record);
      for (int i = 0; i < readings; ++i) {
        AdcMsg r;
        LoadRecord(r, in + sizeof(AdcMsg) * static_cast<size_t>(i));
        // Each reading is written straight behind the previous one under the single MID, so ten
        // readings produce the N the decoder expects for ten.
        end += WriteRecord(r, frame + end);
      }
      break;
    }
    case MsgLayout::kTestMode: end = EncodeFixed<TestModeMsg>(record, frame); break;

    case MsgLayout::kInit: end = EncodeFixed<InitCmd>(record, frame); break;
    case MsgLayout::kSwitchToNmea: end = EncodeFixed<SwitchToNmeaCmd>(record, frame); break;
    case MsgLayout::kPoll: end = EncodeFixed<PollCmd>(record, frame); break;
    case MsgLayout::kDgpsSource: end = EncodeFixed<DgpsSourceCmd>(record, frame); break;
    case MsgLayout::kDopMask: end = EncodeFixed<DopMaskCmd>(record, frame); break;
    case MsgLayout::kElevationMask: end = EncodeFixed<ElevationMaskCmd>(record, frame); break;
    case MsgLayout::kPowerMask: end = EncodeFixed<PowerMaskCmd>(record, frame); break;
    case MsgLayout::kSbas: end = EncodeFixed<SbasCmd>(record, frame); break;

    // Not written here.
    case MsgLayout::kNone:
    case MsgLayout::kThroughput:
    case MsgLayout::kVisibleList:
    case MsgLayout::kOkToSend:
    case MsgLayout::kRawBlock:
    case MsgLayout::kModeControl:
    case MsgLayout::kOneByte:
    case MsgLayout::kRelayControl:
    // These layouts are only decoded. Asking to encode one returns the unknown-id code with
    // frameLength 0.
    case MsgLayout::kStaticNav: return Refuse(frameLength, ERR_MSG_UNKNOWN_ID);
  }
  // The MID is written after the data but before FrameMessage, whose checksum starts at offset 4
  // and so must include it.
  frame[kMidOffset] = static_cast<uint8_t>(mid);
  // Header, checksum and end bytes are added around the data, and the returned size is N + 8.
  frameLength = FrameMessage(frame, end);
  return 0;
}
