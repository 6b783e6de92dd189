// Lossless JBIG2 generic-region encoder.
//
// The bitmap is coded as one immediate generic region with the 16-pixel
// template 0 (adaptive pixels at their nominal places) through the MQ
// binary arithmetic coder. The output is either the bare segment stream a
// PDF JBIG2Decode filter takes (page information + region) or a complete
// sequential JBIG2 file around the same two segments.

#include "jbig2enc.h"

#include <allheaders.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Output buffer: malloc'd so that it can be handed to the caller as it is.

class ByteSink {
 public:
  ~ByteSink() { std::free(data_); }

  bool Reserve(size_t capacity) {
    if (capacity <= capacity_) return true;
    if (capacity > kMaxSize) return false;
    auto* grown = static_cast<uint8_t*>(std::realloc(data_, capacity));
    if (!grown) return false;
    data_ = grown;
    capacity_ = capacity;
    return true;
  }

  // Appends one byte; false once the buffer can't grow any more.
  bool Put(uint8_t byte) {
    if (size_ == capacity_ && !Grow()) return false;
    data_[size_++] = byte;
    return true;
  }

  // Sets the size directly (room must already be reserved).
  void Resize(size_t size) { size_ = size; }

  uint8_t* data() { return data_; }
  size_t size() const { return size_; }

  uint8_t* Release() {
    uint8_t* out = data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    return out;
  }

 private:
  // The caller's length is an int.
  static constexpr size_t kMaxSize = static_cast<size_t>(INT_MAX);

