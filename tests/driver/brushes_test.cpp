// Brushes: pattern and hatch brushes realized into GDI's block through the
// driver's DrvRealizeBrush (as GDI asks for them), taken back as patterns,
// and solid brushes read without a realization.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/brushes.h"
#include "tests/driver/recording_output.h"
#include "tests/driver/test_device.h"
#include "ztp_ddi_engine.h"

namespace {

using ztp_ddi::EngineBrush;
using ztp_ddi::EngineXlate;
using ztp_test::TestSurface;

constexpr u32 kHeader = sizeof(RealizedBrush);

// A brush of the device, realized by the driver on first use.
struct PatternBrush {
  EngineBrush brush;
  EngineXlate xlate;

  PatternBrush(const ztp_test::TestDevice& device, SURFOBJ* pattern, ULONG hatch) {
    brush.device = device.hdev;
    brush.target = device.surface;
    brush.pattern = pattern;
    brush.hatch = hatch;
    brush.xlate = &xlate.xo;
    brush.bo.iSolidColor = 0xFFFFFFFFu;
  }
  // A hatch's translation: its background and foreground as RGB values.
  void HatchColours(COLORREF background, COLORREF foreground) {
    xlate.sourceMode = PAL_RGB;
    xlate.sourcePalette = {background, foreground};
    xlate.xo.flXlate = XO_TRIVIAL;
  }
  // An indexed pattern's translation: the table of device colours.
  void Table(std::vector<ULONG> colours) {
    xlate.sourceMode = PAL_INDEXED;
    xlate.sourcePalette = colours;
    xlate.table = colours;
    xlate.xo.flXlate = XO_TABLE;
    xlate.xo.cEntries = static_cast<ULONG>(colours.size());
    xlate.xo.pulXlate = xlate.table.data();
  }
  bool Fill(BrushFill* out) {
    POINTL origin{3, 4};
    return GetBrushFill(&brush.bo, &origin, out);
  }
};

TEST(Brushes, APatternBrushIsHeldInItsBlockWithItsPalette) {
  ztp_test::TestDevice device;
  for (bool bottomUp : {false, true}) {
    SCOPED_TRACE(bottomUp ? "bottom-up" : "top-down");
    TestSurface pattern(8, 8, BMF_1BPP, 0, bottomUp);
    for (i32 y = 0; y < 8; ++y) pattern.TagRow(y, static_cast<u8>(1u << y));
    PatternBrush brush(device, &pattern.so, HS_DDI_MAX);
    brush.Table({0x0000FF, 0xFF0000});  // red, blue
    BrushFill fill;
    ASSERT_TRUE(brush.Fill(&fill));
    EXPECT_EQ(brush.brush.realizeCalls, 1u);
    EXPECT_EQ(brush.brush.blockSize, kHeader + 32 + 8);
    EXPECT_EQ(fill.kind, kFillPattern);
    EXPECT_EQ(fill.originX, 3);
    EXPECT_EQ(fill.originY, 4);
    const BitmapRecord& p = fill.pattern;
    EXPECT_EQ(p.width, 8);
    EXPECT_EQ(p.stride, 4);
    EXPECT_EQ(p.bitsPerPixel, 1u);
    EXPECT_EQ(p.palette, (std::vector<u32>{0x0000FF, 0xFF0000}));
    EXPECT_EQ(p.bits, static_cast<u8*>(brush.brush.block) + kHeader);  // the block's own pixels
    for (i32 y = 0; y < 8; ++y) EXPECT_EQ(p.firstScanLine[y * p.stride], 1u << y) << "row " << y;
    // Taken again, the same block: no second realization.
    ASSERT_TRUE(brush.Fill(&fill));
    EXPECT_EQ(brush.brush.realizeCalls, 1u);
  }
}

// A 16-bit pattern (bottom-up, 5-5-5 or the translation's 5-6-5 masks) is
// held as 24 bits: red and blue where the pattern has them, in visual order.
TEST(Brushes, ASixteenBitPatternIsHeldAs24Bit) {
  ztp_test::TestDevice device;
  const struct {
    const char* name;
    ULONG masks[3];
    u16 red, blue;
  } cases[] = {{"5-5-5", {0x7C00, 0x03E0, 0x001F}, 0x7C00, 0x001F},
               {"5-6-5", {0xF800, 0x07E0, 0x001F}, 0xF800, 0x001F}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> memory(8, 0);  // 2 x 2 pixels, rows of 4 bytes, bottom-up
    SURFOBJ so{};
    so.sizlBitmap = {2, 2};
    so.iBitmapFormat = BMF_16BPP;
    so.iType = STYPE_BITMAP;
    so.pvBits = memory.data();
    so.pvScan0 = memory.data() + 4;
    so.lDelta = -4;
    so.cjBits = 8;
    u8* top = memory.data() + 4;  // visual row 0: red, blue
    top[0] = c.red & 0xFF, top[1] = c.red >> 8, top[2] = c.blue & 0xFF, top[3] = c.blue >> 8;
    PatternBrush brush(device, &so, HS_DDI_MAX);
    brush.xlate.sourceMode = PAL_BITFIELDS;
    std::copy(c.masks, c.masks + 3, brush.xlate.sourceMasks);
    BrushFill fill;
    ASSERT_TRUE(brush.Fill(&fill));
    EXPECT_EQ(brush.brush.blockSize, kHeader + 2 * 8);
    const BitmapRecord& p = fill.pattern;
    ASSERT_EQ(p.bitsPerPixel, 24u);
    const u8 row0[6] = {0, 0, 255, 255, 0, 0}, row1[6] = {0, 0, 0, 0, 0, 0};  // blue, green, red
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(p.firstScanLine[i], row0[i]) << i;
      EXPECT_EQ(p.firstScanLine[p.stride + i], row1[i]) << i;
    }
  }
}

