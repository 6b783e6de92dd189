#include "driver/ddi_text.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "driver/ddi_entries.h"
#include "driver/device_record.h"
#include "driver/driver_guard.h"
#include "driver/gdi_paths.h"
#include "driver/job_output.h"
#include "driver/output_emitters.h"

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;
constexpr u32 kNoSolidColour = 0xFFFFFFFFu;

// A name of the IFIMETRICS: it and its terminator lie inside the structure's
// cjThis bytes, or there is none.
const char16_t* IfiName(const IFIMETRICS* ifi, PTRDIFF offset) {
  if (offset < static_cast<PTRDIFF>(sizeof(IFIMETRICS)) || offset >= static_cast<PTRDIFF>(ifi->cjThis) ||
      offset % sizeof(char16_t) != 0)
    return nullptr;
  const auto* name = reinterpret_cast<const char16_t*>(reinterpret_cast<const u8*>(ifi) + offset);
  const size_t room = (ifi->cjThis - static_cast<size_t>(offset)) / sizeof(char16_t);
  for (size_t i = 0; i < room; ++i) {
    if (name[i] == 0) return name;
  }
  return nullptr;
}

}  // namespace

bool WantsEmbedding(const FontEmbedPolicy& policy, const char16_t* family) {
  const auto listed = [&] { return family && policy.families.count(family) != 0; };
  switch (policy.mode) {
    case 0: return true;
    case 1: return false;
    case 2: return listed();
    case 3: return !listed();
    default: return true;
  }
}

bool TranslateFontTransform(FONTOBJ* font, TextRecord* out) {
  if (!font) return false;
  out->simulatedBold = (font->flFontType & FO_SIM_BOLD) ? 1 : 0;
  out->simulatedItalic = (font->flFontType & FO_SIM_ITALIC) ? 1 : 0;
  out->verticalFace = (font->flFontType & FO_VERT_FACE) ? 1 : 0;
  const IFIMETRICS* ifi = FONTOBJ_pifi(font);
  if (!ifi) return false;
  out->familyName = IfiName(ifi, ifi->dpwszFamilyName);
  out->faceName = IfiName(ifi, ifi->dpwszFaceName);
  out->styleName = IfiName(ifi, ifi->dpwszStyleName);
  out->uniqueName = IfiName(ifi, ifi->dpwszUniqueName);
  out->horizontalScale = 1;
  out->verticalScale = 1;

  XFORML m{};
  const ULONG complexity = XFORMOBJ_iGetXform(FONTOBJ_pxoGetXform(font), &m);
  const bool readable = complexity != DDI_ERROR && std::isfinite(m.eM11) && std::isfinite(m.eM12) &&
                        std::isfinite(m.eM21) && std::isfinite(m.eM22);
  if (!readable) {
    out->size = 36;
    out->angle = 0;
  } else {
    const double sx = std::hypot(m.eM11, m.eM12), sy = std::hypot(m.eM21, m.eM22);
    if (sy > 0) out->horizontalScale = static_cast<f32>(sx / sy);
    out->size = static_cast<f32>(sy * ifi->fwdUnitsPerEm);
    out->angle = static_cast<f32>(std::atan2(m.eM12, m.eM11) / kDegree);
    out->descent = static_cast<f32>(std::abs(ifi->fwdWinDescender) * sy);
    out->maxAdvance = static_cast<f32>(ifi->fwdMaxCharInc * sx);
  }
  ULONG size = 0;
  out->fontProgram = static_cast<const u8*>(FONTOBJ_pvTrueTypeFontFile(font, &size));
  out->fontProgramSize = out->fontProgram ? size : 0;
  return true;
}

