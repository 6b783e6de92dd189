// A printer driver for the engine's tests: it records every DDI call and
// the objects it was given, and draws nothing. A document name holding
// "fail-<DDI name>", or the environment variable ZTP_RECORDING_FAIL naming
// the entry point, makes that entry point fail; ZTP_RECORDING_WAIT naming one
// makes it wait (ten seconds at most) for a signal. A document name ":path"
// makes it write a small file there (removed by nobody: the command's tests
// check what is left behind).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "recording.h"
#include "windows.h"
#include "winddi.h"
#include "ztp_ddi_engine.h"
#include "ztp_platform_paths.h"

namespace {

RecordingLog g_log;
std::u16string g_document;
std::string g_output;
HPALETTE g_palette = nullptr;
HSURF g_surface = nullptr;
HDEV g_hdev = nullptr;

struct Pdev {
  int unused = 0;
};
Pdev g_pdev;

bool Named(const char* variable, const char* name) {
  const char* value = std::getenv(variable);
  return value && std::strcmp(value, name) == 0;
}

bool ShouldFail(const char* name) {
  std::string doc = ztp_platform::WideToUtf8(g_document.data(), g_document.size());
  return doc.find(std::string("fail-") + name) != std::string::npos || Named("ZTP_RECORDING_FAIL", name);
}

RecordedCall& Record(const char* name) {
  if (Named("ZTP_RECORDING_WAIT", name)) ::sleep(10);
  g_log.calls.push_back(RecordedCall{name, {}});
  return g_log.calls.back();
}

std::string Hex(unsigned long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lX", v);
  return buf;
}

std::string Wide(const WCHAR* s) { return s ? ztp_platform::WideToUtf8(s, ztp_platform::WideLength(s)) : "(null)"; }

void Clip(RecordedCall& c, CLIPOBJ* pco) {
  if (!pco) {
    c.values["clip"] = "null";
    return;
  }
  c.values["clip.d"] = std::to_string(pco->iDComplexity);
  c.values["clip.f"] = std::to_string(pco->iFComplexity);
  std::ostringstream b;
  b << pco->rclBounds.left << "," << pco->rclBounds.top << "," << pco->rclBounds.right << "," << pco->rclBounds.bottom;
  c.values["clip.bounds"] = b.str();
  if (pco->iDComplexity == DC_COMPLEX) {
    PATHOBJ* path = CLIPOBJ_ppoGetPath(pco);
    if (!path) return;
    std::ostringstream out;
    PATHOBJ_vEnumStart(path);
    PATHDATA pd;
    BOOL more;
    do {
      more = PATHOBJ_bEnum(path, &pd);
      out << "[" << pd.flags << ":";
      for (ULONG i = 0; i < pd.count; ++i) out << " " << pd.pptfx[i].x << "," << pd.pptfx[i].y;
      out << "]";
    } while (more);
    c.values["clip.path"] = out.str();
    c.values["clip.path.fl"] = std::to_string(path->fl);
    EngDeletePath(path);
  }
}

void Path(RecordedCall& c, PATHOBJ* ppo) {
  c.values["path.fl"] = std::to_string(ppo->fl);
  c.values["path.curves"] = std::to_string(ppo->cCurves);
  std::ostringstream out;
  PATHOBJ_vEnumStart(ppo);
  PATHDATA pd;
  BOOL more;
  int batches = 0;
  do {
    more = PATHOBJ_bEnum(ppo, &pd);
    ++batches;
    out << "[" << pd.flags << ":";
    for (ULONG i = 0; i < pd.count; ++i) out << " " << pd.pptfx[i].x << "," << pd.pptfx[i].y;
    out << "]";
  } while (more);
  c.values["path"] = out.str();
  c.values["path.batches"] = std::to_string(batches);
}

void Surface(RecordedCall& c, const std::string& key, SURFOBJ* so) {
  if (!so) {
    c.values[key] = "null";
    return;
  }
  c.values[key + ".format"] = std::to_string(so->iBitmapFormat);
  c.values[key + ".type"] = std::to_string(so->iType);
  c.values[key + ".size"] = std::to_string(so->sizlBitmap.cx) + "x" + std::to_string(so->sizlBitmap.cy);
  c.values[key + ".delta"] = std::to_string(so->lDelta);
  c.values[key + ".topdown"] = std::to_string(so->fjBitmap & BMF_TOPDOWN);
  c.values[key + ".uniq"] = std::to_string(so->iUniq);
  if (so->pvScan0) {
    // The first visual row, as bytes.
    const uint8_t* row = static_cast<const uint8_t*>(so->pvScan0);
    std::ostringstream out;
    const size_t n = std::min<size_t>(static_cast<size_t>(std::abs(so->lDelta)), 16);
    for (size_t i = 0; i < n; ++i) out << (i ? " " : "") << static_cast<int>(row[i]);
    c.values[key + ".row0"] = out.str();
  }
}

void Xlate(RecordedCall& c, XLATEOBJ* pxlo) {
  if (!pxlo) {
    c.values["xlate"] = "null";
    return;
  }
  c.values["xlate.fl"] = std::to_string(pxlo->flXlate);
  std::ostringstream table, palette;
  for (ULONG i = 0; pxlo->pulXlate && i < pxlo->cEntries; ++i) table << (i ? " " : "") << Hex(pxlo->pulXlate[i]);
  c.values["xlate.table"] = table.str();
  ULONG entries[256];
  ULONG n = XLATEOBJ_cGetPalette(pxlo, XO_SRCPALETTE, 256, entries);
  for (ULONG i = 0; i < n; ++i) palette << (i ? " " : "") << Hex(entries[i]);
  c.values["xlate.palette"] = palette.str();
}

void Brush(RecordedCall& c, BRUSHOBJ* pbo) {
  if (!pbo) {
    c.values["brush"] = "null";
    return;
  }
  c.values["brush.solid"] = Hex(pbo->iSolidColor);
  if (pbo->iSolidColor == 0xFFFFFFFF) {
    void* first = BRUSHOBJ_pvGetRbrush(pbo);
    void* second = BRUSHOBJ_pvGetRbrush(pbo);
    c.values["brush.realized"] = first ? std::string(static_cast<const char*>(first)) : "null";
    c.values["brush.same"] = first == second ? "1" : "0";
  }
}

// ---------------------------------------------------------------- DDI entry points

DHPDEV EnablePDEV(DEVMODEW* pdm, LPWSTR, ULONG cPat, HSURF*, ULONG cjCaps, ULONG* pdevcaps, ULONG cjDevInfo,
                  DEVINFO* pdi, HDEV hdev, LPWSTR deviceName, HANDLE) {
  auto& c = Record("DrvEnablePDEV");
  c.values["fields"] = Hex(pdm->dmFields);
  c.values["paper"] = std::to_string(pdm->dmPaperSize);
  c.values["paper_mm"] = std::to_string(pdm->dmPaperWidth) + "x" + std::to_string(pdm->dmPaperLength);
  c.values["orientation"] = std::to_string(pdm->dmOrientation);
  c.values["quality"] = std::to_string(pdm->dmPrintQuality) + "/" + std::to_string(pdm->dmYResolution);
  c.values["scale"] = std::to_string(pdm->dmScale);
  c.values["device"] = Wide(deviceName);
  c.values["cpat"] = std::to_string(cPat);
  if (ShouldFail("DrvEnablePDEV") || cjCaps < sizeof(GDIINFO) || cjDevInfo < sizeof(DEVINFO)) return nullptr;
  GDIINFO* gi = reinterpret_cast<GDIINFO*>(pdevcaps);
  const ULONG dpi = (pdm->dmFields & DM_PRINTQUALITY) && pdm->dmPrintQuality > 0 ? pdm->dmPrintQuality : 96;
  gi->ulVersion = 0x500;
  gi->ulTechnology = DT_RASPRINTER;
  gi->ulLogPixelsX = gi->ulLogPixelsY = dpi;
  gi->ulHorzRes = static_cast<ULONG>(210 / 25.4 * dpi);
  gi->ulVertRes = static_cast<ULONG>(297 / 25.4 * dpi);
  g_palette = EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0);
  c.values["palette.owner"] = std::to_string(ztp_ddi::GdiHandleOwnerPid(g_palette));
  pdi->hpalDefault = g_palette;
  pdi->iDitherFormat = BMF_24BPP;
  g_hdev = hdev;
  return reinterpret_cast<DHPDEV>(&g_pdev);
}

