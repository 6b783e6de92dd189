// The device: what the driver keeps for each device context that prints to
// it (the DeviceRecord GDI holds as the DHPDEV), and the page geometry it
// takes from the printer's DEVMODE.
//
// A DEVMODE comes from the application: only the dmSize bytes it claims are
// read (no more than the public 220), the driver works on its own copy, and
// every paper size, orientation, scale and resolution the device cannot take
// is replaced by its default (A4, portrait, 100 %, 96 dpi) instead of being
// carried into the surface's size. Sizes are computed from tenths of a
// millimetre; GDI's sizes in millimetres (ulHorzSize) are whole ones.
//
// Without paper fields the device is A4 at 96 dpi: ulHorzRes 793 and
// ulVertRes 1122, a surface of 794 x 1123 pixels (rounded, so it can be one
// pixel larger), a page of 595.28 x 841.89 points.
#pragma once

#include "common/vl_types.h"
#include "winddi.h"
#include "windows.h"

class JobDrawingState;

constexpr u32 kDefaultDeviceDpi = 96;
// Resolutions above this are taken for a mistake.
constexpr u32 kMaxDeviceDpi = 4800;
// Scales (percent) outside 1 to this are.
constexpr i32 kMaxDeviceScale = 1000;
// The smallest side of a page, in tenths of a millimetre: 3 points, the
// least a PDF page may measure.
constexpr u32 kMinPaperTenths = 11;
// The hooked drawing calls: BitBlt, StretchBlt, TextOut, StrokePath,
// FillPath and CopyBits.
constexpr FLONG kDeviceHooks = HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_TEXTOUT | HOOK_STROKEPATH | HOOK_FILLPATH |
                               HOOK_COPYBITS;

// The image name of the outside document viewer that prints at 200 dpi.
constexpr char16_t kLowResolutionViewer[] = u"CAJVieweru.exe";
constexpr u32 kLowResolutionViewerDpi = 200;

// What a DEVMODE asks of the device, every value one the device can take.
struct DeviceSettings {
  u32 widthTenths = 2100;  // after orientation
  u32 heightTenths = 2970;
  u32 dpiX = kDefaultDeviceDpi;
  u32 dpiY = kDefaultDeviceDpi;
  u32 maxDpi = kDefaultDeviceDpi;
  u32 scale = 0;  // percent; 0 when the DEVMODE asks for none
};

// The caller's DEVMODE (may be null) read no further than its dmSize says;
// what it does not hold stays zero. dmDriverExtra is not read.
void CopyCallerDevmode(const DEVMODEW* caller, DEVMODEW* copy);
DeviceSettings ReadDeviceSettings(const DEVMODEW& devmode);

// The driver's record of a device (zero-filled from the process heap, freed
// by DrvDisablePDEV).
struct DeviceRecord {
  HDEV device;    // DrvCompletePDEV
  HSURF surface;  // DrvEnableSurface; null when none
  i32 surfaceWidth;
  i32 surfaceHeight;
  u32 surfaceFormat;  // BMF_24BPP
  u32 maxDpi;
  u32 dpiX;
  u32 dpiY;
  u32 widthMm;  // whole millimetres, after orientation
  u32 heightMm;
  u32 widthTenths;
  u32 heightTenths;
  f32 widthPt;  // the PDF page
  f32 heightPt;
  HPALETTE palette;
  DEVMODEW devmode;  // the driver's copy, as the device uses it

  // The job (DrvStartDoc to DrvEndDoc).
  char16_t outputPath[MAX_PATH];
  char16_t writtenPath[MAX_PATH];  // the file the job writes (driver/output_file.h)
  JobDrawingState* job;
  GUID report;     // the usage report's marker
  u32 pathGiven;   // 1: the document name gave the output path after ":"
};

// The device behind a surface GDI hands to a DDI call; null for a surface
// that is not one of this driver's devices.
DeviceRecord* DeviceOf(SURFOBJ* surface);
