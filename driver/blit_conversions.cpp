#include "driver/blit_conversions.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "driver/job_drawing_state.h"
#include "driver/job_output.h"
#include "driver/surface_capture.h"

namespace {

constexpr u32 kRopBlackness = 0x0000;
constexpr u32 kRopDstInvert = 0x5555;
constexpr u32 kRopPatCopy = 0xF0F0;
constexpr u32 kRopSrcCopy = 0xCCCC;
constexpr u32 kRopWhiteness = 0xFFFF;
constexpr u32 kPatternBrush = 0xFFFFFFFFu;  // iSolidColor of a hatch or pattern brush

// --- Pictures of the driver's own -------------------------------------------------------------

// Replaces the image's bitmap; owned bits (from malloc) are freed with the
// image.
void AdoptBitmap(PendingImage* image, BitmapRecord bitmap, bool owned) {
  if (image->ownsBits) std::free(image->bitmap.bits);
  image->bitmap = std::move(bitmap);
  image->ownsBits = owned ? 1 : 0;
}

// A new top-down bitmap with padded rows like from, w x h pixels of bpp bits
// (zeroed, from malloc); false when it cannot be made.
bool NewBitmap(const BitmapRecord& from, i32 w, i32 h, u32 bpp, BitmapRecord* out) {
  if (w <= 0 || h <= 0) return false;
  const u64 stride = PaddedStride(bpp, w);
  const u64 size = stride * static_cast<u64>(h);
  if (size > 0xFFFFFFFFu) return false;
  u8* bits = static_cast<u8*>(std::calloc(static_cast<size_t>(size), 1));
  if (!bits) return false;
  *out = BitmapRecord();
  out->width = w;
  out->height = h;
  out->byteSize = static_cast<u32>(size);
  out->bits = out->firstScanLine = bits;
  out->palette = from.palette;
  out->stride = static_cast<i32>(stride);
  out->bitsPerPixel = bpp;
  out->userValue = from.userValue;
  out->surfaceKind = kSurfacePlainBitmap;
  out->topDown = 1;
  out->hasAlpha = from.hasAlpha;
  out->isMask = from.isMask;
  return true;
}

// The image's source part as a picture of its own, mirrored as asked; its
// source rectangle is then the whole copy.
bool CopySourcePart(PendingImage* image, bool mirrorX, bool mirrorY) {
  const BitmapRecord& from = image->bitmap;
  BitmapRecord copy;
  if (!BitmapPartInside(from, image->srcX, image->srcY, image->srcWidth, image->srcHeight) ||
      !NewBitmap(from, image->srcWidth, image->srcHeight, from.bitsPerPixel, &copy)) {
    return false;
  }
  CopyBitmapPart(from, image->srcX, image->srcY, image->srcWidth, image->srcHeight, copy.bits,
                 static_cast<u64>(copy.stride), mirrorX, mirrorY);
  AdoptBitmap(image, std::move(copy), true);
  image->srcX = image->srcY = 0;
  return true;
}

// --- Brush blits ----------------------------------------------------------------------------

// The rectangle of a brush blit or fill, drawn (or taken as the shape of a
// held idiom) at once.
void DrawRectangle(JobDrawingState* job, const BlitArguments& blit, BRUSHOBJ* brush, u32 colour,
                   const ClipShape& clip) {
  PathRecord path;
  if (MakeRectPathRecord(job->Output(), brush, blit.brushOrigin, *blit.targetRect, blit.clip ? &clip : nullptr,
                         colour, &path)) {
    TranslatePathDrawing(job, kDrawBitBlt, &path);
  }
}

// PATCOPY, PATINVERT, DSTINVERT and 0xA0A0.
bool ConvertBrushBlit(JobDrawingState* job, const BlitArguments& blit, PendingImage* out) {
  if (!blit.brush) return false;
  const u32 rop = blit.rop4;
  if (blit.brush->iSolidColor == kPatternBrush) {
    // A pattern is painted as a path (for 0xA0A0: the shape of a held
    // PATINVERT); it cannot be held as a PATINVERT of its own.
    if (rop == kRopPatCopy || rop == kRopPatAnd) DrawRectangle(job, blit, blit.brush, 0, out->clip);
    return false;
  }
  switch (rop) {
    case kRopPatInvert:  // the recogniser holds the brush
      return true;
    case kRopPatCopy:
      DrawRectangle(job, blit, blit.brush, 0, out->clip);
      return false;
    case kRopPatAnd:
      // With a solid brush it means nothing on its own: dropped, and a
      // PATINVERT sequence it belongs to goes on.
      if (job->GetRopState() == RopState::kPatInvertPatAnd) job->AcceptDroppedRecord();
      return false;
    default:
      return false;  // DSTINVERT: a raster operation on the page only, nothing to draw
  }
}

// --- The shape of a held image ----------------------------------------------------------------

// A point value of a figure in device pixels, by the point mode.
double PointValue(u32 value, u32 pointMode) {
  if (pointMode & kPointModeInteger) return static_cast<double>(static_cast<i32>(value));
  if (pointMode & kPointModeFloat) return static_cast<double>(std::bit_cast<f32>(value));
  return static_cast<double>(static_cast<i32>(value)) / 16.0;  // 28.4
}

// Narrows *cut (and marks *limited) to the bounds of a clip shape; an empty
// shape clips nothing.
void CutToClip(const ClipShape& clip, RECTL* cut, bool* limited) {
  if (clip.IsEmpty()) return;
  double left = 0, top = 0, right = 0, bottom = 0;
  bool any = false;
  auto unite = [&](double l, double t, double r, double b) {
    if (!any) left = l, top = t, right = r, bottom = b, any = true;
    left = std::min(left, l), top = std::min(top, t), right = std::max(right, r), bottom = std::max(bottom, b);
  };
  if (clip.kind == kClipRectangles) {
    for (const RECTL& r : clip.rects) {
      unite(std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
            std::max(r.top, r.bottom));
    }
  } else {
    for (const PathFigure& figure : clip.figures) {
      for (const RecordPoint& p : figure.points) {
        const double x = PointValue(p.x, clip.pointMode), y = PointValue(p.y, clip.pointMode);
        unite(x, y, x, y);
      }
    }
  }
  if (!any || !std::isfinite(left + top + right + bottom)) return;
  auto pixel = [](double v) { return static_cast<i32>(std::clamp(v, -2147483648.0, 2147483647.0)); };
  const RECTL bounds{pixel(std::floor(left)), pixel(std::floor(top)), pixel(std::ceil(right)),
                     pixel(std::ceil(bottom))};
  if (!*limited) {
    *cut = bounds;
    *limited = true;
    return;
  }
  cut->left = std::max(cut->left, bounds.left);
  cut->top = std::max(cut->top, bounds.top);
  cut->right = std::min(cut->right, bounds.right);
  cut->bottom = std::min(cut->bottom, bounds.bottom);
}

// The image's destination cut to a rectangle, its source with it; false when
// nothing is left.
bool CutDestination(PendingImage* image, const RECTL& cut) {
  const i64 left = std::max<i64>(image->dstX, cut.left);
  const i64 top = std::max<i64>(image->dstY, cut.top);
  const i64 right = std::min<i64>(i64{image->dstX} + image->dstWidth, cut.right);
  const i64 bottom = std::min<i64>(i64{image->dstY} + image->dstHeight, cut.bottom);
  if (left >= right || top >= bottom || image->dstWidth <= 0 || image->dstHeight <= 0) return false;
  // Source pixels per destination pixel, as the picture is stretched.
  auto scaled = [](i64 d, i32 from, i32 to) { return static_cast<i32>(d * from / to); };
  const i32 x0 = scaled(left - image->dstX, image->srcWidth, image->dstWidth);
  const i32 y0 = scaled(top - image->dstY, image->srcHeight, image->dstHeight);
  const i32 x1 = scaled(right - image->dstX, image->srcWidth, image->dstWidth);
  const i32 y1 = scaled(bottom - image->dstY, image->srcHeight, image->dstHeight);
  if (x1 <= x0 || y1 <= y0) return false;
  image->srcX += x0;
  image->srcY += y0;
  image->srcWidth = x1 - x0;
  image->srcHeight = y1 - y0;
  image->dstX = static_cast<i32>(left);
  image->dstY = static_cast<i32>(top);
  image->dstWidth = static_cast<i32>(right - left);
  image->dstHeight = static_cast<i32>(bottom - top);
  return true;
}

// Pixel (x, y) of a bitmap of up to 8 bits per pixel.
u32 IndexAt(const BitmapRecord& bitmap, i32 x, i32 y) {
  const u8* row = bitmap.firstScanLine + static_cast<i64>(y) * bitmap.stride;
  const u32 bpp = bitmap.bitsPerPixel;
  const u32 perByte = 8 / bpp;
  return (row[static_cast<u32>(x) / perByte] >> ((perByte - 1 - static_cast<u32>(x) % perByte) * bpp)) &
         ((1u << bpp) - 1);
}

// A 1-bit pattern as the image's mask, repeated over its source size.
bool MaskFromPattern(const BitmapRecord& pattern, PendingImage* image) {
  if (!BitmapRowsInside(pattern)) return false;
  if (image->srcWidth == pattern.width && image->srcHeight == pattern.height) {
    AdoptBitmap(image, pattern, false);
  } else {
    BitmapRecord tiled;
    if (!NewBitmap(pattern, image->srcWidth, image->srcHeight, 1, &tiled)) return false;
    tiled.surfaceKind = pattern.surfaceKind;
    for (i32 y = 0; y < tiled.height; ++y) {
      u8* row = tiled.bits + static_cast<i64>(y) * tiled.stride;
      for (i32 x = 0; x < tiled.width; ++x) {
        if (IndexAt(pattern, x % pattern.width, y % pattern.height)) row[x / 8] |= static_cast<u8>(0x80 >> (x % 8));
      }
    }
    AdoptBitmap(image, std::move(tiled), true);
  }
  image->srcX = image->srcY = 0;
  image->bitmap.isMask = 1;
  return true;
}

// The image's pixels, opaque where the 4- or 8-bit pattern is black and
// transparent elsewhere, as a 32-bit picture with alpha.
bool AlphaFromPattern(const BitmapRecord& pattern, PendingImage* image) {
  const BitmapRecord& from = image->bitmap;
  if (from.bitsPerPixel != 24 && from.bitsPerPixel != 32) return true;  // no colours to keep: unchanged
  if (!BitmapRowsInside(pattern) ||
      !BitmapPartInside(from, image->srcX, image->srcY, image->srcWidth, image->srcHeight)) {
    return false;
  }
  BitmapRecord picture;
  if (!NewBitmap(from, image->srcWidth, image->srcHeight, 32, &picture)) return false;
  picture.palette.clear();
  picture.hasAlpha = 1;
  picture.isMask = 0;
  const u32 bytes = from.bitsPerPixel / 8;
  for (i32 y = 0; y < picture.height; ++y) {
    const u8* in = from.firstScanLine + static_cast<i64>(image->srcY + y) * from.stride;
    u8* out = picture.bits + static_cast<i64>(y) * picture.stride;
    for (i32 x = 0; x < picture.width; ++x) {
      const u32 index = IndexAt(pattern, x % pattern.width, y % pattern.height);
      const u32 colour = index < pattern.palette.size() ? pattern.palette[index] & 0xFFFFFF : 0;
      std::memcpy(out + 4 * x, in + static_cast<u64>(image->srcX + x) * bytes, 3);
      out[4 * x + 3] = colour == 0 ? 255 : 0;
    }
  }
  AdoptBitmap(image, std::move(picture), true);
  image->srcX = image->srcY = 0;
  return true;
}

}  // namespace