void CompletePDEV(DHPDEV, HDEV hdev) {
  Record("DrvCompletePDEV").values["same_hdev"] = hdev == g_hdev ? "1" : "0";
}

void DisablePDEV(DHPDEV) {
  Record("DrvDisablePDEV");
  EngDeletePalette(g_palette);
  g_palette = nullptr;
}

HSURF EnableSurface(DHPDEV dhpdev) {
  Record("DrvEnableSurface");
  const ULONG dpi = 96;
  (void)dpi;
  g_surface = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(dhpdev), SIZEL{794, 1123}, BMF_24BPP);
  if (!g_surface || !EngMarkBandingSurface(g_surface) ||
      !EngAssociateSurface(g_surface, g_hdev,
                           HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_TEXTOUT | HOOK_STROKEPATH | HOOK_FILLPATH | HOOK_COPYBITS)) {
    return nullptr;
  }
  return g_surface;
}

void DisableSurface(DHPDEV) {
  Record("DrvDisableSurface");
  EngDeleteSurface(g_surface);
  g_surface = nullptr;
}

BOOL StartDoc(SURFOBJ* pso, LPWSTR name, DWORD jobId) {
  g_document = name ? std::u16string(name) : std::u16string();
  auto& c = Record("DrvStartDoc");
  c.values["name"] = Wide(name);
  c.values["job"] = std::to_string(jobId);
  c.values["surface.owner"] = std::to_string(ztp_ddi::GdiHandleOwnerPid(pso->hsurf));
  c.values["dhpdev"] = pso->dhpdev == reinterpret_cast<DHPDEV>(&g_pdev) ? "1" : "0";
  if (!g_document.empty() && g_document[0] == u':') {
    g_output = ztp_platform::MachinePathW(g_document.c_str() + 1);
    if (FILE* f = std::fopen(g_output.c_str(), "wb")) {
      std::fputs("%PDF-1.7\n% recording driver\n", f);
      std::fclose(f);
    }
  }
  return ShouldFail("DrvStartDoc") ? FALSE : TRUE;
}

