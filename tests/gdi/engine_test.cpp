// The print engine against the recording driver: the call order GDI follows
// and the contents of the DDI objects it builds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "engine.h"
#include "job.h"
#include "recording.h"
#include "tests/support/pdf_check.h"
#include "tests/support/temp_dir.h"
#include "windows.h"
#include "ztp_ddi_engine.h"
#include "ztp_platform_paths.h"

namespace {

// The path is used in three ways: pasted into job JSON, pasted into a Python script, and opened
// directly for its size. Expected values such as the family name and 2048 units per em belong to
// this font, so pointing the constant at another file breaks them.
const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    module_ = ztp_gdi::DriverModule::Load(ZTP_RECORDING_DRIVER, &error);
    ASSERT_TRUE(module_) << error;
    auto logFn = reinterpret_cast<RecordingLog* (*)()>(module_->Symbol("ZtpRecordingLog"));
    ASSERT_TRUE(logFn);
    log_ = logFn();
    for (const auto& c : log_->calls) loadCalls_.push_back(c.name);
    log_->calls.clear();
  }

  // Plays a job given as JSON text; answers the result.
  ztp_gdi::PlayResult Play(const std::string& json, ztp_gdi::PlayOptions options = {}) {
    // The name "job.json" serves as the label in error messages; the text itself comes from the
    // argument. A malformed job makes ParseJob throw a JobError, which no test of this fixture
    // catches, so a typing error in a job ends that test at once.
    ztp_gdi::Job job = ztp_gdi::ParseJob(json, "job.json", dir_.path());
    // A name set by the caller wins; otherwise the job's own "document" field becomes the name the
    // driver receives.
    if (options.documentName.empty()) options.documentName = job.document;
    return ztp_gdi::PlayJob(*module_, job, options);
  }

  // The answers point into the log, in the order the calls were made. Clearing the log or playing
  // another job can leave them dangling, so fetch them again after either.
  std::vector<const RecordedCall*> Calls(const std::string& name) const {
    std::vector<const RecordedCall*> out;
    for (const auto& c : log_->calls) {
      if (c.name == name) out.push_back(&c);
    }
    return out;
  }

  // The count is checked with EXPECT, so a wrong number fails the test but lets it go on. With no
  // matching call the caller gets an empty record, and with several it gets the first.
  const RecordedCall& Only(const std::string& name) const {
    auto calls = Calls(name);
    EXPECT_EQ(calls.size(), 1u) << name;
    // Static because the function returns a reference, which must still be valid after it returns.
    static RecordedCall none;
    return calls.empty() ? none : *calls[0];
  }

  ztp_test::TempDir dir_;
  std::unique_ptr<ztp_gdi::DriverModule> module_;
  RecordingLog* log_ = nullptr;
  std::vector<std::string> loadCalls_;  // the driver's calls while it was loaded
};

// Takes operations already joined by commas. An empty string gives a page with an empty list,
// which is still a page to play.
std::string Page(const std::string& ops) { return "{\"ops\": [" + ops + "]}"; }

TEST_F(Engine, PlaysTheJobInGdisCallOrder) {
  const size_t handlesBefore = ztp_ddi::GdiHandleCount();
  auto result = Play(R"({"document": "Report", "devmode": {"paper": 9, "orientation": "landscape",
      "resolution": [300, 600], "scale": 50},
      "pages": [)" + Page(R"({"op": "fill", "path": [{"rect": [1, 1, 5, 5]}]})") + "," + Page("") + "]}");
  ASSERT_TRUE(result.ok) << result.message;
  std::vector<std::string> names;
  for (const auto& c : log_->calls) names.push_back(c.name);
  const std::vector<std::string> expected = {
      "DrvEnablePDEV", "DrvCompletePDEV", "DrvEnableSurface", "DrvStartDoc", "DrvStartPage", "DrvStartBanding",
      "DrvFillPath", "DrvNextBand", "DrvStartPage", "DrvStartBanding", "DrvNextBand", "DrvEndDoc",
      "DrvDisableSurface", "DrvDisablePDEV"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(loadCalls_, (std::vector<std::string>{"DrvQueryDriverInfo", "DrvEnableDriver"}));
  const auto& pdev = Only("DrvEnablePDEV");
  EXPECT_EQ(pdev["fields"], "0x2413");  // orientation, paper size, scale, quality, y resolution
  EXPECT_EQ(pdev["paper"], "9");
  EXPECT_EQ(pdev["orientation"], "2");
  EXPECT_EQ(pdev["quality"], "300/600");
  EXPECT_EQ(pdev["scale"], "50");
  EXPECT_EQ(pdev["cpat"], "6");
  // GDI objects the driver creates belong to this process, and the engine
  // and the driver share one handle table.
  EXPECT_EQ(pdev["palette.owner"], std::to_string(getpid()));
  const auto& doc = Only("DrvStartDoc");
  EXPECT_EQ(doc["name"], "Report");
  EXPECT_EQ(doc["surface.owner"], std::to_string(getpid()));
  EXPECT_EQ(doc["dhpdev"], "1");
  EXPECT_EQ(Only("DrvEndDoc")["fl"], "0");
  EXPECT_EQ(Only("DrvCompletePDEV")["same_hdev"], "1");
  EXPECT_EQ(ztp_ddi::GdiHandleCount(), handlesBefore);
}

TEST_F(Engine, PaperInMillimetresAndADriverFailureAbortsTheDocument) {
  auto result = Play(R"({"document": "x fail-DrvStartPage", "devmode": {"paper_mm": [100.5, 200]},
      "pages": [{"ops": []}, {"ops": []}]})");
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.message.find("DrvStartPage failed on page 1"), std::string::npos) << result.message;
  EXPECT_EQ(Only("DrvEnablePDEV")["paper_mm"], "1005x2000");
  EXPECT_EQ(Calls("DrvStartPage").size(), 1u);
  EXPECT_EQ(Only("DrvEndDoc")["fl"], "1");  // ED_ABORTDOC
  EXPECT_TRUE(Calls("DrvDisableDriver").empty());
}

// As GDI does, the engine enables the driver once when it loads it and
// disables it once before it unloads it, whatever the jobs in between.
TEST_F(Engine, TheDriverIsEnabledOnceAndDisabledWhenUnloaded) {
  ASSERT_TRUE(Play(R"({"document": "One", "pages": [{"ops": []}]})").ok);
  ASSERT_TRUE(Play(R"({"document": "Two", "pages": [{"ops": []}]})").ok);
  EXPECT_EQ(Calls("DrvStartDoc").size(), 2u);
  EXPECT_TRUE(Calls("DrvEnableDriver").empty());
  EXPECT_TRUE(Calls("DrvDisableDriver").empty());
  // A reference of our own keeps the log readable after the engine's unload.
  const std::u16string file = ztp_platform::WindowsPathOf(ZTP_RECORDING_DRIVER);
  HMODULE kept = LoadLibraryW(file.c_str());
  ASSERT_NE(kept, nullptr);
  module_.reset();
  EXPECT_EQ(Calls("DrvDisableDriver").size(), 1u);
  EXPECT_EQ(log_->calls.back().name, "DrvDisableDriver");
  FreeLibrary(kept);
}

