// GDI handles of the DDI layer: palettes, surfaces and devices, each with the
// id of the process that created it, and the engine services over them.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "windows.h"
#include "winddi.h"
#include "ztp_ddi_engine.h"

namespace ztp_ddi {
namespace {

struct GdiObject {
  virtual ~GdiObject() = default;
  GdiObjectType type = GdiObjectType::kNone;
  DWORD owner = 0;
};

struct PaletteObject : GdiObject {
  ULONG mode = 0;
  std::vector<ULONG> colors;
};

struct SurfaceObject : GdiObject {
  SURFOBJ so{};
  SurfaceInfo info;
  std::vector<uint8_t> storage;  // pixels the engine allocated for a bitmap
};

struct DeviceObject : GdiObject {
  PFN table[kDdiTableSize] = {};
  DHPDEV pdev = nullptr;
};

struct GdiTable {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<GdiObject>> objects;
  uintptr_t next = 1;
};

GdiTable& Table() {
  static GdiTable* table = new GdiTable;  // outlives static destructors
  return *table;
}

// GDI handles live in a range of their own, apart from kernel handles.
constexpr uintptr_t kGdiHandleBase = 0x40000000;

HANDLE Insert(std::shared_ptr<GdiObject> object) {
  GdiTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  uintptr_t key = kGdiHandleBase + (table.next++) * 4;
  object->owner = static_cast<DWORD>(::getpid());
  table.objects.emplace(key, std::move(object));
  return reinterpret_cast<HANDLE>(key);
}

std::shared_ptr<GdiObject> Find(HANDLE handle) {
  GdiTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == table.objects.end() ? nullptr : it->second;
}

template <class T>
std::shared_ptr<T> FindAs(HANDLE handle, GdiObjectType type) {
  auto object = Find(handle);
  if (!object || object->type != type) return nullptr;
  return std::static_pointer_cast<T>(object);
}

bool Remove(HANDLE handle, GdiObjectType type) {
  std::shared_ptr<GdiObject> doomed;
  GdiTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == table.objects.end() || it->second->type != type) return false;
  doomed = std::move(it->second);
  table.objects.erase(it);
  return true;
}

ULONG BitsPerPixel(ULONG format) {
  switch (format) {
    case BMF_1BPP: return 1;
    case BMF_4BPP: return 4;
    case BMF_8BPP: return 8;
    case BMF_16BPP: return 16;
    case BMF_24BPP: return 24;
    case BMF_32BPP: return 32;
    default: return 0;
  }
}

}  // namespace

GdiObjectType GdiHandleType(HANDLE handle) {
  auto object = Find(handle);
  return object ? object->type : GdiObjectType::kNone;
}

DWORD GdiHandleOwnerPid(HANDLE handle) {
  auto object = Find(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0xFFFFFFFFu;
  }
  return object->owner;
}

size_t GdiHandleCount() {
  GdiTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.objects.size();
}

bool GetPaletteInfo(HPALETTE palette, ULONG* mode, std::vector<ULONG>* colors) {
  auto object = FindAs<PaletteObject>(palette, GdiObjectType::kPalette);
  if (!object) return false;
  if (mode) *mode = object->mode;
  if (colors) *colors = object->colors;
  return true;
}

HDEV CreateDevice(const DRVFN* functions, ULONG count) {
  auto device = std::make_shared<DeviceObject>();
  device->type = GdiObjectType::kDevice;
  for (ULONG i = 0; functions && i < count; ++i) {
    if (functions[i].iFunc < kDdiTableSize) device->table[functions[i].iFunc] = functions[i].pfn;
  }
  return static_cast<HDEV>(Insert(device));
}

void SetDevicePdev(HDEV device, DHPDEV pdev) {
  if (auto object = FindAs<DeviceObject>(device, GdiObjectType::kDevice)) object->pdev = pdev;
}

PFN DeviceFunction(HDEV device, ULONG index) {
  if (index >= kDdiTableSize) return nullptr;
  auto object = FindAs<DeviceObject>(device, GdiObjectType::kDevice);
  return object ? object->table[index] : nullptr;
}

BOOL DeleteDevice(HDEV device) { return Remove(device, GdiObjectType::kDevice) ? TRUE : FALSE; }

