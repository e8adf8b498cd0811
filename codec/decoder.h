// Decoding of a received payload into its host record.
#pragma once

#include <cstdint>

#include "codec/krel.h"

// Writes the record of `payload` (N bytes, MID first) into `record`, which must
// hold kRecordBufferSize bytes. Returns 0, ERR_MSG_UNKNOWN_ID (mid set,
// recordLength 0) or ERR_MSG_FAILED (length mismatch: mid and recordLength 0).
uint32_t DecodePayload(const uint8_t* payload, int n, uint32_t& mid, void* record,
                       int32_t& recordLength);
