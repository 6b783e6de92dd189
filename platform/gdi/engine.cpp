#include "engine.h"

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "windows.h"
#include "tlhelp32.h"
#include "ztp_ddi_engine.h"
#include "ztp_platform_paths.h"

namespace ztp_gdi {

// ---------------------------------------------------------------- the module

std::unique_ptr<DriverModule> DriverModule::Load(const std::string& path, std::string* error) {
  // A bare name would be searched for on the library path; only the given
  // file is loaded. The loader runs the module's entry point, as Windows's
  // does for GDI.
  std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  const std::u16string name = ztp_platform::Utf8ToWide(file);
  HMODULE handle = LoadLibraryW(name.c_str());
  if (!handle) {
    const DWORD code = GetLastError();
    const char* why = code == ERROR_MOD_NOT_FOUND   ? "no such file"
                      : code == ERROR_BAD_EXE_FORMAT ? "not a loadable module"
                      : code == ERROR_DLL_INIT_FAILED ? "its entry point refused to start it"
                                                      : "error ";
    *error = "cannot load the driver '" + path + "': " + why + (*why == 'e' ? std::to_string(code) : "");
    return nullptr;
  }
  std::unique_ptr<DriverModule> module(new DriverModule);
  module->handle_ = handle;
  module->enableDriver = reinterpret_cast<PFN_DrvEnableDriver>(module->Symbol("DrvEnableDriver"));
  module->disableDriver = reinterpret_cast<PFN_DrvDisableDriver>(module->Symbol("DrvDisableDriver"));
  module->queryDriverInfo = reinterpret_cast<PFN_DrvQueryDriverInfo>(module->Symbol("DrvQueryDriverInfo"));
  if (!module->enableDriver) {
    *error = "the driver '" + path + "' does not export DrvEnableDriver";
    return nullptr;
  }
  if (module->queryDriverInfo) {
    DWORD mode = 0, needed = 0;
    if (!module->queryDriverInfo(DRVQUERY_USERMODE, &mode, sizeof mode, &needed) || mode != 1) {
      *error = "DrvQueryDriverInfo failed: the driver is not a user-mode driver";
      return nullptr;
    }
  }
  if (!module->enableDriver(DDI_DRIVER_VERSION_NT5_01, sizeof module->ddi_, &module->ddi_)) {
    *error = "DrvEnableDriver failed";
    return nullptr;
  }
  module->enabled_ = true;
  if (!module->ddi_.pdrvfn || module->ddi_.c == 0 || module->ddi_.c > 1000) {
    *error = "DrvEnableDriver returned no DDI functions";
    return nullptr;
  }
  return module;
}

DriverModule::~DriverModule() {
  if (enabled_ && disableDriver) disableDriver();
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* DriverModule::Symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

// ---------------------------------------------------------------- playback

namespace {

using namespace ztp_ddi;

template <class F>
F Fn(HDEV device, ULONG index) {
  return reinterpret_cast<F>(DeviceFunction(device, index));
}

// Every device coordinate the engine hands out lies within 2^27 - 1 pixels
// of the origin: the range of the DDI's 28.4 points, in which 32-bit
// rectangles and their sizes hold too. Coordinates are computed in doubles
// or 64 bits and checked against it before they are narrowed.
constexpr double kDeviceLimit = 134217727.0;

bool InDeviceRange(double v) { return std::fabs(v) <= kDeviceLimit; }  // false for NaN

// The ids of this process's threads now.
std::set<DWORD> ThreadsOfThisProcess() {
  std::set<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
  }
  CloseHandle(snapshot);
  return ids;
}

// Waits, at most the time given, for the threads that were not there before
// to end.
void WaitForDriverThreads(const std::set<DWORD>& before, DWORD milliseconds) {
  std::vector<HANDLE> threads;
  for (DWORD id : ThreadsOfThisProcess()) {
    if (before.count(id) || id == GetCurrentThreadId() || threads.size() == MAXIMUM_WAIT_OBJECTS) continue;
    if (HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id)) threads.push_back(thread);
  }
  if (!threads.empty()) {
    WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, milliseconds);
  }
  for (HANDLE thread : threads) CloseHandle(thread);
}

class Player {
 public:
  Player(DriverModule& module, const Job& job, const PlayOptions& options)
      : module_(module), job_(job), options_(options) {}
  ~Player() {
    for (auto& [key, kept] : bitmaps_) EngDeleteSurface(static_cast<HSURF>(kept.bitmap));
  }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  PlayResult Run();

 private:
  bool Fail(const std::string& message) {
    if (message_.empty()) message_ = message;
    return false;
  }
  // The job itself cannot be played: no fault of the driver.
  bool Refuse(const std::string& message) {
    if (message_.empty()) refused_ = true;
    return Fail(message);
  }
  bool RefuseGeometry(const Operation& op, const char* what) {
    return Refuse(job_.file + ": " + op.where + ": " + what +
                  " lies outside the device's coordinate range (2^27 pixels either way)");
  }

  // Device pixels and 28.4 points; a value out of range marks outOfRange_.
  bool InRange(double v) {
    if (!InDeviceRange(v)) outOfRange_ = true;
    return !outOfRange_;
  }
  LONG Px(double v) { return InRange(v) ? Round(v) : 0; }
  // std::lround (halves away from 0) for values in the device's range.
  static LONG Round(double v) {
    LONG i = static_cast<LONG>(v);
    const double rest = v - i;
    return rest >= 0.5 ? i + 1 : rest <= -0.5 ? i - 1 : i;
  }
  FIX Fix(double v) { return InRange(v) ? static_cast<FIX>(Round(v * 16.0)) : 0; }
  bool EnableDevice();
  void DisableDevice();
  bool PlayPage(const Page& page, size_t index);
  bool PlayOperation(const Operation& op, const POINTL& band);
  // The page read back into a bitmap, changed and copied back (DrvCopyBits
  // twice).
  bool PlayReadBack(const Operation& op, const POINTL& band, EngineClip& clip);

