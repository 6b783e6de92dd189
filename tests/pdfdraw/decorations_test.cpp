// Header/footer and watermark decorations on pages: the forms, their
// settings documents, optional content and artifacts byte for byte; where
// readers draw them (against the same drawing done on the page itself, at
// 72 and 300 dpi, on flipped pages, under rotations); the catalog's
// optional-content properties; failures that leave the page as it was; and
// a sample document with a header, a page-numbered footer and a
// semi-transparent rotated text watermark, plain and linearised.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "pdfdraw/decoration_settings.h"
#include "pdfdraw/page_resources.h"
#include "tests/fonts/text_document.h"
#include "tests/support/test_documents.h"

namespace {

using nlohmann::json;
using ztp_test::ObjectPart;
using ztp_test::QpdfObject;
using ztp_test::Renderer;

// A placement: turned by degrees about its origin after scaling by (sx, sy),
// then moved to (x, y).
CVL_Matrix Placement(double degrees, f32 sx, f32 sy, f32 x, f32 y) {
  const double r = degrees * 3.14159265358979323846 / 180;
  const f32 c = static_cast<f32>(std::cos(r)), s = static_cast<f32>(std::sin(r));
  return {sx * c, sx * s, -sy * s, sy * c, x, y};
}

// The glyphs of a text in a face, each at the pen position its advances
// give at the size.
struct GlyphLine {
  std::vector<u32> glyphs;
  std::vector<GlyphPosition> positions;
  std::u16string text;
};
// Vertical text goes down one em a glyph.
GlyphLine Layout(IVL_FontFaceDelegate* face, const std::u16string& text, f32 size,
                 u32 vertical = 0) {
  GlyphLine run;
  run.text = text;
  f32 pen = 0;
  for (char16_t c : text) {
    const u32 glyph = face->GetGlyphIndex(c, vertical);
    run.glyphs.push_back(glyph);
    run.positions.push_back(vertical ? GlyphPosition{0, -pen} : GlyphPosition{pen, 0});
    pen += vertical ? size
                    : static_cast<f32>(face->GetHorizontalAdvance(glyph)) * size / face->GetUnitsPerEm();
  }
  return run;
}

// The outlines of a text's glyphs as one path, in ems (y up), the glyphs
// one after another.
CVL_Path OutlinePath(IVL_FontFaceDelegate* face, const std::u16string& text) {
  CVL_Path path;
  path.Create();
  double pen = 0;
  for (char16_t c : text) {
    const u32 glyph = face->GetGlyphIndex(c, 0);
    CVL_Path outline;
    outline.Create();
    face->GetGlyphOutline(glyph, outline);
    const u32 count = outline.GetEntryCount();
    PathPoint* to = path.AppendEntries(count);
    for (u32 i = 0; i < count; ++i) {
      to[i] = outline.GetEntries()[i];
      if ((to[i].verb & 0x7F) != 0) to[i].x += static_cast<f32>(pen);
    }
    outline.Release();
    pen += static_cast<double>(face->GetHorizontalAdvance(glyph)) / face->GetUnitsPerEm();
  }
  return path;
}

// Every object of a file as qpdf reads it: the value, or a stream's
// dictionary; the trailer under 0.
std::map<unsigned, json> FileObjects(const std::string& path) {
  std::map<unsigned, json> objects;
  const json all = json::parse(
      ztp_test::RunCommand("qpdf --json=2 --json-key=qpdf " + ztp_test::Quote(path) + " 2>/dev/null")
          .output,
      nullptr, false);
  if (all.is_discarded() || !all.contains("qpdf")) return objects;
  for (const auto& [key, object] : all["qpdf"][1].items()) {
    unsigned number = 0;
    if (key == "trailer") objects[0] = object["value"];
    else if (std::sscanf(key.c_str(), "obj:%u", &number) == 1)
      objects[number] = object.contains("value") ? object["value"] : object["stream"]["dict"];
  }
  return objects;
}

// The number of a reference "n 0 R" (0 for anything else).
unsigned Ref(const json& value) {
  unsigned number = 0;
  if (!value.is_string() || std::sscanf(value.get<std::string>().c_str(), "%u 0 R", &number) != 1)
    return 0;
  return number;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

enum class Kind { kHeader, kImage, kDrawn };

class Decorations : public ztp_test::TextDocumentTest {
 protected:
  // A document at dpi on a file, and DejaVu Sans in face_.
  void OpenAt(float dpi, u32 flipY = 0, bool linearized = false,
              IVL_PDFSecuritySettings* security = nullptr) {
    path_ = dir_.File("decorations.pdf");
    out_ = OpenFileStreamA(path_, kStreamModeCreate);
    ASSERT_NE(out_, nullptr);
    ASSERT_TRUE(CreatePdfDocument(&doc_, 0, out_, security, nullptr, dpi, flipY, NewPdfPageCanvas,
                                  linearized));
    dpi_ = dpi;
    index_ = -1;
    face_ = Face(ztp_test::kDejaVuSansPath);
    ASSERT_NE(face_, nullptr);
  }
  // A page of width x height points (ending the one before); index_ is its
  // index.
  CVL_PDFCanvasDelegate* AddPoints(f32 width = 300, f32 height = 300) {
    ++index_;
    return AddPage(width * dpi_ / 72, height * dpi_ / 72);
  }
  // A document at 72 dpi with one page, and what the failure tests draw
  // with, made before the decorations are drawn: an image resource, the
  // face's font resource, a 10 x 10 square.
  struct Materials {
    CVL_PDFCanvasDelegate* canvas = nullptr;
    IVL_PaintDelegate* paint = nullptr;
    CVL_Bitmap bitmap;
    CVL_PDFImageXObjectEx_Data* image = nullptr;
    CVL_Path square;
    ~Materials() {
      square.Release();
      ReleaseDelegateHandle(bitmap);
    }
  };
  void Prepare(Materials* made) {
    OpenAt(72);
    made->canvas = AddPoints();
    ASSERT_NE(made->canvas, nullptr);
    made->canvas->GetPaint(&made->paint);
    ASSERT_EQ(CreateBitmap(&made->bitmap, 4, 2, kBitmapRgb24Pdf, nullptr, 0, 0, 0), 0);
    made->image = GetImageResourceForCanvas(doc_, made->bitmap, 90);
    ASSERT_NE(made->image, nullptr);
    ASSERT_NE(GetFontResource(doc_, face_, 0), nullptr);
    made->square.Create();
    const f32 rect[4] = {0, 0, 10, 10};
    made->square.AddRect(rect);
  }
  // Points in the canvas's coordinates (device units).
  f32 Units(f32 points) const { return points * dpi_ / 72; }

  void Header(CVL_PDFCanvasDelegate* canvas, const std::u16string& text, f32 size,
              const CVL_Matrix& placement, u32 colour = 0xFF000000, u32 style = 0,
              u32 vertical = 0) {
    const GlyphLine run = Layout(face_, text, size, vertical);
    canvas->DrawHeaderFooterText(index_, colour, 3, face_, size, vertical, style, run.glyphs,
                                 run.text, run.positions, &placement, nullptr);
  }
  // The same text drawn on the page itself, as the driver draws runs.
  void PageText(CVL_PDFCanvasDelegate* canvas, const std::u16string& text, f32 size,
                const CVL_Matrix& placement, u32 style = 0, u32 vertical = 0) {
    const GlyphLine run = Layout(face_, text, size, vertical);
    canvas->Save();
    canvas->BeginText();
    canvas->SetRGBColor(0, 3);
    canvas->SetFont(Handle(face_), size, vertical);
    canvas->SetTextStyle(style);
    canvas->ShowGlyphRun(run.glyphs, run.text, run.positions, &placement, nullptr);
    canvas->EndText();
    canvas->Restore(0);
  }

  float dpi_ = 72;
  i32 index_ = -1;
  IVL_FontFaceDelegate* face_ = nullptr;
};

// --- The objects, byte for byte -------------------------------------------------------------

TEST_F(Decorations, HeaderFormsCarryTheirSettingsOptionalContentAndArtifact) {
  OpenAt(72);
  CVL_PDFCanvasDelegate* canvas = AddPoints();
  const u32 pageNumber = canvas->GetPageObjectNumber();
  const std::string start = canvas->GetContentText();
  // Three glyphs 6 apart, so the run's moves are plain numbers.
  const std::vector<u32> glyphs = {face_->GetGlyphIndex('(', 0), face_->GetGlyphIndex('a', 0),
                                   face_->GetGlyphIndex(')', 0)};
  const std::vector<GlyphPosition> at = {{0, 0}, {6, 0}, {12, 0}};
  const CVL_Matrix top{1, 0, 0, 1, 72, 270};
  canvas->DrawHeaderFooterText(index_, 0x80FF0000, 3, face_, 10.5f, 0, 0, glyphs, u"(a)", at, &top,
                               nullptr);
  const std::string artifact =
      "/Artifact <</Contents (\\(a\\))/Subtype/Header/Type/Pagination>> BDC\n"
      "q /VLPX1 Do Q\rEMC\n";
  const std::string first = canvas->GetContentText().substr(start.size());
  ASSERT_GE(first.size(), artifact.size());
  EXPECT_EQ(first.substr(first.size() - artifact.size()), artifact);
  // Before it only the page's pending graphics state; the page's paint
  // state is left alone (no colour, no font).
  EXPECT_TRUE(std::regex_match(first.substr(0, first.size() - artifact.size()),
                               std::regex("(/GS[0-9]+ gs\r)?")))
      << first;
  const CVL_Matrix bottom{1, 0, 0, 1, 72, 20};
  const size_t mark = canvas->GetContentText().size();
  canvas->DrawHeaderFooterText(index_, 0xFF0000FF, 3, face_, 10.5f, 0, 0, glyphs, u"(a)", at,
                               &bottom, nullptr);
  EXPECT_EQ(canvas->GetContentText().substr(mark),
            "/Artifact <</Contents (\\(a\\))/Subtype/Header/Type/Pagination>> BDC\n"
            "q /VLPX2 Do Q\rEMC\n");
  std::string font;
  GetResourceName(GetFontResource(doc_, face_, 0), &font);
  const u32 fontNumber = GetFontResource(doc_, face_, 0)->number;
  ASSERT_TRUE(Finish());
  ASSERT_TRUE(ztp_test::QpdfClean(path_));
  EXPECT_TRUE(ztp_test::DanglingReferences(path_).empty());

  std::map<unsigned, json> objects = FileObjects(path_);
  const json& xobjects = objects[pageNumber]["/Resources"]["/XObject"];
  ASSERT_EQ(xobjects.size(), 2u) << xobjects;
  std::vector<unsigned> groups;
  const struct {
    const char* name;
    const char* colour;
    u8 red, blue;
    const char* alpha;
    const char* tm;
  } forms[] = {{"/VLPX1", "1 0 0", 255, 0, "0.502", "1 0 0 1 72 270"},
               {"/VLPX2", "0 0 1", 0, 255, "1", "1 0 0 1 72 20"}};
  for (const auto& f : forms) {
    SCOPED_TRACE(f.name);
    const unsigned number = Ref(xobjects[f.name]);
    ASSERT_NE(number, 0u);
    const json& form = objects[number];
    EXPECT_EQ(form["/Type"], "/XObject");
    EXPECT_EQ(form["/Subtype"], "/Form");
    EXPECT_EQ(form["/Matrix"], json::parse("[1, 0, 0, 1, 0, 0]"));
    EXPECT_EQ(form["/LastModified"].get<std::string>().rfind("u:D:", 0), 0u);
    EXPECT_EQ(Ref(form["/Resources"]["/Font"]["/" + font]), fontNumber);
    // Each form has a graphics state of its own, named VLPE1 in its own
    // resources, with the text's alpha.
    const unsigned state = Ref(form["/Resources"]["/ExtGState"]["/VLPE1"]);
    ASSERT_NE(state, 0u);
    EXPECT_EQ(objects[state]["/Type"], "/ExtGState");
    EXPECT_EQ(objects[state]["/CA"].dump(), f.alpha);
    EXPECT_EQ(objects[state]["/ca"].dump(), f.alpha);
    // Optional content: a membership dictionary over a group of its own.
    const unsigned membership = Ref(form["/OC"]);
    ASSERT_NE(membership, 0u);
    EXPECT_EQ(objects[membership]["/Type"], "/OCMD");
    const unsigned group = Ref(objects[membership]["/OCGs"]);
    ASSERT_NE(group, 0u);
    EXPECT_EQ(objects[group], json::parse(R"({"/Name": "u:Headers/Footers", "/Type": "/OCG",
                                              "/Usage": {"/PageElement": {"/Subtype": "/HF"}}})"));
    groups.push_back(group);
    // The page-piece data and its settings document.
    const json& piece = form["/PieceInfo"]["/ADBE_CompoundType"];
    EXPECT_EQ(piece["/Private"], "/Header");
    EXPECT_EQ(piece["/LastModified"].get<std::string>().rfind("u:D:", 0), 0u);
    HeaderFooterSettingsRecord record;
    record.red = f.red;
    record.blue = f.blue;
    record.fontName = font;
    record.fontSize = 10.5f;
    EXPECT_EQ(QpdfObject(path_, Ref(piece["/DocSettings"]), ObjectPart::kDecodedData),
              BuildHeaderFooterSettingsXml(record));
    // The form's content, exactly.
    EXPECT_EQ(QpdfObject(path_, number, ObjectPart::kDecodedData),
              std::string("q\n/VLPE1 gs\n/") + font + " 10.5 Tf\r" + f.colour + " rg\rBT\n" + f.tm +
                  " Tm\n<000B>Tj 6 0 TD<0044>Tj 6 0 TD<000C>Tj\nET\nQ\n");
  }
  EXPECT_NE(groups[0], groups[1]);
  // The catalog lists both groups and shows them in its default
  // configuration.
  const json& properties = objects[Ref(objects[0]["/Root"])]["/OCProperties"];
  const json list = json::array({std::to_string(groups[0]) + " 0 R", std::to_string(groups[1]) + " 0 R"});
  EXPECT_EQ(properties["/OCGs"], list);
  EXPECT_EQ(properties["/D"]["/Order"], list);
  const std::string catalog =
      ztp_test::RunCommand("mutool show " + ztp_test::Quote(path_) + " trailer/Root/OCProperties").output;
  EXPECT_EQ(Count(catalog, " 0 R"), 4u) << catalog;
}

TEST_F(Decorations, WatermarkFormsCarryTheirSettingsAndArtifact) {
  OpenAt(72);
  CVL_PDFCanvasDelegate* canvas = AddPoints();
  const u32 pageNumber = canvas->GetPageObjectNumber();
  CVL_Bitmap bitmap;
  ASSERT_EQ(CreateBitmap(&bitmap, 4, 2, kBitmapRgb24Pdf, nullptr, 0, 0, 0), 0);
  CVL_PDFImageXObjectEx_Data* image = GetImageResourceForCanvas(doc_, bitmap, 90);
  ASSERT_NE(image, nullptr);
  std::string imageName;
  GetResourceName(image, &imageName);
  const u32 imageNumber = image->number;
  const std::string begin = "/Artifact <</Subtype/Watermark/Type/Pagination>> BDC\n";
  struct Case {
    const char* name;
    CVL_Matrix placement;
    std::string placed;  // what the page writes between "q " and the form's name
    f32 rotation;
  };
  // A half turn leaves b and c at about 1e-15: no exponent reaches the
  // file, only the writer's "-0" for a negative value that rounds to zero.
  const Case cases[] = {
      {"identity: no cm", CVL_Matrix(), "", 0},
      {"a quarter turn", {0, 1, -1, 0, 200, 10}, "0 1 -1 0 200 10 cm\r", 90},
      {"a half turn", Placement(180, 40, 20, 240, 120), "-40 0 -0 -20 240 120 cm\r", 180},
      {"a quarter turn back", {0, -1, 1, 0, 10, 200}, "0 -1 1 0 10 200 cm\r", -90},
  };
  size_t mark = canvas->GetContentText().size();
  for (size_t i = 0; i < std::size(cases); ++i) {
    canvas->DrawImageWatermark(image, index_, &cases[i].placement, 4, 2);
    const std::string written = canvas->GetContentText().substr(mark);
    mark += written.size();
    const std::string expected = begin + "q " + cases[i].placed + "/VLPX" + std::to_string(i + 1) +
                                 " Do Q\rEMC\n";
    ASSERT_GE(written.size(), expected.size()) << cases[i].name;
    EXPECT_EQ(written.substr(written.size() - expected.size()), expected) << cases[i].name;
  }
  ASSERT_TRUE(Finish());
  ReleaseDelegateHandle(bitmap);
  ASSERT_TRUE(ztp_test::QpdfClean(path_));

  std::map<unsigned, json> objects = FileObjects(path_);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const unsigned number =
        Ref(objects[pageNumber]["/Resources"]["/XObject"]["/VLPX" + std::to_string(i + 1)]);
    ASSERT_NE(number, 0u);
    const json& form = objects[number];
    EXPECT_EQ(form["/BBox"], json::parse("[0, 0, 4, 2]"));
    EXPECT_FALSE(form.contains("/OC"));
    EXPECT_EQ(form["/Resources"]["/ProcSet"], json::parse(R"(["/PDF", "/ImageC"])"));
    EXPECT_EQ(Ref(form["/Resources"]["/XObject"]["/" + imageName]), imageNumber);
    const unsigned state = Ref(form["/Resources"]["/ExtGState"]["/VLPE1"]);
    EXPECT_EQ(objects[state]["/CA"], 1);
    EXPECT_EQ(QpdfObject(path_, number, ObjectPart::kDecodedData),
              "q\n/VLPE1 gs\n1 0 0 1 0 0 cm\n/" + imageName + " Do Q\n");
    const json& piece = form["/PieceInfo"]["/ADBE_CompoundType"];
    EXPECT_EQ(piece["/Private"], "/Watermark");
    WatermarkSettingsRecord record;
    record.sourceKind = kWatermarkSourceCurrentImage;
    record.rotation = cases[i].rotation;
    EXPECT_EQ(QpdfObject(path_, Ref(piece["/DocSettings"]), ObjectPart::kDecodedData),
              BuildWatermarkSettingsXml(record));
  }
  // Watermarks have no optional content: the catalog lists none.
  EXPECT_FALSE(objects[Ref(objects[0]["/Root"])].contains("/OCProperties"));
}

// A drawn watermark paints in the canvas's paint state from its own
// resources, and records the turn the page shows (a top-down page turns it
// the other way).
TEST_F(Decorations, DrawnWatermarkPaintsFromItsOwnResources) {
  for (u32 flipY : {0u, 1u}) {
    SCOPED_TRACE(flipY ? "top-down page" : "page");
    OpenAt(72, flipY);
    CVL_PDFCanvasDelegate* canvas = AddPoints();
    const u32 pageNumber = canvas->GetPageObjectNumber();
    IVL_PaintDelegate* paint = nullptr;
    canvas->GetPaint(&paint);
    paint->SetPaintMode(2);
    paint->SetRGBColor(0x0000FF, 2);
    paint->SetAlpha(128, 2);
    CVL_Path square;
    square.Create();
    const f32 rect[4] = {0, 0, 50, 50};
    square.AddRect(rect);
    std::string expected;
    canvas->WritePathPaint(&expected, square, false);
    const std::string start = canvas->GetContentText();
    const CVL_Matrix turned = Placement(30, 1, 1, 100, 100);
    canvas->DrawWatermarkForm(square, index_, &turned);
    square.Release();
    // After the page's pending state (the caller's half-transparent one).
    const std::string written = canvas->GetContentText().substr(start.size());
    EXPECT_TRUE(std::regex_match(written, std::regex("(/GS[0-9]+ gs\r)?/Artifact <</Subtype/Watermark/Type/"
                                                     "Pagination>> BDC\nq 0\\.866 0\\.5 -0\\.5 0\\.866 100 100 "
                                                     "cm\r/VLPX1 Do Q\rEMC\n")))
        << written;
    ASSERT_TRUE(Finish());
    ASSERT_TRUE(ztp_test::QpdfClean(path_));
    std::map<unsigned, json> objects = FileObjects(path_);
    const json& resources = objects[pageNumber]["/Resources"];
    const unsigned number = Ref(resources["/XObject"]["/VLPX1"]);
    ASSERT_NE(number, 0u);
    const json& form = objects[number];
    EXPECT_EQ(QpdfObject(path_, number, ObjectPart::kDecodedData), expected);
    EXPECT_EQ(form["/BBox"], json::parse("[0, 0, 50, 50]"));  // filled only: the path's bounds
    // The form selects the half-transparent state from its own resources.
    const size_t gs = expected.find("/GS");
    ASSERT_NE(gs, std::string::npos) << expected;
    const std::string state = expected.substr(gs, expected.find(" gs", gs) - gs);
    const unsigned stateNumber = Ref(form["/Resources"]["/ExtGState"][state]);
    ASSERT_NE(stateNumber, 0u);
    EXPECT_EQ(objects[stateNumber]["/ca"].dump(), "0.502");
    WatermarkSettingsRecord record;
    record.rotation = flipY ? -30 : 30;
    EXPECT_EQ(QpdfObject(path_, Ref(form["/PieceInfo"]["/ADBE_CompoundType"]["/DocSettings"]),
                         ObjectPart::kDecodedData),
              BuildWatermarkSettingsXml(record));
  }
}

// --- Failures ----------------------------------------------------------------------------------

// A decoration that cannot be made writes nothing: the page's content and
// resources stay as they were, and nothing reaches the file.
TEST_F(Decorations, FailedDecorationsLeaveThePageAsItWas) {
  Materials made;
  Prepare(&made);
  CVL_PDFCanvasDelegate* canvas = made.canvas;
  IVL_PaintDelegate* paint = made.paint;
  CVL_PDFImageXObjectEx_Data* image = made.image;
  const CVL_Path& square = made.square;
  CVL_Path empty, closeOnly;
  empty.Create();
  const GlyphLine line = Layout(face_, u"Page", 10);
  const CVL_Matrix m{1, 0, 0, 1, 20, 20};
  auto header = [&](i32 index, IVL_FontFaceDelegate* face, std::vector<u32> glyphs,
                    std::vector<GlyphPosition> positions) {
    canvas->DrawHeaderFooterText(index, 0xFF000000, 3, face, 10, 0, 0, glyphs, line.text, positions,
                                 &m, nullptr);
  };
  const struct {
    const char* name;
    std::function<void()> draw;
  } cases[] = {
      {"header on a page that does not exist", [&] { header(index_ + 1, face_, line.glyphs, line.positions); }},
      {"header on a negative page index", [&] { header(-1, face_, line.glyphs, line.positions); }},
      {"header without a face", [&] { header(index_, nullptr, line.glyphs, line.positions); }},
      {"header without glyphs", [&] { header(index_, face_, {}, {}); }},
      {"header with a position missing",
       [&] { header(index_, face_, line.glyphs, {line.positions.begin(), line.positions.end() - 1}); }},
      {"image watermark without an image", [&] { canvas->DrawImageWatermark(nullptr, index_, &m, 4, 2); }},
      {"image watermark of width 0", [&] { canvas->DrawImageWatermark(image, index_, &m, 0, 2); }},
      {"image watermark of negative height", [&] { canvas->DrawImageWatermark(image, index_, &m, 4, -2); }},
      {"image watermark on another page", [&] { canvas->DrawImageWatermark(image, index_ + 1, &m, 4, 2); }},
      {"drawn watermark of an empty handle", [&] { canvas->DrawWatermarkForm(closeOnly, index_, &m); }},
      {"drawn watermark of an empty path",
       [&] { paint->SetPaintMode(2); canvas->DrawWatermarkForm(empty, index_, &m); }},
      {"drawn watermark in paint mode 0",
       [&] { paint->SetPaintMode(0); canvas->DrawWatermarkForm(square, index_, &m); }},
  };
  for (const auto& c : cases) {
    const std::string content = canvas->GetContentText();
    const u64 offset = GetFileOffset(doc_);
    const u32 next = doc_->nextNumber;
    c.draw();
    EXPECT_EQ(canvas->GetContentText(), content) << c.name;
    EXPECT_EQ(GetFileOffset(doc_), offset) << c.name;
    EXPECT_EQ(doc_->nextNumber, next) << c.name;
  }
  CVL_PDFDictionaryEx_Data* resources = nullptr;
  GetSubDictionary(canvas->GetPageDictionary(), &resources, "Resources");
  EXPECT_FALSE(HasDictionaryKey(resources, "XObject"));
  empty.Release();
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(ztp_test::QpdfClean(path_));
}

// A decoration whose objects run out of numbers part of the way leaves the
// page as it was; with enough numbers it is whole. What each kind needs:
// the header its form, group, membership, settings and graphics state; the
// image watermark its form, settings and graphics state; the drawn
// watermark only its form (without settings it goes on without /PieceInfo).
TEST_F(Decorations, ADecorationCutShortLeavesNoPageOutput) {
  const struct {
    Kind kind;
    u32 needed;
  } kinds[] = {{Kind::kHeader, 5}, {Kind::kImage, 3}, {Kind::kDrawn, 1}};
  for (const auto& k : kinds) {
    for (u32 left = 0; left <= k.needed; ++left) {
      SCOPED_TRACE(std::to_string(static_cast<int>(k.kind)) + " with numbers left: " +
                   std::to_string(left));
      Materials made;
      Prepare(&made);
      CVL_PDFCanvasDelegate* canvas = made.canvas;
      IVL_PaintDelegate* paint = made.paint;
      CVL_PDFImageXObjectEx_Data* image = made.image;
      const CVL_Path& square = made.square;
      paint->SetPaintMode(2);
      canvas->DrawPath(square, nullptr, -1);  // its graphics state exists
      const CVL_Matrix m{1, 0, 0, 1, 20, 20};
      const std::string content = canvas->GetContentText();
      doc_->nextNumber = CVL_PDFIndirectListEx_Data::kMaxObjectNumber + 1 - left;
      switch (k.kind) {
        case Kind::kHeader: Header(canvas, u"Page", 10, m); break;
        case Kind::kImage: canvas->DrawImageWatermark(image, index_, &m, 4, 2); break;
        case Kind::kDrawn: canvas->DrawWatermarkForm(square, index_, &m); break;
      }
      const std::string added = canvas->GetContentText().substr(content.size());
      CVL_PDFDictionaryEx_Data* resources = nullptr;
      GetSubDictionary(canvas->GetPageDictionary(), &resources, "Resources");
      if (left < k.needed) {
        EXPECT_EQ(added, "");
        EXPECT_FALSE(HasDictionaryKey(resources, "XObject"));
      } else {
        EXPECT_NE(added.find("/VLPX1 Do Q\rEMC\n"), std::string::npos) << added;
        CVL_PDFDictionaryEx_Data* xobjects = nullptr;
        GetSubDictionary(resources, &xobjects, "XObject");
        EXPECT_TRUE(HasDictionaryKey(xobjects, "VLPX1"));
      }
      // Closed unfinished: a file of eight million entries helps no one.
      EndPage();
      ClosePdfDocument(&doc_);
      ReleaseStream(out_);
      out_ = nullptr;
    }
  }
}

// --- Where readers draw them --------------------------------------------------------------

struct PlacementCase {
  const char* name;
  Kind kind;
  float dpi;       // the document's resolution
  u32 flipY;       // top-down pages
  double degrees;  // the placement's turn
  u32 style;       // header text style; for drawn watermarks the paint mode
  int renderDpi;
  u32 vertical = 0;  // header text written vertically
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class DecorationPlacement : public Decorations,
                            public ::testing::WithParamInterface<PlacementCase> {};

// Page 1 carries the decoration, page 2 the same drawing done on the page
// itself with the same placement; both readers must ink the same box (to a
// pixel). A form box that cut anything (a stroke's reach, a glyph's
// extent, the resolution's scale) would show as a smaller box.
TEST_P(DecorationPlacement, InkWhereThePagesOwnDrawingInks) {
  const PlacementCase& c = GetParam();
  OpenAt(c.dpi, c.flipY);
  CVL_Bitmap bitmap;
  // Dark on the left half, white on the right: a mirror or a wrong turn
  // moves the ink.
  ASSERT_EQ(CreateBitmap(&bitmap, 8, 4, kBitmapRgb24Pdf, nullptr, 0, 0, 0), 0);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      u8* p = bitmap.GetPixels() + y * bitmap.GetStride() + x * 3;
      p[0] = p[1] = x < 4 ? 0 : 255;
      p[2] = x < 4 ? 128 : 255;
    }
  }
  // A thin, sharp triangle: its miter joins reach far beyond half the pen.
  CVL_Path triangle;
  triangle.Create();
  triangle.MoveTo(0, 0);
  triangle.LineTo(Units(100), 0);
  triangle.LineTo(Units(50), Units(16));
  triangle.Close();

