// What the simulated receiver reads from the program, a byte at a time: NMEA
// sentences until it switches to the binary protocol, then frames. Written
// from the wire format alone, like the rest of the simulator, so it shares no
// mistake with the program's own frame receiver.
#pragma once

#include <cstdint>
#include <string>

#include "tools/sim_model.h"

namespace sim {

enum class ParseState {
  // NMEA: sentences start at '$' and end at LF.
  kSeekDollar,
  kSentence,
  // Binary: A0 A2, length, payload, checksum, B0 B3.
  kStart1,
  kStart2,
  kLengthHigh,
  kLengthLow,
  kPayload,
  kChecksumHigh,
  kChecksumLow,
  kEnd1,
  kEnd2,
};

enum class ParseEvent {
  kNone,
  kSentence,     // a whole NMEA sentence: sentence()
  kBadChecksum,  // a frame whose checksum did not match: dropped
  kFrame,        // a whole frame with a good checksum: payload()
};

class SimParser {
 public:
  // Starts over, reading NMEA or frames from the next byte on.
  void Reset(bool binary);
  ParseEvent Feed(uint8_t byte);

  ParseState state() const { return state_; }
  // The last whole sentence, '$' to LF.
  const std::string& sentence() const { return sentence_; }
  // The payload of the last frame, MID first.
  const Bytes& payload() const { return payload_; }

 private:
  ParseEvent FeedNmea(char c);
  ParseEvent FeedFrame(uint8_t b);

  ParseState state_ = ParseState::kSeekDollar;
  std::string line_;  // the sentence being read
  std::string sentence_;
  Bytes payload_;
  int length_ = 0;
  int checksum_ = 0;
};

// "$PKRL100,0,<baud>,8,1,0*hh\r\n" with a good checksum: sets `baud`.
bool ParseSwitchSentence(const std::string& line, int& baud);

}  // namespace sim
