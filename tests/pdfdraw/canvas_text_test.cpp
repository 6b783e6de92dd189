// Text on the canvas: text objects and the text state, the show slots'
// operators byte for byte, synthetic bold and italic, text without a font,
// and the runs' glyph placement checked with MuPDF's structured text on
// flipped and unflipped pages.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "pdfwriter/pdf_utils.h"
#include "tests/fonts/text_document.h"

namespace {

using ztp_test::PlacedChars;
using ztp_test::TextDocumentTest;

// DejaVu Sans glyphs of A, B, C, D.
constexpr u32 kGlyphA = 0x24;

class CanvasText : public TextDocumentTest {
 protected:
  // Opens the document with one page and DejaVu Sans; canvas_ and face_.
  void OpenPage(u32 flipY = 0, const std::string& face = ztp_test::kDejaVuSansPath) {
    Open(flipY);
    face_ = Face(face);
    ASSERT_NE(face_, nullptr);
    canvas_ = AddPage(300, 300);
    ASSERT_NE(canvas_, nullptr);
    mark_ = canvas_->GetContentText().size();
  }
  // The content written since the last call.
  std::string Written() {
    const std::string all = canvas_->GetContentText();
    std::string since = all.substr(mark_);
    mark_ = all.size();
    return since;
  }
  std::string FontName(u32 vertical = 0) {
    std::string name;
    GetResourceName(GetFontResource(doc_, face_, vertical), &name);
    return name;
  }
  u32 UsedGlyphCount() { return face_->GetUsedGlyphs(nullptr, nullptr, nullptr); }