  double UnitX() const { return job_.unitsPerInch == 0 ? 1.0 : logX_ / job_.unitsPerInch; }
  double UnitY() const { return job_.unitsPerInch == 0 ? 1.0 : logY_ / job_.unitsPerInch; }
  double DevX(double v, const POINTL& band) const { return v * UnitX() - band.x; }
  double DevY(double v, const POINTL& band) const { return v * UnitY() - band.y; }

  // The path through a world transform (the identity by default), in
  // device coordinates.
  PATHOBJ* BuildPath(const std::vector<PathCommand>& commands, const POINTL& band,
                     const std::array<double, 4>& transform = {1, 0, 0, 1});
  void BuildClip(const POINTL& band, EngineClip* clip);
  bool BuildBrush(const BrushSpec& request, EngineBrush* brush, std::vector<HBITMAP>* bitmaps,
                  std::vector<std::unique_ptr<EngineXlate>>* xlates);
  // The image as a source bitmap of that depth and row order with its
  // colour translation. A bitmap is built once per job and kept, unchanged,
  // while the budget of kept bitmaps lasts; beyond it one is built for the
  // call and added to bitmaps, which the caller deletes.
  SURFOBJ* BuildBitmap(const ImageData& image, int bits, bool topDown, std::vector<HBITMAP>* bitmaps,
                       EngineXlate* xlate);
  // The bitmap with its translation (a palette's for an indexed depth).
  SURFOBJ* Translate(SURFOBJ* so, const std::vector<ULONG>& palette, int bits, EngineXlate* xlate);
  // The font of a text operation as GDI realises it: one FONTOBJ for a run
  // of operations in the same font, size, angle and simulations.
  EngineFont& RealizeFont(const Operation& op, double s, double sx, double a);
  void SolidBrush(COLORREF color, EngineBrush* brush) {
    brush->device = hdev_;
    brush->colorRef = color;
    brush->bo.iSolidColor = DeviceColorFromColorRef(color, deviceMode_);
  }

  DriverModule& module_;
  const Job& job_;
  const PlayOptions& options_;
  std::string message_;

  HDEV hdev_ = nullptr;
  DHPDEV pdev_ = nullptr;
  HSURF hsurf_ = nullptr;
  SURFOBJ* surface_ = nullptr;
  SurfaceInfo info_;
  ULONG deviceMode_ = PAL_RGB;
  double logX_ = 96, logY_ = 96;
  const Operation* clipOp_ = nullptr;  // the page's clip operation in force (null: none)
  bool outOfRange_ = false;
  bool refused_ = false;
  ULONG uniq_ = 1;
  std::set<DWORD> threadsBefore_;  // the process's threads before the driver was enabled
  // The job's images as bitmaps (their palettes beside them), by image,
  // depth and row order.
  struct KeptBitmap {
    HBITMAP bitmap = nullptr;
    SURFOBJ* surface = nullptr;
    std::vector<ULONG> palette;
  };
  static constexpr uint64_t kKeptBitmapBytes = 256ull << 20;
  std::map<std::tuple<const ImageData*, int, bool>, KeptBitmap> bitmaps_;
  uint64_t bitmapBytes_ = 0;
  // The font realised last, and what it was realised for.
  EngineFont font_;
  std::tuple<const FontData*, double, double, double, uint32_t> fontKey_{};
};

EngineFont& Player::RealizeFont(const Operation& op, double s, double sx, double a) {
  const FontData& font = *op.font;
  const uint32_t flags = (font.cff ? FO_TYPE_OPENTYPE | FO_CFF : FO_TYPE_TRUETYPE) | (op.bold ? FO_SIM_BOLD : 0) |
                         (op.italic ? FO_SIM_ITALIC : 0) | (op.vertical ? FO_VERT_FACE : 0);
  const auto key = std::make_tuple(&font, s, sx, a, flags | (op.badTransform ? 0x80000000u : 0));
  EngineFont& fo = font_;
  if (fo.fo.iUniq != 0 && key == fontKey_) return fo;
  fontKey_ = key;
  fo.fo.iUniq = uniq_++;
  fo.fo.iFace = static_cast<ULONG>(font.faceIndex + 1);
  fo.fo.cxMax = static_cast<ULONG>(std::max<LONG>(0, Px(reinterpret_cast<const IFIMETRICS*>(font.ifi.data())->fwdMaxCharInc * sx)));
  fo.fo.flFontType = flags;
  fo.fo.iTTUniq = reinterpret_cast<ULONG_PTR>(&font);
  fo.fo.iFile = reinterpret_cast<ULONG_PTR>(&font);
  fo.fo.sizLogResPpi = SIZE{static_cast<LONG>(logX_), static_cast<LONG>(logY_)};
  fo.ifiStorage = font.ifi;
  fo.file = font.bytes.data();
  fo.fileSize = static_cast<ULONG>(font.bytes.size());
  // Notional space (y up) to device space (y down), rotated by the
  // escapement counter-clockwise on the page.
  fo.xform.matrix = XFORML{static_cast<FLOATL>(sx * std::cos(a)), static_cast<FLOATL>(-sx * std::sin(a)),
                           static_cast<FLOATL>(-s * std::sin(a)), static_cast<FLOATL>(-s * std::cos(a)), 0, 0};
  fo.xform.fails = op.badTransform;
  return fo;
}

