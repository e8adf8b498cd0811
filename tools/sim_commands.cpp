/*
 * Checks a command payload from the program and builds the simulated receiver's Reply to it. The
 * message id is looked up in a table of exact payload lengths; an unknown id, or a known one of
 * the wrong length, gets only a note and no other effect. A valid command fills the Reply with
 * text payloads to send at once, payloads to send after the answer delay, and what the caller must
 * do next: restart, factory restart or switch to NMEA. The receiver's state in SimWorld is read
 * only to answer the clock status poll.
 */
#include "tools/sim_commands.h"

#include <cstdarg>
#include <cstdio>

namespace sim {

namespace {

// Message ids of the commands the receiver takes.
constexpr uint8_t kMidReset = 128;
constexpr uint8_t kMidSwitchToNmea = 129;
constexpr uint8_t kMidPollSwVersion = 132;
constexpr uint8_t kMidDgpsSource = 133;
constexpr uint8_t kMidDopMask = 137;
constexpr uint8_t kMidElevationMask = 139;
constexpr uint8_t kMidPowerMask = 140;
constexpr uint8_t kMidPollClockStatus = 144;
constexpr uint8_t kMidSbas = 170;

// The reset configuration byte: its last field, and the bit that clears the
// receiver back to its factory state (NMEA output included).
constexpr size_t kResetConfigIndex = 24;
constexpr uint8_t kResetFactoryBit = 0x08;

// Names only these exact bytes; any other value is "custom". For example 0x2A is reported as
// "custom" yet still has kResetFactoryBit set, so HandleCommand treats it as a factory reset,
// because that test looks at the bit and not at this name.
const char* ResetKind(uint8_t config) {
  switch (config) {
    case 0x20: return "hot";
    case 0x22: return "warm";
    case 0x26: return "cold";
    case 0x28: return "factory";
    default: return "custom";
  }
}

// The payload length (MID included) each command has; 0 for ids the receiver
// does not take.
size_t CommandLength(uint8_t mid) {
  switch (mid) {
    case kMidReset: return 25;
    case kMidSwitchToNmea: return 24;
    case kMidPollSwVersion: return 2;
    case kMidDgpsSource: return 7;
    case kMidDopMask: return 5;
    case kMidElevationMask: return 5;
    case kMidPowerMask: return 3;
    case kMidPollClockStatus: return 2;
    case kMidSbas: return 10;
    default: return 0;
  }
}

// The receiver's software, as it names it after a reset and when polled.
constexpr char kSoftware[] = "KREL-SIM " MIRAVO_VERSION;

// The format attribute lets the compiler check the arguments against the format; vsnprintf cuts
// the result to 127 characters.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Wraps a line of text as a kMidDevText payload: the id, then the raw characters.
Bytes Text(const std::string& text) { return SimWorld::TextPayload(kMidDevText, text); }

}  // namespace

// Reads p[0] before any size check, so the payload must hold at least the MID. The id test comes
// before the length test, and the length test before the switch, so every fixed index used below
// (up to p[24] for a reset) is known to be in range.
Reply HandleCommand(const Bytes& p, const SimWorld& world) {
  Reply r;
  const uint8_t mid = p[0];
  const size_t n = p.size();
  const size_t wanted = CommandLength(mid);
  if (wanted == 0) {
    r.note = Format("   MID %u is not a command this receiver takes: ignored", mid);
    return r;
  }
  if (n != wanted) {
    r.note = Format("   MID %u with %zu bytes: ignored", mid, n);
    return r;
  }
  switch (mid) {
    case kMidReset: {
      // The configuration is the last byte of the 25-byte reset payload.
      const uint8_t config = p[kResetConfigIndex];
      r.now.push_back(
          Text(Format("Reset received: config 0x%02X (%s start)", config, ResetKind(config))));
      r.now.push_back(Text("Restarting receiver"));
      // The restart kind comes from the whole configuration byte, while the choice between a
      // restart and a factory restart depends only on kResetFactoryBit.
      r.start = StartKindOf(config);
      r.now.push_back(Text(std::string("Krel simulated receiver, software ") + kSoftware));
      if (config & kResetFactoryBit) {
        r.then = Reply::Then::kFactoryRestart;
        r.note = "factory reset: back to NMEA";
      } else {
        r.then = Reply::Then::kRestart;
      }
      break;
    }
    case kMidSwitchToNmea: {
      // The rate is big-endian in the payload's last two bytes; for example 0x12, 0xC0 gives
      // 0x12C0 = 4800 baud.
      const unsigned baud = static_cast<unsigned>(p[22]) << 8 | p[23];
      r.then = Reply::Then::kSwitchToNmea;
      r.note = Format("switching to NMEA at %u baud", baud);
      break;
    }
    // The version and clock status are queued in `later`, to go out after the answer delay, while
    // the setting commands below answer at once in `now`.
    case kMidPollSwVersion:
      r.later.push_back(
          SimWorld::TextPayload(kMidSwVersion, std::string(kSoftware) + " simulated receiver"));
      break;
    case kMidPollClockStatus: r.later.push_back(world.ClockStatusPayload()); break;
    case kMidDgpsSource: r.now.push_back(Text(Format("DGPS source set: %u", p[1]))); break;
    case kMidDopMask:
      r.now.push_back(
          Text(Format("DOP mask set: mode %u, GDOP %u, PDOP %u, HDOP %u", p[1], p[2], p[3], p[4])));
      break;
    case kMidElevationMask: {
      // Tenths of a degree, signed.
      const int track = static_cast<int16_t>(p[1] << 8 | p[2]);
      // The int16_t cast keeps the sign; for example bytes 0xFF, 0xCE give -50, shown as -5.0 deg.
      const int nav = static_cast<int16_t>(p[3] << 8 | p[4]);
      r.now.push_back(Text(Format("Elevation mask set: tracking %.1f deg, navigation %.1f deg",
                                  track / 10.0, nav / 10.0)));
      break;
    }
    case kMidPowerMask:
      r.now.push_back(
          Text(Format("Power mask set: tracking %u dB-Hz, navigation %u dB-Hz", p[1], p[2])));
      break;
    case kMidSbas: r.now.push_back(Text(Format("SBAS set: PRN %u", p[1]))); break;
  }
  return r;
}

}  // namespace sim
