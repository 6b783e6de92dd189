// The PDF font objects of a face: the Type0 font, ToUnicode map, CIDFont
// with its widths, descriptor and embedded program, as qpdf shows them and
// as pdffonts, pdftotext, MuPDF, poppler and Ghostscript read and draw them;
// TrueType, OpenType and bare CFF programs, collections, faces that are not
// embedded, and the codes of CID-keyed CFF fonts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fonts/font_subsetter.h"
#include "pdfwriter/pdf_serialize.h"
#include "tests/fonts/text_document.h"
#include "tests/support/font_render.h"
#include "text/text_conv.h"

namespace {

using ztp_test::FixturePath;
using ztp_test::ListFonts;
using ztp_test::ObjectPart;
using ztp_test::QpdfObject;
using ztp_test::TextDocumentTest;

std::string Serialized(const CVL_PDFObjectEx_Data* object) {
  PdfTextStream text;
  WritePdfValue(object, text, nullptr, 0);
  return text.text();
}

std::vector<FontGlyphEntry> Entries(const std::vector<u32>& codes, const std::vector<u32>& advances) {
  std::vector<FontGlyphEntry> entries;
  for (size_t i = 0; i < codes.size(); ++i) entries.push_back({codes[i], codes[i], 0x41, advances[i]});
  return entries;
}

TEST(PdfFontObjects, WidthsTakeTheirShortestForm) {
  struct Case {
    std::vector<u32> codes, advances;
    i32 unitsPerEm, defaultWidth;
    const char* expected;
  };
  const Case cases[] = {
      {{3, 4, 5}, {500, 500, 500}, 1000, 1000, "[3 5 500]"},
      {{3, 4, 5}, {500, 600, 700}, 1000, 1000, "[3 [500 600 700]]"},
      {{3, 7}, {500, 500}, 1000, 1000, "[3 [500] 7 [500]]"},
      {{3, 4, 9}, {500, 500, 500}, 1000, 1000, "[3 9 500]"},
      // A width equal to the default is left out, but not inside a list.
      {{3, 8}, {1000, 500}, 1000, 1000, "[8 [500]]"},
      {{3, 4, 5}, {1000, 500, 1000}, 1000, 1000, "[3 [1000 500]]"},
      {{3, 4, 5, 6}, {500, 600, 600, 500}, 1000, 1000, "[3 [500 600 600] 6 [500]]"},
      // Scaled by 1000 / unitsPerEm, truncating.
      {{10, 11}, {1229, 1229}, 2048, 1000, "[10 11 600]"},
      {{10, 11}, {1229, 1229}, 2048, 600, "[]"},
      {{10, 11}, {1230, 1231}, 2048, 0, "[10 [600 601]]"},
      {{}, {}, 1000, 1000, "[]"},
  };
  for (const Case& c : cases) {
    CVL_PDFArrayEx_Data* widths = nullptr;
    ASSERT_TRUE(BuildCidWidths(Entries(c.codes, c.advances), c.unitsPerEm, c.defaultWidth, &widths));
    EXPECT_EQ(Serialized(widths), c.expected);
    ReleasePdfObjectHandle(&widths);
  }
}

TEST(PdfFontObjects, ToUnicodeMapsEveryCharacterInBlocksOfAHundred) {
  std::vector<FontGlyphEntry> entries;
  for (u32 code = 1; code <= 252; ++code) entries.push_back({code, code, 0x4E00 + code, 500});
  entries[0].unicode = kNoCharCode;  // a glyph without a character has no entry
  entries[1].unicode = 0x20B9F;      // beyond the BMP: a surrogate pair
  entries[2].unicode = 0xD800;       // a lone surrogate is no character either
  std::string text;
  FormatToUnicodeCMap(entries, &text);
  const std::string head =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo <</Registry (Adobe) /Ordering (UCS) /Supplement 0>> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<0000> <FFFF>\n"
      "endcodespacerange\n100 beginbfchar\n<0002> <D842DF9F>\n<0004> <4E04>\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.find("<0001>"), std::string::npos);
  EXPECT_EQ(text.find("<0003>"), std::string::npos);
  size_t blocks = 0;
  for (size_t at = text.find("beginbfchar"); at != std::string::npos; at = text.find("beginbfchar", at + 1))
    ++blocks;
  EXPECT_EQ(blocks, 3u);
  EXPECT_NE(text.find("endbfchar\n100 beginbfchar\n"), std::string::npos);
  EXPECT_NE(text.find("endbfchar\n50 beginbfchar\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("<00FC> <4EFC>\nendbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end"));

  FormatToUnicodeCMap({}, &text);
  EXPECT_EQ(text.find("bfchar"), std::string::npos);
}

TEST(PdfFontObjects, SubsetTagsComeFromThePostScriptName) {
  EXPECT_EQ(MakeSubsetTag("DejaVuSans", 0), "XSPUFM");
  EXPECT_EQ(MakeSubsetTag("DejaVuSans", 0), MakeSubsetTag(std::string("DejaVuSans"), 0));
  EXPECT_NE(MakeSubsetTag("DejaVuSans", 1), "XSPUFM");
  EXPECT_EQ(MakeSubsetTag("DejaVuSans", 1).size(), 6u);
}

class PdfFontDocument : public TextDocumentTest {
 protected:
  // Draws the text in the face at (x, y) in a run of its own.
  void Draw(CVL_PDFCanvasDelegate* canvas, IVL_FontFaceDelegate* face, const std::u16string& text,
            f32 x, f32 y, f32 size = 24, u32 vertical = 0) {
    // The glyphs advance as the face's metrics say.
    std::vector<GlyphPosition> positions;
    f32 pen = 0;
    const f32 scale = face->GetUnitsPerEm() > 0 ? size / face->GetUnitsPerEm() : 0;
    for (size_t i = 0; i < text.size(); ++i) {
      positions.push_back(vertical ? GlyphPosition{0, -pen} : GlyphPosition{pen, 0});
      const u32 glyph = face->GetGlyphIndex(text[i], 0);
      pen += vertical ? size : glyph ? face->GetHorizontalAdvance(glyph) * scale : size / 2;
    }
    const CVL_Matrix at{1, 0, 0, 1, x, y};
    DrawRun(canvas, face, size, text, positions, &at, vertical);
  }
  // The first object number of the face's font resource.
  u32 FontNumber(IVL_FontFaceDelegate* face, u32 vertical = 0) {
    return GetFontResource(doc_, face, vertical)->number;
  }
  // An object's value as qpdf shows it, without the line end.
  std::string Object(u32 number) {
    std::string value = QpdfObject(path_, number);
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
  // Glyphs drawn one to a cell, at 100 points: the origin of cell i on a
  // page kCellHeight high, in the pixels of a 72 dpi rendering.
  static constexpr int kCellHeight = 200;
  static int CellX(size_t i) { return 20 + 130 * static_cast<int>(i); }
  static int CellBaseline() { return kCellHeight - 60; }
  static CVL_Matrix CellMatrix(size_t i) {
    return {1, 0, 0, 1, static_cast<f32>(CellX(i)), static_cast<f32>(kCellHeight - CellBaseline())};
  }
  // Poppler, MuPDF and Ghostscript each draw the glyph of every cell as
  // FreeType draws it from the source (renders, at 100 pixels), in the same
  // place: their ink differs by a pixel at the edges at most. Another glyph,
  // even another of the fixture's triangles, differs in 9% of its pixels or
  // more.
  void ExpectReadersDrawTheCells(const std::vector<ztp_test::GlyphRender>& renders) {
    for (auto renderer : {ztp_test::Renderer::kPoppler, ztp_test::Renderer::kMuPdf,
                          ztp_test::Renderer::kGhostscript}) {
      SCOPED_TRACE(static_cast<int>(renderer));
      const auto page = ztp_test::RenderPage(path_, 1, dir_.File("page"), renderer);
      ASSERT_EQ(page.height, kCellHeight);
      for (size_t i = 0; i < renders.size(); ++i) {
        ASSERT_TRUE(renders[i].loaded && renders[i].width > 0) << "glyph " << i;
        EXPECT_LT(ztp_test::InkDifference(page, CellX(i), CellBaseline(), renders[i]), 0.02) << "glyph " << i;
      }
    }
  }
  // The text pdftotext gives back, without the spaces, line and page ends
  // it puts between runs.
  std::string ExtractedLetters() {
    std::string text = ztp_test::ExtractRawText(path_);
    std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\f'; });
    return text;
  }
  // The program of a font's descriptor as MuPDF extracts it (named after
  // the descriptor's number); empty when none was extracted.
  std::string Extract(u32 descriptor, const std::string& extension) {
    const std::string number = std::to_string(descriptor);
    ztp_test::RunCommand("cd " + ztp_test::Quote(dir_.path()) + " && mutool extract " + ztp_test::Quote(path_) +
                         " " + number);
    const std::string file = dir_.File("font-" + std::string(4 - std::min<size_t>(4, number.size()), '0') +
                                       number + "." + extension);
    return ztp_test::ReadFileBytes(file);
  }
};

TEST_F(PdfFontDocument, TrueTypeFaceBecomesATaggedType0FontOverACidFontType2) {
  Open();
  IVL_FontFaceDelegate* face = Face(ztp_test::kDejaVuSansPath);
  auto* canvas = AddPage(300, 200);
  Draw(canvas, face, u"Hello", 20, 150);
  const u32 n = FontNumber(face);
  const std::string tag = MakeSubsetTag("DejaVuSans", 0) + "+DejaVuSans";
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(ztp_test::ReadersAccept(path_));
  EXPECT_TRUE(ztp_test::DanglingReferences(path_).empty());

  EXPECT_EQ(Object(n), "<< /BaseFont /" + tag + " /DescendantFonts [ " + std::to_string(n + 2) +
                           " 0 R ] /Encoding /Identity-H /Subtype /Type0 /ToUnicode " +
                           std::to_string(n + 1) + " 0 R /Type /Font >>");
  const std::string cidFont = Object(n + 2);
  EXPECT_NE(cidFont.find("/Subtype /CIDFontType2"), std::string::npos);
  EXPECT_NE(cidFont.find("/CIDToGIDMap /Identity"), std::string::npos);
  EXPECT_NE(cidFont.find("/DW 600"), std::string::npos);
  EXPECT_NE(cidFont.find("/FontDescriptor " + std::to_string(n + 3) + " 0 R"), std::string::npos);
  // The descriptor's values are the face's, scaled to 1000 units per em.
  const std::string descriptor = Object(n + 3);
  i32 box[4];
  face->GetBoundingBox(box);
  const auto scaled = [&](i64 v) { return std::to_string(v * 1000 / face->GetUnitsPerEm()); };
  for (const std::string& entry :
       {"/FontName /" + tag, std::string("/FontFamily (DejaVu Sans)"), std::string("/Flags 32"),
        std::string("/FontStretch /Normal"), std::string("/FontWeight 400"),
        "/FontBBox [ " + scaled(box[0]) + " " + scaled(box[1]) + " " + scaled(box[0] + box[2]) + " " +
            scaled(box[1] + box[3]) + " ]",
        "/Ascent " + scaled(box[1] + box[3]), "/Descent " + scaled(box[1]),
        "/MaxWidth " + scaled(face->GetMaxWidth()), "/StemV " + std::to_string(face->GetStemV()),
        "/FontFile2 " + std::to_string(n + 4) + " 0 R"}) {
    EXPECT_NE(descriptor.find(entry), std::string::npos) << entry << " in " << descriptor;
  }
  const std::string program = Object(n + 4);
  EXPECT_NE(program.find("/Length1 "), std::string::npos);
  EXPECT_NE(program.find("/Filter /FlateDecode"), std::string::npos);

  const auto fonts = ListFonts(path_);
  ASSERT_EQ(fonts.size(), 1u);
  EXPECT_EQ(fonts[0].name, tag);
  EXPECT_EQ(fonts[0].type, "CID TrueType");
  EXPECT_TRUE(fonts[0].embedded && fonts[0].subset && fonts[0].unicode);
  EXPECT_NE(ztp_test::ExtractText(path_).find("Hello"), std::string::npos);

  // The program as MuPDF extracts it: fontTools and FreeType read it, it
  // holds the used glyphs (padded to ten) and they render as the source's.
  const std::string extracted = dir_.File("extracted.ttf");
  ztp_test::WriteFileBytes(extracted, Extract(n + 3, "ttf"));
  EXPECT_EQ(ztp_test::RunCommand("/usr/bin/python3 " + ztp_test::Quote(std::string(ZTP_FONT_SCRIPTS) + "/check_loads.py") +
                                 " " + ztp_test::Quote(extracted))
                .output,
            "OK\n");
  const std::string source = ztp_test::ReadFileBytes(ztp_test::kDejaVuSansPath);
  const std::vector<unsigned> glyphs = ztp_test::GlyphsOfText(source, 0, U"Helo");
  EXPECT_EQ(ztp_test::RenderGlyphs(ztp_test::ReadFileBytes(extracted), 0, glyphs),
            ztp_test::RenderGlyphs(source, 0, glyphs));
}

TEST_F(PdfFontDocument, BothDirectionsOfAFaceShareItsCidFont) {
  // Whichever direction comes first reserves the shared objects; the
  // horizontal map is written first either way.
  for (u32 firstVertical : {0u, 1u}) {
    SCOPED_TRACE(firstVertical);
    Open();
    IVL_FontFaceDelegate* face = Face(ztp_test::kDroidPath);
    auto* canvas = AddPage(300, 300);
    Draw(canvas, face, u"\u6f22\u5b57", 20, 250, 24, firstVertical);
    Draw(canvas, face, u"\u3042\u300c", 150, 250, 24, !firstVertical);
    const u32 first = FontNumber(face, firstVertical), second = FontNumber(face, !firstVertical);
    ASSERT_TRUE(Finish());
    EXPECT_TRUE(ztp_test::ReadersAccept(path_));
    EXPECT_TRUE(ztp_test::DanglingReferences(path_).empty());
    EXPECT_EQ(second, first + 5);  // one number: its Type0 alone
    const std::string shared = " /DescendantFonts [ " + std::to_string(first + 2) + " 0 R ] ";
    const std::string toUnicode = "/ToUnicode " + std::to_string(first + 1) + " 0 R";
    for (u32 vertical : {0u, 1u}) {
      const std::string type0 = Object(vertical == firstVertical ? first : second);
      EXPECT_NE(type0.find(shared), std::string::npos) << type0;
      EXPECT_NE(type0.find(toUnicode), std::string::npos) << type0;
      EXPECT_NE(type0.find(vertical ? "/Encoding /Identity-V" : "/Encoding /Identity-H"), std::string::npos);
    }
    const std::string text = ztp_test::ExtractRawText(path_);
    EXPECT_NE(text.find("\u6f22"), std::string::npos) << text;
    EXPECT_NE(text.find("\u3042"), std::string::npos) << text;
    EXPECT_EQ(ListFonts(path_).size(), 2u);
  }
}

TEST_F(PdfFontDocument, ProgramsThatCannotBeEmbeddedLeaveNoReferenceBehind) {
  // A bitmap font without an em, a Type 1 program, and a face the caller
  // does not embed: their fonts are whole, without a program.
  Open();
  IVL_FontFaceDelegate* bitmap = Face(FixturePath("tiny.bdf"));
  IVL_FontFaceDelegate* type1 = Face(ztp_test::kNimbusType1Path);
  IVL_FontFaceDelegate* unembedded = Face(ztp_test::kDejaVuSansPath);
  ASSERT_TRUE(bitmap && type1 && unembedded);
  ASSERT_EQ(bitmap->GetUnitsPerEm(), 0);
  unembedded->SetEmbedFlag(0);
  auto* canvas = AddPage(300, 200);
  Draw(canvas, bitmap, u"A", 20, 150);
  Draw(canvas, type1, u"Type", 20, 100);
  Draw(canvas, unembedded, u"Plain", 20, 50);
  const u32 numbers[] = {FontNumber(bitmap), FontNumber(type1), FontNumber(unembedded)};
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(ztp_test::QpdfClean(path_));
  EXPECT_TRUE(ztp_test::DanglingReferences(path_).empty());
  for (u32 n : numbers) {
    const std::string descriptor = Object(n + 3);
    EXPECT_NE(descriptor.find("/Type /FontDescriptor"), std::string::npos) << descriptor;
    EXPECT_EQ(descriptor.find("/FontFile"), std::string::npos) << descriptor;
    EXPECT_EQ(Object(n + 4).find("/Length"), std::string::npos);
  }
  EXPECT_EQ(Object(numbers[0] + 2).find("/W "), std::string::npos);  // no em: the default width
  EXPECT_NE(Object(numbers[0] + 2).find("/DW 1000"), std::string::npos);
  const auto fonts = ListFonts(path_);
  ASSERT_EQ(fonts.size(), 3u);
  std::vector<std::string> names;
  for (const auto& f : fonts) {
    EXPECT_FALSE(f.embedded) << f.name;
    names.push_back(f.name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DejaVu Sans", "Nimbus Sans", "Tiny"}));
  const std::string text = ztp_test::ExtractRawText(path_);
  EXPECT_NE(text.find("Type"), std::string::npos);
  EXPECT_NE(text.find("Plain"), std::string::npos);
}

// Only a subset carries a subset tag: a face that may not be subset is
// embedded whole under its own name. A program that does not load whole is
// not embedded at all, whatever its embed flag says.
TEST_F(PdfFontDocument, WholeProgramsAreNamedUntaggedAndDamagedOnesStayOut) {
  Open();
  IVL_FontFaceDelegate* whole = Face(FixturePath("fstype_0100.ttf"));
  IVL_FontFaceDelegate* damaged = Face(FixturePath("damaged_zero_hmetrics.ttf"));
  ASSERT_TRUE(whole && damaged);
  auto* canvas = AddPage(300, 200);
  Draw(canvas, whole, u"Whole", 20, 150);
  Draw(canvas, damaged, u"Damaged", 20, 100);
  const u32 n = FontNumber(whole), d = FontNumber(damaged);
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(ztp_test::ReadersAccept(path_));
  EXPECT_TRUE(ztp_test::DanglingReferences(path_).empty());
  EXPECT_NE(Object(n).find("/BaseFont /DejaVuSans "), std::string::npos) << Object(n);
  EXPECT_NE(Object(n + 2).find("/BaseFont /DejaVuSans "), std::string::npos) << Object(n + 2);
  EXPECT_NE(Object(n + 3).find("/FontName /DejaVuSans "), std::string::npos) << Object(n + 3);
  EXPECT_EQ(Extract(n + 3, "ttf"), ztp_test::ReadFileBytes(FixturePath("fstype_0100.ttf")));
  EXPECT_EQ(Object(d + 3).find("/FontFile"), std::string::npos) << Object(d + 3);
  const auto fonts = ListFonts(path_);
  ASSERT_EQ(fonts.size(), 2u);
  for (const auto& font : fonts) {
    SCOPED_TRACE(font.name);
    EXPECT_FALSE(font.subset);
    EXPECT_EQ(font.embedded, font.name == "DejaVuSans");
  }
}

// A face that holds its characters only (its glyphs drawn by other means)
// gets a CIDFontType2 over a program without glyph data, whatever its own
// outlines: readers draw nothing of it, say nothing about it, and give its
// text back; the program is a font fontTools reads whole.
TEST_F(PdfFontDocument, AFaceOfCharactersOnlyDrawsNothingAndGivesItsTextBack) {
  for (const char* font : {"fstype_0002.ttf", "noto_small.otf"}) {
    SCOPED_TRACE(font);
    Open();
    IVL_FontFaceDelegate* face = Face(FixturePath(font));
    ASSERT_TRUE(face);
    face->SetEmbedFlag(kEmbedCharactersOnly);
    auto* canvas = AddPage(300, 200);
    const bool cjk = std::string(font) == "noto_small.otf";
    const std::u16string text = cjk ? u"字漢" : u"Hidden";
    Draw(canvas, face, text, 20, 150, 40);
    Draw(canvas, face, text, 150, 180, 40, 1);
    const u32 n = FontNumber(face);
    ASSERT_TRUE(Finish());
    EXPECT_TRUE(ztp_test::ReadersAccept(path_));
    EXPECT_TRUE(ztp_test::DanglingReferences(path_).empty());
    EXPECT_EQ(ztp_test::RunCommand("pdftoppm -r 18 " + ztp_test::Quote(path_) + " " + ztp_test::Quote(dir_.File("q")) +
                                   " 2>&1").output,
              "");
    EXPECT_NE(Object(n + 2).find("/Subtype /CIDFontType2"), std::string::npos) << Object(n + 2);
    EXPECT_NE(Object(n + 2).find("/CIDToGIDMap /Identity"), std::string::npos) << Object(n + 2);
    const std::string letters = ExtractedLetters();
    EXPECT_NE(letters.find(cjk ? "字漢" : "Hidden"), std::string::npos) << letters;
    for (auto renderer : {ztp_test::Renderer::kPoppler, ztp_test::Renderer::kMuPdf, ztp_test::Renderer::kGhostscript}) {
      const auto page = ztp_test::RenderPage(path_, 1, dir_.File("page"), renderer);
      size_t ink = 0;
      for (int p = 0; p < page.width * page.height; ++p) ink += page.At(p % page.width, p / page.width)[1] < 250;
      EXPECT_EQ(ink, 0u) << static_cast<int>(renderer);
    }
    const std::string extracted = dir_.File("glyphless.ttf");
    ztp_test::WriteFileBytes(extracted, Extract(n + 3, "ttf"));
    EXPECT_EQ(ztp_test::RunCommand("/usr/bin/python3 " + ztp_test::Quote(std::string(ZTP_FONT_SCRIPTS) + "/check_loads.py") +
                                   " " + ztp_test::Quote(extracted))
                  .output,
              "OK\n");
  }
}

TEST_F(PdfFontDocument, CffProgramsAreEmbeddedUnderCidFontType0) {
  struct Case {
    std::string font;
    i32 face;
    const char* type;      // as pdffonts lists it
    const char* subtype;   // of the FontFile3
  };
  const Case cases[] = {
      // Subsets are bare CFF programs; a program that may not be subset
      // goes whole.
      {"nimbus_small.otf", 0, "CID Type 0C", "/Subtype /CIDFontType0C"},
      {"nimbus_whole.otf", 0, "CID Type 0C (OT)", "/Subtype /OpenType"},
      {"nimbus_small.cff", 0, "CID Type 0C", "/Subtype /CIDFontType0C"},
      {"cff_pair.ttc", 0, "CID Type 0C", "/Subtype /CIDFontType0C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font);
    Open();
    IVL_FontFaceDelegate* face = Face(FixturePath(c.font), c.face);
    ASSERT_NE(face, nullptr);
    auto* canvas = AddPage(300, 100);
    Draw(canvas, face, u"Cff", 20, 50);
    const u32 n = FontNumber(face);
    ASSERT_TRUE(Finish());
    EXPECT_TRUE(ztp_test::ReadersAccept(path_));
    const std::string cidFont = Object(n + 2);
    EXPECT_NE(cidFont.find("/Subtype /CIDFontType0"), std::string::npos) << cidFont;
    EXPECT_EQ(cidFont.find("/CIDToGIDMap"), std::string::npos) << cidFont;
    EXPECT_NE(Object(n + 3).find("/FontFile3 " + std::to_string(n + 4) + " 0 R"), std::string::npos);
    const std::string program = Object(n + 4);
    EXPECT_NE(program.find(c.subtype), std::string::npos) << program;
    EXPECT_EQ(program.find("/Length1"), std::string::npos) << program;
    const auto fonts = ListFonts(path_);
    ASSERT_EQ(fonts.size(), 1u);
    EXPECT_EQ(fonts[0].type, c.type);
    EXPECT_TRUE(fonts[0].embedded && fonts[0].unicode);
    EXPECT_EQ(fonts[0].subset, std::string(c.font) != "nimbus_whole.otf");  // only subsets are tagged
    EXPECT_NE(ztp_test::ExtractText(path_).find("Cff"), std::string::npos);
  }
}

// Every reader draws each glyph where and as FreeType draws it from the
// source program: a TrueType face, and a CID-keyed one whose CIDs (its
// codes) differ from its glyph ids, as an OpenType font and as a bare CFF
// program (which has no charmap: its glyphs, indexed by CID, go as a glyph
// run).
TEST_F(PdfFontDocument, ReadersDrawTheGlyphsWhereFreeTypePutsThem) {
  struct Case {
    std::string font, source;
    std::u32string text;
    bool cidKeyed, glyphRun;
  };
  const Case cases[] = {
      {ztp_test::kDejaVuSansPath, ztp_test::kDejaVuSansPath, U"Ag\u00c9", false, false},
      {FixturePath("noto_small.otf"), FixturePath("noto_small.otf"), U"A\u6f22\u3042", true, false},
      {FixturePath("noto_small.cff"), FixturePath("noto_small.otf"), U"A\u6f22\u3042", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font);
    const std::string source = ztp_test::ReadFileBytes(c.source);
    const std::vector<unsigned> glyphs = ztp_test::GlyphsOfText(source, 0, c.text);
    const auto renders = ztp_test::RenderGlyphs(source, 0, glyphs, 100);
    Open();
    IVL_FontFaceDelegate* face = Face(c.font);
    IVL_FontFaceDelegate* sourceFace = Face(c.source);
    ASSERT_TRUE(face && sourceFace);
    auto* canvas = AddPage(400, kCellHeight);
    std::vector<std::string> codes;
    for (size_t i = 0; i < c.text.size(); ++i) {
      const u32 code = c.cidKeyed ? sourceFace->GetCidForGlyph(glyphs[i]) : glyphs[i];
      if (c.cidKeyed) {
        ASSERT_NE(code, glyphs[i]);
      }
      const std::u16string character(1, static_cast<char16_t>(c.text[i]));
      const CVL_Matrix at = CellMatrix(i);
      const i32 depth = canvas->Save();
      canvas->BeginText();
      canvas->SetFont(Handle(face), 100, 0);
      if (c.glyphRun)
        canvas->ShowGlyphRun({code}, character, {{0, 0}}, &at, nullptr);
      else
        canvas->ShowTextRun(character, {{0, 0}}, &at);
      canvas->EndText();
      canvas->Restore(depth);
      char hex[5] = {};
      FormatHex16(static_cast<u16>(code), hex);
      codes.push_back(hex);
      EXPECT_NE(canvas->GetContentText().find("<" + codes.back() + ">Tj"), std::string::npos);
    }
    const u32 n = FontNumber(face);
    ASSERT_TRUE(Finish());
    EXPECT_TRUE(ztp_test::ReadersAccept(path_));
    // The ToUnicode map and the widths are keyed by the content codes.
    const std::string toUnicode = QpdfObject(path_, n + 1, ObjectPart::kDecodedData);
    char character[5] = {};
    FormatHex16(static_cast<u16>(c.text[1]), character);
    EXPECT_NE(toUnicode.find("<" + codes[1] + "> <" + character + ">"), std::string::npos) << toUnicode;
    EXPECT_NE(Object(n + 2).find(" " + std::to_string(std::stoul(codes[0], nullptr, 16)) + " ["), std::string::npos);
    ExpectReadersDrawTheCells(renders);
  }
}

// The real CFF fonts: Noto Sans CJK (CID-keyed; the collection's Simplified
// Chinese face, whose U+9AA8 differs from the first face's), Nimbus Sans and
// Nimbus Roman (name-keyed), the fixture whose CIDs are ten times its glyph
// ids, in six Font DICTs with subroutines of their own, and the fixture whose
// accented letters are seacs (which no reader resolves under CIDFontType0
// but as plain outlines). Each is
// embedded as a bare CFF subset under CIDFontType0 that FreeType draws as
// the source, and that every reader draws so too.
TEST_F(PdfFontDocument, RealCffFontsAreSubsetAndDrawnAsTheirSource) {
  struct Case {
    std::string font;
    i32 face;
    std::u32string text;
    bool hinted = true;  // the subset keeps every hint (seacs written as outlines have none)
  };
  const Case cases[] = {
      // U+00A7 calls none of its Font DICT's 1604 subroutines.
      {ztp_test::kNotoCjkPath, 2, U"\u9aa8\u6f22\u3042Ag\u00a7"},
      {ztp_test::kNimbusSansPath, 0, U"Ag\u00e9\u20ac\ufb01"},
      {ztp_test::kNimbusRomanPath, 0, U"Qg\u00df&\u00e9"},
      {FixturePath("cid.otf"), 0, U"\u4e01\u4e02\u4e05\u4e07"},
      {FixturePath("seac.otf"), 0, U"\u00c0A\u00c1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font);
    const std::string source = ztp_test::ReadFileBytes(c.font);
    const std::vector<unsigned> glyphs = ztp_test::GlyphsOfText(source, c.face, c.text);
    const auto renders = ztp_test::RenderGlyphs(source, c.face, glyphs, 100, c.hinted);
    Open();
    IVL_FontFaceDelegate* face = Face(c.font, c.face);
    ASSERT_NE(face, nullptr);
    auto* canvas = AddPage(static_cast<f32>(CellX(c.text.size())), kCellHeight);
    std::u16string text;
    for (size_t i = 0; i < c.text.size(); ++i) {
      const std::u16string character(1, static_cast<char16_t>(c.text[i]));
      const CVL_Matrix at = CellMatrix(i);
      DrawRun(canvas, face, 100, character, {{0, 0}}, &at);
      text += character;
    }
    const u32 n = FontNumber(face);
    ASSERT_TRUE(Finish());
    EXPECT_TRUE(ztp_test::ReadersAccept(path_));
    const std::string cidFont = Object(n + 2);
    EXPECT_NE(cidFont.find("/Subtype /CIDFontType0 "), std::string::npos) << cidFont;
    EXPECT_EQ(cidFont.find("/CIDToGIDMap"), std::string::npos) << cidFont;
    EXPECT_NE(Object(n + 3).find("/FontFile3 " + std::to_string(n + 4) + " 0 R"), std::string::npos);
    EXPECT_NE(Object(n + 4).find("/Subtype /CIDFontType0C"), std::string::npos);
    const auto fonts = ListFonts(path_);
    ASSERT_EQ(fonts.size(), 1u);
    EXPECT_EQ(fonts[0].type, "CID Type 0C");
    EXPECT_TRUE(fonts[0].embedded && fonts[0].subset && fonts[0].unicode);
    EXPECT_EQ(ExtractedLetters(), WideStringToUtf8(text));

    // FreeType draws each code's glyph of the embedded program (by CID, or
    // by glyph id for a name-keyed program) as the source's glyph.
    const bool cids = FaceCodesAreCids(face);
    std::vector<unsigned> codes;
    for (unsigned g : glyphs) codes.push_back(FaceCodeOfGlyph(face, cids, g));
    EXPECT_EQ(ztp_test::RenderGlyphs(Extract(n + 3, "cid"), 0, codes, 100, c.hinted), renders);
    ExpectReadersDrawTheCells(renders);
  }
}

// A page of 200 ideographs of Noto Sans CJK embeds the subset with its
// glyphs renumbered (smaller than the one with their ids kept), in
// kilobytes, and gives its text back.
TEST_F(PdfFontDocument, NotoPageOfTwoHundredIdeographsEmbedsKilobytes) {
  const std::string source = ztp_test::ReadFileBytes(ztp_test::kNotoCjkPath);
  Open();
  IVL_FontFaceDelegate* face = Face(ztp_test::kNotoCjkPath, 0);
  ASSERT_NE(face, nullptr);
  std::u16string text;
  for (char16_t c = 0x4E00; text.size() < 200; c += 97) {
    if (face->GetGlyphIndex(c, 0)) text.push_back(c);
  }
  auto* canvas = AddPage(595, 842);
  for (size_t line = 0; line < 10; ++line)
    Draw(canvas, face, text.substr(20 * line, 20), 40, 800 - 24.0f * line, 24);
  const u32 n = FontNumber(face);
  std::vector<u32> glyphs;
  ASSERT_EQ(face->GetUsedGlyphs(&glyphs, nullptr, nullptr), 200u);
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(ztp_test::ReadersAccept(path_));
  EXPECT_EQ(ExtractedLetters(), WideStringToUtf8(text));

  const auto subset = [&](u8 renumber) {
    u8* out = nullptr;
    std::vector<u32> map(glyphs.size());
    const i32 size = CreateFaceSubset(0, reinterpret_cast<const u8*>(source.data()),
                                      static_cast<u32>(source.size()), glyphs.data(),
                                      static_cast<u32>(glyphs.size()), &out, renumber, map.data());
    const std::string bytes =
        size > 0 ? std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(size)) : "";
    std::free(out);
    return bytes;
  };
  const std::string embedded = Extract(n + 3, "cid"), renumbered = subset(1), idsKept = subset(0);
  EXPECT_EQ(embedded, renumbered);
  EXPECT_LT(renumbered.size(), idsKept.size());
  EXPECT_LT(renumbered.size(), 160u * 1024) << "of a 19 MB collection";
  EXPECT_LT(std::filesystem::file_size(path_), 100u * 1024);
}

TEST_F(PdfFontDocument, CollectionFaceIsEmbeddedAsItselfUnderATagOfItsOwn) {
  // Face 1 of the DejaVu collection (the bold face) beside the regular
  // font, whose PostScript name is face 0's: each program is its own face,
  // and the two subsets of one name get different tags.
  Open();
  IVL_FontFaceDelegate* bold = Face(FixturePath("dejavu.ttc"), 1);
  IVL_FontFaceDelegate* regular = Face(FixturePath("dejavu.ttc"), 0);
  IVL_FontFaceDelegate* single = Face(ztp_test::kDejaVuSansPath);
  auto* canvas = AddPage(300, 200);
  Draw(canvas, bold, u"Bold", 20, 150);
  Draw(canvas, regular, u"Sans", 20, 100);
  Draw(canvas, single, u"Sans", 20, 50);
  const u32 boldNumber = FontNumber(bold), regularNumber = FontNumber(regular);
  const u32 singleNumber = FontNumber(single);
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(ztp_test::ReadersAccept(path_));

  const std::string program = Extract(boldNumber + 3, "ttf");
  ASSERT_EQ(program.substr(0, 4), std::string("\0\1\0\0", 4));  // one font, not a collection
  const std::string boldSource = ztp_test::ReadFileBytes(ztp_test::kDejaVuBoldPath);
  const std::vector<unsigned> glyphs = ztp_test::GlyphsOfText(boldSource, 0, U"Bold");
  EXPECT_EQ(ztp_test::RenderGlyphs(program, 0, glyphs), ztp_test::RenderGlyphs(boldSource, 0, glyphs));
  EXPECT_NE(ztp_test::RenderGlyphs(program, 0, glyphs),
            ztp_test::RenderGlyphs(ztp_test::ReadFileBytes(ztp_test::kDejaVuSansPath), 0, glyphs));

  const std::string first = MakeSubsetTag("DejaVuSans", 0) + "+DejaVuSans";
  const std::string second = MakeSubsetTag("DejaVuSans", 1) + "+DejaVuSans";
  EXPECT_NE(Object(regularNumber).find("/BaseFont /" + first + " "), std::string::npos);
  EXPECT_NE(Object(singleNumber).find("/BaseFont /" + second + " "), std::string::npos);
  EXPECT_EQ(ListFonts(path_).size(), 3u);
}

TEST_F(PdfFontDocument, FewUsedGlyphsArePaddedWithTheFirstCharacters) {
  Open();
  IVL_FontFaceDelegate* dejavu = Face(ztp_test::kDejaVuSansPath);
  // Three characters, and a character range that runs to 0xFFFF.
  IVL_FontFaceDelegate* few = Face(FixturePath("few_glyphs.ttf"));
  IVL_FontFaceDelegate* many = Face(ztp_test::kLiberationPath);
  ASSERT_EQ(few->GetLastCharIndex(), 0xFFFF);
  auto* canvas = AddPage(300, 200);
  Draw(canvas, dejavu, u"Zoo", 20, 150);
  Draw(canvas, few, u"A", 20, 100);
  Draw(canvas, many, u"abcdefghijk", 20, 50);
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(ztp_test::ReadersAccept(path_));
  // Z and o, then space, !, ", # ... from the first character on.
  std::vector<u32> glyphs, codes;
  EXPECT_EQ(dejavu->GetUsedGlyphs(&glyphs, &codes, nullptr), 10u);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x20u), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x27u), 1);
  EXPECT_EQ(few->GetUsedGlyphs(nullptr, nullptr, nullptr), 3u);
  EXPECT_EQ(many->GetUsedGlyphs(nullptr, nullptr, nullptr), 11u);
}

TEST_F(PdfFontDocument, ToUnicodeGivesBackTheTextDrawn) {
  Open();
  IVL_FontFaceDelegate* latin = Face(ztp_test::kDejaVuSansPath);
  IVL_FontFaceDelegate* droid = Face(ztp_test::kDroidPath);
  IVL_FontFaceDelegate* noto = Face(FixturePath("noto_small.otf"));
  IVL_FontFaceDelegate* boxes = Face(FixturePath("vert.ttf"));
  auto* canvas = AddPage(400, 400);
  Draw(canvas, latin, u"Gr\u00fc\u00dfe", 20, 350);
  Draw(canvas, droid, u"\u4e2d\u6587\u6f22\u5b57", 20, 300);
  Draw(canvas, noto, u"\U00020B9F", 20, 250);                   // beyond the BMP
  Draw(canvas, droid, u"\u7e26\u66f8\u304d", 350, 200, 24, 1);  // vertical
  // A glyph that stands for no character.
  const CVL_Matrix at{1, 0, 0, 1, 20, 50};
  canvas->BeginText();
  canvas->SetFont(Handle(boxes), 24, 0);
  canvas->ShowGlyphRun({7, 5}, u"", {{0, 0}, {30, 0}}, &at, nullptr);
  canvas->EndText();
  const u32 boxesNumber = FontNumber(boxes);
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(ztp_test::ReadersAccept(path_));
  const std::string text = ExtractedLetters();
  for (const char* drawn : {"Gr\u00fc\u00dfe", "\u4e2d\u6587\u6f22\u5b57", "\U00020B9F", "\u7e26\u66f8\u304d"}) {
    EXPECT_NE(text.find(drawn), std::string::npos) << drawn << " in " << text;
  }
  const std::string map = QpdfObject(path_, boxesNumber + 1, ObjectPart::kDecodedData);
  EXPECT_NE(map.find("<0007> <0041>"), std::string::npos) << map;
  EXPECT_EQ(map.find("<0005>"), std::string::npos) << map;
  EXPECT_EQ(map.find("<FFFF>", map.find("endcodespacerange")), std::string::npos) << map;
}

TEST_F(PdfFontDocument, LinearizedFileCarriesItsFonts) {
  Open(0, true);
  IVL_FontFaceDelegate* latin = Face(ztp_test::kDejaVuSansPath);
  IVL_FontFaceDelegate* cjk = Face(FixturePath("noto_small.otf"));
  for (int page = 0; page < 2; ++page) {
    auto* canvas = AddPage(300, 200);
    Draw(canvas, latin, u"Page", 20, 150);
    Draw(canvas, cjk, u"\u6f22\u5b57", 20, 80);
  }
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(ztp_test::ReadersAccept(path_));
  EXPECT_TRUE(ztp_test::LinearizationClean(path_));
  EXPECT_TRUE(ztp_test::DanglingReferences(path_).empty());
  EXPECT_EQ(ListFonts(path_).size(), 2u);
  const std::string text = ztp_test::ExtractRawText(path_);
  EXPECT_NE(text.find("Page"), std::string::npos);
  EXPECT_NE(text.find("\u6f22\u5b57"), std::string::npos) << text;
}

}  // namespace
