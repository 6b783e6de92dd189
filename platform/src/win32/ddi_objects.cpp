// Engine services over the DDI objects the engine hands to a driver:
// brushes, colour translations, transforms, fonts, glyph runs and clip
// regions.
#include <algorithm>
#include <cstring>

#include "windows.h"
#include "winddi.h"
#include "ztp_ddi_engine.h"

namespace ztp_ddi {
namespace {

// The engine object behind a public pointer, or null when the pointer is
// not one of the engine's.
template <class Engine, class Public>
Engine* EngineOf(Public* object, uint32_t tag) {
  if (!object) return nullptr;
  Engine* engine = reinterpret_cast<Engine*>(object);
  return engine->tag == tag ? engine : nullptr;
}

ULONG SwapRedBlue(ULONG color) {
  return ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
}

// Largest block a driver may ask for a realised brush.
constexpr ULONG kMaxBrushBlock = 64u << 20;

}  // namespace
}  // namespace ztp_ddi

using namespace ztp_ddi;

// ---------------------------------------------------------------- brushes

PVOID BRUSHOBJ_pvAllocRbrush(BRUSHOBJ* pbo, ULONG cj) {
  EngineBrush* brush = EngineOf<EngineBrush>(pbo, kBrushTag);
  if (!brush || cj == 0 || cj > kMaxBrushBlock) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A second allocation during one realisation replaces the first block,
  // unless that block is already the brush's realisation.
  if (brush->block && brush->block != pbo->pvRbrush) std::free(brush->block);
  void* block = std::malloc(cj);
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    brush->block = nullptr;
    return nullptr;
  }
  brush->block = block;
  brush->blockSize = cj;
  return block;
}

PVOID BRUSHOBJ_pvGetRbrush(BRUSHOBJ* pbo) {
  if (!pbo) return nullptr;
  if (pbo->pvRbrush) return pbo->pvRbrush;
  EngineBrush* brush = EngineOf<EngineBrush>(pbo, kBrushTag);
  if (!brush || brush->realizeFailed || pbo->iSolidColor != 0xFFFFFFFFu) return nullptr;
  auto realize =
      reinterpret_cast<PFN_DrvRealizeBrush>(DeviceFunction(brush->device, INDEX_DrvRealizeBrush));
  if (!realize) return nullptr;
  ++brush->realizeCalls;
  void* before = brush->block;
  BOOL ok = realize(pbo, brush->target, brush->pattern, brush->mask, brush->xlate, brush->hatch);
  if (!ok || !brush->block || (before && brush->block == before)) {
    // A failed realisation keeps nothing; GDI then draws the brush itself.
    std::free(brush->block);
    brush->block = nullptr;
    brush->realizeFailed = true;
    return nullptr;
  }
  pbo->pvRbrush = brush->block;
  return pbo->pvRbrush;
}

ULONG BRUSHOBJ_ulGetBrushColor(BRUSHOBJ* pbo) {
  if (!pbo) return 0xFFFFFFFFu;
  return pbo->iSolidColor;
}

// ---------------------------------------------------------------- colour translation

ULONG XLATEOBJ_iXlate(XLATEOBJ* pxlo, ULONG iColor) {
  if (!pxlo || (pxlo->flXlate & XO_TRIVIAL)) return iColor;
  if ((pxlo->flXlate & XO_TABLE) && pxlo->pulXlate && iColor < pxlo->cEntries) {
    return pxlo->pulXlate[iColor];
  }
  EngineXlate* xlate = EngineOf<EngineXlate>(pxlo, kXlateTag);
  if (!xlate || xlate->sourceMode == PAL_INDEXED) return 0;
  ULONG color = iColor & 0xFFFFFF;
  return xlate->sourceMode == xlate->deviceMode ? color : SwapRedBlue(color);
}

