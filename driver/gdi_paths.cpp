#include "driver/gdi_paths.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "driver/job_output.h"

namespace {

// More points than a 32-bit byte count of 8-byte points can hold.
constexpr ULONG kMaxBatchPoints = 0x1FFFFFFF;

// GDI's joins and caps as PDF's.
u32 PdfLineJoin(ULONG join) {
  switch (join) {
    case JOIN_ROUND: return 1;
    case JOIN_BEVEL: return 2;
    default: return 0;  // JOIN_MITER
  }
}

u32 PdfLineCap(ULONG cap) {
  switch (cap) {
    case ENDCAP_ROUND: return 1;
    case ENDCAP_SQUARE: return 2;
    default: return 0;  // ENDCAP_BUTT
  }
}

u32 FloatBits(f32 value) {
  u32 bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// How a geometric line's world transform acts on it. One that stretches
// every direction alike (a scale, perhaps turned or mirrored) scales width
// and dashes by its stretch; one that stretches some directions more than
// others is kept as the line's pen transform, width and dashes in world
// units. Without a transform that can be read, width and dashes stay as
// they are; one that flattens everything scales them by its stretch along x.
struct PenStretch {
  f32 scale = 1;
  std::array<f32, 4> transform = {1, 0, 0, 1};
};

PenStretch ReadPenStretch(XFORMOBJ* transform) {
  PenStretch out;
  XFORML m{};
  if (!transform || XFORMOBJ_iGetXform(transform, &m) == DDI_ERROR) return out;
  // The images of the x and the y unit vector: alike in length and at right
  // angles for a transform that stretches every direction alike.
  const f32 xLength = std::hypot(m.eM11, m.eM12), yLength = std::hypot(m.eM21, m.eM22);
  if (!std::isfinite(xLength) || !std::isfinite(yLength)) return out;
  const f32 determinant = m.eM11 * m.eM22 - m.eM12 * m.eM21;
  const f32 tolerance = 1e-4f * std::max(xLength, yLength);
  const f32 dot = m.eM11 * m.eM21 + m.eM12 * m.eM22;
  const bool alike =
      std::fabs(xLength - yLength) <= tolerance && std::fabs(dot) <= tolerance * std::max(xLength, yLength);
  if (alike || !std::isfinite(determinant) || determinant == 0) {
    out.scale = xLength;
  } else {
    out.transform = {m.eM11, m.eM12, m.eM21, m.eM22};
  }
  return out;
}

// The path's points are 28.4 whatever its all-integers flag says.
bool ReadFigures(PATHOBJ* path, PathRecord* out) {
  if (!path) return false;
  out->pointMode = path->fl & ~PO_ALL_INTEGERS;
  return EnumeratePath(path, &out->figures);
}

}  // namespace

bool EnumeratePath(PATHOBJ* path, std::vector<PathFigure>* out) {
  if (!out) return false;
  out->clear();
  if (!path) return false;
  PATHOBJ_vEnumStart(path);
  BOOL more;
  do {
    PATHDATA data{};
    more = PATHOBJ_bEnum(path, &data);
    if (data.count > kMaxBatchPoints || (data.count && !data.pptfx)) return false;
    PathFigure figure;
    figure.flags = data.flags;
    figure.points.resize(data.count);
    for (ULONG i = 0; i < data.count; ++i) {
      figure.points[i] = {static_cast<u32>(data.pptfx[i].x), static_cast<u32>(data.pptfx[i].y)};
    }
    out->push_back(std::move(figure));
  } while (more);
  return true;
}

bool GetClipPath(CLIPOBJ* clip, ClipShape* out) {
  if (!out) return false;
  *out = ClipShape();
  out->fillRule = kFillEvenOdd;
  if (!clip) return true;
  switch (clip->iDComplexity) {
    case DC_TRIVIAL:
      return true;
    case DC_RECT:
      out->kind = kClipRectangles;
      out->pointMode = kPointModeInteger;
      out->rects = {clip->rclBounds};
      return true;
    case DC_COMPLEX: {
      if (clip->iFComplexity != FC_RECT4 && clip->iFComplexity != FC_COMPLEX) return false;
      PATHOBJ* outline = CLIPOBJ_ppoGetPath(clip);
      if (!outline) return false;
      out->kind = kClipPath;
      // A region's outline is in 28.4 like every path; its all-integers
      // flag only says that no point has a fraction.
      out->pointMode = outline->fl & ~PO_ALL_INTEGERS;
      const bool read = EnumeratePath(outline, &out->figures);
      EngDeletePath(outline);
      return read;
    }
    default:
      return false;
  }
}

bool GetStrokeAttributes(PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* transform, BRUSHOBJ* brush,
                         LINEATTRS* line, PathRecord* out) {
  if (!out) return false;
  out->paintMode = kPaintStroke;
  out->fillRule = kFillNonZero;
  if (!GetClipPath(clip, &out->clip)) return false;
  out->strokeColour = !brush || brush->iSolidColor == 0xFFFFFFFFu ? 0 : SwapRedBlue(BRUSHOBJ_ulGetBrushColor(brush));
  if (!line) return false;
  const bool geometric = (line->fl & LA_GEOMETRIC) != 0;
  // A geometric line is measured in world units: its width and dashes
  // stretch with the world transform.
  const PenStretch stretch = geometric ? ReadPenStretch(transform) : PenStretch();
  const f32 scale = stretch.scale;
  LineAttributes& attributes = out->line;
  attributes.penTransform = stretch.transform;
  attributes.flags = line->fl;
  attributes.join = PdfLineJoin(line->iJoin);
  attributes.cap = PdfLineCap(line->iEndCap);
  attributes.width = geometric ? line->elWidth.e * scale : static_cast<f32>(line->elWidth.l);
  attributes.miterLimit = line->eMiterLimit;
  attributes.styles.clear();
  if (line->pstyle) {
    attributes.styles.reserve(line->cstyle);
    for (ULONG i = 0; i < line->cstyle; ++i) {
      const FLOAT_LONG& style = line->pstyle[i];
      attributes.styles.push_back(geometric ? FloatBits(style.e * scale) : static_cast<u32>(style.l));
    }
  }
  return ReadFigures(path, out);
}

bool GetFillAttributes(PATHOBJ* path, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brushOrigin, FLONG options,
                       JobOutput* output, PathRecord* out) {
  if (!out) return false;
  out->paintMode = kPaintFill;
  out->fillRule = (options & FP_WINDINGMODE) ? kFillNonZero : (options & FP_ALTERNATEMODE) ? kFillEvenOdd : kFillNonZero;
  if (!GetClipPath(clip, &out->clip)) return false;
  if (!brush || !brushOrigin) return false;
  if (brush->iSolidColor != 0xFFFFFFFFu) {
    out->fillKind = kFillSolid;
    out->fillColour = SwapRedBlue(BRUSHOBJ_ulGetBrushColor(brush));
  } else {
    BrushFill fill;
    if (!output || !output->GetBrushFill(brush, brushOrigin, &fill)) return false;
    out->fillKind = fill.kind;
    out->fillColour = fill.colour;
    out->pattern = fill.pattern;
  }
  out->brushOriginX = brushOrigin->x;
  out->brushOriginY = brushOrigin->y;
  return ReadFigures(path, out);
}
