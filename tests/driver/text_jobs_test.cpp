// Print jobs of text through the driver: the text example through the print
// command, runs of every kind drawn as FreeType draws them, and the
// end-of-document report of fonts that were not embedded.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "driver/ddi_entries.h"
#include "driver/host_services.h"
#include "tests/driver/gdi_text_run.h"
#include "tests/driver/test_device.h"
#include "tests/support/font_render.h"
#include "tests/support/pdf_check.h"
#include "tests/support/system_fonts.h"
#include "tests/support/temp_dir.h"
#include "text/text_conv.h"

namespace {

using ztp_test::Quote;
using ztp_test::ReadFileBytes;
using ztp_test::RunCommand;
using ztp_test::TempDir;

using ztp_test::kDejaVuSansPath;
using ztp_test::kDejaVuMonoPath;
using ztp_test::kDroidPath;
using ztp_test::kNotoCjkPath;

ztp_test::CommandResult Print(const std::string& job, const std::string& pdf) {
  return RunCommand("timeout 60 " + Quote(ZTP_PRINT_COMMAND) + " --driver " + Quote(ZTP_DRIVER_MODULE) + " " +
                    Quote(job) + " -o " + Quote(pdf) + " 2>&1");
}

// Prints a job of the pages (a JSON list's items) with the devmode (a JSON
// object) into dir; the PDF's path.
std::string PrintPages(const TempDir& dir, const std::string& name, const std::string& devmode,
                       const std::string& pages) {
  const std::string job = dir.File(name + ".json"), pdf = dir.File(name + ".pdf");
  ztp_test::WriteFileBytes(job, R"({"devmode": )" + devmode + R"(, "pages": [)" + pages + "]}");
  const auto r = Print(job, pdf);
  EXPECT_EQ(r.status, 0) << r.output;
  return pdf;
}

std::string Utf8(const std::u32string& text) {
  std::string out(text.size() * 4, '\0');
  char* cursor = out.data();
  for (char32_t c : text) EncodeUtf8Char(c, cursor);
  out.resize(cursor - out.data());
  return out;
}

TEST(TextJobs, TheTextExampleComesBackAsTextInEmbeddedSubsets) {
  TempDir dir;
  const std::string pdf = dir.File("text.pdf");
  const auto r = Print(std::string(ZTP_SOURCE_DIR) + "/examples/text.json", pdf);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(ztp_test::ReadersAccept(pdf));
  // Rotated lines come back cut into words or characters: spaces and line
  // ends are left out of the comparison.
  const auto squeeze = [](std::string text) {
    std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
    return text;
  };
  const std::string text = squeeze(ztp_test::ExtractRawText(pdf));
  for (const char* line : {"Latin: the quick brown fox jumps over the lazy dog", "Fixed pitch: 0123456789 ABCDEF",
                           "中文文本，汉字测试", "CFF CJK: 日本語のテキスト 𠮟る", "On an opaque yellow background",
                           "Glyphs", "Rotated by 30 degrees", "At 45.4 degrees", "Up the page", "Upside down",
                           "Twice as wide", "Simulated bold", "Simulated italic", "Bold and italic, rotated"}) {
    EXPECT_NE(text.find(squeeze(line)), std::string::npos) << line << "\n" << text;
  }
  for (const char* glyph : {"縦", "ラ", "ー", "竖", "测"}) {
    EXPECT_NE(text.find(glyph), std::string::npos) << glyph;
  }
  // The opaque run's background, above its glyphs and below the baseline.
  const auto page = ztp_test::RenderPage(pdf, 1, dir.File("page"));
  ztp_test::ExpectPixel(page, 62, 256, 0xFF, 0xF0, 0x80);
  ztp_test::ExpectPixel(page, 62, 272, 0xFF, 0xF0, 0x80);
  ztp_test::ExpectPixel(page, 62, 250, 0xFF, 0xFF, 0xFF);
  const auto fonts = ztp_test::ListFonts(pdf);
  EXPECT_EQ(fonts.size(), 7u);  // five faces, two of them also in vertical writing
  for (const auto& font : fonts) {
    SCOPED_TRACE(font.name);
    EXPECT_TRUE(font.embedded && font.subset && font.unicode);
  }
}

// Each run of a job, rendered by MuPDF, covers the pixels FreeType covers
// when it draws the same glyphs where the job lays them out.
TEST(TextJobs, RunsLookAsFreeTypeDrawsThem) {
  struct Run {
    const char* name;
    std::string font;
    int face;
    std::u32string text;
    double angle = 0, widthScale = 1;
    bool italic = false, glyphIndex = false;
  };
  const Run runs[] = {
      {"Latin", kDejaVuSansPath, 0, U"Quick brown fox"},
      {"at 30 degrees", kDejaVuSansPath, 0, U"Quick brown fox", 30},
      {"at 45.4 degrees", kDejaVuSansPath, 0, U"Quick brown fox", 45.4},
      {"twice as wide", kDejaVuSansPath, 0, U"Quick fox", 0, 2},
      {"italic", kDejaVuSansPath, 0, U"Quick brown fox", 0, 1, true},
      {"fixed pitch", kDejaVuMonoPath, 0, U"Fixed 0123"},
      {"TrueType CJK", kDroidPath, 0, U"中文文本汉字"},
      {"CFF CJK in a collection", kNotoCjkPath, 2, U"日本語のテキスト"},
      {"a CID-keyed glyph run", kNotoCjkPath, 0, U"漢字テスト", 0, 1, false, true},
  };
  // 144 dpi: 1 pt is 2 px; the pages are 200 x 80 mm.
  const double dpi = 144, size = 20;
  std::string pages;
  std::vector<std::vector<std::pair<double, double>>> origins;
  std::vector<std::vector<unsigned>> glyphs;
  for (const Run& run : runs) {
    const std::string program = ReadFileBytes(run.font);
    glyphs.push_back(ztp_test::GlyphsOfText(program, run.face, run.text));
    const auto advances = ztp_test::GlyphAdvances(program, run.face, glyphs.back());
    const double s = size * dpi / 72 / ztp_test::OpenFace(program, run.face).unitsPerEm * run.widthScale;
    const double a = run.angle * M_PI / 180, x0 = 40 * 2, y0 = 160 * 2;
    std::vector<std::pair<double, double>> at;
    double advance = 0;
    // The engine's layout: a fixed-pitch run steps by whole pixels.
    const bool fixedPitch = run.font == kDejaVuMonoPath;
    for (size_t i = 0; i < advances.size(); ++i) {
      const double step = fixedPitch ? i * std::round(advances[0] * s) : advance;
      at.push_back({std::round(x0 + step * std::cos(a)), std::round(y0 - step * std::sin(a))});
      advance += advances[i] * s;
    }
    origins.push_back(at);
    std::string op = R"({"op": "text", "font": ")" + run.font + R"(", "face": )" + std::to_string(run.face) +
                     R"(, "size": 20, "x": 40, "y": 160, "angle": )" + std::to_string(run.angle) +
                     R"(, "width_scale": )" + std::to_string(run.widthScale) +
                     (run.italic ? R"(, "italic": true)" : "");
    if (run.glyphIndex) {
      op += R"(, "glyphs": [)";
      for (size_t i = 0; i < glyphs.back().size(); ++i) op += (i ? ", " : "") + std::to_string(glyphs.back()[i]);
      op += "]}";
    } else {
      op += R"(, "text": ")" + Utf8(run.text) + "\"}";
    }
    pages += (pages.empty() ? "" : ",") + std::string(R"({"ops": [)") + op + "]}";
  }
  TempDir dir;
  const std::string job = dir.File("runs.json"), pdf = dir.File("runs.pdf");
  ztp_test::WriteFileBytes(job, R"({"devmode": {"paper_mm": [200, 80], "resolution": 144}, "pages": [)" + pages +
                                    "]}");
  const auto r = Print(job, pdf);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(ztp_test::ReadersAccept(pdf));
  // MuPDF draws glyphs as FreeType does (poppler's rotated glyphs differ
  // from FreeType's by a pixel here and there).
  for (size_t i = 0; i < std::size(runs); ++i) {
    const Run& run = runs[i];
    SCOPED_TRACE(run.name);
    const auto page = ztp_test::RenderPage(pdf, static_cast<int>(i) + 1, dir.File("page"), ztp_test::Renderer::kMuPdf,
                                           static_cast<int>(dpi));
    const int width = page.width, height = page.height;
    ASSERT_GT(width, 0);
    ztp_test::RunPlacement placement;
    placement.pixelSize = size * dpi / 72;
    placement.angleDegrees = run.angle;
    placement.widthScale = run.widthScale;
    placement.slant = run.italic ? std::tan(0.3142) : 0;
    const std::string expected = ztp_test::RenderRun(ReadFileBytes(run.font), run.face, glyphs[i], origins[i],
                                                     placement, width, height);
    size_t both = 0, either = 0;
    for (int p = 0; p < width * height; ++p) {
      const bool ink = page.At(p % width, p / width)[0] < 128;
      const bool freetype = static_cast<unsigned char>(expected[p]) >= 128;
      both += ink && freetype;
      either += ink || freetype;
    }
    ASSERT_GT(either, 200u);
    EXPECT_GT(static_cast<double>(both) / either, 0.85) << both << " of " << either;
  }
}

