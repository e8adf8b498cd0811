// The GPS port session: the receiver's serial port, its reader thread (id 50),
// the switch to binary and back, reconnection after a hang-up, and commands.
#pragma once

#include <atomic>
#include <cstdint>

#include "codec/frame.h"
#include "link/comm_port.h"

constexpr int kGpsReaderThreadId = 50;

uint32_t GpsSessionStart();
uint32_t GpsSessionStop();
uint32_t GpsOpenPort(int port, int binaryBaud, int nmeaBaud, int resetToNmea);
uint32_t GpsClosePort();
uint32_t GpsSwitchToBinary();
uint32_t GpsSendMessage(uint32_t mid, const void* record, int32_t length);

// True from a hang-up of the port the user opened (a device unplugged, a TCP
// bridge gone) until bytes are read from it again; the link reconnects
// meanwhile. Any thread.
bool GpsConnectionLost();

// The GPS receiver's counters, for any thread while the session runs. Each
// is exact; taken while a read is being handled, they may show part of it. They
// start at zero with the session and take in everything read, the receiver's
// NMEA before the switch included.
void GpsGetFrameStats(FrameStats& stats);

// Sees every read of the GPS port from the switch to binary on (a capture), on
// the reader thread: it must return quickly and never wait for I/O.
class GpsByteSink {
 public:
  virtual ~GpsByteSink() = default;
  virtual void OnGpsBytes(const uint8_t* bytes, int count) = 0;
  // A read of a capture playing in the port's place, with its recorded time
  // and the bytes the recording misses just before it (a loss or a damaged
  // stretch). `count` may be 0 when only a loss is told. On the player's thread.
  virtual void OnPlayedBytes(uint64_t timeNs, const uint8_t* bytes, int count, uint64_t lost) {
    (void)timeNs;
    (void)lost;
    if (count > 0) OnGpsBytes(bytes, count);
  }
};

// Registers the sink (nullptr: none), at any time. Set before the port opens,
// it sees the session from the switch to binary on; set later, from the first
// read that starts between two frames. Once the call returns, the reader is
// no longer inside the sink it replaced, which may then go.
void GpsSetByteSink(GpsByteSink* sink);

// After the port is closed: waits up to `timeoutMs` until the reader has
// handed on any read it took from the port before the close (to the sink, the
// store and the log), so that records cleared next stay cleared and a log
// closed next holds every frame the capture holds. Not under the data lock,
// which the reader takes to store. False at the deadline.
bool GpsWaitReadHandled(int timeoutMs);

// The capture player hands each read here before it dispatches it, with `rx`
// (its frame receiver) as the read finds it: the sink gets the read through
// OnPlayedBytes. A sink set while a capture plays starts at a read that begins
// between two frames, without what was missing before it.
void GpsHandPlayedBytes(const FrameReceiver& rx, uint64_t timeNs, const uint8_t* bytes, int count,
                        uint64_t lost);

// Hands bytes read from the GPS port, or played from a capture, to `rx`, and
// each whole frame on to every consumer: the network hub, then the store, log,
// relay and notifications (OnDecodedMessageAt, with `timeNs`, the read's time).
// `record` holds kRecordBufferSize bytes. Returns early once `running` drops to 0.
void GpsDispatchBytes(FrameReceiver& rx, uint8_t* record, const uint8_t* bytes, int count,
                      const std::atomic<int>& running, uint64_t timeNs);

// While a capture plays in the port's place, every command to the receiver is
// refused (ERR_COMM) and nothing is sent: the menu's, the AUX relay's and the
// network clients' alike.
void GpsSetPlaying(bool playing);
bool GpsIsPlaying();
