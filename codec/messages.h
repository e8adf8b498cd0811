// What the program does with each message id, written once: the decoder, the
// encoder, the text rendering and the AUX relay all look an id up here instead
// of keeping lists of their own that would have to agree.
#pragma once

#include <array>
#include <cstdint>

#include "codec/krel.h"

// The record layout of an id; several ids share one.
enum class MsgLayout : uint8_t {
  kNone,
  kNav,
  kTracker,
  kRawTracker,
  kSwVersion,  // text copied as it is
  kClockStatus,
  kNavData,
  kThroughput,
  kError,
  kAckNak,
  kVisibleList,
  kOkToSend,
  kNavLibMeas,
  kNavLibDgps,
  kNavLibSvState,
  kNavLibInit,
  kAdc,
  kTestMode,
  kDevText,  // text copied as it is
  kRawBlock,
  kInit,
  kSwitchToNmea,
  kPoll,
  kDgpsSource,
  kModeControl,
  kDopMask,
  kElevationMask,
  kPowerMask,
  kOneByte,
  kRelayControl,
  kStaticNav,
  kSbas,
};

enum MsgFlag : uint8_t {
  // DecodePayload reads it: the GPS session hands on every such message from the
  // receiver, the AUX relay takes such commands from its client.
  kMsgDecoded = 1 << 0,
  kMsgEncoded = 1 << 1,   // EncodeMessage writes it
  kMsgRendered = 1 << 2,  // RenderMessageText has a line for it
  kMsgRelayed = 1 << 3,   // the binary relay passes it on to its client
  // An AUX client sending it gets a negative acknowledgement and the receiver
  // never sees it (message 161 only when it does not set the relay mode).
  kMsgClientNak = 1 << 4,
};

// Each part switches straight on its own column, kNone where it does not
// handle the id; the columns follow from a row's layout and flags.
struct MsgInfo {
  MsgLayout decode;  // what DecodePayload reads
  MsgLayout encode;  // what EncodeMessage writes
  MsgLayout render;  // what RenderMessageText prints
  uint8_t flags;
};

