// What the simulated receiver does with a command frame from the program:
// the answers it sends and what changes in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/sim_model.h"
#include "tools/sim_ttff.h"

namespace sim {

// Message ids the simulated receiver sends.
constexpr uint8_t kMidSwVersion = 6;
constexpr uint8_t kMidDevText = 255;

struct Reply {
  enum class Then {
    kNothing,
    kRestart,         // back to the start of the track, satellites reacquiring
    kFactoryRestart,  // the same, and back to NMEA
    kSwitchToNmea,
  };
  std::vector<Bytes> now;    // payloads to send at once
  std::vector<Bytes> later;  // payloads to send after the answer delay
  Then then = Then::kNothing;
  StartKind start = StartKind::kHot;  // the kind of a restart
  std::string note;                   // for --verbose: what happened, or why it was ignored
};

// The reply to the command `payload` (MID first, at least one byte), given the
// receiver's state in `world`.
Reply HandleCommand(const Bytes& payload, const SimWorld& world);

}  // namespace sim
