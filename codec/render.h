// The text line of every message, as the log file writes it.
#pragma once

#include <cstdint>

#include "codec/krel.h"

// Holds the longest rendering (development text of 1013 characters) and its NUL.
constexpr int kRenderBufferSize = 1024;

// Writes the NUL-terminated line of the message into `buffer` (kRenderBufferSize
// bytes) and returns 0, or returns ERR_MSG_FAILED with the buffer untouched when
// the MID has no text.
uint32_t RenderMessageText(uint32_t mid, const void* record, int32_t recordLength, char* buffer);