// An opaque background in a hatch brush is painted with the brush: its
// lines and its background colour, under the glyphs, which stay text.
TEST(TextJobs, AnOpaqueBackgroundTakesItsBrush) {
  TempDir dir;
  const std::string job = dir.File("hatched.json"), pdf = dir.File("hatched.pdf");
  ztp_test::WriteFileBytes(job, R"({"devmode": {"paper_mm": [100, 40], "resolution": 144}, "pages": [{"ops": [
    {"op": "text", "font": ")" + kDejaVuSansPath + R"(", "size": 24, "x": 20, "y": 50, "text": "Hatched",
     "background": {"hatch": "cross", "color": "#0000FF", "background": "#FFFF00"}}]}]})");
  const auto r = Print(job, pdf);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(ztp_test::ReadersAccept(pdf));
  EXPECT_NE(ztp_test::ExtractText(pdf).find("Hatched"), std::string::npos);
  const auto page = ztp_test::RenderPage(pdf, 1, dir.File("page"), ztp_test::Renderer::kPoppler, 144);
  ASSERT_GT(page.width, 0);
  // Pixels of each colour between the top of the capitals and the baseline
  // (2 px a point), none of them outside the background.
  size_t yellow = 0, blue = 0, outside = 0;
  for (int y = 0; y < page.height; ++y) {
    for (int x = 0; x < page.width; ++x) {
      const unsigned char* p = page.At(x, y);
      const bool isYellow = p[0] > 200 && p[1] > 200 && p[2] < 80, isBlue = p[0] < 80 && p[1] < 80 && p[2] > 200;
      const bool inside = x >= 40 && x < 40 + 7 * 30 && y >= 100 - 40 && y < 100;
      if (inside) {
        yellow += isYellow;
        blue += isBlue;
      } else if (y < 100 - 60 || y > 100 + 30 || x < 30) {
        outside += isYellow || isBlue;
      }
    }
  }
  EXPECT_GT(yellow, 2000u);
  EXPECT_GT(blue, 300u);
  EXPECT_EQ(outside, 0u);
}

