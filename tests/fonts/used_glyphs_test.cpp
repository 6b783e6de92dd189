// Used glyphs and glyph outlines: codes and advances recorded per direction
// (advances against fontTools' hmtx), full codes above U+FFFF, outlines
// against the glyf and CFF points fontTools reads, outlines taken while
// other threads use the face, and a page of Latin and CJK text drawn as
// outline paths that poppler renders as FreeType does.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "tests/fonts/font_fixtures.h"
#include "tests/pdfdraw/canvas_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using ztp_test::Expected;
using ztp_test::ExpectedFont;
using ztp_test::FixturePath;
using ztp_test::FontFileFixture;

struct Used {
  std::vector<u32> glyphs, codes, advances;
};

Used UsedGlyphs(IVL_FontFaceDelegate* face) {
  Used u;
  const u32 count = face->GetUsedGlyphs(&u.glyphs, &u.codes, &u.advances);
  EXPECT_EQ(count, u.glyphs.size());
  EXPECT_EQ(count, u.codes.size());
  EXPECT_EQ(count, u.advances.size());
  return u;
}

u32 Advance(const char* key, u32 glyph) { return ExpectedFont(key)["advances"][glyph]; }

// --- Used glyphs ----------------------------------------------------------------------------

TEST(UsedGlyphs, CharactersRecordGlyphsWithTheirAdvances) {
  FontFileFixture file(ExpectedFont("DejaVuSans")["path"]);
  IVL_FontFaceDelegate* face = file.Face();
  CVL_FontFace handle;
  handle.delegate = face;
  std::vector<u32> glyphs = {99};  // appended to, not replaced
  EXPECT_EQ(handle.UseCharCodes(u"AB\u0378", 0, &glyphs), 2u);
  const u32 a = ExpectedFont("DejaVuSans")["codes"]["A"];
  ASSERT_EQ(glyphs.size(), 4u);
  EXPECT_EQ(glyphs[1], a);
  EXPECT_EQ(glyphs[2], face->GetGlyphIndex('B', 0));
  EXPECT_EQ(glyphs[3], 0u);
  EXPECT_EQ(face->GetCachedCodeCount(0), 3u);
  EXPECT_EQ(face->GetCachedCodeCount(1), 0u);

  const Used used = UsedGlyphs(face);
  ASSERT_EQ(used.glyphs.size(), 2u);
  EXPECT_EQ(used.codes, (std::vector<u32>{'A', 'B'}));
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(used.advances[i], Advance("DejaVuSans", used.glyphs[i]));

  // A code met before is served from the cache, glyph 0 included.
  u32 glyph = 7;
  EXPECT_EQ(face->UseCharCode(0x378, 0, &glyph), 0u);
  EXPECT_EQ(glyph, 0u);
  EXPECT_EQ(face->UseCharCode('A', 0, nullptr), a);
  EXPECT_EQ(face->GetCachedCodeCount(0), 3u);
  EXPECT_EQ(handle.UseCharCodes(u"", 0, &glyphs), 0u);
  EXPECT_EQ(glyphs.size(), 4u);
}

