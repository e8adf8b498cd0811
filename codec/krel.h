// Krel binary protocol: result codes, message ids and the host records of every
// message the codec reads or writes. Records are plain structures in host byte
// order; only the decoder and the encoder know the wire layout.
#pragma once

#include <cstdint>

// ---- Result codes (0 is success; multi-step operations OR their steps' codes) ----
constexpr uint32_t ERR_TIMEOUT = 514;
constexpr uint32_t ERR_MSG_FAILED = 8449;
constexpr uint32_t ERR_MSG_UNKNOWN_ID = 8451;
constexpr uint32_t ERR_OS_FAILED = 8705;
constexpr uint32_t ERR_COMM = 8961;
constexpr uint32_t ERR_COMM_POWER = 8964;

// ---- Sizes ----
constexpr int kFrameOverhead = 8;         // A0 A2, length, checksum, B0 B3
constexpr int kMaxPayloadGps = 1014;      // longest payload accepted on the GPS port
constexpr int kMaxPayloadAux = 1000;      // longest payload accepted on the AUX port
constexpr int kPayloadBufferSize = 1024;  // per receiving side
constexpr int kRecordBufferSize = 1024;   // every decoded record fits here
constexpr int kReadBufferSize = 1024;     // one read call at most
constexpr int kMaxFrameSize = kMaxPayloadGps + kFrameOverhead;  // 1022
constexpr int kFrameBufferSize = 1024;  // holds the largest frame the encoder writes

// ---- Message ids ----
enum : uint8_t {
  MID_NAV = 2,
  MID_TRACKER = 4,
  MID_RAW_TRACKER = 5,
  MID_SW_VERSION = 6,
  MID_CLOCK_STATUS = 7,
  MID_NAV_DATA = 8,
  MID_THROUGHPUT = 9,
  MID_ERROR = 10,
  MID_ACK = 11,
  MID_NAK = 12,
  MID_VISIBLE_LIST = 13,
  MID_OK_TO_SEND = 18,
  MID_NAV_LIB_MEAS = 28,
  MID_NAV_LIB_DGPS = 29,
  MID_NAV_LIB_SV_STATE = 30,
  MID_NAV_LIB_INIT = 31,
  MID_ADC = 45,
  MID_TEST_MODE_ACK = 51,
  MID_RAW_BLOCK_FIRST = 180,
  MID_RAW_BLOCK_LAST = 199,
  MID_DEV_TEXT = 255,

  MID_INIT = 128,
  MID_SWITCH_TO_NMEA = 129,
  MID_POLL_SW_VERSION = 132,
  MID_DGPS_SOURCE = 133,
  MID_MODE_CONTROL = 136,
  MID_DOP_MASK = 137,
  MID_ELEVATION_MASK = 139,
  MID_POWER_MASK = 140,
  MID_POLL_CLOCK_STATUS = 144,
  MID_ALMANAC_POLL = 143,
  MID_NAV_PARAMS_POLL = 152,
  MID_RELAY_CONTROL = 161,
  MID_STATIC_NAV = 166,
  MID_SBAS = 170,
};

// ---- Mode bits of the navigation message (NavMsg) ----
// mode1
constexpr uint8_t NAV_MODE1_FIX_MASK = 0x07;      // bits 0-2: the solution, NAV_FIX_* below
constexpr uint8_t NAV_MODE1_DEGRADED_SVS = 0x03;  // satellites of a degraded fix (types 1, 2)
constexpr uint8_t NAV_MODE1_TRICKLE_POWER = 0x08;
constexpr uint8_t NAV_MODE1_BAD_DOP = 0x40;
constexpr uint8_t NAV_MODE1_DGPS = 0x80;  // differential corrections applied
// mode2
constexpr uint8_t NAV_MODE2_SENSOR_DR = 0x01;  // dead reckoning from a sensor
constexpr uint8_t NAV_MODE2_VALIDATED = 0x02;
constexpr uint8_t NAV_MODE2_DR_TIMED_OUT = 0x04;
constexpr uint8_t NAV_MODE2_EDITED_BY_UI = 0x08;
constexpr uint8_t NAV_MODE2_VELOCITY_VALID = 0x10;  // speed, heading and velocity may be shown
constexpr uint8_t NAV_MODE2_NO_TRACKER = 0x80;
// The solution in mode1's bits 0-2.
enum : uint8_t {
  NAV_FIX_NONE = 0,
  NAV_FIX_1SV = 1,
  NAV_FIX_2SV = 2,
  NAV_FIX_2D = 3,
  NAV_FIX_3D = 4,
  NAV_FIX_2D_LSQR = 5,
  NAV_FIX_3D_LSQR = 6,
  NAV_FIX_DR = 7,
};
constexpr int NavFixType(uint8_t mode1) { return mode1 & NAV_MODE1_FIX_MASK; }