// Pages are played as they are read: a fault found in a later page ends
// the document the driver has begun (aborted), naming the place.
TEST_F(Engine, AFaultInALaterPageAbortsTheDocumentAfterTheEarlierPages) {
  auto result = Play("{\"pages\": [{\"ops\": []}, {\"ops\": []},\n"
                     "  {\"ops\": [{\"op\": \"text\", \"font\": \"gone.ttf\", \"text\": \"x\"}]}]}");
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.refused);
  EXPECT_NE(result.message.find("job.json:2:12: pages[2].ops[0].font: cannot open"), std::string::npos)
      << result.message;
  EXPECT_EQ(Calls("DrvStartPage").size(), 2u);
  EXPECT_EQ(Only("DrvEndDoc")["fl"], "1");  // ED_ABORTDOC
  EXPECT_TRUE(Calls("DrvDisableDriver").empty());
}

// A font or image file that many operations name is opened and loaded once
// per job: once the first page has been read, the files may go.
TEST_F(Engine, EachNamedFileIsOpenedOncePerJob) {
  ztp_test::WriteFileBytes(dir_.File("f.ttf"), ztp_test::ReadFileBytes(kFont));
  ztp_test::WriteFileBytes(dir_.File("i.ppm"), "P3\n1 1\n255\n0 0 0\n");
  const std::string page = Page(R"({"op": "text", "font": "f.ttf", "text": "ab"},
      {"op": "bitblt", "image": "i.ppm", "dest": [0, 0]},
      {"op": "fill", "path": [{"rect": [0, 0, 1, 1]}], "brush": {"pattern": "i.ppm"}})");
  ztp_gdi::Job job = ztp_gdi::ParseJob("{\"pages\": [" + page + "," + page + "," + page + "]}", "job.json", dir_.path());
  std::set<const void*> files;
  size_t pages = 0;
  EXPECT_TRUE(job.ForEachPage([&](const ztp_gdi::Page& p, size_t) {
    ++pages;
    std::remove(dir_.File("f.ttf").c_str());
    std::remove(dir_.File("i.ppm").c_str());
    files.insert(p.ops[0].font.get());
    files.insert(p.ops[1].image.get());
    files.insert(p.ops[2].brush.pattern.get());
    return true;
  }));
  EXPECT_EQ(pages, 3u);
  EXPECT_EQ(files.size(), 2u);  // one font, one image
}

// An image's bitmap is built once per job for each depth and row order:
// later transfers hand the driver the same, unchanged surface (its iUniq).
TEST_F(Engine, AnImagesBitmapIsBuiltOncePerJob) {
  ztp_test::WriteFileBytes(dir_.File("i.ppm"), "P3\n2 1\n255\n0 0 0 255 0 0\n");
  const std::string page = Page(R"({"op": "bitblt", "image": "i.ppm", "dest": [0, 0]},
      {"op": "bitblt", "image": "i.ppm", "dest": [0, 0], "bits": 8},
      {"op": "bitblt", "image": "i.ppm", "dest": [0, 0], "bottom_up": true})");
  auto result = Play("{\"pages\": [" + page + "," + page + "]}");
  ASSERT_TRUE(result.ok) << result.message;
  const auto blits = Calls("DrvBitBlt");
  ASSERT_EQ(blits.size(), 6u);
  std::set<std::string> kinds;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*blits[i])["src.uniq"], (*blits[i + 3])["src.uniq"]) << i;
    EXPECT_EQ((*blits[i])["src.row0"], (*blits[i + 3])["src.row0"]) << i;
    kinds.insert((*blits[i])["src.uniq"]);
  }
  EXPECT_EQ(kinds.size(), 3u);
}

// Glyph indexes and advances as fontTools reads them from the font.
std::vector<int> FontToolsGlyphs(const std::string& text, std::vector<int>* advances) {
  // Gives the text tests expected values that do not come from the engine. The text is pasted
  // between single quotes in the Python source, so it must not hold a quote or a backslash. For
  // each character the script prints the glyph index and the advance width in font units.
  std::string script = "from fontTools.ttLib import TTFont\nf=TTFont('" + std::string(kFont) +
                       "')\nc=f.getBestCmap()\nfor ch in '" + text +
                       "':\n  n=c[ord(ch)]\n  print(f.getGlyphID(n), f['hmtx'][n][0])\n";
  // If Python or fontTools is missing, the output does not begin with number pairs and the list
  // stays short or empty. Callers therefore have to check its size before indexing it.
  auto r = ztp_test::RunCommand("/usr/bin/python3 -c " + ztp_test::Quote(script));
  std::vector<int> glyphs;
  std::istringstream in(r.output);
  // Reading stops at the first thing that is not a pair of integers. Both lists grow together, so
  // index i means the same character in each.
  int g, a;
  while (in >> g >> a) glyphs.push_back(g), advances->push_back(a);
  return glyphs;
}

TEST_F(Engine, TextRunsCarryGlyphIndexesPositionsAndTheFont) {
  std::vector<int> advances;
  std::vector<int> glyphs = FontToolsGlyphs("AVo", &advances);
  ASSERT_EQ(glyphs.size(), 3u);
  // 144 dpi: 1 pt is 2 px; 12 pt text is 24 px high, 2048 units per em.
  auto result = Play(std::string(R"({"devmode": {"resolution": 144}, "pages": [)") +
                     Page(R"({"op": "text", "font": ")" + std::string(kFont) +
                          R"(", "size": 12, "x": 72, "y": 144, "text": "AVo", "color": "#102030", "bold": true})") +
                     "]}");
  ASSERT_TRUE(result.ok) << result.message;
  // The starting point (72, 144) in points is (144, 288) in pixels at 2 px per point, which is the
  // first position expected below.
  const auto& t = Only("DrvTextOut");
  EXPECT_EQ(t["org"], "AVo");
  EXPECT_EQ(t["pgp"], "1");
  EXPECT_EQ(t["glyphs"], std::to_string(glyphs[0]) + " " + std::to_string(glyphs[1]) + " " + std::to_string(glyphs[2]));
  // Pixels per font unit. Each position is rounded from the sum of the unrounded advances.
  // Rounding each advance first would drift: two advances of 1000 units end at 23.44, which rounds
  // to 23, while 11.72 rounded to 12 and doubled gives 24.
  const double s = 24.0 / 2048;
  const long x1 = std::lround(144 + advances[0] * s), x2 = std::lround(144 + (advances[0] + advances[1]) * s);
  // A horizontal run gives y for its first glyph only.
  EXPECT_EQ(t["accel"], "0x3");  // default placement, horizontal
  EXPECT_EQ(t["positions"], "144,288 " + std::to_string(x1) + ",0 " + std::to_string(x2) + ",0");
  EXPECT_EQ(t["family"], "DejaVu Sans");
  // The job asks for bold, yet the style stays that of the file: the bold is simulated, and the
  // font type below carries that.
  EXPECT_EQ(t["style"], "Book");
  EXPECT_EQ(t["face"], "DejaVu Sans");
  EXPECT_EQ(t["upem"], "2048");
  EXPECT_EQ(t["fonttype"], "0x2004");  // TrueType, simulated bold
  // The em square in device pixels. The vertical term is negative because font coordinates grow
  // upwards and device rows grow downwards. The comparison is of text, so the signs on the zeros
  // count too.
  EXPECT_EQ(t["xform.em"], "24.0000 -0.0000 -0.0000 -24.0000");
  // Opened at its end, so tellg gives the file's length. The driver has to see the font file at
  // its full size.
  std::ifstream file(kFont, std::ios::binary | std::ios::ate);
  EXPECT_EQ(t["file.size"], std::to_string(file.tellg()));
  EXPECT_EQ(t["fore"], "0x302010");  // COLORREF order on a PAL_RGB device
  EXPECT_EQ(t["opaque"], "0");  // a transparent run
  EXPECT_EQ(t["clip.d"], "0");
}

