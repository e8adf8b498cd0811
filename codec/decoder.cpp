// Payload to host record. Fixed layouts come from codec/layouts.h; the messages
// whose length depends on their contents are handled here.
#include "codec/decoder.h"

#include <cstddef>
#include <cstring>

#include "codec/layouts.h"
#include "codec/messages.h"

namespace {

using krel_wire::ClearRecord;
using krel_wire::PayloadLength;
using krel_wire::Reader;
using krel_wire::ReadRecord;
using krel_wire::StoreRecord;

// Shared failure path for every length check. Mid is zeroed along with recordLength, so the caller
// gets ERR_MSG_FAILED with both outputs at 0. The unknown-id path in DecodePayload, by contrast,
// keeps the MID.
uint32_t LengthMismatch(uint32_t& mid, int32_t& recordLength) {
  mid = 0;
  recordLength = 0;
  return ERR_MSG_FAILED;
}

// Layouts with a fixed wire length. N must equal PayloadLength<T>() exactly, and that length
// counts the MID byte, since ReadRecord is handed the whole payload. The bytes are read into a
// local T and then stored into the untyped record buffer. recordLength becomes the host size of T,
// which need not equal N.
template <class T>
uint32_t DecodeFixed(const uint8_t* payload, int n, uint32_t& mid, void* record,
                     int32_t& recordLength) {
  if (n != PayloadLength<T>()) return LengthMismatch(mid, recordLength);
  T r;
  ReadRecord(payload, r);
  StoreRecord(record, r);
  recordLength = static_cast<int32_t>(sizeof(T));
  return 0;
}

// Messages 6 and 255: the bytes behind the MID, as they are. The record buffer
// holds kRecordBufferSize bytes, so a longer text cannot be taken.
uint32_t DecodeCopied(const uint8_t* payload, int n, uint32_t& mid, void* record,
                      int32_t& recordLength) {
  // N counts the MID, so N - 1 text bytes follow it. N = 1 gives an empty record of length 0, and
  // nothing is added behind the copied bytes.
  if (n - 1 > kRecordBufferSize) return LengthMismatch(mid, recordLength);
  std::memcpy(record, payload + 1, static_cast<size_t>(n - 1));
  recordLength = n - 1;
  return 0;
}

// Message 10: N = 5 + 4 * count exactly. The record length is that of the part
// of the record that carries data: the two words and `count` parameters.
uint32_t DecodeError(const uint8_t* payload, int n, uint32_t& mid, void* record,
                     int32_t& recordLength) {
  // The error id and the count take four bytes behind the MID, and both must be present before the
  // count can be read.
  if (n < 5) return LengthMismatch(mid, recordLength);
  Reader in(payload + 1);
  const uint16_t errorId = in.U16();
  const uint16_t count = in.U16();
  // For example, count 3 requires N = 5 + 12 = 17. A count above kMaxErrorParams would not fit the
  // record's param array, so it is refused however long N is.
  if (count > kMaxErrorParams || n != 5 + 4 * count) return LengthMismatch(mid, recordLength);
  // Fields are placed by offsetof and memcpy, and only the first count params are written. The
  // rest of the record buffer keeps whatever it held.
  auto* out = static_cast<uint8_t*>(record);
  std::memcpy(out + offsetof(ErrorMsg, errorId), &errorId, sizeof errorId);
  std::memcpy(out + offsetof(ErrorMsg, paramCount), &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    const uint32_t param = in.U32();
    std::memcpy(out + offsetof(ErrorMsg, param) + 4 * static_cast<size_t>(i), &param, sizeof param);
  }
  // With count 3 this is 4 + 12 = 16, because param starts right behind the two 16-bit words. An
  // empty list gives 4.
  recordLength = static_cast<int32_t>(offsetof(ErrorMsg, param) + 4 * static_cast<size_t>(count));
  return 0;
}

// Message 13: the count is clamped to 32 and exactly that many entries are read.
uint32_t DecodeVisibleList(const uint8_t* payload, int n, uint32_t& mid, void* record,
                           int32_t& recordLength) {
  // Byte 1 holds the entry count. Each entry takes 5 wire bytes: a one-byte id and two 16-bit
  // angles.
  if (n < 2) return LengthMismatch(mid, recordLength);
  const int count = payload[1] > 32 ? 32 : payload[1];
  // The length is checked against the clamped count. A count byte of 40 still demands N = 2 + 5 *
  // 32 = 162.
  if (n != 2 + 5 * count) return LengthMismatch(mid, recordLength);
  VisibleListMsg r;
  ClearRecord(r);
  r.count = static_cast<uint8_t>(count);
  Reader in(payload + 2);
  for (int i = 0; i < count; ++i) {
    r.sv[i].svid = in.U8();
    r.sv[i].azimuth = in.I16();
    r.sv[i].elevation = in.I16();
  }
  StoreRecord(record, r);
  // The whole record is stored and its full size reported, whatever the count. The count field
  // tells which entries were filled.
  recordLength = static_cast<int32_t>(sizeof r);
  return 0;
}

// Message 45: one reading (N = 12, record length 12) or ten (N = 111, record length 120).
uint32_t DecodeAdc(const uint8_t* payload, int n, uint32_t& mid, void* record,
                   int32_t& recordLength) {
  // kGroup is the wire size of one reading without the MID. Ten readings share a single MID, so
  // they need 1 + 10 * kGroup bytes. With kOne = 12 that is 11 bytes per reading and 111 in all.
  constexpr int kOne = PayloadLength<AdcMsg>();
  constexpr int kGroup = kOne - 1;
  int readings;
  if (n == kOne) {
    readings = 1;
  } else if (n == 1 + 10 * kGroup) {
    readings = 10;
  } else {
    return LengthMismatch(mid, recordLength);
  }
  auto* out = static_cast<uint8_t*>(record);
  for (int i = 0; i < readings; ++i) {
    AdcMsg r;
    // Reading i is read as if its own MID stood at offset kGroup * i, so its data starts at 1 +
    // kGroup * i. The host records land back to back, sizeof(AdcMsg) apart.
    ReadRecord(payload + kGroup * i, r);
    StoreRecord(out + sizeof(AdcMsg) * static_cast<size_t>(i), r);
  }
  // This gives 12 or 120, the lengths the encoder uses to tell the two forms apart.
  recordLength = static_cast<int32_t>(sizeof(AdcMsg)) * readings;
  return 0;
}

}  // namespace

