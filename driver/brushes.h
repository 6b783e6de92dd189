// Brushes: what a fill or a blit paints with. A solid brush is its colour;
// a hatch or pattern brush is realized once (DrvRealizeBrush) into a block
// that GDI allocates for it and keeps with the brush, and every later use
// takes its pattern back from that block as a BitmapRecord, which the output
// layer paints as a tiling pattern.
//
// The block: a RealizedBrush header, then the pattern's pixels (top-down
// rows padded to 32 bits), then its palette (4 bytes an entry). A record
// taken from a block points at the block's pixels: it is valid as long as
// GDI keeps the brush.
//
// Hatch brushes become 24-bit patterns in the hatch's two colours; pattern
// brushes keep their depth and palette (GDI colours, as a capture gives
// them), but for 16-bit patterns, which are held as 24 bits. Patterns are
// written losslessly (their records' user value is 1).
#pragma once

#include "driver/drawing_records.h"

// The header of a realized brush's block.
struct RealizedBrush {
  u32 kind;  // 1: a pattern bitmap
  i32 width;
  i32 height;
  u32 byteSize;
  u8* bits;           // the pixels, right after this header
  u8* firstScanLine;  // bits: the rows are top-down
  u32 paletteCount;
  u32* palette;  // after the pixels, or null
  i32 stride;
  u32 bitsPerPixel;
  u32 surfaceKind;
  u8 topDown;
};

constexpr u32 kRealizedPattern = 1;

// The bytes of the block that holds the bitmap's pattern (the header, the
// pixels as top-down padded rows, the palette); 0 when the bitmap cannot be
// held (no readable rows, or a block larger than GDI can allocate).
u64 RealizedBrushSize(const BitmapRecord& bitmap);
// Fills a zeroed block of RealizedBrushSize(bitmap) bytes with the pattern.
bool StoreRealizedBrush(const BitmapRecord* bitmap, RealizedBrush* block);
// The block's pattern as a record pointing at the block's pixels, to be
// written losslessly; false for a block that is not a pattern this driver
// stored.
bool LoadRealizedBrush(const RealizedBrush* block, BitmapRecord* out);

// Realizes a brush into a block from BRUSHOBJ_pvAllocRbrush: hatch indexes
// below HS_DDI_MAX are hatch brushes, the rest pattern brushes.
bool RealizeBrush(BRUSHOBJ* brush, SURFOBJ* target, SURFOBJ* pattern, SURFOBJ* mask, XLATEOBJ* translation,
                  u32 hatch);
// A hatch brush: its 1-bit pattern in the translation's background (entry
// 0) and foreground (entry 1) colours, as an 8-bit-a-component bitmap.
bool RealizeHatchBrush(BRUSHOBJ* brush, SURFOBJ* target, SURFOBJ* pattern, XLATEOBJ* translation);

// What a brush paints: its colour (0x00RRGGBB), or its realized pattern
// placed at the brush origin. A solid brush is never realized.
bool GetBrushFill(BRUSHOBJ* brush, POINTL* origin, BrushFill* out);