TEST_F(Engine, LongRunsAreEnumeratedInBatchesEndingWithFalse) {
  ztp_gdi::PlayOptions options;
  // With a batch smaller than the run, the glyph positions are no longer handed over in one array
  // (pgp is 0 below) and the driver has to enumerate them. Seven characters at three a time come
  // as 3, 3 and 1.
  options.glyphBatch = 3;
  auto result = Play(R"({"pages": [)" +
                         Page(R"({"op": "text", "font": ")" + std::string(kFont) +
                              R"(", "text": "abcdefg", "angle": 90, "bad_transform": true})") + "]}",
                     options);
  ASSERT_TRUE(result.ok) << result.message;
  const auto& t = Only("DrvTextOut");
  EXPECT_EQ(t["pgp"], "0");
  EXPECT_EQ(t["batches"], "3+3+1.");
  // The job's bad_transform flag makes the font transform report an error, and the text call must
  // still succeed.
  EXPECT_EQ(t["xform"], "error");
  // Text at 90 degrees runs up the page: vertical and reversed, x given
  // for the first glyph only, y falls.
  EXPECT_EQ(t["accel"], "0xD");
  // Each position is written as "x,y" with blanks between them, so stream extraction splits off
  // the first two.
  std::istringstream in(t["positions"]);
  std::string first, second;
  in >> first >> second;
  // The zero is not a coordinate: on a vertical run x is given once and left at 0 afterwards. Just
  // y can be compared between the two glyphs, and a smaller y is higher on the page.
  EXPECT_EQ(second.substr(0, second.find(',')), "0");
  EXPECT_GT(std::stoi(first.substr(first.find(',') + 1)), std::stoi(second.substr(second.find(',') + 1)));
}

// A fixed-pitch run along an axis gives its first position and the
// increment in whole pixels; an opaque run gives its background rectangle
// and brush.
TEST_F(Engine, FixedPitchRunsGiveTheIncrementAndOpaqueRunsTheirBackground) {
  // Same job, two kinds of font: the monospaced one has to produce an increment and the
  // proportional kFont must not.
  const std::string mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  // 96 dpi: 12 pt is 16 px; DejaVu Sans Mono advances 1233 of 2048 units.
  auto result = Play(R"({"pages": [)" +
                     Page(R"({"op": "text", "font": ")" + mono + R"(", "size": 12, "x": 30, "y": 60, "text": "abc"},
                          {"op": "text", "font": ")" + mono + R"(", "size": 12, "x": 30, "y": 60, "text": "ab", "angle": 180},
                          {"op": "text", "font": ")" + std::string(kFont) +
                          R"(", "size": 12, "x": 30, "y": 60, "text": "ab", "background": "#FF8000"})") +
                     "]}");
  ASSERT_TRUE(result.ok) << result.message;
  const auto runs = Calls("DrvTextOut");
  ASSERT_EQ(runs.size(), 3u);
  // 1233 x 16 / 2048 is 9.63, so the increment is 10 whole pixels.
  const long inc = std::lround(1233 * 16.0 / 2048);
  EXPECT_EQ((*runs[0])["charinc"], std::to_string(inc));
  // 30 pt and 60 pt at 96 dpi are 40 and 80 pixels. The later positions stay at 0,0 because the
  // driver works them out from the increment.
  EXPECT_EQ((*runs[0])["positions"], "40,80 0,0 0,0");
  EXPECT_EQ((*runs[0])["opaque"], "0");
  EXPECT_EQ((*runs[0])["opaque.rect"], "");
  // At 180 degrees the flags are 0x1 for default placement, 0x2 for horizontal and 0x8 for
  // reversed. The direction lies in the flag, so the increment below stays positive.
  EXPECT_EQ((*runs[1])["accel"], "0xB");  // horizontal, right to left
  EXPECT_EQ((*runs[1])["charinc"], std::to_string(inc));
  // A proportional font has no increment; its background is the run's.
  EXPECT_EQ((*runs[2])["charinc"], "0");
  EXPECT_EQ((*runs[2])["opaque"], "1");
  EXPECT_EQ((*runs[2])["opaque.color"], "0x80FF");  // COLORREF order
  // Compares two recorded values with each other, so the test does not depend on the font's exact
  // height and width.
  EXPECT_EQ((*runs[2])["opaque.rect"], (*runs[2])["background"]);
}