  const std::u16string text = u"Quarterly Report Ag";
  for (int page = 0; page < 2; ++page) {
    CVL_PDFCanvasDelegate* canvas = AddPoints();
    ASSERT_NE(canvas, nullptr);
    IVL_PaintDelegate* paint = nullptr;
    canvas->GetPaint(&paint);
    switch (c.kind) {
      case Kind::kHeader: {
        // Vertical text runs down from near the top, one em a glyph.
        const CVL_Matrix m = Placement(c.degrees, 1, 1, Units(150), Units(c.vertical ? 285 : 150));
        const f32 size = Units(c.vertical ? 12 : 14);
        if (page == 0) Header(canvas, text, size, m, 0xFF000000, c.style, c.vertical);
        else PageText(canvas, text, size, m, c.style, c.vertical);
        break;
      }
      case Kind::kImage: {
        const CVL_Matrix m = Placement(c.degrees, Units(120), Units(60), Units(150), Units(150));
        if (page == 0)
          canvas->DrawImageWatermark(GetImageResourceForCanvas(doc_, bitmap, 90), index_, &m, 8, 4);
        else
          canvas->DrawImage(bitmap, &m, 90);
        break;
      }
      case Kind::kDrawn: {
        const CVL_Matrix m = Placement(c.degrees, 1, 1, Units(100), Units(150));
        paint->SetPaintMode(static_cast<i32>(c.style));
        paint->SetLineWidth(Units(6));
        paint->SetRGBColor(0x000080, 1);
        paint->SetRGBColor(0x0000FF, 2);
        if (page == 0) canvas->DrawWatermarkForm(triangle, index_, &m);
        else canvas->DrawPath(triangle, &m, -1);
        break;
      }
    }
  }
  triangle.Release();
  ASSERT_TRUE(Finish());
  ReleaseDelegateHandle(bitmap);
  ASSERT_TRUE(ztp_test::QpdfClean(path_));
  // Turned placements leave values of about 1e-16: the page and the form
  // carry them without an exponent.
  std::map<unsigned, json> objects = FileObjects(path_);
  const json& first = objects[Ref(objects[Ref(objects[Ref(objects[0]["/Root"])]["/Pages"])]["/Kids"][0])];
  for (unsigned number : {Ref(first["/Contents"]), Ref(first["/Resources"]["/XObject"]["/VLPX1"])}) {
    ASSERT_NE(number, 0u);
    const std::string content = QpdfObject(path_, number, ObjectPart::kDecodedData);
    EXPECT_FALSE(std::regex_search(content, std::regex("[0-9][eE][-+]?[0-9]"))) << content;
  }