namespace krel_messages {

constexpr std::array<MsgInfo, 256> BuildTable() {
  constexpr uint8_t D = kMsgDecoded;
  constexpr uint8_t E = kMsgEncoded;
  constexpr uint8_t R = kMsgRendered;
  constexpr uint8_t P = kMsgRelayed;
  constexpr uint8_t N = kMsgClientNak;
  std::array<MsgInfo, 256> t{};
  // Ids the decoder does not know: a client sending one is refused.
  for (MsgInfo& info : t) info = {MsgLayout::kNone, MsgLayout::kNone, MsgLayout::kNone, N};
  auto row = [&t](uint8_t mid, MsgLayout layout, uint8_t flags) {
    constexpr MsgLayout kNone = MsgLayout::kNone;
    t[mid] = {(flags & kMsgDecoded) ? layout : kNone, (flags & kMsgEncoded) ? layout : kNone,
              (flags & kMsgRendered) ? layout : kNone, flags};
  };

  // Receiver output. What the receiver sends the client gets too; a client has
  // no business sending the receiver's reports and answers back, and those
  // without an encoding could not be forwarded anyway.
  row(MID_NAV, MsgLayout::kNav, D | E | R | P);
  row(MID_TRACKER, MsgLayout::kTracker, D | E | R | P);
  row(MID_RAW_TRACKER, MsgLayout::kRawTracker, D | E | R | P);
  row(MID_SW_VERSION, MsgLayout::kSwVersion, D | E | R | P);
  row(MID_CLOCK_STATUS, MsgLayout::kClockStatus, D | E | R | P);
  row(MID_NAV_DATA, MsgLayout::kNavData, D | E | R | P | N);
  row(MID_THROUGHPUT, MsgLayout::kThroughput, D | R | N);
  row(MID_ERROR, MsgLayout::kError, D | E | R | P | N);
  row(MID_ACK, MsgLayout::kAckNak, D | E | R | P | N);
  row(MID_NAK, MsgLayout::kAckNak, D | E | R | P | N);
  row(MID_VISIBLE_LIST, MsgLayout::kVisibleList, D | R | N);
  row(MID_OK_TO_SEND, MsgLayout::kOkToSend, D | R | N);
  row(MID_NAV_LIB_MEAS, MsgLayout::kNavLibMeas, D | E | R | P | N);
  row(MID_NAV_LIB_DGPS, MsgLayout::kNavLibDgps, D | E | R | P | N);
  row(MID_NAV_LIB_SV_STATE, MsgLayout::kNavLibSvState, D | E | R | P | N);
  row(MID_NAV_LIB_INIT, MsgLayout::kNavLibInit, D | E | R | P | N);
  row(MID_ADC, MsgLayout::kAdc, D | E | P | N);
  row(MID_TEST_MODE_ACK, MsgLayout::kTestMode, E | N);
  for (int mid = MID_RAW_BLOCK_FIRST; mid <= MID_RAW_BLOCK_LAST; ++mid) {
    row(static_cast<uint8_t>(mid), MsgLayout::kRawBlock, D | N);
  }
  row(MID_DEV_TEXT, MsgLayout::kDevText, D | E | R | P);

  // Commands. Those with an encoding go from a client to the receiver; the rest
  // the decoder reads only so that the client hears why nothing happened.
  row(MID_INIT, MsgLayout::kInit, D | E | P);
  row(MID_SWITCH_TO_NMEA, MsgLayout::kSwitchToNmea, E | N);
  row(MID_POLL_SW_VERSION, MsgLayout::kPoll, D | E | P);
  row(MID_DGPS_SOURCE, MsgLayout::kDgpsSource, D | E | P);
  row(MID_MODE_CONTROL, MsgLayout::kModeControl, D | N);
  row(MID_DOP_MASK, MsgLayout::kDopMask, D | E | P);
  row(MID_ELEVATION_MASK, MsgLayout::kElevationMask, D | E | P);
  row(MID_POWER_MASK, MsgLayout::kPowerMask, D | E | P);
  row(MID_ALMANAC_POLL, MsgLayout::kOneByte, D | N);
  row(MID_POLL_CLOCK_STATUS, MsgLayout::kPoll, D | E | P);
  row(MID_NAV_PARAMS_POLL, MsgLayout::kOneByte, D | N);
  row(MID_RELAY_CONTROL, MsgLayout::kRelayControl, D | N);
  row(MID_STATIC_NAV, MsgLayout::kStaticNav, D | N);
  row(MID_SBAS, MsgLayout::kSbas, D | E | P);
  return t;
}

}  // namespace krel_messages

inline constexpr std::array<MsgInfo, 256> kMessageTable = krel_messages::BuildTable();

constexpr MsgInfo MessageInfo(uint32_t mid) {
  constexpr MsgLayout kNone = MsgLayout::kNone;
  if (mid >= kMessageTable.size()) return {kNone, kNone, kNone, kMsgClientNak};
  return kMessageTable[mid];
}

constexpr bool MessageHas(uint32_t mid, uint8_t flag) {
  return (MessageInfo(mid).flags & flag) != 0;
}

namespace krel_messages {

// The relay passes on exactly the messages that decode and encode again (it
// re-encodes what it received), and a client's command that cannot do both
// cannot be forwarded, so the client is refused.
constexpr bool Consistent() {
  for (const MsgInfo& info : kMessageTable) {
    const bool decoded = info.flags & kMsgDecoded;
    const bool encoded = info.flags & kMsgEncoded;
    if ((info.flags & kMsgRelayed) && !(decoded && encoded)) return false;
    if (decoded && encoded && !(info.flags & kMsgRelayed)) return false;
    if (!(decoded && encoded) && !(info.flags & kMsgClientNak)) return false;
  }
  return true;
}
static_assert(Consistent());

}  // namespace krel_messages