bool IsHandledRop(u32 rop4) {
  switch (rop4) {
    case kRopBlackness: case kRopDstInvert: case kRopPatInvert: case kRopSrcInvert: case kRopSrcAnd:
    case kRopPatAnd: case kRopBrushWhereBlack: case kRopSrcCopy: case kRopSrcPaint: case kRopPatCopy:
    case kRopWhiteness:
      return true;
    default:
      return false;
  }
}

bool ConvertBlitBitmap(JobDrawingState* job, const BlitArguments& blit, PendingImage* out) {
  if (!job || !out || !blit.targetRect) return false;
  JobOutput* output = job->Output();
  out->Reset();
  if (!output->GetClipPath(blit.clip, &out->clip) || !IsHandledRop(blit.rop4)) return false;
  switch (blit.rop4) {
    case kRopDstInvert: case kRopPatInvert: case kRopPatAnd: case kRopPatCopy:
      return ConvertBrushBlit(job, blit, out);
    case kRopBlackness: case kRopWhiteness:
      DrawRectangle(job, blit, nullptr, blit.rop4 == kRopBlackness ? 0x000000 : 0xFFFFFF, out->clip);
      return false;
    default:
      break;
  }
  // SRCCOPY, SRCPAINT, SRCAND, SRCINVERT and 0xB8B8 need the source.
  if (!blit.source || !output->CaptureSurface(blit.source, blit.translation, &out->bitmap)) return false;
  const RECTL& r = *blit.targetRect;
  if (blit.sourcePoint && out->bitmap.surfaceKind == kSurfacePlainBitmap) {
    out->srcX = blit.sourcePoint->x;
    out->srcY = blit.sourcePoint->y;
  } else {
    out->srcX = r.left;
    out->srcY = r.top;
    out->bitmap.surfaceKind = kSurfacePlainBitmap;
  }
  out->srcWidth = out->dstWidth = r.right - r.left;
  out->srcHeight = out->dstHeight = r.bottom - r.top;
  out->dstX = r.left;
  out->dstY = r.top;
  return true;
}