// A run of text is looked up in one go, through a table of the codes used
// so far: it must answer what one character at a time answers, record the
// same codes, and follow the records when a glyph takes a code over.
TEST(UsedGlyphs, RunsAnswerAsSingleCharactersDo) {
  const std::vector<std::u16string> runs = {
      u"Quarterly revenue 0001-01", u"\u00e9t\u00e9 \u20ac \uFFFD\uFFFF", u"\U00020B9F \xD842" u"A\xDC00",
      u"\u3001\u3001A", u"Quarterly"};
  for (u32 vertical : {0u, 1u}) {
    SCOPED_TRACE(vertical);
    FontFileFixture batchFile(ExpectedFont("Noto0")["path"]), singleFile(ExpectedFont("Noto0")["path"]);
    IVL_FontFaceDelegate* single = singleFile.Face();
    CVL_FontFace batch;
    batch.delegate = batchFile.Face();
    for (const std::u16string& run : runs) {
      std::vector<u32> got, want;
      u32 wantFound = 0;
      for (size_t i = 0; i < run.size(); ++i) {
        u32 code = run[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < run.size() && run[i + 1] >= 0xDC00 && run[i + 1] <= 0xDFFF)
          code = 0x10000 + ((code - 0xD800) << 10) + (run[++i] - 0xDC00);
        want.push_back(single->UseCharCode(code, vertical, nullptr));
        wantFound += want.back() != 0;
      }
      EXPECT_EQ(batch.UseCharCodes(run, vertical, &got), wantFound);
      EXPECT_EQ(got, want);
    }
    std::vector<u32> codes[2], glyphs[2], advances[2];
    batch.Get()->GetUsedCharCodes(&codes[0], &glyphs[0], &advances[0]);
    single->GetUsedCharCodes(&codes[1], &glyphs[1], &advances[1]);
    EXPECT_EQ(codes[0], codes[1]);
    EXPECT_EQ(glyphs[0], glyphs[1]);
    EXPECT_EQ(advances[0], advances[1]);
    EXPECT_EQ(batch.Get()->GetCachedCodeCount(vertical), single->GetCachedCodeCount(vertical));
  }

  // 'R' looked up, then the glyph of 'O' recorded as standing for 'R': the
  // code's record now names that glyph, and so does the next run.
  FontFileFixture file(ExpectedFont("DejaVuSans")["path"]);
  CVL_FontFace face;
  face.delegate = file.Face();
  const u32 o = ExpectedFont("DejaVuSans")["codes"]["O"];
  std::vector<u32> glyphs;
  face.UseCharCodes(u"R", 0, &glyphs);
  ASSERT_NE(glyphs[0], o);
  u32 code = 'R';
  face.UseGlyph(static_cast<i32>(o), &code, 0, nullptr);
  glyphs.clear();
  face.UseCharCodes(u"RR", 0, &glyphs);
  EXPECT_EQ(glyphs, (std::vector<u32>{o, o}));
  EXPECT_EQ(face.Get()->UseCharCode('R', 0, nullptr), o);
}

TEST(UsedGlyphs, AdvancesEqualHmtxForEveryGlyph) {
  for (const char* key : {"DejaVuSans", "LiberationSans"}) {
    SCOPED_TRACE(key);
    FontFileFixture file(ExpectedFont(key)["path"]);
    IVL_FontFaceDelegate* face = file.Face();
    const auto& advances = ExpectedFont(key)["advances"];
    u32 mismatches = 0;
    for (u32 g = 0; g < advances.size(); ++g)
      if (face->GetHorizontalAdvance(g) != advances[g].get<i32>()) ++mismatches;
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(face->GetHorizontalAdvance(static_cast<u32>(advances.size())), 0);  // no such glyph
  }
}

// vert.ttf: U+3001 is glyph 30, whose vertical form is 125; 'A' is glyph 7,
// which has none. Its advances are 500 + glyph.
TEST(UsedGlyphs, EachDirectionHasItsCodes) {
  FontFileFixture file(FixturePath("vert.ttf"));
  IVL_FontFaceDelegate* face = file.Face();
  EXPECT_EQ(face->UseCharCode(0x3001, 0, nullptr), 30u);
  EXPECT_EQ(face->UseCharCode(0x3001, 1, nullptr), 125u);
  EXPECT_EQ(face->UseCharCode(0x41, 0, nullptr), 7u);
  EXPECT_EQ(face->UseCharCode(0x41, 1, nullptr), 7u);
  EXPECT_EQ(face->GetCachedCodeCount(0), 2u);
  EXPECT_EQ(face->GetCachedCodeCount(1), 2u);
  const Used used = UsedGlyphs(face);
  EXPECT_EQ(used.glyphs, (std::vector<u32>{7, 30, 125}));
  EXPECT_EQ(used.codes, (std::vector<u32>{0x41, 0x3001, 0x3001}));
  // Vertical text takes the horizontal advance of the form.
  EXPECT_EQ(used.advances, (std::vector<u32>{507, 530, 625}));
  EXPECT_EQ(face->GetVerticalAdvance(30), face->GetVerticalAdvance(31));  // the font has no vmtx

  // Codes used in both directions are listed twice, from the horizontal map.
  std::vector<u32> codes, glyphs, advances;
  EXPECT_EQ(face->GetUsedCharCodes(&codes, &glyphs, &advances), 4u);
  EXPECT_EQ(codes, (std::vector<u32>{0x41, 0x41, 0x3001, 0x3001}));
  EXPECT_EQ(glyphs, (std::vector<u32>{7, 7, 30, 30}));
  EXPECT_EQ(advances, (std::vector<u32>{507, 507, 530, 530}));
}

