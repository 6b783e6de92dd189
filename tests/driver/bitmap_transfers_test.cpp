// The bitmap transfers through their entry points (DrvBitBlt, DrvStretchBlt,
// DrvCopyBits) on a device of the driver: what each raster operation
// records, brush and fill rectangles, 16-bit sources, stretches, the page
// read back (white paper in the application's bitmap) and copied back, and
// the shape of a held image.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/blit_conversions.h"
#include "driver/job_drawing_state.h"
#include "driver/pdf_output.h"
#include "tests/driver/converting_output.h"
#include "tests/driver/test_device.h"
#include "ztp_ddi_engine.h"

namespace {

using ztp_test::ConvertingOutput;
using ztp_test::SnapshotByte;
using ztp_test::TestDevice;

// An engine bitmap of GDI's, zero-filled (black), deleted with this object.
struct EngineBitmap {
  HBITMAP handle = nullptr;
  SURFOBJ* so = nullptr;

  EngineBitmap(i32 width, i32 height, ULONG format, bool topDown = true) {
    handle = EngCreateBitmap(SIZEL{width, height}, 0, format, topDown ? BMF_TOPDOWN : 0, nullptr);
    so = EngLockSurface(static_cast<HSURF>(handle));
  }
  ~EngineBitmap() { EngDeleteSurface(static_cast<HSURF>(handle)); }
  EngineBitmap(const EngineBitmap&) = delete;
  EngineBitmap& operator=(const EngineBitmap&) = delete;

  u8* Row(i32 y) { return static_cast<u8*>(so->pvScan0) + static_cast<i64>(y) * so->lDelta; }
  void Fill(u8 value) { std::memset(so->pvBits, value, so->cjBits); }
};

// A device of the driver with a job whose output converts as the driver
// does and writes its drawing down.
class Transfers : public ::testing::Test {
 protected:
  Transfers() : job_(&output_) {
    job_.SetDocument(&document_);
    job_.SetCanvas(&canvas_);
    device_.record()->job = &job_;
  }
  ~Transfers() override { device_.record()->job = nullptr; }

  SURFOBJ* Page() { return device_.surface; }
  // DrvSendPage's flush: everything held is drawn.
  std::string EndPage() {
    const u32 none[3] = {0, 0, 0};
    job_.Flush(kDrawPageEnd, none);
    return output_.TakeLog();
  }
  BOOL BitBlt(SURFOBJ* source, RECTL rect, u32 rop, BRUSHOBJ* brush = nullptr, POINTL point = {0, 0},
              CLIPOBJ* clip = nullptr, XLATEOBJ* translation = nullptr, SURFOBJ* target = nullptr) {
    POINTL origin{0, 0};
    return DrvBitBlt(target ? target : Page(), source, nullptr, clip, translation, &rect, source ? &point : nullptr,
                     nullptr, brush, brush ? &origin : nullptr, rop);
  }
  BOOL CopyBits(SURFOBJ* target, SURFOBJ* source, RECTL rect, POINTL point, XLATEOBJ* translation = nullptr) {
    return DrvCopyBits(target, source, nullptr, translation, &rect, &point);
  }
  BOOL StretchBlt(SURFOBJ* source, RECTL dest, RECTL src, XLATEOBJ* translation = nullptr) {
    return DrvStretchBlt(Page(), source, nullptr, nullptr, translation, nullptr, nullptr, &dest, &src, nullptr,
                         COLORONCOLOR);
  }