BOOL EndDoc(SURFOBJ*, FLONG fl) {
  Record("DrvEndDoc").values["fl"] = std::to_string(fl);
  return ShouldFail("DrvEndDoc") ? FALSE : TRUE;
}

BOOL StartPage(SURFOBJ*) {
  Record("DrvStartPage");
  return ShouldFail("DrvStartPage") ? FALSE : TRUE;
}

BOOL SendPage(SURFOBJ*) {
  Record("DrvSendPage");
  return TRUE;
}

BOOL StartBanding(SURFOBJ*, POINTL* pptl) {
  Record("DrvStartBanding");
  pptl->x = pptl->y = 0;
  return TRUE;
}

BOOL NextBand(SURFOBJ*, POINTL* pptl) {
  Record("DrvNextBand");
  pptl->x = pptl->y = -1;
  return TRUE;
}

BOOL TextOut(SURFOBJ*, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL*, RECTL* prclOpaque, BRUSHOBJ* pboFore,
             BRUSHOBJ* pboOpaque, POINTL*, MIX mix) {
  auto& c = Record("DrvTextOut");
  c.values["count"] = std::to_string(pstro->cGlyphs);
  c.values["accel"] = Hex(pstro->flAccel);
  c.values["charinc"] = std::to_string(pstro->ulCharInc);
  const RECTL& bk = pstro->rclBkGround;
  c.values["background"] = std::to_string(bk.left) + "," + std::to_string(bk.top) + "," + std::to_string(bk.right) +
                           "," + std::to_string(bk.bottom);
  if (prclOpaque) {
    c.values["opaque.rect"] = std::to_string(prclOpaque->left) + "," + std::to_string(prclOpaque->top) + "," +
                              std::to_string(prclOpaque->right) + "," + std::to_string(prclOpaque->bottom);
  }
  c.values["pgp"] = pstro->pgp ? "1" : "0";
  std::u16string org(pstro->pwszOrg, pstro->cGlyphs);
  c.values["org"] = ztp_platform::WideToUtf8(org.data(), org.size());
  std::ostringstream glyphs, positions, batches;
  if (pstro->pgp) {
    for (ULONG i = 0; i < pstro->cGlyphs; ++i) {
      glyphs << (i ? " " : "") << pstro->pgp[i].hg;
      positions << (i ? " " : "") << pstro->pgp[i].ptl.x << "," << pstro->pgp[i].ptl.y;
    }
  } else {
    STROBJ_vEnumStart(pstro);
    BOOL more;
    bool first = true;
    do {
      ULONG n = 0;
      GLYPHPOS* gp = nullptr;
      more = STROBJ_bEnum(pstro, &n, &gp);
      batches << n << (more ? "+" : ".");
      for (ULONG i = 0; i < n; ++i, first = false) {
        glyphs << (first ? "" : " ") << gp[i].hg;
        positions << (first ? "" : " ") << gp[i].ptl.x << "," << gp[i].ptl.y;
      }
    } while (more);
  }
  c.values["glyphs"] = glyphs.str();
  c.values["positions"] = positions.str();
  c.values["batches"] = batches.str();
  c.values["fonttype"] = Hex(pfo->flFontType);
  IFIMETRICS* ifi = FONTOBJ_pifi(pfo);
  if (ifi) {
    auto name = [ifi](PTRDIFF dp) { return Wide(reinterpret_cast<const WCHAR*>(reinterpret_cast<const char*>(ifi) + dp)); };
    c.values["family"] = name(ifi->dpwszFamilyName);
    c.values["style"] = name(ifi->dpwszStyleName);
    c.values["face"] = name(ifi->dpwszFaceName);
    c.values["unique"] = name(ifi->dpwszUniqueName);
    c.values["upem"] = std::to_string(ifi->fwdUnitsPerEm);
    c.values["maxinc"] = std::to_string(ifi->fwdMaxCharInc);
  }
  XFORML m;
  ULONG complexity = XFORMOBJ_iGetXform(FONTOBJ_pxoGetXform(pfo), &m);
  c.values["xform"] = complexity == DDI_ERROR ? "error" : "ok";
  if (complexity != DDI_ERROR && ifi) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.4f %.4f %.4f %.4f", m.eM11 * ifi->fwdUnitsPerEm, m.eM12 * ifi->fwdUnitsPerEm,
                  m.eM21 * ifi->fwdUnitsPerEm, m.eM22 * ifi->fwdUnitsPerEm);
    c.values["xform.em"] = buf;
  }
  ULONG size = 0;
  void* file = FONTOBJ_pvTrueTypeFontFile(pfo, &size);
  c.values["file.size"] = file ? std::to_string(size) : "0";
  c.values["fore"] = Hex(BRUSHOBJ_ulGetBrushColor(pboFore));
  c.values["opaque"] = pboOpaque ? "1" : "0";
  if (pboOpaque) c.values["opaque.color"] = Hex(pboOpaque->iSolidColor);
  c.values["mix"] = Hex(mix);
  Clip(c, pco);
  return ShouldFail("DrvTextOut") ? FALSE : TRUE;
}