// Host services that note the font report and leave the rest to the
// driver's own.
class FontReport final : public JobHostServices {
 public:
  bool IsSuiteJob() override { return false; }
  BOOL RequestOutputPath(DWORD pid, const char16_t* name, char16_t* path, u32* pathGiven) override {
    return GetDriverHostServices()->RequestOutputPath(pid, name, path, pathGiven);
  }
  void StartUsageReport(GUID* marker, const char16_t*, const char16_t*, const char16_t*) override {
    *marker = GUID{};
  }
  BOOL ReportJobEnd(GUID*, BOOL) override { return TRUE; }
  void ReportFontEmbedding(const char16_t* value) override { reports.push_back(value); }
  DWORD RunProgressWindow(ProgressStartBlock* start) override {
    return GetDriverHostServices()->RunProgressWindow(start);
  }
  void SetProgressText(HWND, int, const char16_t*) override {}
  void PlaceProgressWindow(HWND) override {}
  void OpenFinishedPdf(u32, u8, char16_t* path) override { HeapFree(GetProcessHeap(), 0, path); }

  std::vector<std::u16string> reports;
};

// A font whose program stays out of the file (its licence refuses
// embedding) is drawn from its outlines: every reader shows the page as the
// embeddable copy of the font draws it, none complains, and the text comes
// back as the embeddable copy's does, from a font that holds the characters
// over a program without glyphs.
TEST(TextJobs, AFontThatIsNotEmbeddedLooksAsItsEmbeddedCopy) {
  const std::string fixtures = ZTP_FONT_FIXTURES;
  const struct {
    const char* name;
    const char* restricted;
    const char* embeddable;
    std::string op;
  } runs[] = {
      {"level", "fstype_0002.ttf", "fstype_0000.ttf", R"("x": 30, "y": 90, "text": "Quick brown fox")"},
      {"bitmap embedding only", "fstype_0200.ttf", "fstype_0000.ttf", R"("x": 30, "y": 90, "text": "Quick brown fox")"},
      {"at 30 degrees", "fstype_0002.ttf", "fstype_0000.ttf", R"("x": 30, "y": 90, "text": "Quick brown", "angle": 30)"},
      {"bold and italic", "fstype_0002.ttf", "fstype_0000.ttf",
       R"("x": 30, "y": 90, "text": "Bold italic", "bold": true, "italic": true, "color": "#C00000")"},
      {"twice as wide", "fstype_0002.ttf", "fstype_0000.ttf", R"("x": 30, "y": 90, "text": "Wide", "width_scale": 2)"},
      {"glyph indices", "fstype_0002.ttf", "fstype_0000.ttf", R"("x": 30, "y": 90, "glyphs": [36, 37, 38, 39, 40])"},
      {"vertical writing", "droid_0002.ttf", "droid_0000.ttf",
       R"("x": 200, "y": 20, "text": "漢字、（A）", "vertical": true, "angle": 270)"},
  };
  TempDir dir;
  std::string pages;
  for (const auto& run : runs) {
    for (const char* font : {run.embeddable, run.restricted}) {
      pages += std::string(pages.empty() ? "" : ",") + R"({"ops": [{"op": "clip", "rect": [0, 0, 600, 300]},)" +
               R"({"op": "text", "font": ")" + fixtures + "/" + font + R"(", "size": 28, )" + run.op +
               "}]}";
    }
  }
  const std::string pdf = PrintPages(dir, "restricted", R"({"paper_mm": [110, 60], "resolution": 144})", pages);
  ASSERT_TRUE(ztp_test::ReadersAccept(pdf));
  // poppler and MuPDF draw it without a word on the side.
  EXPECT_EQ(RunCommand("pdftoppm -r 36 " + Quote(pdf) + " " + Quote(dir.File("quiet")) + " 2>&1").output, "");
  const std::string mupdf = RunCommand("mutool draw -q -o /dev/null " + Quote(pdf) + " 2>&1").output;
  EXPECT_EQ(mupdf.find("error"), std::string::npos) << mupdf;
  EXPECT_EQ(mupdf.find("font"), std::string::npos) << mupdf;
  // The embeddable copies are tagged subsets; the others carry their family
  // names, untagged.
  size_t subsets = 0, characters = 0;
  for (const auto& font : ztp_test::ListFonts(pdf)) {
    SCOPED_TRACE(font.name);
    EXPECT_TRUE(font.embedded && font.unicode);
    subsets += font.subset;
    characters += !font.subset && (font.name == "DejaVu Sans" || font.name == "Droid Sans Fallback");
  }
  EXPECT_EQ(subsets, 3u);     // fstype_0000, droid_0000 in both directions
  EXPECT_EQ(characters, 4u);  // fstype_0002, fstype_0200, droid_0002 in both directions
  const auto pageText = [&](int page) {
    std::string text = RunCommand("pdftotext -raw -f " + std::to_string(page) + " -l " + std::to_string(page) +
                                  " " + Quote(pdf) + " -").output;
    std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\f'; });
    return text;
  };
  for (size_t i = 0; i < std::size(runs); ++i) {
    SCOPED_TRACE(runs[i].name);
    EXPECT_EQ(pageText(static_cast<int>(2 * i + 2)), pageText(static_cast<int>(2 * i + 1)));
    for (auto renderer : {ztp_test::Renderer::kPoppler, ztp_test::Renderer::kMuPdf, ztp_test::Renderer::kGhostscript}) {
      SCOPED_TRACE(static_cast<int>(renderer));
      const int page = static_cast<int>(2 * i + 1);
      const auto text = ztp_test::RenderPage(pdf, page, dir.File("text"), renderer, 144);
      const auto drawn = ztp_test::RenderPage(pdf, page + 1, dir.File("outlines"), renderer, 144);
      ASSERT_GT(text.width, 0);
      ASSERT_EQ(text.width, drawn.width);
      ASSERT_EQ(text.height, drawn.height);
      // Ink of either page that the other has nowhere within a pixel
      // (rasterisers differ by a pixel at the edges of glyphs and paths).
      const auto ink = [](const ztp_test::Raster& r, int x, int y) {
        return x >= 0 && y >= 0 && x < r.width && y < r.height && r.At(x, y)[1] < 128;
      };
      const auto near = [&](const ztp_test::Raster& r, int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            if (ink(r, x + dx, y + dy)) return true;
        return false;
      };
      size_t inked = 0, stray = 0;
      for (int y = 0; y < text.height; ++y) {
        for (int x = 0; x < text.width; ++x) {
          const bool a = ink(text, x, y), b = ink(drawn, x, y);
          inked += a;
          stray += (a && !near(drawn, x, y)) || (b && !near(text, x, y));
        }
      }
      ASSERT_GT(inked, 300u);
      EXPECT_LT(static_cast<double>(stray) / inked, 0.02) << stray << " of " << inked;
    }
  }
}

// A glyph drawn from its outline is written once a document, as a form that
// every use places: a page of one line repeated costs little more than the
// line.
TEST(TextJobs, AGlyphDrawnFromItsOutlineIsWrittenOnce) {
  const std::string line = "the quick brown fox";
  TempDir dir;
  std::string ops;
  for (int i = 0; i < 40; ++i) {
    ops += std::string(ops.empty() ? "" : ",") + R"({"op": "text", "font": ")" + ZTP_FONT_FIXTURES +
           R"(/fstype_0002.ttf", "size": 12, "x": 40, "y": )" + std::to_string(60 + 20 * i) + R"(, "text": ")" + line +
           "\"}";
  }
  const std::string pdf = PrintPages(dir, "lines", R"({"resolution": 96})", R"({"ops": [)" + ops + "]}");
  ASSERT_TRUE(ztp_test::ReadersAccept(pdf));
  const std::string forms =
      RunCommand("qpdf --json=2 --json-key=qpdf " + Quote(pdf) + " | grep -c '\"/Subtype\": \"/Form\"'").output;
  std::set<char> letters(line.begin(), line.end());
  letters.erase(' ');
  EXPECT_EQ(forms, std::to_string(letters.size()) + "\n");
  EXPECT_LT(ReadFileBytes(pdf).size(), 12000u);
}