  for (Renderer renderer : {Renderer::kPoppler, Renderer::kMuPdf}) {
    SCOPED_TRACE(renderer == Renderer::kPoppler ? "pdftoppm" : "mutool");
    std::array<int, 4> boxes[2];
    for (int page = 1; page <= 2; ++page) {
      const ztp_test::Raster r =
          ztp_test::RenderPage(path_, page, dir_.File("page" + std::to_string(page)), renderer, c.renderDpi);
      ASSERT_GT(r.width, 0);
      boxes[page - 1] = ztp_test::InkBox(r, 0, 0, r.width, r.height);
    }
    EXPECT_GT(std::max(boxes[1][2] - boxes[1][0], boxes[1][3] - boxes[1][1]), 40);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(boxes[0][i], boxes[1][i], 1) << "edge " << i;
  }
  if (c.kind == Kind::kHeader && !c.vertical) {
    EXPECT_EQ(Count(ztp_test::ExtractRawText(path_), "Quarterly"), 2u)
        << ztp_test::ExtractRawText(path_);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecorationPlacement,
    ::testing::Values(
        PlacementCase{"Header", Kind::kHeader, 72, 0, 0, 0, 72},
        PlacementCase{"HeaderAt300Dpi", Kind::kHeader, 300, 0, 0, 0, 300},
        PlacementCase{"HeaderOnAFlippedPage", Kind::kHeader, 72, 1, 0, 0, 72},
        PlacementCase{"HeaderTurned90", Kind::kHeader, 72, 0, 90, 0, 72},
        PlacementCase{"HeaderTurned180", Kind::kHeader, 72, 0, 180, 0, 72},
        PlacementCase{"HeaderSyntheticBoldItalicTurned30", Kind::kHeader, 72, 0, 30, 0xC0, 144},
        PlacementCase{"HeaderVertical", Kind::kHeader, 72, 0, 0, 0, 72, 1},
        PlacementCase{"Image", Kind::kImage, 72, 0, 0, 0, 72},
        PlacementCase{"ImageAt300DpiTurned90", Kind::kImage, 300, 0, 90, 0, 300},
        PlacementCase{"ImageOnAFlippedPage", Kind::kImage, 72, 1, 0, 0, 72},
        PlacementCase{"ImageOnAFlippedPageTurned180", Kind::kImage, 72, 1, 180, 0, 72},
        PlacementCase{"DrawnStroke", Kind::kDrawn, 72, 0, 0, 1, 72},
        PlacementCase{"DrawnFillAndStrokeAt300DpiTurned45", Kind::kDrawn, 300, 0, 45, 3, 300},
        PlacementCase{"DrawnStrokeOnAFlippedPageTurned30", Kind::kDrawn, 72, 1, 30, 1, 72}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A whole document ------------------------------------------------------------------------

struct SampleCase {
  const char* name;
  bool linearized;
  bool encrypted;  // with an empty user password, so that readers open it as it is
};

class SampleDocument : public Decorations, public ::testing::WithParamInterface<SampleCase> {};

// Three pages, each with body text, a header, a footer with its page number
// and the word DRAFT as a watermark: its outlines filled in blue at half
// opacity, turned 45 degrees; plain, linearised, encrypted. Readers accept
// the file, find the texts, list the groups and draw the watermark blended
// and turned.
TEST_P(SampleDocument, HeaderFooterWithPageNumbersAndATurnedTransparentWatermark) {
  const bool linearized = GetParam().linearized;
  ztp_test::TestSecurity security("", "owner");
  OpenAt(72, 0, linearized, GetParam().encrypted ? &security : nullptr);
  CVL_Path draft = OutlinePath(face_, u"DRAFT");
  const int pages = 3;
  for (int p = 1; p <= pages; ++p) {
    CVL_PDFCanvasDelegate* canvas = AddPoints(400, 500);
    ASSERT_NE(canvas, nullptr);
    PageText(canvas, u"The body of page " + std::u16string(1, u'0' + p), 12, {1, 0, 0, 1, 50, 300});
    Header(canvas, u"Annual Report", 10, {1, 0, 0, 1, 50, 470});
    Header(canvas, u"Page " + std::u16string(1, u'0' + p) + u" of 3", 10, {1, 0, 0, 1, 300, 20},
           0xFF404040);
    IVL_PaintDelegate* paint = nullptr;
    canvas->GetPaint(&paint);
    paint->SetPaintMode(2);
    paint->SetRGBColor(0x0000FF, 2);
    paint->SetAlpha(128, 2);
    const CVL_Matrix turned = Placement(45, 80, 80, 110, 110);
    canvas->DrawWatermarkForm(draft, index_, &turned);
  }
  draft.Release();
  ASSERT_TRUE(Finish());
  ASSERT_TRUE(ztp_test::ReadersAccept(path_));
  if (linearized) {
    EXPECT_TRUE(ztp_test::LinearizationClean(path_));
  }
  EXPECT_TRUE(ztp_test::DanglingReferences(path_).empty());

  const std::string text = ztp_test::ExtractText(path_);
  EXPECT_EQ(Count(text, "Annual Report"), 3u) << text;
  for (int p = 1; p <= pages; ++p) {
    EXPECT_EQ(Count(text, "Page " + std::to_string(p) + " of 3"), 1u) << text;
    EXPECT_EQ(Count(text, "The body of page " + std::to_string(p)), 1u) << text;
  }

  // Every page's marked content is balanced: two headers, one watermark.
  std::map<unsigned, json> objects = FileObjects(path_);
  EXPECT_EQ(objects[0].contains("/Encrypt"), GetParam().encrypted);
  const json& catalog = objects[Ref(objects[0]["/Root"])];
  const json& kids = objects[Ref(catalog["/Pages"])]["/Kids"];
  ASSERT_EQ(kids.size(), 3u);
  for (const json& kid : kids) {
    const std::string content =
        QpdfObject(path_, Ref(objects[Ref(kid)]["/Contents"]), ObjectPart::kDecodedData);
    EXPECT_EQ(Count(content, " BDC"), 3u) << content;
    EXPECT_EQ(Count(content, "EMC"), 3u) << content;
  }
  // The layer list: one group per header and footer, named as the groups
  // of headers and footers are.
  const json& groups = catalog["/OCProperties"]["/OCGs"];
  EXPECT_EQ(groups.size(), 6u);
  EXPECT_EQ(catalog["/OCProperties"]["/D"]["/Order"], groups);
  for (const json& group : groups) EXPECT_EQ(objects[Ref(group)]["/Name"], "u:Headers/Footers");
  const std::string layers =
      ztp_test::RunCommand("mutool show " + ztp_test::Quote(path_) + " trailer/Root/OCProperties/OCGs")
          .output;
  EXPECT_EQ(Count(layers, " 0 R"), 6u) << layers;

  // The watermark is blended with the white page (blue at half opacity
  // gives 127 127 255), never opaque, and turned: its ink is about as tall
  // as it is wide.
  for (Renderer renderer : {Renderer::kPoppler, Renderer::kMuPdf}) {
    SCOPED_TRACE(renderer == Renderer::kPoppler ? "pdftoppm" : "mutool");
    const ztp_test::Raster r = ztp_test::RenderPage(path_, 2, dir_.File("sample"), renderer);
    ASSERT_GT(r.width, 0);
    int blended = 0, opaque = 0;
    int left = r.width, right = 0, top = r.height, bottom = 0;
    for (int y = 0; y < r.height; ++y) {
      for (int x = 0; x < r.width; ++x) {
        const unsigned char* px = r.At(x, y);
        if (px[2] < 240) continue;
        if (px[0] < 20 && px[1] < 20) ++opaque;
        if (std::abs(px[0] - 127) > 6 || std::abs(px[1] - 127) > 6) continue;
        ++blended;
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
    EXPECT_GT(blended, 2000);
    EXPECT_EQ(opaque, 0);
    EXPECT_GT(right - left, 150);
    EXPECT_GT(bottom - top, 150);
    EXPECT_NEAR(right - left, bottom - top, 40);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SampleDocument,
                         ::testing::Values(SampleCase{"Plain", false, false},
                                           SampleCase{"Linearized", true, false},
                                           SampleCase{"Encrypted", false, true},
                                           SampleCase{"LinearizedAndEncrypted", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