  IVL_FontFaceDelegate* face_ = nullptr;
  CVL_PDFCanvasDelegate* canvas_ = nullptr;
  size_t mark_ = 0;
};

TEST_F(CanvasText, TextObjectsAndTextStateWriteOnlyWhatChanges) {
  OpenPage();
  canvas_->BeginText();
  canvas_->BeginText();
  canvas_->SetFont(Handle(face_), 12, 0);
  canvas_->SetFont(Handle(face_), 12, 0);
  canvas_->SetFont(Handle(face_), 9.5f, 0);
  canvas_->SetCharSpacing(0.5f);
  canvas_->SetCharSpacing(0.5f);
  canvas_->SetWordSpacing(-1);
  canvas_->SetHorizontalScaling(100);  // the initial value
  canvas_->SetHorizontalScaling(80);
  canvas_->SetTextRise(3);
  canvas_->SetTextRenderMode(9);  // taken modulo 8
  canvas_->SetTextRenderMode(1);
  canvas_->SetTextStyle(0xFF);    // recorded only
  canvas_->EndText();
  canvas_->EndText();
  const std::string ft = FontName();
  EXPECT_EQ(Written(), "BT\r/" + ft + " 12 Tf\r/" + ft +
                           " 9.5 Tf\r0.5 Tc\r-1 Tw\r80 Tz\r3 Ts\r1 Tr\rET\r");
  // The font is a page resource; restoring a save level restores the record,
  // so the next SetFont writes its Tf again.
  const i32 depth = canvas_->Save();
  canvas_->SetFont(Handle(face_), 20, 0);
  canvas_->Restore(depth);
  canvas_->SetFont(Handle(face_), 20, 0);
  EXPECT_EQ(Written(), "q\r/" + ft + " 20 Tf\rQ\r/" + ft + " 20 Tf\r");
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(ztp_test::ReadersAccept(path_));
}

TEST_F(CanvasText, ShowSlotsWriteHexCodesOfTheirGlyphs) {
  OpenPage();
  canvas_->BeginText();
  canvas_->SetFont(Handle(face_), 10, 0);
  // A glyph run selects the graphics state first; here it is in force.
  canvas_->ShowGlyphRun({kGlyphA}, u"A", {{0, 0}}, nullptr, nullptr);
  EXPECT_NE(Written().find(" Tf\r/GS"), std::string::npos);
  struct Case {
    const char* name;
    std::function<void()> show;
    std::string expected;
  };
  const std::vector<u32> ab = {kGlyphA, kGlyphA + 1};
  const CVL_Matrix shift{1, 0, 0, 1, 10, 20};
  const Case cases[] = {
      {"ShowText, identity", [&] { canvas_->ShowText(u"AB", nullptr); }, "<00240025>Tj\n"},
      {"ShowText, matrix", [&] { canvas_->ShowText(u"A", &shift); }, "10 20 Td\r<0024>Tj\n"},
      {"ShowTextAdjusted", [&] { canvas_->ShowTextAdjusted({u"A", u"B", u"C"}, {-120}, nullptr); },
       "[<0024>-120<0025>0<0026>]TJ\n"},
      {"ShowGlyphs", [&] { canvas_->ShowGlyphs(ab, u"AB", nullptr, nullptr); }, "<00240025>Tj\n"},
      {"ShowGlyphsAdjusted, no adjustments",
       [&] { canvas_->ShowGlyphsAdjusted({0x12, 0x13}, u"", {}, nullptr, nullptr); },
       "[<0012>0<0013>]TJ\n"},
      {"ShowGlyphRun", [&] { canvas_->ShowGlyphRun({0x12, 0x13}, u"", {{0, 0}, {3.5f, 0}}, nullptr, nullptr); },
       "<0012>Tj 3.5 0 TD<0013>Tj\n"},
      {"ShowTextRun", [&] { canvas_->ShowTextRun(u"AB", {{0, 0}, {6, -1.25f}}, nullptr); },
       "<0024>Tj 6 -1.25 TD<0025>Tj\n"},
      // A glyph id no font has is no glyph.
      {"ShowGlyphs, id beyond 16 bits", [&] { canvas_->ShowGlyphs({0x10024}, u"A", nullptr, nullptr); },
       "<0000>Tj\n"},
  };
  for (const Case& c : cases) {
    c.show();
    EXPECT_EQ(Written(), c.expected) << c.name;
  }
  canvas_->EndText();
  // "Td" places the point, moving from the line's start in force.
  canvas_->BeginText();
  canvas_->ShowTextAt(u"A", 100, 700);
  canvas_->ShowGlyphsAt(ab, u"AB", 100, 680, nullptr);
  canvas_->ShowTextAdjustedAt({u"A", u"B"}, {50}, 5, 6);
  canvas_->EndText();
  EXPECT_EQ(Written(),
            "ET\rBT\r100 700 Td\r<0024>Tj\n0 -20 Td\r<00240025>Tj\n-95 -674 Td\r"
            "[<0024>50<0025>]TJ\nET\r");
  ASSERT_TRUE(Finish());
}

TEST_F(CanvasText, NothingIsShownWithoutAFontOrWithMissingPositions) {
  OpenPage();
  canvas_->BeginText();
  const std::vector<u32> ab = {kGlyphA, kGlyphA + 1};
  const auto showAll = [&] {
    canvas_->ShowText(u"AB", nullptr);
    canvas_->ShowTextAt(u"AB", 1, 2);
    canvas_->ShowTextAdjusted({u"A", u"B"}, {1}, nullptr);
    canvas_->ShowTextAdjustedAt({u"A"}, {}, 1, 2);
    canvas_->ShowGlyphs(ab, u"AB", nullptr, nullptr);
    canvas_->ShowGlyphsAt(ab, u"AB", 1, 2, nullptr);
    canvas_->ShowGlyphsAdjusted(ab, u"AB", {}, nullptr, nullptr);
    canvas_->ShowGlyphsAdjustedAt(ab, u"AB", {}, 1, 2, nullptr);
    canvas_->ShowGlyphRun(ab, u"AB", {{0, 0}, {5, 0}}, nullptr, nullptr);
    canvas_->ShowTextRun(u"AB", {{0, 0}, {5, 0}}, nullptr);
  };
  Written();
  showAll();
  canvas_->SetFont(CVL_FontFace{}, 12, 0);  // an empty face sets nothing
  showAll();
  EXPECT_EQ(Written(), "");

  canvas_->SetFont(Handle(face_), 12, 0);
  Written();
  // Empty inputs, and runs with fewer positions than glyphs (a surrogate
  // pair is one glyph): nothing written, no glyph recorded.
  canvas_->ShowText(u"", nullptr);
  canvas_->ShowTextAdjusted({}, {}, nullptr);
  canvas_->ShowGlyphs({}, u"", nullptr, nullptr);
  canvas_->ShowGlyphRun(ab, u"AB", {{0, 0}}, nullptr, nullptr);
  canvas_->ShowTextRun(u"ABC", {{0, 0}, {1, 0}}, nullptr);
  canvas_->ShowTextRun(u"", {}, nullptr);
  EXPECT_EQ(Written(), "");
  EXPECT_EQ(UsedGlyphCount(), 0u);
  canvas_->ShowTextRun(u"A\U0001F600", {{0, 0}, {7, 0}}, nullptr);
  char hex[5] = {};
  FormatHex16(static_cast<u16>(face_->GetGlyphIndex(0x1F600, 0)), hex);
  EXPECT_EQ(Written(), "<0024>Tj 7 0 TD<" + std::string(hex) + ">Tj\n");
  ASSERT_TRUE(Finish());
}

TEST_F(CanvasText, SyntheticBoldDrawsAPenAndItalicSlantsGlyphSpace) {
  OpenPage();
  canvas_->BeginText();
  canvas_->SetFont(Handle(face_), 10, 0);
  canvas_->SetTextStyle(0x80);
  Written();
  canvas_->ShowText(u"A", nullptr);
  EXPECT_EQ(Written(), "2 Tr\r0.286 w\r<0024>Tj\n");
  // The pen scales with the caller's matrix; a changed miter limit, cap and
  // join are set for it.
  canvas_->SetMiterLimit(4);
  canvas_->SetLineCap(1);
  Written();
  const CVL_Matrix twice{2, 0, 0, 2, 0, 0};
  canvas_->ShowText(u"A", &twice);
  EXPECT_EQ(Written(), "2 Tr\r10 M\r0 J\r0.572 w\r2 0 0 2 0 0 Tm\r<0024>Tj\n");
  // A caller that strokes its text keeps its own pen width.
  canvas_->SetTextRenderMode(2);
  canvas_->SetLineWidth(3);
  Written();
  canvas_->ShowText(u"A", nullptr);
  EXPECT_EQ(Written(), "2 Tr\r10 M\r0 J\r3 w\r<0024>Tj\n");
  // Ending the bold puts the record's text and line state back.
  canvas_->SetTextStyle(0);
  canvas_->ShowText(u"A", nullptr);
  EXPECT_EQ(Written(), "2 Tr\r4 M\r1 J\r3 w\r<0024>Tj\n");

  // Italic: no text matrix on a face that is italic; the slant otherwise,
  // with the point variants' origin exactly where asked.
  canvas_->SetTextStyle(0x40);
  canvas_->ShowTextAt(u"A", 100, 700);
  EXPECT_EQ(Written(), "1 0 0.325 1 100 700 Tm\r<0024>Tj\n");
  canvas_->EndText();
  IVL_FontFaceDelegate* oblique = Face(ztp_test::kDejaVuObliquePath);
  IVL_FontFaceDelegate* bold = Face(ztp_test::kDejaVuBoldPath);
  canvas_->BeginText();
  canvas_->SetFont(Handle(oblique), 10, 0);
  Written();
  canvas_->ShowText(u"A", nullptr);
  EXPECT_EQ(Written(), "<0024>Tj\n");
  canvas_->SetFont(Handle(bold), 10, 0);
  canvas_->SetTextStyle(0x80);
  Written();
  canvas_->ShowText(u"A", nullptr);
  EXPECT_EQ(Written(), "<0024>Tj\n");
  canvas_->EndText();
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(ztp_test::ReadersAccept(path_));
}

// A text object stays open across shows: each upright line start is a move
// from the last one (a whole matrix where either is turned or scaled), and
// an operator that cannot stand in a text object ends it first, putting a
// synthetic bold pen away so that the path after it strokes with the
// record's line state.
TEST_F(CanvasText, AnOpenTextObjectContinuesAndEndsBeforeOtherOperators) {
  OpenPage();
  canvas_->BeginText();
  canvas_->SetFont(Handle(face_), 10, 0);
  Written();
  const CVL_Matrix line1{1, 0, 0, 1, 40.08f, 250.5f}, line2{1, 0, 0, 1, 40.08f, 231.06f};
  const CVL_Matrix turned{0, 1, -1, 0, 150, 150}, line3{1, 0, 0, 1, 60, 100};
  canvas_->ShowText(u"A", &line1);
  canvas_->ShowText(u"B", &line2);
  canvas_->ShowText(u"C", &turned);
  canvas_->ShowText(u"D", &line3);
  EXPECT_EQ(Written(), "40.08 250.5 Td\r<0024>Tj\n0 -19.44 Td\r<0025>Tj\n0 1 -1 0 150 150 Tm\r<0026>Tj\n"
                       "1 0 0 1 60 100 Tm\r<0027>Tj\n");
  canvas_->SetTextStyle(0x80);
  canvas_->ShowText(u"A", &line1);
  Written();
  canvas_->SetPaintMode(1);
  CVL_Path path;
  path.Create();
  path.MoveTo(10, 10);
  path.LineTo(90, 10);
  canvas_->DrawPath(path, nullptr, -1);
  path.Release();
  const std::string closed = Written();
  EXPECT_EQ(closed.rfind("0 Tr\r1 w\rET\r", 0), 0u) << closed;
  canvas_->EndText();  // already ended: nothing
  EXPECT_EQ(Written(), "");
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(ztp_test::ReadersAccept(path_));
}

// Where the glyphs of a run land: each glyph's origin, as MuPDF reports it,
// against the run's matrix applied to its position (relative to glyph 0),
// through both run slots, on pages in either orientation and in both
// writing modes. MuPDF gives a vertical glyph's origin half an em to the
// left of the pen, so vertical runs are compared relative to glyph 0.
TEST_F(CanvasText, RunsPutEveryGlyphAtItsPosition) {
  struct Case {
    const char* name;
    u32 flipY;
    bool glyphSlot;
    CVL_Matrix matrix;
    u32 style;
    u32 vertical;
  };
  const f32 c30 = std::cos(0.5236f), s30 = std::sin(0.5236f);
  const Case cases[] = {
      {"glyphs, translated", 0, true, {1, 0, 0, 1, 40, 200}, 0, 0},
      {"text, translated", 0, false, {1, 0, 0, 1, 40, 200}, 0, 0},
      {"glyphs, flipped page", 1, true, {1, 0, 0, 1, 40, 100}, 0, 0},
      {"text, flipped page", 1, false, {1, 0, 0, 1, 40, 100}, 0, 0},
      {"glyphs, scaled and rotated", 0, true, {1.5f * c30, 1.5f * s30, -s30, c30, 60, 80}, 0, 0},
      {"text, scaled and rotated", 0, false, {1.5f * c30, 1.5f * s30, -s30, c30, 60, 80}, 0, 0},
      {"glyphs, rotated, flipped page", 1, true, {c30, s30, -s30, c30, 60, 80}, 0, 0},
      {"text, rotated, flipped page", 1, false, {c30, s30, -s30, c30, 60, 80}, 0, 0},
      {"glyphs, synthetic italic and bold", 0, true, {1, 0, 0, 1, 40, 200}, 0xC0, 0},
      {"text, synthetic italic, flipped page", 1, false, {1, 0, 0, 1, 40, 100}, 0x40, 0},
      {"glyphs, vertical", 0, true, {1, 0, 0, 1, 100, 250}, 0, 1},
      {"text, vertical", 0, false, {1, 0, 0, 1, 100, 250}, 0, 1},
      {"glyphs, vertical, flipped page", 1, true, {1, 0, 0, 1, 100, 50}, 0x40, 1},
      {"text, vertical, flipped page", 1, false, {1, 0, 0, 1, 100, 50}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenPage(c.flipY, c.vertical ? ztp_test::kDroidPath : ztp_test::kDejaVuSansPath);
    const std::u16string text = c.vertical ? u"\u6f22\u5b57\u3042\u300c" : u"ABCD";
    const std::vector<GlyphPosition> positions =
        c.vertical ? std::vector<GlyphPosition>{{5, 5}, {5, -15}, {8.5f, -40.25f}, {2, -61}}
                   : std::vector<GlyphPosition>{{5, 5}, {23, 7.5f}, {46.25f, 2}, {70.125f, 15}};
    std::vector<u32> glyphs;
    for (char16_t unit : text) glyphs.push_back(face_->GetGlyphIndex(unit, 0));
    const i32 depth = canvas_->Save();
    canvas_->BeginText();
    canvas_->SetFont(Handle(face_), 20, c.vertical);
    canvas_->SetTextStyle(c.style);
    if (c.glyphSlot)
      canvas_->ShowGlyphRun(glyphs, text, positions, &c.matrix, nullptr);
    else
      canvas_->ShowTextRun(text, positions, &c.matrix);
    canvas_->EndText();
    canvas_->Restore(depth);
    ASSERT_TRUE(Finish());

    std::vector<ztp_test::PlacedChar> placed;
    for (const auto& p : PlacedChars(path_)) {
      if (p.c != U' ') placed.push_back(p);  // MuPDF adds spaces for gaps
    }
    ASSERT_EQ(placed.size(), positions.size());
    const CVL_Matrix& m = c.matrix;
    const auto expected = [&](size_t i, double* x, double* y) {
      // On a flipped page glyph space stands upright in the unit square:
      // the text origin is the matrix's image of (0, 1).
      const f32 px = positions[i].x - positions[0].x;
      const f32 py = positions[i].y - positions[0].y + (c.flipY ? 1 : 0);
      *x = m.a * px + m.c * py + m.e;
      *y = m.b * px + m.d * py + m.f;
      if (c.flipY) *y = 300 - *y;
    };
    double x0, y0;
    expected(0, &x0, &y0);
    for (size_t i = 0; i < positions.size(); ++i) {
      double x, y;
      expected(i, &x, &y);
      EXPECT_EQ(placed[i].c, static_cast<char32_t>(text[i]));
      if (c.vertical) {
        EXPECT_NEAR(placed[i].x - placed[0].x, x - x0, 0.01) << "glyph " << i;
        EXPECT_NEAR(placed[i].y - placed[0].y, y - y0, 0.01) << "glyph " << i;
      } else {
        EXPECT_NEAR(placed[i].x, x, 0.01) << "glyph " << i;
        EXPECT_NEAR(placed[i].y, y, 0.01) << "glyph " << i;
      }
    }
  }
}

}  // namespace