bool TranslateGlyphPositions(STROBJ* run, TextRecord* out) {
  if (!run) return false;
  const size_t glyphs = run->cGlyphs;
  // Fixed pitch: only the first position is given.
  const bool firstOnly = run->ulCharInc != 0;
  // The thread's room for the positions, kept from run to run; room for a
  // run of ordinary length at once, as a count that GDI's arrays do not
  // bear out reserves no more.
  thread_local std::vector<POINTL> given;
  given.clear();
  given.reserve(firstOnly ? 1 : std::min<size_t>(glyphs, 4096));
  size_t handedOut = 0;
  if (run->pgp) {
    handedOut = glyphs;
    for (size_t i = 0; i < glyphs && (i == 0 || !firstOnly); ++i) given.push_back(run->pgp[i].ptl);
  } else {
    STROBJ_vEnumStart(run);
    BOOL more;
    do {
      ULONG count = 0;
      GLYPHPOS* batch = nullptr;
      more = STROBJ_bEnum(run, &count, &batch);
      if (!batch || count == 0) break;
      for (ULONG i = 0; i < count && handedOut < glyphs; ++i, ++handedOut) {
        if (!firstOnly || handedOut == 0) given.push_back(batch[i].ptl);
      }
    } while (more && handedOut < glyphs);
  }
  const size_t n = std::min(handedOut, glyphs);
  out->glyphCount = static_cast<u32>(n);
  out->deviceX.resize(n);
  out->deviceY.resize(n);
  out->textX.resize(n);
  out->textY.resize(n);
  if (n == 0) return true;

  const bool vertical = (run->flAccel & SO_VERTICAL) != 0;
  const double step = (run->flAccel & SO_REVERSED) ? -static_cast<double>(run->ulCharInc)
                                                   : static_cast<double>(run->ulCharInc);
  const double x0 = given[0].x, y0 = given[0].y;
  const double r = TextDrawingAngle(out->angle) * kDegree;
  const double c = std::cos(r), s = std::sin(r);
  const double hs = out->horizontalScale, vs = out->verticalScale;
  for (size_t i = 0; i < n; ++i) {
    double x = firstOnly ? x0 + (vertical ? 0 : step * i) : given[i].x;
    double y = firstOnly ? y0 + (vertical ? step * i : 0) : given[i].y;
    if (run->flAccel & SO_HORIZONTAL) y = y0;
    if (vertical) x = x0;
    out->deviceX[i] = static_cast<f32>(x);
    out->deviceY[i] = static_cast<f32>(y);
    // Turned back by the angle the run is drawn at, in the run's scales (a
    // scale of 1 divides nothing).
    const double tx = x * c + y * s, ty = y * c - x * s;
    out->textX[i] = static_cast<f32>(hs == 1 ? tx : tx / hs);
    out->textY[i] = static_cast<f32>(vs == 1 ? ty : ty / vs);
  }
  return true;
}

bool TranslateTextOut(STROBJ* run, FONTOBJ* font, CLIPOBJ* clip, BRUSHOBJ* foreground,
                      const FontEmbedPolicy* policy, TextRecord* out) {
  if (clip && !GetClipPath(clip, &out->clip)) return false;
  if (!run || !foreground) return false;
  out->glyphCount = run->cGlyphs;
  out->glyphIndexText = (run->flAccel & SO_GLYPHINDEX_TEXTOUT) ? 1 : 0;
  out->text = reinterpret_cast<const char16_t*>(run->pwszOrg);
  if (!TranslateFontTransform(font, out)) return false;
  out->embedRequest = !policy || WantsEmbedding(*policy, out->familyName) ? 1 : 0;
  if (!TranslateGlyphPositions(run, out)) return false;
  // A pattern foreground draws the text in black.
  out->colour = foreground->iSolidColor != kNoSolidColour
                    ? SwapRedBlue(BRUSHOBJ_ulGetBrushColor(foreground)) & 0xFFFFFF
                    : 0;
  return true;
}