bool Player::EnableDevice() {
  hdev_ = CreateDevice(module_.ddi().pdrvfn, module_.ddi().c);
  auto enablePdev = Fn<PFN_DrvEnablePDEV>(hdev_, INDEX_DrvEnablePDEV);
  auto completePdev = Fn<PFN_DrvCompletePDEV>(hdev_, INDEX_DrvCompletePDEV);
  auto enableSurface = Fn<PFN_DrvEnableSurface>(hdev_, INDEX_DrvEnableSurface);
  if (!enablePdev || !completePdev || !enableSurface || !Fn<PFN_DrvDisablePDEV>(hdev_, INDEX_DrvDisablePDEV)) {
    return Fail("the driver's DDI table lacks DrvEnablePDEV, DrvCompletePDEV, DrvDisablePDEV or DrvEnableSurface");
  }
  DEVMODEW devmode = job_.devmode;
  GDIINFO gdiInfo{};
  DEVINFO devInfo{};
  HSURF patterns[HS_DDI_MAX] = {};
  std::u16string port = u"ztp:";
  std::u16string name = options_.deviceName;
  pdev_ = enablePdev(&devmode, port.data(), HS_DDI_MAX, patterns, sizeof gdiInfo,
                     reinterpret_cast<ULONG*>(&gdiInfo), sizeof devInfo, &devInfo, hdev_, name.data(), nullptr);
  if (!pdev_) return Fail("DrvEnablePDEV failed");
  SetDevicePdev(hdev_, pdev_);
  ULONG mode = 0;
  if (!GetPaletteInfo(devInfo.hpalDefault, &mode, nullptr)) return Fail("DrvEnablePDEV gave no default palette");
  deviceMode_ = mode == PAL_BGR ? PAL_BGR : PAL_RGB;
  if (gdiInfo.ulLogPixelsX) logX_ = gdiInfo.ulLogPixelsX;
  if (gdiInfo.ulLogPixelsY) logY_ = gdiInfo.ulLogPixelsY;
  completePdev(pdev_, hdev_);
  hsurf_ = enableSurface(pdev_);
  if (!hsurf_) return Fail("DrvEnableSurface failed");
  if (!GetSurfaceInfo(hsurf_, &info_) || info_.device != hdev_) {
    return Fail("DrvEnableSurface gave a surface not associated with the device");
  }
  surface_ = EngLockSurface(hsurf_);
  if (!surface_) return Fail("DrvEnableSurface gave no surface");
  return true;
}

void Player::DisableDevice() {
  if (hsurf_) {
    if (auto disable = Fn<PFN_DrvDisableSurface>(hdev_, INDEX_DrvDisableSurface)) disable(pdev_);
  }
  if (pdev_) Fn<PFN_DrvDisablePDEV>(hdev_, INDEX_DrvDisablePDEV)(pdev_);
  if (hdev_) DeleteDevice(hdev_);
  if (options_.driverThreadsWait) WaitForDriverThreads(threadsBefore_, options_.driverThreadsWait);
}

PlayResult Player::Run() {
  PlayResult result;
  threadsBefore_ = ThreadsOfThisProcess();
  bool ok = EnableDevice();
  if (ok) {
    auto startDoc = Fn<PFN_DrvStartDoc>(hdev_, INDEX_DrvStartDoc);
    auto endDoc = Fn<PFN_DrvEndDoc>(hdev_, INDEX_DrvEndDoc);
    std::u16string doc = options_.documentName;
    if (!startDoc || !endDoc) {
      ok = Fail("the driver's DDI table lacks DrvStartDoc or DrvEndDoc");
    } else if (!startDoc(surface_, doc.data(), options_.jobId)) {
      ok = Fail("DrvStartDoc failed");
    } else {
      try {
        ok = job_.ForEachPage([this](const Page& page, size_t index) { return PlayPage(page, index); });
      } catch (const JobError& e) {
        ok = Refuse(e.what());
      }
      if (ok) {
        if (!endDoc(surface_, 0)) ok = Fail("DrvEndDoc failed");
      } else {
        endDoc(surface_, ED_ABORTDOC);
      }
    }
  }
  DisableDevice();
  result.ok = ok;
  result.refused = !ok && refused_;
  result.message = message_;
  return result;
}

bool Player::PlayPage(const Page& page, size_t index) {
  const auto where = [index] { return "page " + std::to_string(index + 1); };
  auto startPage = Fn<PFN_DrvStartPage>(hdev_, INDEX_DrvStartPage);
  if (!startPage || !startPage(surface_)) return Fail("DrvStartPage failed on " + where());
  auto startBanding = Fn<PFN_DrvStartBanding>(hdev_, INDEX_DrvStartBanding);
  auto nextBand = Fn<PFN_DrvNextBand>(hdev_, INDEX_DrvNextBand);
  auto playOps = [&](const POINTL& band) {
    clipOp_ = nullptr;
    for (const Operation& op : page.ops) {
      if (!PlayOperation(op, band)) return false;
    }
    return true;
  };
  if (info_.banding && startBanding && nextBand) {
    POINTL band{0, 0};
    if (!startBanding(surface_, &band)) return Fail("DrvStartBanding failed on " + where());
    for (int n = 0;; ++n) {
      if (n >= options_.maxBands) return Fail("the driver asked for more than " + std::to_string(options_.maxBands) + " bands on " + where());
      if (!playOps(band)) return false;
      if (!nextBand(surface_, &band)) return Fail("DrvNextBand failed on " + where());
      if (band.x == -1) break;
    }
    return true;
  }
  if (!playOps(POINTL{0, 0})) return false;
  auto sendPage = Fn<PFN_DrvSendPage>(hdev_, INDEX_DrvSendPage);
  if (!sendPage || !sendPage(surface_)) return Fail("DrvSendPage failed on " + where());
  return true;
}

