// The output emitters: GDI's point encodings and PATHDATA flags, figures as
// PDF paths, record bitmaps in the drawing layer's formats (read only inside
// their memory), masks tiled over their image, and images, masks, paths and
// patterns drawn on real pages, checked with poppler, MuPDF, pdfimages and
// the content streams themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/output_emitters.h"
#include "driver/pdf_output.h"
#include "tests/support/pdf_check.h"
#include "tests/support/temp_dir.h"

namespace {

using ztp_test::Raster;
using ztp_test::Renderer;

// Copies the bytes rather than converting the number, so a float can travel in a u32 field as
// point mode and geometric dash lengths need. Bits(1.0f) is 0x3F800000, not 1.
u32 Bits(f32 value) {
  u32 bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// --- Points and figures -------------------------------------------------------------------

TEST(OutputEmitters, PointValuesFollowThePointMode) {
  // Mode 0 is signed fixed point with four fraction bits: 0x18 is 24, and 24 / 16 = 1.5, while
  // 0xFFFFFFFF is read as -1 and gives -1 / 16 = -0.0625. Integer mode reads the same bits as
  // plain -1, so the sign has to survive the unsigned storage in both modes.
  const struct {
    u32 value, mode;
    f32 expected;
  } cases[] = {
      {0x18, 0, 1.5f},           {0xFFFFFFF0, 0, -1.0f},       {0xFFFFFFFF, 0, -0.0625f},
      {0x10, 0, 1.0f},           {7, kPointModeInteger, 7.0f}, {0xFFFFFFFF, kPointModeInteger, -1.0f},
      {Bits(2.25f), kPointModeFloat, 2.25f},
  };
  for (const auto& c : cases) {
    // Exact comparison is right here because the expected values are all sums of powers of two,
    // which a float holds without rounding.
    EXPECT_EQ(PointValue(c.value, c.mode), c.expected) << std::hex << c.value << " mode " << c.mode;
  }
}

TEST(OutputEmitters, PathDataFlagsBecomeFigureKindsAndFlags) {
  // The Bézier bit moves into the kind and leaves the flags: PD_ALL has five bits set, and the
  // other four come out as 15. A record without that bit is a polyline.
  const struct {
    u32 pathData;
    u32 kind, flags;
  } cases[] = {
      {PD_BEGINSUBPATH, kFigurePolyline, kFigureBegins},
      {PD_RESETSTYLE, kFigurePolyline, kFigureResetsStyle},
      {PD_ENDSUBPATH, kFigurePolyline, kFigureEnds},
      {PD_CLOSEFIGURE, kFigurePolyline, kFigureCloses},
      {PD_BEZIERS, kFigureBeziers, 0},
      {PD_ALL, kFigureBeziers, 15},
  };
  for (const auto& c : cases) {
    PathFigure figure;
    figure.flags = c.pathData;
    // In point mode 0 these are sixteenths, so 0x20 and 0x30 must come out as 2 and 3. That shows
    // the conversion also applies the point mode to the coordinates.
    figure.points = {{0x20, 0x30}};
    std::vector<OutputFigure> out;
    ConvertFigures({figure}, 0, &out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, c.kind) << c.pathData;
    EXPECT_EQ(out[0].flags, c.flags) << c.pathData;
    EXPECT_EQ(out[0].points, (std::vector<OutputPoint>{{2, 3}}));
  }
}

// The entries of a path, one verb a word: "m x y", "l x y", "c ...", "re x y
// w h", "h".
std::string Describe(const CVL_Path& path) {
  std::ostringstream out;
  const PathPoint* e = path.GetEntries();
  const u32 n = path.GetEntryCount();
  // There is no increment in the loop header because verbs take different numbers of entries: one
  // for a move, line or close, two for a rectangle, three for a curve. Each case must step over
  // its own entries, or the loop would not end.
  for (u32 i = 0; i < n;) {
    if (i) out << "; ";
    switch (e[i].verb) {
      case kPathMoveTo: out << "m " << e[i].x << " " << e[i].y; i += 1; break;
      case kPathLineTo: out << "l " << e[i].x << " " << e[i].y; i += 1; break;
      case kPathCubicTo:
        out << "c";
        // The two control points and the end point sit in consecutive entries, and only the first
        // one's verb is looked at. The group is assumed to be complete, since i + 2 isn't checked
        // against n.
        for (int k = 0; k < 3; ++k) out << " " << e[i + k].x << " " << e[i + k].y;
        i += 3;
        break;
      case kPathRectangle:
        // The first entry of a rectangle is a corner and the second its width and height, which
        // may be negative when the y axis is flipped.
        out << "re " << e[i].x << " " << e[i].y << " " << e[i + 1].x << " " << e[i + 1].y;
        i += 2;
        break;
      case kPathClose: out << "h"; i += 1; break;
      // An unexpected verb becomes "?" and the loop moves on, so it shows up as a mismatch in the
      // compared string.
      default: out << "?"; i += 1;
    }
  }
  return out.str();
}

OutputFigure Figure(u32 kind, u32 flags, std::vector<OutputPoint> points) {
  OutputFigure figure;
  figure.kind = kind;
  figure.flags = flags;
  figure.points = std::move(points);
  return figure;
}

TEST(OutputEmitters, FiguresBecomePdfPathsOnThePage) {
  // Half a point per pixel on a page 100 points high.
  PageFrame frame;
  // With this frame a device point (x, y) lands at (x / 2, 100 - y / 2), because PDF's y axis runs
  // upwards. Device (20, 40) becomes (10, 80), and the rectangle from (10, 20) to (30, 60) starts
  // at (5, 90) with width 10 and height -20.
  frame.scale = 0.5f;
  frame.pageHeight = 100;
  const struct {
    const char* name;
    std::vector<OutputFigure> figures;
    const char* path;
  } cases[] = {
      {"a polyline", {Figure(kFigurePolyline, kFigureBegins, {{0, 0}, {20, 0}, {20, 40}})},
       "m 0 100; l 10 100; l 10 80"},
      {"a figure of one point is a dot", {Figure(kFigurePolyline, kFigureBegins, {{10, 10}})}, "m 5 95; l 5 95"},
      {"a closed figure", {Figure(kFigurePolyline, kFigureBegins | kFigureCloses, {{0, 0}, {2, 0}, {2, 2}})},
       "m 0 100; l 1 100; l 1 99; h"},
      {"a figure continued in a second batch",
       {Figure(kFigurePolyline, kFigureBegins, {{0, 0}, {2, 0}}), Figure(kFigurePolyline, kFigureEnds, {{2, 2}})},
       "m 0 100; l 1 100; l 1 99"},
      {"Béziers: the last two points are dropped",
       {Figure(kFigureBeziers, kFigureBegins, {{0, 0}, {2, 0}, {4, 0}, {6, 0}, {8, 0}, {10, 0}})},
       "m 0 100; c 1 100 2 100 3 100"},
      {"Béziers after lines", {Figure(kFigurePolyline, kFigureBegins, {{0, 0}, {2, 0}}),
                               Figure(kFigureBeziers, 0, {{4, 0}, {6, 0}, {8, 0}})},
       "m 0 100; l 1 100; c 2 100 3 100 4 100"},
      {"a rectangle", {Figure(kFigureRectangle, 0, {{10, 20}, {30, 60}})}, "re 5 90 10 -20"},
      {"a rectangle of three points draws nothing", {Figure(kFigureRectangle, 0, {{10, 20}, {30, 60}, {1, 1}})}, ""},
      {"an unknown kind draws nothing", {Figure(2, kFigureBegins, {{10, 20}, {30, 60}})}, ""},
      {"a first figure that does not begin still moves first", {Figure(kFigurePolyline, 0, {{0, 0}, {2, 0}})},
       "m 0 100; l 1 100"},
      {"a close with nothing open closes nothing", {Figure(kFigurePolyline, kFigureCloses, {})}, ""},
  };
  for (const auto& c : cases) {
    CVL_Path path;
    // Success is required even for the cases that expect an empty path. A figure that can't be
    // drawn is skipped and isn't reported as an error here.
    ASSERT_TRUE(BuildPdfPath(frame, c.figures, &path)) << c.name;
    EXPECT_EQ(Describe(path), c.path) << c.name;
    path.Release();
  }
  // A top-down document takes device pixels as they are.
  frame.topDown = true;
  CVL_Path path;
  ASSERT_TRUE(BuildPdfPath(frame, {Figure(kFigureRectangle, 0, {{10, 20}, {30, 60}})}, &path));
  EXPECT_EQ(Describe(path), "re 10 20 20 40");
  path.Release();
}

TEST(OutputEmitters, ImagesArePlacedUprightOnTheirDestination) {
  // The matrix maps the unit square to the destination. At half scale 30 x 40 pixels become 15 x
  // 20 points, and the lower edge is at 100 - (20 + 40) / 2 = 70. A bottom-up bitmap gets a
  // negative height and starts from the opposite edge, 100 - 20 / 2 = 90, which turns its rows
  // over.
  const struct {
    const char* name;
    bool documentTopDown, bitmapTopDown;
    CVL_Matrix expected;
  } cases[] = {
      {"top-down bitmap", false, true, {15, 0, 0, 20, 5, 70}},
      {"bottom-up bitmap", false, false, {15, 0, 0, -20, 5, 90}},
      {"top-down document", true, true, {30, 0, 0, 40, 10, 20}},
      {"top-down document, bottom-up bitmap", true, false, {30, 0, 0, -40, 10, 60}},
  };
  for (const auto& c : cases) {
    PageFrame frame;
    frame.scale = 0.5f;
    frame.pageHeight = 100;
    frame.topDown = c.documentTopDown;
    OutputImage image;
    image.dstX = 10;
    image.dstY = 20;
    image.dstWidth = 30;
    image.dstHeight = 40;
    image.bitmap.topDown = c.bitmapTopDown;
    CVL_Matrix m;
    ApplyPageTransform(frame, image, &m);
    // The terms are copied to arrays so that they can be compared one at a time with float
    // tolerance, and a failure names the term that is off.
    const f32 got[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
    const f32 want[6] = {c.expected.a, c.expected.b, c.expected.c, c.expected.d, c.expected.e, c.expected.f};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << c.name << " term " << i;
  }
}

// --- Record bitmaps -----------------------------------------------------------------------

// A captured bitmap over memory of exactly its rows (padded to 32 bits, as
// GDI's are), so that reading outside them shows under the sanitizer.
struct TestBitmap {
  std::vector<u8> memory;
  // Holds addresses inside memory, so the TestBitmap must outlive the records copied from it, and
  // memory must not be resized after construction.
  BitmapRecord record;

  TestBitmap(i32 width, i32 height, u32 bpp, bool bottomUp = false) {
    // Rows are rounded up to whole 32-bit words: 11 pixels of 24 bits take 33 bytes and get a
    // stride of 36.
    const i32 stride = static_cast<i32>(PaddedStride(bpp, width));
    memory.assign(static_cast<size_t>(stride) * height, 0);
    record.width = width;
    record.height = height;
    record.byteSize = static_cast<u32>(memory.size());
    record.bits = memory.data();
    record.bitsPerPixel = bpp;
    record.surfaceKind = kSurfacePlainBitmap;
    record.topDown = bottomUp ? 0 : 1;
    record.stride = bottomUp ? -stride : stride;
    // A bottom-up bitmap has its top row last in memory, so the first scan line is the final
    // stride and the negative stride walks back from there. The bits field is the lowest address
    // in both orientations.
    record.firstScanLine = bottomUp ? memory.data() + static_cast<size_t>(stride) * (height - 1) : memory.data();
  }
  // Row 0 is the top of the picture in either orientation. The product is formed in 64 bits and
  // may be negative, as it is for a bottom-up bitmap, where row 1 lies one stride before row 0.
  u8* Row(i32 y) { return record.firstScanLine + static_cast<i64>(y) * record.stride; }
  // An index pixel (1, 4, 8 bits) or a colour 0xRRGGBB (24, 32 bits).
  void Set(i32 x, i32 y, u32 value) {
    u8* row = Row(y);
    switch (record.bitsPerPixel) {
      // The leftmost pixel is the highest bit of its byte. For x = 10 that is byte 1, with 0x20
      // cleared and the value then shifted left by 5; the neighbouring pixels keep their bits.
      case 1: row[x / 8] = static_cast<u8>((row[x / 8] & ~(0x80 >> (x % 8))) | ((value & 1) << (7 - x % 8))); break;
      // Even columns use the high half of the byte and odd ones the low half. The value has to be
      // below 16, because in an odd column a larger one would spill into its neighbour.
      case 4: row[x / 2] = static_cast<u8>(x % 2 ? (row[x / 2] & 0xF0) | value : (row[x / 2] & 0x0F) | (value << 4)); break;
      case 8: row[x] = static_cast<u8>(value); break;
      default: {
        u8* p = row + x * (record.bitsPerPixel / 8);
        // Bytes are stored blue, green, red, the order of Windows bitmaps. This branch writes
        // three bytes, so it can't be used for 16-bit bitmaps, whose pixels have two; the tests
        // leave those zeroed.
        p[0] = value & 0xFF, p[1] = (value >> 8) & 0xFF, p[2] = (value >> 16) & 0xFF;
        if (record.bitsPerPixel == 32) p[3] = 0xFF;
      }
    }
  }
  // Coordinates count from the top left through Row, so one function gives the same picture in a
  // top-down and a bottom-up bitmap, with only the memory order differing.
  void Fill(const std::function<u32(i32, i32)>& value) {
    for (i32 y = 0; y < record.height; ++y)
      for (i32 x = 0; x < record.width; ++x) Set(x, y, value(x, y));
  }
  SourceRect Whole() const { return {0, 0, record.width, record.height}; }
};

// Pixel (x, y) from the top of an output bitmap: an index, or 0xRRGGBB.
u32 PixelAt(const OutputBitmap& b, i32 x, i32 y) {
  // Here bits is the lowest address and the stride is taken as positive, so the orientation comes
  // from the flag alone. In a bottom-up bitmap of height 3, y = 0 reads the row at index 2.
  const u8* row = b.bits + static_cast<i64>(b.topDown ? y : b.height - 1 - y) * b.stride;
  switch (b.bitsPerPixel) {
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4: return x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4;
    case 8: return row[x];
    default: {
      const u8* p = row + x * (b.bitsPerPixel / 8);
      return p[0] | (p[1] << 8) | (p[2] << 16);
    }
  }
}

TEST(OutputEmitters, RecordBitmapsTakeTheDrawingLayersFormats) {
  const std::vector<u32> blackWhite = {0x000000, 0xFFFFFF};
  // The reversed palette matters for 1-bit masks alone: it sets inverted to 1 there, while the
  // plain 1-bit case with the same palette expects 0.
  const std::vector<u32> whiteBlack = {0xFFFFFF, 0x000000};
  const std::vector<u32> sixteen(16, 0x808080);
  const struct {
    const char* name;
    u32 bpp;
    bool mask, alpha;
    std::vector<u32> palette;
    u32 surfaceKind;
    bool converts;
    u32 format;
    u8 inverted;
    bool borrows;  // drawn from the record's own memory
  } cases[] = {
      {"1-bit mask", 1, true, false, blackWhite, kSurfacePlainBitmap, true, 0x80000001, 0, true},
      {"1-bit mask painted where set", 1, true, false, whiteBlack, kSurfacePlainBitmap, true, 0x80000001, 1, true},
      {"1-bit", 1, false, false, whiteBlack, kSurfacePlainBitmap, true, 0x200101, 0, true},
      {"4-bit", 4, false, false, sixteen, kSurfacePlainBitmap, true, 0x200108, 0, false},
      {"4-bit mask", 4, true, false, sixteen, kSurfacePlainBitmap, true, 0x80000008, 0, false},
      {"8-bit", 8, false, false, sixteen, kSurfacePlainBitmap, true, 0x200108, 0, true},
      {"8-bit mask", 8, true, false, sixteen, kSurfacePlainBitmap, true, 0x80000008, 0, false},
      {"16-bit", 16, false, false, {}, kSurfacePlainBitmap, false, 0, 0, false},
      {"16-bit mask", 16, true, false, {}, kSurfacePlainBitmap, true, 0x80000001, 0, false},
      {"24-bit", 24, false, false, {}, kSurfacePlainBitmap, true, 0x118, 0, true},
      {"24-bit mask", 24, true, false, {}, kSurfacePlainBitmap, true, 0x80000001, 0, false},
      {"32-bit with alpha", 32, false, true, {}, kSurfacePlainBitmap, true, 0x40000120, 0, true},
      {"32-bit", 32, false, false, {}, kSurfacePlainBitmap, true, 0x120, 0, true},
      {"a run-length surface", 4, false, false, sixteen, kSurfaceRle4, false, 0, 0, false},
      {"a device surface", 24, false, false, {}, kSurfaceDevice, false, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ten pixels fill neither a whole byte at 1 bit nor a whole 32-bit word at 4, 8, 16 or 24
    // bits, so the rows of those cases carry padding.
    TestBitmap bitmap(10, 3, c.bpp);
    bitmap.record.isMask = c.mask;
    bitmap.record.hasAlpha = c.alpha;
    bitmap.record.palette = c.palette;
    bitmap.record.surfaceKind = c.surfaceKind;
    OutputBitmap out;
    ASSERT_EQ(ConvertRecordBitmap(bitmap.record, bitmap.Whole(), &out), c.converts);
    // After a refusal the fields of out have no expected values, so only the return value is
    // checked.
    if (!c.converts) continue;
    EXPECT_EQ(out.format, c.format);
    EXPECT_EQ(out.inverted, c.inverted);
    // Borrowing is recognised by the address. The 4-bit and 8-bit cases expect the same format,
    // yet the 4-bit one has to be widened into new memory while the 8-bit one can point at the
    // record's rows.
    EXPECT_EQ(out.bits == bitmap.memory.data(), c.borrows);
    // Ownership must agree with the address test: a bitmap that points into the record may not
    // claim the memory, and a converted one must.
    EXPECT_EQ(out.ownsBits, c.borrows ? 0 : 1);
    EXPECT_EQ(out.width, 10);
    EXPECT_EQ(out.height, 3);
    // The depth must be that of the resulting format and not of the source, which differs for
    // instance when 4-bit indices are widened to 8 bits.
    EXPECT_EQ(out.bitsPerPixel, BitmapBitsPerPixel(c.format));
  }
  TestBitmap none(4, 4, 24);
  // The sizes and strides still look valid, so the refusal can come only from the missing memory.
  none.record.bits = nullptr;
  OutputBitmap out;
  EXPECT_FALSE(ConvertRecordBitmap(none.record, none.Whole(), &out));
}

TEST(OutputEmitters, ConversionsKeepThePixelsOfTheSourceRectangle) {
  // A 24-bit mask: set where the pixel is not black.
  TestBitmap colours(11, 4, 24, true);
  colours.record.isMask = 1;
  // Pixels that aren't black differ from it in the green byte only, by as little as 1 at x = 0. A
  // conversion that looked at one other channel, or used a brightness threshold, would lose them.
  colours.Fill([](i32 x, i32 y) { return (x + y) % 3 == 0 ? 0u : 0x000100u * (x + 1); });
  OutputBitmap mask;
  ASSERT_TRUE(ConvertRecordBitmap(colours.record, {1, 1, 9, 3}, &mask));
  EXPECT_EQ(mask.palette, (std::vector<u32>{0x000000, 0xFFFFFF}));
  for (i32 y = 0; y < 3; ++y)
    for (i32 x = 0; x < 9; ++x) EXPECT_EQ(PixelAt(mask, x, y), (x + 1 + y + 1) % 3 == 0 ? 0u : 1u) << x << "," << y;

  // A 4-bit bitmap with a short palette: drawn, the palette padded with
  // black; a crop from a bottom-up bitmap, at an odd column.
  TestBitmap indexed(7, 5, 4, true);
  indexed.record.palette = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, 0x808080};
  // The indices go up to 6 + 2 * 4 = 14, past the five palette entries, so the picture uses
  // entries that exist only after padding.
  indexed.Fill([](i32 x, i32 y) { return static_cast<u32>(x + 2 * y) % 16; });
  OutputBitmap expanded;
  // Column 3 is in the low half of its byte, so widening has to begin mid-byte. The crop also ends
  // exactly at the right and bottom edges, 3 + 4 = 7 and 1 + 4 = 5, which must still be accepted.
  ASSERT_TRUE(ConvertRecordBitmap(indexed.record, {3, 1, 4, 4}, &expanded));
  EXPECT_EQ(expanded.format, kBitmapIndexed8);
  ASSERT_EQ(expanded.palette.size(), 16u);
  EXPECT_EQ(expanded.palette[4], 0x808080u);
  // Index 5 is the first one past the given colours and must be black.
  EXPECT_EQ(expanded.palette[5], 0u);
  for (i32 y = 0; y < 4; ++y)
    for (i32 x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(expanded, x, y), static_cast<u32>(3 + x + 2 * (1 + y)) % 16);

  // A 1-bit crop that does not start on a byte, from a bottom-up bitmap.
  TestBitmap bilevel(21, 3, 1, true);
  // The pattern repeats every five columns, out of step with the eight pixels of a byte, so a
  // wrong bit shift changes the result.
  bilevel.Fill([](i32 x, i32 y) { return static_cast<u32>((x * 7 + y) % 5 < 2); });
  OutputBitmap cropped;
  ASSERT_TRUE(ConvertRecordBitmap(bilevel.record, {5, 1, 13, 2}, &cropped));
  // The source is bottom-up but the copied crop comes out top-down, so the orientation has to be
  // read from the result and not from the record.
  EXPECT_TRUE(cropped.topDown);
  for (i32 y = 0; y < 2; ++y)
    for (i32 x = 0; x < 13; ++x) EXPECT_EQ(PixelAt(cropped, x, y), static_cast<u32>(((5 + x) * 7 + 1 + y) % 5 < 2));

  // Rectangles outside the bitmap are refused before anything is read, by
  // every conversion.
  const SourceRect outside[] = {{0, 0, 12, 4}, {0, 1, 11, 4}, {-1, 0, 2, 2}, {0, 0, 0, 4}, {10, 3, 2, 1}};
  for (const SourceRect& r : outside) {
    OutputBitmap out;
    EXPECT_FALSE(ConvertRecordBitmap(colours.record, r, &out)) << r.x << "," << r.y << " " << r.width << "x" << r.height;
    // Together with the 24-bit mask above, this plain 24-bit bitmap and the 4-bit one below take
    // the rectangle through three different conversions.
    TestBitmap plain(11, 4, 24);
    EXPECT_FALSE(ConvertRecordBitmap(plain.record, r, &out));
    TestBitmap four(11, 4, 4);
    EXPECT_FALSE(ConvertRecordBitmap(four.record, r, &out));
  }
  // A last row without its padding is copied (the image writers read whole
  // strides); rows that do not lie in the memory are not read at all.
  TestBitmap unpadded(11, 4, 24), truncated(11, 4, 24);
  // Four rows of 36 bytes make 144. The last row starts at 108 and its 33 bytes of pixels end at
  // 141, so taking off 3 leaves just enough, and taking off 4 cuts into the last pixel.
  unpadded.record.byteSize -= 3;
  truncated.record.byteSize -= 4;
  OutputBitmap out;
  ASSERT_TRUE(ConvertRecordBitmap(unpadded.record, unpadded.Whole(), &out));
  // The record can't be borrowed here even though the whole bitmap is wanted, because a reader of
  // the full last stride would run past the end.
  EXPECT_EQ(out.ownsBits, 1);
  EXPECT_FALSE(ConvertRecordBitmap(truncated.record, truncated.Whole(), &out));
}

TEST(OutputEmitters, MasksRepeatAcrossTheirImage) {
  // Apart from the first case, the image isn't a whole number of masks in size: 13 x 7 over 5 x 3
  // leaves three columns and one row of a partial repeat. The 1-bit widths also make repeats begin
  // in the middle of a byte.
  const struct {
    const char* name;
    i32 maskWidth, maskHeight;
    u32 bpp;
    bool maskTopDown;
    i32 width, height;
    bool topDown;
  } cases[] = {
      {"16 x 16 over 64 x 32: four across, two down", 16, 16, 8, true, 64, 32, true},
      {"1-bit, 5 wide", 5, 3, 1, true, 13, 7, true},
      {"1-bit, 13 wide, bottom-up over top-down", 13, 2, 1, false, 30, 5, true},
      {"8-bit, top-down over bottom-up", 3, 4, 8, true, 10, 9, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestBitmap source(c.maskWidth, c.maskHeight, c.bpp, !c.maskTopDown);
    source.record.isMask = 1;
    // The values vary in both directions, so a repeat shifted by a row or a column is noticed. The
    // 8-bit ones may wrap past 255, which does no harm because the tiled result is compared with
    // the mask and not with this formula.
    source.Fill([&](i32 x, i32 y) { return c.bpp == 1 ? static_cast<u32>((x * 3 + y) % 4 == 0) : 17u * x + y; });
    OutputBitmap mask;
    ASSERT_TRUE(ConvertRecordBitmap(source.record, source.Whole(), &mask));
    OutputBitmap tiled;
    ASSERT_TRUE(TileMask(mask, c.width, c.height, c.topDown, &tiled));
    EXPECT_EQ(tiled.topDown, c.topDown);
    EXPECT_EQ(tiled.format, mask.format);
    for (i32 y = 0; y < c.height; ++y)
      for (i32 x = 0; x < c.width; ++x) {
        // Both reads count from the top, so the first repeat must start at the top-left corner of
        // the image even when mask and image have opposite orientations.
        ASSERT_EQ(PixelAt(tiled, x, y), PixelAt(mask, x % c.maskWidth, y % c.maskHeight)) << x << "," << y;
      }
  }
}

// --- On the page ----------------------------------------------------------------------

// One page of a document at a resolution, drawn through the output layer.
class PageUnderTest {
 public:
  // The path is made from dir_, which works because dir_ is declared before path_ and so is
  // constructed first. Swapping the two members would use the directory before it exists.
  PageUnderTest(u32 dpi, f32 widthPt, f32 heightPt) : path_(dir_.File("page.pdf")) {
    // Widens the path byte by byte, which is correct for ASCII paths only.
    const std::u16string wide(path_.begin(), path_.end());
    document_ = CreateOutputDocument(wide.c_str(), dpi, 0);
    EXPECT_NE(document_, nullptr);
    page_ = GetOutputPage(document_, AddOutputPage(document_, widthPt, heightPt));
    canvas_ = GetOutputCanvas(page_);
  }
  ~PageUnderTest() {
    // Covers a test that returns early on a failed assertion. The members are destroyed after this
    // body, so the document is closed while dir_ still exists.
    if (document_) CloseOutputDocument(document_);
  }
  PdfOutputCanvas* canvas() { return canvas_; }
  void EndPage() {
    EXPECT_TRUE(EndOutputPage(page_));
    // Remembered so that Finish doesn't end the page a second time when a test has already ended
    // it to try drawing afterwards.
    ended_ = true;
  }
  // Ends the page and the document; the file's path.
  const std::string& Finish() {
    if (!ended_) EndPage();
    EXPECT_TRUE(CloseOutputDocument(document_));
    // Clearing the pointer keeps the destructor from closing the document again. The returned path
    // is a reference to a member, valid as long as this object is.
    document_ = nullptr;
    return path_;
  }
  std::string File(const std::string& name) const { return dir_.File(name); }
  PdfOutputPage* page() { return page_; }

 private:
  ztp_test::TempDir dir_;
  std::string path_;
  PdfOutputDocument* document_ = nullptr;
  PdfOutputPage* page_ = nullptr;
  PdfOutputCanvas* canvas_ = nullptr;
  bool ended_ = false;
};

// An image of the whole bitmap on a destination rectangle.
PendingImage ImageOf(const BitmapRecord& bitmap, i32 x, i32 y, i32 width, i32 height) {
  // The source offsets are not set here; tests that crop change srcX, srcY and the source size
  // afterwards. Width and height may differ from the bitmap's, which scales it.
  PendingImage image;
  image.bitmap = bitmap;
  image.srcWidth = bitmap.width;
  image.srcHeight = bitmap.height;
  image.dstX = x;
  image.dstY = y;
  image.dstWidth = width;
  image.dstHeight = height;
  return image;
}

// One pixel expected in the rendered page, counted from the top left, with its colour as 0xRRGGBB
// and a text that is shown on failure.
struct Probe {
  int x, y;
  u32 colour;
  const char* what;
};

void ExpectProbes(const std::string& pdf, const std::string& prefix, int dpi, const std::vector<Probe>& probes,
                  int tolerance) {
  for (Renderer renderer : {Renderer::kPoppler, Renderer::kMuPdf}) {
    SCOPED_TRACE(renderer == Renderer::kPoppler ? "pdftoppm" : "mutool");
    // The renderers get different file prefixes, so the second can't overwrite or pick up the
    // first one's picture.
    const Raster raster = ztp_test::RenderPage(pdf, 1, prefix + (renderer == Renderer::kPoppler ? "p" : "m"), renderer, dpi);
    // A fatal failure leaves this function only, so the second renderer is skipped but the calling
    // test goes on.
    ASSERT_GT(raster.width, 0);
    for (const Probe& p : probes) {
      SCOPED_TRACE(p.what);
      ztp_test::ExpectPixel(raster, p.x, p.y, p.colour >> 16, (p.colour >> 8) & 0xFF, p.colour & 0xFF, tolerance);
    }
  }
}

// Four quadrants: red, green (top), blue, yellow (bottom).
u32 Quadrant(i32 x, i32 y, i32 size) {
  static const u32 colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
  // The lower half adds 2 and the right half adds 1: with size 40, (30, 10) gives index 1, green,
  // and (10, 30) gives index 2, blue.
  return colours[(y >= size / 2 ? 2 : 0) + (x >= size / 2 ? 1 : 0)];
}

TEST(OutputEmitters, ImagesLandUprightAndCroppedInTheirEncodings) {
  // 150 dpi, rendered at 150 dpi: one rendered pixel is one device pixel.
  PageUnderTest page(150, 288, 144);
  TestBitmap topDown(40, 40, 24), bottomUp(40, 40, 24, true);
  topDown.Fill([](i32 x, i32 y) { return Quadrant(x, y, 40); });
  bottomUp.Fill([](i32 x, i32 y) { return Quadrant(x, y, 40); });
  // Seen in the image list at the end: the bitmaps with this value set are listed as "image",
  // while those cut from the top-down one are "jpeg".
  bottomUp.record.userValue = 1;  // lossless
  PendingImage whole = ImageOf(topDown.record, 20, 20, 80, 80);
  PendingImage upright = ImageOf(bottomUp.record, 120, 20, 80, 80);
  PendingImage topRight = ImageOf(topDown.record, 220, 20, 40, 40);
  topRight.srcX = 20;
  topRight.srcWidth = 20;
  topRight.srcHeight = 20;
  PendingImage bottomLeft = ImageOf(bottomUp.record, 280, 20, 40, 40);
  // Source rows count from the top of the picture, so 20 selects the lower half, blue on the left,
  // although those rows come first in this bitmap's memory.
  bottomLeft.srcY = 20;
  bottomLeft.srcWidth = 20;
  bottomLeft.srcHeight = 20;
  for (PendingImage* image : {&whole, &upright, &topRight, &bottomLeft}) {
    EXPECT_TRUE(DrawOutputImage(page.canvas(), image));
  }

  // A 1-bit mask painted red where its bits are clear, and one whose palette
  // (white, black) paints where they are set.
  TestBitmap stencil(16, 16, 1);
  // Columns 0 to 7 are clear and 8 to 15 set. Drawn at four times the size from x = 20, the change
  // falls at 20 + 32 = 52, between the probes at 40 and 70.
  stencil.Fill([](i32 x, i32) { return static_cast<u32>(x >= 8); });
  stencil.record.isMask = 1;
  stencil.record.palette = {0x000000, 0xFFFFFF};
  PendingImage painted = ImageOf(stencil.record, 20, 120, 64, 64);
  painted.colour = 0xFF0000;
  TestBitmap inverse(16, 16, 1);
  inverse.Fill([](i32 x, i32) { return static_cast<u32>(x >= 8); });
  inverse.record.isMask = 1;
  inverse.record.palette = {0xFFFFFF, 0x000000};
  PendingImage invertedMask = ImageOf(inverse.record, 120, 120, 64, 64);
  invertedMask.colour = 0x0000FF;
  EXPECT_TRUE(DrawOutputImage(page.canvas(), &painted));
  EXPECT_TRUE(DrawOutputImage(page.canvas(), &invertedMask));

  // A 64 x 32 image under a 16 x 16 mask: 8-pixel squares, clear (shown)
  // on the diagonal, repeated four times across and twice down; and a
  // bottom-up image under a 4-bit mask three pixels wide.
  TestBitmap picture(64, 32, 24);
  picture.Fill([](i32, i32) { return 0x00A000u; });
  picture.record.userValue = 1;
  TestBitmap checker(16, 16, 1);
  checker.Fill([](i32 x, i32 y) { return static_cast<u32>((x / 8 + y / 8) % 2); });
  checker.record.isMask = 1;
  checker.record.palette = {0x000000, 0xFFFFFF};
  // The picture is drawn at twice its size, so a mask square covers 16 device pixels. The probe at
  // x = 340 is 120 / 2 = 60 pixels into the image, and 60 % 16 = 12 lies in the second square,
  // which is masked in the top row.
  PendingImage masked = ImageOf(picture.record, 220, 120, 128, 64);
  PendingImage checkerMask = ImageOf(checker.record, 220, 120, 128, 64);
  EXPECT_TRUE(DrawOutputMaskedImage(page.canvas(), &masked, &checkerMask));
  TestBitmap wide(30, 20, 24, true);
  wide.Fill([](i32, i32) { return 0xA000A0u; });
  wide.record.userValue = 1;
  TestBitmap stripes(3, 2, 4);
  stripes.record.palette = {0x000000, 0xFFFFFF};
  stripes.record.isMask = 1;
  stripes.Fill([](i32 x, i32) { return static_cast<u32>(x == 2); });  // every third column masked out
  // A source pixel covers 4 x 4 device pixels. The probe at 442 is in column 42 / 4 = 10, and 10 %
  // 3 = 1 is shown; the one at 446 is in column 11, and 11 % 3 = 2 is masked.
  PendingImage striped = ImageOf(wide.record, 400, 20, 120, 80);
  PendingImage stripeMask = ImageOf(stripes.record, 400, 20, 120, 80);
  EXPECT_TRUE(DrawOutputMaskedImage(page.canvas(), &striped, &stripeMask));

  // The file has to be finished before other programs read it. The reference belongs to page,
  // which lives until the end of the test.
  const std::string& pdf = page.Finish();
  EXPECT_TRUE(ztp_test::ReadersAccept(pdf));
  EXPECT_TRUE(ztp_test::SaveLevelsBalance(pdf));
  ExpectProbes(pdf, page.File("images"), 150,
               {{40, 40, 0xFF0000, "top-down: red at the top left"},
                {80, 40, 0x00FF00, "green at the top right"},
                {40, 80, 0x0000FF, "blue at the bottom left"},
                {80, 80, 0xFFFF00, "yellow at the bottom right"},
                {140, 40, 0xFF0000, "bottom-up, upright: red at the top left"},
                {180, 80, 0xFFFF00, "yellow at the bottom right"},
                {230, 30, 0x00FF00, "the top-right quadrant alone"},
                {255, 55, 0x00FF00, "all of it"},
                {290, 30, 0x0000FF, "the bottom-left quadrant of the bottom-up bitmap alone"},
                {315, 55, 0x0000FF, "all of it"},
                {40, 150, 0xFF0000, "the mask painted where clear"},
                {70, 150, 0xFFFFFF, "and not where set"},
                {140, 150, 0xFFFFFF, "the white-black mask not where clear"},
                {170, 150, 0x0000FF, "and painted where set"},
                {228, 128, 0x00A000, "the first square of the mask, shown"},
                {244, 128, 0xFFFFFF, "the second, masked"},
                {340, 128, 0xFFFFFF, "the mask's fourth repeat across, its second square"},
                {228, 160, 0x00A000, "its second repeat down, first square"},
                {340, 176, 0x00A000, "its second repeat down"},
                {402, 30, 0xA000A0, "the 4-bit mask's first column, shown"},
                {410, 30, 0xFFFFFF, "its third column, masked"},
                {442, 90, 0xA000A0, "its fourth repeat, second column"},
                {446, 90, 0xFFFFFF, "its fourth repeat, third column"}},
               12);

  // Every bitmap in the encoding its format asks for.
  const std::string list = ztp_test::RunCommand("pdfimages -list " + ztp_test::Quote(pdf)).output;
  std::istringstream rows(list);
  std::string line;
  std::vector<std::string> kinds;
  // The first two lines are the column titles and a rule, not images.
  std::getline(rows, line);
  std::getline(rows, line);
  while (std::getline(rows, line)) {
    std::istringstream fields(line);
    std::string pageNumber, number, type, width, height, colour, components, bpc, encoding;
    // The page and object number columns are read only to reach the later ones; fields after the
    // encoding are ignored.
    fields >> pageNumber >> number >> type >> width >> height >> colour >> components >> bpc >> encoding;
    kinds.push_back(type + " " + width + "x" + height + " " + colour + " " + encoding);
  }
  // The list follows the order of drawing, with a masked image directly before its mask. Crops are
  // stored at 20 x 20, not whole, and the masks have their image's size, 64x32 and 30x20, which
  // shows that they were tiled before being written. The 4-bit mask also ends up as JBIG2, a
  // format of one bit per pixel.
  EXPECT_EQ(kinds, (std::vector<std::string>{
                       "image 40x40 rgb jpeg",   "image 40x40 rgb image",  "image 20x20 rgb jpeg",
                       "image 20x20 rgb image",  "stencil 16x16 - jbig2",  "stencil 16x16 - jbig2",
                       "image 64x32 rgb image",  "mask 64x32 - jbig2",     "image 30x20 rgb image",
                       "mask 30x20 - jbig2"}))
      << list;
}

// The content of the page's single stream.
std::string PageContent(const std::string& pdf) {
  const auto pages = ztp_test::PageContents(pdf);
  // A file without pages gives an empty string, so the searches in it fail normally instead of
  // reading past an empty list.
  return pages.empty() ? "" : pages[0];
}

PathRecord RectanglePath(i32 left, i32 top, i32 right, i32 bottom) {
  PathRecord path;
  path.pointMode = kPointModeInteger;
  PathFigure figure;
  figure.flags = PD_BEGINSUBPATH | PD_ENDSUBPATH | PD_CLOSEFIGURE;
  // The corners run clockwise from the top left. In integer mode a negative coordinate survives
  // the cast to u32, since the value is read back as signed.
  figure.points = {{static_cast<u32>(left), static_cast<u32>(top)},
                   {static_cast<u32>(right), static_cast<u32>(top)},
                   {static_cast<u32>(right), static_cast<u32>(bottom)},
                   {static_cast<u32>(left), static_cast<u32>(bottom)}};
  path.figures = {figure};
  return path;
}

TEST(OutputEmitters, LineWidthsAndDashesScaleToThePage) {
  PageUnderTest page(300, 200, 100);
  PathRecord line = RectanglePath(100, 100, 500, 100);
  // Without the close flag the figure stays an open line. Its top and bottom are equal, so the
  // four corners lie on one horizontal stretch.
  line.figures[0].flags = PD_BEGINSUBPATH | PD_ENDSUBPATH;
  line.paintMode = kPaintStroke;
  line.strokeColour = 0x123456;
  // One device pixel is 72 / 300 = 0.24 points, so a width of 30 must be written as 7.2, and the
  // dashes 30 and 15 as 7.2 and 3.6.
  line.line.width = 30;  // pixels at 300 dpi
  line.line.join = 1;
  line.line.cap = 2;
  line.line.miterLimit = 4;
  line.line.styles = {30, 15};  // a cosmetic line's pixels
  EXPECT_TRUE(DrawOutputPath(page.canvas(), &line));
  PathRecord geometric = line;
  geometric.line.flags = LA_GEOMETRIC;
  // Geometric lines hold their dash lengths as floats in the same integer fields: 60 * 0.24 = 14.4
  // and 7.5 * 0.24 = 1.8. Read as integers, the bit patterns would give enormous dashes.
  geometric.line.styles = {Bits(60), Bits(7.5f)};
  EXPECT_TRUE(DrawOutputPath(page.canvas(), &geometric));
  const std::string content = PageContent(page.Finish());
  EXPECT_NE(content.find("7.2 w"), std::string::npos) << content;
  EXPECT_NE(content.find("[7.2 3.6] 0 d"), std::string::npos) << content;
  EXPECT_NE(content.find("[14.4 1.8] 0 d"), std::string::npos) << content;
  EXPECT_NE(content.find("1 j"), std::string::npos) << content;
  EXPECT_NE(content.find("2 J"), std::string::npos) << content;
  EXPECT_NE(content.find("4 M"), std::string::npos) << content;
  // The stroke colour is written as fractions of 255 to three places: 0x12 is 18 / 255 = 0.071,
  // 0x34 is 0.204 and 0x56 is 0.337.
  EXPECT_NE(content.find("0.071 0.204 0.337 RG"), std::string::npos) << content;
}

TEST(OutputEmitters, PatternTilesSitAtTheBrushOriginInTheirSize) {
  // A 16 x 16 tile, red above blue, at 150 dpi: 7.68 points a side.
  PageUnderTest page(150, 288, 144);
  TestBitmap topDown(16, 16, 24), bottomUp(16, 16, 24, true);
  // Halves of different colours make a tile that is upside down visible, which matters because the
  // second tile has its rows in the reverse order.
  topDown.Fill([](i32, i32 y) { return y < 8 ? 0xFF0000u : 0x0000FFu; });
  bottomUp.Fill([](i32, i32 y) { return y < 8 ? 0xFF0000u : 0x0000FFu; });
  topDown.record.userValue = bottomUp.record.userValue = 1;
  const struct {
    TestBitmap* tile;
    i32 left;
  } fills[] = {{&topDown, 20}, {&bottomUp, 220}};
  for (const auto& f : fills) {
    PathRecord fill = RectanglePath(f.left, 20, f.left + 160, 180);
    fill.paintMode = kPaintFill;
    fill.fillKind = kFillPattern;
    fill.pattern = f.tile->record;
    // The origin lies 4 pixels inside the fill, so a pattern anchored to the corner of the shape
    // or of the page, and not to the brush origin, would miss the probes.
    fill.brushOriginX = f.left + 4;
    fill.brushOriginY = 20 + 4;
    EXPECT_TRUE(DrawOutputPath(page.canvas(), &fill));
  }
  const std::string& pdf = page.Finish();
  EXPECT_TRUE(ztp_test::ReadersAccept(pdf));
  EXPECT_TRUE(ztp_test::SaveLevelsBalance(pdf));
  std::vector<Probe> probes;
  for (i32 left : {20, 220}) {
    // Tiles start 4 pixels in from the fill's corner, every 16 pixels, and
    // before it too.
    for (i32 i = 0; i < 3; ++i) {
      for (i32 j = 0; j < 3; ++j) {
        // x is the middle of tile i and y the top of tile j. Rows 3 and 12 are well inside the two
        // halves, which keeps the probes off the blurred edges between colours.
        const i32 x = left + 4 + 16 * i + 8, y = 24 + 16 * j;
        probes.push_back({x, y + 3, 0xFF0000, "the top half of a tile"});
        probes.push_back({x, y + 12, 0x0000FF, "its bottom half"});
      }
    }
    // This pixel is 3 left of and 3 above the origin, so counting back from it gives row 16 - 3 =
    // 13 of the previous tile, in the blue half.
    probes.push_back({left + 1, 21, 0x0000FF, "the bottom half of the tile above and left of the origin"});
  }
  ExpectProbes(pdf, page.File("patterns"), 150, probes, 16);
}

TEST(OutputEmitters, FailedDrawingsLeaveNothingOpen) {
  PageUnderTest page(150, 288, 144);
  TestBitmap good(8, 8, 24), sixteen(8, 8, 16), runLength(8, 8, 4);
  good.Fill([](i32, i32) { return 0x00C000u; });
  runLength.record.surfaceKind = kSurfaceRle4;
  PendingImage cropOutside = ImageOf(good.record, 0, 0, 8, 8);
  // The source width is still 8, so the crop reaches column 12 of an 8-pixel bitmap.
  cropOutside.srcX = 4;
  PendingImage noBits = ImageOf(good.record, 0, 0, 8, 8);
  noBits.bitmap.bits = nullptr;
  PendingImage unsupported = ImageOf(sixteen.record, 0, 0, 8, 8);
  PendingImage compressed = ImageOf(runLength.record, 0, 0, 8, 8);
  // A destination of no width is refused although the bitmap itself is good.
  PendingImage nowhere = ImageOf(good.record, 0, 0, 0, 8);
  for (PendingImage* image : {&cropOutside, &noBits, &unsupported, &compressed, &nowhere}) {
    EXPECT_FALSE(DrawOutputImage(page.canvas(), image));
    PendingImage mask = ImageOf(good.record, 0, 0, 8, 8);
    mask.bitmap.isMask = 1;
    EXPECT_FALSE(DrawOutputMaskedImage(page.canvas(), image, &mask));
    // The bitmaps change places, so a failure has to be reported whether the bad one is given as
    // the image or as the mask.
    EXPECT_FALSE(DrawOutputMaskedImage(page.canvas(), &mask, image));
  }
  PathRecord unpaintable = RectanglePath(0, 0, 10, 10);
  unpaintable.paintMode = kPaintFill;
  // A fill with no points has nothing to paint and is reported as a failure, unlike the clip
  // without points further down.
  unpaintable.figures[0].points.clear();
  EXPECT_FALSE(DrawOutputPath(page.canvas(), &unpaintable));
  PathRecord badPattern = RectanglePath(0, 0, 10, 10);
  badPattern.paintMode = kPaintFill;
  badPattern.fillKind = kFillPattern;
  // The path itself is good; the fill fails because a 16-bit bitmap that isn't a mask can't be
  // converted into a tile.
  badPattern.pattern = sixteen.record;
  EXPECT_FALSE(DrawOutputPath(page.canvas(), &badPattern));

  // A clip whose figures enclose nothing hides what it clips; a good path
  // and image around it are drawn.
  PathRecord hidden = RectanglePath(10, 10, 100, 100);
  hidden.paintMode = kPaintFill;
  hidden.fillColour = 0xFF0000;
  hidden.clip.kind = kClipPath;
  // The figure has flags but no points. If such a clip were dropped as empty, the red fill would
  // appear unclipped at the probe (50, 50).
  hidden.clip.figures = {PathFigure{PD_BEGINSUBPATH | PD_CLOSEFIGURE, {}}};
  // Hiding the whole fill still counts as success, since the drawing was carried out and merely
  // shows nothing.
  EXPECT_TRUE(DrawOutputPath(page.canvas(), &hidden));
  PathRecord shown = RectanglePath(200, 10, 300, 100);
  shown.paintMode = kPaintFill;
  shown.fillColour = 0x0000FF;
  shown.clip.kind = kClipRectangles;
  shown.clip.pointMode = kPointModeInteger;
  // Covers the left half of the fill, so the probe at x = 220 is painted and the one at 280 stays
  // white.
  shown.clip.rects = {RECTL{200, 10, 250, 100}};
  EXPECT_TRUE(DrawOutputPath(page.canvas(), &shown));
  PendingImage drawn = ImageOf(good.record, 400, 10, 80, 80);
  EXPECT_TRUE(DrawOutputImage(page.canvas(), &drawn));

  // Nothing is drawn once the page has ended.
  page.EndPage();
  // The same image and path were accepted just before, so the ended page is the only reason left
  // for the refusal.
  EXPECT_FALSE(DrawOutputImage(page.canvas(), &drawn));
  EXPECT_FALSE(DrawOutputPath(page.canvas(), &shown));
  const std::string& pdf = page.Finish();
  EXPECT_TRUE(ztp_test::ReadersAccept(pdf));
  // The refused drawings came before the good ones on the same page, so a graphics state saved by
  // one of them and not restored would show here as an imbalance.
  EXPECT_TRUE(ztp_test::SaveLevelsBalance(pdf));
  ExpectProbes(pdf, page.File("failed"), 150,
               {{50, 50, 0xFFFFFF, "a fill under a clip of nothing"},
                {220, 50, 0x0000FF, "a fill under a rectangle clip"},
                {280, 50, 0xFFFFFF, "outside that clip"},
                {440, 50, 0x00C000, "an image after the failures"}},
               12);
}

}  // namespace