TEST(UsedGlyphs, GlyphsWithAndWithoutCodes) {
  FontFileFixture file(ExpectedFont("DejaVuSans")["path"]);
  IVL_FontFaceDelegate* face = file.Face();
  const auto& codes = ExpectedFont("DejaVuSans")["codes"];
  const u32 o = codes["O"], a = codes["A"], g = codes["g"];

  u32 code = kNoCharCode;
  EXPECT_EQ(face->UseGlyph(static_cast<i32>(o), &code, 0, nullptr), o);
  EXPECT_EQ(code, u32{'O'});  // found through the charmaps
  code = 'Q';
  EXPECT_EQ(face->UseGlyph(static_cast<i32>(o), &code, 0, nullptr), o);
  EXPECT_EQ(code, u32{'O'});  // the code recorded first
  u32 advance = 900;
  code = 'A';
  face->UseGlyph(static_cast<i32>(a), &code, 0, &advance);
  u32 zero = 0;
  code = kNoCharCode;
  face->UseGlyph(static_cast<i32>(g), &code, 0, &zero);
  // A glyph with a code fills that code's cache entry.
  EXPECT_EQ(face->GetCachedCodeCount(0), 3u);
  EXPECT_EQ(face->UseCharCode('A', 0, nullptr), a);

  code = 5;
  EXPECT_EQ(face->UseGlyph(0, &code, 0, nullptr), 0u);
  EXPECT_EQ(face->UseGlyph(-3, &code, 0, nullptr), 0u);
  EXPECT_EQ(code, 5u);

  const Used used = UsedGlyphs(face);
  std::vector<u32> sorted = {o, a, g};
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(used.glyphs, sorted);
  for (size_t i = 0; i < used.glyphs.size(); ++i) {
    const u32 id = used.glyphs[i];
    EXPECT_EQ(used.advances[i], id == a ? 900 : Advance("DejaVuSans", id));
    EXPECT_EQ(used.codes[i], static_cast<u32>(id == o ? 'O' : id == a ? 'A' : 'g'));
  }
}

TEST(UsedGlyphs, VerticalGlyphsBecomeTheirForms) {
  FontFileFixture file(FixturePath("vert_ext.ttf"));
  IVL_FontFaceDelegate* face = file.Face();
  u32 code = kNoCharCode;
  EXPECT_EQ(face->UseGlyph(30, &code, 1, nullptr), 125u);
  EXPECT_EQ(code, kNoCharCode);  // no charmap maps the form
  code = kNoCharCode;
  EXPECT_EQ(face->UseGlyph(30, &code, 0, nullptr), 30u);
  EXPECT_EQ(code, 0x3001u);
  EXPECT_EQ(UsedGlyphs(face).glyphs, (std::vector<u32>{30, 125}));
}

// Codes above U+FFFF keep all their bits: in the glyph lookup, the code
// caches and the used glyphs' codes.
TEST(UsedGlyphs, CodesAboveTheBasicPlaneAreKeptWhole) {
  const auto& supplementary = Expected()["supplementary"];
  const u32 code = supplementary["code"], glyph = supplementary["glyph"], a = supplementary["A"];
  ASSERT_FALSE(supplementary["has20041"].get<bool>());
  {
    FontFileFixture file(ExpectedFont("Noto0")["path"]);
    IVL_FontFaceDelegate* face = file.Face();
    CVL_FontFace handle;
    handle.delegate = face;
    EXPECT_EQ(handle.GetGlyphIndex(code, 0), glyph);
    // U+20041 is not in the font; 'A' shares its low 16 bits.
    EXPECT_EQ(face->UseCharCode(0x20041, 0, nullptr), 0u);
    EXPECT_EQ(face->UseCharCode('A', 0, nullptr), a);
    std::vector<u32> glyphs;
    EXPECT_EQ(handle.UseCharCodes(u"\U00020B9FA\xD842", 0, &glyphs),
              2u);  // a pair, 'A', a lone surrogate
    EXPECT_EQ(glyphs, (std::vector<u32>{glyph, a, 0}));
    const Used used = UsedGlyphs(face);
    const auto at = std::find(used.glyphs.begin(), used.glyphs.end(), glyph);
    ASSERT_NE(at, used.glyphs.end());
    EXPECT_EQ(used.codes[at - used.glyphs.begin()], code);
  }
  {
    FontFileFixture file(ExpectedFont("Noto0")["path"]);
    IVL_FontFaceDelegate* face = file.Face();
    u32 found = kNoCharCode;
    face->UseGlyph(static_cast<i32>(glyph), &found, 0, nullptr);
    EXPECT_EQ(found, supplementary["lowest"].get<u32>());
    u16 code16 = 0;
    face->GetCharCode16(glyph, &code16);
    EXPECT_EQ(code16, 0xFFFF);  // no 16-bit code stands for it
  }
}