PATHOBJ* Player::BuildPath(const std::vector<PathCommand>& commands, const POINTL& band,
                           const std::array<double, 4>& m) {
  PATHOBJ* path = EngCreatePath();
  if (!path) return nullptr;
  SetPathBatchLimit(path, options_.pathBatch);
  auto pt = [&](double x, double y) {
    return POINTFIX{Fix(DevX(m[0] * x + m[2] * y, band)), Fix(DevY(m[1] * x + m[3] * y, band))};
  };
  bool ok = true;
  bool onlyEllipse = commands.size() == 1 && commands[0].kind == PathCommand::kEllipse;
  for (const PathCommand& c : commands) {
    const auto& v = c.values;
    std::vector<POINTFIX> points;
    switch (c.kind) {
      case PathCommand::kMove: ok = ok && PATHOBJ_bMoveTo(path, pt(v[0], v[1])); break;
      case PathCommand::kLine:
      case PathCommand::kBezier:
        for (size_t i = 0; i + 1 < v.size(); i += 2) points.push_back(pt(v[i], v[i + 1]));
        ok = ok && (c.kind == PathCommand::kLine
                        ? PATHOBJ_bPolyLineTo(path, points.data(), static_cast<ULONG>(points.size()))
                        : PATHOBJ_bPolyBezierTo(path, points.data(), static_cast<ULONG>(points.size())));
        break;
      case PathCommand::kClose: ok = ok && PATHOBJ_bCloseFigure(path); break;
      case PathCommand::kRect: {
        const double x = v[0], y = v[1], w = v[2], h = v[3];
        points = {pt(x + w, y), pt(x + w, y + h), pt(x, y + h)};
        ok = ok && PATHOBJ_bMoveTo(path, pt(x, y)) && PATHOBJ_bPolyLineTo(path, points.data(), 3) &&
             PATHOBJ_bCloseFigure(path);
        break;
      }
      case PathCommand::kEllipse: {
        // Four Béziers through the ellipse's extreme points, from the right.
        const double k = 0.5522847498;
        const double cx = v[0] + v[2] / 2, cy = v[1] + v[3] / 2, rx = v[2] / 2, ry = v[3] / 2;
        points = {pt(cx + rx, cy - k * ry), pt(cx + k * rx, cy - ry), pt(cx, cy - ry),
                  pt(cx - k * rx, cy - ry), pt(cx - rx, cy - k * ry), pt(cx - rx, cy),
                  pt(cx - rx, cy + k * ry), pt(cx - k * rx, cy + ry), pt(cx, cy + ry),
                  pt(cx + k * rx, cy + ry), pt(cx + rx, cy + k * ry), pt(cx + rx, cy)};
        ok = ok && PATHOBJ_bMoveTo(path, pt(cx + rx, cy)) && PATHOBJ_bPolyBezierTo(path, points.data(), 12) &&
             PATHOBJ_bCloseFigure(path);
        break;
      }
    }
  }
  if (!ok || outOfRange_) {
    EngDeletePath(path);
    return nullptr;
  }
  if (onlyEllipse) MarkPathEllipse(path);
  return path;
}

void Player::BuildClip(const POINTL& band, EngineClip* clip) {
  CLIPOBJ& co = clip->co;
  co.iUniq = uniq_++;
  const RECTL surface{0, 0, surface_->sizlBitmap.cx, surface_->sizlBitmap.cy};
  co.iMode = TC_RECTANGLES;
  if (!clipOp_ || clipOp_->clip.kind == ClipSpec::kNone) {
    co.iDComplexity = DC_TRIVIAL;
    co.iFComplexity = 0;
    co.rclBounds = surface;
    return;
  }
  const ClipSpec& spec = clipOp_->clip;
  RECTL bounds{0, 0, 0, 0};
  bool first = true;
  auto unite = [&](const RECTL& r) {
    if (first) {
      bounds = r, first = false;
      return;
    }
    bounds.left = std::min(bounds.left, r.left), bounds.top = std::min(bounds.top, r.top);
    bounds.right = std::max(bounds.right, r.right), bounds.bottom = std::max(bounds.bottom, r.bottom);
  };
  // The part of r on the surface; false when nothing of it is.
  auto intersect = [&](RECTL* r) {
    r->left = std::max(r->left, surface.left), r->top = std::max(r->top, surface.top);
    r->right = std::min(r->right, surface.right), r->bottom = std::min(r->bottom, surface.bottom);
    return r->left < r->right && r->top < r->bottom;
  };
  if (spec.kind == ClipSpec::kRects) {
    // The rectangles' parts on the surface; none left is an empty region.
    for (const auto& r : spec.rects) {
      RECTL d{Px(DevX(r[0], band)), Px(DevY(r[1], band)), Px(DevX(r[0] + r[2], band)), Px(DevY(r[1] + r[3], band))};
      if (!intersect(&d)) continue;
      clip->rects.push_back(d);
      unite(d);
    }
    if (clip->rects.size() <= 1) {
      co.iDComplexity = DC_RECT;
      co.iFComplexity = FC_RECT;
      clip->rects.clear();
    } else {
      co.iDComplexity = DC_COMPLEX;
      co.iFComplexity = clip->rects.size() <= 4 ? FC_RECT4 : FC_COMPLEX;
    }
    co.rclBounds = bounds;
    return;
  }
  // A region from a path: its figures as closed polygons (curves are
  // flattened into their control polygons' chords).
  PATHOBJ* path = BuildPath(spec.path, band);
  if (path) {
    PATHOBJ_vEnumStart(path);
    PATHDATA pd;
    BOOL more;
    std::vector<POINTFIX> polygon;
    do {
      more = PATHOBJ_bEnum(path, &pd);
      if (pd.flags & PD_BEGINSUBPATH) polygon.clear();
      polygon.insert(polygon.end(), pd.pptfx, pd.pptfx + pd.count);
      if ((pd.flags & PD_ENDSUBPATH) && polygon.size() >= 3) {
        clip->polygons.push_back(polygon);
      }
    } while (more);
    RECTFX fx;
    PATHOBJ_vGetBounds(path, &fx);
    unite(RECTL{fx.xLeft >> 4, fx.yTop >> 4, (fx.xRight + 15) >> 4, (fx.yBottom + 15) >> 4});
    EngDeletePath(path);
  }
  co.iDComplexity = DC_COMPLEX;
  co.iFComplexity = FC_COMPLEX;
  co.iMode = TC_PATHOBJ;
  if (!intersect(&bounds)) bounds = RECTL{0, 0, 0, 0};
  co.rclBounds = bounds;
}

