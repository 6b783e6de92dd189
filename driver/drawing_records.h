// The driver's drawing vocabulary: the records that the DDI translation fills
// from GDI's objects and the output layer draws (pdf_output.h). They are plain
// structures owned by whoever fills them; every vector owns its storage.
// Colours are 0x00RRGGBB, made from GDI's device colours by SwapRedBlue.
// Coordinates are device pixels of the page's surface.
//
// Pointers into GDI's objects (the bits of a captured surface, the strings of
// a font) are valid only during the DDI call that filled the record. A record
// kept past its call is a copy that owns what it points to (PendingBlitSet
// copies pixels into its own buffers; CopyPathRecord copies a pattern's).
#pragma once

#include <array>
#include <utility>
#include <vector>

#include "common/vl_types.h"
#include "pdfdraw/path.h"  // the fill rules kFillNonZero and kFillEvenOdd
#include "winddi.h"

// GDI keeps colours as 0x00BBGGRR; the records hold 0x00RRGGBB. Bits 24-31
// stay as they are.
inline u32 SwapRedBlue(u32 colour) {
  return (colour & 0xFF00FF00u) | ((colour & 0xFFu) << 16) | ((colour >> 16) & 0xFFu);
}

// What kind of surface a bitmap was captured from.
enum SurfaceKind : u32 {
  kSurfacePlainBitmap = 1024,
  kSurfaceRle4 = 1025,
  kSurfaceRle8 = 1026,
  kSurfaceJpeg = 1027,
  kSurfacePng = 1028,
  kSurfaceDevice = 2048,
  kSurfaceDeviceBitmap = 2049,
  kSurfaceOther = 2050,
};

// A captured GDI surface. Row r of the picture (from the top) starts at
// firstScanLine + r * stride; stride is negative for bottom-up memory, whose
// first scan line is its last row in memory.
struct BitmapRecord {
  i32 width = 0;
  i32 height = 0;
  u32 byteSize = 0;
  u8* bits = nullptr;  // start of the pixel memory
  u8* firstScanLine = nullptr;
  std::vector<u32> palette;  // colours as GDI translated them
  i32 stride = 0;
  u32 bitsPerPixel = 0;  // 1, 4, 8, 16, 24 or 32
  u32 userValue = 0;     // 1 asks the image writer for lossless output
  u32 surfaceKind = 0;
  u8 topDown = 0;
  u8 hasAlpha = 0;
  u8 isMask = 0;
};

// Bytes that hold one row of width pixels.
inline u64 RowBytes(u32 bitsPerPixel, i32 width) {
  return (static_cast<u64>(bitsPerPixel) * static_cast<u64>(width < 0 ? 0 : width) + 7) / 8;
}
// The stride of rows padded to 32 bits, as the driver makes its own copies.
inline u64 PaddedStride(u32 bitsPerPixel, i32 width) {
  return (static_cast<u64>(bitsPerPixel) * static_cast<u64>(width < 0 ? 0 : width) + 31) / 32 * 4;
}
// True when every row of the bitmap lies inside its byteSize bytes from bits:
// a record that fails this is never read.
bool BitmapRowsInside(const BitmapRecord& bitmap);
// True when the w x h part at (x, y) is not empty, lies inside the bitmap's
// width and height, and every row of the bitmap can be read.
bool BitmapPartInside(const BitmapRecord& bitmap, i32 x, i32 y, i32 w, i32 h);
// Copies the w x h part at (x, y) of the bitmap (BitmapPartInside), top row
// first, into rows of outStride bytes; mirrorX and mirrorY reverse its
// columns and rows. Pixels of a byte and more are copied bytewise, 1- and
// 4-bit pixels one by one, so a part that starts inside a byte keeps its
// pixels in place; the bits of a row past the part are left as they are.
void CopyBitmapPart(const BitmapRecord& bitmap, i32 x, i32 y, i32 w, i32 h, u8* out, u64 outStride,
                    bool mirrorX = false, bool mirrorY = false);

// One value pair of a figure; what the two words mean is the point mode of
// the record that holds the figure.
struct RecordPoint {
  u32 x = 0;
  u32 y = 0;
  bool operator==(const RecordPoint&) const = default;
};

// Point modes: otherwise the values are GDI's 28.4 fixed point.
constexpr u32 kPointModeInteger = 1u << 2;
constexpr u32 kPointModeFloat = 1u << 31;

// One sub-path: the PATHDATA flags (PD_BEGINSUBPATH ... PD_BEZIERS) and its
// points.
struct PathFigure {
  u32 flags = 0;
  std::vector<RecordPoint> points;
  bool operator==(const PathFigure&) const = default;
};

