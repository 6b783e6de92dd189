// Bitmaps and images on the page: a record's bitmap in a drawing-layer
// format (kept in the record's memory where it can be, converted or cropped
// otherwise), masks tiled to their image, and the image placed on its
// destination rectangle.
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <algorithm>

#include "driver/driver_guard.h"
#include "driver/output_emitters.h"
#include "driver/pdf_output.h"

// --- Output bitmaps ---------------------------------------------------------------------

OutputBitmap& OutputBitmap::operator=(OutputBitmap&& other) noexcept {
  if (this == &other) return *this;
  Reset();
  width = other.width;
  height = other.height;
  format = other.format;
  palette = std::move(other.palette);
  bits = other.bits;
  byteSize = other.byteSize;
  stride = other.stride;
  bitsPerPixel = other.bitsPerPixel;
  userValue = other.userValue;
  topDown = other.topDown;
  ownsBits = other.ownsBits;
  inverted = other.inverted;
  other.ownsBits = 0;
  other.Reset();
  return *this;
}

void OutputBitmap::Reset() {
  if (ownsBits) std::free(bits);
  width = height = 0;
  format = 0;
  palette.clear();
  bits = nullptr;
  byteSize = 0;
  stride = 0;
  bitsPerPixel = 0;
  userValue = 0;
  topDown = 1;
  ownsBits = 0;
  inverted = 0;
}

void OutputBitmap::Adopt(u8* owned, u32 size, i32 rowStride) {
  if (ownsBits) std::free(bits);
  bits = owned;
  byteSize = size;
  stride = rowStride;
  topDown = 1;
  ownsBits = 1;
}

namespace {

// A zeroed buffer of rows padded to 32 bits; null (nothing allocated) when
// the size cannot be held; throws when memory runs out.
u8* NewRows(u32 bitsPerPixel, i32 width, i32 height, i32* stride, u32* size) {
  const u64 rowStride = PaddedStride(bitsPerPixel, width);
  const u64 bytes = rowStride * static_cast<u64>(height < 0 ? 0 : height);
  if (rowStride == 0 || bytes == 0 || bytes > static_cast<u64>(kMaxBitmapBytes)) return nullptr;
  u8* buffer = static_cast<u8*>(std::calloc(bytes, 1));
  if (!buffer) throw std::bad_alloc();
  *stride = static_cast<i32>(rowStride);
  *size = static_cast<u32>(bytes);
  return buffer;
}

// Index pixels of 1, 4 and 8 bits (the first pixel in the high bits).
u32 IndexAt(const u8* row, u32 bitsPerPixel, i32 x) {
  switch (bitsPerPixel) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    default: return row[x];
  }
}

void SetIndexAt(u8* row, u32 bitsPerPixel, i32 x, u32 value) {
  switch (bitsPerPixel) {
    case 1: {
      const u8 bit = static_cast<u8>(0x80 >> (x & 7));
      row[x >> 3] = value ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit);
      break;
    }
    case 4: {
      u8& byte = row[x >> 1];
      byte = (x & 1) ? ((byte & 0xF0) | (value & 0x0F)) : static_cast<u8>((byte & 0x0F) | (value << 4));
      break;
    }
    default: row[x] = static_cast<u8>(value);
  }
}

// Whether a pixel of the record is black: an index through the palette (an
// index past its end is black), an 8-bit pixel without palette as a grey
// level, or the colour's bytes.
bool IsBlack(const BitmapRecord& record, const u8* row, i32 x) {
  switch (record.bitsPerPixel) {
    case 1:
    case 4:
    case 8: {
      const u32 index = IndexAt(row, record.bitsPerPixel, x);
      if (record.palette.empty() && record.bitsPerPixel == 8) return index == 0;
      return index >= record.palette.size() || (record.palette[index] & 0xFFFFFF) == 0;
    }
    case 16: return (row[2 * x] | row[2 * x + 1]) == 0;
    case 24: return (row[3 * x] | row[3 * x + 1] | row[3 * x + 2]) == 0;
    case 32: return (row[4 * x] | row[4 * x + 1] | row[4 * x + 2]) == 0;
    default: return true;
  }
}