// ---- Receiver output records ----

struct NavMsg {  // MID 2
  int32_t x;
  int32_t y;
  int32_t z;
  int16_t vx;  // 1/8 m/s
  int16_t vy;
  int16_t vz;
  uint8_t mode1;
  uint8_t hdop;  // 0.2 units
  uint8_t mode2;
  uint16_t week;
  uint32_t tow;  // 1/100 s
  uint8_t svCount;
  uint8_t prn[12];
};

struct TrackerChannel {
  uint8_t svid;
  uint8_t azimuth;    // 1.5 degree units
  uint8_t elevation;  // 0.5 degree units
  uint16_t state;
  uint8_t cno[10];
};

struct TrackerMsg {  // MID 4
  uint16_t week;
  uint32_t tow;
  uint8_t channelCount;
  TrackerChannel channel[12];
};

struct RawTrackerMsg {  // MID 5
  uint32_t channel;
  int16_t svid;
  int16_t state;
  int32_t raw1;
  int16_t raw2;
  int16_t raw3;
  int32_t raw4;
  int32_t raw5;
  int32_t raw6;
  int32_t raw7;
  int16_t raw8;
  uint8_t cno[10];
  uint8_t count1;
  uint8_t count2;
  int16_t interval1;
  int16_t interval2;
};

// MID 6: the version text as received (record length = N - 1, no NUL added).
// The store keeps at most 99 bytes of it followed by a NUL.
struct SwVersionMsg {
  char text[100];
};

struct ClockStatusMsg {  // MID 7
  uint16_t week;
  uint32_t tow;  // 1/100 s
  uint8_t svCount;
  uint32_t clockDrift;  // Hz
  uint32_t clockBias;   // ns
  uint32_t estGpsTime;  // ms
};

struct NavDataMsg {  // MID 8
  uint8_t channel;
  uint8_t svid;
  uint32_t word[10];  // record offsets 4 to 40
};

struct ThroughputMsg {  // MID 9
  uint16_t segStatMax;
  uint16_t latency;
  uint16_t aveTrkTime;
  uint16_t navComplete;
};

constexpr int kMaxErrorParams = (kMaxPayloadGps - 5) / 4;  // 252

struct ErrorMsg {  // MID 10
  uint16_t errorId;
  uint16_t paramCount;
  uint32_t param[kMaxErrorParams];
};

struct AckNakMsg {  // MID 11 and 12: the MID answered
  uint8_t mid;
};

struct VisibleSv {
  uint8_t svid;
  int16_t azimuth;    // degrees
  int16_t elevation;  // degrees
};

struct VisibleListMsg {  // MID 13
  uint8_t count;         // at most 32
  VisibleSv sv[32];
};

struct OkToSendMsg {  // MID 18
  uint8_t okToSend;
};

struct NavLibMeasMsg {  // MID 28
  uint8_t channel;
  uint32_t timeTag;
  uint8_t svid;
  double gpsSwTime;
  double pseudorange;
  float carrierFreq;
  double carrierPhase;
  uint16_t timeInTrack;
  uint8_t syncFlags;
  uint8_t cno[10];
  uint16_t deltaRangeInterval;
  uint16_t meanDeltaRangeTime;
  int16_t extrapolationTime;
  uint8_t phaseErrorCount;
  uint8_t lowPowerCount;
};