SURFOBJ* Player::BuildBitmap(const ImageData& image, int bits, bool topDown, std::vector<HBITMAP>* bitmaps,
                             EngineXlate* xlate) {
  const auto key = std::make_tuple(&image, bits, topDown);
  auto kept = bitmaps_.find(key);
  if (kept == bitmaps_.end()) {
    DibData dib;
    std::string error;
    if (!MakeDib(image, bits, topDown, &dib, &error)) {
      Fail(error);
      return nullptr;
    }
    static const ULONG formats[33] = {0, BMF_1BPP, 0, 0, BMF_4BPP, 0, 0, 0, BMF_8BPP, 0, 0, 0, 0, 0, 0, 0,
                                      BMF_16BPP, 0, 0, 0, 0, 0, 0, 0, BMF_24BPP, 0, 0, 0, 0, 0, 0, 0, BMF_32BPP};
    HBITMAP bitmap = EngCreateBitmap(SIZEL{dib.width, dib.height}, static_cast<LONG>(dib.stride), formats[bits],
                                     topDown ? BMF_TOPDOWN : 0, nullptr);
    SURFOBJ* so = EngLockSurface(static_cast<HSURF>(bitmap));
    if (!so) {
      Fail("cannot create a bitmap of " + std::to_string(dib.width) + " x " + std::to_string(dib.height));
      return nullptr;
    }
    std::memcpy(so->pvBits, dib.memory.data(), dib.memory.size());
    so->iUniq = uniq_++;
    if (bitmapBytes_ + dib.memory.size() > kKeptBitmapBytes) {
      bitmaps->push_back(bitmap);
      return Translate(so, dib.palette, bits, xlate);
    }
    bitmapBytes_ += dib.memory.size();
    kept = bitmaps_.emplace(key, KeptBitmap{bitmap, so, std::move(dib.palette)}).first;
  }
  return Translate(kept->second.surface, kept->second.palette, bits, xlate);
}

SURFOBJ* Player::Translate(SURFOBJ* so, const std::vector<ULONG>& palette, int bits, EngineXlate* xlate) {
  xlate->xo.iUniq = uniq_++;
  xlate->deviceMode = deviceMode_;
  xlate->xo.iDstType = static_cast<USHORT>(deviceMode_);
  if (bits <= 8) {
    xlate->sourceMode = PAL_INDEXED;
    for (ULONG c : palette) {
      // The DIB's RGBQUAD (blue low) as an RGB value (red low).
      const COLORREF rgb = RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
      xlate->sourcePalette.push_back(rgb);
      xlate->table.push_back(DeviceColorFromColorRef(rgb, deviceMode_));
    }
    xlate->xo.flXlate = XO_TABLE;
    xlate->xo.iSrcType = PAL_INDEXED;
    xlate->xo.cEntries = static_cast<ULONG>(xlate->table.size());
    xlate->xo.pulXlate = xlate->table.data();
  } else if (bits == 16) {
    xlate->sourceMode = PAL_BITFIELDS;  // 5-5-5
    xlate->xo.iSrcType = PAL_BITFIELDS;
    xlate->xo.flXlate = 0;
  } else {
    xlate->sourceMode = PAL_BGR;
    xlate->xo.iSrcType = PAL_BGR;
    xlate->xo.flXlate = deviceMode_ == PAL_BGR ? XO_TRIVIAL : 0;
  }
  return so;
}

bool Player::BuildBrush(const BrushSpec& request, EngineBrush* brush, std::vector<HBITMAP>* bitmaps,
                        std::vector<std::unique_ptr<EngineXlate>>* xlates) {
  brush->device = hdev_;
  brush->target = surface_;
  if (request.kind == BrushSpec::kSolid) {
    SolidBrush(request.color, brush);
    return true;
  }
  brush->bo.iSolidColor = 0xFFFFFFFFu;
  auto xlate = std::make_unique<EngineXlate>();
  if (request.kind == BrushSpec::kHatch) {
    static const uint8_t kHatch[6][8] = {
        {0, 0, 0, 0, 0xFF, 0, 0, 0},
        {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},
        {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},
        {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},
        {0x08, 0x08, 0x08, 0x08, 0xFF, 0x08, 0x08, 0x08},
        {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81}};
    HBITMAP bitmap = EngCreateBitmap(SIZEL{8, 8}, 4, BMF_1BPP, request.patternTopDown ? BMF_TOPDOWN : 0, nullptr);
    SURFOBJ* so = EngLockSurface(static_cast<HSURF>(bitmap));
    if (!so) return Fail("cannot create a hatch pattern");
    bitmaps->push_back(bitmap);
    // Visual row y, in the surface's own row order.
    for (int y = 0; y < 8; ++y) static_cast<uint8_t*>(so->pvScan0)[so->lDelta * y] = kHatch[request.hatch][y];
    // The pattern's two colours: background (0) and foreground (1), as
    // colours of the application, translated by value.
    xlate->sourceMode = PAL_RGB;
    xlate->deviceMode = deviceMode_;
    xlate->sourcePalette = {request.background, request.color};
    xlate->xo.iSrcType = PAL_RGB;
    xlate->xo.iDstType = static_cast<USHORT>(deviceMode_);
    xlate->xo.flXlate = deviceMode_ == PAL_RGB ? XO_TRIVIAL : 0;
    brush->pattern = so;
    brush->hatch = static_cast<ULONG>(request.hatch);
  } else {
    SURFOBJ* so = BuildBitmap(*request.pattern, request.patternBits, request.patternTopDown, bitmaps, xlate.get());
    if (!so) return false;
    brush->pattern = so;
    brush->hatch = HS_DDI_MAX;
  }
  brush->xlate = &xlate->xo;
  xlates->push_back(std::move(xlate));
  return true;
}