const u8* VisualRow(const BitmapRecord& record, i32 y) {
  return record.firstScanLine + static_cast<i64>(y) * record.stride;
}

// The source rectangle of the record, top row first, rows padded to 32
// bits: value gives each output pixel from the source row and x; without
// it (nullptr) the pixels are copied as they are.
template <class Value>
bool CopyPixels(const BitmapRecord& record, const SourceRect& r, u32 bitsPerPixel, OutputBitmap* out,
                Value value) {
  constexpr bool kAsTheyAre = std::is_same_v<Value, std::nullptr_t>;
  i32 stride = 0;
  u32 size = 0;
  u8* buffer = NewRows(bitsPerPixel, r.width, r.height, &stride, &size);
  if (!buffer) return false;
  for (i32 y = 0; y < r.height; ++y) {
    const u8* in = VisualRow(record, r.y + y);
    u8* row = buffer + static_cast<i64>(y) * stride;
    if constexpr (kAsTheyAre) {
      if (bitsPerPixel >= 8) {
        const u64 bytes = bitsPerPixel / 8;
        std::memcpy(row, in + r.x * bytes, r.width * bytes);
      } else {
        for (i32 x = 0; x < r.width; ++x) SetIndexAt(row, bitsPerPixel, x, IndexAt(in, bitsPerPixel, r.x + x));
      }
    } else {
      for (i32 x = 0; x < r.width; ++x) SetIndexAt(row, bitsPerPixel, x, value(in, r.x + x));
    }
  }
  out->Adopt(buffer, size, stride);
  out->width = r.width;
  out->height = r.height;
  out->bitsPerPixel = bitsPerPixel;
  return true;
}

bool InsideBitmap(const BitmapRecord& record, const SourceRect& r) {
  return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 &&
         static_cast<i64>(r.x) + r.width <= record.width && static_cast<i64>(r.y) + r.height <= record.height;
}

// The record's memory as the bitmap's own rows: the whole picture, every row
// (its padding included) inside the memory. Rows in memory order.
bool BorrowRows(const BitmapRecord& record, OutputBitmap* out) {
  const i64 span = record.stride < 0 ? -static_cast<i64>(record.stride) : record.stride;
  const u8* first = record.stride < 0 ? VisualRow(record, record.height - 1) : record.firstScanLine;
  const i64 bytes = span * record.height;
  if (bytes > kMaxBitmapBytes || first < record.bits ||
      (first - record.bits) + bytes > static_cast<i64>(record.byteSize)) {
    return false;
  }
  out->bits = const_cast<u8*>(first);
  out->byteSize = static_cast<u32>(bytes);
  out->stride = static_cast<i32>(span);
  out->topDown = record.stride > 0 ? 1 : 0;
  out->width = record.width;
  out->height = record.height;
  out->bitsPerPixel = record.bitsPerPixel;
  return true;
}

const std::vector<u32> kWhiteBlack = {0xFFFFFF, 0x000000};

}  // namespace

