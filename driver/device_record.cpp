#include "driver/device_record.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "driver/ddi_entries.h"
#include "driver/driver_guard.h"
#include "driver/host_services.h"
#include "driver/job_lifecycle.h"
#include "driver/paper_sizes.h"
#include "driver/pdf_output.h"
#include "host/gdi_owner.h"

namespace {

constexpr u32 kA4WidthTenths = 2100;
constexpr u32 kA4HeightTenths = 2970;

// A value of the DEVMODE's dmFields bit that the copy holds.
bool Has(const DEVMODEW& devmode, DWORD field) { return (devmode.dmFields & field) != 0; }

// A resolution the device takes, or 0.
u32 TakenDpi(short value) {
  return value > 0 && static_cast<u32>(value) <= kMaxDeviceDpi ? static_cast<u32>(value) : 0;
}

bool TakenPaper(u32 width, u32 height) {
  return width >= kMinPaperTenths && height >= kMinPaperTenths;
}

bool SameNameIgnoringCase(const char16_t* a, const char16_t* b) {
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  for (; *a && *b; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
  }
  return *a == *b;
}

// Whether the process that owns the palette (the one creating the device)
// is the viewer that prints at a lower resolution.
bool CreatedByLowResolutionViewer(HPALETTE palette) {
  char16_t* image = GetGdiHandleOwnerImageName(palette);
  if (!image) return false;
  const bool viewer = SameNameIgnoringCase(image, kLowResolutionViewer);
  HeapFree(GetProcessHeap(), 0, image);
  return viewer;
}

// Pixels across a side at dpi, truncated, and the surface's side, rounded.
u32 SideInPixels(u32 tenths, u32 dpi) { return static_cast<u32>(tenths / 254.0 * dpi); }
i32 SurfaceSide(u32 tenths, u32 dpi) { return static_cast<i32>(dpi * (tenths / 254.0) + 0.5); }

// The PDF page's side in points.
f32 SideInPoints(u32 tenths) { return static_cast<f32>(tenths) / 254.0f * 72.0f; }

void FillGdiInfo(const DeviceSettings& settings, GDIINFO* info) {
  std::memset(info, 0, sizeof *info);
  info->ulVersion = 0x500;
  info->ulTechnology = DT_RASPRINTER;
  const u32 widthMm = settings.widthTenths / 10, heightMm = settings.heightTenths / 10;
  info->ulHorzSize = settings.scale ? widthMm * 100 / settings.scale : widthMm;
  info->ulVertSize = settings.scale ? heightMm * 100 / settings.scale : heightMm;
  info->ulHorzRes = SideInPixels(settings.widthTenths, settings.maxDpi);
  info->ulVertRes = SideInPixels(settings.heightTenths, settings.maxDpi);
  info->cBitsPixel = 24;
  info->cPlanes = 1;
  info->ulNumColors = 0x200;
  // dmScale / 100 as a real number: 50 % halves the logical pixels.
  auto logical = [&](u32 dpi) {
    const u32 pixels = settings.scale ? static_cast<u32>(settings.scale / 100.0 * dpi) : dpi;
    return std::max<u32>(pixels, 1);
  };
  info->ulLogPixelsX = logical(settings.dpiX);
  info->ulLogPixelsY = logical(settings.dpiY);
  info->ulAspectX = 10;
  info->ulAspectY = 10;
  info->ulAspectXY = 14;
  info->xStyleStep = 1;
  info->yStyleStep = 1;
  info->denStyleStep = 10;
  info->szlPhysSize.cx = static_cast<LONG>(info->ulHorzRes);
  info->szlPhysSize.cy = static_cast<LONG>(info->ulVertRes);
  COLORINFO& c = info->ciDevice;
  c.Red = {6810, 3050, 0};
  c.Green = {2260, 6550, 0};
  c.Blue = {1810, 500, 0};
  c.Cyan = {2000, 2450, 0};
  c.Magenta = {5210, 2100, 0};
  c.Yellow = {4750, 5100, 0};
  c.AlignmentWhite = {3324, 3474, 10000};
  c.RedGamma = c.GreenGamma = c.BlueGamma = 10000;
  c.MagentaInCyanDye = 1422;
  c.YellowInCyanDye = 952;
  c.CyanInMagentaDye = 787;
  c.YellowInMagentaDye = 495;
  c.CyanInYellowDye = 324;
  c.MagentaInYellowDye = 248;
  info->ulDevicePelsDPI = info->ulLogPixelsX;
  info->ulPrimaryOrder = 0;
  info->ulHTPatternSize = HT_PATSIZE_16x16_M;
  info->ulHTOutputFormat = HT_FORMAT_24BPP;
  info->flHTFlags = HT_FLAG_HAS_BLACK_DYE;
}

void FillDevInfo(HPALETTE palette, DEVINFO* info) {
  std::memset(info, 0, sizeof *info);
  info->flGraphicsCaps = GCAPS_BEZIERS | GCAPS_GEOMETRICWIDE | GCAPS_ALTERNATEFILL | GCAPS_WINDINGFILL |
                         GCAPS_HALFTONE | GCAPS_HORIZSTRIKE | GCAPS_VERTSTRIKE | GCAPS_OPAQUERECT |
                         GCAPS_VECTORFONT | GCAPS_DONTJOURNAL;
  info->iDitherFormat = BMF_24BPP;
  info->hpalDefault = palette;
}

DeviceRecord* RecordOf(DHPDEV dhpdev) { return reinterpret_cast<DeviceRecord*>(dhpdev); }

}  // namespace