TEST_F(Engine, PathsArriveIn28Dot4ByRunsOfLinesAndBeziers) {
  auto result = Play(R"({"units": "px", "pages": [)" +
                     Page(R"({"op": "stroke", "path": [{"move": [1, 1]}, {"line": [2, 2.5]},
                               {"bezier": [3, 3, 4, 4, 5, 5]}, {"close": true}],
                               "width": 3, "join": "round", "cap": "square", "miter_limit": 4,
                               "dash": [6, 2], "mix": "xorpen"},
                          {"op": "fill", "path": [{"ellipse": [0, 0, 10, 20]}], "rule": "winding"},
                          {"op": "stroke", "path": [{"move": [0, 0]}, {"line": [10, 0]}], "cosmetic": true})") + "]}");
  ASSERT_TRUE(result.ok) << result.message;
  auto strokes = Calls("DrvStrokePath");
  ASSERT_EQ(strokes.size(), 2u);
  const auto& s = *strokes[0];
  // In 28.4 a pixel is 16 units, so 2.5 becomes 40. The number before each run is the sum of its
  // path flags: 5 is begin (1) plus reset style (4), and 26 is end (2), close (8) and Béziers
  // (16). Lines and curves cannot share a run, which is why one figure arrives in two.
  EXPECT_EQ(s["path"], "[5: 16,16 32,40][26: 48,48 64,64 80,80]");
  EXPECT_EQ(s["path.batches"], "2");
  // The single 2.5 in the path is enough to keep the all-integers flag off.
  EXPECT_EQ(s["path.fl"], "1");  // Béziers, not all integers
  EXPECT_EQ(s["path.curves"], "2");
  EXPECT_EQ(s["la.fl"], "9");  // geometric, styled
  EXPECT_EQ(s["la.width"], "3");
  EXPECT_EQ(s["la.join"], "0");
  EXPECT_EQ(s["la.cap"], "1");
  EXPECT_EQ(s["la.miter"], "4");
  EXPECT_EQ(s["la.style"], "6 2");
  EXPECT_EQ(s["xform"], "0");  // identity
  // The mix holds a foreground and a background code, one in each byte. The job names one mode,
  // and its code 7 fills both.
  EXPECT_EQ(s["mix"], "0x707");
  EXPECT_EQ((*strokes[1])["la.fl"], "0");
  // A cosmetic line given no width is one pixel wide.
  EXPECT_EQ((*strokes[1])["la.width"], "1");
  EXPECT_EQ((*strokes[1])["path.fl"], "4");  // all integers
  const auto& f = Only("DrvFillPath");
  EXPECT_EQ(f["path.fl"], "3");  // Béziers, ellipse
  EXPECT_EQ(f["options"], "2");
  // The ellipse starts at the middle of its right side, (10, 10) in pixels or 160,160 in 28.4. The
  // compared 15 characters end there and at the next point's first digits, so the rounding of the
  // curve's control points is left out.
  EXPECT_EQ(f["path"].substr(0, 15), "[31: 160,160 16");
}

// A stroke drawn through a world transform comes in device coordinates with
// the transform beside it and its width in world units; a fill's brush
// origin is in device pixels.
TEST_F(Engine, StrokeTransformsAndBrushOriginsReachTheDriver) {
  auto result = Play(R"({"units": "px", "pages": [)" +
                     Page(R"({"op": "stroke", "path": [{"move": [10, 0]}, {"line": [20, 0]}], "width": 2,
                               "transform": [0, 2, -2, 0]},
                          {"op": "fill", "path": [{"rect": [0, 0, 5, 5]}], "brush_origin": [3, 7]})") + "]}");
  ASSERT_TRUE(result.ok) << result.message;
  // The matrix sends (x, y) to (-2y, 2x), so (10, 0) lands on (0, 20), which is 0,320 in 28.4.
  // Points are already transformed on arrival while the width is not; a driver that transformed
  // the points again would draw them in the wrong place.
  const auto& s = Only("DrvStrokePath");
  EXPECT_EQ(s["xform"], "3");  // GX_GENERAL
  EXPECT_EQ(s["xform.m"], "0 2 -2 0");
  EXPECT_EQ(s["la.width"], "2");
  EXPECT_EQ(s["path"], "[7: 0,320 0,640]");  // (10, 0) and (20, 0) turned and doubled
  EXPECT_EQ(Only("DrvFillPath")["brush.origin"], "3,7");
}

TEST_F(Engine, ClipObjectsHaveTheirComplexityBoundsAndPath) {
  // A clip stays in force until the next clip replaces it, so each fill reports the clip set just
  // before it. The clips are not intersected: the small rectangles lie outside the earlier one and
  // still arrive.
  auto result = Play(R"({"units": "px", "pages": [)" +
                     Page(R"({"op": "fill", "path": [{"rect": [0, 0, 5, 5]}]},
                          {"op": "clip", "rect": [10, 20, 30, 40]},
                          {"op": "fill", "path": [{"rect": [0, 0, 5, 5]}]},
                          {"op": "clip", "rects": [[0, 0, 1, 1], [2, 2, 1, 1], [4, 4, 2, 2]]},
                          {"op": "fill", "path": [{"rect": [0, 0, 5, 5]}]},
                          {"op": "clip", "path": [{"move": [0, 0]}, {"line": [8, 0, 0, 8]}, {"close": true}]},
                          {"op": "fill", "path": [{"rect": [0, 0, 5, 5]}]})") + "]}");
  ASSERT_TRUE(result.ok) << result.message;
  auto fills = Calls("DrvFillPath");
  ASSERT_EQ(fills.size(), 4u);
  EXPECT_EQ((*fills[0])["clip.d"], "0");
  EXPECT_EQ((*fills[1])["clip.d"], "1");
  // The job gives left, top, width and height while the bounds are edges: 10 + 30 is 40 and 20 +
  // 40 is 60.
  EXPECT_EQ((*fills[1])["clip.bounds"], "10,20,40,60");
  EXPECT_EQ((*fills[2])["clip.d"], "3");
  EXPECT_EQ((*fills[2])["clip.f"], "2");  // FC_RECT4
  // The bounds enclose all three rectangles; the last reaches from 4 to 4 + 2 = 6.
  EXPECT_EQ((*fills[2])["clip.bounds"], "0,0,6,6");
  EXPECT_EQ((*fills[2])["clip.path"],
            "[15: 0,0 16,0 16,16 0,16][11: 32,32 48,32 48,48 32,48][11: 64,64 96,64 96,96 64,96]");
  EXPECT_EQ((*fills[2])["clip.path.fl"], "4");  // PO_ALL_INTEGERS, as GDI flags it; still 28.4
  EXPECT_EQ((*fills[3])["clip.f"], "3");
  // A path clip keeps its triangle as one closed figure. The flags 15 are begin, end, reset style
  // and close.
  EXPECT_EQ((*fills[3])["clip.path"], "[15: 0,0 128,0 0,128]");
}

