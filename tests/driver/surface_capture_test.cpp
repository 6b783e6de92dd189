// GDI's surfaces as bitmap records: kinds, depths and row order, palettes
// from the translation (red and blue where GDI put them at every indexed
// depth), surfaces whose rows GDI's bytes do not hold, and 16-bit sources
// turned into 24 bits.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "driver/surface_capture.h"
#include "ztp_ddi_engine.h"

namespace {

using ztp_ddi::EngineXlate;

// Pixel memory that lives as long as the test's surfaces.
std::vector<u8>* NewMemory() {
  static std::deque<std::vector<u8>> memory;
  return &memory.emplace_back();
}

SURFOBJ Surface(i32 width, i32 height, ULONG format, USHORT type, bool topDown = true, i32 stride = 0) {
  std::vector<u8>* memory = NewMemory();
  const u32 bpp = format == BMF_1BPP ? 1 : format == BMF_4BPP ? 4 : format == BMF_8BPP ? 8
                  : format == BMF_16BPP ? 16 : format == BMF_32BPP ? 32 : 24;
  if (stride == 0) stride = static_cast<i32>(PaddedStride(bpp, width));
  memory->assign(static_cast<size_t>(stride) * height, 0);
  SURFOBJ so{};
  so.sizlBitmap = {width, height};
  so.cjBits = static_cast<ULONG>(memory->size());
  so.pvBits = memory->data();
  so.iBitmapFormat = format;
  so.iType = type;
  so.pvScan0 = topDown ? memory->data() : memory->data() + static_cast<size_t>(stride) * (height - 1);
  so.lDelta = topDown ? stride : -stride;
  so.fjBitmap = topDown ? BMF_TOPDOWN : 0;
  return so;
}

TEST(SurfaceCapture, SurfacesKeepTheirKindDepthAndRowOrder) {
  const struct {
    const char* name;
    SURFOBJ so;
    bool captured;
    u32 kind, bitsPerPixel;
    u8 topDown;
  } cases[] = {
      {"a top-down bitmap", Surface(3, 2, BMF_24BPP, STYPE_BITMAP), true, kSurfacePlainBitmap, 24, 1},
      {"a bottom-up one", Surface(3, 2, BMF_4BPP, STYPE_BITMAP, false), true, kSurfacePlainBitmap, 4, 0},
      {"the device's surface", Surface(3, 2, BMF_24BPP, STYPE_DEVICE), true, kSurfaceDevice, 24, 1},
      {"a device bitmap", Surface(3, 2, BMF_8BPP, STYPE_DEVBITMAP), true, kSurfaceDeviceBitmap, 8, 0},
      {"run-length pixels", Surface(3, 2, BMF_8RLE, STYPE_BITMAP), true, kSurfaceRle8, 8, 0},
      {"a JPEG", Surface(3, 2, BMF_JPEG, STYPE_BITMAP), true, kSurfaceJpeg, 0, 0},
      {"a format GDI does not have", Surface(3, 2, 77, STYPE_BITMAP), false, 0, 0, 0},
      {"rows past its bytes", [&] {
         SURFOBJ so = Surface(3, 2, BMF_32BPP, STYPE_BITMAP);
         so.cjBits -= 1;
         return so;
       }(), false, 0, 0, 0},
      {"a stride shorter than a row", Surface(3, 2, BMF_24BPP, STYPE_BITMAP, true, 8), false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SURFOBJ so = c.so;
    BitmapRecord record;
    ASSERT_EQ(CaptureSurface(&so, nullptr, &record), c.captured);
    if (!c.captured) continue;
    EXPECT_EQ(record.surfaceKind, c.kind);
    EXPECT_EQ(record.bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(record.topDown, c.topDown);
    EXPECT_EQ(record.width, 3);
    EXPECT_EQ(record.firstScanLine, static_cast<u8*>(so.pvScan0));
    EXPECT_EQ(record.stride, so.lDelta);
    EXPECT_EQ(record.userValue, 0u);
  }
}

// A red entry and a blue one at 1, 4 and 8 bits: the record's palette holds
// GDI colours (red in the low byte), from the table's device colours at 1 bit
// and from the source palette's RGB values otherwise; both name red red.
TEST(SurfaceCapture, PalettesKeepRedAndBlueAtEveryDepth) {
  const ULONG red = RGB(255, 0, 0), blue = RGB(0, 0, 255);
  for (ULONG format : {BMF_1BPP, BMF_4BPP, BMF_8BPP}) {
    SCOPED_TRACE(format);
      SURFOBJ so = Surface(2, 1, format, STYPE_BITMAP);
    EngineXlate xlate;
    xlate.sourceMode = PAL_INDEXED;
    xlate.sourcePalette = {red, blue};
    xlate.table = {red, blue};  // a PAL_RGB device's colours
    xlate.xo.flXlate = XO_TABLE;
    xlate.xo.cEntries = 2;
    xlate.xo.pulXlate = xlate.table.data();
    BitmapRecord record;
    ASSERT_TRUE(CaptureSurface(&so, &xlate.xo, &record));
    EXPECT_EQ(record.palette, (std::vector<u32>{0x0000FF, 0xFF0000}));
    EXPECT_EQ(SwapRedBlue(record.palette[0]), 0xFF0000u);  // as the page's 0x00RRGGBB
  }
}

TEST(SurfaceCapture, APaletteTheTranslationCannotGiveIsRefused) {
  SURFOBJ so = Surface(2, 1, BMF_8BPP, STYPE_BITMAP);
  std::vector<ULONG> colours(257, 0);
  EngineXlate xlate;
  xlate.sourceMode = PAL_INDEXED;
  xlate.xo.flXlate = XO_TABLE;
  xlate.xo.pulXlate = colours.data();
  BitmapRecord record;
  const struct {
    ULONG entries, palette;
    bool captured;
  } cases[] = {{257, 257, false}, {256, 256, true}, {4, 2, false}, {0, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    xlate.xo.cEntries = c.entries;
    xlate.sourcePalette.assign(c.palette, 0x00FF00);
    EXPECT_EQ(CaptureSurface(&so, &xlate.xo, &record), c.captured);
    if (c.captured) {
      EXPECT_EQ(record.palette.size(), c.entries);
    }
  }
  // A 1-bit source needs both entries of the table.
  SURFOBJ mono = Surface(8, 1, BMF_1BPP, STYPE_BITMAP);
  xlate.xo.cEntries = 1;
  EXPECT_FALSE(CaptureSurface(&mono, &xlate.xo, &record));
  // Without a table there is no palette.
  xlate.xo.flXlate = XO_TRIVIAL;
  ASSERT_TRUE(CaptureSurface(&mono, &xlate.xo, &record));
  EXPECT_TRUE(record.palette.empty());
}

TEST(SurfaceCapture, SixteenBitSourcesBecomeTopDown24Bit) {
  SURFOBJ so = Surface(2, 2, BMF_16BPP, STYPE_BITMAP, false);
  auto put = [&](i32 x, i32 y, u16 value) {
    u8* row = static_cast<u8*>(so.pvScan0) + y * so.lDelta;
    row[2 * x] = value & 0xFF, row[2 * x + 1] = value >> 8;
  };
  const struct {
    const char* name;
    ULONG masks[3];  // none: 5-5-5
    u16 red, green, white;
  } cases[] = {{"5-5-5", {0, 0, 0}, 0x7C00, 0x03E0, 0x7FFF}, {"5-6-5", {0xF800, 0x07E0, 0x001F}, 0xF800, 0x07E0, 0xFFFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(0, 0, c.red), put(1, 0, c.green), put(0, 1, c.white), put(1, 1, 0);
    EngineXlate xlate;
    xlate.sourceMode = c.masks[0] ? PAL_BITFIELDS : PAL_BGR;
    if (c.masks[0]) std::copy(c.masks, c.masks + 3, xlate.sourceMasks);
    TrueColorSurface copy;
    ASSERT_TRUE(copy.Convert(&so, c.masks[0] ? &xlate.xo : nullptr));
    BitmapRecord record;
    ASSERT_TRUE(CaptureSurface(copy.Surface(), nullptr, &record));
    EXPECT_EQ(record.bitsPerPixel, 24u);
    EXPECT_EQ(record.topDown, 1);
    const u8 row0[6] = {0, 0, 255, 0, 255, 0}, row1[6] = {255, 255, 255, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(record.firstScanLine[i], row0[i]) << i;
      EXPECT_EQ(record.firstScanLine[record.stride + i], row1[i]) << i;
    }
  }
  SURFOBJ deep = Surface(2, 2, BMF_24BPP, STYPE_BITMAP);
  TrueColorSurface copy;
  EXPECT_FALSE(copy.Convert(&deep, nullptr));  // only 16-bit sources
}

}  // namespace