// A red hatch on white, every style, its 1-bit pattern top-down or
// bottom-up: an 8 x 8 24-bit pattern, red (blue, green, red bytes 0, 0, 255)
// where the style's bits are set.
TEST(Brushes, HatchesAre24BitPatternsInTheirColours) {
  static const u8 kStyles[6][8] = {{0, 0, 0, 0, 0xFF, 0, 0, 0},
                                   {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},
                                   {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},
                                   {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},
                                   {0x08, 0x08, 0x08, 0x08, 0xFF, 0x08, 0x08, 0x08},
                                   {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81}};
  ztp_test::TestDevice device;
  for (ULONG style = 0; style < 6; ++style) {
    for (bool bottomUp : {false, true}) {
      SCOPED_TRACE("style " + std::to_string(style) + (bottomUp ? " bottom-up" : ""));
      TestSurface pattern(8, 8, BMF_1BPP, 0, bottomUp);
      for (i32 y = 0; y < 8; ++y) pattern.TagRow(y, kStyles[style][y]);
      PatternBrush brush(device, &pattern.so, style);
      brush.HatchColours(RGB(255, 255, 255), RGB(255, 0, 0));
      BrushFill fill;
      ASSERT_TRUE(brush.Fill(&fill));
      EXPECT_EQ(brush.brush.blockSize, kHeader + 8 * 24);
      const BitmapRecord& p = fill.pattern;
      ASSERT_EQ(p.bitsPerPixel, 24u);
      ASSERT_EQ(p.stride, 24);
      EXPECT_EQ(p.userValue, 1u);  // lossless: JPEG would blur the lines
      EXPECT_TRUE(p.palette.empty());
      for (i32 y = 0; y < 8; ++y) {
        for (i32 x = 0; x < 8; ++x) {
          const u8* pixel = p.firstScanLine + y * p.stride + 3 * x;
          const bool set = (kStyles[style][y] >> (7 - x)) & 1;
          EXPECT_EQ(pixel[0], set ? 0 : 255) << x << "," << y;
          EXPECT_EQ(pixel[2], 255) << x << "," << y;
        }
      }
    }
  }
}

TEST(Brushes, ASolidBrushIsItsColourWithoutARealization) {
  ztp_test::TestDevice device;
  EngineBrush brush;
  brush.device = device.hdev;
  brush.bo.iSolidColor = 0x00332211;  // GDI's 0x00BBGGRR
  POINTL origin{0, 0};
  BrushFill fill;
  ASSERT_TRUE(GetBrushFill(&brush.bo, &origin, &fill));
  EXPECT_EQ(fill.kind, kFillSolid);
  EXPECT_EQ(fill.colour, 0x112233u);
  EXPECT_EQ(brush.realizeCalls, 0u);
  EXPECT_FALSE(GetBrushFill(&brush.bo, nullptr, &fill));  // the origin is required
}

// What cannot be realized is refused before anything is read or allocated,
// sizes computed in 64 bits: GDI then draws the brush itself.
TEST(Brushes, RealizationsThatCannotBeHeldAreRefused) {
  ztp_test::TestDevice device;
  std::vector<u8> memory(64, 0);
  auto surface = [&](i32 width, i32 height, ULONG format, i32 stride, u64 claimed) {
    SURFOBJ so{};
    so.sizlBitmap = {width, height};
    so.iBitmapFormat = format;
    so.iType = STYPE_BITMAP;
    so.fjBitmap = BMF_TOPDOWN;
    so.pvBits = so.pvScan0 = memory.data();
    so.lDelta = stride;
    so.cjBits = static_cast<ULONG>(claimed);
    return so;
  };
  struct Case {
    const char* name;
    SURFOBJ pattern;
    ULONG hatch;
    int paletteEntries;  // of the translation
  } cases[] = {
      {"a pattern without bits", [&] { SURFOBJ so = surface(8, 8, BMF_1BPP, 4, 32); so.pvBits = nullptr; return so; }(),
       HS_DDI_MAX, 2},
      {"rows past the pattern's bytes", surface(8, 8, BMF_8BPP, 8, 32), HS_DDI_MAX, 2},
      {"a block beyond 32 bits", surface(1, 1073741823, BMF_32BPP, 4, 4294967292u), HS_DDI_MAX, 0},
      {"a block larger than GDI gives", surface(4096, 8192, BMF_32BPP, 16384, 16384u * 8192), HS_DDI_MAX, 0},
      {"a hatch of one colour", surface(8, 8, BMF_1BPP, 4, 32), 2, 1},
      {"a hatch beyond 32 bits once in 24 bits", surface(65536, 32768, BMF_1BPP, 8192, 8192u * 32768), 2, 2},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    PatternBrush brush(device, &c.pattern, c.hatch);
    brush.HatchColours(RGB(255, 255, 255), RGB(0, 0, 0));
    brush.xlate.sourcePalette.resize(c.paletteEntries);
    BrushFill fill;
    EXPECT_FALSE(brush.Fill(&fill));
    EXPECT_EQ(brush.brush.realizeCalls, 1u);
    EXPECT_EQ(brush.brush.bo.pvRbrush, nullptr);
  }
  // A block the driver did not fill is not read as a pattern.
  std::vector<u8> foreign(kHeader + 64, 0xAB);
  BitmapRecord pattern;
  EXPECT_FALSE(LoadRealizedBrush(reinterpret_cast<RealizedBrush*>(foreign.data()), &pattern));
}

}  // namespace
