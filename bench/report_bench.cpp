// The "report" workload through the printer driver, beside the same drawing
// with cairo's PDF surface: per A4 page 40 lines of DejaVu Sans 10 pt text,
// 30 filled rectangles of varying colours, 10 stroked Béziers 1.5 pt wide
// and one 200 x 150 RGB image, the same on every page; documents of 1, 100,
// 1000 and 10,000 pages. The driver is driven through its DDI entries as
// GDI drives it (a 300 dpi device, each call with the DDI objects the print
// engine builds), laid out once per line as GDI lays out the glyphs; cairo
// gets the same glyphs at the same positions, and the image at the same
// size and place (200 x 150 points at 200, 650 from the top-left corner;
// GDI hands the driver that as a stretched transfer). Each side's time
// includes its set-up: opening the font (the layout's tables, the face) and
// building its image. Prints pages per second, bytes per page and peak
// memory of both, and the ratios (peer_runner.h). Page content is
// compressed as each side does it; the settings are printed above the
// table.
//
//   report_bench [--text-only] [pages...]
//
// --text-only leaves out the shapes and the image on both sides.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/cairo_peer.h"
#include "bench/peer_runner.h"
#include "driver/ddi_entries.h"
#include "resources.h"
#include "windows.h"
#include "ztp_ddi_engine.h"

namespace {

constexpr double kPageWidth = 595.28, kPageHeight = 841.89;  // A4, points
constexpr int kDpi = 300;
constexpr int kLines = 40;
constexpr double kTextSize = 10;
constexpr int kImageWidth = 200, kImageHeight = 150;
const char kFontPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// How each side compresses its page content (pdfwriter/flate.h; cairo's
// PDF surface deflates its streams at zlib's default).
const char kOurContentDeflate[] = "zlib level 5, Z_FILTERED";
const char kCairoContentDeflate[] = "zlib level 6 (default), default strategy";

bool textOnly = false;

double Px(double points) { return points * kDpi / 72.0; }

// The font and how GDI lays out a line of it: the glyph and the advance of
// each character of the report's text (ASCII), looked up once.
struct ReportFont {
  std::shared_ptr<ztp_gdi::FontData> data;
  uint16_t glyphs[128] = {};
  double advances[128] = {};  // points at the text size

  bool Load() {
    ztp_gdi::InputFile file;
    std::string error;
    if (!file.Open(kFontPath, &error) || !(data = ztp_gdi::LoadFont(file, 0, &error))) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return false;
    }
    for (uint32_t c = 0; c < 128; ++c) {
      glyphs[c] = data->GlyphOf(c);
      advances[c] = data->AdvanceOf(glyphs[c]) * kTextSize / data->unitsPerEm;
    }
    return true;
  }
};

// Line `line` of page `page`: its text, and each glyph with its position in
// points from the top-left corner, one after the other by the advances.
struct Line {
  std::u16string text;
  std::vector<uint16_t> glyphs;
  std::vector<double> x;
  double y = 0;
};

// The line's text, as "%04d-%02d  Account %06d  Quarterly revenue %10.2f
// EUR  change %+6.2f%%" formats it (without printf's parsing, which would
// otherwise cost both sides a good part of their time); its length.
size_t LineText(int page, int line, char* out) {
  char* p = out;
  const auto integer = [&](long value, int width) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    for (long pad = width - (end - digits); pad > 0; --pad) *p++ = '0';
    p = std::copy(digits, end, p);
  };
  const auto fixed2 = [&](double value, int width, bool sign) {
    char digits[40];
    char* end = digits;
    if (sign && !std::signbit(value)) *end++ = '+';
    end = std::to_chars(end, digits + sizeof digits, value, std::chars_format::fixed, 2).ptr;
    for (long pad = width - (end - digits); pad > 0; --pad) *p++ = ' ';
    p = std::copy(digits, end, p);
  };
  const auto text = [&](const char* t) {
    while (*t) *p++ = *t++;
  };
  integer(page, 4);
  text("-");
  integer(line, 2);
  text("  Account ");
  integer((page * 131 + line * 17) % 1000000, 6);
  text("  Quarterly revenue ");
  fixed2((page * 40 + line) * 13.37, 10, false);
  text(" EUR  change ");
  fixed2((line - 20) * 0.73, 6, true);
  text("%");
  return static_cast<size_t>(p - out);
}