BOOL StrokePath(SURFOBJ*, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL*, LINEATTRS* la, MIX mix) {
  auto& c = Record("DrvStrokePath");
  Path(c, ppo);
  Clip(c, pco);
  Brush(c, pbo);
  c.values["la.fl"] = std::to_string(la->fl);
  c.values["la.join"] = std::to_string(la->iJoin);
  c.values["la.cap"] = std::to_string(la->iEndCap);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", (la->fl & LA_GEOMETRIC) ? la->elWidth.e : static_cast<float>(la->elWidth.l));
  c.values["la.width"] = buf;
  std::snprintf(buf, sizeof buf, "%g", la->eMiterLimit);
  c.values["la.miter"] = buf;
  std::ostringstream style;
  for (ULONG i = 0; i < la->cstyle; ++i) {
    style << (i ? " " : "");
    if (la->fl & LA_GEOMETRIC) style << la->pstyle[i].e;
    else style << la->pstyle[i].l;
  }
  c.values["la.style"] = style.str();
  XFORML m;
  c.values["xform"] = std::to_string(XFORMOBJ_iGetXform(pxo, &m));
  std::snprintf(buf, sizeof buf, "%g %g %g %g", m.eM11, m.eM12, m.eM21, m.eM22);
  c.values["xform.m"] = buf;
  c.values["mix"] = Hex(mix);
  return ShouldFail("DrvStrokePath") ? FALSE : TRUE;
}

