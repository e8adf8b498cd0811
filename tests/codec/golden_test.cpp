// Golden frames: for every layout the codec reads or writes, one payload written
// out byte by byte and the record it stands for, field by field. Decoding the
// bytes must give exactly that record and encoding the record exactly those
// bytes. Every field holds a value of its own, so two fields that trade places
// in a layout, in either direction, show up here; round trips through the same
// layout cannot see that.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include "codec_test_util.h"

namespace {

// kDecodeOnly marks ids the encoder must refuse with ERR_MSG_UNKNOWN_ID, and kEncodeOnly marks ids
// the decoder must refuse. kBoth cases are checked in both directions.
enum Direction { kBoth, kDecodeOnly, kEncodeOnly };

// The payload starts with the message id and carries no framing; the encode test adds the framing
// with MakeFrame.
struct Golden {
  const char* name;
  uint32_t mid;
  Direction direction;
  int n;                 // payload length
  int32_t recordLength;  // as the decoder reports it and the encoder takes it
  const char* payload;   // hex
  // Writes the expected record into a raw buffer. The typed fill is wrapped so that cases of
  // different record types fit in one vector.
  std::function<void(void*)> fill;
};

// T is always named at the call site. A lambda argument converts to the function pointer only once
// T is known, because template deduction does not look through that conversion.
template <class T>
Golden Case(const char* name, uint32_t mid, Direction direction, int n, int32_t recordLength,
            const char* payload, void (*fill)(T&)) {
  // The cast back to T* relies on the buffer handed in being large enough and aligned for T.
  return {name, mid, direction, n, recordLength, payload, [fill](void* record) {
            fill(*static_cast<T*>(record));
          }};
}
// For fixed layouts the record length is the whole struct. The error, text and raw-block cases
// give it explicitly instead.
template <class T>
Golden Case(const char* name, uint32_t mid, Direction direction, int n, const char* payload,
            void (*fill)(T&)) {
  return Case<T>(name, mid, direction, n, static_cast<int32_t>(sizeof(T)), payload, fill);
}

// Every element of an array, in order.
template <class T, size_t N, class... V>
void Set(T (&array)[N], V... values) {
  // The count must equal N at compile time, so adding an array element without updating every case
  // fails the build.
  static_assert(sizeof...(V) == N, "give every element");
  // The comma fold evaluates left to right, so the values land in index order.
  size_t i = 0;
  ((array[i++] = static_cast<T>(values)), ...);
}

// The leading elements of an array; the rest stay zero.
template <class T, size_t N, class... V>
void SetFirst(T (&array)[N], V... values) {
  // Fewer values than elements are allowed here, for arrays whose used part the record length
  // limits.
  static_assert(sizeof...(V) <= N);
  size_t i = 0;
  ((array[i++] = static_cast<T>(values)), ...);
}

// Each channel takes exactly ten cno values, and Set's static_assert rejects any other count.
template <class... V>
void SetChannel(TrackerChannel& c, uint8_t svid, uint8_t azimuth, uint8_t elevation, uint16_t state,
                V... cno) {
  c.svid = svid;
  c.azimuth = azimuth;
  c.elevation = elevation;
  c.state = state;
  Set(c.cno, cno...);
}

void SetSv(VisibleSv& sv, uint8_t svid, int16_t azimuth, int16_t elevation) {
  sv.svid = svid;
  sv.azimuth = azimuth;
  sv.elevation = elevation;
}

void SetPair(NmeaRatePair& pair, uint8_t rate, uint8_t flag) {
  pair.rate = rate;
  pair.flag = flag;
}

// Fields in wire order, 4 + 2 + 2 + 2 + 1 = 11 payload bytes per reading.
void SetAdc(AdcMsg& a, uint32_t timeTag, int16_t adc0, int16_t adc1, uint16_t counter,
            uint8_t gpio) {
  a.timeTag = timeTag;
  a.adc0 = adc0;
  a.adc1 = adc1;
  a.counter = counter;
  a.gpio = gpio;
}

// Message 45 with ten readings: the record is ten single readings in a row.
struct AdcReadings {
  AdcMsg reading[10];
};

// Payload bytes count upwards, so no two fields of one layout hold the same
// value; multi-byte signed fields start with a high bit and so are negative.
// Floating-point fields carry exact binary fractions, each its own.
const std::vector<Golden>& Cases() {
  // Built once, on the first call, and shared by the test instantiation.
  static const std::vector<Golden> cases = {
      Case<NavMsg>(
          "Nav", MID_NAV, kBoth, 41,
          "02 90 11 12 13 94 15 16 17 98 19 1A 1B 9C 1D 9E 1F A0 21 22 23 24 25 26 27 28 29 2A 2B "
          "2C 2D 2E 2F 30 31 32 33 34 35 36 37",
          [](NavMsg& m) {
            // Signed fields read big-endian: x from 90 11 12 13 is 0x90111213 - 2^32 =
            // -1877929453, and vx from 9C 1D is 0x9C1D - 65536 = -25571. The 41 bytes are the id,
            // three 4-byte positions, three 2-byte velocities, three single bytes, week 2, tow 4,
            // svCount 1 and 12 prn.
            m.x = -1877929453;
            m.y = -1810557417;
            m.z = -1743185381;
            m.vx = -25571;
            m.vy = -25057;
            m.vz = -24543;
            m.mode1 = 0x22;
            m.hdop = 0x23;
            m.mode2 = 0x24;
            m.week = 0x2526;
            m.tow = 0x2728292Au;
            m.svCount = 0x2B;
            Set(m.prn, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37);
          }),
      Case<TrackerMsg>(
          "Tracker", MID_TRACKER, kBoth, 188,
          "04 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 30 31 32 33 34 35 36 37 38 39 3A 3B "
          "3C 3D 3E 3F 40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 56 57 58 "
          "59 5A 5B 5C 5D 5E 5F 60 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70 71 72 73 74 75 "
          "76 77 78 79 7A 7B 7C 7D 7E 7F 80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D 8E 8F 90 91 92 "
          "93 94 95 96 97 98 99 9A 9B 9C 9D 9E 9F A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF "
          "B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF C0 C1 C2 C3 C4 C5 C6 C7 C8 C9 CA CB CC "
          "CD CE CF D0 D1 D2 D3 D4 D5 D6 D7 D8 D9 DA",
          [](TrackerMsg& m) {
            // 188 = id 1 + week 2 + tow 4 + count 1 + 12 channels of 15 bytes each: svid, azimuth,
            // elevation, a two-byte state and ten cno.
            m.week = 0x2021;
            m.tow = 0x22232425u;
            m.channelCount = 0x26;
            SetChannel(m.channel[0], 0x27, 0x28, 0x29, 0x2A2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31,
                       0x32, 0x33, 0x34, 0x35);
            SetChannel(m.channel[1], 0x36, 0x37, 0x38, 0x393A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40,
                       0x41, 0x42, 0x43, 0x44);
            SetChannel(m.channel[2], 0x45, 0x46, 0x47, 0x4849, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
                       0x50, 0x51, 0x52, 0x53);
            SetChannel(m.channel[3], 0x54, 0x55, 0x56, 0x5758, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E,
                       0x5F, 0x60, 0x61, 0x62);
            SetChannel(m.channel[4], 0x63, 0x64, 0x65, 0x6667, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D,
                       0x6E, 0x6F, 0x70, 0x71);
            SetChannel(m.channel[5], 0x72, 0x73, 0x74, 0x7576, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C,
                       0x7D, 0x7E, 0x7F, 0x80);
            SetChannel(m.channel[6], 0x81, 0x82, 0x83, 0x8485, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B,
                       0x8C, 0x8D, 0x8E, 0x8F);
            SetChannel(m.channel[7], 0x90, 0x91, 0x92, 0x9394, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A,
                       0x9B, 0x9C, 0x9D, 0x9E);
            SetChannel(m.channel[8], 0x9F, 0xA0, 0xA1, 0xA2A3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9,
                       0xAA, 0xAB, 0xAC, 0xAD);
            SetChannel(m.channel[9], 0xAE, 0xAF, 0xB0, 0xB1B2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8,
                       0xB9, 0xBA, 0xBB, 0xBC);
            SetChannel(m.channel[10], 0xBD, 0xBE, 0xBF, 0xC0C1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7,
                       0xC8, 0xC9, 0xCA, 0xCB);
            SetChannel(m.channel[11], 0xCC, 0xCD, 0xCE, 0xCFD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
                       0xD7, 0xD8, 0xD9, 0xDA);
          }),
      Case<RawTrackerMsg>(
          "RawTracker", MID_RAW_TRACKER, kBoth, 51,
          "05 10 11 12 13 94 15 96 17 98 19 1A 1B 9C 1D 9E 1F A0 21 22 23 A4 25 26 27 A8 29 2A 2B "
          "AC 2D 2E 2F B0 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D BE 3F C0 41",
          [](RawTrackerMsg& m) {
            // channel is unsigned, so 10 11 12 13 stays positive; svid from 94 15 is signed,
            // 0x9415 - 65536 = -27627.
            m.channel = 0x10111213u;
            m.svid = -27627;
            m.state = -27113;
            m.raw1 = -1743185381;
            m.raw2 = -25571;
            m.raw3 = -25057;
            m.raw4 = -1608441309;
            m.raw5 = -1541069273;
            m.raw6 = -1473697237;
            m.raw7 = -1406325201;
            m.raw8 = -20431;
            Set(m.cno, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B);
            m.count1 = 0x3C;
            m.count2 = 0x3D;
            m.interval1 = -16833;
            m.interval2 = -16319;
          }),
      Case<ClockStatusMsg>("ClockStatus", MID_CLOCK_STATUS, kBoth, 20,
                           "07 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22",
                           [](ClockStatusMsg& m) {
                             // Every field is unsigned: 20 = 1 + 2 + 4 + 1 + 4 + 4 + 4.
                             m.week = 0x1011;
                             m.tow = 0x12131415u;
                             m.svCount = 0x16;
                             m.clockDrift = 0x1718191Au;
                             m.clockBias = 0x1B1C1D1Eu;
                             m.estGpsTime = 0x1F202122u;
                           }),
      Case<NavDataMsg>(
          "NavData", MID_NAV_DATA, kBoth, 43,
          "08 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27 28 29 2A 2B "
          "2C 2D 2E 2F 30 31 32 33 34 35 36 37 38 39",
          [](NavDataMsg& m) {
            // 43 = id + channel + svid + ten 4-byte words.
            m.channel = 0x10;
            m.svid = 0x11;
            Set(m.word, 0x12131415u, 0x16171819u, 0x1A1B1C1Du, 0x1E1F2021u, 0x22232425u,
                0x26272829u, 0x2A2B2C2Du, 0x2E2F3031u, 0x32333435u, 0x36373839u);
          }),
      Case<ThroughputMsg>("Throughput", MID_THROUGHPUT, kDecodeOnly, 9,
                          "09 10 11 12 13 14 15 16 17",
                          [](ThroughputMsg& m) {
                            // The encoder refuses this one; 9 = id + four 16-bit fields.
                            m.segStatMax = 0x1011;
                            m.latency = 0x1213;
                            m.aveTrkTime = 0x1415;
                            m.navComplete = 0x1617;
                          }),
      Case<AckNakMsg>("Ack", MID_ACK, kBoth, 2, "0B 84", [](AckNakMsg& m) { m.mid = 0x84; }),
      Case<AckNakMsg>("Nak", MID_NAK, kBoth, 2, "0C 88", [](AckNakMsg& m) { m.mid = 0x88; }),
      Case<OkToSendMsg>("OkToSend", MID_OK_TO_SEND, kDecodeOnly, 2, "12 02",
                        [](OkToSendMsg& m) { m.okToSend = 0x02; }),
      Case<NavLibMeasMsg>(
          "NavLibMeas", MID_NAV_LIB_MEAS, kBoth, 56,
          "1C 10 11 12 13 14 15 C1 44 7B 01 B0 00 00 00 41 50 73 9F 20 00 00 00 3F C0 00 00 41 4D "
          "53 B6 A0 00 00 00 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 A7 28 29 2A",
          [](NavLibMeasMsg& m) {
            // 56 = id, channel, 4-byte timeTag, svid, 8-byte gpsSwTime, 8-byte pseudorange, 4-byte
            // carrierFreq, 8-byte carrierPhase, 2, 1, ten cno, 2, 2, 2, 1, 1. carrierFreq 1.5f
            // travels as the big-endian single 3F C0 00 00.
            m.channel = 0x10;
            m.timeTag = 0x11121314u;
            m.svid = 0x15;
            m.gpsSwTime = -2684419.375;
            m.pseudorange = 4312700.5;
            m.carrierFreq = 1.5f;
            m.carrierPhase = 3843949.25;
            m.timeInTrack = 0x1617;
            m.syncFlags = 0x18;
            Set(m.cno, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22);
            m.deltaRangeInterval = 0x2324;
            m.meanDeltaRangeTime = 0x2526;
            // A7 28 is 0xA728 - 65536 = -22744.
            m.extrapolationTime = -22744;
            m.phaseErrorCount = 0x29;
            m.lowPowerCount = 0x2A;
          }),
      Case<NavLibDgpsMsg>(
          "NavLibDgps", MID_NAV_LIB_DGPS, kBoth, 26,
          "1D 90 11 92 13 14 3F C0 00 00 C0 10 00 00 40 48 00 00 C2 22 00 00 44 80 18 00",
          [](NavLibDgpsMsg& m) {
            // 26 = id + two signed 16-bit fields + flags + five 4-byte floats.
            m.svid = -28655;
            m.diffSource = -28141;
            m.flags = 0x14;
            Set(m.value, 1.5f, -2.25f, 3.125f, -40.5f, 1024.75f);
          }),
      Case<NavLibSvStateMsg>(
          "NavLibSvState", MID_NAV_LIB_SV_STATE, kBoth, 83,
          "1E 10 C1 44 7B 01 B0 00 00 00 41 50 73 9F 20 00 00 00 41 4D 53 B6 A0 00 00 00 41 CD CD "
          "65 00 40 00 00 BF 60 00 00 00 00 00 00 41 B1 DE 78 4A 20 00 00 41 58 54 A6 44 00 00 00 "
          "C0 F5 18 0C 00 00 00 00 3F C0 00 00 11 C0 10 00 00 40 48 00 00 C2 22 00 00",
          [](NavLibSvStateMsg& m) {
            // 83 = id + svid 1 + time 8 + pos 24 + vel 24 + clockBias 8 + clockDrift 4 +
            // ephemerisFlag 1 + three floats 12.
            m.svid = 0x10;
            m.time = -2684419.375;
            Set(m.pos, 4312700.5, 3843949.25, 1000000000.5);
            Set(m.vel, -0.001953125, 299792458.125, 6378137.0625);
            m.clockBias = -86400.75;
            m.clockDrift = 1.5f;
            m.ephemerisFlag = 0x11;
            Set(m.value, -2.25f, 3.125f, -40.5f);
          }),
      Case<NavLibInitMsg>(
          "NavLibInit", MID_NAV_LIB_INIT, kBoth, 84,
          "1F 10 11 12 3F C0 00 00 13 94 15 96 17 98 19 1A 1B 9C 1D 9E 1F A0 21 22 A3 24 A5 26 A7 "
          "28 29 AA 2B 2C AD 2E 2F B0 31 C1 44 7B 01 B0 00 00 00 41 50 73 9F 20 00 00 00 41 4D 53 "
          "B6 A0 00 00 00 32 41 CD CD 65 00 40 00 00 B3 34 35 BF 60 00 00 00 00 00 00 36",
          [](NavLibInitMsg& m) {
            // The layout interleaves 1-, 2-, 4- and 8-byte fields in no regular order, so a
            // misplaced field shifts every value behind it. The total is 84 = 1 + 3 + 4 + 1 + 6 +
            // 2 + 6 + 1 + 6 + 1 + 2 + 1 + 2 + 1 + 2 + 24 + 1 + 8 + 2 + 1 + 8 + 1.
            m.b1 = 0x10;
            m.b2 = 0x11;
            m.b3 = 0x12;
            m.f1 = 1.5f;
            m.g1 = 0x13;
            Set(m.h1, -27627, -27113, -26599);
            Set(m.g2, 0x1A, 0x1B);
            Set(m.h2, -25571, -25057, -24543);
            m.g3 = 0x22;
            Set(m.h3, -23772, -23258, -22744);
            m.g4 = 0x29;
            m.h4 = -21973;
            m.g5 = 0x2C;
            m.h5 = -21202;
            m.g6 = 0x2F;
            m.h6 = -20431;
            Set(m.d1, -2684419.375, 4312700.5, 3843949.25);
            m.g7 = 0x32;
            m.d2 = 1000000000.5;
            m.h7 = -19660;
            m.g8 = 0x35;
            m.d3 = -0.001953125;
            m.g9 = 0x36;
          }),
      Case<AdcMsg>("Adc", MID_ADC, kBoth, 12, "2D 10 11 12 13 94 15 96 17 18 19 1A",
                   [](AdcMsg& m) {
                     // 12 = id + timeTag 4 + adc0 2 + adc1 2 + counter 2 + gpio 1.
                     m.timeTag = 0x10111213u;
                     m.adc0 = -27627;
                     m.adc1 = -27113;
                     m.counter = 0x1819;
                     m.gpio = 0x1A;
                   }),
      Case<AdcReadings>(
          "AdcTen", MID_ADC, kBoth, 111,
          "2D 10 11 12 13 94 15 96 17 18 19 1A 1B 1C 1D 1E 9F 20 A1 22 23 24 25 26 27 28 29 AA 2B "
          "AC 2D 2E 2F 30 31 32 33 34 B5 36 B7 38 39 3A 3B 3C 3D 3E 3F C0 41 C2 43 44 45 46 47 48 "
          "49 4A CB 4C CD 4E 4F 50 51 52 53 54 55 D6 57 D8 59 5A 5B 5C 5D 5E 5F 60 E1 62 E3 64 65 "
          "66 67 68 69 6A 6B EC 6D EE 6F 70 71 72 73 74 75 76 F7 78 F9 7A 7B 7C 7D",
          [](AdcReadings& m) {
            // The readings follow each other without gaps on the wire: 1 + 10 × 11 = 111.
            // reading[1] starts at payload byte 12 with 1B 1C 1D 1E, and its adc0 9F 20 is 0x9F20
            // - 65536 = -24800.
            SetAdc(m.reading[0], 0x10111213u, -27627, -27113, 0x1819, 0x1A);
            SetAdc(m.reading[1], 0x1B1C1D1Eu, -24800, -24286, 0x2324, 0x25);
            SetAdc(m.reading[2], 0x26272829u, -21973, -21459, 0x2E2F, 0x30);
            SetAdc(m.reading[3], 0x31323334u, -19146, -18632, 0x393A, 0x3B);
            SetAdc(m.reading[4], 0x3C3D3E3Fu, -16319, -15805, 0x4445, 0x46);
            SetAdc(m.reading[5], 0x4748494Au, -13492, -12978, 0x4F50, 0x51);
            SetAdc(m.reading[6], 0x52535455u, -10665, -10151, 0x5A5B, 0x5C);
            SetAdc(m.reading[7], 0x5D5E5F60u, -7838, -7324, 0x6566, 0x67);
            SetAdc(m.reading[8], 0x68696A6Bu, -5011, -4497, 0x7071, 0x72);
            SetAdc(m.reading[9], 0x73747576u, -2184, -1670, 0x7B7C, 0x7D);
          }),
      Case<TestModeMsg>("TestModeAck", MID_TEST_MODE_ACK, kEncodeOnly, 2, "33 3C",
                        [](TestModeMsg& m) { m.value = 0x3C; }),
      Case<InitCmd>("Init", MID_INIT, kBoth, 25,
                    "80 90 11 12 13 94 15 16 17 98 19 1A 1B 9C 1D 1E 1F A0 21 22 23 24 25 26 27",
                    [](InitCmd& m) {
                      // 25 = id + five signed 32-bit values + value16 + value8 + resetConfig.
                      Set(m.value, -1877929453, -1810557417, -1743185381, -1675813345, -1608441309);
                      m.value16 = 0x2425;
                      m.value8 = 0x26;
                      m.resetConfig = 0x27;
                    }),
      Case<SwitchToNmeaCmd>(
          "SwitchToNmea", MID_SWITCH_TO_NMEA, kEncodeOnly, 24,
          "81 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26",
          [](SwitchToNmeaCmd& m) {
            // The decoder refuses this one; 24 = id + mode + ten (rate, flag) pairs + 16-bit baud.
            m.mode = 0x10;
            SetPair(m.pair[0], 0x11, 0x12);
            SetPair(m.pair[1], 0x13, 0x14);
            SetPair(m.pair[2], 0x15, 0x16);
            SetPair(m.pair[3], 0x17, 0x18);
            SetPair(m.pair[4], 0x19, 0x1A);
            SetPair(m.pair[5], 0x1B, 0x1C);
            SetPair(m.pair[6], 0x1D, 0x1E);
            SetPair(m.pair[7], 0x1F, 0x20);
            SetPair(m.pair[8], 0x21, 0x22);
            SetPair(m.pair[9], 0x23, 0x24);
            m.baud = 0x2526;
          }),
      Case<PollCmd>("PollSwVersion", MID_POLL_SW_VERSION, kBoth, 2, "84 5A",
                    [](PollCmd& m) { m.control = 0x5A; }),
      Case<PollCmd>("PollClockStatus", MID_POLL_CLOCK_STATUS, kBoth, 2, "90 A5",
                    [](PollCmd& m) { m.control = 0xA5; }),
      Case<DgpsSourceCmd>("DgpsSource", MID_DGPS_SOURCE, kBoth, 7, "85 10 11 12 13 14 15",
                          [](DgpsSourceCmd& m) {
                            // 7 = id + source + 4-byte value + value8.
                            m.source = 0x10;
                            m.value = 0x11121314u;
                            m.value8 = 0x15;
                          }),
      Case<ModeControlCmd>("ModeControl", MID_MODE_CONTROL, kDecodeOnly, 14,
                           "88 10 11 12 13 14 95 16 17 18 19 1A 1B 1C",
                           [](ModeControlCmd& m) {
                             // The signed middle field 95 16 is 0x9516 - 65536 = -27370.
                             Set(m.b, 0x10, 0x11, 0x12, 0x13, 0x14);
                             m.value = -27370;
                             Set(m.c, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C);
                           }),
      Case<DopMaskCmd>("DopMask", MID_DOP_MASK, kBoth, 5, "89 10 11 12 13",
                       [](DopMaskCmd& m) {
                         m.mode = 0x10;
                         m.gdopThreshold = 0x11;
                         m.pdopThreshold = 0x12;
                         m.hdopThreshold = 0x13;
                       }),
      Case<ElevationMaskCmd>("ElevationMask", MID_ELEVATION_MASK, kBoth, 5, "8B 90 11 92 13",
                             [](ElevationMaskCmd& m) {
                               // Both masks are signed 16-bit: 90 11 is -28655 and 92 13 is
                               // -28141.
                               m.trackingMask = -28655;
                               m.navigationMask = -28141;
                             }),
      Case<PowerMaskCmd>("PowerMask", MID_POWER_MASK, kBoth, 3, "8C 1C 1D",
                         [](PowerMaskCmd& m) {
                           m.trackingMask = 0x1C;
                           m.navigationMask = 0x1D;
                         }),
      Case<OneByteCmd>("AlmanacPoll", MID_ALMANAC_POLL, kDecodeOnly, 2, "8F 61",
                       [](OneByteCmd& m) { m.value = 0x61; }),
      Case<OneByteCmd>("NavParamsPoll", MID_NAV_PARAMS_POLL, kDecodeOnly, 2, "98 62",
                       [](OneByteCmd& m) { m.value = 0x62; }),
      Case<RelayControlCmd>("RelayControl", MID_RELAY_CONTROL, kDecodeOnly, 3, "A1 10 11",
                            [](RelayControlCmd& m) {
                              m.control = 0x10;
                              m.value = 0x11;
                            }),
      Case<StaticNavCmd>(
          "StaticNav", MID_STATIC_NAV, kDecodeOnly, 8, "A6 10 11 12 13 14 15 16",
          [](StaticNavCmd& m) { Set(m.b, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16); }),
      Case<SbasCmd>("Sbas", MID_SBAS, kBoth, 10, "AA 10 11 12 13 14 15 16 17 18",
                    [](SbasCmd& m) {
                      // 10 = id + sbasPrn + two 4-byte values.
                      m.sbasPrn = 0x10;
                      m.value1 = 0x11121314u;
                      m.value2 = 0x15161718u;
                    }),
      Case<ErrorMsg>("Error", MID_ERROR, kBoth, 17, 4 + 4 * 3,
                     "0A 90 11 00 03 14 15 16 17 98 19 1A 1B FC 1D 1E 1F",
                     [](ErrorMsg& m) {
                       // errorId 0x9011 stays unsigned. The record length is 4 + 4 × 3 = 16, so
                       // only three parameters are compared, and the later ones stay zero.
                       m.errorId = 0x9011;
                       m.paramCount = 0x0003;
                       SetFirst(m.param, 0x14151617u, 0x98191A1Bu, 0xFC1D1E1Fu);
                     }),
      Case<VisibleListMsg>("VisibleList", MID_VISIBLE_LIST, kDecodeOnly, 17,
                           "0D 03 11 92 13 14 15 16 97 18 19 1A 1B 9C 1D 1E 1F",
                           [](VisibleListMsg& m) {
                             // 17 = id + count + three 5-byte entries (svid, signed 16-bit
                             // azimuth, elevation); 92 13 becomes -28141.
                             m.count = 3;
                             SetSv(m.sv[0], 0x11, -28141, 5141);
                             SetSv(m.sv[1], 0x16, -26856, 6426);
                             SetSv(m.sv[2], 0x1B, -25571, 7711);
                           }),
      Case<SwVersionMsg>("SwVersion", MID_SW_VERSION, kBoth, 7, 6, "06 47 53 57 32 2E 35",
                         [](SwVersionMsg& m) { std::memcpy(m.text, "GSW2.5", 6); }),
      Case<DevTextMsg>("DevText", MID_DEV_TEXT, kBoth, 6, 5, "FF 46 69 78 0D 0A",
                       [](DevTextMsg& m) { std::memcpy(m.text, "Fix\r\n", 5); }),
      Case<RawBlockMsg>("RawBlock", 190, kDecodeOnly, 5, 4, "BE 01 FE 80 00",
                        [](RawBlockMsg& m) { SetFirst(m.data, 0x01, 0xFE, 0x80, 0x00); }),
  };
  return cases;
}

// Googletest prints a failing parameter through a PrintTo found in its namespace, so only the case
// name appears, not the std::function.
void PrintTo(const Golden& c, std::ostream* os) { *os << c.name; }

// piece holds two hex digits, a space and the terminator.
std::string HexOf(const uint8_t* bytes, int count) {
  std::string s;
  char piece[4];
  for (int i = 0; i < count; ++i) {
    std::snprintf(piece, sizeof piece, "%02X ", bytes[i]);
    s += piece;
  }
  return s;
}

class GoldenFrameTest : public ::testing::TestWithParam<Golden> {
 protected:
  // The record the case spells out, in a zeroed buffer as the decoder leaves it.
  void SetUp() override {
    // expected_ is the record both tests compare against or encode from.
    GetParam().fill(expected_.bytes);
    payload_ = Hex(GetParam().payload);
    // Catches typos in the hex text: the number of bytes written must match n.
    ASSERT_EQ(static_cast<int>(payload_.size()), GetParam().n) << "payload as written";
    // The first payload byte is the message id.
    ASSERT_EQ(payload_[0], GetParam().mid);
  }