bool ConvertRecordBitmap(const BitmapRecord& record, const SourceRect& source, OutputBitmap* out) {
  if (!out) return false;
  out->Reset();
  if (!record.bits || record.surfaceKind != kSurfacePlainBitmap || !BitmapRowsInside(record)) return false;
  if (!InsideBitmap(record, source)) return false;
  const u32 bpp = record.bitsPerPixel;
  out->userValue = record.userValue;
  const auto notBlack = [&](const u8* row, i32 x) { return IsBlack(record, row, x) ? 0u : 1u; };
  const auto index = [&](const u8* row, i32 x) { return IndexAt(row, bpp, x); };
  bool copied = false;  // the bits are a conversion's
  if (record.isMask) {
    switch (bpp) {
      case 1:
        out->format = kBitmapMask1;
        out->palette = record.palette;
        out->inverted = record.palette == kWhiteBlack ? 1 : 0;
        break;
      case 4:
      case 8:
        // Index values mean nothing to a mask: 0xFF where the colour is not black.
        if (!CopyPixels(record, source, 8, out, [&](const u8* row, i32 x) { return notBlack(row, x) * 0xFFu; })) {
          return false;
        }
        out->format = kBitmapMask8;
        copied = true;
        break;
      case 16:
      case 24:
      case 32:
        if (!CopyPixels(record, source, 1, out, notBlack)) return false;
        out->format = kBitmapMask1;
        out->palette = {0x000000, 0xFFFFFF};
        copied = true;
        break;
      default:
        return false;
    }
  } else {
    switch (bpp) {
      case 1:
        out->format = kBitmapIndexed1;
        out->palette = record.palette;
        break;
      case 4:
        if (!CopyPixels(record, source, 8, out, index)) return false;
        // A short palette is padded with black; indexes reach 16 entries.
        out->palette.assign(16, 0);
        std::copy_n(record.palette.begin(), std::min<size_t>(16, record.palette.size()), out->palette.begin());
        out->format = kBitmapIndexed8;
        copied = true;
        break;
      case 8:
        out->format = kBitmapIndexed8;
        out->palette = record.palette;
        break;
      case 24:
        out->format = kBitmapBgr24;
        break;
      case 32:
        out->format = record.hasAlpha ? kBitmapBgra32 : kBitmapBgrx32;
        break;
      default:
        return false;
    }
  }
  if (copied) return true;
  const bool whole = source.x == 0 && source.y == 0 && source.width == record.width && source.height == record.height;
  if (whole && BorrowRows(record, out)) return true;
  return CopyPixels(record, source, bpp, out, nullptr);
}

bool ConvertImageRecord(const PendingImage& record, OutputImage* out) {
  if (!out) return false;
  const SourceRect source{record.srcX, record.srcY, record.srcWidth, record.srcHeight};
  if (!ConvertRecordBitmap(record.bitmap, source, &out->bitmap)) return false;
  out->dstWidth = record.dstWidth;
  out->dstHeight = record.dstHeight;
  out->dstX = record.dstX;
  out->dstY = record.dstY;
  out->colour = record.colour;
  ConvertClip(record.clip, &out->clipFillRule, &out->clip);
  return true;
}

bool TileMask(const OutputBitmap& mask, i32 width, i32 height, bool topDown, OutputBitmap* out) {
  if (!out || !mask.bits || mask.width < 1 || mask.height < 1 || width < 1 || height < 1) return false;
  const u32 bpp = mask.bitsPerPixel;
  i32 stride = 0;
  u32 size = 0;
  u8* buffer = NewRows(bpp, width, height, &stride, &size);
  if (!buffer) return false;
  const u64 pixelBytes = bpp / 8;
  for (i32 y = 0; y < height; ++y) {
    const i32 from = y % mask.height;
    const u8* in = mask.bits + static_cast<i64>(mask.topDown ? from : mask.height - 1 - from) * mask.stride;
    u8* row = buffer + static_cast<i64>(topDown ? y : height - 1 - y) * stride;
    if (bpp >= 8) {
      // Whole runs of the mask's row, then the part of one that fits.
      for (i32 x = 0; x < width; x += mask.width) {
        const i32 n = std::min(mask.width, width - x);
        std::memcpy(row + x * pixelBytes, in, n * pixelBytes);
      }
    } else {
      for (i32 x = 0; x < width; ++x) SetIndexAt(row, bpp, x, IndexAt(in, bpp, x % mask.width));
    }
  }
  out->Reset();
  out->Adopt(buffer, size, stride);
  out->topDown = topDown ? 1 : 0;
  out->width = width;
  out->height = height;
  out->format = mask.format;
  out->palette = mask.palette;
  out->bitsPerPixel = bpp;
  out->userValue = mask.userValue;
  out->inverted = mask.inverted;
  return true;
}

// --- Emitting -------------------------------------------------------------------------

namespace {

// Releases a bitmap handle when it goes.
class BitmapHolder {
 public:
  ~BitmapHolder() { ReleaseDelegateHandle(bitmap); }
  CVL_Bitmap bitmap;
};

}  // namespace