ULONG XLATEOBJ_cGetPalette(XLATEOBJ* pxlo, ULONG iPal, ULONG cPal, ULONG* pPal) {
  EngineXlate* xlate = EngineOf<EngineXlate>(pxlo, kXlateTag);
  if (!xlate || (iPal != XO_SRCPALETTE && iPal != XO_DESTPALETTE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::vector<ULONG>* palette = iPal == XO_SRCPALETTE ? &xlate->sourcePalette : nullptr;
  const ULONG count = palette ? static_cast<ULONG>(palette->size()) : 0;
  if (!pPal) return count;
  const ULONG n = std::min(count, cPal);
  if (n) std::memcpy(pPal, palette->data(), n * sizeof(ULONG));
  return n;
}

ULONG* XLATEOBJ_piVector(XLATEOBJ* pxlo) {
  if (!pxlo || !(pxlo->flXlate & XO_TABLE)) return nullptr;
  return pxlo->pulXlate;
}

// ---------------------------------------------------------------- transforms and fonts

ULONG XFORMOBJ_iGetXform(XFORMOBJ* pxo, XFORML* pxform) {
  EngineXform* xform = EngineOf<EngineXform>(pxo, kXformTag);
  if (!xform || xform->fails) return DDI_ERROR;
  const XFORML& m = xform->matrix;
  if (pxform) *pxform = m;
  if (m.eM12 == 0 && m.eM21 == 0) {
    if (m.eM11 == 1 && m.eM22 == 1) return (m.eDx == 0 && m.eDy == 0) ? GX_IDENTITY : GX_OFFSET;
    return GX_SCALE;
  }
  return GX_GENERAL;
}

BOOL XFORMOBJ_bApplyXform(XFORMOBJ* pxo, ULONG iMode, ULONG cPoints, PVOID pvIn, PVOID pvOut) {
  EngineXform* xform = EngineOf<EngineXform>(pxo, kXformTag);
  if (!xform || xform->fails || !pvIn || !pvOut || iMode != XF_LTOL) return FALSE;
  const XFORML& m = xform->matrix;
  const POINTL* in = static_cast<const POINTL*>(pvIn);
  POINTL* out = static_cast<POINTL*>(pvOut);
  for (ULONG i = 0; i < cPoints; ++i) {
    const double x = in[i].x, y = in[i].y;
    const double ox = x * m.eM11 + y * m.eM21 + m.eDx;
    const double oy = x * m.eM12 + y * m.eM22 + m.eDy;
    out[i].x = static_cast<LONG>(ox < 0 ? ox - 0.5 : ox + 0.5);
    out[i].y = static_cast<LONG>(oy < 0 ? oy - 0.5 : oy + 0.5);
  }
  return TRUE;
}

IFIMETRICS* FONTOBJ_pifi(FONTOBJ* pfo) {
  EngineFont* font = EngineOf<EngineFont>(pfo, kFontTag);
  return font ? font->ifi() : nullptr;
}

XFORMOBJ* FONTOBJ_pxoGetXform(FONTOBJ* pfo) {
  EngineFont* font = EngineOf<EngineFont>(pfo, kFontTag);
  return font ? &font->xform.xo : nullptr;
}

PVOID FONTOBJ_pvTrueTypeFontFile(FONTOBJ* pfo, ULONG* pcjFile) {
  EngineFont* font = EngineOf<EngineFont>(pfo, kFontTag);
  if (pcjFile) *pcjFile = font && font->file ? font->fileSize : 0;
  return font ? const_cast<void*>(font->file) : nullptr;
}

// ---------------------------------------------------------------- glyph runs

void STROBJ_vEnumStart(STROBJ* pstro) {
  if (EngineString* run = EngineOf<EngineString>(pstro, kStringTag)) run->next = 0;
}

BOOL STROBJ_bEnum(STROBJ* pstro, ULONG* pc, PGLYPHPOS* ppgpos) {
  EngineString* run = EngineOf<EngineString>(pstro, kStringTag);
  if (pc) *pc = 0;
  if (ppgpos) *ppgpos = nullptr;
  if (!run || !pc || !ppgpos) return FALSE;
  const size_t total = std::min<size_t>(run->glyphs.size(), pstro->cGlyphs);
  if (run->next >= total) return FALSE;
  const size_t batch = std::max<ULONG>(run->batch, 1);
  const size_t n = std::min(batch, total - run->next);
  *ppgpos = &run->glyphs[run->next];
  *pc = static_cast<ULONG>(n);
  run->next += n;
  return run->next < total ? TRUE : FALSE;
}

// ---------------------------------------------------------------- clip regions

namespace {

RECTL PolygonBounds(const std::vector<POINTFIX>& polygon) {
  RECTL r{0, 0, 0, 0};
  if (polygon.empty()) return r;
  FIX l = polygon[0].x, t = polygon[0].y, rr = l, b = t;
  for (const POINTFIX& p : polygon) {
    l = std::min(l, p.x), t = std::min(t, p.y);
    rr = std::max(rr, p.x), b = std::max(b, p.y);
  }
  // Pixels touched by the outline, right and bottom exclusive.
  r.left = l >> 4;
  r.top = t >> 4;
  r.right = (rr + 15) >> 4;
  r.bottom = (b + 15) >> 4;
  return r;
}

}  // namespace

ULONG CLIPOBJ_cEnumStart(CLIPOBJ* pco, BOOL, ULONG iType, ULONG iDirection, ULONG cLimit) {
  EngineClip* clip = EngineOf<EngineClip>(pco, kClipTag);
  if (!clip || iType != CT_RECTANGLES) return 0xFFFFFFFFu;
  clip->enumRects.clear();
  clip->enumNext = 0;
  if (pco->iDComplexity == DC_COMPLEX) {
    clip->enumRects = clip->rects;
    // Polygon regions are handed out by their bounds.
    for (const auto& polygon : clip->polygons) clip->enumRects.push_back(PolygonBounds(polygon));
  } else {
    clip->enumRects.push_back(pco->rclBounds);
  }
  auto& rects = clip->enumRects;
  switch (iDirection) {
    case CD_RIGHTDOWN:
      std::stable_sort(rects.begin(), rects.end(), [](const RECTL& a, const RECTL& b) {
        return a.top != b.top ? a.top < b.top : a.left < b.left;
      });
      break;
    case CD_LEFTDOWN:
      std::stable_sort(rects.begin(), rects.end(), [](const RECTL& a, const RECTL& b) {
        return a.top != b.top ? a.top < b.top : a.left > b.left;
      });
      break;
    case CD_RIGHTUP:
      std::stable_sort(rects.begin(), rects.end(), [](const RECTL& a, const RECTL& b) {
        return a.bottom != b.bottom ? a.bottom > b.bottom : a.left < b.left;
      });
      break;
    case CD_LEFTUP:
      std::stable_sort(rects.begin(), rects.end(), [](const RECTL& a, const RECTL& b) {
        return a.bottom != b.bottom ? a.bottom > b.bottom : a.left > b.left;
      });
      break;
    default: break;
  }
  clip->enumLimit = cLimit;
  const ULONG count = static_cast<ULONG>(rects.size());
  return (cLimit == 0 || count <= cLimit) ? count : 0xFFFFFFFFu;
}

BOOL CLIPOBJ_bEnum(CLIPOBJ* pco, ULONG cj, ULONG* pul) {
  EngineClip* clip = EngineOf<EngineClip>(pco, kClipTag);
  if (!clip || !pul || cj < sizeof(ENUMRECTS)) return FALSE;
  ENUMRECTS* out = reinterpret_cast<ENUMRECTS*>(pul);
  const size_t capacity = (cj - offsetof(ENUMRECTS, arcl)) / sizeof(RECTL);
  const size_t remaining = clip->enumRects.size() - std::min(clip->enumNext, clip->enumRects.size());
  const size_t n = std::min(capacity, remaining);
  for (size_t i = 0; i < n; ++i) out->arcl[i] = clip->enumRects[clip->enumNext + i];
  out->c = static_cast<ULONG>(n);
  clip->enumNext += n;
  return clip->enumNext < clip->enumRects.size() ? TRUE : FALSE;
}

PATHOBJ* CLIPOBJ_ppoGetPath(CLIPOBJ* pco) {
  EngineClip* clip = EngineOf<EngineClip>(pco, kClipTag);
  if (!clip || pco->iDComplexity == DC_TRIVIAL) return nullptr;
  PATHOBJ* path = EngCreatePath();
  if (!path) return nullptr;
  auto addRect = [path](const RECTL& r) {
    POINTFIX corners[3] = {{r.right * 16, r.top * 16}, {r.right * 16, r.bottom * 16},
                           {r.left * 16, r.bottom * 16}};
    return PATHOBJ_bMoveTo(path, POINTFIX{r.left * 16, r.top * 16}) &&
           PATHOBJ_bPolyLineTo(path, corners, 3) && PATHOBJ_bCloseFigure(path);
  };
  bool ok = true;
  if (pco->iDComplexity == DC_RECT) {
    ok = addRect(pco->rclBounds);
  } else {
    for (const RECTL& r : clip->rects) ok = ok && addRect(r);
    for (const auto& polygon : clip->polygons) {
      if (polygon.size() < 2) continue;
      std::vector<POINTFIX> rest(polygon.begin() + 1, polygon.end());
      ok = ok && PATHOBJ_bMoveTo(path, polygon[0]) &&
           PATHOBJ_bPolyLineTo(path, rest.data(), static_cast<ULONG>(rest.size())) &&
           PATHOBJ_bCloseFigure(path);
    }
  }
  if (!ok) {
    EngDeletePath(path);
    return nullptr;
  }
  // As GDI does, an outline whose points all lie on the pixel grid carries
  // PO_ALL_INTEGERS; its points are 28.4 all the same.
  return path;
}
