// The bulk of the decoder: whole 64-byte blocks of the stream at a time, in
// one coding per CPU kind (codec_path.h), all with the same contract.
//
// Decodes from the stream position ioPos into part, from position k on,
// while the block holding ioPos and the 8 bytes after it lie in the I/O
// buffer and k stays at most keep minus the step's room; returns the new k
// and moves ioPos past what it used. It stops only between codes, so no run
// is left half done. Stores stay below keep, and may reach past the new k
// into bytes that later steps overwrite. Bytes are XORed with flip (0 or
// 0xFF).
#pragma once

#include "pcx.h"

namespace decoding {

// Room below keep that a block step asks for: a block of literals and a
// run of up to 64, each stored in whole words, and a word of excess.
constexpr uint32_t kBlockRoom = 64 + 64 + 8;
// The vector steps go on with less for a block with no run longer than two:
// its 64 bytes at most, stored as eight words each starting no later than
// the bytes of the groups before it end, so none reaches past them.
constexpr uint32_t kGatherRoom = 64;

uint32_t DecodeBlocksScalar(GlobalData* g, uint8_t* part, uint32_t k, uint32_t keep, uint8_t flip);
#if defined(__x86_64__)
// Only on x86-64: other CPUs never take these codings (codec_path.h).
uint32_t DecodeBlocksAVX2(GlobalData* g, uint8_t* part, uint32_t k, uint32_t keep, uint8_t flip);
uint32_t DecodeBlocksAVX512(GlobalData* g, uint8_t* part, uint32_t k, uint32_t keep, uint8_t flip);
#endif

}  // namespace decoding