// DrvEndDoc reports "unembed" when a font of the document could not be
// embedded (its licence restricts it, or its program does not load whole:
// such a font is drawn from its outlines, and its PDF font holds only its
// characters), "embed" when every one was.
TEST(TextJobs, TheEndOfADocumentReportsFontsThatWereNotEmbedded) {
  FontReport services;
  JobHostServices* before = SetJobHostServices(&services);
  TempDir dir;
  const struct {
    const char* fixture;
    const char16_t* report;
    bool embedded;
  } cases[] = {{"fstype_0002.ttf", u"unembed", false},
               {"fstype_0004.ttf", u"embed", true},
               {"damaged_cut_post.ttf", u"unembed", false},
               {"damaged_zero_hmetrics.ttf", u"unembed", false},
               {"damaged_short_loca.ttf", u"unembed", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    ztp_test::TestDevice device;
    const std::string pdf = dir.File(std::string(c.fixture) + ".pdf");
    std::u16string name = u":" + std::u16string(pdf.begin(), pdf.end());
    ASSERT_TRUE(DrvStartDoc(device.surface, name.data(), 7));
    ztp_test::GdiRun run({{100, 100}, {120, 100}}, u"AB", ztp_test::FontTransform(40, 2048), 2048,
                         {u"DejaVu Sans", u"Book", u"DejaVu Sans", u"DejaVu Sans"});
    run.SetProgram(ReadFileBytes(std::string(ZTP_FONT_FIXTURES) + "/" + c.fixture));
    for (int page = 0; page < 2; ++page) {
      ASSERT_TRUE(DrvStartPage(device.surface));
      EXPECT_TRUE(DrvTextOut(device.surface, run.strobj(), run.fontobj(), nullptr, nullptr, nullptr,
                             &run.foreground.bo, nullptr, nullptr, 0x0D0D));
      ASSERT_TRUE(DrvSendPage(device.surface));
    }
    services.reports.clear();
    ASSERT_TRUE(DrvEndDoc(device.surface, 0));
    EXPECT_EQ(services.reports, std::vector<std::u16string>{c.report});
    EXPECT_TRUE(ztp_test::ReadersAccept(pdf));
    const auto fonts = ztp_test::ListFonts(pdf);
    ASSERT_EQ(fonts.size(), 1u);
    EXPECT_EQ(fonts[0].subset, c.embedded);
    EXPECT_EQ(fonts[0].name.substr(fonts[0].name.find('+') + 1), c.embedded ? "DejaVuSans" : "DejaVu Sans");
    // (A damaged program may give its glyphs no widths: readers set the
    // characters apart.)
    std::string text = ztp_test::ExtractText(pdf);
    std::erase_if(text, [](char ch) { return ch == ' '; });
    EXPECT_NE(text.find("AB"), std::string::npos) << text;
    if (!c.embedded) {
      // Not the program: a stand-in without glyph data.
      const std::string extracted = dir.File("extracted");
      ztp_test::RunCommand("mkdir -p " + Quote(extracted) + " && cd " + Quote(extracted) + " && rm -f font-* && mutool extract " +
                           Quote(pdf) + " >/dev/null 2>&1");
      EXPECT_EQ(RunCommand("/usr/bin/python3 -c \"import glob; from fontTools.ttLib import TTFont; "
                           "print([len(TTFont(f).reader['glyf']) for f in glob.glob('" + extracted + "/font-*')])\"")
                    .output,
                "[0]\n");
      // The run is drawn, on both pages.
      for (int page = 1; page <= 2; ++page) {
        const auto raster = ztp_test::RenderPage(pdf, page, dir.File("page"), ztp_test::Renderer::kGhostscript);
        size_t ink = 0;
        for (int p = 0; p < raster.width * raster.height; ++p) ink += raster.At(p % raster.width, p / raster.width)[1] < 128;
        EXPECT_GT(ink, 100u) << "page " << page;
      }
    }
  }
  SetJobHostServices(before == GetDriverHostServices() ? nullptr : before);
}

}  // namespace
