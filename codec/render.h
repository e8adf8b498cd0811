// The text line of every message, as the log file writes it.
#pragma once

#include <cstdint>

#include "codec/krel.h"

// Holds the longest rendering and its NUL: a version text as long as the record
// buffer behind its "SW Version: " label (development text of 1013 characters,
// the visible list of 32 entries and the tracker line are all shorter).
constexpr int kRenderBufferSize = 1040;

// Writes the NUL-terminated line of the message into `buffer` (kRenderBufferSize
// bytes) and returns 0, or returns ERR_MSG_FAILED with the buffer untouched when
// the MID has no text.
uint32_t RenderMessageText(uint32_t mid, const void* record, int32_t recordLength, char* buffer);

// The navigation mode in words ("3D Fix + DGPS", "Bad DOP, DR timed out"), as the
// Position page shows it: NUL-terminated into `buffer`, which holds kModeTextSize bytes.
constexpr int kModeTextSize = 64;
void RenderModeText(uint8_t mode1, uint8_t mode2, char* buffer);