uint32_t DecodePayload(const uint8_t* payload, int n, uint32_t& mid, void* record,
                       int32_t& recordLength) {
  // Cleared first so that every failing path leaves it at 0.
  recordLength = 0;
  // Without a MID there is nothing to select a layout by.
  if (payload == nullptr || record == nullptr || n < 1) return LengthMismatch(mid, recordLength);
  // Set before the dispatch so an unknown id is reported with its MID. LengthMismatch overwrites
  // it on a bad length.
  mid = payload[0];

  // Dispatch follows the table's decode layout rather than the MID itself. Several MIDs can
  // therefore reach one case, as the AckNak and Poll records each name two MIDs.
  switch (kMessageTable[payload[0]].decode) {
    case MsgLayout::kNav: return DecodeFixed<NavMsg>(payload, n, mid, record, recordLength);
    case MsgLayout::kTracker: return DecodeFixed<TrackerMsg>(payload, n, mid, record, recordLength);
    case MsgLayout::kRawTracker:
      return DecodeFixed<RawTrackerMsg>(payload, n, mid, record, recordLength);
    case MsgLayout::kSwVersion:
    case MsgLayout::kDevText: return DecodeCopied(payload, n, mid, record, recordLength);
    case MsgLayout::kClockStatus:
      return DecodeFixed<ClockStatusMsg>(payload, n, mid, record, recordLength);
    case MsgLayout::kNavData: return DecodeFixed<NavDataMsg>(payload, n, mid, record, recordLength);
    case MsgLayout::kThroughput:
      return DecodeFixed<ThroughputMsg>(payload, n, mid, record, recordLength);
    case MsgLayout::kError: return DecodeError(payload, n, mid, record, recordLength);
    case MsgLayout::kAckNak: return DecodeFixed<AckNakMsg>(payload, n, mid, record, recordLength);
    case MsgLayout::kVisibleList: return DecodeVisibleList(payload, n, mid, record, recordLength);
    case MsgLayout::kOkToSend:
      return DecodeFixed<OkToSendMsg>(payload, n, mid, record, recordLength);
    case MsgLayout::kNavLibMeas:
      return DecodeFixed<NavLibMeasMsg>(payload, n, mid, record, recordLength);
    case MsgLayout::kNavLibDgps:
      return DecodeFixed<NavLibDgpsMsg>(payload, n, mid, record, recordLength);
    case MsgLayout::kNavLibSvState:
      return DecodeFixed<NavLibSvStateMsg>(payload, n, mid, record, recordLength);
    case MsgLayout::kNavLibInit:
      return DecodeFixed<NavLibInitMsg>(payload, n, mid, record, recordLength);
    case MsgLayout::kAdc: return DecodeAdc(payload, n, mid, record, recordLength);
    case MsgLayout::kRawBlock:
      // A block the record buffer cannot hold counts as unknown, not as a bad length.
      if (n - 1 > kRecordBufferSize) return ERR_MSG_UNKNOWN_ID;
      // These are the N - 1 bytes behind the MID, as for the copied texts. The same N = 1 case
      // yields length 0.
      std::memcpy(record, payload + 1, static_cast<size_t>(n - 1));
      recordLength = n - 1;
      return 0;

    // Commands, as an AUX client sends them.
    case MsgLayout::kInit: return DecodeFixed<InitCmd>(payload, n, mid, record, recordLength);
    case MsgLayout::kPoll: return DecodeFixed<PollCmd>(payload, n, mid, record, recordLength);
    case MsgLayout::kDgpsSource:
      return DecodeFixed<DgpsSourceCmd>(payload, n, mid, record, recordLength);
    case MsgLayout::kModeControl:
      return DecodeFixed<ModeControlCmd>(payload, n, mid, record, recordLength);
    case MsgLayout::kDopMask: return DecodeFixed<DopMaskCmd>(payload, n, mid, record, recordLength);
    case MsgLayout::kElevationMask:
      return DecodeFixed<ElevationMaskCmd>(payload, n, mid, record, recordLength);
    case MsgLayout::kPowerMask:
      return DecodeFixed<PowerMaskCmd>(payload, n, mid, record, recordLength);
    case MsgLayout::kOneByte: return DecodeFixed<OneByteCmd>(payload, n, mid, record, recordLength);
    case MsgLayout::kRelayControl:
      return DecodeFixed<RelayControlCmd>(payload, n, mid, record, recordLength);
    case MsgLayout::kStaticNav:
      return DecodeFixed<StaticNavCmd>(payload, n, mid, record, recordLength);
    case MsgLayout::kSbas: return DecodeFixed<SbasCmd>(payload, n, mid, record, recordLength);

    // Not read here.
    case MsgLayout::kNone:
    case MsgLayout::kTestMode:
    // These layouts leave the switch and get the unknown-id result, with mid set and recordLength
    // still 0.
    case MsgLayout::kSwitchToNmea: break;
  }
  return ERR_MSG_UNKNOWN_ID;
}
