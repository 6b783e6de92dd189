#include "pdfwriter/flate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "pdfwriter/pdf_stream.h"

namespace {

// Appends the first count bytes of the output buffer to the destination.
bool AppendOutput(FlateEncoder* encoder, u32 count) {
  if (count == 0) return true;
  IVL_Stream* destination = encoder->destination;
  return destination->Write(encoder->buffer, destination->GetSize(), count) == count;
}

// Doubles the output buffer; false when it cannot grow.
bool GrowOutput(FlateEncoder* encoder) {
  if (encoder->capacity > std::numeric_limits<u32>::max() / 2) return false;
  const u32 capacity = encoder->capacity * 2;
  u8* buffer = static_cast<u8*>(std::realloc(encoder->buffer, capacity));
  if (!buffer) return false;
  encoder->buffer = buffer;
  encoder->capacity = capacity;
  return true;
}

// Runs deflate over what is in stream.next_in with the given flush mode
// until zlib has taken all of it (and, for Z_FINISH, ended the stream),
// growing the output buffer whenever zlib fills it.
i32 DeflatePiece(FlateEncoder* encoder, int flush) {
  z_stream& zs = encoder->stream;
  for (;;) {
    const uInt inBefore = zs.avail_in;
    zs.next_out = encoder->buffer;
    zs.avail_out = encoder->capacity;
    const int result = deflate(&zs, flush);
    const u32 produced = encoder->capacity - zs.avail_out;
    if (!AppendOutput(encoder, produced)) return -2;
    if (result == Z_STREAM_END) return 0;
    // Z_BUF_ERROR only says that this call could make no progress; whether
    // that is a failure is decided below from what is left to do.
    if (result != Z_OK && result != Z_BUF_ERROR) return -2;
    if (zs.avail_out == 0) {
      if (!GrowOutput(encoder)) return -1;
      continue;
    }
    if (zs.avail_in == 0 && flush != Z_FINISH) return 0;
    // Input left over, or the stream not yet ended, with room to spare:
    // another call helps only if this one got anywhere.
    if (produced == 0 && zs.avail_in == inBefore) return -2;
  }
}

}  // namespace

void FlateEncoderReset(FlateEncoder* encoder) {
  if (!encoder) return;
  encoder->buffer = nullptr;
  encoder->capacity = 0;
  encoder->initialised = 0;
  std::memset(&encoder->stream, 0, sizeof encoder->stream);
  encoder->destination = nullptr;
}

i32 FlateEncoderInit(FlateEncoder* encoder, i32 level, IVL_Stream* destination, i32 strategy) {
  if (!encoder || encoder->initialised || !destination) return -1;
  u8* buffer = static_cast<u8*>(std::malloc(kFlateInitialOutput));
  if (!buffer) return -2;
  std::memset(&encoder->stream, 0, sizeof encoder->stream);
  // deflateInit's window and memory level, with the strategy.
  if (deflateInit2(&encoder->stream, level, Z_DEFLATED, MAX_WBITS, 8, strategy) != Z_OK) {
    std::free(buffer);
    std::memset(&encoder->stream, 0, sizeof encoder->stream);
    return -3;
  }
  encoder->buffer = buffer;
  encoder->capacity = kFlateInitialOutput;
  encoder->initialised = 1;
  encoder->destination = destination;
  return 0;
}

void FlateEncoderEnd(FlateEncoder* encoder) {
  if (!encoder) return;
  if (encoder->initialised) deflateEnd(&encoder->stream);
  std::free(encoder->buffer);
  FlateEncoderReset(encoder);
}

i32 FlateEncoderDeflate(FlateEncoder* encoder, const u8* data, u32 length, bool finish) {
  if (!encoder || !encoder->initialised || !encoder->buffer || !encoder->destination) return -1;
  if (length > 0 && !data) return -1;
  z_stream& zs = encoder->stream;
  if (length == 0) {
    if (!finish) return 0;
    // Last call without data: end the stream (trailer and all).
    zs.next_in = nullptr;
    zs.avail_in = 0;
    return DeflatePiece(encoder, Z_FINISH);
  }
  while (length > 0) {
    const u32 piece = std::min(length, kFlatePieceSize);
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = piece;
    const int flush = (finish && piece == length) ? Z_FINISH : Z_NO_FLUSH;
    const i32 result = DeflatePiece(encoder, flush);
    const u32 consumed = piece - zs.avail_in;
    zs.next_in = nullptr;
    zs.avail_in = 0;
    if (result != 0) return result;
    data += consumed;
    length -= consumed;
  }
  return 0;
}

i32 FlateEncoderWrite(FlateEncoder* encoder, const u8* data, u32 length, bool finish) {
  return FlateEncoderDeflate(encoder, data, length, finish);
}

FlateEncoder* CreateFlateEncoder(i32 level, IVL_Stream* destination, i32 strategy) {
  if (!destination) return nullptr;
  FlateEncoder* encoder = new FlateEncoder;
  FlateEncoderReset(encoder);
  if (FlateEncoderInit(encoder, level, destination, strategy) != 0) {
    delete encoder;
    return nullptr;
  }
  return encoder;
}

void DestroyFlateEncoder(FlateEncoder* encoder) {
  if (!encoder) return;
  FlateEncoderEnd(encoder);
  delete encoder;
}

bool FlateEncoderRestart(FlateEncoder* encoder, IVL_Stream* destination, FlateSettings settings) {
  if (!encoder || !encoder->initialised || !destination) return false;
  if (deflateReset(&encoder->stream) != Z_OK) return false;
  // Before any input, a change of parameters compresses nothing yet.
  if (deflateParams(&encoder->stream, settings.level, settings.strategy) != Z_OK) return false;
  encoder->destination = destination;
  return true;
}

bool FlateCompressStreamWith(FlateEncoder* encoder, IVL_Stream* source) {
  if (!encoder || !encoder->initialised || !source) return false;
  const u64 size = source->GetSize();
  if (size == 0) return false;
  u8 chunk[kFlatePieceSize];
  u64 position = 0;
  u64 remaining = size;
  while (remaining > 0) {
    const u32 want = static_cast<u32>(std::min<u64>(remaining, kFlatePieceSize));
    const u32 got = std::min(source->Read(chunk, position, want), want);
    if (got == 0) return false;
    if (FlateEncoderDeflate(encoder, chunk, got, got == remaining) != 0) return false;
    position += got;
    remaining -= got;
  }
  return true;
}

bool FlateCompressStream(IVL_Stream* source, i32 level, IVL_Stream* destination) {
  if (!source || !destination || source->GetSize() == 0) return false;
  FlateEncoder encoder;
  FlateEncoderReset(&encoder);
  if (FlateEncoderInit(&encoder, level, destination) != 0) return false;
  const bool ok = FlateCompressStreamWith(&encoder, source);
  FlateEncoderEnd(&encoder);
  return ok;
}

bool FlateCompressBuffer(const u8* source, u32 sourceLength, i32 level, u8** out,
                         u32* outLength) {
  if (!out || !outLength || (!source && sourceLength > 0)) return false;
  if (!*out) {
    const uLong bound = compressBound(sourceLength);
    if (bound > std::numeric_limits<u32>::max()) return false;
    u8* buffer = static_cast<u8*>(std::malloc(bound));
    if (!buffer) return false;
    *out = buffer;
    *outLength = static_cast<u32>(bound);
  }
  static const Bytef kNothing = 0;
  uLongf destLength = *outLength;
  const int result =
      compress2(*out, &destLength, source ? source : &kNothing, sourceLength, level);
  *outLength = static_cast<u32>(destLength);
  return result == Z_OK;
}