  TestDevice device_;
  PdfOutputDocument document_;
  PdfOutputCanvas canvas_;
  ConvertingOutput output_;
  JobDrawingState job_;
};

TEST_F(Transfers, EachHandledRopRecordsWhatItMeansAndOthersNothing) {
  ztp_test::TestSurface colour(4, 2, BMF_24BPP, 0x5C);
  ztp_test::TestSurface mask(4, 2, BMF_1BPP, 0x00);
  BRUSHOBJ blue{0xFF0000, nullptr, 0};  // GDI's 0x00BBGGRR
  EngineBitmap other(8, 8, BMF_24BPP);
  const RECTL r{10, 20, 14, 22};
  struct Case {
    const char* name;
    std::function<BOOL()> call;
    const char* draws;  // at the call and at the end of the page
  } cases[] = {
      {"SRCCOPY", [&] { return BitBlt(&colour.so, r, 0xCCCC); }, "image 4x2@10,20 t5c"},
      {"SRCCOPY with a brush it does not read", [&] { return BitBlt(&colour.so, r, 0xCCCC, &blue); },
       "image 4x2@10,20 t5c"},
      {"SRCPAINT", [&] { return BitBlt(&colour.so, r, 0xEEEE); }, "image 4x2@10,20 t5c"},
      {"SRCINVERT, held to the page's end", [&] { return BitBlt(&colour.so, r, 0x6666, &blue); },
       "image 4x2@10,20 t5c"},
      {"SRCAND of a 1-bit mask", [&] { return BitBlt(&mask.so, r, 0x8888); }, "image 4x2@10,20 t00 mask#000000"},
      {"0xB8B8: the brush where the source is black", [&] { return BitBlt(&mask.so, r, 0xB8B8, &blue); },
       "image 4x2@10,20 t00 mask#0000ff"},
      {"PATINVERT, held", [&] { return BitBlt(nullptr, r, 0x5A5A, &blue); }, "image 4x2@10,20 tff"},
      {"PATCOPY", [&] { return BitBlt(nullptr, r, 0xF0F0, &blue); }, "path R #0000ff"},
      {"BLACKNESS", [&] { return BitBlt(nullptr, r, 0x0000); }, "path R #000000"},
      {"WHITENESS", [&] { return BitBlt(nullptr, r, 0xFFFF); }, "path R #ffffff"},
      {"DSTINVERT", [&] { return BitBlt(nullptr, r, 0x5555, &blue); }, ""},
      {"0xA0A0 with a solid brush", [&] { return BitBlt(nullptr, r, 0xA0A0, &blue); }, ""},
      {"NOTSRCERASE", [&] { return BitBlt(&colour.so, r, 0x1111); }, ""},
      {"from the page onto a bitmap of GDI's",
       [&] { return BitBlt(Page(), r, 0xCCCC, nullptr, {0, 0}, nullptr, nullptr, other.so); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.call());
    const std::string drawn = output_.TakeLog();
    const std::string held = EndPage();
    EXPECT_EQ(drawn + (drawn.empty() || held.empty() ? "" : "; ") + held, c.draws);
    EXPECT_FALSE(job_.PendingBlits().HasCurrent());
  }
  // A dropped 0xA0A0 leaves no sequence behind: the SRCINVERT after it is
  // held for its idiom, not drawn at once.
  ASSERT_TRUE(BitBlt(nullptr, r, 0xA0A0, &blue));
  ASSERT_TRUE(BitBlt(&colour.so, r, 0x6666));
  EXPECT_EQ(output_.TakeLog(), "");
  EXPECT_TRUE(job_.PendingBlits().HasCurrent());
  EXPECT_EQ(EndPage(), "image 4x2@10,20 t5c");
  // Without a job the transfer fails.
  device_.record()->job = nullptr;
  EXPECT_FALSE(BitBlt(&colour.so, r, 0xCCCC));
  device_.record()->job = &job_;
}

TEST_F(Transfers, BrushRectanglesArePathsOverTheTargetRectangle) {
  BRUSHOBJ blue{0xFF0000, nullptr, 0};
  CLIPOBJ clip{};
  clip.iDComplexity = DC_RECT;
  clip.rclBounds = RECTL{0, 0, 30, 30};
  ASSERT_TRUE(BitBlt(nullptr, RECTL{10, 20, 14, 22}, 0xF0F0, &blue, {0, 0}, &clip));
  ASSERT_EQ(output_.paths.size(), 1u);
  const PathRecord& path = output_.paths[0];
  EXPECT_EQ(path.pointMode, kPointModeInteger);
  ASSERT_EQ(path.figures.size(), 1u);
  EXPECT_EQ(path.figures[0].flags, 15u);
  const std::vector<RecordPoint> corners = {{9, 19}, {14, 19}, {14, 22}, {9, 22}};
  EXPECT_EQ(path.figures[0].points, corners);
  EXPECT_EQ(path.paintMode, kPaintFill);
  EXPECT_EQ(path.fillRule, kFillEvenOdd);
  EXPECT_EQ(path.fillKind, kFillSolid);
  EXPECT_EQ(path.fillColour, 0x0000FFu);
  ASSERT_EQ(path.clip.rects.size(), 1u);
  EXPECT_EQ(path.clip.rects[0].right, 30);

  // WHITENESS at the page's corner: the path starts one pixel outside it.
  ASSERT_TRUE(BitBlt(nullptr, RECTL{0, 0, 5, 5}, 0xFFFF));
  ASSERT_EQ(output_.paths.size(), 2u);
  EXPECT_EQ(output_.paths[1].figures[0].points[0], (RecordPoint{0xFFFFFFFFu, 0xFFFFFFFFu}));
  EXPECT_EQ(output_.paths[1].fillColour, 0xFFFFFFu);
}

TEST_F(Transfers, SixteenBitSourcesAreDrawnAs24Bit) {
  // Red and blue 5-5-5 pixels, then the same as 5-6-5 (masks from the
  // translation).
  EngineBitmap source(2, 1, BMF_16BPP, false);
  auto put = [&](u16 left, u16 right) {
    u8* row = source.Row(0);
    row[0] = left & 0xFF, row[1] = left >> 8, row[2] = right & 0xFF, row[3] = right >> 8;
  };
  auto expectRedBlue = [&](const PendingImage& image) {
    EXPECT_EQ(image.bitmap.bitsPerPixel, 24u);
    const u8 expected[6] = {0, 0, 255, 255, 0, 0};  // blue, green, red
    for (int i = 0; i < 6; ++i) EXPECT_EQ(SnapshotByte(image, i, 0), expected[i]) << i;
  };
  put(0x7C00, 0x001F);
  ASSERT_TRUE(BitBlt(source.so, RECTL{0, 0, 2, 1}, 0xCCCC));
  ASSERT_TRUE(CopyBits(Page(), source.so, RECTL{5, 5, 7, 6}, POINTL{0, 0}));
  ztp_ddi::EngineXlate masks565;
  masks565.sourceMode = PAL_BITFIELDS;
  masks565.sourceMasks[0] = 0xF800, masks565.sourceMasks[1] = 0x07E0, masks565.sourceMasks[2] = 0x001F;
  put(0xF800, 0x001F);
  ASSERT_TRUE(BitBlt(source.so, RECTL{0, 0, 2, 1}, 0xCCCC, nullptr, {0, 0}, nullptr, &masks565.xo));
  // DrvStretchBlt leaves the conversion to GDI, which calls back.
  put(0x7C00, 0x001F);
  ASSERT_TRUE(StretchBlt(source.so, RECTL{0, 0, 4, 2}, RECTL{0, 0, 2, 1}));
  EXPECT_EQ(output_.TakeLog(), "image 2x1@0,0 t00; image 2x1@5,5 t00; image 2x1@0,0 t00; image 4x2@0,0 t00");
  ASSERT_EQ(output_.images.size(), 4u);
  for (const PendingImage& image : output_.images) expectRedBlue(image);
  EXPECT_EQ(source.Row(0)[1], 0x7C);  // the source is GDI's, as it was
}

TEST_F(Transfers, StretchesMirrorAndChooseLosslessOutput) {
  ztp_test::TestSurface source(10, 10, BMF_24BPP, 0);
  for (i32 y = 0; y < 10; ++y) {
    u8* row = static_cast<u8*>(source.so.pvScan0) + y * source.so.lDelta;
    for (i32 x = 0; x < 10; ++x) row[3 * x] = static_cast<u8>(16 * y + x);  // blue: row and column
  }
  ztp_test::TestSurface grey(10, 10, BMF_8BPP, 0);
  const struct {
    const char* name;
    SURFOBJ* source;
    RECTL dest, src;
    u32 lossless;
    u8 topLeft;  // blue byte of the drawn picture's first pixel
  } cases[] = {
      {"ten times larger", &source.so, {0, 0, 100, 100}, {0, 0, 10, 10}, 1, 0x00},
      {"five times larger", &source.so, {0, 0, 50, 50}, {0, 0, 10, 10}, 0, 0x00},
      {"six times across, five down", &source.so, {0, 0, 60, 50}, {0, 0, 10, 10}, 0, 0x00},
      {"one column stretched wide", &source.so, {0, 0, 30, 10}, {3, 0, 4, 10}, 1, 0x03},
      {"an 8-bit picture stays as it is", &grey.so, {0, 0, 100, 100}, {0, 0, 10, 10}, 0, 0x00},
      {"mirrored", &source.so, {20, 0, 0, 20}, {0, 0, 10, 10}, 0, 0x09},
      {"upside down", &source.so, {0, 20, 20, 0}, {0, 0, 10, 10}, 0, 0x90},
      {"both, of a part ten times larger", &source.so, {40, 40, 0, 0}, {2, 3, 6, 7}, 1, 0x65},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    output_.images.clear();
    ASSERT_TRUE(StretchBlt(c.source, c.dest, c.src));
    ASSERT_EQ(output_.images.size(), 1u);
    const PendingImage& image = output_.images[0];
    EXPECT_EQ(image.bitmap.userValue, c.lossless);
    EXPECT_EQ(image.dstX, std::min(c.dest.left, c.dest.right));
    EXPECT_EQ(image.dstWidth, std::abs(c.dest.right - c.dest.left));
    EXPECT_EQ(image.dstHeight, std::abs(c.dest.bottom - c.dest.top));
    EXPECT_EQ(SnapshotByte(image, 0, 0), c.topLeft);
  }
  EXPECT_EQ(static_cast<u8*>(source.so.pvScan0)[0], 0x00);  // mirrored in the driver's copy
  output_.TakeLog();
}

// GDI reads the page back into a fresh (black) bitmap of the application,
// which draws into it and copies it back. The page the driver knows is white
// paper: the part read becomes white in the application's bitmap, so its
// black was never the page's, and black the application draws stays black.
TEST_F(Transfers, ThePageReadBackIsWhitePaperInTheApplicationsBitmap) {
  for (ULONG format : {BMF_24BPP, BMF_32BPP}) {
    for (bool topDown : {true, false}) {
      SCOPED_TRACE(std::string(format == BMF_24BPP ? "24 bits" : "32 bits") + (topDown ? "" : ", bottom-up"));
      const u32 bytes = format == BMF_24BPP ? 3 : 4;
      EngineBitmap bitmap(6, 3, format, topDown);
      ASSERT_TRUE(CopyBits(bitmap.so, Page(), RECTL{1, 0, 5, 2}, POINTL{100, 50}));
      EXPECT_EQ(output_.TakeLog(), "");  // a read-back draws nothing
      for (i32 y = 0; y < 3; ++y) {
        for (i32 x = 0; x < 6; ++x) {
          const bool read = x >= 1 && x < 5 && y < 2;
          for (u32 b = 0; b < bytes; ++b) {
            EXPECT_EQ(bitmap.Row(y)[bytes * x + b], read && b < 3 ? 0xFF : 0x00) << x << "," << y << " byte " << b;
          }
        }
      }
      // The application draws a red pixel and a black one into its copy.
      u8* red = bitmap.Row(1) + bytes * 4;
      red[0] = red[1] = 0x00;
      std::memset(bitmap.Row(0) + bytes * 2, 0x00, 3);
      ASSERT_TRUE(CopyBits(Page(), bitmap.so, RECTL{100, 50, 106, 53}, POINTL{0, 0}));
      ASSERT_EQ(output_.images.size(), 1u);
      const PendingImage& drawn = output_.images[0];
      const struct {
        i32 x, y;
        u8 blue, red;
      } pixels[] = {{1, 0, 0xFF, 0xFF}, {4, 1, 0x00, 0xFF}, {2, 0, 0x00, 0x00},
                    {0, 0, 0x00, 0x00}, {1, 2, 0x00, 0x00}};  // white, red, black drawn, black not read
      for (const auto& p : pixels) {
        EXPECT_EQ(SnapshotByte(drawn, bytes * p.x, p.y), p.blue) << p.x << "," << p.y;
        EXPECT_EQ(SnapshotByte(drawn, bytes * p.x + 2, p.y), p.red) << p.x << "," << p.y;
      }
      output_.images.clear();
      output_.TakeLog();
    }
  }
}

// What of the rectangle is white: the part inside the clip and the bitmap,
// and nothing of a bitmap whose pixels are not 24 or 32 bits.
TEST_F(Transfers, AReadBackWritesOnlyTheClippedPartOfTheBitmap) {
  ztp_ddi::EngineClip trivial, rect, complex, unknown;
  trivial.co.iDComplexity = DC_TRIVIAL;
  rect.co.iDComplexity = DC_RECT;
  rect.co.rclBounds = RECTL{2, 1, 8, 3};
  complex.co.iDComplexity = DC_COMPLEX;
  complex.co.rclBounds = RECTL{0, 0, 7, 4};
  complex.rects = {{0, 0, 2, 1}, {5, 2, 7, 4}};
  unknown.co.iDComplexity = 2;
  struct Case {
    const char* name;
    ULONG format;
    CLIPOBJ* clip;
    RECTL rect;
    const char* white;  // the rows of the 6 x 4 bitmap, '#' where white
  } cases[] = {
      {"no clip object", BMF_24BPP, nullptr, {1, 1, 3, 2}, "...... .##... ...... ......"},
      {"a trivial clip", BMF_32BPP, &trivial.co, {0, 2, 6, 4}, "...... ...... ###### ######"},
      {"a rectangle, cut to the bitmap", BMF_24BPP, &rect.co, {0, 0, 40, 40}, "...... ..#### ..#### ......"},
      {"a region of rectangles", BMF_24BPP, &complex.co, {1, 0, 6, 4}, ".#.... ...... .....# .....#"},
      {"a rectangle outside the bitmap", BMF_24BPP, nullptr, {6, -5, 20, 0}, "...... ...... ...... ......"},
      {"a region it cannot read", BMF_24BPP, &unknown.co, {0, 0, 6, 4}, "...... ...... ...... ......"},
      {"an 8-bit bitmap stays as it was", BMF_8BPP, nullptr, {0, 0, 6, 4}, "...... ...... ...... ......"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineBitmap bitmap(6, 4, c.format);
    RECTL r = c.rect;
    POINTL from{0, 0};
    ASSERT_TRUE(DrvCopyBits(bitmap.so, Page(), c.clip, nullptr, &r, &from));
    const u32 bytes = c.format == BMF_8BPP ? 1 : c.format == BMF_24BPP ? 3 : 4;
    std::string rows;
    for (i32 y = 0; y < 4; ++y) {
      for (i32 x = 0; x < 6; ++x) rows += bitmap.Row(y)[bytes * x] == 0xFF ? '#' : '.';
      if (y < 3) rows += ' ';
    }
    EXPECT_EQ(rows, c.white);
  }
  EXPECT_EQ(output_.TakeLog(), "");
}

TEST_F(Transfers, AShapePathClipsTheHeldImageAndCutsItToTheClips) {
  ztp_test::TestSurface picture(100, 50, BMF_24BPP, 0x11);
  PathRecord shape = ztp_test::MakePath(3);
  struct Case {
    const char* name;
    std::vector<RECTL> imageClip, pathClip;
    bool drawn;
    i32 dstX, dstY, dstWidth, dstHeight, srcX, srcY;
  } cases[] = {
      {"unclipped", {}, {}, true, 0, 0, 100, 50, 0, 0},
      {"the blit's clip", {{10, 10, 60, 40}}, {}, true, 10, 10, 50, 30, 10, 10},
      {"both clips", {{10, 10, 60, 40}}, {{0, 0, 30, 100}}, true, 10, 10, 20, 30, 10, 10},
      {"clips that do not meet", {{10, 10, 20, 20}}, {{50, 0, 60, 10}}, false, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PendingImage image;
    ASSERT_TRUE(output_.CaptureSurface(&picture.so, nullptr, &image.bitmap));
    image.srcWidth = image.dstWidth = 100;
    image.srcHeight = image.dstHeight = 50;
    image.clip.rects = c.imageClip;
    shape.clip = ClipShape();
    shape.clip.rects = c.pathClip;
    EXPECT_EQ(ApplyPathToPendingImage(&shape, &image), c.drawn);
    if (!c.drawn) continue;
    EXPECT_EQ(image.clip.kind, kClipPath);
    EXPECT_EQ(image.clip.figures, shape.figures);
    EXPECT_EQ(image.dstX, c.dstX);
    EXPECT_EQ(image.dstY, c.dstY);
    EXPECT_EQ(image.dstWidth, c.dstWidth);
    EXPECT_EQ(image.dstHeight, c.dstHeight);
    EXPECT_EQ(image.srcX, c.srcX);
    EXPECT_EQ(image.srcY, c.srcY);
    EXPECT_EQ(image.srcWidth, c.dstWidth);
  }
}

TEST_F(Transfers, APatternOfTheShapeBecomesTheMaskOrTheAlpha) {
  // A 1-bit 8 x 8 pattern: its first row 0xF0, the others 0x0F.
  ztp_test::TestSurface mask(8, 8, BMF_1BPP, 0x0F);
  static_cast<u8*>(mask.so.pvScan0)[0] = 0xF0;
  PathRecord shape = ztp_test::MakePath(2);
  ASSERT_TRUE(output_.CaptureSurface(&mask.so, nullptr, &shape.pattern));
  shape.fillKind = kFillPattern;
  ztp_test::TestSurface picture(20, 12, BMF_24BPP, 0x11);
  PendingImage image;
  ASSERT_TRUE(output_.CaptureSurface(&picture.so, nullptr, &image.bitmap));
  image.srcWidth = image.dstWidth = 20;
  image.srcHeight = image.dstHeight = 12;
  ASSERT_TRUE(ApplyPathToPendingImage(&shape, &image));
  EXPECT_TRUE(image.ownsBits);
  EXPECT_EQ(image.bitmap.isMask, 1);
  EXPECT_EQ(image.bitmap.width, 20);
  EXPECT_EQ(image.bitmap.bitsPerPixel, 1u);
  const u8* bits = image.bitmap.bits;
  EXPECT_EQ(bits[0], 0xF0);  // row 0: pixels 0-3, 8-11, 16-19
  EXPECT_EQ(bits[1], 0xF0);
  EXPECT_EQ(bits[2] & 0xF0, 0xF0);
  EXPECT_EQ(bits[8 * image.bitmap.stride], 0xF0);  // row 8 repeats row 0
  EXPECT_EQ(bits[image.bitmap.stride], 0x0F);

  // An 8-bit pattern with a palette: the picture is opaque where it is black.
  ztp_test::TestSurface indexed(2, 1, BMF_8BPP, 0);
  static_cast<u8*>(indexed.so.pvScan0)[1] = 1;
  ASSERT_TRUE(output_.CaptureSurface(&indexed.so, nullptr, &shape.pattern));
  shape.pattern.palette = {0x000000, 0x0000FF};
  PendingImage colour;
  ASSERT_TRUE(output_.CaptureSurface(&picture.so, nullptr, &colour.bitmap));
  colour.srcWidth = colour.dstWidth = 3;
  colour.srcHeight = colour.dstHeight = 1;
  ASSERT_TRUE(ApplyPathToPendingImage(&shape, &colour));
  EXPECT_EQ(colour.bitmap.bitsPerPixel, 32u);
  EXPECT_EQ(colour.bitmap.hasAlpha, 1);
  const u8 expected[12] = {0x11, 0x11, 0x11, 255, 0x11, 0x11, 0x11, 0, 0x11, 0x11, 0x11, 255};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(colour.bitmap.bits[i], expected[i]) << i;
}

}  // namespace
