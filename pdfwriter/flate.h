// Flate (zlib) compression of stream data: incrementally into an IVL_Stream,
// a whole stream at once, or one buffer in one call.
#pragma once

#include <zlib.h>

#include "common/vl_types.h"

class IVL_Stream;

// Input is fed to zlib in pieces of this many bytes.
constexpr u32 kFlatePieceSize = 2048;
// First size of the encoder's output buffer; it doubles whenever zlib fills it.
constexpr u32 kFlateInitialOutput = 4096;

// How a stream is compressed: zlib's level (-1: its default) and strategy.
struct FlateSettings {
  i32 level = Z_DEFAULT_COMPRESSION;
  i32 strategy = Z_DEFAULT_STRATEGY;
};
// Page content: operators, numbers and hex strings, whose matches of three
// to five bytes seldom pay for themselves. Level 5 that leaves them out
// (Z_FILTERED) packs such content as small as the default does, in little
// more than half the time. Binary data (font programs, samples) keeps the
// default, which is markedly smaller there.
constexpr FlateSettings kFlateContentSettings{5, Z_FILTERED};

struct FlateEncoder {
  u8* buffer;                // output buffer, C heap
  u32 capacity;              // its size in bytes
  u32 initialised;           // 1 while the zlib stream is open
  z_stream stream;
  IVL_Stream* destination;   // compressed bytes are appended here; not owned
};

// A new encoder at the zlib level (-1: zlib's default) and strategy writing
// to destination; null for a null destination, without memory for the
// output buffer, or when zlib refuses the level or the strategy.
FlateEncoder* CreateFlateEncoder(i32 level, IVL_Stream* destination,
                                 i32 strategy = Z_DEFAULT_STRATEGY);
// Compresses length bytes; finish ends the zlib stream after them (also with
// length 0). 0 on success; -1 for a null or unopened encoder, null data with
// a nonzero length, or an output buffer that cannot grow; -2 for a zlib
// error or a destination write that fails or comes back short.
i32 FlateEncoderWrite(FlateEncoder* encoder, const u8* data, u32 length, bool finish);
// Ends the zlib stream when open and frees everything; null-safe.
void DestroyFlateEncoder(FlateEncoder* encoder);

// Steps for an encoder held inside another object.
// All fields zero.
void FlateEncoderReset(FlateEncoder* encoder);
// 0; -1 already initialised or no destination; -2 no memory for the output
// buffer; -3 zlib refused the level or the strategy.
i32 FlateEncoderInit(FlateEncoder* encoder, i32 level, IVL_Stream* destination,
                     i32 strategy = Z_DEFAULT_STRATEGY);
// Ends the zlib stream when open, frees the buffer, clears the fields.
void FlateEncoderEnd(FlateEncoder* encoder);
// The work behind FlateEncoderWrite (same results).
i32 FlateEncoderDeflate(FlateEncoder* encoder, const u8* data, u32 length, bool finish);

// Starts a new zlib stream on an open encoder, onto destination, as a new
// encoder with these settings would (deflateReset, deflateParams): the same
// bytes follow, without allocating the zlib state again. False for a null
// or unopened encoder, a null destination, or settings zlib refuses.
bool FlateEncoderRestart(FlateEncoder* encoder, IVL_Stream* destination,
                         FlateSettings settings = {});

// Compresses the whole source and appends the result to destination. False
// for null streams, an empty source, a failed read, or any encoder failure;
// compressed bytes already appended stay in the destination.
bool FlateCompressStream(IVL_Stream* source, i32 level, IVL_Stream* destination);
// The same with an encoder already open onto its destination (new or
// restarted); the encoder stays open.
bool FlateCompressStreamWith(FlateEncoder* encoder, IVL_Stream* source);

// One-shot compression with compress2. When *out is null a buffer of
// compressBound(sourceLength) bytes is allocated with malloc and stored in
// *out (the caller frees it, also after a failure) and its size in
// *outLength; otherwise *outLength must hold the capacity of *out. On return
// *outLength holds the compressed size. True when zlib reports success.
bool FlateCompressBuffer(const u8* source, u32 sourceLength, i32 level, u8** out,
                         u32* outLength);
