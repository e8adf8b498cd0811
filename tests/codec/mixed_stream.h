// A receiver byte stream with every kind of traffic the GPS port sees: the
// periodic messages, text, rare messages, noise and damaged frames.
#pragma once

#include <cstring>

#include "codec_test_util.h"

// Appends one encoded frame to the stream. The length defaults to the full size of T. Callers pass
// a shorter length for records whose used part is variable, such as text or error records.
template <class T>
void AppendEncoded(Bytes& stream, uint32_t mid, const T& record, int32_t length = sizeof(T)) {
  const Bytes frame = Encode(mid, record, length);
  stream.insert(stream.end(), frame.begin(), frame.end());
}

inline void AppendBytes(Bytes& stream, const Bytes& bytes) {
  stream.insert(stream.end(), bytes.begin(), bytes.end());
}

// Builds one round of frames for each value of t. Every round carries navigation, tracker, raw
// tracker and text frames. Rounds where t is a multiple of 3 add two hex frames and a clock status
// frame. Rounds where t is a multiple of 5 add version, error, noise and damaged frames. So t = 0
// holds every kind, and seconds = 6 gives two rounds of each extra group (t = 0, 3 and t = 0, 5).
inline Bytes MixedStream(int seconds) {
  Bytes s;
  for (int t = 0; t < seconds; ++t) {
    NavMsg nav{};
    nav.x = -2700000 + t;
    nav.y = -4290000 - t;
    nav.z = 3855000;
    nav.vx = static_cast<int16_t>(8 * t);
    nav.hdop = 6;
    nav.mode2 = 0x10;
    nav.week = 1350;
    // The time of week moves 100 per round, so t = 2 gives 3600200. The tracker and clock frames
    // reuse this value, which keeps each round consistent.
    nav.tow = 3600000u + 100u * static_cast<uint32_t>(t);
    nav.svCount = 6;
    for (int i = 0; i < 6; ++i) nav.prn[i] = static_cast<uint8_t>(3 + 4 * i);
    AppendEncoded(s, MID_NAV, nav);

    TrackerMsg trk{};
    trk.week = 1350;
    trk.tow = nav.tow;
    trk.channelCount = 12;
    for (int k = 0; k < 12; ++k) {
      // Only the first eight of the twelve channels get an SV id, following the same 3 + 4k
      // pattern as nav.prn (3, 7, ..., 31). The other four stay zero.
      trk.channel[k].svid = static_cast<uint8_t>(k < 8 ? 3 + 4 * k : 0);
      // The cast wraps the azimuth into a byte. For example, k = 11 and t = 40 give 260, which is
      // stored as 4.
      trk.channel[k].azimuth = static_cast<uint8_t>(20 * k + t);
      trk.channel[k].elevation = static_cast<uint8_t>(10 + 12 * k);
      trk.channel[k].state = 0xBF;
      for (int i = 0; i < 10; ++i) trk.channel[k].cno[i] = static_cast<uint8_t>(30 + k + i);
    }
    AppendEncoded(s, MID_TRACKER, trk);

    RawTrackerMsg raw{};
    // The channel cycles from 0 to 11. The state alternates between 0xBF on odd t and -3 on even
    // t, so both positive and negative states occur.
    raw.channel = static_cast<uint32_t>(t % 12);
    raw.svid = 7;
    raw.state = static_cast<int16_t>(t % 2 ? 0xBF : -3);
    raw.raw1 = 123456 * t;
    raw.raw4 = -99;
    for (int i = 0; i < 10; ++i) raw.cno[i] = static_cast<uint8_t>(41 + i);
    AppendEncoded(s, MID_RAW_TRACKER, raw);

    DevTextMsg text;
    // snprintf returns the character count without the terminating NUL, so the frame carries the
    // text but no NUL. For t = 0 the text "Nav OK t=0\r\nchannels tracking" is 29 characters.
    const int n = std::snprintf(text.text, sizeof text.text, "Nav OK t=%d\r\nchannels tracking", t);
    AppendEncoded(s, MID_DEV_TEXT, text, n);

    if (t % 3 == 0) {
      AppendBytes(s, MakeFrame(Hex("0D 03 03 00 2D 00 1E 07 01 0E 00 3C 0B FF FF FF FB")));
      // The fields are, in declaration order as the render test shows: week, time of week, SV
      // count, drift, bias and estimated GPS time. Here the last is tow * 10, which is 36000000 at
      // t = 0.
      ClockStatusMsg clock{1350, nav.tow, 6, 96000, 123456, nav.tow * 10};
      AppendEncoded(s, MID_CLOCK_STATUS, clock);
      AppendBytes(s, MakeFrame(Hex("09 00 01 00 02 00 03 00 04")));
    }
    if (t % 5 == 0) {
      SwVersionMsg version;
      // The 13 characters are copied without a NUL and 13 is passed as the length, so the version
      // text ends at the length rather than at a terminator.
      std::memcpy(version.text, "GSW2.5.0-KREL", 13);
      AppendEncoded(s, MID_SW_VERSION, version, 13);
      ErrorMsg error{};
      error.errorId = 0x1001;
      error.paramCount = 1;
      error.param[0] = 250;
      // A length of 8 is the 4-byte header plus one 4-byte parameter, the same 4 + 4 * count rule
      // the render test uses.
      AppendEncoded(s, MID_ERROR, error, 8);
      AppendBytes(s, Hex("00 FF A0 13 A0 A2 00 00 B0 B3 A0 A2 10 00"));  // noise
      AppendBytes(s, MakeFrame(Hex("FF 41 42 43"), 0x1111));             // bad checksum
      AppendBytes(s, MakeFrame(Hex("02 00 01"), -1));                    // bad length for 2
      // The last byte of an otherwise valid frame is overwritten with zero, so the frame no longer
      // ends with the byte MakeFrame wrote.
      Bytes badEnd = MakeFrame(Hex("FF 44"));
      badEnd.back() = 0x00;
      AppendBytes(s, badEnd);
      AppendBytes(s, MakeFrame(Hex("BE 01 02 03")));  // raw block
      AppendBytes(s, MakeFrame(Hex("03 01 02")));     // unknown id
    }
  }
  return s;
}
