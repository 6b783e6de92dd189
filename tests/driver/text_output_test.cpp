// Text records onto PDF pages through the output layer, checked with the
// readers: the font cache (one font file per program, known by its bytes),
// the embedding decision, glyphs where GDI put them at every angle and
// scale, the runs of a vertical face, the code choice of symbol fonts, and
// text that comes back (CID-keyed glyph runs, a character beyond the BMP).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/ddi_text.h"
#include "driver/output_emitters.h"
#include "driver/pdf_output.h"
#include "pdfwriter/md5.h"
#include "pdfwriter/pdf_utils.h"
#include "tests/driver/gdi_text_run.h"
#include "tests/support/font_render.h"
#include "tests/support/pdf_check.h"
#include "tests/support/system_fonts.h"
#include "tests/support/temp_dir.h"

namespace {

using ztp_test::FaceNames;
using ztp_test::FontTransform;
using ztp_test::GdiRun;
using ztp_test::Quote;
using ztp_test::ReadFileBytes;
using ztp_test::RunCommand;

using ztp_test::kDejaVuSansPath;
const FaceNames kDejaVuNames{u"DejaVu Sans", u"Book", u"DejaVu Sans", u"DejaVu Sans"};

std::string Fixture(const std::string& name) { return std::string(ZTP_FONT_FIXTURES) + "/" + name; }

// The text of a page's content stream.
std::string PageContent(const std::string& pdf, int page) {
  return RunCommand("mutool show " + Quote(pdf) + " pages/" + std::to_string(page) + "/Contents 2>/dev/null").output;
}

// The hexadecimal codes of the strings of a content stream (as mutool shows
// it), in order, each of four digits, joined by spaces.
std::string HexCodes(const std::string& content) {
  std::string out;
  const size_t stream = content.find("stream");
  for (size_t at = content.find('<', stream); stream != std::string::npos && at != std::string::npos;
       at = content.find('<', at + 1)) {
    const size_t end = content.find('>', at);
    std::string digits;
    for (size_t i = at + 1; i < end; ++i)
      if (std::isxdigit(static_cast<unsigned char>(content[i]))) digits += content[i];
    for (size_t i = 0; i + 4 <= digits.size(); i += 4) out += (out.empty() ? "" : " ") + digits.substr(i, 4);
  }
  return out;
}

// The resource name of a font object.
std::string ResourceName(unsigned object) { return "FT" + std::to_string(object); }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class TextOutput : public ::testing::Test {
 protected:
  void TearDown() override {
    if (document_) DiscardOutputDocument(document_);
  }

  void Open(u32 dpi = 600, u32 flags = 0) {
    dpi_ = dpi;
    path_ = dir_.File("text" + std::to_string(++documents_) + ".pdf");
    const std::u16string path(path_.begin(), path_.end());
    document_ = CreateOutputDocument(path.c_str(), dpi, flags);
    ASSERT_NE(document_, nullptr);
  }
  // A new page of A4 (the one before ended).
  PdfOutputCanvas* NewPage() {
    if (page_) EndOutputPage(page_);
    page_ = GetOutputPage(document_, AddOutputPage(document_, 595, 842));
    return canvas_ = GetOutputCanvas(page_);
  }
  // The run drawn as DrvTextOut records it.
  bool Draw(GdiRun& run, u32 embedMode = 0) {
    FontEmbedPolicy policy;
    policy.mode = embedMode;
    TextRecord record;
    return TranslateTextOut(run.strobj(), run.fontobj(), nullptr, &run.foreground.bo, &policy, &record) &&
           DrawOutputText(canvas_, &record);
  }
  bool Finish() {
    if (page_) EndOutputPage(page_);
    page_ = nullptr;
    const bool closed = CloseOutputDocument(document_);
    document_ = nullptr;
    return closed;
  }

  // A run of text of a font at size points, from the origin (device
  // pixels), turned and stretched: positions as the engine lays them out
  // from the advances, rounded to pixels.
  struct Layout {
    std::vector<POINTL> positions;
    std::vector<unsigned> glyphs;
  };
  Layout LayOut(const std::string& program, long face, const std::u32string& text, double size, POINTL origin,
                double angle = 0, double widthScale = 1) {
    Layout out;
    out.glyphs = ztp_test::GlyphsOfText(program, face, text);
    const auto advances = ztp_test::GlyphAdvances(program, face, out.glyphs);
    const double s = size * dpi_ / 72.0 / ztp_test::OpenFace(program, face).unitsPerEm * widthScale;
    const double a = angle * M_PI / 180;
    double advance = 0;
    for (long adv : advances) {
      out.positions.push_back({static_cast<LONG>(std::lround(origin.x + advance * std::cos(a))),
                               static_cast<LONG>(std::lround(origin.y - advance * std::sin(a)))});
      advance += adv * s;
    }
    return out;
  }
  // Page coordinates (points, y up) of a device position.
  std::pair<double, double> OnPage(const POINTL& p) const {
    return {p.x * 72.0 / dpi_, 842 - p.y * 72.0 / dpi_};
  }

  ztp_test::TempDir dir_;
  std::string path_;
  int documents_ = 0;
  u32 dpi_ = 600;
  PdfOutputDocument* document_ = nullptr;
  PdfOutputPage* page_ = nullptr;
  PdfOutputCanvas* canvas_ = nullptr;
};

// Two programs that differ only in their last bytes, with one size, the
// same names and the same 32-bit key (HashBytes of the MD5 digest), found
// by trying suffixes until two keys meet.
std::pair<std::string, std::string> ProgramsWithOneKey(const std::string& base) {
  Md5Context* prefix = Md5Create();
  Md5Update(prefix, reinterpret_cast<const u8*>(base.data()), static_cast<u32>(base.size()));
  std::unordered_map<u32, u32> seen;
  std::pair<std::string, std::string> found;
  for (u32 i = 0;; ++i) {
    Md5Context* context = Md5Create();
    *context = *prefix;
    Md5Update(context, reinterpret_cast<const u8*>(&i), sizeof i);
    u8 digest[16];
    Md5Final(context, digest);
    const auto [at, fresh] = seen.emplace(HashBytes(digest, 16), i);
    if (fresh) continue;
    const u32 other = at->second;
    found = {base + std::string(reinterpret_cast<const char*>(&other), 4),
             base + std::string(reinterpret_cast<const char*>(&i), 4)};
    break;
  }
  u8 unused[16];
  Md5Final(prefix, unused);
  return found;
}

TEST_F(TextOutput, EachProgramHasOneFontFileKnownByItsBytes) {
  const auto [first, second] = ProgramsWithOneKey(ReadFileBytes(Fixture("fstype_0000.ttf")));
  ASSERT_NE(first, second);
  ASSERT_EQ(first.size(), second.size());
  Open();
  auto run = [&](const std::string& program, i32 y) {
    auto gdi = std::make_unique<GdiRun>(std::vector<POINTL>{{600, y}, {700, y}}, u"AB",
                                        FontTransform(100, 2048), 2048, kDejaVuNames);
    gdi->SetProgram(program);
    return gdi;
  };
  auto a = run(first, 1000), b = run(second, 2000), a2 = run(first, 3000);
  NewPage();
  FontCache* cache = document_->GetFontCache();
  ASSERT_TRUE(Draw(*a));
  ASSERT_TRUE(Draw(*a));  // the canvas's last font
  EXPECT_EQ(cache->GetDigestCount(), 1u);
  ASSERT_TRUE(Draw(*b));  // the same names and size, other bytes
  ASSERT_TRUE(Draw(*a2));  // the first program again, at another address
  EXPECT_EQ(cache->GetFileCount(), 2u);
  EXPECT_EQ(cache->GetDigestCount(), 2u);
  // The next page finds both by name and size, with no digest.
  NewPage();
  ASSERT_TRUE(Draw(*b));
  ASSERT_TRUE(Draw(*a));
  EXPECT_EQ(cache->GetFileCount(), 2u);
  EXPECT_EQ(cache->GetDigestCount(), 2u);
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(ztp_test::ReadersAccept(path_));
  const auto fonts = ztp_test::ListFonts(path_);
  ASSERT_EQ(fonts.size(), 2u);
  EXPECT_NE(fonts[0].name, fonts[1].name);
  // Each page's text is drawn in both fonts.
  for (int page : {1, 2}) {
    const std::string content = PageContent(path_, page);
    EXPECT_NE(content.find("/" + ResourceName(fonts[0].object) + " "), std::string::npos) << content;
    EXPECT_NE(content.find("/" + ResourceName(fonts[1].object) + " "), std::string::npos) << content;
  }
}

// Whether a face is embedded is decided once, by its licence and format,
// the same way for a face found by name and for face 0 of a program without
// a face of the run's name; a face that cannot be embedded is listed once.
TEST_F(TextOutput, TheEmbeddingDecisionIsTheFacesOwn) {
  const struct {
    const char* fixture;
    std::u16string face;
    u32 policy;  // FontEmbedPolicy mode
    bool embedded;
    std::vector<std::u16string> listed;
  } cases[] = {
      {"fstype_0002.ttf", u"DejaVu Sans", 0, false, {u"DejaVu Sans"}},
      {"fstype_0002.ttf", u"No Such Face", 0, false, {u"No Such Face"}},
      {"fstype_0008.ttf", u"DejaVu Sans", 0, true, {}},
      {"fstype_0008.ttf", u"No Such Face", 0, true, {}},
      {"tiny.bdf", u"Tiny", 0, false, {u"Tiny"}},
      {"fstype_0000.ttf", u"DejaVu Sans", 1, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + std::string(c.face.begin(), c.face.end()));
    Open();
    FaceNames names = kDejaVuNames;
    names.face = c.face;
    GdiRun gdi({{600, 1000}, {700, 1000}}, u"AB", FontTransform(100, 2048), 2048, names);
    gdi.SetProgram(ReadFileBytes(Fixture(c.fixture)));
    NewPage();
    ASSERT_TRUE(Draw(gdi, c.policy));
    ASSERT_TRUE(Draw(gdi, c.policy));
    NewPage();
    ASSERT_TRUE(Draw(gdi, c.policy));
    std::vector<std::u16string> listed;
    GetUnembeddedFonts(document_, &listed);
    EXPECT_EQ(listed, c.listed);
    ASSERT_TRUE(Finish());
    EXPECT_TRUE(ztp_test::QpdfClean(path_));
    EXPECT_TRUE(ztp_test::DanglingReferences(path_).empty());
    const auto fonts = ztp_test::ListFonts(path_);
    ASSERT_EQ(fonts.size(), 1u);
    // A face that is not embedded is drawn from its outlines; its font holds
    // the characters over a program without glyphs, never a subset. A face
    // without outlines is left to the reader's fonts.
    const bool bitmap = std::string(c.fixture) == "tiny.bdf";
    EXPECT_EQ(fonts[0].subset, c.embedded);
    EXPECT_EQ(fonts[0].embedded, !bitmap);
  }
}

// A run whose font program is missing, or one of which no face opens, is
// not drawn, and nothing of it stays in the cache or the file; that holds
// too for a broken program with the names and size of a font already drawn
// (neither the canvas's last font nor the lookup by name takes it).
TEST_F(TextOutput, RunsWithoutAFontThatOpensAreNotDrawn) {
  const std::string good = ReadFileBytes(Fixture("fstype_0000.ttf"));
  const std::string broken = [&] {
    std::string bytes = good;
    std::fill(bytes.begin(), bytes.begin() + 64, '\0');  // the table directory
    return bytes;
  }();
  Open();
  NewPage();
  FontCache* cache = document_->GetFontCache();
  GdiRun gdi({{600, 1000}, {700, 1000}}, u"AB", FontTransform(100, 2048), 2048, kDejaVuNames);
  for (const std::string* program : {&broken, &good, &broken}) {
    gdi.SetProgram(*program);
    EXPECT_EQ(Draw(gdi), program == &good);
  }
  gdi.SetProgram("");
  EXPECT_FALSE(Draw(gdi));
  NewPage();
  gdi.SetProgram(broken);
  EXPECT_FALSE(Draw(gdi));
  EXPECT_EQ(cache->GetFileCount(), 1u);
  std::vector<std::u16string> listed;
  GetUnembeddedFonts(document_, &listed);
  EXPECT_TRUE(listed.empty());
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(ztp_test::ReadersAccept(path_));
  EXPECT_EQ(ztp_test::ListFonts(path_).size(), 1u);
  EXPECT_EQ(Count(PageContent(path_, 1), "BT"), 1u);
  EXPECT_EQ(Count(PageContent(path_, 2), "BT"), 0u);
}

// Every glyph's origin, as MuPDF reads it, is where GDI put the glyph: level
// and turned text stand within half a device pixel of GDI's positions (their
// own precision) along both axes of the page, the pen moved along the
// baseline by the font's widths.
TEST_F(TextOutput, GlyphsStandWhereGdiPutThem) {
  const std::string program = ReadFileBytes(kDejaVuSansPath);
  const struct {
    const char* name;
    double angle, widthScale;
    bool bold, italic;
    u32 flags;  // the output document's: 1 top-down pages
    bool glyphIndex = false;
  } cases[] = {
      {"level", 0, 1, false, false, 0},        {"30 degrees", 30, 1, false, false, 0},
      {"45.4 degrees", 45.4, 1, false, false, 0}, {"up the page", 90, 1, false, false, 0},
      {"upside down", 180, 1, false, false, 0}, {"0.2 degrees", 0.2, 1, false, false, 0},
      {"twice as wide", 0, 2, false, false, 0}, {"half as wide at 20 degrees", 20, 0.5, false, false, 0},
      {"bold and italic at 10 degrees", 10, 1, true, true, 0},
      {"top-down pages at 45.4 degrees", 45.4, 1, false, false, 1},
      {"top-down pages twice as wide", 0, 2, false, false, 1},
      {"a level glyph run", 0, 1, false, false, 0, true},
      {"a glyph run at 30 degrees", 30, 1, false, false, 0, true},
  };
  const std::u32string text = U"Glyphs_where_GDI_put_them";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(600, c.flags);
    NewPage();
    const POINTL origin{c.angle == 180 ? 4200 : 700, 3500};
    const Layout layout = LayOut(program, 0, text, 16, origin, c.angle, c.widthScale);
    const std::u16string units = c.glyphIndex ? std::u16string(layout.glyphs.begin(), layout.glyphs.end())
                                              : std::u16string(text.begin(), text.end());
    GdiRun gdi(layout.positions, units, FontTransform(16 * 600 / 72.0, 2048, c.angle, c.widthScale), 2048,
               kDejaVuNames);
    gdi.SetProgram(program);
    if (c.glyphIndex) gdi.SetGlyphIndexText();
    if (c.bold) gdi.font.fo.flFontType |= FO_SIM_BOLD;
    if (c.italic) gdi.font.fo.flFontType |= FO_SIM_ITALIC;
    ASSERT_TRUE(Draw(gdi));
    ASSERT_TRUE(Finish());
    EXPECT_TRUE(ztp_test::QpdfClean(path_));
    const auto chars = ztp_test::PlacedChars(path_);
    ASSERT_EQ(chars.size(), text.size());
    const double tolerance = 0.5 * 72 / 600 + 0.005;
    for (size_t i = 0; i < text.size(); ++i) {
      const auto [x, y] = OnPage(layout.positions[i]);
      EXPECT_EQ(chars[i].c, text[i]) << i;
      EXPECT_NEAR(chars[i].x, x, tolerance) << i;
      EXPECT_NEAR(chars[i].y, y, tolerance) << i;
    }
  }
}