// --- Outlines -------------------------------------------------------------------------------

using Point = std::array<f32, 2>;
using Contour = std::vector<Point>;

// The path's contours as the points where its segments end; false when an
// entry is not a move, line, cubic or close, or a contour is left open.
bool Contours(const CVL_Path& path, std::vector<Contour>* out) {
  const PathPoint* e = path.GetEntries();
  const u32 n = path.GetEntryCount();
  bool open = false;
  for (u32 i = 0; i < n;) {
    switch (e[i].verb) {
      case kPathMoveTo:
        if (open) return false;
        out->push_back({{e[i].x, e[i].y}});
        open = true;
        i += 1;
        break;
      case kPathLineTo:
        if (!open) return false;
        out->back().push_back({e[i].x, e[i].y});
        i += 1;
        break;
      case kPathCubicTo:
        if (!open || i + 2 >= n) return false;
        out->back().push_back({e[i + 2].x, e[i + 2].y});
        i += 3;
        break;
      case kPathClose:
        if (!open) return false;
        open = false;
        i += 1;
        break;
      default:
        return false;
    }
  }
  return !open;
}

bool Near(const Point& a, const Point& b) {
  const f32 tolerance = 1.0f / 4096 + 1e-6f;
  return std::fabs(a[0] - b[0]) <= tolerance && std::fabs(a[1] - b[1]) <= tolerance;
}

void DropClosingPoint(Contour* c) {
  if (c->size() > 1 && Near(c->front(), c->back())) c->pop_back();
}

// Whether want appears in have in order, reading have round from some start.
bool InOrder(const Contour& want, const Contour& have) {
  if (want.empty()) return true;
  for (size_t start = 0; start < have.size(); ++start) {
    if (!Near(have[start], want[0])) continue;
    size_t w = 1;
    for (size_t k = 1; k < have.size() && w < want.size(); ++k)
      if (Near(have[(start + k) % have.size()], want[w])) ++w;
    if (w == want.size()) return true;
  }
  return false;
}

TEST(GlyphOutlines, OnCurvePointsMatchFontTools) {
  for (const char* key : {"DejaVuSans", "LiberationSans", "NimbusSans", "Noto0"}) {
    SCOPED_TRACE(key);
    const nlohmann::json& expected = ExpectedFont(key);
    FontFileFixture file(expected["path"]);
    IVL_FontFaceDelegate* face = file.Face(expected["index"]);
    const f32 upem = expected["upem"].get<f32>();
    u32 checked = 0;
    for (const auto& [id, contours] : expected["outlines"].items()) {
      SCOPED_TRACE("glyph " + id);
      CVL_Path path;
      path.Create();
      ASSERT_TRUE(face->GetGlyphOutline(std::stoul(id), path));
      std::vector<Contour> ours;
      EXPECT_TRUE(Contours(path, &ours));
      path.Release();
      ASSERT_EQ(ours.size(), contours.size());
      for (size_t k = 0; k < ours.size(); ++k) {
        Contour want;
        for (const auto& p : contours[k])
          want.push_back({p[0].get<f32>() / upem, p[1].get<f32>() / upem});
        DropClosingPoint(&want);
        DropClosingPoint(&ours[k]);
        EXPECT_TRUE(InOrder(want, ours[k])) << "contour " << k;
        EXPECT_GE(ours[k].size(), want.size());
      }
      ++checked;
    }
    EXPECT_GT(checked, 3u);
  }
}