BOOL FillPath(SURFOBJ*, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* origin, MIX mix, FLONG options) {
  auto& c = Record("DrvFillPath");
  Path(c, ppo);
  Clip(c, pco);
  Brush(c, pbo);
  c.values["brush.origin"] = origin ? std::to_string(origin->x) + "," + std::to_string(origin->y) : "null";
  c.values["mix"] = Hex(mix);
  c.values["options"] = std::to_string(options);
  return ShouldFail("DrvFillPath") ? FALSE : TRUE;
}

BOOL RealizeBrush(BRUSHOBJ* pbo, SURFOBJ* target, SURFOBJ* pattern, SURFOBJ*, XLATEOBJ* pxlo, ULONG hatch) {
  auto& c = Record("DrvRealizeBrush");
  c.values["hatch"] = std::to_string(hatch);
  c.values["target"] = target == EngLockSurface(g_surface) ? "device" : "other";
  Surface(c, "pattern", pattern);
  Xlate(c, pxlo);
  ULONG entries[2] = {0, 0};
  if (pxlo && XLATEOBJ_cGetPalette(pxlo, XO_SRCPALETTE, 2, entries) == 2) {
    c.values["xlate.fg"] = Hex(XLATEOBJ_iXlate(pxlo, entries[1]));
  }
  char* block = static_cast<char*>(BRUSHOBJ_pvAllocRbrush(pbo, 64));
  if (!block) return FALSE;
  std::snprintf(block, 64, "hatch %lu", static_cast<unsigned long>(hatch));
  return ShouldFail("DrvRealizeBrush") ? FALSE : TRUE;
}

BOOL BitBlt(SURFOBJ* trg, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* rcl, POINTL* ptlSrc,
            POINTL*, BRUSHOBJ* pbo, POINTL*, ROP4 rop4) {
  auto& c = Record("DrvBitBlt");
  c.values["rop"] = Hex(rop4);
  c.values["target.type"] = std::to_string(trg->iType);
  Surface(c, "src", src);
  c.values["mask"] = mask ? "1" : "0";
  c.values["rect"] = std::to_string(rcl->left) + "," + std::to_string(rcl->top) + "," + std::to_string(rcl->right) + "," + std::to_string(rcl->bottom);
  c.values["srcpt"] = ptlSrc ? std::to_string(ptlSrc->x) + "," + std::to_string(ptlSrc->y) : "null";
  Xlate(c, pxlo);
  Brush(c, pbo);
  Clip(c, pco);
  return ShouldFail("DrvBitBlt") ? FALSE : TRUE;
}