bool ConvertStretchBitmap(JobDrawingState* job, SURFOBJ* source, CLIPOBJ* clip, XLATEOBJ* translation,
                          const RECTL& target, const RECTL& sourceRect, PendingImage* out) {
  if (!job || !out || !source) return false;
  JobOutput* output = job->Output();
  out->Reset();
  if (!output->GetClipPath(clip, &out->clip) || !output->CaptureSurface(source, translation, &out->bitmap)) {
    return false;
  }
  out->srcX = sourceRect.left;
  out->srcY = sourceRect.top;
  out->srcWidth = sourceRect.right - sourceRect.left;
  out->srcHeight = sourceRect.bottom - sourceRect.top;
  out->dstX = std::min(target.left, target.right);
  out->dstY = std::min(target.top, target.bottom);
  const i64 dstWidth = std::abs(i64{target.right} - target.left);
  const i64 dstHeight = std::abs(i64{target.bottom} - target.top);
  if (out->srcWidth <= 0 || out->srcHeight <= 0 || dstWidth == 0 || dstHeight == 0 || dstWidth > INT32_MAX ||
      dstHeight > INT32_MAX) {
    return false;
  }
  out->dstWidth = static_cast<i32>(dstWidth);
  out->dstHeight = static_cast<i32>(dstHeight);
  const bool mirrorX = target.left > target.right, mirrorY = target.top > target.bottom;
  if ((mirrorX || mirrorY) && !CopySourcePart(out, mirrorX, mirrorY)) return false;
  const u32 bpp = out->bitmap.bitsPerPixel;
  if (bpp == 24 || bpp == 32) {
    // Stretched far enough that JPEG's blocks would show: written losslessly.
    const bool thinLine = (out->srcWidth == 1 && out->dstWidth > 1) || (out->srcHeight == 1 && out->dstHeight > 1);
    const bool enlarged = out->dstWidth / out->srcWidth >= 6 && out->dstHeight / out->srcHeight >= 6;
    if (thinLine || enlarged) out->bitmap.userValue = 1;
  }
  return true;
}