TEST(GlyphOutlines, ContoursAreClosedAndAppended) {
  FontFileFixture file(ExpectedFont("DejaVuSans")["path"]);
  IVL_FontFaceDelegate* face = file.Face();
  CVL_Path path;
  path.Create();
  path.MoveTo(5, 5);
  path.LineTo(6, 6);
  ASSERT_TRUE(face->GetGlyphOutline(ExpectedFont("DejaVuSans")["codes"]["O"], path));
  const PathPoint* e = path.GetEntries();
  const u32 n = path.GetEntryCount();
  // The caller's entries stay; the two contours of 'O' follow, each closed.
  EXPECT_EQ(e[0].verb, u32{kPathMoveTo});
  EXPECT_EQ(e[2].verb, u32{kPathMoveTo});
  u32 moves = 0, closes = 0;
  for (u32 i = 2; i < n; ++i) {
    moves += e[i].verb == kPathMoveTo;
    closes += e[i].verb == kPathClose;
    if (e[i].verb == kPathMoveTo && i > 2) {
      EXPECT_EQ(e[i - 1].verb, u32{kPathClose});
    }
  }
  EXPECT_EQ(moves, 2u);
  EXPECT_EQ(closes, 2u);
  EXPECT_EQ(e[n - 1].verb, u32{kPathClose});
  // The outline is in ems: 'O' fits in one.
  f32 bounds[4];
  path.GetBounds(bounds);
  EXPECT_GT(bounds[2], 0.5f);
  EXPECT_LT(bounds[2], 6.0f);
  path.Release();

  CVL_Path empty;
  EXPECT_FALSE(face->GetGlyphOutline(1, empty));  // no path to append to
  path.Create();
  EXPECT_FALSE(face->GetGlyphOutline(100000, path));
  EXPECT_EQ(path.GetEntryCount(), 0u);
  path.Release();
}

// Outlines, advances and pixel sizes all move FreeType's glyph slot: taken
// from several threads at once, each must still see its own glyph.
TEST(GlyphOutlines, OtherThreadsUsingTheFaceDoNotDisturbThem) {
  FontFileFixture file(ExpectedFont("DejaVuSans")["path"]);
  IVL_FontFaceDelegate* face = file.Face();
  const u32 at = ExpectedFont("DejaVuSans")["codes"]["@"];
  auto outline = [&](u32 glyph) {
    CVL_Path path;
    path.Create();
    face->GetGlyphOutline(glyph, path);
    std::vector<PathPoint> entries(path.GetEntries(), path.GetEntries() + path.GetEntryCount());
    path.Release();
    return entries;
  };
  const std::vector<PathPoint> reference = outline(at);
  std::atomic<bool> started{false}, done{false};
  std::thread other([&] {
    for (u32 round = 0; !done; ++round) {
      face->GetHorizontalAdvance(round % 3000 + 1);
      face->SetPixelSize(7 + round % 50);
      face->UseCharCode(0x100 + round % 200, round & 1, nullptr);
      face->GetVerticalAdvance(round % 500 + 1);
      started = true;
    }
  });
  while (!started) std::this_thread::yield();
  u32 differing = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::vector<PathPoint> got = outline(at);
    if (got.size() != reference.size() || !std::equal(got.begin(), got.end(), reference.begin(),
                                                      [](const PathPoint& a, const PathPoint& b) {
                                                        return a.x == b.x && a.y == b.y &&
                                                               a.verb == b.verb;
                                                      }))
      ++differing;
  }
  done = true;
  other.join();
  EXPECT_EQ(differing, 0u);
}

// --- A page of text drawn as outlines -------------------------------------------------------

struct TextRun {
  const char* key;
  std::u16string text;
  f32 x, baseline;  // PDF coordinates, points (= pixels at 72 dpi)
};

constexpr f32 kSize = 40;
constexpr int kWidth = 480, kHeight = 150;