// A turned run is written along its own baseline as a level one is (TJ
// strings, a new line only where GDI's rounding leaves no line within half a
// pixel of every glyph), so that readers find its words whole.
TEST_F(TextOutput, ATurnedRunsWordsComeBackWhole) {
  const std::string program = ReadFileBytes(kDejaVuSansPath);
  const std::u32string text = U"rotated 30 degrees";
  const struct {
    const char* name;
    double angle;
    u32 flags;
    bool glyphIndex;
  } cases[] = {{"text", 30, 0, false}, {"glyphs", 30, 0, true}, {"-20 degrees", -20, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(600, c.flags);
    NewPage();
    const Layout layout = LayOut(program, 0, text, 16, {700, 3500}, c.angle);
    const std::u16string units = c.glyphIndex ? std::u16string(layout.glyphs.begin(), layout.glyphs.end())
                                              : std::u16string(text.begin(), text.end());
    GdiRun gdi(layout.positions, units, FontTransform(16 * 600 / 72.0, 2048, c.angle), 2048, kDejaVuNames);
    gdi.SetProgram(program);
    if (c.glyphIndex) gdi.SetGlyphIndexText();
    ASSERT_TRUE(Draw(gdi));
    ASSERT_TRUE(Finish());
    EXPECT_TRUE(ztp_test::ReadersAccept(path_));
    EXPECT_EQ(ztp_test::ExtractRawText(path_), "rotated 30 degrees\n\f");
    // No glyph of its own move.
    EXPECT_EQ(Count(PageContent(path_, 1), "TD"), 0u) << PageContent(path_, 1);
  }
}

// A vertical face's run is cut where its codes change between Latin and the
// rest: the Latin stretches turned along the baseline (down the page here),
// the rest upright in vertical writing, hanging from the middle of the em.
TEST_F(TextOutput, AVerticalFaceDrawsItsLatinAlongTheBaseline) {
  const std::string program = ReadFileBytes(Fixture("noto_small.otf"));
  Open(144);
  NewPage();
  const std::u32string text = U"AA\u6f22\u5b57AA";
  const double em = 40 * 144 / 72.0;
  const Layout layout = LayOut(program, 0, text, 40, {300, 200}, 270);
  GdiRun gdi(layout.positions, std::u16string(text.begin(), text.end()), FontTransform(em, 1000, 270), 1000,
             {u"Noto Sans CJK JP", u"Regular", u"Noto Sans CJK JP", u"Noto Sans CJK JP"});
  gdi.SetProgram(program);
  gdi.font.fo.flFontType |= FO_VERT_FACE;
  gdi.Ifi()->fwdWinDescender = 288;
  ASSERT_TRUE(Draw(gdi));
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(ztp_test::ReadersAccept(path_));
  const std::string content = PageContent(path_, 1);
  // The three pieces of the run (Latin, CJK, Latin) continue one text object.
  EXPECT_EQ(Count(content, "BT"), 1u) << content;
  const auto fonts = ztp_test::ListFonts(path_);
  ASSERT_EQ(fonts.size(), 2u);
  EXPECT_EQ(fonts[0].encoding == "Identity-V" || fonts[1].encoding == "Identity-V", true);
  // Readers give vertical writing a line a glyph.
  EXPECT_EQ(ztp_test::ExtractRawText(path_), "AA\n\u6f22\n\u5b57\nAA\n\f");

  // The Latin glyphs stand at their positions (within half a device pixel),
  // turned down the page.
  const double halfPixel = 0.5 * 72 / 144 + 0.005;
  const auto chars = ztp_test::PlacedChars(path_);
  for (const auto& ch : chars) {
    if (ch.c != U'A') continue;
    bool atAPosition = false;
    for (size_t i : {0, 1, 4, 5}) {
      const auto [x, y] = OnPage(layout.positions[i]);
      atAPosition = atAPosition || (std::fabs(ch.x - x) <= halfPixel && std::fabs(ch.y - y) <= halfPixel);
    }
    EXPECT_TRUE(atAPosition) << ch.x << " " << ch.y;
  }
  // The ideographs are upright, each in its own em along the baseline,
  // centred half an em beyond the descent line.
  const auto page = ztp_test::RenderPage(path_, 1, dir_.File("vertical"), ztp_test::Renderer::kPoppler, 144);
  const double centre = 300 + em / 2 - em * 0.288;
  for (size_t i : {2, 3}) {
    const int top = layout.positions[i].y;
    const auto box = ztp_test::InkBox(page, 250, top, 400, top + static_cast<int>(em));
    ASSERT_GT(box[2], box[0]) << i;
    EXPECT_NEAR((box[0] + box[2]) / 2.0, centre, 2.5) << i;
    EXPECT_GT(box[3] - box[1], em * 0.7) << i;  // upright: as tall as an ideograph
  }
}

// A face whose only charmaps are Apple Roman and a symbol one draws each
// code through the charmap that has it, whichever the code before used.
TEST_F(TextOutput, SymbolFacesLookEachCodeUpInItsOwnCharmap) {
  Open(72);
  NewPage();
  std::vector<POINTL> positions;
  for (i32 i = 0; i < 5; ++i) positions.push_back({20 + 40 * i, 100});
  GdiRun gdi(positions, u"A\uF041B\uF042A", FontTransform(30, 2048), 2048, kDejaVuNames);
  gdi.SetProgram(ReadFileBytes(Fixture("symbol.ttf")));
  ASSERT_TRUE(Draw(gdi));
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(ztp_test::ReadersAccept(path_));
  // Glyphs 1 (A) and 2 (B) by Apple Roman, 4 (Z) and 3 (Y) by the symbol
  // charmap.
  const std::string content = PageContent(path_, 1);
  EXPECT_EQ(HexCodes(content), "0001 0004 0002 0003 0001") << content;
}

// Glyph runs of a CID-keyed face go by the face's glyph ids, and a
// character beyond the BMP (two units, the second placed with no advance,
// as GDI gives it) comes back as itself.
TEST_F(TextOutput, GlyphRunsAndCharactersBeyondTheBmpComeBack) {
  const std::string program = ReadFileBytes(Fixture("noto_small.otf"));
  const FaceNames noto{u"Noto Sans CJK JP", u"Regular", u"Noto Sans CJK JP", u"Noto Sans CJK JP"};
  Open(72);
  NewPage();
  const Layout ideographs = LayOut(program, 0, U"\u6f22\u5b57", 30, {20, 100});
  std::u16string glyphs(ideographs.glyphs.begin(), ideographs.glyphs.end());
  GdiRun run(ideographs.positions, glyphs, FontTransform(30, 1000), 1000, noto);
  run.SetProgram(program);
  run.SetGlyphIndexText();
  ASSERT_TRUE(Draw(run));
  const Layout wide = LayOut(program, 0, U"A\U00020B9FA", 30, {20, 200});
  std::vector<POINTL> units = wide.positions;
  units.insert(units.begin() + 2, units[2]);  // the low surrogate's place
  GdiRun text(units, u"A\U00020B9FA", FontTransform(30, 1000), 1000, noto);
  text.SetProgram(program);
  ASSERT_TRUE(Draw(text));
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(ztp_test::ReadersAccept(path_));
  const std::string extracted = ztp_test::ExtractRawText(path_);
  EXPECT_NE(extracted.find("\u6f22\u5b57"), std::string::npos) << extracted;
  EXPECT_NE(extracted.find("A\U00020B9FA"), std::string::npos) << extracted;
  // The character after the pair stands at its own position (within half
  // a device pixel).
  const auto chars = ztp_test::PlacedChars(path_);
  ASSERT_EQ(chars.size(), 5u);
  const auto [x, y] = OnPage(wide.positions[2]);
  EXPECT_NEAR(chars[4].x, x, 0.5);
  EXPECT_NEAR(chars[4].y, y, 0.5);
}

}  // namespace
