// The GPS port session: the receiver's serial port, its reader thread (id 50),
// the switch to binary and back, reconnection after a hang-up, and commands.
#pragma once

#include <atomic>
#include <cstdint>

#include "codec/frame.h"
#include "link/comm_port.h"
#include "link/receiver_tap.h"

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

// After the port is closed: waits up to `timeoutMs` until the reader has
// handed on any read it took from the port before the close (to the sink, the
// store and the log), so that records cleared next stay cleared and a log
// closed next holds every frame the capture holds. Not under the data lock,
// which the reader takes to store. False at the deadline.
bool GpsWaitReadHandled(int timeoutMs);

// Hands one read on: to the taps (link/receiver_tap.h) as bytes when
// `tellBytes`, then to `rx`, and each whole frame on to the taps and the
// store, log, relay and notifications (OnDecodedMessageAt, with `storeTimeNs`),
// then each decoded message to the taps. `record` holds kRecordBufferSize
// bytes. Returns early once `running` drops to 0. The reader's, and the
// capture player's while a capture plays in the port's place.
void GpsDispatchBytes(FrameReceiver& rx, uint8_t* record, const TapBytes& read, bool tellBytes,
                      const std::atomic<int>& running, uint64_t storeTimeNs);

// While a capture plays in the port's place, every command to the receiver is
// refused (ERR_COMM) and nothing is sent: the menu's, the AUX relay's and the
// network clients' alike.
void GpsSetPlaying(bool playing);
bool GpsIsPlaying();