// --- The DEVMODE --------------------------------------------------------------------

void CopyCallerDevmode(const DEVMODEW* caller, DEVMODEW* copy) {
  std::memset(copy, 0, sizeof *copy);
  if (!caller) return;
  // GDI hands over at least the header up to dmSize; the rest is read only
  // as far as the caller says it reaches.
  WORD size = 0;
  std::memcpy(&size, reinterpret_cast<const char*>(caller) + offsetof(DEVMODEW, dmSize), sizeof size);
  std::memcpy(copy, caller, std::min<size_t>(size, sizeof *copy));
  copy->dmSize = static_cast<WORD>(std::min<size_t>(size, sizeof *copy));
  copy->dmDriverExtra = 0;
}

DeviceSettings ReadDeviceSettings(const DEVMODEW& devmode) {
  DeviceSettings settings;
  // The paper: its own length and width, or a standard paper, or A4.
  u32 width = 0, height = 0;
  if (Has(devmode, DM_PAPERLENGTH) && Has(devmode, DM_PAPERWIDTH) && devmode.dmPaperWidth > 0 &&
      devmode.dmPaperLength > 0) {
    width = static_cast<u32>(devmode.dmPaperWidth);
    height = static_cast<u32>(devmode.dmPaperLength);
  }
  if (!TakenPaper(width, height) && Has(devmode, DM_PAPERSIZE)) {
    GetPaperSizeMm(static_cast<u16>(devmode.dmPaperSize), &width, &height);
  }
  if (!TakenPaper(width, height)) width = kA4WidthTenths, height = kA4HeightTenths;
  if (Has(devmode, DM_ORIENTATION) && devmode.dmOrientation == DMORIENT_LANDSCAPE) std::swap(width, height);
  settings.widthTenths = width;
  settings.heightTenths = height;

  if (Has(devmode, DM_SCALE) && devmode.dmScale > 0 && devmode.dmScale <= kMaxDeviceScale) {
    settings.scale = static_cast<u32>(devmode.dmScale);
  }

  // The resolution: print quality across, the y resolution down (else the
  // same), each at least the device's lowest.
  u32 x = Has(devmode, DM_PRINTQUALITY) ? TakenDpi(devmode.dmPrintQuality) : 0;
  if (x == 0) x = kDefaultDeviceDpi;
  u32 y = Has(devmode, DM_YRESOLUTION) ? TakenDpi(devmode.dmYResolution) : 0;
  if (y == 0) y = x;
  settings.dpiX = ClampDeviceResolution(x);
  settings.dpiY = ClampDeviceResolution(y);
  settings.maxDpi = std::max(settings.dpiX, settings.dpiY);
  return settings;
}

DeviceRecord* DeviceOf(SURFOBJ* surface) { return surface ? RecordOf(surface->dhpdev) : nullptr; }

// --- The device's entries -----------------------------------------------------------

