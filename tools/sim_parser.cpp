/*
 * Reads the program's bytes one at a time as a state machine with two modes. In NMEA mode it
 * collects lines from '$' to LF. In binary mode it collects frames: start bytes, a big-endian
 * length, the payload, a big-endian checksum and end bytes. Each Feed reports at most one event,
 * and the finished sentence or payload stays readable until the next one replaces it.
 * ParseSwitchSentence separately validates the one sentence that switches a receiver to binary.
 */
#include "tools/sim_parser.h"

#include <cstdlib>

#include "tools/krel_args.h"

namespace sim {

namespace {

// Longer than any sentence a program sends; a line this long is noise.
constexpr size_t kMaxSentence = 120;
// The largest payload a frame carries.
constexpr int kMaxPayload = 1014;

// Frame delimiters: two start bytes before the length and two end bytes after the checksum.
constexpr uint8_t kStartByte1 = 0xA0;
constexpr uint8_t kStartByte2 = 0xA2;
constexpr uint8_t kEndByte1 = 0xB0;
constexpr uint8_t kEndByte2 = 0xB3;

}  // namespace

// Drops any partial sentence; the mode comes only from here, since Feed never changes between NMEA
// and binary states.
void SimParser::Reset(bool binary) {
  state_ = binary ? ParseState::kStart1 : ParseState::kSeekDollar;
  line_.clear();
}

// The current state picks the sub-parser, so a Reset(true) takes effect from the very next byte.
ParseEvent SimParser::Feed(uint8_t byte) {
  if (state_ == ParseState::kSeekDollar || state_ == ParseState::kSentence)
    return FeedNmea(static_cast<char>(byte));
  return FeedFrame(byte);
}

ParseEvent SimParser::FeedNmea(char c) {
  // A '$' always begins a fresh line, even mid-sentence, so a cut-off sentence followed by a new
  // one yields only the new one.
  if (c == '$') {
    line_.assign(1, '$');
    state_ = ParseState::kSentence;
    return ParseEvent::kNone;
  }
  if (state_ != ParseState::kSentence) return ParseEvent::kNone;
  line_ += c;
  // Over-long lines are dropped silently and parsing resumes at the next '$'.
  if (line_.size() > kMaxSentence) {
    Reset(false);
    return ParseEvent::kNone;
  }
  if (c != '\n') return ParseEvent::kNone;
  // Swapping hands the finished line to sentence_ without a copy; the old sentence left in line_
  // is then cleared by Reset.
  sentence_.swap(line_);
  Reset(false);
  return ParseEvent::kSentence;
}

ParseEvent SimParser::FeedFrame(uint8_t b) {
  switch (state_) {
    case ParseState::kStart1:
      // Any byte other than the first start byte keeps hunting, which resynchronises after garbage
      // between frames.
      state_ = b == kStartByte1 ? ParseState::kStart2 : ParseState::kStart1;
      break;
    case ParseState::kStart2:
      state_ = b == kStartByte2 ? ParseState::kLengthHigh : ParseState::kStart1;
      break;
    case ParseState::kLengthHigh:
      length_ = b;
      state_ = ParseState::kLengthLow;
      break;
    case ParseState::kLengthLow:
      // Big-endian: length bytes 00 0A give 10 payload bytes; 0 or anything over kMaxPayload drops
      // back to hunting rather than reading a bogus payload.
      length_ = length_ * 256 + b;
      payload_.clear();
      state_ = length_ >= 1 && length_ <= kMaxPayload ? ParseState::kPayload : ParseState::kStart1;
      break;
    case ParseState::kPayload:
      payload_.push_back(b);
      // Since the length is at least 1, the payload always has a byte before this size test can
      // end it.
      if (static_cast<int>(payload_.size()) == length_) state_ = ParseState::kChecksumHigh;
      break;
    case ParseState::kChecksumHigh:
      checksum_ = b;
      state_ = ParseState::kChecksumLow;
      break;
    case ParseState::kChecksumLow: {
      checksum_ = checksum_ * 256 + b;
      uint32_t sum = 0;
      for (uint8_t c : payload_) sum += c;
      // The sum of payload bytes, compared in its low 16 bits: payload 84 00 needs checksum bytes
      // 00 84.
      if ((sum & 0xFFFF) != static_cast<uint32_t>(checksum_)) {
        state_ = ParseState::kStart1;
        // A bad checksum is reported at once, before the end bytes arrive; those bytes are then
        // read while hunting for the next start.
        return ParseEvent::kBadChecksum;
      }
      state_ = ParseState::kEnd1;
      break;
    }
    case ParseState::kEnd1:
      state_ = b == kEndByte1 ? ParseState::kEnd2 : ParseState::kStart1;
      break;
    case ParseState::kEnd2:
      state_ = ParseState::kStart1;
      // Only a good checksum followed by both end bytes counts as a frame; payload() holds it
      // until the next frame's length resets it.
      if (b == kEndByte2) return ParseEvent::kFrame;
      break;
    case ParseState::kSeekDollar:
    case ParseState::kSentence: break;  // NMEA states: Feed() never brings them here
  }
  return ParseEvent::kNone;
}

// Validates the shape exactly: CR LF at the end, the first '*' five characters from the end, and a
// two-hex-digit XOR checksum. The body must be "PKRL100,0,", a baud of 1 to kMaxBaud, then exactly
// ",8,1,0". For example "$PKRL100,0,38400,8,1,0*hh\r\n" with the right hh yields 38400.
bool ParseSwitchSentence(const std::string& line, int& baud) {
  constexpr long long kMaxBaud = 4000000;
  const size_t kTail = 5;  // "*hh\r\n"
  // Six characters is the least that can hold a lead character, "*hh" and CR LF.
  if (line.size() < 6 || line.compare(line.size() - 2, 2, "\r\n") != 0) return false;
  size_t star = line.find('*');
  if (star == std::string::npos || star + kTail != line.size()) return false;
  uint8_t sum = 0;
  // The XOR covers the characters between the lead character and the '*'; the lead character
  // itself is not checked here.
  for (size_t i = 1; i < star; ++i) sum ^= static_cast<uint8_t>(line[i]);
  char* end = nullptr;
  std::string hex = line.substr(star + 1, 2);
  long given = std::strtol(hex.c_str(), &end, 16);
  // Both characters must be hex digits, and strtol accepts either case.
  if (end != hex.c_str() + 2 || given != sum) return false;
  std::string body = line.substr(1, star - 1);
  const std::string prefix = "PKRL100,0,";
  if (body.compare(0, prefix.size(), prefix) != 0) return false;
  std::string rest = body.substr(prefix.size());
  size_t comma = rest.find(',');
  // The text after the first comma must be ",8,1,0" exactly, so an empty baud, extra fields or
  // other framing values fail.
  if (comma == std::string::npos || comma == 0 || rest.substr(comma) != ",8,1,0") return false;
  long long b = 0;
  if (!ParseWholeNumber(rest.substr(0, comma).c_str(), 1, kMaxBaud, b)) return false;
  baud = static_cast<int>(b);
  return true;
}

}  // namespace sim