// The gray coverage (0-255) FreeType renders for the runs, each glyph at its
// unscaled advance from the last, positioned to 1/64 pixel.
std::vector<u8> FreeTypeRendering(const std::vector<TextRun>& runs) {
  std::vector<u8> image(kWidth * kHeight, 0);
  for (const TextRun& run : runs) {
    const nlohmann::json& expected = ExpectedFont(run.key);
    const std::string bytes = ztp_test::ReadFileBytes(expected["path"]);
    ztp_test::DirectFace face(bytes, expected["index"]);
    EXPECT_EQ(FT_Set_Pixel_Sizes(face.get(), 0, static_cast<FT_UInt>(kSize)), 0);
    const int row = kHeight - static_cast<int>(run.baseline);
    f32 x = run.x;
    for (const char16_t c : run.text) {
      const FT_UInt glyph = FT_Get_Char_Index(face.get(), c);
      FT_Load_Glyph(face.get(), glyph, FT_LOAD_NO_SCALE);
      const f32 advance = face->glyph->metrics.horiAdvance * kSize / face->units_per_EM;
      const int left = static_cast<int>(std::floor(x));
      FT_Vector delta = {static_cast<FT_Pos>(std::lround((x - left) * 64)), 0};
      FT_Set_Transform(face.get(), nullptr, &delta);
      EXPECT_EQ(FT_Load_Glyph(face.get(), glyph, FT_LOAD_RENDER | FT_LOAD_NO_HINTING), 0);
      const FT_Bitmap& bitmap = face->glyph->bitmap;
      for (unsigned by = 0; by < bitmap.rows; ++by)
        for (unsigned bx = 0; bx < bitmap.width; ++bx) {
          const int px = left + face->glyph->bitmap_left + static_cast<int>(bx);
          const int py = row - face->glyph->bitmap_top + static_cast<int>(by);
          if (px < 0 || py < 0 || px >= kWidth || py >= kHeight) continue;
          u8& dst = image[py * kWidth + px];
          dst = std::max(dst, bitmap.buffer[by * bitmap.pitch + bx]);
        }
      x += advance;
    }
  }
  return image;
}

class OutlinePage : public ztp_test::CanvasTest {};

TEST_F(OutlinePage, RendersAsFreeTypeRendersTheSameRuns) {
  ztp_test::TempDir dir;
  const std::string pdf = dir.File("outlines.pdf");
  Open(72, 0, pdf);
  CVL_PDFPageEx_Data* page = nullptr;
  CVL_PDFCanvasDelegate* canvas = AddPage(kWidth, kHeight, &page);
  ASSERT_NE(canvas, nullptr);
  IVL_PaintDelegate* paint = nullptr;
  canvas->GetPaint(&paint);
  paint->SetRGBColor(0x000000, 2);
  paint->SetPaintMode(2);

  const std::vector<TextRun> runs = {
      {"DejaVuSans", u"Hamburgefonts", 12, 95},
      {"Noto0", u"\u6f22\u5b57\u304b\u306a\u3001\u30c6\u30b9\u30c8", 12, 30}};
  for (const TextRun& run : runs) {
    FontFileFixture file(ExpectedFont(run.key)["path"]);
    IVL_FontFaceDelegate* face = file.Face(ExpectedFont(run.key)["index"]);
    f32 x = run.x;
    for (const char16_t c : run.text) {
      const u32 glyph = face->UseCharCode(c, 0, nullptr);
      ASSERT_GT(glyph, 0u);
      CVL_Path path;
      path.Create();
      ASSERT_TRUE(face->GetGlyphOutline(glyph, path));
      const CVL_Matrix placement = {kSize, 0, 0, kSize, x, run.baseline};
      canvas->DrawPath(path, &placement, -1);
      path.Release();
      x += static_cast<f32>(face->GetHorizontalAdvance(glyph)) * kSize / face->GetUnitsPerEm();
    }
  }
  ASSERT_TRUE(EndPage(page));
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(ztp_test::QpdfClean(pdf));

  const ztp_test::Raster raster = ztp_test::RenderPage(pdf, 1, dir.File("page"));
  ASSERT_EQ(raster.width, kWidth);
  ASSERT_EQ(raster.height, kHeight);
  const std::vector<u8> reference = FreeTypeRendering(runs);
  // Ink where a renderer covers more than half a pixel: the two masks
  // nearly agree, and the ink is all in the same places.
  u32 both = 0, either = 0, popplerInk = 0, freetypeInk = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const bool poppler = raster.At(x, y)[1] < 128;
      const bool freetype = reference[y * kWidth + x] >= 128;
      both += poppler && freetype;
      either += poppler || freetype;
      popplerInk += poppler;
      freetypeInk += freetype;
    }
  EXPECT_GT(freetypeInk, 2000u);
  EXPECT_GT(static_cast<double>(both) / either, 0.95) << popplerInk << " against " << freetypeInk;
}

}  // namespace
