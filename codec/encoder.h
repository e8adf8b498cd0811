// Encoding of a host record into a complete frame.
#pragma once

#include <cstdint>

#include "codec/krel.h"

// Writes the frame of `record` into `frameBuffer` (kFrameBufferSize bytes) and its
// size into frameLength. Returns 0, or an error code with frameLength 0.
uint32_t EncodeMessage(uint32_t mid, const void* record, int32_t recordLength, uint8_t* frameBuffer,
                       int32_t& frameLength);