BOOL StretchBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* pco, XLATEOBJ* pxlo, COLORADJUSTMENT* pca,
                POINTL* ht, RECTL* rclDst, RECTL* rclSrc, POINTL* ptlMask, ULONG mode) {
  auto& c = Record("DrvStretchBlt");
  Surface(c, "src", src);
  c.values["dest"] = std::to_string(rclDst->left) + "," + std::to_string(rclDst->top) + "," + std::to_string(rclDst->right) + "," + std::to_string(rclDst->bottom);
  c.values["srcrect"] = std::to_string(rclSrc->left) + "," + std::to_string(rclSrc->top) + "," + std::to_string(rclSrc->right) + "," + std::to_string(rclSrc->bottom);
  c.values["mode"] = std::to_string(mode);
  if (src && src->iBitmapFormat == BMF_16BPP) {
    // As the real driver does: GDI converts the source and calls back.
    BOOL r = EngStretchBlt(dst, src, mask, pco, pxlo, pca, ht, rclDst, rclSrc, ptlMask, mode);
    g_log.calls.push_back(RecordedCall{"EngStretchBlt", {{"result", std::to_string(r)}}});
    return r;
  }
  return ShouldFail("DrvStretchBlt") ? FALSE : TRUE;
}

BOOL CopyBits(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* rcl, POINTL* ptl) {
  auto& c = Record("DrvCopyBits");
  Surface(c, "src", src);
  Surface(c, "dest", dst);
  c.values["rect"] = std::to_string(rcl->left) + "," + std::to_string(rcl->top) + "," + std::to_string(rcl->right) + "," + std::to_string(rcl->bottom);
  c.values["srcpt"] = std::to_string(ptl->x) + "," + std::to_string(ptl->y);
  Xlate(c, pxlo);
  Clip(c, pco);
  return ShouldFail("DrvCopyBits") ? FALSE : TRUE;
}

template <class F>
PFN AsPfn(F f) {
  return reinterpret_cast<PFN>(f);
}

DRVFN g_table[] = {
    {INDEX_DrvEnablePDEV, AsPfn(EnablePDEV)},     {INDEX_DrvCompletePDEV, AsPfn(CompletePDEV)},
    {INDEX_DrvDisablePDEV, AsPfn(DisablePDEV)},   {INDEX_DrvEnableSurface, AsPfn(EnableSurface)},
    {INDEX_DrvDisableSurface, AsPfn(DisableSurface)}, {INDEX_DrvStartDoc, AsPfn(StartDoc)},
    {INDEX_DrvEndDoc, AsPfn(EndDoc)},             {INDEX_DrvStartPage, AsPfn(StartPage)},
    {INDEX_DrvSendPage, AsPfn(SendPage)},         {INDEX_DrvStartBanding, AsPfn(StartBanding)},
    {INDEX_DrvNextBand, AsPfn(NextBand)},         {INDEX_DrvTextOut, AsPfn(TextOut)},
    {INDEX_DrvStrokePath, AsPfn(StrokePath)},     {INDEX_DrvFillPath, AsPfn(FillPath)},
    {INDEX_DrvRealizeBrush, AsPfn(RealizeBrush)}, {INDEX_DrvBitBlt, AsPfn(BitBlt)},
    {INDEX_DrvStretchBlt, AsPfn(StretchBlt)},     {INDEX_DrvCopyBits, AsPfn(CopyBits)},
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) RecordingLog* ZtpRecordingLog() { return &g_log; }

__attribute__((visibility("default"))) BOOL DrvQueryDriverInfo(DWORD mode, PVOID buffer, DWORD size, DWORD* needed) {
  Record("DrvQueryDriverInfo");
  if (needed) *needed = 4;
  if (mode != DRVQUERY_USERMODE || !buffer || size < 4) return FALSE;
  *static_cast<DWORD*>(buffer) = 1;
  return TRUE;
}

__attribute__((visibility("default"))) BOOL DrvEnableDriver(ULONG version, ULONG cj, DRVENABLEDATA* ded) {
  Record("DrvEnableDriver").values["version"] = Hex(version);
  if (version < 0x20000 || cj < sizeof(DRVENABLEDATA) || !ded) return FALSE;
  ded->iDriverVersion = DDI_DRIVER_VERSION_NT5;
  ded->c = sizeof g_table / sizeof g_table[0];
  ded->pdrvfn = g_table;
  return TRUE;
}

__attribute__((visibility("default"))) void DrvDisableDriver() { Record("DrvDisableDriver"); }
}