  RecordBuffer expected_;
  Bytes payload_;
};

TEST_P(GoldenFrameTest, DecodesToTheRecord) {
  const Golden& c = GetParam();
  RecordBuffer out;
  uint32_t mid = 0;
  int32_t length = -1;
  const uint32_t code = DecodePayload(payload_.data(), c.n, mid, out.bytes, length);
  // Encode-only ids must be refused by the decoder rather than decoded into some record.
  if (c.direction == kEncodeOnly) {
    EXPECT_EQ(code, ERR_MSG_UNKNOWN_ID);
    return;
  }
  ASSERT_EQ(code, 0u);
  EXPECT_EQ(mid, c.mid);
  // The length the decoder reports must be the case's record length, padding included for fixed
  // layouts.
  ASSERT_EQ(length, c.recordLength);
  // mismatch returns the first differing position, which equals length when all bytes match; the
  // message then names the first wrong byte and shows both dumps.
  const int differs = static_cast<int>(
      std::mismatch(out.bytes, out.bytes + length, expected_.bytes).first - out.bytes);
  EXPECT_EQ(differs, length) << "record differs from byte " << differs
                             << "\n  decoded:  " << HexOf(out.bytes, length)
                             << "\n  expected: " << HexOf(expected_.bytes, length);
}

TEST_P(GoldenFrameTest, EncodesToThePayload) {
  const Golden& c = GetParam();
  uint8_t frame[kFrameBufferSize];
  int32_t frameLength = -1;
  // Encodes from the hand-built record, using the case's record length.
  const uint32_t code = EncodeMessage(c.mid, expected_.bytes, c.recordLength, frame, frameLength);
  // Decode-only ids must be refused by the encoder.
  if (c.direction == kDecodeOnly) {
    EXPECT_EQ(code, ERR_MSG_UNKNOWN_ID);
    return;
  }
  ASSERT_EQ(code, 0u);
  // MakeFrame adds the start pair, length, checksum and end pair. Comparing hex text puts both
  // frames in the failure message.
  const Bytes want = MakeFrame(payload_);
  EXPECT_EQ(HexOf(frame, frameLength), HexOf(want.data(), static_cast<int>(want.size())));
}

// Each case is named after its layout, so a failure points at the layout.
INSTANTIATE_TEST_SUITE_P(Layouts, GoldenFrameTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Golden>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
