// GDI's paths, line attributes, brushes and clip regions as path records,
// read from the engine's own DDI objects; and the XOR fill idiom keeping its
// own copy of what a held fill points to.
#include <gtest/gtest.h>

#include <array>

#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "driver/gdi_paths.h"
#include "driver/job_drawing_state.h"
#include "driver/job_output.h"
#include "driver/output_emitters.h"
#include "driver/pdf_output.h"
#include "ztp_ddi_engine.h"

namespace {

POINTFIX Fix(double x, double y) { return {static_cast<FIX>(x * 16), static_cast<FIX>(y * 16)}; }

// A GDI path: one closed figure through the points, in batches of at most
// batch points (0: one per run).
struct TestPath {
  PATHOBJ* path = EngCreatePath();
  TestPath(std::vector<POINTFIX> points, ULONG batch = 0) {
    ztp_ddi::SetPathBatchLimit(path, batch);
    PATHOBJ_bMoveTo(path, points[0]);
    PATHOBJ_bPolyLineTo(path, points.data() + 1, static_cast<ULONG>(points.size() - 1));
    PATHOBJ_bCloseFigure(path);
  }
  ~TestPath() { EngDeletePath(path); }
};

// A brush output for the fill's pattern brushes: a realized pattern, or none.
class BrushOutput final : public JobOutput {
 public:
  bool DrawImage(PdfOutputCanvas*, PendingImage*) override { return false; }
  bool DrawMaskedImage(PdfOutputCanvas*, PendingImage*, PendingImage*) override { return false; }
  bool DrawPath(PdfOutputCanvas*, PathRecord*) override { return false; }
  bool DrawText(PdfOutputCanvas*, TextRecord*) override { return false; }
  bool CaptureSurface(SURFOBJ*, XLATEOBJ*, BitmapRecord*) override { return false; }
  bool GetClipPath(CLIPOBJ* clip, ClipShape* out) override { return ::GetClipPath(clip, out); }
  bool GetBrushFill(BRUSHOBJ*, POINTL*, BrushFill* out) override {
    if (!realized) return false;
    out->kind = kFillPattern;
    out->pattern.width = 8;
    return true;
  }
  bool ApplyPathToImage(const PathRecord*, PendingImage*) override { return false; }
  bool realized = true;
};

TEST(PathRecords, StrokesTakeTheirLineAttributes) {
  const FLOAT_LONG dashes[2] = {{.e = 3.0f}, {.e = 1.5f}};
  const std::array<f32, 4> kUnstretched = {1, 0, 0, 1};
  const struct {
    const char* name;
    FLONG fl;
    FLOAT_LONG width;
    XFORML transform;
    bool transformFails;
    ULONG join, cap;
    f32 expectedWidth;
    u32 expectedJoin, expectedCap;
    std::vector<f32> expectedDashes;
    std::array<f32, 4> expectedPenTransform;
  } cases[] = {
      {"a cosmetic line of width 1", 0, {.l = 1}, {2, 0, 0, 2, 0, 0}, false, JOIN_ROUND, ENDCAP_ROUND, 1, 1, 1, {}, kUnstretched},
      {"geometric, 3 under a scale of 2", LA_GEOMETRIC | LA_STYLED, {.e = 3}, {2, 0, 0, 2, 0, 0}, false, JOIN_BEVEL,
       ENDCAP_SQUARE, 6, 2, 2, {6, 3}, kUnstretched},
      {"geometric, turned by 90 degrees", LA_GEOMETRIC | LA_STYLED, {.e = 3}, {0, 2, -2, 0, 0, 0}, false, JOIN_MITER,
       ENDCAP_BUTT, 6, 0, 0, {6, 3}, kUnstretched},
      {"geometric, mirrored", LA_GEOMETRIC | LA_STYLED, {.e = 3}, {-2, 0, 0, 2, 0, 0}, false, JOIN_MITER, ENDCAP_BUTT,
       6, 0, 0, {6, 3}, kUnstretched},
      {"geometric, turned by 30 degrees", LA_GEOMETRIC, {.e = 4}, {0.8660254f, 0.5f, -0.5f, 0.8660254f, 0, 0}, false,
       JOIN_MITER, ENDCAP_BUTT, 4, 0, 0, {}, kUnstretched},
      {"geometric, a transform that cannot be read", LA_GEOMETRIC, {.e = 3}, {2, 0, 0, 2, 0, 0}, true, JOIN_MITER,
       ENDCAP_BUTT, 3, 0, 0, {}, kUnstretched},
      // Stretched unlike across directions: width and dashes stay in world
      // units, and the transform goes with the line.
      {"geometric, stretched 3 times along y", LA_GEOMETRIC | LA_STYLED, {.e = 3}, {1, 0, 0, 3, 0, 0}, false,
       JOIN_MITER, ENDCAP_BUTT, 3, 0, 0, {3, 1.5}, {1, 0, 0, 3}},
      {"geometric, skewed", LA_GEOMETRIC, {.e = 3}, {2, 0, 1, 2, 0, 0}, false, JOIN_MITER, ENDCAP_BUTT, 3, 0, 0, {},
       {2, 0, 1, 2}},
      {"cosmetic, stretched", 0, {.l = 1}, {1, 0, 0, 3, 0, 0}, false, JOIN_MITER, ENDCAP_BUTT, 1, 0, 0, {},
       kUnstretched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestPath path({Fix(0, 0), Fix(10, 0), Fix(10, 10)});
    ztp_ddi::EngineXform xform;
    xform.matrix = c.transform;
    xform.fails = c.transformFails;
    LINEATTRS line{};
    line.fl = c.fl;
    line.iJoin = c.join;
    line.iEndCap = c.cap;
    line.elWidth = c.width;
    line.eMiterLimit = 4;
    if (c.fl & LA_STYLED) {
      line.cstyle = 2;
      line.pstyle = const_cast<FLOAT_LONG*>(dashes);
    }
    BRUSHOBJ brush{0x0000FF, nullptr, 0};  // GDI's red
    PathRecord record;
    ASSERT_TRUE(GetStrokeAttributes(path.path, nullptr, &xform.xo, &brush, &line, &record));
    EXPECT_EQ(record.paintMode, kPaintStroke);
    EXPECT_EQ(record.strokeColour, 0xFF0000u);
    EXPECT_FLOAT_EQ(record.line.width, c.expectedWidth);
    EXPECT_EQ(record.line.join, c.expectedJoin);
    EXPECT_EQ(record.line.cap, c.expectedCap);
    EXPECT_FLOAT_EQ(record.line.miterLimit, 4);
    OutputPath out;
    ASSERT_TRUE(ConvertPathRecord(record, &out));
    EXPECT_EQ(out.dashes, c.expectedDashes);
    EXPECT_FLOAT_EQ(out.lineWidth, c.expectedWidth);
    EXPECT_EQ(out.penTransform, c.expectedPenTransform);
  }

  // A cosmetic style is in pixels; a brush that is not solid strokes black.
  TestPath path({Fix(0, 0), Fix(10, 0), Fix(10, 10)});
  const FLOAT_LONG steps[3] = {{.l = 4}, {.l = 2}, {.l = 1}};
  LINEATTRS cosmetic{};
  cosmetic.elWidth.l = 1;
  cosmetic.eMiterLimit = 10;
  cosmetic.fl = LA_STYLED;
  cosmetic.cstyle = 3;
  cosmetic.pstyle = const_cast<FLOAT_LONG*>(steps);
  BRUSHOBJ hatch{0xFFFFFFFF, nullptr, 0};
  PathRecord record;
  ASSERT_TRUE(GetStrokeAttributes(path.path, nullptr, nullptr, &hatch, &cosmetic, &record));
  EXPECT_EQ(record.strokeColour, 0u);
  OutputPath out;
  ASSERT_TRUE(ConvertPathRecord(record, &out));
  EXPECT_EQ(out.dashes, (std::vector<f32>{4, 2, 1}));

  // Nothing to stroke without line attributes or a path.
  EXPECT_FALSE(GetStrokeAttributes(path.path, nullptr, nullptr, &hatch, nullptr, &record));
  EXPECT_FALSE(GetStrokeAttributes(nullptr, nullptr, nullptr, &hatch, &cosmetic, &record));
}

TEST(PathRecords, PathsArriveAsTheirBatchesIn28Dot4) {
  // On whole pixels the path is flagged all-integers: its points stay 28.4.
  TestPath path({Fix(1, 2), Fix(30, 2), Fix(30, 40), Fix(1, 40), Fix(1, 20)}, 4);
  EXPECT_TRUE(path.path->fl & PO_ALL_INTEGERS);
  LINEATTRS line{};
  line.elWidth.l = 1;
  PathRecord record;
  ASSERT_TRUE(GetStrokeAttributes(path.path, nullptr, nullptr, nullptr, &line, &record));
  EXPECT_FALSE(record.pointMode & kPointModeInteger);
  ASSERT_EQ(record.figures.size(), 2u);  // two PATHDATA batches, two figures
  EXPECT_EQ(record.figures[0].flags, PD_BEGINSUBPATH | PD_RESETSTYLE);
  EXPECT_EQ(record.figures[1].flags, PD_ENDSUBPATH | PD_CLOSEFIGURE);
  std::vector<OutputFigure> figures;
  ConvertFigures(record.figures, record.pointMode, &figures);
  EXPECT_EQ(figures[0].points, (std::vector<OutputPoint>{{1, 2}, {30, 2}, {30, 40}, {1, 40}}));
  EXPECT_EQ(figures[1].points, (std::vector<OutputPoint>{{1, 20}}));
}

TEST(PathRecords, FillsTakeTheirRuleAndBrush) {
  const struct {
    FLONG options;
    u32 rule;
  } rules[] = {{FP_ALTERNATEMODE, kFillEvenOdd}, {FP_WINDINGMODE, kFillNonZero}, {0, kFillNonZero},
               {FP_ALTERNATEMODE | FP_WINDINGMODE, kFillNonZero}};
  BrushOutput output;
  TestPath path({Fix(0, 0), Fix(10, 0), Fix(10, 10)});
  POINTL origin{5, 7};
  for (const auto& r : rules) {
    BRUSHOBJ solid{0x00FF00, nullptr, 0};
    PathRecord record;
    ASSERT_TRUE(GetFillAttributes(path.path, nullptr, &solid, &origin, r.options, &output, &record));
    EXPECT_EQ(record.fillRule, r.rule) << r.options;
    EXPECT_EQ(record.paintMode, kPaintFill);
    EXPECT_EQ(record.fillKind, kFillSolid);
    EXPECT_EQ(record.fillColour, 0x00FF00u);
  }
  // A pattern brush is the output's realized pattern, at the brush origin.
  BRUSHOBJ hatch{0xFFFFFFFF, nullptr, 0};
  PathRecord record;
  ASSERT_TRUE(GetFillAttributes(path.path, nullptr, &hatch, &origin, FP_ALTERNATEMODE, &output, &record));
  EXPECT_EQ(record.fillKind, kFillPattern);
  EXPECT_EQ(record.pattern.width, 8);
  EXPECT_EQ(record.brushOriginX, 5);
  EXPECT_EQ(record.brushOriginY, 7);
  // Nothing to fill without a brush that can be had, an origin or a path.
  output.realized = false;
  EXPECT_FALSE(GetFillAttributes(path.path, nullptr, &hatch, &origin, 0, &output, &record));
  BRUSHOBJ solid{0, nullptr, 0};
  EXPECT_FALSE(GetFillAttributes(path.path, nullptr, nullptr, &origin, 0, &output, &record));
  EXPECT_FALSE(GetFillAttributes(path.path, nullptr, &solid, nullptr, 0, &output, &record));
  EXPECT_FALSE(GetFillAttributes(nullptr, nullptr, &solid, &origin, 0, &output, &record));
}

TEST(PathRecords, ClipRegionsBecomeShapes) {
  // No clip, or a trivial one: an empty shape, which clips nothing.
  ClipShape shape;
  ASSERT_TRUE(GetClipPath(nullptr, &shape));
  EXPECT_TRUE(shape.IsEmpty());
  ztp_ddi::EngineClip trivial;
  trivial.co.iDComplexity = DC_TRIVIAL;
  ASSERT_TRUE(GetClipPath(&trivial.co, &shape));
  EXPECT_TRUE(shape.IsEmpty());

  // One rectangle: whole pixels.
  ztp_ddi::EngineClip rect;
  rect.co.iDComplexity = DC_RECT;
  rect.co.rclBounds = {10, 20, 110, 70};
  ASSERT_TRUE(GetClipPath(&rect.co, &shape));
  EXPECT_EQ(shape.kind, kClipRectangles);
  EXPECT_TRUE(shape.pointMode & kPointModeInteger);
  u32 rule = 0;
  std::vector<OutputFigure> figures;
  ConvertClip(shape, &rule, &figures);
  EXPECT_EQ(rule, kFillEvenOdd);
  ASSERT_EQ(figures.size(), 1u);
  EXPECT_EQ(figures[0].kind, kFigureRectangle);
  EXPECT_EQ(figures[0].points, (std::vector<OutputPoint>{{10, 20}, {110, 70}}));

  // A complex region's outline, flagged all-integers as GDI flags one on
  // whole pixels, is read in 28.4 all the same.
  ztp_ddi::EngineClip complex;
  complex.co.iDComplexity = DC_COMPLEX;
  complex.co.iFComplexity = FC_RECT4;
  complex.rects = {{10, 20, 30, 40}, {50, 20, 70, 40}};
  ASSERT_TRUE(GetClipPath(&complex.co, &shape));
  EXPECT_EQ(shape.kind, kClipPath);
  EXPECT_FALSE(shape.pointMode & kPointModeInteger);
  ConvertClip(shape, &rule, &figures);
  ASSERT_EQ(figures.size(), 2u);
  EXPECT_EQ(figures[1].points, (std::vector<OutputPoint>{{50, 20}, {70, 20}, {70, 40}, {50, 40}}));

  // Regions that cannot be read: a complex region of one rectangle, and
  // an unknown complexity.
  complex.co.iFComplexity = FC_RECT;
  EXPECT_FALSE(GetClipPath(&complex.co, &shape));
  rect.co.iDComplexity = 2;
  EXPECT_FALSE(GetClipPath(&rect.co, &shape));
}

// Draws by reading the pattern pixels of the path it is given.
class PatternReader final : public JobOutput {
 public:
  bool DrawImage(PdfOutputCanvas*, PendingImage*) override { return false; }
  bool DrawMaskedImage(PdfOutputCanvas*, PendingImage*, PendingImage*) override { return false; }
  bool DrawPath(PdfOutputCanvas*, PathRecord* path) override {
    const BitmapRecord& p = path->pattern;
    sums.push_back(std::accumulate(p.bits, p.bits + p.byteSize, 0u));
    clipped.push_back(!path->clip.figures.empty());
    return true;
  }
  bool DrawText(PdfOutputCanvas*, TextRecord*) override { return false; }
  bool CaptureSurface(SURFOBJ*, XLATEOBJ*, BitmapRecord*) override { return false; }
  bool GetClipPath(CLIPOBJ*, ClipShape*) override { return false; }
  bool GetBrushFill(BRUSHOBJ*, POINTL*, BrushFill*) override { return false; }
  bool ApplyPathToImage(const PathRecord*, PendingImage*) override { return false; }
  std::vector<u32> sums;
  std::vector<bool> clipped;
};

// A pattern fill whose pixels are GDI's realized brush for this call only.
PathRecord PatternFill(const std::vector<u8>& realized, u32 origin) {
  PathRecord path;
  PathFigure figure;
  figure.flags = PD_BEGINSUBPATH | PD_ENDSUBPATH | PD_CLOSEFIGURE;
  figure.points = {{origin, origin}, {origin + 160, origin}, {origin + 160, origin + 160}};
  path.figures = {figure};
  path.paintMode = kPaintFill;
  path.fillKind = kFillPattern;
  path.pattern.width = 8;
  path.pattern.height = 8;
  path.pattern.bitsPerPixel = 1;
  path.pattern.stride = 4;
  path.pattern.byteSize = static_cast<u32>(realized.size());
  path.pattern.bits = path.pattern.firstScanLine = const_cast<u8*>(realized.data());
  path.pattern.surfaceKind = kSurfacePlainBitmap;
  return path;
}

TEST(PathRecords, XorFillsKeepTheirOwnCopyOfTheirBrush) {
  PatternReader output;
  PdfOutputCanvas canvas;
  JobDrawingState job(&output);
  job.SetCanvas(&canvas);
  auto fill = [&](u32 mix, u32 origin, u8 tag) {
    const u32 arguments[3] = {0, 0, mix};
    ASSERT_TRUE(job.Flush(kDrawFillPath, arguments));
    // GDI frees each call's realized brush when the call returns.
    auto realized = std::make_unique<std::vector<u8>>(32, tag);
    PathRecord path = PatternFill(*realized, origin);
    TranslatePathDrawing(&job, kDrawFillPath, &path);
  };
  fill(kMixXorPen, 16, 0x11);
  fill(kMixXorPen, 32, 0x22);
  fill(kMixMaskPen, 48, 0x33);
  fill(kMixXorPen, 32, 0x22);
  fill(kMixXorPen, 16, 0x11);
  EXPECT_EQ(output.sums, (std::vector<u32>{32 * 0x22, 32 * 0x11}));
  EXPECT_EQ(output.clipped, (std::vector<bool>{true, true}));
  EXPECT_EQ(job.XorFills().Count(), 0);
}

}  // namespace