bool CreateRecordBitmap(const OutputBitmap& bitmap, CVL_Bitmap* out) {
  if (!out) return false;
  out->delegate = nullptr;
  if (CreateBitmapOverPixels(out, bitmap.width, bitmap.height, bitmap.format, bitmap.bits, bitmap.stride,
                             bitmap.inverted, bitmap.userValue) != 0) {
    return false;
  }
  if (u32* palette = out->GetPalette()) {
    const size_t n = std::min<size_t>(bitmap.palette.size(), static_cast<size_t>(out->GetPaletteCount()));
    for (size_t i = 0; i < n; ++i) palette[i] = SwapRedBlue(bitmap.palette[i]);
  }
  return true;
}

void ApplyPageTransform(const PageFrame& frame, const OutputImage& image, CVL_Matrix* inOut) {
  if (!inOut) return;
  CVL_Matrix& m = *inOut;
  m = CVL_Matrix();
  m.a = static_cast<f32>(image.dstWidth);
  m.d = static_cast<f32>(image.dstHeight);
  m.e = static_cast<f32>(image.dstX);
  m.f = static_cast<f32>(image.dstY);
  if (!frame.topDown) {
    m.Scale(frame.scale, frame.scale, false);
    m.f = frame.pageHeight - m.f - m.d;
  }
  if (!image.bitmap.topDown) {
    m.f += m.d;
    m.d = -m.d;
  }
}

bool EmitImage(PdfOutputCanvas* canvas, const OutputImage& image) {
  PageFrame frame;
  if (!OpenPageFrame(canvas, &frame) || image.dstWidth == 0 || image.dstHeight == 0) return false;
  BitmapHolder bitmap;
  if (!CreateRecordBitmap(image.bitmap, &bitmap.bitmap)) return false;
  SaveLevel level(frame.canvas, !image.clip.empty());
  if (!level.Open()) return false;
  const bool stencil = bitmap.bitmap.IsStencilMask();
  if (stencil) frame.paint.SetRGBColor(image.colour, 2);
  ApplyClip(frame, image.clipFillRule, image.clip);
  CVL_Matrix matrix;
  ApplyPageTransform(frame, image, &matrix);
  frame.canvas.DrawMaskedImage(bitmap.bitmap, stencil, &matrix, CVL_Bitmap());
  return true;
}

bool EmitMaskedImage(PdfOutputCanvas* canvas, const OutputImage& image, const OutputImage& mask) {
  PageFrame frame;
  if (!OpenPageFrame(canvas, &frame) || image.dstWidth == 0 || image.dstHeight == 0) return false;
  const u32 maskDepth = mask.bitmap.bitsPerPixel;
  if (maskDepth != 1 && maskDepth != 8) return false;
  BitmapHolder picture, stencil;
  if (!CreateRecordBitmap(image.bitmap, &picture.bitmap) || !CreateRecordBitmap(mask.bitmap, &stencil.bitmap)) {
    return false;
  }
  SaveLevel level(frame.canvas, !image.clip.empty());
  if (!level.Open()) return false;
  ApplyClip(frame, image.clipFillRule, image.clip);
  CVL_Matrix matrix;
  ApplyPageTransform(frame, image, &matrix);
  frame.canvas.DrawMaskedImage(picture.bitmap, false, &matrix, stencil.bitmap);
  return true;
}

bool DrawOutputImage(PdfOutputCanvas* canvas, PendingImage* image) {
  return CallGuarded(false, [&] {
    PageFrame frame;
    OutputImage out;
    return image && OpenPageFrame(canvas, &frame) && ConvertImageRecord(*image, &out) && EmitImage(canvas, out);
  });
}

bool DrawOutputMaskedImage(PdfOutputCanvas* canvas, PendingImage* image, PendingImage* mask) {
  return CallGuarded(false, [&] {
    PageFrame frame;
    OutputImage picture, stencil;
    if (!image || !mask || !OpenPageFrame(canvas, &frame) || !ConvertImageRecord(*image, &picture) ||
        !ConvertImageRecord(*mask, &stencil)) {
      return false;
    }
    const OutputBitmap& p = picture.bitmap;
    const OutputBitmap& s = stencil.bitmap;
    if (p.width != s.width || p.height != s.height || p.topDown != s.topDown) {
      OutputBitmap tiled;
      if (!TileMask(s, p.width, p.height, p.topDown, &tiled)) return false;
      stencil.bitmap = std::move(tiled);
    }
    return EmitMaskedImage(canvas, picture, stencil);
  });
}
