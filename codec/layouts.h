// The wire layout of every fixed-size record, written once and used in both
// directions: the decoder walks it with a reading visitor, the encoder with a
// writing one, so each encoding is the exact inverse of its decoding. Every
// record field has the width of its wire field, in payload order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/krel.h"
#include "codec/wire.h"

namespace krel_wire {

// Each overload pulls exactly the width of its field's type from the Reader, so the bytes consumed
// per field follow from the record's declared types and from the order in which Fields names them.
struct ReadVisitor {
  Reader in;
  void operator()(uint8_t& v) { v = in.U8(); }
  void operator()(int8_t& v) { v = in.I8(); }
  void operator()(uint16_t& v) { v = in.U16(); }
  void operator()(int16_t& v) { v = in.I16(); }
  void operator()(uint32_t& v) { v = in.U32(); }
  void operator()(int32_t& v) { v = in.I32(); }
  void operator()(float& v) { v = in.F32(); }
  void operator()(double& v) { v = in.F64(); }
  // Arrays are expanded element by element through the scalar overloads, so an array of N elements
  // advances the Reader by N times the element width, and nested arrays recurse the same way.
  template <class T, size_t N>
  void operator()(T (&a)[N]) {
    for (T& v : a) (*this)(v);
  }
};

// Mirrors ReadVisitor overload for overload; the const parameters let Fields walk a const record
// when encoding.
struct WriteVisitor {
  Writer out;
  void operator()(const uint8_t& v) { out.U8(v); }
  void operator()(const int8_t& v) { out.I8(v); }
  void operator()(const uint16_t& v) { out.U16(v); }
  void operator()(const int16_t& v) { out.I16(v); }
  void operator()(const uint32_t& v) { out.U32(v); }
  void operator()(const int32_t& v) { out.I32(v); }
  void operator()(const float& v) { out.F32(v); }
  void operator()(const double& v) { out.F64(v); }
  template <class T, size_t N>
  void operator()(const T (&a)[N]) {
    for (const T& v : a) (*this)(v);
  }
};

// Counts the wire bytes of a layout.
struct SizeVisitor {
  // Counts only sizeof of each visited type and never reads its value. The totals therefore match
  // the wire only while every visited type is one the Read and Write visitors handle at its own
  // width.
  int bytes = 0;
  template <class T>
  constexpr void operator()(const T&) {
    bytes += static_cast<int>(sizeof(T));
  }
};

// Only declared, so any record type without a KREL_LAYOUT entry fails to compile in PayloadLength,
// ReadRecord or WriteRecord instead of silently using some default.
template <class T>
struct Layout;

// Fields is templated on both the visitor and the record, so one body serves mutable records for
// reading and const ones for writing and sizing. The arguments are pasted as statements: commas
// sequence the void visitor calls left to right, and semicolons allow loops inside a layout.
#define KREL_LAYOUT(Type, ...)                 \
  template <>                                  \
  struct Layout<Type> {                        \
    template <class V, class R>                \
    static constexpr void Fields(V& v, R& m) { \
      __VA_ARGS__;                             \
    }                                          \
  }

KREL_LAYOUT(NavMsg, v(m.x), v(m.y), v(m.z), v(m.vx), v(m.vy), v(m.vz), v(m.mode1), v(m.hdop),
            v(m.mode2), v(m.week), v(m.tow), v(m.svCount), v(m.prn));
// The loop body is a single comma expression, so all five fields of one channel are visited before
// the next channel starts. The wire order is channel by channel, not all svids followed by all
// azimuths.
KREL_LAYOUT(TrackerMsg, v(m.week), v(m.tow), v(m.channelCount); for (auto& c
                                                                     : m.channel) v(c.svid),
                                                                v(c.azimuth), v(c.elevation),
                                                                v(c.state), v(c.cno));
KREL_LAYOUT(RawTrackerMsg, v(m.channel), v(m.svid), v(m.state), v(m.raw1), v(m.raw2), v(m.raw3),
            v(m.raw4), v(m.raw5), v(m.raw6), v(m.raw7), v(m.raw8), v(m.cno), v(m.count1),
            v(m.count2), v(m.interval1), v(m.interval2));
KREL_LAYOUT(ClockStatusMsg, v(m.week), v(m.tow), v(m.svCount), v(m.clockDrift), v(m.clockBias),
            v(m.estGpsTime));
KREL_LAYOUT(NavDataMsg, v(m.channel), v(m.svid), v(m.word));
KREL_LAYOUT(ThroughputMsg, v(m.segStatMax), v(m.latency), v(m.aveTrkTime), v(m.navComplete));
KREL_LAYOUT(AckNakMsg, v(m.mid));
KREL_LAYOUT(OkToSendMsg, v(m.okToSend));
KREL_LAYOUT(NavLibMeasMsg, v(m.channel), v(m.timeTag), v(m.svid), v(m.gpsSwTime), v(m.pseudorange),
            v(m.carrierFreq), v(m.carrierPhase), v(m.timeInTrack), v(m.syncFlags), v(m.cno),
            v(m.deltaRangeInterval), v(m.meanDeltaRangeTime), v(m.extrapolationTime),
            v(m.phaseErrorCount), v(m.lowPowerCount));
KREL_LAYOUT(NavLibDgpsMsg, v(m.svid), v(m.diffSource), v(m.flags), v(m.value));
KREL_LAYOUT(NavLibSvStateMsg, v(m.svid), v(m.time), v(m.pos), v(m.vel), v(m.clockBias),
            v(m.clockDrift), v(m.ephemerisFlag), v(m.value));
KREL_LAYOUT(NavLibInitMsg, v(m.b1), v(m.b2), v(m.b3), v(m.f1), v(m.g1), v(m.h1), v(m.g2), v(m.h2),
            v(m.g3), v(m.h3), v(m.g4), v(m.h4), v(m.g5), v(m.h5), v(m.g6), v(m.h6), v(m.d1),
            v(m.g7), v(m.d2), v(m.h7), v(m.g8), v(m.d3), v(m.g9));
KREL_LAYOUT(AdcMsg, v(m.timeTag), v(m.adc0), v(m.adc1), v(m.counter), v(m.gpio));
KREL_LAYOUT(TestModeMsg, v(m.value));
KREL_LAYOUT(InitCmd, v(m.value), v(m.value16), v(m.value8), v(m.resetConfig));
// Each pair contributes its rate and then its flag, interleaved pair by pair, and baud comes after
// every pair.
KREL_LAYOUT(SwitchToNmeaCmd, v(m.mode); for (auto& p : m.pair) v(p.rate), v(p.flag); v(m.baud));
KREL_LAYOUT(PollCmd, v(m.control));
KREL_LAYOUT(DgpsSourceCmd, v(m.source), v(m.value), v(m.value8));
KREL_LAYOUT(ModeControlCmd, v(m.b), v(m.value), v(m.c));
KREL_LAYOUT(DopMaskCmd, v(m.mode), v(m.gdopThreshold), v(m.pdopThreshold), v(m.hdopThreshold));
KREL_LAYOUT(ElevationMaskCmd, v(m.trackingMask), v(m.navigationMask));
KREL_LAYOUT(PowerMaskCmd, v(m.trackingMask), v(m.navigationMask));
KREL_LAYOUT(OneByteCmd, v(m.value));
KREL_LAYOUT(RelayControlCmd, v(m.control), v(m.value));
KREL_LAYOUT(StaticNavCmd, v(m.b));
KREL_LAYOUT(SbasCmd, v(m.sbasPrn), v(m.value1), v(m.value2));

#undef KREL_LAYOUT

// Payload length N of a fixed layout: the MID and the record's wire fields.
template <class T>
constexpr int PayloadLength() {
  // A value-initialized record exists only so Fields has members and arrays to name. SizeVisitor
  // never reads their values, which keeps the whole count a constant expression.
  T record{};
  SizeVisitor size;
  Layout<T>::Fields(size, record);
  // The 1 is the MID byte that precedes the fields. For AckNakMsg the layout visits only m.mid,
  // and its length is asserted as 2, so that field is one byte wide.
  return 1 + size.bytes;
}

// These pin every layout's total length at compile time. Changing a field's type, or adding or
// dropping a field, breaks the build here, while reordering fields is not caught.
static_assert(PayloadLength<NavMsg>() == 41);
static_assert(PayloadLength<TrackerMsg>() == 188);
static_assert(PayloadLength<RawTrackerMsg>() == 51);
static_assert(PayloadLength<ClockStatusMsg>() == 20);
static_assert(PayloadLength<NavDataMsg>() == 43);
static_assert(PayloadLength<ThroughputMsg>() == 9);
static_assert(PayloadLength<AckNakMsg>() == 2);
static_assert(PayloadLength<OkToSendMsg>() == 2);
static_assert(PayloadLength<NavLibMeasMsg>() == 56);
static_assert(PayloadLength<NavLibDgpsMsg>() == 26);
static_assert(PayloadLength<NavLibSvStateMsg>() == 83);
static_assert(PayloadLength<NavLibInitMsg>() == 84);
static_assert(PayloadLength<AdcMsg>() == 12);
static_assert(PayloadLength<TestModeMsg>() == 2);
static_assert(PayloadLength<InitCmd>() == 25);
static_assert(PayloadLength<SwitchToNmeaCmd>() == 24);
static_assert(PayloadLength<PollCmd>() == 2);
static_assert(PayloadLength<DgpsSourceCmd>() == 7);
static_assert(PayloadLength<ModeControlCmd>() == 14);
static_assert(PayloadLength<DopMaskCmd>() == 5);
static_assert(PayloadLength<ElevationMaskCmd>() == 5);
static_assert(PayloadLength<PowerMaskCmd>() == 3);
static_assert(PayloadLength<OneByteCmd>() == 2);
static_assert(PayloadLength<RelayControlCmd>() == 3);
static_assert(PayloadLength<StaticNavCmd>() == 8);
static_assert(PayloadLength<SbasCmd>() == 10);

// Reads a fixed layout from payload + 1 into a record whose padding is zero.
template <class T>
void ReadRecord(const uint8_t* payload, T& record) {
  // Clearing first means bytes the layout never visits, such as padding, hold zero rather than
  // leftovers from earlier use of the record.
  ClearRecord(record);
  // payload points at the MID, which the reader skips. The fields start at the following byte.
  ReadVisitor visitor{Reader(payload + 1)};
  Layout<T>::Fields(visitor, record);
}

// Writes a fixed layout behind the MID; returns the number of bytes written.
template <class T>
int WriteRecord(const T& record, uint8_t* data) {
  // No MID is written here; data is where the first field goes, and the caller places the MID
  // before it.
  WriteVisitor visitor{Writer(data)};
  Layout<T>::Fields(visitor, record);
  return visitor.out.Written();
}

}  // namespace krel_wire
