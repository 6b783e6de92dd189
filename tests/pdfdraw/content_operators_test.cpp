// The content-stream operator writers on their own, without a document or a
// canvas: what the canvas appends is built from these.

#include <gtest/gtest.h>

#include <string>

#include "pdfdraw/content_operators.h"

namespace {

TEST(ContentOperators, StateColoursAndPaintOperatorsWithoutACanvas) {
  CanvasStateRecord record;
  record.lineWidth = 0.5f;
  record.miterLimit = 4;
  record.dashLengths = {3, 1.5f};
  record.dashPhase = 2;
  record.lineCap = 2;
  record.lineJoin = 1;
  std::string text;
  FormatLineState(&text, record);
  EXPECT_EQ(text, "0.5 w\r4 M\r[3 1.5] 2 d\r2 J\r1 j\r");

  ColorSlot slot;
  slot.kind = kColorKindCmyk;  // read as RGB whatever the kind
  slot.value = 0x80FF00;
  FormatRGBColor(&text, slot, 3);
  EXPECT_EQ(text, "0.502 1 0 RG\r0.502 1 0 rg\r");
  FormatRGBColor(&text, slot, 0);
  EXPECT_EQ(text, "");

  PdfTextStream colours;
  WriteGrayComponent(colours, 0x33);
  colours.Put('|');
  WriteCmykComponents(colours, 0xFF008000);
  EXPECT_EQ(colours.text(), "0.2|1 0 0.502 0");

  CVL_Path path;
  path.Create();
  path.MoveTo(0, 0);
  path.CubicTo(1, 2, 3, 4, 5, 6);
  const f32 rect[4] = {0, 0, 7, 8};
  path.AddRect(rect);
  path.Close();
  PdfTextStream operators;
  WritePathOperators(operators, path);
  EXPECT_EQ(operators.text(), "0 0 m\r1 2 3 4 5 6 c\r0 0 7 8 re\rh\r");
  path.Release();

  const struct {
    u32 mode, fillRule;
    const char* op;
  } paints[] = {{1, kFillEvenOdd, "S\r"}, {2, 0, "f\r"}, {2, kFillEvenOdd, "f*\r"},
                {3, 0, "B\r"},            {3, kFillEvenOdd, "B*\r"}};
  for (const auto& p : paints) EXPECT_STREQ(PaintOperator(p.mode, p.fillRule), p.op);
  EXPECT_STREQ(GetBlendModeName(27), "Screen");
}

// A closed figure of four right-angled corners is the same subpath as
// "re" (corners in the same order, back at the start) only when its first
// edge is horizontal; any other figure keeps its lines.
TEST(ContentOperators, ClosedRectangleFiguresBecomeRe) {
  const struct {
    f32 points[4][2];
    bool close;
    const char* expected;
  } cases[] = {
      {{{19.995f, 801.885f}, {100.005f, 801.885f}, {100.005f, 751.89f}, {19.995f, 751.89f}},
       true,
       "19.995 801.885 80.01 -49.995 re\r0 0 m\r"},
      // Counter-clockwise from the other corner: a negative width.
      {{{10, 0}, {0, 0}, {0, 5}, {10, 5}}, true, "10 0 -10 5 re\r0 0 m\r"},
      // The first edge vertical: re would turn the other way.
      {{{0, 0}, {0, 5}, {10, 5}, {10, 0}}, true, "0 0 m\r0 5 l\r10 5 l\r10 0 l\rh\r0 0 m\r"},
      // Open, or not at right angles.
      {{{0, 0}, {10, 0}, {10, 5}, {0, 5}}, false, "0 0 m\r10 0 l\r10 5 l\r0 5 l\r0 0 m\r"},
      {{{0, 0}, {10, 0}, {10, 5}, {1, 5}}, true, "0 0 m\r10 0 l\r10 5 l\r1 5 l\rh\r0 0 m\r"},
  };
  for (const auto& c : cases) {
    CVL_Path path;
    path.Create();
    path.MoveTo(c.points[0][0], c.points[0][1]);
    for (int i = 1; i < 4; ++i) path.LineTo(c.points[i][0], c.points[i][1]);
    if (c.close) path.Close();
    path.MoveTo(0, 0);  // what follows is written as it stands
    PdfTextStream operators;
    WritePathOperators(operators, path);
    EXPECT_EQ(operators.text(), c.expected);
    path.Release();
  }
}

}  // namespace
