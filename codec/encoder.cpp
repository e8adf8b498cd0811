// Host record to complete frame. Fixed layouts come from codec/layouts.h, the
// same description the decoder reads, so encoding is its exact inverse.
#include "codec/encoder.h"

#include <cstddef>
#include <cstring>

#include "codec/frame.h"
#include "codec/layouts.h"

namespace {

using krel_wire::LoadRecord;
using krel_wire::WriteRecord;
using krel_wire::Writer;

constexpr int kMidOffset = 4;
constexpr int kDataOffset = kMidOffset + 1;
// Longest text behind the MID whose frame still fits kFrameBufferSize and the
// GPS port's payload limit.
constexpr int kMaxCopiedText = kMaxPayloadGps - 1;
static_assert(kDataOffset + kMaxCopiedText + 4 <= kFrameBufferSize);
static_assert(kDataOffset + 4 + 4 * kMaxErrorParams + 4 <= kFrameBufferSize);

template <class T>
int EncodeFixed(const void* record, uint8_t* frame) {
  T r;
  LoadRecord(r, record);
  return kDataOffset + WriteRecord(r, frame + kDataOffset);
}

uint32_t Refuse(int32_t& frameLength, uint32_t code) {
  frameLength = 0;
  return code;
}

}  // namespace

uint32_t EncodeMessage(uint32_t mid, const void* record, int32_t recordLength, uint8_t* frameBuffer,
                       int32_t& frameLength) {
  frameLength = 0;
  if (frameBuffer == nullptr) return ERR_MSG_FAILED;
  if (mid > 255) return ERR_MSG_UNKNOWN_ID;
  const bool copied = mid == MID_SW_VERSION || mid == MID_DEV_TEXT;
  // Only an empty text may come without a record; every other layout reads one.
  if (record == nullptr && !(copied && recordLength == 0)) return ERR_MSG_FAILED;

  uint8_t* const frame = frameBuffer;
  int end = 0;  // position just behind the last data byte
  switch (mid) {
    case MID_NAV: end = EncodeFixed<NavMsg>(record, frame); break;
    case MID_TRACKER: end = EncodeFixed<TrackerMsg>(record, frame); break;
    case MID_RAW_TRACKER: end = EncodeFixed<RawTrackerMsg>(record, frame); break;
    case MID_SW_VERSION:
    case MID_DEV_TEXT:
      // The record length is the number of bytes to copy: it must fit the frame.
      if (recordLength < 0 || recordLength > kMaxCopiedText) return Refuse(frameLength, ERR_MSG_FAILED);
      if (recordLength > 0) std::memcpy(frame + kDataOffset, record, static_cast<size_t>(recordLength));
      end = kDataOffset + recordLength;
      break;
    case MID_CLOCK_STATUS: end = EncodeFixed<ClockStatusMsg>(record, frame); break;
    case MID_NAV_DATA: end = EncodeFixed<NavDataMsg>(record, frame); break;
    case MID_ERROR: {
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
        std::memcpy(&param, in + offsetof(ErrorMsg, param) + 4 * static_cast<size_t>(i), sizeof param);
        out.U32(param);
      }
      end = kDataOffset + out.Written();
      break;
    }
    case MID_ACK:
    case MID_NAK: end = EncodeFixed<AckNakMsg>(record, frame); break;
    case MID_NAV_LIB_MEAS: end = EncodeFixed<NavLibMeasMsg>(record, frame); break;
    case MID_NAV_LIB_DGPS: end = EncodeFixed<NavLibDgpsMsg>(record, frame); break;
    case MID_NAV_LIB_SV_STATE: end = EncodeFixed<NavLibSvStateMsg>(record, frame); break;
    case MID_NAV_LIB_INIT: end = EncodeFixed<NavLibInitMsg>(record, frame); break;
    case MID_ADC: {
      int readings;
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
        end += WriteRecord(r, frame + end);
      }
      break;
    }
    case MID_TEST_MODE_ACK: end = EncodeFixed<TestModeMsg>(record, frame); break;

    case MID_INIT: end = EncodeFixed<InitCmd>(record, frame); break;
    case MID_SWITCH_TO_NMEA: end = EncodeFixed<SwitchToNmeaCmd>(record, frame); break;
    case MID_POLL_SW_VERSION:
    case MID_POLL_CLOCK_STATUS: end = EncodeFixed<PollCmd>(record, frame); break;
    case MID_DGPS_SOURCE: end = EncodeFixed<DgpsSourceCmd>(record, frame); break;
    case MID_DOP_MASK: end = EncodeFixed<DopMaskCmd>(record, frame); break;
    case MID_ELEVATION_MASK: end = EncodeFixed<ElevationMaskCmd>(record, frame); break;
    case MID_POWER_MASK: end = EncodeFixed<PowerMaskCmd>(record, frame); break;
    case MID_SBAS: end = EncodeFixed<SbasCmd>(record, frame); break;

    default: return Refuse(frameLength, ERR_MSG_UNKNOWN_ID);
  }
  frame[kMidOffset] = static_cast<uint8_t>(mid);
  frameLength = FrameMessage(frame, end);
  return 0;
}