// Device coordinates that the DDI's 32-bit and 28.4 values cannot hold
// refuse the job, naming the operation, before the driver sees them.
TEST_F(Engine, GeometryBeyondTheDeviceRangeIsRefused) {
  // A single white row, 2048 pixels wide; the width is chosen to fit the blit case below exactly.
  ztp_test::WriteFileBytes(dir_.File("w.ppm"), "P6\n2048 1\n255\n" + std::string(3 * 2048, '\xff'));
  const std::string font = kFont;
  // At 4800 dpi, 447392 in is 2,147,481,600 px, which is 2048 below 2^31. The blit's left edge
  // therefore fits in 32 bits and its right edge does not. In 28.4 the limit is 2^31 / 16 =
  // 134,217,728 px: 28000 in gives 134,400,000 and -30000 in gives -144,000,000, both past it.
  struct Case {
    const char* what;
    std::string ops;
    const char* message;
  } cases[] = {
      {"text far down", R"({"op": "text", "font": ")" + font + R"(", "x": 0, "y": 447392, "text": "A"})",
       "pages[0].ops[0]: the text lies"},
      {"blit whose width runs past 2^31", R"({"op": "bitblt", "image": "w.ppm", "dest": [447392, 0]})",
       "pages[0].ops[0]: the destination lies"},
      {"sized blit", R"({"op": "stretchblt", "image": "w.ppm", "dest": [0, 0, 1e7, 1]})",
       "pages[0].ops[0]: the destination lies"},
      {"clip path reaching 28,000 in",
       R"({"op": "clip", "path": [{"rect": [0, 0, 28000, 1]}]}, {"op": "fill", "path": [{"rect": [0, 0, 1, 1]}]})",
       "pages[0].ops[0]: the clip region lies"},
      {"stroke", R"({"op": "stroke", "path": [{"move": [0, 0]}, {"line": [-30000, 0]}]})",
       "pages[0].ops[0]: the path lies"},
  };
  for (const Case& c : cases) {
    // The cases share one log, and the checks below count calls for the current case alone.
    log_->calls.clear();
    auto result = Play(R"({"units": "in", "devmode": {"resolution": 4800}, "pages": [{"ops": [)" + c.ops + "]}]}");
    EXPECT_FALSE(result.ok) << c.what;
    // A refusal is reported apart from a plain failure such as a driver call that fails.
    EXPECT_TRUE(result.refused) << c.what;
    // The clip case has a valid fill after its clip, and the message must still name operation 0,
    // so the range is checked at the clip itself.
    EXPECT_NE(result.message.find(c.message), std::string::npos) << c.what << ": " << result.message;
    EXPECT_NE(result.message.find("outside the device's coordinate range"), std::string::npos) << result.message;
    for (const char* drawing : {"DrvTextOut", "DrvBitBlt", "DrvStretchBlt", "DrvFillPath", "DrvStrokePath"}) {
      EXPECT_TRUE(Calls(drawing).empty()) << c.what << ": " << drawing;
    }
    EXPECT_EQ(Only("DrvEndDoc")["fl"], "1");  // ED_ABORTDOC
  }
}

// Clip rectangles reach the driver cut to the surface (794 x 1123 here);
// one wholly off it is dropped.
TEST_F(Engine, ClipRectanglesAreCutToTheSurface) {
  auto result = Play(R"({"units": "in", "devmode": {"resolution": 4800}, "pages": [)" +
                     Page(R"({"op": "clip", "rects": [[0, 0, 20000, 20000], [-20000, -20000, 1, 1], [0.1, 0, 0.01, 0.01]]},
                          {"op": "fill", "path": [{"rect": [0, 0, 1, 1]}]},
                          {"op": "clip", "rect": [-20000, 0, 1, 1]},
                          {"op": "fill", "path": [{"rect": [0, 0, 1, 1]}]})") + "]}");
  ASSERT_TRUE(result.ok) << result.message;
  auto fills = Calls("DrvFillPath");
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ((*fills[0])["clip.d"], "3");
  EXPECT_EQ((*fills[0])["clip.bounds"], "0,0,794,1123");
  // The first rectangle is cut to 794 x 16 = 12704 and 1123 x 16 = 17968. The third starts at 0.1
  // in, or 480 px and 7680 units, and is 48 px wide, ending at 8448. The second leaves no trace.
  EXPECT_EQ((*fills[0])["clip.path"], "[15: 0,0 12704,0 12704,17968 0,17968][11: 7680,0 8448,0 8448,768 7680,768]");
  EXPECT_EQ((*fills[1])["clip.d"], "1");
  // Losing its one rectangle does not turn the clip off: it remains a rectangle clip with empty
  // bounds, and the fill is still sent to the driver.
  EXPECT_EQ((*fills[1])["clip.bounds"], "0,0,0,0");
}

TEST_F(Engine, BrushesAreRealisedThroughTheDriverOnce) {
  // An 8 x 8 two-colour pattern as a PBM file.
  {
    // The stream lives in its own block so that it is flushed and closed before Play reads the
    // file.
    std::ofstream pbm(dir_.File("p.pbm"));
    pbm << "P1\n8 8\n";
    for (int y = 0; y < 8; ++y) pbm << (y % 2 ? "1 0 1 0 1 0 1 0\n" : "0 1 0 1 0 1 0 1\n");
  }
  auto result = Play(R"({"units": "px", "pages": [)" +
                     Page(R"({"op": "fill", "path": [{"rect": [0, 0, 5, 5]}], "brush": "#FF0000"},
                          {"op": "fill", "path": [{"rect": [0, 0, 5, 5]}],
                           "brush": {"hatch": "fdiagonal", "color": "#0000FF", "background": "#FFFFFF"}},
                          {"op": "fill", "path": [{"rect": [0, 0, 5, 5]}], "brush": {"pattern": "p.pbm"}})") + "]}");
  ASSERT_TRUE(result.ok) << result.message;
  auto fills = Calls("DrvFillPath");
  ASSERT_EQ(fills.size(), 3u);
  // #FF0000 comes out as 0xFF because red is in the low byte. The next fill's 0xFFFFFFFF is the
  // value that says a brush is not solid and must be realised.
  EXPECT_EQ((*fills[0])["brush.solid"], "0xFF");
  EXPECT_EQ((*fills[0])["brush.realized"], "");  // solid: no realisation
  EXPECT_EQ((*fills[1])["brush.solid"], "0xFFFFFFFF");
  EXPECT_EQ((*fills[1])["brush.realized"], "hatch 2");
  EXPECT_EQ((*fills[1])["brush.same"], "1");
  // The hatch styles run from 0 to 5, so 6 tells the driver that the brush is a pattern and not a
  // standard hatch.
  EXPECT_EQ((*fills[2])["brush.realized"], "hatch 6");
  auto realized = Calls("DrvRealizeBrush");
  ASSERT_EQ(realized.size(), 2u);  // once per brush, not per request
  const auto& hatch = *realized[0];
  EXPECT_EQ(hatch["target"], "device");
  EXPECT_EQ(hatch["pattern.format"], "1");
  EXPECT_EQ(hatch["pattern.size"], "8x8");
  // Eight one-bit pixels fit in one byte, and the row is padded to four. 128 sets just the
  // leftmost pixel, where the diagonal starts in the top row.
  EXPECT_EQ(hatch["pattern.row0"], "128 0 0 0");
  EXPECT_EQ(hatch["xlate.palette"], "0xFFFFFF 0xFF0000");  // background, foreground
  EXPECT_EQ(hatch["xlate.fg"], "0xFF0000");
  const auto& pattern = *realized[1];
  EXPECT_EQ(pattern["pattern.format"], "1");
  EXPECT_EQ(pattern["pattern.row0"], "85 0 0 0");  // 01010101: white 0, black 1
  EXPECT_EQ(pattern["xlate.palette"], "0xFFFFFF 0x0");
  EXPECT_EQ(pattern["xlate.fl"], "2");

  // Each fill realises its own brush while the driver records the fill
  // (the stroke puts the realisations at even places of the call log, where
  // a growing log moves).
  std::string ops = R"({"op": "stroke", "path": [{"move": [0, 0]}, {"line": [1, 1]}]})";
  // There are just six hatch styles among 40 fills, yet 40 realisations are expected: a repeated
  // style is still a new brush each time. The last fill has i = 39, and 39 % 6 gives hatch 3.
  for (int i = 0; i < 40; ++i) {
    ops += std::string(",") + R"({"op": "fill", "path": [{"rect": [0, 0, 5, 5]}], "brush": {"hatch": )" +
           std::to_string(i % 6) + "}}";
  }
  // From here on the earlier fills, hatch and pattern refer to entries that are gone. That is why
  // fills is fetched again below.
  log_->calls.clear();
  result = Play(R"({"units": "px", "pages": [)" + Page(ops) + "]}");
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(Calls("DrvRealizeBrush").size(), 40u);
  fills = Calls("DrvFillPath");
  ASSERT_EQ(fills.size(), 40u);
  EXPECT_EQ((*fills[39])["brush.realized"], "hatch 3");
}