bool TranslateOpaqueRectangle(const RECTL& rect, BRUSHOBJ* brush, POINTL* brushOrigin,
                              const ClipShape& clip, JobOutput* output, PathRecord* out) {
  if (!brush || rect.right <= rect.left || rect.bottom <= rect.top) return false;
  out->paintMode = kPaintFill;
  out->fillRule = kFillNonZero;
  if (brush->iSolidColor != kNoSolidColour) {
    out->fillKind = kFillSolid;
    out->fillColour = SwapRedBlue(BRUSHOBJ_ulGetBrushColor(brush)) & 0xFFFFFF;
  } else {
    BrushFill fill;
    POINTL origin = brushOrigin ? *brushOrigin : POINTL{0, 0};
    if (!output || !output->GetBrushFill(brush, &origin, &fill)) return false;
    out->fillKind = fill.kind;
    out->fillColour = fill.colour;
    out->pattern = fill.pattern;
    out->brushOriginX = fill.originX;
    out->brushOriginY = fill.originY;
  }
  // The rectangle as a closed figure in 28.4 points (GDI's coordinates lie
  // well inside their range).
  const auto fix = [](LONG v) { return static_cast<u32>(static_cast<i32>(v) * 16); };
  PathFigure figure;
  figure.flags = PD_BEGINSUBPATH | PD_ENDSUBPATH | PD_CLOSEFIGURE;
  figure.points = {{fix(rect.left), fix(rect.top)},
                   {fix(rect.right), fix(rect.top)},
                   {fix(rect.right), fix(rect.bottom)},
                   {fix(rect.left), fix(rect.bottom)}};
  out->figures.push_back(std::move(figure));
  out->clip = clip;
  return true;
}

namespace {

// The record as a new one, its position vectors empty with their room kept.
void EmptyKeepingRoom(TextRecord* record) {
  std::vector<f32> room[4] = {std::move(record->textX), std::move(record->textY), std::move(record->deviceX),
                              std::move(record->deviceY)};
  *record = TextRecord();
  for (std::vector<f32>& v : room) v.clear();
  record->textX = std::move(room[0]);
  record->textY = std::move(room[1]);
  record->deviceX = std::move(room[2]);
  record->deviceY = std::move(room[3]);
}

}  // namespace

bool DrawTextOut(JobDrawingState* job, STROBJ* run, FONTOBJ* font, CLIPOBJ* clip, RECTL* opaque,
                 BRUSHOBJ* foreground, BRUSHOBJ* opaqueBrush, POINTL* brushOrigin) {
  if (!job) return false;
  const u32 none[3] = {0, 0, 0};
  job->Flush(kDrawTextOut, none);
  // One record for the thread's runs, emptied for each: its position
  // vectors keep their room.
  thread_local TextRecord text;
  EmptyKeepingRoom(&text);
  const bool hasText = TranslateTextOut(run, font, clip, foreground, job->GetEmbedPolicy(), &text);
  // The background is painted even when the run itself cannot be drawn.
  PathRecord background;
  ClipShape backgroundClip;
  const bool hasBackground =
      opaque && opaqueBrush && (hasText || GetClipPath(clip, &backgroundClip)) &&
      TranslateOpaqueRectangle(*opaque, opaqueBrush, brushOrigin, hasText ? text.clip : backgroundClip,
                               job->GetOutput(), &background);
  if (!hasText && !hasBackground) return false;
  return TranslateTextDrawing(job, kDrawTextOut, hasText ? &text : nullptr,
                              hasBackground ? &background : nullptr);
}

BOOL DrvTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL*, RECTL* prclOpaque,
                BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX) {
  return CallGuarded<BOOL>(FALSE, [&] {
    DeviceRecord* record = DeviceOf(pso);
    JobDrawingState* job = record ? record->job : nullptr;
    if (!job || !job->GetDocument()) return FALSE;
    // A run that cannot be drawn is not GDI's failure.
    DrawTextOut(job, pstro, pfo, pco, prclOpaque, pboFore, pboOpaque, pptlOrg);
    return TRUE;
  });
}
