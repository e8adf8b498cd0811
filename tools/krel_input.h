// The input of krel decode, track and stats: a plain GPS-port byte stream or a
// capture file, told apart by the capture header.
#pragma once

#include <cstdint>
#include <functional>

#include "codec/frame.h"

// Calls `bytes` with the stream's bytes in order, from FILE (standard input
// when null or "-"). A capture's records are checked on the way; a damaged or
// cut-short capture still delivers every whole record before the fault. The
// messages go to standard error, led by "krel <command>: ". 0 when all was
// read, 2 when the file could not be opened or read or is damaged.
int ReadGpsInput(const char* command, const char* path,
                 const std::function<void(const uint8_t* bytes, int count)>& bytes);

// As ReadGpsInput, feeding the bytes through a frame receiver and decoder:
// `message` gets every decoded message. The receiver's counters at the end go
// to `stats` when given.
int DecodeGpsInput(
    const char* command, const char* path,
    const std::function<void(uint32_t mid, const uint8_t* record, int32_t length)>& message,
    FrameStats* stats = nullptr);