TEST_F(Engine, BitmapTransfersCarryTheSourceLayoutAndPalette) {
  {
    // Two rows, red and green above blue and white, so that a swapped row or colour channel shows
    // up in the recorded bytes.
    std::ofstream ppm(dir_.File("c.ppm"));
    ppm << "P3\n2 2\n255\n255 0 0  0 255 0\n0 0 255  255 255 255\n";
    std::ofstream pgm(dir_.File("g.pgm"));
    pgm << "P2\n2 1\n255\n0 255\n";
  }
  auto result = Play(R"({"units": "px", "pages": [)" +
                     Page(R"({"op": "bitblt", "image": "c.ppm", "bottom_up": true, "dest": [10, 20], "rop": "SRCINVERT"},
                          {"op": "bitblt", "image": "g.pgm", "bits": 8, "dest": [0, 0], "src": [1, 0, 1, 1]},
                          {"op": "bitblt", "rect": [0, 0, 4, 4], "rop": "PATCOPY", "brush": "#00FF00"},
                          {"op": "stretchblt", "image": "c.ppm", "bits": 16, "dest": [0, 0, 20, 20]},
                          {"op": "copybits", "image": "c.ppm", "bits": 32, "dest": [5, 5]})") + "]}");
  ASSERT_TRUE(result.ok) << result.message;
  auto blits = Calls("DrvBitBlt");
  ASSERT_EQ(blits.size(), 3u);
  const auto& b = *blits[0];
  // The raster operation's code is repeated in two bytes, one for the foreground and one for the
  // background: 0x66 for SRCINVERT here, 0xF0 for PATCOPY below.
  EXPECT_EQ(b["rop"], "0x6666");
  EXPECT_EQ(b["src.format"], "5");
  // Two pixels of three bytes make 6, padded to 8. The step is negative because in a bottom-up
  // bitmap the row below lies at the lower address.
  EXPECT_EQ(b["src.delta"], "-8");
  EXPECT_EQ(b["src.topdown"], "0");
  EXPECT_EQ(b["src.row0"], "0 0 255 0 255 0 0 0");  // top row: red, green as B, G, R
  EXPECT_EQ(b["rect"], "10,20,12,22");
  EXPECT_EQ(b["srcpt"], "0,0");
  EXPECT_EQ(b["target.type"], "1");
  const auto& g = *blits[1];
  EXPECT_EQ(g["src.format"], "3");
  EXPECT_EQ(g["xlate.fl"], "2");
  EXPECT_EQ(g["xlate.palette"], "0x0 0xFFFFFF");
  EXPECT_EQ(g["rect"], "0,0,1,1");
  // The src rectangle picks the second pixel alone, so the destination shrinks to 1 x 1 and the
  // source point moves to 1,0.
  EXPECT_EQ(g["srcpt"], "1,0");
  const auto& p = *blits[2];
  // PATCOPY takes nothing from a source, so the driver gets none and has to work from the brush.
  EXPECT_EQ(p["src"], "null");
  EXPECT_EQ(p["brush.solid"], "0xFF00");
  EXPECT_EQ(p["rop"], "0xF0F0");
  // A 16-bit source goes back to GDI, which calls again with 24 bits.
  auto stretches = Calls("DrvStretchBlt");
  ASSERT_EQ(stretches.size(), 2u);
  EXPECT_EQ((*stretches[0])["src.format"], "4");
  EXPECT_EQ((*stretches[1])["src.format"], "5");
  // The bytes equal those of a bitmap that was 24-bit from the start, so full red and full green
  // survive the way through 16 bits.
  EXPECT_EQ((*stretches[1])["src.row0"], "0 0 255 0 255 0 0 0");
  EXPECT_EQ((*stretches[1])["dest"], "0,0,20,20");
  EXPECT_EQ(Only("EngStretchBlt")["result"], "1");
  const auto& copy = Only("DrvCopyBits");
  EXPECT_EQ(copy["src.format"], "6");
  EXPECT_EQ(copy["rect"], "5,5,7,7");
}

// The source palette (XLATEOBJ_cGetPalette) and the translation table of an
// indexed bitmap agree on red and blue at every indexed depth: both hold red
// in the low byte on this PAL_RGB device.
TEST_F(Engine, SourcePalettesAndTablesAgreeOnRedAndBlue) {
  {
    std::ofstream ppm(dir_.File("rb.ppm"));
    ppm << "P3\n2 1\n255\n255 0 0  0 0 255\n";
  }
  std::string ops;
  // Two colours fit even a one-bit image, so the same file serves all three depths and must give
  // the same two entries at each.
  for (int bits : {1, 4, 8}) {
    ops += std::string(ops.empty() ? "" : ",") + R"({"op": "bitblt", "image": "rb.ppm", "dest": [0, 0], "bits": )" +
           std::to_string(bits) + "}";
  }
  auto result = Play(R"({"units": "px", "pages": [)" + Page(ops) + "]}");
  ASSERT_TRUE(result.ok) << result.message;
  auto blits = Calls("DrvBitBlt");
  ASSERT_EQ(blits.size(), 3u);
  for (const RecordedCall* blit : blits) {
    EXPECT_EQ((*blit)["xlate.table"], "0xFF0000 0xFF");  // blue, red (the file's colours in order)
    EXPECT_EQ((*blit)["xlate.palette"], "0xFF0000 0xFF");
  }
}