bool ConvertCopyBitsBitmap(JobDrawingState* job, SURFOBJ* source, CLIPOBJ* clip, XLATEOBJ* translation,
                           const RECTL& target, const POINTL& sourcePoint, PendingImage* out) {
  if (!job || !out || !source) return false;
  JobOutput* output = job->Output();
  out->Reset();
  if (!output->GetClipPath(clip, &out->clip) || !output->CaptureSurface(source, translation, &out->bitmap) ||
      out->bitmap.surfaceKind != kSurfacePlainBitmap || !out->bitmap.bits || !out->bitmap.firstScanLine) {
    return false;
  }
  out->srcX = sourcePoint.x;
  out->srcY = sourcePoint.y;
  out->srcWidth = out->dstWidth = target.right - target.left;
  out->srcHeight = out->dstHeight = target.bottom - target.top;
  out->dstX = target.left;
  out->dstY = target.top;
  return true;
}

bool ReadPageBack(SURFOBJ* target, CLIPOBJ* clip, const RECTL& rect) {
  BitmapRecord bitmap;
  if (!target || !CaptureSurface(target, nullptr, &bitmap) || bitmap.surfaceKind != kSurfacePlainBitmap ||
      (bitmap.bitsPerPixel != 24 && bitmap.bitsPerPixel != 32) || !BitmapRowsInside(bitmap)) {
    return false;
  }
  const u32 bytes = bitmap.bitsPerPixel / 8;
  // White as a copy of the 24-bit page writes it: 0x00FFFFFF.
  const u8 white[4] = {0xFF, 0xFF, 0xFF, 0x00};
  auto paint = [&](const RECTL& part) {
    const i64 left = std::max<i64>({rect.left, part.left, 0}), top = std::max<i64>({rect.top, part.top, 0});
    const i64 right = std::min<i64>({rect.right, part.right, bitmap.width});
    const i64 bottom = std::min<i64>({rect.bottom, part.bottom, bitmap.height});
    for (i64 y = top; y < bottom; ++y) {
      u8* row = bitmap.firstScanLine + y * bitmap.stride;
      for (i64 x = left; x < right; ++x) std::memcpy(row + x * bytes, white, bytes);
    }
  };
  if (!clip || clip->iDComplexity == DC_TRIVIAL) {
    paint(rect);
  } else if (clip->iDComplexity == DC_RECT) {
    paint(clip->rclBounds);
  } else if (clip->iDComplexity == DC_COMPLEX) {
    // A complex region: its rectangles, a batch at a time.
    struct {
      ULONG count;
      RECTL rects[16];
    } batch;
    CLIPOBJ_cEnumStart(clip, FALSE, CT_RECTANGLES, CD_ANY, 0);
    for (bool more = true; more;) {
      batch.count = 0;
      more = CLIPOBJ_bEnum(clip, sizeof batch, reinterpret_cast<ULONG*>(&batch)) != FALSE;
      for (ULONG i = 0; i < std::min<ULONG>(batch.count, 16); ++i) paint(batch.rects[i]);
    }
  }
  return true;
}