// Clip kinds; an empty shape has no rectangles and no figures.
constexpr u32 kClipRectangles = 0;
constexpr u32 kClipPath = 1;

struct ClipShape {
  u32 fillRule = kFillNonZero;
  u32 kind = kClipRectangles;
  std::vector<RECTL> rects;
  u32 pointMode = 0;
  std::vector<PathFigure> figures;

  bool IsEmpty() const { return rects.empty() && figures.empty(); }
};

// The fill of a brush: a solid colour or a pattern bitmap (the realized
// brush's pixels) placed at the brush origin.
constexpr u32 kFillSolid = 0;
constexpr u32 kFillPattern = 1;

struct BrushFill {
  u32 kind = kFillSolid;
  u32 colour = 0;
  BitmapRecord pattern;
  i32 originX = 0;
  i32 originY = 0;
};

// An image to draw: the part (source rectangle) of a bitmap placed on the
// destination rectangle, clipped. A 1-bit mask image is painted in colour.
// Move-only: bits it owns (allocated with malloc) are freed with it.
struct PendingImage {
  BitmapRecord bitmap;
  i32 srcX = 0, srcY = 0, srcWidth = 0, srcHeight = 0;
  i32 dstX = 0, dstY = 0, dstWidth = 0, dstHeight = 0;
  u32 colour = 0;
  ClipShape clip;
  u8 ownsBits = 0;

  PendingImage() = default;
  ~PendingImage() { Reset(); }
  PendingImage(PendingImage&& other) noexcept { *this = std::move(other); }
  PendingImage& operator=(PendingImage&& other) noexcept;
  PendingImage(const PendingImage&) = delete;
  PendingImage& operator=(const PendingImage&) = delete;

  // Frees owned bits and empties the record.
  void Reset();
  bool HasBitmap() const { return bitmap.bits != nullptr; }
};

// The same image without ownership of its bits (the original keeps them and
// must outlive the copy).
void CopyImageView(const PendingImage& from, PendingImage* to);

// Paint modes and line attributes of a path.
constexpr u32 kPaintStroke = 1;
constexpr u32 kPaintFill = 2;

struct LineAttributes {
  u32 flags = 0;  // bit 0: a geometric line
  u32 join = 0;   // PDF line join
  u32 cap = 0;    // PDF line cap
  f32 width = 0;
  f32 miterLimit = 10;
  // The dash array as GDI's 32-bit words: floats for a geometric line,
  // integers otherwise. Held by value, so a kept record does not point into
  // GDI's LINEATTRS.
  std::vector<u32> styles;
  // The world transform {eM11, eM12, eM21, eM22} of a geometric line that
  // it stretches more in some directions than in others: width and styles
  // are then in world units and the line is stroked through the transform,
  // so that each direction gets its own thickness. The identity for every
  // other line, whose width and styles are device pixels.
  std::array<f32, 4> penTransform = {1, 0, 0, 1};
};

// A path to stroke or fill; also the entry of the XOR fill stack.
struct PathRecord {
  u32 pointMode = 0;
  u32 strokeColour = 0;
  std::vector<PathFigure> figures;
  LineAttributes line;
  u32 paintMode = 0;
  u32 fillRule = kFillNonZero;
  ClipShape clip;
  u32 fillKind = kFillSolid;
  u32 fillColour = 0;
  BitmapRecord pattern;
  i32 brushOriginX = 0;
  i32 brushOriginY = 0;
  // The pattern's pixels when this record is a copy kept past its DDI call.
  std::vector<u8> patternPixels;
};

// A copy of a path record that owns its pattern's pixels.
void CopyPathRecord(const PathRecord& from, PathRecord* to);

// A run of text in one font. The text and the four names point into GDI's
// objects (valid during the call); the font program is GDI's too.
struct TextRecord {
  u32 glyphCount = 0;
  u8 glyphIndexText = 0;  // the text holds glyph indices, not characters
  u8 verticalFace = 0;
  const char16_t* text = nullptr;
  u8 simulatedBold = 0;
  u8 simulatedItalic = 0;
  const char16_t* familyName = nullptr;
  const char16_t* faceName = nullptr;
  const char16_t* styleName = nullptr;
  const char16_t* uniqueName = nullptr;
  f32 size = 0;  // device pixels
  f32 angle = 0;  // degrees
  f32 descent = 0;
  f32 maxAdvance = 0;
  const u8* fontProgram = nullptr;
  u32 fontProgramSize = 0;
  u32 colour = 0;
  f32 horizontalScale = 1;
  f32 verticalScale = 1;
  std::vector<f32> textX;
  std::vector<f32> textY;
  ClipShape clip;
  u32 embedRequest = 0;  // 1: the font is to be embedded
  std::vector<f32> deviceX;
  std::vector<f32> deviceY;
};