bool Player::PlayOperation(const Operation& op, const POINTL& band) {
  if (op.kind == Operation::kClip) {
    clipOp_ = &op;
    return true;
  }
  EngineClip clip;
  outOfRange_ = false;
  BuildClip(band, &clip);
  if (outOfRange_) return RefuseGeometry(*clipOp_, "the clip region");
  std::vector<HBITMAP> bitmaps;
  std::vector<std::unique_ptr<EngineXlate>> xlates;
  struct Cleanup {
    std::vector<HBITMAP>& bitmaps;
    ~Cleanup() {
      for (HBITMAP b : bitmaps) EngDeleteSurface(static_cast<HSURF>(b));
    }
  } cleanup{bitmaps};
  POINTL brushOrigin{Px(DevX(op.brushOrigin[0], band)), Px(DevY(op.brushOrigin[1], band))};
  if (outOfRange_) return RefuseGeometry(op, "the brush origin");
  const auto failed = [&op](const char* call) { return std::string(call) + " failed at " + op.where; };

  switch (op.kind) {
    case Operation::kText: {
      auto textOut = Fn<PFN_DrvTextOut>(hdev_, INDEX_DrvTextOut);
      if (!(info_.hooks & HOOK_TEXTOUT) || !textOut) return true;
      const FontData& font = *op.font;
      const double em = op.size * UnitY();
      const double s = em / font.unitsPerEm, sx = s * op.widthScale;
      const double a = op.angle * M_PI / 180.0;
      EngineFont& fo = RealizeFont(op, s, sx, a);

      EngineString str;
      str.text = op.text;
      str.glyphs.reserve(op.glyphs.size());
      str.batch = std::max<ULONG>(options_.glyphBatch, 1);
      // A run along an axis gives the other coordinate for its first glyph
      // only (SO_HORIZONTAL, SO_VERTICAL; SO_REVERSED right to left or
      // upwards), and a fixed-pitch run along an axis gives only its first
      // position, the others following by whole pixels (ulCharInc).
      double turn = std::fmod(op.angle, 360.0);
      if (turn < 0) turn += 360;
      const FLONG axis = turn == 0     ? SO_HORIZONTAL
                         : turn == 180 ? SO_HORIZONTAL | SO_REVERSED
                         : turn == 270 ? SO_VERTICAL
                         : turn == 90  ? SO_VERTICAL | SO_REVERSED
                                       : 0;
      bool evenAdvances = axis != 0 && font.fixedPitch && !op.advances.empty() && op.advances[0] != 0;
      for (uint32_t adv : op.advances) evenAdvances = evenAdvances && adv == op.advances[0];
      const ULONG charInc =
          evenAdvances ? static_cast<ULONG>(std::max<LONG>(1, Px(op.advances[0] * sx))) : 0;
      const double ox = DevX(op.x, band), oy = DevY(op.y, band);
      const double cosA = std::cos(a), sinA = std::sin(a);
      double advance = 0;
      LONG minX = Px(ox), maxX = minX, minY = Px(oy), maxY = minY;
      for (size_t i = 0; i < op.glyphs.size(); ++i) {
        GLYPHPOS gp{};
        gp.hg = op.glyphs[i];
        if (charInc) {
          const double step = static_cast<double>(charInc) * static_cast<double>(i) * ((axis & SO_REVERSED) ? -1 : 1);
          gp.ptl = (axis & SO_VERTICAL) ? POINTL{Px(ox), Px(oy + step)} : POINTL{Px(ox + step), Px(oy)};
        } else {
          gp.ptl = POINTL{Px(ox + advance * cosA), Px(oy - advance * sinA)};
        }
        minX = std::min(minX, gp.ptl.x), maxX = std::max(maxX, gp.ptl.x);
        minY = std::min(minY, gp.ptl.y), maxY = std::max(maxY, gp.ptl.y);
        // What GDI does not give is not to be read: 0 here.
        if (i > 0 && (charInc || (axis & SO_HORIZONTAL))) gp.ptl.y = 0;
        if (i > 0 && (charInc || (axis & SO_VERTICAL))) gp.ptl.x = 0;
        str.glyphs.push_back(gp);
        advance += op.advances[i] * sx;
      }
      str.so.cGlyphs = static_cast<ULONG>(str.glyphs.size());
      str.so.ulCharInc = charInc;
      str.so.flAccel = SO_FLAG_DEFAULT_PLACEMENT | axis | (op.glyphIndex ? SO_GLYPHINDEX_TEXTOUT : 0);
      const int64_t ascent = Px(em), right = Px(advance);
      str.so.rclBkGround = RECTL{minX, Px(double(minY - ascent)), std::max(maxX, Px(double(minX + right))),
                                 Px(double(maxY + ascent / 4))};
      if (outOfRange_) return RefuseGeometry(op, "the text");
      str.so.pgp = str.glyphs.size() <= str.batch ? str.glyphs.data() : nullptr;
      str.so.pwszOrg = str.text.data();

      EngineBrush fore, opaque;
      SolidBrush(op.color, &fore);
      // An opaque background: the run's background rectangle and its brush;
      // a transparent run has neither.
      RECTL background = str.so.rclBkGround;
      if (op.opaque && !BuildBrush(op.background, &opaque, &bitmaps, &xlates)) return false;
      if (!textOut(surface_, &str.so, &fo.fo, &clip.co, nullptr, op.opaque ? &background : nullptr, &fore.bo,
                   op.opaque ? &opaque.bo : nullptr, &brushOrigin, 0x0D0D)) {
        return Fail(failed("DrvTextOut"));
      }
      return true;
    }
    case Operation::kStroke: {
      auto stroke = Fn<PFN_DrvStrokePath>(hdev_, INDEX_DrvStrokePath);
      if (!(info_.hooks & HOOK_STROKEPATH) || !stroke) return true;
      PATHOBJ* path = BuildPath(op.path, band, op.transform);
      if (!path) return outOfRange_ ? RefuseGeometry(op, "the path") : Fail("cannot build the path of " + op.where);
      // World coordinates are device pixels before the stroke's transform.
      EngineXform xform;
      xform.matrix = XFORML{static_cast<FLOATL>(op.transform[0]), static_cast<FLOATL>(op.transform[1]),
                            static_cast<FLOATL>(op.transform[2]), static_cast<FLOATL>(op.transform[3]), 0, 0};
      LINEATTRS la{};
      std::vector<FLOAT_LONG> style;
      const double width = op.width * UnitX();
      if (op.cosmetic) {
        la.elWidth.l = 1;
      } else {
        la.fl = LA_GEOMETRIC;
        la.elWidth.e = static_cast<FLOATL>(width);
      }
      la.iJoin = op.join;
      la.iEndCap = op.cap;
      la.eMiterLimit = static_cast<FLOATL>(op.miterLimit);
      for (double d : op.dash) {
        const double len = op.dashInWidths ? d * std::max(1.0, op.cosmetic ? 1.0 : width) : d * UnitX();
        FLOAT_LONG v;
        if (op.cosmetic) v.l = std::max<LONG>(1, Px(len));
        else v.e = static_cast<FLOATL>(len);
        style.push_back(v);
      }
      if (outOfRange_) {
        EngDeletePath(path);
        return RefuseGeometry(op, "the dash pattern");
      }
      if (!style.empty()) {
        la.fl |= LA_STYLED;
        la.cstyle = static_cast<ULONG>(style.size());
        la.pstyle = style.data();
      }
      EngineBrush brush;
      SolidBrush(op.color, &brush);
      BOOL ok = stroke(surface_, path, &clip.co, &xform.xo, &brush.bo, &brushOrigin, &la, op.mix);
      EngDeletePath(path);
      return ok ? true : Fail(failed("DrvStrokePath"));
    }
    case Operation::kFill: {
      auto fill = Fn<PFN_DrvFillPath>(hdev_, INDEX_DrvFillPath);
      if (!(info_.hooks & HOOK_FILLPATH) || !fill) return true;
      EngineBrush brush;
      if (!BuildBrush(op.brush, &brush, &bitmaps, &xlates)) return false;
      PATHOBJ* path = BuildPath(op.path, band);
      if (!path) return outOfRange_ ? RefuseGeometry(op, "the path") : Fail("cannot build the path of " + op.where);
      BOOL ok = fill(surface_, path, &clip.co, &brush.bo, &brushOrigin, op.mix,
                     op.winding ? FP_WINDINGMODE : FP_ALTERNATEMODE);
      EngDeletePath(path);
      return ok ? true : Fail(failed("DrvFillPath"));
    }
    case Operation::kBitBlt:
    case Operation::kStretchBlt:
    case Operation::kCopyBits: {
      const ULONG hook = op.kind == Operation::kBitBlt ? HOOK_BITBLT
                         : op.kind == Operation::kStretchBlt ? HOOK_STRETCHBLT : HOOK_COPYBITS;
      if (!(info_.hooks & hook)) return true;
      EngineXlate xlate;
      SURFOBJ* source = nullptr;
      if (op.image) {
        source = BuildBitmap(*op.image, op.bits, op.topDown, &bitmaps, &xlate);
        if (!source) return false;
      }
      RECTL dest{Px(DevX(op.dest[0], band)), Px(DevY(op.dest[1], band)), 0, 0};
      if (op.destSized) {
        dest.right = Px(DevX(op.dest[0] + op.dest[2], band));
        dest.bottom = Px(DevY(op.dest[1] + op.dest[3], band));
      } else {
        dest.right = Px(double(int64_t{dest.left} + op.src[2]));
        dest.bottom = Px(double(int64_t{dest.top} + op.src[3]));
      }
      if (outOfRange_) return RefuseGeometry(op, "the destination");
      POINTL srcPoint{op.src[0], op.src[1]};
      XLATEOBJ* pxlo = source ? &xlate.xo : nullptr;
      if (op.kind == Operation::kBitBlt) {
        auto bitBlt = Fn<PFN_DrvBitBlt>(hdev_, INDEX_DrvBitBlt);
        if (!bitBlt) return true;
        EngineBrush brush;
        BRUSHOBJ* pbo = nullptr;
        if (op.hasBrush) {
          if (!BuildBrush(op.brush, &brush, &bitmaps, &xlates)) return false;
          pbo = &brush.bo;
        }
        if (!bitBlt(surface_, source, nullptr, &clip.co, pxlo, &dest, source ? &srcPoint : nullptr, nullptr, pbo,
                    pbo ? &brushOrigin : nullptr, op.rop)) {
          return Fail(failed("DrvBitBlt"));
        }
      } else if (op.kind == Operation::kStretchBlt) {
        auto stretchBlt = Fn<PFN_DrvStretchBlt>(hdev_, INDEX_DrvStretchBlt);
        if (!stretchBlt) return true;
        RECTL src{op.src[0], op.src[1], op.src[0] + op.src[2], op.src[1] + op.src[3]};
        COLORADJUSTMENT ca{};
        ca.caSize = sizeof ca;
        ca.caRedGamma = ca.caGreenGamma = ca.caBlueGamma = 10000;
        ca.caReferenceWhite = 10000;
        POINTL htOrigin{0, 0};
        if (!stretchBlt(surface_, source, nullptr, &clip.co, pxlo, &ca, &htOrigin, &dest, &src, nullptr,
                        op.stretchMode)) {
          return Fail(failed("DrvStretchBlt"));
        }
      } else {
        auto copyBits = Fn<PFN_DrvCopyBits>(hdev_, INDEX_DrvCopyBits);
        if (!copyBits) return true;
        if (!copyBits(surface_, source, &clip.co, pxlo, &dest, &srcPoint)) return Fail(failed("DrvCopyBits"));
      }
      return true;
    }
    case Operation::kReadBack: return PlayReadBack(op, band, clip);
    case Operation::kClip: break;
  }
  return true;
}