bool MakeRectPathRecord(JobOutput* output, BRUSHOBJ* brush, POINTL* brushOrigin, const RECTL& rect,
                        const ClipShape* clip, u32 colour, PathRecord* out) {
  if (!out) return false;
  *out = PathRecord();
  out->pointMode = kPointModeInteger;
  PathFigure figure;
  figure.flags = PD_BEGINSUBPATH | PD_ENDSUBPATH | PD_RESETSTYLE | PD_CLOSEFIGURE;
  auto point = [](i64 x, i64 y) {
    return RecordPoint{static_cast<u32>(static_cast<i32>(x)), static_cast<u32>(static_cast<i32>(y))};
  };
  figure.points = {point(i64{rect.left} - 1, i64{rect.top} - 1), point(rect.right, i64{rect.top} - 1),
                   point(rect.right, rect.bottom), point(i64{rect.left} - 1, rect.bottom)};
  out->figures.push_back(std::move(figure));
  out->line.width = 1.0f;
  out->line.miterLimit = 10.0f;
  out->paintMode = kPaintFill;
  out->fillRule = kFillEvenOdd;
  if (clip) out->clip = *clip;
  out->fillKind = kFillSolid;
  out->fillColour = colour;
  if (!brush) return true;
  POINTL origin = brushOrigin ? *brushOrigin : POINTL{0, 0};
  BrushFill fill;
  if (!output || !output->GetBrushFill(brush, &origin, &fill)) return false;
  out->fillKind = fill.kind;
  out->fillColour = fill.colour;
  out->pattern = std::move(fill.pattern);
  out->brushOriginX = fill.originX;
  out->brushOriginY = fill.originY;
  return true;
}

bool ApplyPathToPendingImage(const PathRecord* path, PendingImage* image) {
  if (!path || !image) return false;
  // The blit's own clip and the path's bound the picture; the path is its
  // clip from here on.
  RECTL cut{};
  bool limited = false;
  CutToClip(image->clip, &cut, &limited);
  CutToClip(path->clip, &cut, &limited);
  image->clip = ClipShape();
  image->clip.fillRule = path->fillRule;
  image->clip.kind = kClipPath;
  image->clip.pointMode = path->pointMode;
  image->clip.figures = path->figures;
  if (limited && !CutDestination(image, cut)) return false;
  const BitmapRecord& pattern = path->pattern;
  if (pattern.byteSize < 1 || !pattern.bits) return true;
  if (pattern.bitsPerPixel == 1) return MaskFromPattern(pattern, image);
  if ((pattern.bitsPerPixel == 4 || pattern.bitsPerPixel == 8) && !pattern.palette.empty()) {
    return AlphaFromPattern(pattern, image);
  }
  return true;
}