struct NavLibDgpsMsg {  // MID 29
  int16_t svid;
  int16_t diffSource;
  uint8_t flags;
  float value[5];
};

struct NavLibSvStateMsg {  // MID 30
  uint8_t svid;
  double time;
  double pos[3];
  double vel[3];
  double clockBias;
  float clockDrift;
  uint8_t ephemerisFlag;
  float value[3];
};

struct NavLibInitMsg {  // MID 31
  uint8_t b1, b2, b3;
  float f1;
  uint8_t g1;
  int16_t h1[3];
  uint8_t g2[2];
  int16_t h2[3];
  uint8_t g3;
  int16_t h3[3];
  uint8_t g4;
  int16_t h4;
  uint8_t g5;
  int16_t h5;
  uint8_t g6;
  int16_t h6;
  double d1[3];
  uint8_t g7;
  double d2;
  int16_t h7;
  uint8_t g8;
  double d3;
  uint8_t g9;
};

struct AdcMsg {  // MID 45: one reading (record length 12) or ten (record length 120)
  uint32_t timeTag;
  int16_t adc0;
  int16_t adc1;
  uint16_t counter;
  uint8_t gpio;  // one bit per input line
};

struct TestModeMsg {  // MID 51
  uint8_t value;
};

// MID 255: development text as received (record length = N - 1, no NUL added).
struct DevTextMsg {
  char text[kRecordBufferSize];
};

// MIDs 180 to 199: raw blocks, data copied as received (record length = N - 1).
struct RawBlockMsg {
  uint8_t data[kRecordBufferSize];
};

// ---- Receiver input records (commands) ----

struct InitCmd {  // MID 128
  int32_t value[5];
  uint16_t value16;
  uint8_t value8;
  uint8_t resetConfig;  // one of the RESET_ kinds below from the reset commands
};

// The reset kinds the menu's start commands send in InitCmd::resetConfig.
enum : uint8_t {
  RESET_HOT = 0x20,
  RESET_WARM = 0x22,
  RESET_COLD = 0x26,
  RESET_FACTORY = 0x28,
};

struct NmeaRatePair {
  uint8_t rate;
  uint8_t flag;
};

struct SwitchToNmeaCmd {  // MID 129
  uint8_t mode;
  NmeaRatePair pair[10];
  uint16_t baud;
};

struct PollCmd {  // MID 132 (software version) and 144 (clock status)
  uint8_t control;
};

struct DgpsSourceCmd {  // MID 133
  uint8_t source;
  uint32_t value;
  uint8_t value8;
};

struct ModeControlCmd {  // MID 136: read from the AUX client, never encoded
  uint8_t b[5];
  int16_t value;
  uint8_t c[6];
};

struct DopMaskCmd {  // MID 137
  uint8_t mode;
  uint8_t gdopThreshold;
  uint8_t pdopThreshold;
  uint8_t hdopThreshold;
};

struct ElevationMaskCmd {  // MID 139, tenths of a degree
  int16_t trackingMask;
  int16_t navigationMask;
};

struct PowerMaskCmd {  // MID 140, dB-Hz
  uint8_t trackingMask;
  uint8_t navigationMask;
};

struct OneByteCmd {  // MIDs 143 and 152: read from the AUX client, never encoded
  uint8_t value;
};

struct RelayControlCmd {  // MID 161: read from the AUX client, handled by the relay
  uint8_t control;
  uint8_t value;
};

struct StaticNavCmd {  // MID 166: read from the AUX client, never encoded
  uint8_t b[7];
};

struct SbasCmd {  // MID 170
  uint8_t sbasPrn;
  uint32_t value1;
  uint32_t value2;
};

static_assert(sizeof(ErrorMsg) <= kRecordBufferSize);
static_assert(sizeof(VisibleListMsg) <= kRecordBufferSize);
static_assert(sizeof(AdcMsg) == 12, "message 45 is told apart by a record length of 12 or 120");