bool Player::PlayReadBack(const Operation& op, const POINTL& band, EngineClip& clip) {
  auto copyBits = Fn<PFN_DrvCopyBits>(hdev_, INDEX_DrvCopyBits);
  if (!(info_.hooks & HOOK_COPYBITS) || !copyBits) return true;
  // The part of the page read: the rectangle on the surface.
  RECTL page{Px(DevX(op.dest[0], band)), Px(DevY(op.dest[1], band)), Px(DevX(op.dest[0] + op.dest[2], band)),
             Px(DevY(op.dest[1] + op.dest[3], band))};
  if (outOfRange_) return RefuseGeometry(op, "the rectangle");
  page.left = std::max<LONG>(page.left, 0), page.top = std::max<LONG>(page.top, 0);
  page.right = std::min(page.right, surface_->sizlBitmap.cx);
  page.bottom = std::min(page.bottom, surface_->sizlBitmap.cy);
  if (page.left >= page.right || page.top >= page.bottom) return true;
  const LONG w = page.right - page.left, h = page.bottom - page.top;
  HBITMAP bitmap = EngCreateBitmap(SIZEL{w, h}, 0, op.bits == 32 ? BMF_32BPP : BMF_24BPP,
                                   op.topDown ? BMF_TOPDOWN : 0, nullptr);
  SURFOBJ* so = EngLockSurface(static_cast<HSURF>(bitmap));
  if (!so) return Fail("cannot create a bitmap of " + std::to_string(w) + " x " + std::to_string(h));
  struct Delete {
    HBITMAP bitmap;
    ~Delete() { EngDeleteSurface(static_cast<HSURF>(bitmap)); }
  } remove{bitmap};
  so->iUniq = uniq_++;
  // Device colours to the bitmap's blue, green, red, and back.
  EngineXlate toBitmap, toPage;
  toBitmap.sourceMode = toBitmap.xo.iSrcType = deviceMode_;
  toBitmap.deviceMode = PAL_BGR;
  toBitmap.xo.iDstType = PAL_BGR;
  toBitmap.xo.flXlate = deviceMode_ == PAL_BGR ? XO_TRIVIAL : 0;
  toPage.sourceMode = PAL_BGR;
  toPage.xo.iSrcType = PAL_BGR;
  toPage.deviceMode = deviceMode_;
  toPage.xo.iDstType = static_cast<USHORT>(deviceMode_);
  toPage.xo.flXlate = deviceMode_ == PAL_BGR ? XO_TRIVIAL : 0;
  EngineClip whole;
  whole.co.iDComplexity = DC_TRIVIAL;
  whole.co.rclBounds = RECTL{0, 0, w, h};
  RECTL all{0, 0, w, h};
  POINTL from{page.left, page.top};
  if (!copyBits(so, surface_, &whole.co, &toBitmap.xo, &all, &from)) return Fail("DrvCopyBits failed at " + op.where);
  if (op.image) {
    // The application draws into its copy of the page.
    const int bytes = op.bits / 8;
    for (int y = 0; y < op.image->height && op.paste[1] + y < h; ++y) {
      uint8_t* row = static_cast<uint8_t*>(so->pvScan0) + static_cast<intptr_t>(op.paste[1] + y) * so->lDelta;
      for (int x = 0; x < op.image->width && op.paste[0] + x < w; ++x) {
        const uint32_t argb = op.image->pixels[static_cast<size_t>(y) * op.image->width + x];
        uint8_t* pixel = row + static_cast<size_t>(op.paste[0] + x) * bytes;
        pixel[0] = argb & 0xFF, pixel[1] = (argb >> 8) & 0xFF, pixel[2] = (argb >> 16) & 0xFF;
        if (bytes == 4) pixel[3] = 0xFF;
      }
    }
  }
  POINTL origin{0, 0};
  if (!copyBits(surface_, so, &clip.co, &toPage.xo, &page, &origin)) return Fail("DrvCopyBits failed at " + op.where);
  return true;
}

}  // namespace

PlayResult PlayJob(DriverModule& module, const Job& job, const PlayOptions& options) {
  Player player(module, job, options);
  return player.Run();
}

}  // namespace ztp_gdi