void LayOutLine(const ReportFont& font, int page, int line, Line* out) {
  char text[160];
  const size_t length = LineText(page, line, text);
  out->text.clear();
  out->glyphs.clear();
  out->x.clear();
  out->y = 40 + line * 19.5;
  double x = 40;
  for (const char* c = text; c != text + length; ++c) {
    const unsigned char code = static_cast<unsigned char>(*c) & 0x7F;
    out->text.push_back(static_cast<char16_t>(code));
    out->glyphs.push_back(font.glyphs[code]);
    out->x.push_back(x);
    x += font.advances[code];
  }
}

// --- Ours: the driver's DDI entries --------------------------------------------------------

// A device as GDI makes one for an A4 page at 300 dpi.
class Device {
 public:
  bool Enable() {
    DRVENABLEDATA ded{};
    if (!DrvEnableDriver(DDI_DRIVER_VERSION_NT5_01, sizeof ded, &ded)) return false;
    hdev_ = ztp_ddi::CreateDevice(ded.pdrvfn, ded.c);
    DEVMODEW devmode{};
    devmode.dmSpecVersion = DM_SPECVERSION;
    devmode.dmSize = sizeof devmode;
    devmode.dmFields = DM_PAPERSIZE | DM_PRINTQUALITY | DM_YRESOLUTION;
    devmode.dmPaperSize = DMPAPER_A4;
    devmode.dmPrintQuality = kDpi;
    devmode.dmYResolution = kDpi;
    GDIINFO gdiInfo{};
    DEVINFO devInfo{};
    pdev_ = DrvEnablePDEV(&devmode, nullptr, 0, nullptr, sizeof gdiInfo, reinterpret_cast<ULONG*>(&gdiInfo),
                          sizeof devInfo, &devInfo, hdev_, nullptr, nullptr);
    if (!pdev_) return false;
    ztp_ddi::SetDevicePdev(hdev_, pdev_);
    DrvCompletePDEV(pdev_, hdev_);
    hsurf_ = DrvEnableSurface(pdev_);
    surface = hsurf_ ? EngLockSurface(hsurf_) : nullptr;
    return surface != nullptr;
  }
  ~Device() {
    if (hsurf_) DrvDisableSurface(pdev_);
    if (pdev_) DrvDisablePDEV(pdev_);
    if (hdev_) ztp_ddi::DeleteDevice(hdev_);
  }

  SURFOBJ* surface = nullptr;

 private:
  HDEV hdev_ = nullptr;
  DHPDEV pdev_ = nullptr;
  HSURF hsurf_ = nullptr;
};

void SolidBrush(ztp_ddi::EngineBrush* brush, COLORREF colour) {
  brush->colorRef = colour;
  brush->bo.iSolidColor = ztp_ddi::DeviceColorFromColorRef(colour, PAL_RGB);
}

FIX Fix(double points) { return static_cast<FIX>(std::lround(Px(points) * 16)); }

