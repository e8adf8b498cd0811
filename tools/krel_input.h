// The input of krel decode, track and stats: a plain GPS-port byte stream or a
// capture file, told apart by the capture header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "codec/frame.h"

// Where the bytes of the input go, in order. `gap` (when set) is told where
// bytes are missing: lost while recording, or a damaged stretch of a capture.
struct GpsInputSink {
  std::function<void(const uint8_t* bytes, int count)> bytes;
  std::function<void()> gap;
  // A capture only, when set: each good record's read time (monotonic
  // nanoseconds) and the bytes lost just before it, ahead of its bytes; and
  // the bytes of each damaged stretch skipped, ahead of its gap.
  std::function<void(uint64_t timeNs, uint32_t lost)> record;
  std::function<void(uint64_t skipped)> damage;
};

// Hands the bytes of FILE (standard input when null or "-") to `sink`. A
// capture is read sequentially, record by record, from any file, pipe or
// terminal; damaged stretches are skipped, each named once, and the records
// behind them read. Messages go to `diagnostics`, led by "krel <command>: ".
// 0 when all was read; 1 when a capture was read, with damage; 2 when the
// file could not be opened or read.
int ReadGpsInput(const char* command, const char* path, const GpsInputSink& sink,
                 FILE* diagnostics = stderr);
// As ReadGpsInput, from `in`, already open; `name` stands for it in messages.
int ReadGpsStream(const char* command, const char* name, FILE* in, const GpsInputSink& sink,
                  FILE* diagnostics = stderr);

using GpsMessageHandler = std::function<void(uint32_t mid, const uint8_t* record, int32_t length)>;

// As ReadGpsInput, feeding the bytes through a frame receiver and decoder:
// `message` gets every decoded message; no frame is taken across a gap. The
// receiver's counters at the end go to `stats` when given.
int DecodeGpsInput(const char* command, const char* path, const GpsMessageHandler& message,
                   FrameStats* stats = nullptr);
// As DecodeGpsInput, from `in`, already open.
int DecodeGpsStream(const char* command, const char* name, FILE* in,
                    const GpsMessageHandler& message, FrameStats* stats = nullptr,
                    FILE* diagnostics = stderr);