DHPDEV DrvEnablePDEV(DEVMODEW* pdm, LPWSTR, ULONG, HSURF*, ULONG cjCaps, ULONG* pdevcaps, ULONG cjDevInfo,
                     DEVINFO* pdi, HDEV, LPWSTR, HANDLE) {
  return CallGuarded<DHPDEV>(nullptr, [&]() -> DHPDEV {
    if (!pdevcaps || !pdi) return nullptr;
    HPALETTE palette = EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0);
    if (!palette) return nullptr;

    // The device works on its own copy: the viewer's lower resolution is
    // set there, never in the caller's memory.
    DEVMODEW devmode;
    CopyCallerDevmode(pdm, &devmode);
    if (CreatedByLowResolutionViewer(palette)) {
      devmode.dmPrintQuality = kLowResolutionViewerDpi;
      devmode.dmYResolution = kLowResolutionViewerDpi;
    }
    const DeviceSettings settings = ReadDeviceSettings(devmode);

    // GDI's structures are written no further than the sizes it gives.
    GDIINFO gdiInfo;
    FillGdiInfo(settings, &gdiInfo);
    std::memcpy(pdevcaps, &gdiInfo, std::min<size_t>(cjCaps, sizeof gdiInfo));
    DEVINFO devInfo;
    FillDevInfo(palette, &devInfo);
    std::memcpy(pdi, &devInfo, std::min<size_t>(cjDevInfo, sizeof devInfo));

    auto* record = static_cast<DeviceRecord*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(DeviceRecord)));
    if (!record) {
      EngDeletePalette(palette);
      return nullptr;
    }
    record->surfaceFormat = devInfo.iDitherFormat;
    record->palette = palette;
    record->maxDpi = settings.maxDpi;
    record->dpiX = settings.dpiX;
    record->dpiY = settings.dpiY;
    record->widthTenths = settings.widthTenths;
    record->heightTenths = settings.heightTenths;
    record->widthMm = settings.widthTenths / 10;
    record->heightMm = settings.heightTenths / 10;
    record->widthPt = SideInPoints(settings.widthTenths);
    record->heightPt = SideInPoints(settings.heightTenths);
    record->surfaceWidth = SurfaceSide(settings.widthTenths, settings.maxDpi);
    record->surfaceHeight = SurfaceSide(settings.heightTenths, settings.maxDpi);
    record->pathGiven = 0;
    record->devmode = devmode;
    return reinterpret_cast<DHPDEV>(record);
  });
}

void DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  CallGuardedVoid([&] {
    if (DeviceRecord* record = RecordOf(dhpdev)) record->device = hdev;
  });
}

BOOL DrvResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew) {
  return CallGuarded<BOOL>(FALSE, [&]() -> BOOL {
    DeviceRecord* from = RecordOf(dhpdevOld);
    DeviceRecord* to = RecordOf(dhpdevNew);
    if (!from || !to) return FALSE;
    // A document in progress goes on on the new device, at its resolution.
    to->job = from->job;
    to->pathGiven = from->pathGiven;
    to->report = from->report;
    from->job = nullptr;
    std::memset(&from->report, 0, sizeof from->report);
    if (to->job) AdoptJobResolution(to);
    const size_t length = std::find(from->outputPath, from->outputPath + MAX_PATH, u'\0') - from->outputPath;
    if (length == MAX_PATH) {
      to->outputPath[0] = 0;
      return FALSE;
    }
    std::memcpy(to->outputPath, from->outputPath, (length + 1) * sizeof(char16_t));
    std::memcpy(to->writtenPath, from->writtenPath, sizeof to->writtenPath);
    to->writtenPath[MAX_PATH - 1] = 0;
    return TRUE;
  });
}

void DrvDisablePDEV(DHPDEV dhpdev) {
  CallGuardedVoid([&] {
    DeviceRecord* record = RecordOf(dhpdev);
    if (!record) return;
    GetJobHostServices()->ReportJobEnd(&record->report, FALSE);
    if (record->palette) EngDeletePalette(record->palette);
    // A job GDI never ended is closed as a complete file.
    CloseAbandonedJob(record);
    HeapFree(GetProcessHeap(), 0, record);
  });
}

HSURF DrvEnableSurface(DHPDEV dhpdev) {
  return CallGuarded<HSURF>(nullptr, [&]() -> HSURF {
    DeviceRecord* record = RecordOf(dhpdev);
    if (!record) return nullptr;
    HSURF surface = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(record),
                                           SIZEL{record->surfaceWidth, record->surfaceHeight}, record->surfaceFormat);
    if (!surface) return nullptr;
    // Each page is one band.
    if (!EngMarkBandingSurface(surface) || !EngAssociateSurface(surface, record->device, kDeviceHooks)) {
      EngDeleteSurface(surface);
      return nullptr;
    }
    record->surface = surface;
    return surface;
  });
}

void DrvDisableSurface(DHPDEV dhpdev) {
  CallGuardedVoid([&] {
    DeviceRecord* record = RecordOf(dhpdev);
    if (!record || !record->surface) return;
    EngDeleteSurface(record->surface);
    record->surface = nullptr;
  });
}