bool DrawOurs(int pages, const char* path, const std::vector<unsigned char>& rgb) {
  ReportFont font;
  if (!font.Load()) return false;
  Device device;
  if (!device.Enable()) return false;
  const std::string file = path;
  std::u16string name = u":" + std::u16string(file.begin(), file.end());
  if (!DrvStartDoc(device.surface, name.data(), 1)) return false;

  // The DDI objects of the run, built once like GDI's font realisation.
  ztp_ddi::EngineFont fo;
  fo.ifiStorage = font.data->ifi;
  fo.fo.flFontType = FO_TYPE_TRUETYPE;
  const double s = Px(kTextSize) / font.data->unitsPerEm;
  fo.xform.matrix = XFORML{static_cast<FLOATL>(s), 0, 0, static_cast<FLOATL>(-s), 0, 0};
  fo.file = font.data->bytes.data();
  fo.fileSize = static_cast<ULONG>(font.data->bytes.size());
  ztp_ddi::EngineClip clip;
  clip.co.iDComplexity = DC_TRIVIAL;
  ztp_ddi::EngineBrush black, fill, stroke;
  SolidBrush(&black, 0);
  POINTL origin{0, 0};
  ztp_ddi::EngineXform identity;
  LINEATTRS line{};
  line.fl = LA_GEOMETRIC;
  line.elWidth.e = static_cast<FLOATL>(Px(1.5));
  line.iJoin = JOIN_MITER;
  line.iEndCap = ENDCAP_BUTT;
  line.eMiterLimit = 10;

  // The image: a 24-bit top-down bitmap (B, G, R).
  HBITMAP bitmap = EngCreateBitmap(SIZEL{kImageWidth, kImageHeight}, ((kImageWidth * 3 + 3) / 4) * 4, BMF_24BPP,
                                   BMF_TOPDOWN, nullptr);
  SURFOBJ* image = EngLockSurface(static_cast<HSURF>(bitmap));
  if (!image) return false;
  for (int y = 0; y < kImageHeight; ++y) {
    auto* row = static_cast<unsigned char*>(image->pvScan0) + static_cast<long>(y) * image->lDelta;
    for (int x = 0; x < kImageWidth; ++x) {
      const unsigned char* p = &rgb[(y * kImageWidth + x) * 3];
      row[3 * x] = p[2], row[3 * x + 1] = p[1], row[3 * x + 2] = p[0];
    }
  }
  ztp_ddi::EngineXlate xlate;
  xlate.sourceMode = PAL_BGR;
  xlate.deviceMode = PAL_RGB;
  xlate.xo.iSrcType = PAL_BGR;
  xlate.xo.iDstType = PAL_RGB;

  Line text;
  ztp_ddi::EngineString run;
  bool ok = true;
  for (int page = 0; page < pages && ok; ++page) {
    ok = DrvStartPage(device.surface);
    if (!textOnly) {
      for (int i = 0; i < 30 && ok; ++i) {
        const COLORREF colour = static_cast<COLORREF>((page * 31 + i * 97) & 0xFFFFFF);
        SolidBrush(&fill, RGB((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF));
        const double x = 20 + (i % 6) * 90, y = 40 + (i / 6) * 60;
        PATHOBJ* rect = EngCreatePath();
        POINTFIX corners[3] = {{Fix(x + 80), Fix(y)}, {Fix(x + 80), Fix(y + 50)}, {Fix(x), Fix(y + 50)}};
        PATHOBJ_bMoveTo(rect, POINTFIX{Fix(x), Fix(y)});
        PATHOBJ_bPolyLineTo(rect, corners, 3);
        PATHOBJ_bCloseFigure(rect);
        ok = DrvFillPath(device.surface, rect, &clip.co, &fill.bo, &origin, 0x0D0D, FP_ALTERNATEMODE);
        EngDeletePath(rect);
      }
      for (int i = 0; i < 10 && ok; ++i) {
        const int red = i * 255 / 10;
        SolidBrush(&stroke, RGB(red, 0, 255 - red));
        const double y = 400 + i * 30;
        PATHOBJ* curve = EngCreatePath();
        POINTFIX controls[3] = {{Fix(150), Fix(y - 60)}, {Fix(400), Fix(y + 60)}, {Fix(560), Fix(y)}};
        PATHOBJ_bMoveTo(curve, POINTFIX{Fix(30), Fix(y)});
        PATHOBJ_bPolyBezierTo(curve, controls, 3);
        ok = DrvStrokePath(device.surface, curve, &clip.co, &identity.xo, &stroke.bo, &origin, &line, 0x0D0D);
        EngDeletePath(curve);
      }
      // The image at cairo's size: one point a pixel.
      RECTL dest{static_cast<LONG>(Px(200)), static_cast<LONG>(Px(650)), static_cast<LONG>(Px(200 + kImageWidth)),
                 static_cast<LONG>(Px(650 + kImageHeight))};
      RECTL source{0, 0, kImageWidth, kImageHeight};
      ok = ok && DrvStretchBlt(device.surface, image, nullptr, &clip.co, &xlate.xo, nullptr, nullptr, &dest, &source,
                               nullptr, COLORONCOLOR);
    }
    for (int i = 0; i < kLines && ok; ++i) {
      LayOutLine(font, page, i, &text);
      run.text = text.text;
      run.glyphs.assign(text.glyphs.size(), GLYPHPOS{});
      for (size_t g = 0; g < text.glyphs.size(); ++g) {
        GLYPHPOS& gp = run.glyphs[g];
        gp.hg = text.glyphs[g];
        // A horizontal run gives its first y only.
        gp.ptl.x = static_cast<LONG>(std::floor(Px(text.x[g]) + 0.5));  // to the nearest pixel
        gp.ptl.y = g == 0 ? static_cast<LONG>(std::lround(Px(text.y))) : 0;
      }
      run.so.cGlyphs = static_cast<ULONG>(run.glyphs.size());
      run.so.flAccel = SO_FLAG_DEFAULT_PLACEMENT | SO_HORIZONTAL;
      run.so.pgp = run.glyphs.data();
      run.so.pwszOrg = run.text.data();
      ok = DrvTextOut(device.surface, &run.so, &fo.fo, &clip.co, nullptr, nullptr, &black.bo, nullptr, &origin,
                      0x0D0D);
    }
    ok = ok && DrvSendPage(device.surface);
  }
  ok = DrvEndDoc(device.surface, ok ? 0 : ED_ABORTDOC) && ok;
  EngDeleteSurface(static_cast<HSURF>(bitmap));
  return ok;
}

// --- cairo ---------------------------------------------------------------------------------

struct CairoLayout {
  ReportFont font;
  Line text;
};

int CairoLine(void* context, int page, int line, CairoPeerGlyph* glyphs, int capacity) {
  CairoLayout& layout = *static_cast<CairoLayout*>(context);
  Line& text = layout.text;
  LayOutLine(layout.font, page, line, &text);
  int n = 0;
  for (; n < capacity && n < static_cast<int>(text.glyphs.size()); ++n) {
    glyphs[n] = CairoPeerGlyph{text.glyphs[n], text.x[n], text.y};
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  textOnly = bench::ArgumentGiven(argc, argv, "--text-only");
  if (!bench::ArgumentGiven(argc, argv, "--child")) {
    std::printf("page content: ours %s; cairo %s\n", kOurContentDeflate, kCairoContentDeflate);
  }
  const std::vector<unsigned char> rgb = bench::GradientImage(kImageWidth, kImageHeight);
  return bench::RunPeerComparison(argc, argv, "cairo", [&](bool ours, int pages, const char* path) {
    if (ours) return DrawOurs(pages, path, rgb);
    CairoLayout layout;
    if (!layout.font.Load()) return false;
    CairoPeerText text{kFontPath, kTextSize, kLines, CairoLine, &layout};
    if (textOnly) return CairoDrawDocument(path, pages, kPageWidth, kPageHeight, nullptr, 0, 0, 1.5, &text) == 0;
    return CairoDrawDocument(path, pages, kPageWidth, kPageHeight, rgb.data(), kImageWidth, kImageHeight, 1.5,
                             &text) == 0;
  });
}
