// CFF INDEX structures, read and written. An INDEX is a u16 count, then (when
// count is not 0) a u8 offSize of 1 to 4, count + 1 offsets of offSize bytes
// and the data area. Offsets are 1-based: the first is always 1, and element
// n lies in the data area from (offset n - 1) to (offset n+1 - 1).
//
// Every position taken from the font is checked against the data before it is
// used, and sums of positions are formed in 64 bits.
#pragma once

#include <cstdint>
#include <vector>

#include "fonts/cff/cff_types.h"
#include "sfntly/font_data.h"

namespace sfntly::cff {

// Offset number index of the INDEX whose count field starts data, less one
// (its position in the data area). False for a stored 0, an offSize other
// than 1 to 4, or an offset the data does not hold.
bool ReadIndexOffset(const ReadableFontData* data, int32_t offSize, int32_t index, int64_t* out);

// The slice of data holding exactly the INDEX at offset, or null when it is
// not a whole, well-formed INDEX (first offset 1, offsets not decreasing
// from first to last, the data area inside data).
Ptr<ReadableFontData> ReadIndexAt(const ReadableFontData* data, int64_t offset);

// Element n of the INDEX, or null when n is past the count, its offsets
// cannot be read or decrease, or it does not lie inside the data.
Ptr<ReadableFontData> GetIndexElement(const CffIndexView& view, int32_t n);

// The size of an INDEX over elements and its offSize: 2 for none; -1 for more
// than 65535 elements, a null element or an INDEX of 2^31 - 1 bytes or more.
int32_t ComputeIndexSize(const std::vector<Ptr<ReadableFontData>>& elements, int32_t* offSize);

// Writes value + 1 as offset number index; false when it does not fit.
bool WriteIndexOffset(WritableFontData* data, int32_t offSize, int32_t index, int64_t value);

// The INDEX over elements written into out at offset: the bytes written, or
// -1 when out is null, offset negative, or the INDEX does not fit.
int32_t WriteIndex(const std::vector<Ptr<ReadableFontData>>& elements, WritableFontData* out,
                   int32_t offset);

// The INDEX over elements as new data, or null.
Ptr<ReadableFontData> BuildIndex(const std::vector<Ptr<ReadableFontData>>& elements);

// Copies source into destination at *position through a 512-byte buffer and
// advances *position by the bytes written; does nothing when either is
// missing, the position is negative or the source does not fit.
void CopyFontDataChunked(const ReadableFontData* source, WritableFontData* destination,
                         int32_t* position);

}  // namespace sfntly::cff
