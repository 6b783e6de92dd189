/*
 * Turns GDI brushes into what the drawing code paints with: a plain colour, or a pattern kept in a
 * block that GDI allocates. Realization captures the pattern surface (a hatch is first expanded to
 * its two colours), sizes the block, has GDI allocate it and copies header, pixels and palette in.
 * When a fill is wanted, GetBrushFill answers solid brushes from their colour alone and otherwise
 * reads the block back, asking GDI for it if the brush has none yet. The writer and the reader
 * compute the same offsets, so a change to the layout must be made in both.
 */
#include "driver/brushes.h"

#include <cstring>
#include <vector>

#include "driver/surface_capture.h"

namespace {

// The pixels start right after the header; the palette on the next 4-byte
// boundary after them.
constexpr u64 kHeaderBytes = sizeof(RealizedBrush);
// Rounds the pixel bytes up to a multiple of 4: 30 bytes put the palette 32 past the header, while
// 32 stay 32.
u64 PaletteOffset(u64 byteSize) { return kHeaderBytes + (byteSize + 3) / 4 * 4; }

bool KnownDepth(u32 bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1: case 4: case 8: case 16: case 24: case 32: return true;
    default: return false;
  }
}

// The block GDI allocated for a brush, of a size computed in 64 bits.
RealizedBrush* AllocateBlock(BRUSHOBJ* brush, u64 size) {
  // A size of 0 is how RealizedBrushSize reports a bitmap that cannot be held, so that refusal
  // ends here. The upper bound keeps the cast to ULONG from cutting the size short.
  if (size == 0 || size > 0xFFFFFFFFu) return nullptr;
  void* block = BRUSHOBJ_pvAllocRbrush(brush, static_cast<ULONG>(size));
  if (block) std::memset(block, 0, static_cast<size_t>(size));
  return static_cast<RealizedBrush*>(block);
}

bool StoreInNewBlock(BRUSHOBJ* brush, const BitmapRecord& pattern) {
  RealizedBrush* block = AllocateBlock(brush, RealizedBrushSize(pattern));
  return block && StoreRealizedBrush(&pattern, block);
}

}  // namespace

// An 8 by 8 pattern of 1 bit with two palette entries has rows padded to 4 bytes, so it needs the
// header plus 32 bytes of pixels plus 8 of palette.
u64 RealizedBrushSize(const BitmapRecord& bitmap) {
  if (!KnownDepth(bitmap.bitsPerPixel) || !BitmapRowsInside(bitmap) || bitmap.palette.size() > 256) return 0;
  const u64 pixels = PaddedStride(bitmap.bitsPerPixel, bitmap.width) * static_cast<u64>(bitmap.height);
  const u64 size = PaletteOffset(pixels) + 4 * static_cast<u64>(bitmap.palette.size());
  return size <= 0xFFFFFFFFu ? size : 0;
}

// The caller must have allocated RealizedBrushSize bytes; the block's real length cannot be
// checked here.
bool StoreRealizedBrush(const BitmapRecord* bitmap, RealizedBrush* block) {
  if (!bitmap || !block || RealizedBrushSize(*bitmap) == 0) return false;
  const u64 stride = PaddedStride(bitmap->bitsPerPixel, bitmap->width);
  const u64 size = stride * static_cast<u64>(bitmap->height);
  u8* pixels = reinterpret_cast<u8*>(block) + kHeaderBytes;
  // The rows are copied, so the source bitmap may be freed once this returns.
  CopyBitmapPart(*bitmap, 0, 0, bitmap->width, bitmap->height, pixels, stride);
  block->kind = kRealizedPattern;
  block->width = bitmap->width;
  block->height = bitmap->height;
  block->byteSize = static_cast<u32>(size);
  block->bits = block->firstScanLine = pixels;
  block->stride = static_cast<i32>(stride);
  block->bitsPerPixel = bitmap->bitsPerPixel;
  block->surfaceKind = bitmap->surfaceKind;
  block->topDown = 1;
  block->paletteCount = static_cast<u32>(bitmap->palette.size());
  block->palette = nullptr;
  if (block->paletteCount) {
    block->palette = reinterpret_cast<u32*>(reinterpret_cast<u8*>(block) + PaletteOffset(size));
    std::memcpy(block->palette, bitmap->palette.data(), 4 * static_cast<size_t>(block->paletteCount));
  }
  return true;
}

bool LoadRealizedBrush(const RealizedBrush* block, BitmapRecord* out) {
  if (!block || !out || block->kind != kRealizedPattern || !KnownDepth(block->bitsPerPixel)) return false;
  // Only what StoreRealizedBrush wrote is read: the pixels right after the
  // header as padded top-down rows, the palette after them.
  u8* pixels = reinterpret_cast<u8*>(const_cast<RealizedBrush*>(block)) + kHeaderBytes;
  // Both pointers must equal the address computed from the block itself, which rejects a block
  // filled by other code or moved since it was stored.
  if (block->width <= 0 || block->height <= 0 || block->bits != pixels || block->firstScanLine != pixels) {
    return false;
  }
  const u64 stride = PaddedStride(block->bitsPerPixel, block->width);
  // A negative stride becomes a huge unsigned value in the cast and fails the comparison.
  if (static_cast<u64>(block->stride) != stride || block->byteSize != stride * static_cast<u64>(block->height)) {
    return false;
  }
  const u32* palette = reinterpret_cast<const u32*>(reinterpret_cast<const u8*>(block) + PaletteOffset(block->byteSize));
  // The pointer is compared only when there are entries, since a pattern without a palette is
  // stored with a null one.
  if (block->paletteCount > 256 || (block->paletteCount && block->palette != palette)) return false;
  *out = BitmapRecord();
  out->width = block->width;
  out->height = block->height;
  out->byteSize = block->byteSize;
  out->bits = out->firstScanLine = pixels;
  out->palette.assign(palette, palette + block->paletteCount);
  out->stride = block->stride;
  out->bitsPerPixel = block->bitsPerPixel;
  out->surfaceKind = block->surfaceKind;
  out->topDown = 1;
  // A pattern is a few pixels repeated: JPEG would blur a hatch's lines and
  // take more bytes than Flate.
  out->userValue = 1;
  return true;
}

