// The text line of every message. Numbers follow the receiver's original log
// format exactly: "%ld" and "%lu" take 32-bit values, so unsigned words that the
// format prints signed are passed as signed 32-bit values.
#include "codec/render.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "codec/messages.h"
#include "codec/wire.h"

namespace {

using krel_wire::LoadRecord;

// The static_assert counts the 12 label characters, a full record buffer of version text, and the
// NUL. Together these must fit in the render buffer, so RenderVersion may copy without checking
// room.
constexpr char kVersionLabel[] = "SW Version: ";
static_assert(sizeof kVersionLabel - 1 + kRecordBufferSize + 1 <= kRenderBufferSize,
              "the longest version line must fit");

// Appends formatted pieces to the line. The checks in RenderMessageText bound
// every line below kRenderBufferSize, so nothing is ever cut here.
class Line {
 public:
  // Terminating at once means a Line that never gets an Add still leaves an empty string.
  explicit Line(char* buffer) : buffer_(buffer) { buffer_[0] = '\0'; }

  // The format attribute lets the compiler check each call's arguments against its format; the
  // indices are 2 and 3 because the implicit this pointer counts as argument 1.
  __attribute__((format(printf, 2, 3))) void Add(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // room counts the bytes left, including the one the terminating NUL needs.
    const int room = kRenderBufferSize - pos_;
    const int written = std::vsnprintf(buffer_ + pos_, static_cast<size_t>(room), format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not the length it stored. On truncation, pos_
    // therefore stops on the NUL: with room 10 and written 15, pos_ grows by 9. A negative result
    // from an encoding error leaves pos_ unchanged.
    if (written > 0) pos_ += written < room ? written : room - 1;
  }

 private:
  char* buffer_;
  int pos_ = 0;
};

// Reinterprets the 32 bits as signed and widens to long, so %ld matches whatever width long has:
// 0xFFFFFFFF prints as -1.
long Signed32(uint32_t v) { return static_cast<long>(static_cast<int32_t>(v)); }
long Signed32(int32_t v) { return static_cast<long>(v); }
unsigned long Unsigned32(uint32_t v) { return static_cast<unsigned long>(v); }

// Bounds every copied text length to the record buffer. A negative length becomes 0, and one above
// kRecordBufferSize becomes kRecordBufferSize.
int ClampLength(int32_t recordLength) {
  if (recordLength < 0) return 0;
  return recordLength > kRecordBufferSize ? kRecordBufferSize : recordLength;
}

void RenderNav(const void* record, char* buffer) {
  NavMsg m;
  LoadRecord(m, record);
  // Scaled in single precision, printed from the widened value.
  const double vx = static_cast<float>(m.vx) * 0.125f;
  const double vy = static_cast<float>(m.vy) * 0.125f;
  const double vz = static_cast<float>(m.vz) * 0.125f;
  const double hdop = static_cast<float>(m.hdop) * 0.2f;
  Line line(buffer);
  line.Add("%d,%ld,%ld,%ld,%.3f,%.3f,%.3f,%d,%.1f,%d,%d,%ld,%d", MID_NAV, Signed32(m.x),
           Signed32(m.y), Signed32(m.z), vx, vy, vz, m.mode1, hdop, m.mode2, m.week,
           Signed32(m.tow), m.svCount);
  line.Add(",%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", m.prn[0], m.prn[1], m.prn[2], m.prn[3], m.prn[4],
           m.prn[5], m.prn[6], m.prn[7], m.prn[8], m.prn[9], m.prn[10], m.prn[11]);
}

void RenderTracker(const void* record, char* buffer) {
  TrackerMsg m;
  LoadRecord(m, record);
  Line line(buffer);
  // The week goes through int16_t, so a week of 65535 prints as -1.
  line.Add("%d,%d,%ld,%d", MID_TRACKER, static_cast<int16_t>(m.week), Signed32(m.tow),
           m.channelCount);
  for (const TrackerChannel& c : m.channel) {
    // Degrees in whole units, truncated toward zero.
    const int azimuth = static_cast<int>(c.azimuth * 1.5);
    const int elevation = static_cast<int>(c.elevation * 0.5);
    // One call per channel gives the same characters as one per piece.
    line.Add(",%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", c.svid, azimuth, elevation, c.state,
             c.cno[0], c.cno[1], c.cno[2], c.cno[3], c.cno[4], c.cno[5], c.cno[6], c.cno[7],
             c.cno[8], c.cno[9]);
  }
}

void RenderRawTracker(const void* record, char* buffer) {
  RawTrackerMsg m;
  LoadRecord(m, record);
  Line line(buffer);
  // The state word is shown in hex from its sign-extended value.
  line.Add("%d,%ld,%d,%02x,%ld,%d,%d,%ld,%ld,%ld,%ld,%d", MID_RAW_TRACKER, Signed32(m.channel),
           m.svid, static_cast<unsigned>(static_cast<int>(m.state)), Signed32(m.raw1), m.raw2,
           m.raw3, Signed32(m.raw4), Signed32(m.raw5), Signed32(m.raw6), Signed32(m.raw7), m.raw8);
  // The ten cno entries are followed by the two counts and the two intervals, in wire order.
  line.Add(",%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", m.cno[0], m.cno[1], m.cno[2], m.cno[3],
           m.cno[4], m.cno[5], m.cno[6], m.cno[7], m.cno[8], m.cno[9], m.count1, m.count2,
           m.interval1, m.interval2);
}

// The text ends at its first NUL within the clamped length, or at the clamped length if there is
// none. A record of length 5 holding "abc", a NUL and one more byte yields "SW Version: abc".
void RenderVersion(const void* record, int32_t recordLength, char* buffer) {
  const char* text = static_cast<const char*>(record);
  const int limit = ClampLength(recordLength);
  // memchr runs only on a positive length. With length 0 the record may be the one-byte kEmpty,
  // and nothing is read.
  const void* nul = limit > 0 ? std::memchr(text, '\0', static_cast<size_t>(limit)) : nullptr;
  const int length =
      nul != nullptr ? static_cast<int>(static_cast<const char*>(nul) - text) : limit;
  constexpr int label = sizeof kVersionLabel - 1;
  std::memcpy(buffer, kVersionLabel, label);
  if (length > 0) std::memcpy(buffer + label, text, static_cast<size_t>(length));
  // The NUL goes right after the copied text. The static_assert above guarantees that index is
  // inside the buffer.
  buffer[label + length] = '\0';
}

void RenderClockStatus(const void* record, char* buffer) {
  ClockStatusMsg m;
  LoadRecord(m, record);
  Line line(buffer);
  line.Add("Week:%u  TOW:%lu  EstGPSTime:%lu ms  SVCnt:%u  Clock Drift:%lu Hz  Clock Bias:%lu ns",
           m.week, Unsigned32(m.tow), Unsigned32(m.estGpsTime), m.svCount, Unsigned32(m.clockDrift),
           Unsigned32(m.clockBias));
}

void RenderThroughput(const void* record, char* buffer) {
  ThroughputMsg m;
  LoadRecord(m, record);
  Line line(buffer);
  // The %03d fields are zero-padded to three digits, so a latency of 7 prints 007. Latency is
  // printed before segStatMax even though the wire carries segStatMax first.
  line.Add("ThrPut(186=1ms): Latency:%03d SegStatMax:%03d AveTrkTime:%03d Nav Complete:%04d ms",
           m.latency, m.segStatMax, m.aveTrkTime, m.navComplete);
}

void RenderVisibleList(const void* record, char* buffer) {
  VisibleListMsg m;
  LoadRecord(m, record);
  Line line(buffer);
  // The embedded newlines put the heading and each entry on lines of their own within one
  // rendering.
  line.Add("Visible List\n");
  // The record has room for 32 entries, whatever its count says.
  const int count = m.count > 32 ? 32 : m.count;
  for (int i = 0; i < count; ++i) {
    line.Add("SVID:%02d  Az:%03d  El:%03d\n", m.sv[i].svid, m.sv[i].azimuth, m.sv[i].elevation);
  }
}

void RenderOkToSend(const void* record, char* buffer) {
  OkToSendMsg m;
  LoadRecord(m, record);
  Line line(buffer);
  // Any nonzero value prints 1.
  line.Add("OkToSend: %s", m.okToSend != 0 ? "1" : "0");
}

// The field width is the clamped record length, so every line is exactly that many characters.
// With width 6 and text "ab" followed by a NUL, pad is 4 and the line is four spaces and "ab".
void RenderDevText(const void* record, int32_t recordLength, char* buffer) {
  const char* text = static_cast<const char*>(record);
  const int width = ClampLength(recordLength);
  const void* nul = width > 0 ? std::memchr(text, '\0', static_cast<size_t>(width)) : nullptr;
  const int length =
      nul != nullptr ? static_cast<int>(static_cast<const char*>(nul) - text) : width;
  // Right-aligned in a field of the record's length, line breaks blanked.
  const int pad = width - length;
  // pad is never negative because length is at most width.
  std::memset(buffer, ' ', static_cast<size_t>(pad));
  for (int i = 0; i < length; ++i) {
    const char c = text[i];
    // Blanking CR and LF keeps the development text on a single log line.
    buffer[pad + i] = (c == '\r' || c == '\n') ? ' ' : c;
  }
  buffer[width] = '\0';
}

bool RenderNavData(const void* record, char* buffer) {
  NavDataMsg m;
  LoadRecord(m, record);
  // Returning before the Line is built leaves the buffer untouched, as RenderMessageText promises
  // for ERR_MSG_FAILED.
  if (m.svid == 0) return false;
  Line line(buffer);
  line.Add(": %02d %02d ", m.channel, m.svid);
  // Left-aligned in eight columns; a zero flag would have no effect here.
  for (uint32_t word : m.word) line.Add("%-8lx ", Unsigned32(word));
  return true;
}

void RenderError(const void* record, char* buffer) {
  const auto* in = static_cast<const uint8_t*>(record);
  uint16_t errorId;
  uint16_t paramCount;
  // Only the id, the count and the counted parameters are copied, by offset and with memcpy
  // because record carries no alignment guarantee.
  std::memcpy(&errorId, in + offsetof(ErrorMsg, errorId), sizeof errorId);
  std::memcpy(&paramCount, in + offsetof(ErrorMsg, paramCount), sizeof paramCount);
  // Capping at kMaxErrorParams keeps a large paramCount from reading parameters beyond the
  // record's array.
  const int count = paramCount > kMaxErrorParams ? kMaxErrorParams : paramCount;
  // Parameters the message did not carry print as 0 rather than as stale bytes.
  auto p = [&](int i) -> uint32_t {
    if (i >= count) return 0;
    uint32_t v;
    // Parameters are consecutive 4-byte words starting at param, so parameter i sits 4 * i bytes
    // in.
    std::memcpy(&v, in + offsetof(ErrorMsg, param) + 4 * static_cast<size_t>(i), sizeof v);
    return v;
  };
  // The s and u helpers choose between signed and unsigned printing of the same parameter word.
  auto s = [&](int i) { return Signed32(p(i)); };
  auto u = [&](int i) { return Unsigned32(p(i)); };
  Line line(buffer);
  switch (errorId) {
    case 2: line.Add("Bad parity from SV %02ld, subframe %ld", s(0), s(1)); break;
    case 8: line.Add("KFDBG @%ld: Bad altitude = %ld", s(0), s(1)); break;
    case 9: line.Add("RxM error in getting SV %02ld's position", s(0)); break;
    case 10: line.Add("RxM: Pseudo range in seconds exceeds limit: %ld", s(0)); break;
    case 11: line.Add("RxM error: tdop=%ld overflow", s(0)); break;
    case 12:
      line.Add("RxM: Ephemeris for SV %02ld exceeds valid time duration by %ld sec", s(0), s(1));
      break;
    case 13:
      line.Add("SRAM: Bad position during startup, x:%ld y:%ld z:%ld", s(0), s(1), s(2));
      break;
    case 0x1001: line.Add("VCO lock lost in %lu msec", u(0)); break;
    case 0x1003: line.Add("Assuming false acquisition and reseting receiver at %ld", s(0)); break;
    case 0x1004:
      line.Add("Kalman Filter @%ld: Kill chan %02ld, range res=%ld", s(0), s(1), s(2));
      break;
    case 0x1007:
      line.Add(
          "Krause solution poor:\nPOS = %ld %ld %ld PR = %ld %ld %ld\nSAT1= %ld %ld %ld\n"
          "SAT2= %ld %ld %ld\nSAT3= %ld %ld %ld\nSAT4= %ld %ld %ld",
          s(0), s(1), s(2), s(3), s(4), s(5), s(6), s(7), s(8), s(9), s(10), s(11), s(12), s(13),
          s(14), s(15), s(16), s(17));
      break;
    case 0x1008: line.Add("SRAM control flags contain bad checksum"); break;
    case 0x1009: line.Add("RTC time or SRAM backup invalid, TOW:%ld, WNUM:%ld", s(0), s(1)); break;
    case 0x100A: line.Add("SRAM backup not done: Velocity sum exceeds maximum."); break;
    case 0x100B: line.Add("SRAM backup not done: Too few SVs used in a solution."); break;
    case 0x2001: line.Add("UART buffer allocation error: %lu", u(0)); break;
    case 0x2002: line.Add("OSOR #%ld (%ld ms)", s(0), s(1)); break;
    case 0x2003: line.Add("Memory test failed at 0x%lx", u(0)); break;
    case 0x2301: line.Add("Error in serial communication with tracker"); break;
    case 0x2302: line.Add("Error: tracker data not available"); break;
    // An unknown id prints the id and the first five parameters in hex, with uncarried ones shown
    // as 0: id 0x3000 with two parameters ends in three zeros.
    default:
      line.Add("Error in unknown format: err_id=%lx params: %lx %lx %lx %lx %lx",
               static_cast<unsigned long>(errorId), u(0), u(1), u(2), u(3), u(4));
      break;
  }
}

void RenderAckNak(uint32_t mid, const void* record, char* buffer) {
  AckNakMsg m;
  LoadRecord(m, record);
  Line line(buffer);
  // ACK and NAK share one layout, so the caller's mid chooses the prefix. The echoed id prints in
  // uppercase hex, so 0x0a prints as 0x0A.
  line.Add(mid == MID_ACK ? "Ack: 0x%02X" : "Nak: 0x%02X", m.mid);
}

void RenderNavLibMeas(const void* record, char* buffer) {
  NavLibMeasMsg m;
  LoadRecord(m, record);
  Line line(buffer);
  line.Add("%d,%d,%ld,%d,%.10e,%.10e,%.10e,%.10e,%d,%d", MID_NAV_LIB_MEAS, m.channel,
           Signed32(m.timeTag), m.svid, m.gpsSwTime, m.pseudorange,
           static_cast<double>(m.carrierFreq), m.carrierPhase, m.timeInTrack, m.syncFlags);
  // One field is printed per cno element, so the count follows the array's size.
  for (uint8_t cno : m.cno) line.Add(",%d", cno);
  line.Add(",%d,%d,%d,%d,%d", m.deltaRangeInterval, m.meanDeltaRangeTime, m.extrapolationTime,
           m.phaseErrorCount, m.lowPowerCount);
}

void RenderNavLibDgps(const void* record, char* buffer) {
  NavLibDgpsMsg m;
  LoadRecord(m, record);
  Line line(buffer);
  line.Add("%d,%d,%d,%d,%.10e,%.10e,%.10e,%.10e,%.10e", MID_NAV_LIB_DGPS, m.svid, m.diffSource,
           m.flags, static_cast<double>(m.value[0]), static_cast<double>(m.value[1]),
           static_cast<double>(m.value[2]), static_cast<double>(m.value[3]),
           static_cast<double>(m.value[4]));
}

void RenderNavLibSvState(const void* record, char* buffer) {
  NavLibSvStateMsg m;
  LoadRecord(m, record);
  Line line(buffer);
  // The time gets one more significant digit than the other doubles.
  line.Add("%d,%d,%.11e", MID_NAV_LIB_SV_STATE, m.svid, m.time);
  for (double v : m.pos) line.Add(",%.10e", v);
  for (double v : m.vel) line.Add(",%.10e", v);
  line.Add(",%.10e,%.10e,%d,%.10e,%.10e,%.10e", m.clockBias, static_cast<double>(m.clockDrift),
           m.ephemerisFlag, static_cast<double>(m.value[0]), static_cast<double>(m.value[1]),
           static_cast<double>(m.value[2]));
}

void RenderNavLibInit(const void* record, char* buffer) {
  NavLibInitMsg m;
  LoadRecord(m, record);
  Line line(buffer);
  line.Add("%d", MID_NAV_LIB_INIT);
  line.Add(",%d,%d,%d,%.10e,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", m.b1, m.b2,
           m.b3, static_cast<double>(m.f1), m.g1, m.h1[0], m.h1[1], m.h1[2], m.g2[0], m.g2[1],
           m.h2[0], m.h2[1], m.h2[2], m.g3, m.h3[0], m.h3[1], m.h3[2], m.g4, m.h4, m.g5, m.h5, m.g6,
           m.h6);
  line.Add(",%.10e,%.10e,%.10e,%d", m.d1[0], m.d1[1], m.d1[2], m.g7);
  line.Add(",%.10e,%d,%d", m.d2, m.h7, m.g8);
  line.Add(",%.10e,%d", m.d3, m.g9);
}

}  // namespace

// Dispatch goes on the render column, which is kNone for every id without kMsgRendered. Such ids,
// and layouts that have no text, fall through to ERR_MSG_FAILED.
uint32_t RenderMessageText(uint32_t mid, const void* record, int32_t recordLength, char* buffer) {
  if (buffer == nullptr) return ERR_MSG_FAILED;
  const MsgInfo info = MessageInfo(mid);
  const bool copied = info.render == MsgLayout::kSwVersion || info.render == MsgLayout::kDevText;
  // A null record is accepted only for the copied-text layouts with a length of 0 or less. These
  // render as the bare version label or as an empty line, and every other null record fails.
  if (record == nullptr && !(copied && recordLength <= 0)) return ERR_MSG_FAILED;
  static const char kEmpty[1] = {0};
  // kEmpty gives the text renderers a valid pointer. Their clamped length of 0 means it is never
  // read.
  if (record == nullptr) record = kEmpty;

  // Every enumerator is listed without a default, so the compiler can warn when a new layout is
  // added and nobody decides whether it has text.
  switch (info.render) {
    case MsgLayout::kNav: RenderNav(record, buffer); return 0;
    case MsgLayout::kTracker: RenderTracker(record, buffer); return 0;
    case MsgLayout::kRawTracker: RenderRawTracker(record, buffer); return 0;
    case MsgLayout::kSwVersion: RenderVersion(record, recordLength, buffer); return 0;
    case MsgLayout::kClockStatus: RenderClockStatus(record, buffer); return 0;
    case MsgLayout::kNavData: return RenderNavData(record, buffer) ? 0 : ERR_MSG_FAILED;
    case MsgLayout::kThroughput: RenderThroughput(record, buffer); return 0;
    case MsgLayout::kError: RenderError(record, buffer); return 0;
    case MsgLayout::kAckNak: RenderAckNak(mid, record, buffer); return 0;
    case MsgLayout::kVisibleList: RenderVisibleList(record, buffer); return 0;
    case MsgLayout::kOkToSend: RenderOkToSend(record, buffer); return 0;
    case MsgLayout::kNavLibMeas: RenderNavLibMeas(record, buffer); return 0;
    case MsgLayout::kNavLibDgps: RenderNavLibDgps(record, buffer); return 0;
    case MsgLayout::kNavLibSvState: RenderNavLibSvState(record, buffer); return 0;
    case MsgLayout::kNavLibInit: RenderNavLibInit(record, buffer); return 0;
    case MsgLayout::kDevText: RenderDevText(record, recordLength, buffer); return 0;

    // No text.
    case MsgLayout::kNone:
    case MsgLayout::kAdc:
    case MsgLayout::kTestMode:
    case MsgLayout::kRawBlock:
    case MsgLayout::kInit:
    case MsgLayout::kSwitchToNmea:
    case MsgLayout::kPoll:
    case MsgLayout::kDgpsSource:
    case MsgLayout::kModeControl:
    case MsgLayout::kDopMask:
    case MsgLayout::kElevationMask:
    case MsgLayout::kPowerMask:
    case MsgLayout::kOneByte:
    case MsgLayout::kRelayControl:
    case MsgLayout::kStaticNav:
    case MsgLayout::kSbas: break;
  }
  // None of the no-text cases has touched the buffer by this point.
  return ERR_MSG_FAILED;
}

// Bad DOP replaces the fix description entirely. The two mode2 flags at the end are appended in
// either case, for example "Bad DOP, DR timed out".
void RenderModeText(uint8_t mode1, uint8_t mode2, char* buffer) {
  buffer[0] = '\0';
  auto add = [buffer](const char* text) {
    // Each append is bounded by the room left, so an overlong mode string is cut at kModeTextSize
    // - 1 characters rather than overflowing.
    std::strncat(buffer, text, kModeTextSize - 1 - std::strlen(buffer));
  };
  if (mode1 & NAV_MODE1_BAD_DOP) {
    add("Bad DOP");
  } else {
    switch (NavFixType(mode1)) {
      case NAV_FIX_NONE: add("No Nav"); break;
      case NAV_FIX_1SV:
      case NAV_FIX_2SV:
        // snprintf writes from the start of the buffer. That is harmless here because nothing has
        // been appended yet, and the count comes from the degraded-SV bits of mode1, e.g. "1 SV
        // Degraded Fix".
        std::snprintf(buffer, kModeTextSize, "%d SV Degraded Fix", mode1 & NAV_MODE1_DEGRADED_SVS);
        break;
      case NAV_FIX_2D: add("2D Fix"); break;
      case NAV_FIX_3D: add("3D Fix"); break;
      case NAV_FIX_2D_LSQR: add("2D LSQR Fix"); break;
      case NAV_FIX_3D_LSQR: add("3D LSQR Fix"); break;
      // Any fix type not listed above is described as dead reckoning, and mode2's sensor flag
      // picks which wording is used.
      default: add((mode2 & NAV_MODE2_SENSOR_DR) ? "DR using sensor" : "DR");
    }
    if (mode1 & NAV_MODE1_DGPS) add(" + DGPS");
    if (mode1 & NAV_MODE1_TRICKLE_POWER) add("; TP");
  }
  if (mode2 & NAV_MODE2_DR_TIMED_OUT) add(", DR timed out");
  if (mode2 & NAV_MODE2_EDITED_BY_UI) add(", edited by UI");
}