// A read-back: the page copied into a fresh bitmap, the application's image
// drawn into it, the bitmap copied back; and a hatch pattern stored
// bottom-up keeps its rows in visual order.
TEST_F(Engine, ReadBacksAndBottomUpHatches) {
  {
    std::ofstream ppm(dir_.File("red.ppm"));
    ppm << "P3\n1 1\n255\n255 0 0\n";
  }
  auto result = Play(R"({"units": "px", "pages": [)" +
                     Page(R"({"op": "readback", "rect": [10, 20, 4, 2], "image": "red.ppm", "paste": [1, 0]},
                          {"op": "fill", "path": [{"rect": [0, 0, 5, 5]}],
                           "brush": {"hatch": "fdiagonal", "bottom_up": true}})") + "]}");
  ASSERT_TRUE(result.ok) << result.message;
  auto copies = Calls("DrvCopyBits");
  ASSERT_EQ(copies.size(), 2u);
  // The first copy goes from the device (type 1) into a bitmap (type 0), so the page position is
  // the source point. The second goes back, and the same position becomes the destination
  // rectangle.
  const auto& in = *copies[0];
  EXPECT_EQ(in["src.type"], "1");
  EXPECT_EQ(in["dest.type"], "0");
  EXPECT_EQ(in["dest.size"], "4x2");
  EXPECT_EQ(in["rect"], "0,0,4,2");
  EXPECT_EQ(in["srcpt"], "10,20");
  const auto& back = *copies[1];
  EXPECT_EQ(back["src.type"], "0");
  // Four pixels of three bytes need no padding. Red sits in the second pixel because the image was
  // pasted at 1,0.
  EXPECT_EQ(back["src.row0"], "0 0 0 0 0 255 0 0 0 0 0 0");  // black, red, black, black
  EXPECT_EQ(back["dest.type"], "1");
  EXPECT_EQ(back["rect"], "10,20,14,22");
  EXPECT_EQ(back["srcpt"], "0,0");
  const auto& hatch = Only("DrvRealizeBrush");
  EXPECT_EQ(hatch["pattern.topdown"], "0");
  // The same value as for a top-down hatch: row 0 is the top row as seen, whatever the order in
  // memory.
  EXPECT_EQ(hatch["pattern.row0"], "128 0 0 0");
}

// Reads a job given as text to its end, as playing it does; throws JobError
// at its first fault.
void ReadWholeJob(const std::string& json, const std::string& dir, const ztp_gdi::JobLimits& limits = {},
                  const std::function<void(const ztp_gdi::Page&)>& onPage = nullptr) {
  ztp_gdi::ParseJob(json, "job.json", dir, limits).ForEachPage([&](const ztp_gdi::Page& page, size_t) {
    if (onPage) onPage(page);
    return true;
  });
}