  bool Grow() {
    size_t next = capacity_ < 4096 ? 4096 : capacity_ * 2;
    if (next > kMaxSize) next = kMaxSize;
    if (next <= capacity_) return false;
    return Reserve(next);
  }

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

void PutU32(uint8_t*& p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
  p += 4;
}

void PutU16(uint8_t*& p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
  p += 2;
}

// ---------------------------------------------------------------------------
// MQ arithmetic encoder.

// Probability estimation: Qe value, next index after an MPS, next index
// after an LPS, and whether an LPS at this index flips the MPS sense.
struct QeRow {
  uint16_t qe;
  uint8_t nmps;
  uint8_t nlps;
  uint8_t flip;
};

constexpr QeRow kQeTable[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
    {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
    {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
    {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
    {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
    {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
    {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
    {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
    {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
    {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

// A context's state is one byte: index << 1 | MPS sense. This table gives,
// per state, its Qe and the states that follow an MPS and an LPS.
struct StateRow {
  uint32_t qe;
  uint8_t afterMps;
  uint8_t afterLps;
};

struct StateTable {
  StateRow rows[94];
  constexpr StateTable() : rows() {
    for (unsigned index = 0; index < 47; ++index) {
      for (unsigned mps = 0; mps < 2; ++mps) {
        const QeRow& q = kQeTable[index];
        StateRow& r = rows[index * 2 + mps];
        r.qe = q.qe;
        r.afterMps = static_cast<uint8_t>(q.nmps * 2 + mps);
        r.afterLps = static_cast<uint8_t>(q.nlps * 2 + (q.flip ? 1 - mps : mps));
      }
    }
  }
};

constexpr StateTable kStates;

class MqEncoder {
 public:
  explicit MqEncoder(ByteSink& sink) : sink_(sink) {}

  // Codes one decision (0 or 1) in the context whose state is *state.
  inline void Encode(uint8_t& state, unsigned bit) {
    const StateRow& row = kStates.rows[state];
    const uint32_t qe = row.qe;
    a_ -= qe;
    if (bit == (state & 1u)) {
      if (a_ & 0x8000u) {
        c_ += qe;
        return;
      }
      if (a_ < qe) a_ = qe;
      else c_ += qe;
      state = row.afterMps;
    } else {
      if (a_ < qe) c_ += qe;
      else a_ = qe;
      state = row.afterLps;
    }
    Renormalise();
  }

  // Ends the coded data: the shortest tail that stays inside the final
  // interval, then the 0xFF 0xAC marker.
  void Flush() {
    const uint32_t top = c_ + a_;
    c_ |= 0xFFFFu;
    if (c_ >= top) c_ -= 0x8000u;
    c_ <<= ct_;
    ByteOut();
    c_ <<= ct_;
    ByteOut();
    if (started_) Emit(b_);
    if (sink_.size() == 0 || sink_.data()[sink_.size() - 1] != 0xFF) Emit(0xFF);
    Emit(0xAC);
  }

  bool ok() const { return ok_; }

 private:
  inline void Renormalise() {
    // a_ lies in 1..0x7FFF here; shift until bit 15 is set, moving a byte
    // out each time the counter runs down.
    unsigned shift = static_cast<unsigned>(__builtin_clz(a_)) - 16u;
    do {
      const unsigned step = shift < ct_ ? shift : ct_;
      a_ <<= step;
      c_ <<= step;
      ct_ -= step;
      shift -= step;
      if (ct_ == 0) ByteOut();
    } while (shift);
  }

  void ByteOut() {
    if (b_ == 0xFF) {
      Push(c_ >> 20);
      c_ &= 0xFFFFFu;
      ct_ = 7;
      return;
    }
    if (c_ >= 0x8000000u) {
      // Carry into the byte not yet written.
      ++b_;
      if (b_ == 0xFF) {
        c_ &= 0x7FFFFFFu;
        Push(c_ >> 20);
        c_ &= 0xFFFFFu;
        ct_ = 7;
        return;
      }
    }
    Push((c_ >> 19) & 0xFFu);
    c_ &= 0x7FFFFu;
    ct_ = 8;
  }

  // The last byte stays in b_ until the next one arrives, since a carry
  // may still reach it. Before the first real byte b_ is a placeholder.
  void Push(uint32_t byte) {
    if (started_) Emit(b_);
    b_ = byte;
    started_ = true;
  }

  void Emit(uint32_t byte) {
    if (!sink_.Put(static_cast<uint8_t>(byte))) ok_ = false;
  }

  ByteSink& sink_;
  uint32_t a_ = 0x8000;
  uint32_t c_ = 0;
  unsigned ct_ = 12;
  uint32_t b_ = 0;
  bool started_ = false;
  bool ok_ = true;
};

// ---------------------------------------------------------------------------
// Segment layout.

constexpr uint8_t kFileId[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};

constexpr uint8_t kTypePageInformation = 48;
constexpr uint8_t kTypeImmediateGenericRegion = 38;
constexpr uint8_t kTypeEndOfPage = 49;
constexpr uint8_t kTypeEndOfFile = 51;

constexpr size_t kFileHeaderSize = 13;   // id, flags, page count
constexpr size_t kSegmentHeaderSize = 11;  // number, flags, referred, page, length
constexpr size_t kPageInfoSize = 19;
constexpr size_t kRegionPrefixSize = 17 + 1 + 8;  // region info, flags, AT pixels

// Context of the typical-prediction flag for template 0.
constexpr unsigned kTypicalPredictionContext = 0x9B25;

void PutSegmentHeader(uint8_t*& p, uint32_t number, uint8_t type, uint8_t page,
                      uint32_t dataLength) {
  PutU32(p, number);
  *p++ = type;  // one-byte page association, not deferred
  *p++ = 0;     // no referred-to segments
  *p++ = page;
  PutU32(p, dataLength);
}

// Codes the bitmap (rows of `words` words, `wpl` apart) into the sink.
bool CodeGenericRegion(const uint32_t* data, uint32_t width, uint32_t height, size_t wpl,
                       bool typicalPrediction, ByteSink& sink) {
  const size_t words = (static_cast<size_t>(width) + 31) / 32;
  const uint32_t lastMask = (width % 32) ? ~(0xFFFFFFFFu >> (width % 32)) : 0xFFFFFFFFu;

  // Three rows (two above and the current one), masked to the width, each
  // with a zero word after it for the look-ahead pixels.
  std::vector<uint32_t> lines;
  std::vector<uint8_t> contexts;
  try {
    lines.assign(3 * (words + 1), 0);
    contexts.assign(65536, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint32_t* above2 = lines.data();
  uint32_t* above1 = above2 + words + 1;
  uint32_t* current = above1 + words + 1;
  uint8_t* cx = contexts.data();

  MqEncoder coder(sink);
  bool previousTypical = false;

  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t* row = data + static_cast<size_t>(y) * wpl;
    std::memcpy(current, row, words * sizeof(uint32_t));
    current[words - 1] &= lastMask;

    if (typicalPrediction) {
      const bool typical = std::memcmp(current, above1, words * sizeof(uint32_t)) == 0;
      coder.Encode(cx[kTypicalPredictionContext], typical != previousTypical);
      previousTypical = typical;
      if (typical) {
        uint32_t* spare = above2;
        above2 = above1;
        above1 = current;
        current = spare;
        continue;
      }
    }

    // Context bits: 0-3 the four pixels left of x on this row (x-1 lowest),
    // 4-10 row y-1 from x+3 down to x-3, 11-15 row y-2 from x+2 down to x-2.
    // Each group is a shift register fed at its low end.
    unsigned context = ((above1[0] >> 28) << 4) | ((above2[0] >> 29) << 11);
    for (size_t k = 0; k < words; ++k) {
      const uint32_t pixels = current[k];
      const uint64_t next1 = (static_cast<uint64_t>(above1[k]) << 32) | above1[k + 1];
      const uint64_t next2 = (static_cast<uint64_t>(above2[k]) << 32) | above2[k + 1];
      const unsigned count = (k + 1 < words || width % 32 == 0) ? 32u : width % 32;
      for (unsigned i = 0; i < count; ++i) {
        const unsigned bit = (pixels >> (31 - i)) & 1u;
        coder.Encode(cx[context], bit);
        context = ((context << 1) & 0xF7EEu) | bit |
                  (static_cast<unsigned>((next1 >> (59 - i)) & 1u) << 4) |
                  (static_cast<unsigned>((next2 >> (60 - i)) & 1u) << 11);
      }
    }

    uint32_t* spare = above2;
    above2 = above1;
    above1 = current;
    current = spare;
  }
  coder.Flush();
  return coder.ok();
}

}  // namespace

uint8_t* jbig2_encode_generic(struct Pix* const bw, const bool full_headers, const int xres,
                              const int yres, const bool duplicate_line_removal,
                              int* const length) {
  if (length) *length = 0;
  if (!bw || !length) return nullptr;
  if (pixGetDepth(bw) != 1) return nullptr;
  const l_int32 w = pixGetWidth(bw);
  const l_int32 h = pixGetHeight(bw);
  const l_int32 wpl = pixGetWpl(bw);
  const uint32_t* data = pixGetData(bw);
  if (w <= 0 || h <= 0 || wpl <= 0 || !data) return nullptr;
  const uint32_t width = static_cast<uint32_t>(w);
  const uint32_t height = static_cast<uint32_t>(h);
  if (static_cast<uint64_t>(wpl) * 32 < width) return nullptr;
  if (static_cast<uint64_t>(wpl) * 4 * height > (uint64_t{1} << 31)) return nullptr;

  const size_t prefix = (full_headers ? kFileHeaderSize : 0) + kSegmentHeaderSize +
                        kPageInfoSize + kSegmentHeaderSize + kRegionPrefixSize;
  const size_t suffix = full_headers ? 2 * kSegmentHeaderSize : 0;

  ByteSink sink;
  // Room for the headers and a typical page's coded data.
  const size_t guess = prefix + static_cast<size_t>(width) * height / 64 + 1024;
  if (!sink.Reserve(guess < (size_t{1} << 26) ? guess : (size_t{1} << 26))) return nullptr;
  sink.Resize(prefix);

  if (!CodeGenericRegion(data, width, height, static_cast<size_t>(wpl), duplicate_line_removal,
                         sink)) {
    return nullptr;
  }
  const size_t coded = sink.size() - prefix;
  const size_t total = sink.size() + suffix;
  if (coded + kRegionPrefixSize > 0xFFFFFFFFu || total > static_cast<size_t>(INT_MAX) ||
      !sink.Reserve(total)) {
    return nullptr;
  }

  uint8_t* p = sink.data();
  if (full_headers) {
    std::memcpy(p, kFileId, sizeof kFileId);
    p += sizeof kFileId;
    *p++ = 0x01;  // sequential organisation, page count known
    PutU32(p, 1);
  }

  PutSegmentHeader(p, 0, kTypePageInformation, 1, kPageInfoSize);
  PutU32(p, width);
  PutU32(p, height);
  PutU32(p, xres > 0 ? static_cast<uint32_t>(xres) : 0);
  PutU32(p, yres > 0 ? static_cast<uint32_t>(yres) : 0);
  *p++ = 0x01;  // eventually lossless, default pixel 0, combination OR
  PutU16(p, 0);  // not striped

  PutSegmentHeader(p, 1, kTypeImmediateGenericRegion, 1,
                   static_cast<uint32_t>(kRegionPrefixSize + coded));
  PutU32(p, width);
  PutU32(p, height);
  PutU32(p, 0);  // x
  PutU32(p, 0);  // y
  *p++ = 0x00;   // combination operator OR
  *p++ = duplicate_line_removal ? 0x08 : 0x00;  // arithmetic, template 0, TPGDON
  static constexpr int8_t kAdaptivePixels[8] = {3, -1, -3, -1, 2, -2, -2, -2};
  for (int8_t v : kAdaptivePixels) *p++ = static_cast<uint8_t>(v);

  if (full_headers) {
    p = sink.data() + sink.size();
    PutSegmentHeader(p, 2, kTypeEndOfPage, 1, 0);
    PutSegmentHeader(p, 3, kTypeEndOfFile, 0, 0);
    sink.Resize(total);
  }

  *length = static_cast<int>(sink.size());
  return sink.Release();
}