bool GetSurfaceInfo(HSURF surface, SurfaceInfo* info) {
  auto object = FindAs<SurfaceObject>(surface, GdiObjectType::kSurface);
  if (!object) return false;
  if (info) *info = object->info;
  return true;
}

ULONG DeviceColorFromColorRef(COLORREF color, ULONG deviceMode) {
  color &= 0xFFFFFF;
  if (deviceMode == PAL_BGR) {
    return ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
  }
  return color;
}

}  // namespace ztp_ddi

using namespace ztp_ddi;

HPALETTE EngCreatePalette(ULONG iMode, ULONG cColors, ULONG* pulColors, FLONG, FLONG, FLONG) {
  if (iMode != PAL_INDEXED && iMode != PAL_BITFIELDS && iMode != PAL_RGB && iMode != PAL_BGR &&
      iMode != PAL_CMYK) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (iMode == PAL_INDEXED && (cColors == 0 || cColors > 65536 || !pulColors)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto palette = std::make_shared<PaletteObject>();
  palette->type = GdiObjectType::kPalette;
  palette->mode = iMode;
  if (iMode == PAL_INDEXED) palette->colors.assign(pulColors, pulColors + cColors);
  return static_cast<HPALETTE>(Insert(palette));
}

BOOL EngDeletePalette(HPALETTE hpal) {
  if (!Remove(hpal, GdiObjectType::kPalette)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HSURF EngCreateDeviceSurface(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat) {
  if (sizl.cx <= 0 || sizl.cy <= 0 || BitsPerPixel(iFormatCompat) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto surface = std::make_shared<SurfaceObject>();
  surface->type = GdiObjectType::kSurface;
  surface->so.dhsurf = dhsurf;
  surface->so.sizlBitmap = sizl;
  surface->so.iBitmapFormat = iFormatCompat;
  surface->so.iType = STYPE_DEVICE;
  SurfaceObject* raw = surface.get();
  HSURF handle = static_cast<HSURF>(Insert(surface));
  raw->so.hsurf = handle;
  return handle;
}

HBITMAP EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl, PVOID pvBits) {
  const ULONG bpp = BitsPerPixel(iFormat);
  // Bitmaps of up to 32767 pixels a side and 1 GiB of pixels.
  if (bpp == 0 || sizl.cx <= 0 || sizl.cy <= 0 || sizl.cx > 32767 || sizl.cy > 32767) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const uint64_t minStride = ((static_cast<uint64_t>(sizl.cx) * bpp + 31) / 32) * 4;
  uint64_t stride = lWidth > 0 ? static_cast<uint64_t>(lWidth) : minStride;
  if (stride < (static_cast<uint64_t>(sizl.cx) * bpp + 7) / 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const uint64_t size = stride * static_cast<uint64_t>(sizl.cy);
  if (size > (1ull << 30)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto surface = std::make_shared<SurfaceObject>();
  surface->type = GdiObjectType::kSurface;
  uint8_t* bits = static_cast<uint8_t*>(pvBits);
  if (!bits) {
    surface->storage.assign(static_cast<size_t>(size), 0);
    bits = surface->storage.data();
  }
  SURFOBJ& so = surface->so;
  so.sizlBitmap = sizl;
  so.cjBits = static_cast<ULONG>(size);
  so.pvBits = bits;
  so.iBitmapFormat = iFormat;
  so.iType = STYPE_BITMAP;
  if (fl & BMF_TOPDOWN) {
    so.fjBitmap = BMF_TOPDOWN;
    so.pvScan0 = bits;
    so.lDelta = static_cast<LONG>(stride);
  } else {
    so.pvScan0 = bits + stride * static_cast<uint64_t>(sizl.cy - 1);
    so.lDelta = -static_cast<LONG>(stride);
  }
  SurfaceObject* raw = surface.get();
  HBITMAP handle = Insert(surface);
  raw->so.hsurf = static_cast<HSURF>(handle);
  return handle;
}

BOOL EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks) {
  auto surface = FindAs<SurfaceObject>(hsurf, GdiObjectType::kSurface);
  auto device = FindAs<DeviceObject>(hdev, GdiObjectType::kDevice);
  if (!surface || !device) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  surface->info.device = hdev;
  surface->info.hooks = flHooks;
  surface->so.hdev = hdev;
  surface->so.dhpdev = device->pdev;
  return TRUE;
}

BOOL EngMarkBandingSurface(HSURF hsurf) {
  auto surface = FindAs<SurfaceObject>(hsurf, GdiObjectType::kSurface);
  if (!surface || surface->so.iType != STYPE_DEVICE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  surface->info.banding = true;
  return TRUE;
}

BOOL EngDeleteSurface(HSURF hsurf) {
  if (!Remove(hsurf, GdiObjectType::kSurface)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

SURFOBJ* EngLockSurface(HSURF hsurf) {
  auto surface = FindAs<SurfaceObject>(hsurf, GdiObjectType::kSurface);
  return surface ? &surface->so : nullptr;
}

void EngUnlockSurface(SURFOBJ*) {}

namespace {
thread_local int g_stretchDepth = 0;

// 5-5-5 pixels to 24-bit ones (blue, green, red bytes), same row order.
HBITMAP ConvertToTrueColor(const SURFOBJ* source) {
  const LONG width = source->sizlBitmap.cx;
  const LONG height = source->sizlBitmap.cy;
  const bool topDown = (source->fjBitmap & BMF_TOPDOWN) != 0;
  HBITMAP bitmap = EngCreateBitmap(source->sizlBitmap, 0, BMF_24BPP, topDown ? BMF_TOPDOWN : 0, nullptr);
  SURFOBJ* out = EngLockSurface(static_cast<HSURF>(bitmap));
  if (!out) return nullptr;
  for (LONG y = 0; y < height; ++y) {
    const uint8_t* in = static_cast<const uint8_t*>(source->pvScan0) + static_cast<intptr_t>(y) * source->lDelta;
    uint8_t* row = static_cast<uint8_t*>(out->pvScan0) + static_cast<intptr_t>(y) * out->lDelta;
    for (LONG x = 0; x < width; ++x) {
      const unsigned v = in[2 * x] | (in[2 * x + 1] << 8);
      const unsigned b = v & 31, g = (v >> 5) & 31, r = (v >> 10) & 31;
      row[3 * x] = static_cast<uint8_t>((b << 3) | (b >> 2));
      row[3 * x + 1] = static_cast<uint8_t>((g << 3) | (g >> 2));
      row[3 * x + 2] = static_cast<uint8_t>((r << 3) | (r >> 2));
    }
  }
  return bitmap;
}
}  // namespace

BOOL EngStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                   XLATEOBJ* pxlo, COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest,
                   RECTL* prclSrc, POINTL* pptlMask, ULONG iMode) {
  if (!psoDest || !psoSrc || !prclDest || !prclSrc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SurfaceInfo info;
  if (!GetSurfaceInfo(psoDest->hsurf, &info)) return TRUE;  // an engine bitmap: nothing to send
  auto stretch = reinterpret_cast<PFN_DrvStretchBlt>(DeviceFunction(info.device, INDEX_DrvStretchBlt));
  // GDI draws what the driver cannot take on its own surface; this engine
  // keeps no raster, so only a source the driver refused is converted and
  // sent back to it, once.
  if (!(info.hooks & HOOK_STRETCHBLT) || !stretch || g_stretchDepth > 0 ||
      psoSrc->iBitmapFormat != BMF_16BPP || !psoSrc->pvScan0) {
    return TRUE;
  }
  HBITMAP converted = ConvertToTrueColor(psoSrc);
  SURFOBJ* source = EngLockSurface(static_cast<HSURF>(converted));
  if (!source) return FALSE;
  EngineXlate trivial;
  trivial.xo.flXlate = XO_TRIVIAL;
  trivial.xo.iSrcType = PAL_BGR;
  trivial.xo.iDstType = PAL_BGR;
  (void)pxlo;
  ++g_stretchDepth;
  BOOL result = stretch(psoDest, source, psoMask, pco, &trivial.xo, pca, pptlHTOrg, prclDest, prclSrc,
                        pptlMask, iMode);
  --g_stretchDepth;
  EngDeleteSurface(static_cast<HSURF>(converted));
  return result;
}