bool RealizeBrush(BRUSHOBJ* brush, SURFOBJ* target, SURFOBJ* pattern, SURFOBJ*, XLATEOBJ* translation,
                  u32 hatch) {
  if (hatch < HS_DDI_MAX) return RealizeHatchBrush(brush, target, pattern, translation);
  if (!brush || !pattern || !pattern->pvBits) return false;
  // A 16-bit pattern is held as 24 bits: the output layer paints no 16-bit
  // pictures.
  TrueColorSurface trueColor;
  // The 24-bit copy is declared outside this branch because pattern points at its surface until
  // the capture below is done.
  if (pattern->iBitmapFormat == BMF_16BPP) {
    if (!trueColor.Convert(pattern, translation)) return false;
    pattern = trueColor.Surface();
    translation = nullptr;  // the copy's colours are the device's
  }
  BitmapRecord captured;
  if (!CaptureSurface(pattern, translation, &captured)) return false;
  return StoreInNewBlock(brush, captured);
}

bool RealizeHatchBrush(BRUSHOBJ* brush, SURFOBJ* target, SURFOBJ* pattern, XLATEOBJ* translation) {
  if (!brush || !target || !pattern || !translation) return false;
  ULONG entries[2] = {0, 0};
  // Both colours are needed, so a translation that does not yield exactly two entries fails the
  // realization.
  if (XLATEOBJ_cGetPalette(translation, XO_SRCPALETTE, 2, entries) != 2) return false;
  const u32 background = XLATEOBJ_iXlate(translation, entries[0]);
  const u32 foreground = XLATEOBJ_iXlate(translation, entries[1]);
  BitmapRecord hatch;
  // The loop below reads one bit per pixel straight from the rows, so any other depth or kind of
  // surface is refused.
  if (!CaptureSurface(pattern, translation, &hatch) || hatch.bitsPerPixel != 1 ||
      hatch.surfaceKind != kSurfacePlainBitmap || !hatch.bits) {
    return false;
  }
  // Device colours hold red in the low byte; the pixels are blue, green, red.
  const u64 stride = PaddedStride(24, hatch.width);
  // Keeps the pixel size within 32 bits, with room for the header, before the vector is allocated
  // and byteSize is cast.
  if (stride * static_cast<u64>(hatch.height) > 0xFFFFFFFFu - kHeaderBytes) return false;
  std::vector<u8> pixels(static_cast<size_t>(stride * static_cast<u64>(hatch.height)));
  for (i32 y = 0; y < hatch.height; ++y) {
    // The product is signed and 64 bits wide, so a negative stride steps backwards from the first
    // scan line.
    const u8* row = hatch.firstScanLine + static_cast<i64>(y) * hatch.stride;
    u8* to = pixels.data() + static_cast<u64>(y) * stride;
    for (i32 x = 0; x < hatch.width; ++x) {
      // The leftmost pixel is the highest bit: x = 10 reads byte 1, bit 5. A set bit takes the
      // foreground.
      const u32 colour = (row[x / 8] >> (7 - x % 8)) & 1 ? foreground : background;
      to[3 * x] = static_cast<u8>(colour >> 16);
      to[3 * x + 1] = static_cast<u8>(colour >> 8);
      to[3 * x + 2] = static_cast<u8>(colour);
    }
  }
  BitmapRecord result;
  result.width = hatch.width;
  result.height = hatch.height;
  result.byteSize = static_cast<u32>(pixels.size());
  // The record only borrows the vector's memory; the store below copies it before the vector is
  // destroyed.
  result.bits = result.firstScanLine = pixels.data();
  result.stride = static_cast<i32>(stride);
  result.bitsPerPixel = 24;
  result.surfaceKind = hatch.surfaceKind;
  result.topDown = 1;
  return StoreInNewBlock(brush, result);
}

bool GetBrushFill(BRUSHOBJ* brush, POINTL* origin, BrushFill* out) {
  if (!brush || !origin || !out) return false;
  *out = BrushFill();
  // GDI sets iSolidColor to 0xFFFFFFFF for a brush that is not solid.
  if (brush->iSolidColor != 0xFFFFFFFFu) {
    out->kind = kFillSolid;
    // The device colour has red in its low byte and the fill has it in the high one, so pure red
    // 0x0000FF becomes 0xFF0000.
    out->colour = SwapRedBlue(BRUSHOBJ_ulGetBrushColor(brush)) & 0xFFFFFF;
    return true;
  }
  // BRUSHOBJ_pvGetRbrush makes GDI call the driver's realization when the brush has no block yet,
  // so this line can lead back into RealizeBrush.
  void* block = brush->pvRbrush ? brush->pvRbrush : BRUSHOBJ_pvGetRbrush(brush);
  if (!block || !LoadRealizedBrush(static_cast<const RealizedBrush*>(block), &out->pattern)) return false;
  out->kind = kFillPattern;
  out->originX = origin->x;
  out->originY = origin->y;
  return true;
}