TEST(JobReader, MalformedJobsNameThePlaceAndTheProblem) {
  ztp_test::TempDir dir;
  ztp_test::WriteFileBytes(dir.File("c.ppm"), "P3\n1 1\n255\n0 0 0\n");
  struct Case {
    std::string json;
    const char* message;
  } cases[] = {
      {"{\"pages\": [\n  {\"ops\": [}]}", "job.json:2:12: syntax error"},
      {R"({"pages": [{"ops": [{"op": "paint"}]}]})", "pages[0].ops[0].op: unknown operation 'paint'"},
      {R"({"pages": [{"ops": [{"op": "text", "font": "missing.ttf", "text": "a"}]}]})",
       "pages[0].ops[0].font: cannot open"},
      {R"({"pages": [{"ops": [{"op": "bitblt", "image": "none.png", "dest": [0, 0]}]}]})",
       "pages[0].ops[0].image: cannot open"},
      {R"({"pages": [{"ops": [{"op": "fill", "path": [{"line": [1, 2]}]}]}]})",
       "pages[0].ops[0].path[0]: a path must start with move, rect or ellipse"},
      {R"({"pages": [{"ops": [{"op": "fill", "path": [{"rect": [0, 0, 1, 1]}], "colour": 1}]}]})",
       "unknown field 'colour'"},
      {R"({"devmode": {"resolution": 0}, "pages": []})", "devmode.resolution"},
      {R"({"pages": [{"ops": [{"op": "text", "font": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "face": 3, "text": "a"}]}]})",
       "face index 3 is out of range"},
      {R"({"pages": [{"ops": [{"op": "text", "font": "/dev/zero", "text": "a"}]}]})", "not a regular file"},
      // Root fields are named without a leading dot.
      {R"({"units": 5, "pages": []})", "job.json: units: must be a string"},
      {R"({"document": 1, "pages": []})", "job.json: document: must be a string"},
      // Faults in and after the pages, found as they are read, name their
      // line and column too.
      {R"({"pages": [], "pages": []})", "job.json:1:15: field 'pages' is given twice"},
      {R"({"pages": [], "units": "mm"})", "job.json:1:15: units: must come before 'pages'"},
      {"{\"pages\": [{\"ops\": []},\n {\"ops\": [{\"op\": \"paint\"}]}]}",
       "job.json:2:11: pages[1].ops[0].op: unknown operation 'paint'"},
      {R"([])", "job.json: the job must be a JSON object"},
      {R"({"pages": {}})", "job.json: pages: must be an array"},
      {R"({"pages": [{"ops": [], "extra": 1}]})", "pages[0]: unknown field 'extra'"},
      {R"({"pages": []})" "\n[]", "job.json:2:1: syntax error"},
      {std::string(R"({"pages": []})") + '\0', "job.json:1:14: a NUL byte"},
      {R"({"pages": [{"ops": [{"op": "fill", "path": [{"rect": [0, 0, 1e400, 1]}]}]}]})",
       "job.json:1:65: number overflow parsing '1e400'"},
      // Counts are whole numbers, not truncated.
      {R"({"pages": [{"ops": [{"op": "text", "font": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "face": 0.5, "text": "a"}]}]})",
       "pages[0].ops[0].face: must be a whole number"},
      {R"({"pages": [{"ops": [{"op": "copybits", "image": "c.ppm", "bits": 8.5, "dest": [0, 0]}]}]})",
       "pages[0].ops[0].bits: must be a whole number"},
      {R"({"pages": [{"ops": [{"op": "stretchblt", "image": "c.ppm", "mode": 2.5, "dest": [0, 0, 1, 1]}]}]})",
       "pages[0].ops[0].mode: must be a whole number"},
      {R"({"pages": [{"ops": [{"op": "fill", "path": [{"rect": [0, 0, 1, 1]}], "mix": 3341.5}]}]})",
       "pages[0].ops[0].mix: must be a whole number"},
      {R"({"devmode": {"scale": 50.5}, "pages": []})", "devmode.scale: must be a whole number"},
      {R"({"devmode": {"copies": 1.5}, "pages": []})", "devmode.copies: must be a whole number"},
  };
  for (const Case& c : cases) {
    try {
      ReadWholeJob(c.json, dir.path());
      ADD_FAILURE() << "accepted: " << c.json;
    } catch (const ztp_gdi::JobError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// The job's text is strict JSON in UTF-8, read as it streams; what a value
// may ask of the reader is bounded.
TEST(JobReader, TheTextIsStrictJsonInUtf8) {
  ztp_test::TempDir dir;
  const std::string fill = R"({"op": "fill", "path": [{"rect": [0, 0, 1, 1]}])";
  std::string manyFields = "{\"op\": \"fill\"";
  for (int i = 0; i < 70; ++i) manyFields += ", \"f" + std::to_string(i) + "\": 1";
  manyFields += "}";
  struct Case {
    std::string json;
    const char* message;
  } cases[] = {
      {R"({"pages": [], })", "job.json:1:15: syntax error"},
      {R"({"pages": [{"ops": []},]})", "job.json:1:24: syntax error"},
      {R"({"pages": [{"ops": [)" + fill + ", \"x\": 01}]}]}", "syntax error"},
      {R"({"pages": [{"ops": [)" + fill + ", \"x\": 1.}]}]}", "syntax error"},
      {R"({"pages": [{"ops": [)" + fill + ", \"x\": .5}]}]}", "syntax error"},
      {R"({"pages": [{"ops": [)" + fill + ", \"x\": tru}]}]}", "syntax error"},
      {"{\"document\": \"a\tb\", \"pages\": []}", "job.json:1:16: syntax error"},
      {"{\"document\": \"\xff\", \"pages\": []}", "job.json:1:15: syntax error: a string that is not UTF-8"},
      {"{\"document\": \"\xed\xa0\x80\", \"pages\": []}", "not UTF-8"},  // an encoded surrogate
      {R"({"document": "\ud800", "pages": []})", "syntax error"},
      {R"({"document": "\q", "pages": []})", "syntax error"},
      {R"({"document": "ab)", "syntax error"},
      {R"({"pages": [{"ops": [{"op": "fill", "x": )" + std::string(100, '[') + std::string(100, ']') + "}]}]}",
       "nested more than 64 deep"},
      {R"({"pages": [{"ops": [)" + manyFields + "]}]}", "pages[0].ops[0]: more than 64 fields"},
      {R"({"pages": [{"ops": [{"op": "fill", "op": "fill"}]}]})", "job.json:1:36: pages[0].ops[0]: field 'op' is given twice"},
      {R"({"devmode": {"paper": 9, "paper": 9}, "pages": []})", "job.json:1:26: devmode: field 'paper' is given twice"},
  };
  for (const Case& c : cases) {
    try {
      ReadWholeJob(c.json, dir.path());
      ADD_FAILURE() << "accepted: " << c.json;
    } catch (const ztp_gdi::JobError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.json << "\n" << e.what();
    }
  }
  // Escapes, a byte order mark, numbers of every form.
  const ztp_gdi::Job job = ztp_gdi::ParseJob(
      "\xEF\xBB\xBF {\"document\": \"a\\u00e9\\ud83d\\ude00\\\"\\\\\\/\\n\xc3\xa9\", \"devmode\": {\"scale\": 5e1},"
      " \"pages\": [{\"ops\": [{\"op\": \"fill\", \"path\": [{\"rect\": [-0.5, 0, 1E-2, 1e+2]}]}]}]}",
      "job.json", dir.path());
  EXPECT_EQ(job.document, u"a\u00e9\U0001F600\"\\/\n\u00e9");
  EXPECT_EQ(job.devmode.dmScale, 50);
  std::vector<double> rect;
  job.ForEachPage([&](const ztp_gdi::Page& page, size_t) {
    rect = page.ops.at(0).path.at(0).values;
    return true;
  });
  EXPECT_EQ(rect, (std::vector<double>{-0.5, 0, 0.01, 100}));
}

// Every spelling of an image's path (and every link to it) shares one
// decoded copy; distinct images beyond the job's budget are refused.
TEST(JobReader, ImagesAreKeptOncePerFileWithinABudget) {
  ztp_test::TempDir dir;
  const std::string ppm = "P3\n10 10\n255\n" + std::string(100, 'x');
  std::string pixels;
  for (int i = 0; i < 100; ++i) pixels += "1 2 3\n";
  ztp_test::WriteFileBytes(dir.File("a.ppm"), "P3\n10 10\n255\n" + pixels);
  ztp_test::WriteFileBytes(dir.File("b.ppm"), "P3\n10 10\n255\n" + pixels);
  ::mkdir(dir.File("sub").c_str(), 0700);
  ASSERT_EQ(::link(dir.File("a.ppm").c_str(), dir.File("hard.ppm").c_str()), 0);
  ASSERT_EQ(::symlink("a.ppm", dir.File("soft.ppm").c_str()), 0);
  std::string ops;
  for (const char* name : {"a.ppm", "./a.ppm", "sub/../a.ppm", "hard.ppm", "soft.ppm"}) {
    ops += std::string(ops.empty() ? "" : ",") + R"({"op": "copybits", "dest": [0, 0], "image": ")" + name + "\"}";
  }
  const std::string job = R"({"pages": [{"ops": [)" + ops + "]}]}";
  ztp_gdi::JobLimits limits;
  limits.imageBytes = 400;  // one 10 x 10 image
  std::set<const ztp_gdi::ImageData*> images;
  ReadWholeJob(job, dir.path(), limits, [&](const ztp_gdi::Page& page) {
    for (const auto& op : page.ops) images.insert(op.image.get());
  });
  EXPECT_EQ(images.size(), 1u);
  const std::string two = R"({"pages": [{"ops": [{"op": "copybits", "dest": [0, 0], "image": "a.ppm"},
      {"op": "copybits", "dest": [0, 0], "image": "b.ppm"}]}]})";
  try {
    ReadWholeJob(two, dir.path(), limits);
    ADD_FAILURE() << "two images within a budget of one";
  } catch (const ztp_gdi::JobError& e) {
    EXPECT_NE(std::string(e.what()).find("pages[0].ops[1].image: the job's images take more than"), std::string::npos)
        << e.what();
  }
}

TEST(JobReader, DamagedImagesAreRefused) {
  ztp_test::TempDir dir;
  ztp_test::WriteFileBytes(dir.File("t.ppm"), "P6\n4 4\n255\nabc");
  ztp_test::WriteFileBytes(dir.File("huge.pbm"), "P4\n100000 100000\n");
  ztp_test::WriteFileBytes(dir.File("bad.png"), std::string("\x89PNG\r\n\x1a\n", 8) + "garbage");
  for (const char* name : {"t.ppm", "huge.pbm", "bad.png"}) {
    std::string job = std::string(R"({"pages": [{"ops": [{"op": "bitblt", "dest": [0, 0], "image": ")") + name + "\"}]}]}";
    EXPECT_THROW(ReadWholeJob(job, dir.path()), ztp_gdi::JobError) << name;
  }
}

}  // namespace
