// Strokes, fills and clip regions of the sample jobs, printed through the
// print command and rendered by poppler and MuPDF: each shape is where the
// job put it, in its colour and width, clipped-out areas stay white, and every
// content stream closes the save levels it opens.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/driver/print_command.h"
#include "tests/support/pdf_check.h"
#include "tests/support/temp_dir.h"

namespace {

using ztp_test::Raster;
using ztp_test::Renderer;

constexpr int kWhite = 0xFFFFFF;

// A pixel of the rendering (at the resolution the job's units give) and the
// colour it must have.
struct Probe {
  int x, y;
  int colour;
  const char* what;
};

// A stroke's width: the pixels of its colour across it, along one row or
// column.
struct Width {
  int x, y;
  bool vertical;  // the line runs up and down: count along the row
  int colour;
  int pixels;
  const char* what;
};

struct Sample {
  const char* job;
  int dpi;  // of the rendering: one pixel is one job unit
  double width, height;  // points
  std::vector<Probe> probes;
  std::vector<Width> widths;
};

// Within a third of the way from the colour to its surroundings (white, or
// another fill): edge pixels count by how much of them is covered.
bool HasColour(const Raster& r, int x, int y, int colour) {
  const unsigned char* p = r.At(x, y);
  const int c[3] = {colour >> 16, (colour >> 8) & 0xFF, colour & 0xFF};
  for (int i = 0; i < 3; ++i) {
    if (std::abs(p[i] - c[i]) > 85) return false;
  }
  return true;
}

int ColouredRun(const Raster& r, const Width& w) {
  int count = 0;
  for (int d = -40; d <= 40; ++d) {
    const int x = w.vertical ? w.x + d : w.x, y = w.vertical ? w.y : w.y + d;
    if (x >= 0 && y >= 0 && x < r.width && y < r.height && HasColour(r, x, y, w.colour)) ++count;
  }
  return count;
}

const std::vector<Sample>& Samples() {
  static const std::vector<Sample> samples = {
      {"strokes", 72, 595.28, 841.89,
       {{175, 100, 0xD02020, "a line 10 wide"},
        {175, 96, 0xD02020, "its upper half"},
        {175, 93, kWhite, "above it"},
        {60, 150, 0x2040D0, "the first dash"},
        {75, 150, kWhite, "the first gap"},
        {90, 150, 0x2040D0, "the second dash"},
        {400, 220, 0x108030, "a line turned and doubled by its transform"},
        {394, 220, kWhite, "left of it"},
        {450, 350, 0x8020A0, "a line mirrored by its transform"},
        {155, 450, 0xE08000, "a square cap past the end"},
        {38, 450, kWhite, "past the square cap"},
        {245, 450, 0xE08000, "a round cap"},
        {241, 441, kWhite, "outside the round cap's corner"},
        {150, 654, 0x202020, "a mitre join"},
        {320, 100, kWhite, "past the line's end"}},
       {{175, 100, false, 0xD02020, 10, "the 10-point line"},
        {400, 220, true, 0x108030, 6, "3 world units under a scale of 2, turned"},
        {470, 350, false, 0x8020A0, 8, "8 units mirrored"},
        {100, 450, false, 0xE08000, 20, "20 units"}}},
      {"fills", 72, 792, 612,
       {{100, 90, 0xC03030, "a rectangle"},
        {45, 90, kWhite, "left of it"},
        {275, 90, 0x3060C0, "an ellipse"},
        {205, 55, kWhite, "the ellipse's corner"},
        {475, 50, 0x208040, "an alternate star's point"},
        {475, 92, kWhite, "the alternate star's centre"},
        {625, 92, 0x208040, "the winding star's centre"},
        {60, 210, 0xD09000, "a frame"},
        {110, 260, kWhite, "its hole"},
        {290, 260, 0x7030A0, "a curved figure"},
        {525, 250, 0x20A0A0, "XOR, AND, XOR: the path inside the AND fill"},
        {460, 210, kWhite, "the path outside the AND fill"},
        {525, 190, kWhite, "the AND fill outside the path"},
        {690, 240, kWhite, "a fill with the no-op mix"}},
       {}},
      {"clips", 150, 419.53, 595.28,
       {{200, 150, 0xC03030, "an ellipse inside a rectangle clip"},
        {200, 80, kWhite, "the ellipse above the clip"},
        {90, 150, kWhite, "the ellipse left of the clip"},
        {500, 150, 0x3060C0, "a bar in the first clip rectangle"},
        {650, 150, 0x3060C0, "in the second"},
        {575, 150, kWhite, "between them"},
        {420, 150, kWhite, "before them"},
        {250, 400, 0x208040, "inside a triangle clip on whole pixels"},
        {120, 580, kWhite, "outside the triangle"},
        {250, 450, 0x000000, "a stroke inside the triangle"},
        {80, 450, kWhite, "the stroke outside the triangle"},
        {625, 475, 0xD09000, "inside a curved clip"},
        {460, 320, kWhite, "outside the curved clip"},
        {400, 850, 0x7030A0, "unclipped again"}},
       {{250, 450, false, 0x000000, 20, "the stroke under the clip"}}},
  };
  return samples;
}

TEST(PathJobs, ShapesLandWhereTheJobPutThem) {
  ztp_test::TempDir dir;
  for (const Sample& sample : Samples()) {
    SCOPED_TRACE(sample.job);
    const std::string pdf = dir.File(std::string(sample.job) + ".pdf");
    const auto printed = ztp_test::Print(std::string(ZTP_SOURCE_DIR) + "/examples/" + sample.job + ".json",
                                         "-o " + ztp_test::Quote(pdf));
    ASSERT_EQ(printed.status, 0) << printed.output;
    EXPECT_TRUE(ztp_test::ReadersAccept(pdf));
    EXPECT_TRUE(ztp_test::SaveLevelsBalance(pdf));
    const auto boxes = ztp_test::MediaBoxes(pdf);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NEAR(boxes[0][2], sample.width, 0.01);
    EXPECT_NEAR(boxes[0][3], sample.height, 0.01);
    for (Renderer renderer : {Renderer::kPoppler, Renderer::kMuPdf}) {
      const bool poppler = renderer == Renderer::kPoppler;
      SCOPED_TRACE(poppler ? "pdftoppm" : "mutool");
      const Raster raster =
          ztp_test::RenderPage(pdf, 1, dir.File(std::string(sample.job) + (poppler ? "-p" : "-m")), renderer, sample.dpi);
      ASSERT_GT(raster.width, 0);
      for (const Probe& p : sample.probes) {
        SCOPED_TRACE(p.what);
        ztp_test::ExpectPixel(raster, p.x, p.y, p.colour >> 16, (p.colour >> 8) & 0xFF, p.colour & 0xFF, 8);
      }
      for (const Width& w : sample.widths) {
        EXPECT_NEAR(ColouredRun(raster, w), w.pixels, 1) << w.what;
      }
    }
  }
}

// A geometric pen under a world transform that stretches one direction
// more than the other: each leg of an L is as thick as the transformed pen
// is across it, and dashes stretch along the line, as GDI draws them.
TEST(PathJobs, StretchedPensTakeTheirThicknessFromEachDirection) {
  ztp_test::TempDir dir;
  const std::string job = dir.File("stretched.json"), pdf = dir.File("stretched.pdf");
  ztp_test::WriteFileBytes(job, R"({
  "document": "Stretched pens",
  "devmode": {"paper": 9, "resolution": 300},
  "pages": [
    {"ops": [
      {"op": "stroke", "path": [{"move": [50, 40]}, {"line": [250, 40, 250, 90]}], "width": 10,
       "color": "#D02020", "transform": [1, 0, 0, 3]},
      {"op": "stroke", "path": [{"move": [20, 400]}, {"line": [80, 400, 80, 550]}], "width": 10,
       "color": "#2040D0", "transform": [3, 0, 0, 1]},
      {"op": "stroke", "path": [{"move": [400, 100]}, {"line": [400, 250]}], "width": 4, "dash": [20, 10],
       "color": "#108030", "transform": [1, 0, 0, 3]}
    ]}
  ]
})");
  const auto printed = ztp_test::Print(job, "-o " + ztp_test::Quote(pdf));
  ASSERT_EQ(printed.status, 0) << printed.output;
  EXPECT_TRUE(ztp_test::ReadersAccept(pdf));
  EXPECT_TRUE(ztp_test::SaveLevelsBalance(pdf));
  const std::vector<Width> widths = {
      {150, 120, false, 0xD02020, 30, "the leg along x, stretched 3 times across"},
      {250, 200, true, 0xD02020, 10, "the leg along y, not stretched across"},
      {150, 400, false, 0x2040D0, 10, "the leg along x, not stretched across"},
      {240, 480, true, 0x2040D0, 30, "the leg along y, stretched 3 times across"},
      {400, 330, true, 0x108030, 4, "a dashed line along the stretch"},
  };
  const std::vector<Probe> probes = {
      {400, 330, 0x108030, "the first dash, 60 long"},
      {400, 375, kWhite, "the first gap, 30 long"},
      {400, 420, 0x108030, "the second dash"},
  };
  for (Renderer renderer : {Renderer::kPoppler, Renderer::kGhostscript}) {
    const bool poppler = renderer == Renderer::kPoppler;
    SCOPED_TRACE(poppler ? "pdftoppm" : "Ghostscript");
    const Raster raster = ztp_test::RenderPage(pdf, 1, dir.File(poppler ? "p" : "g"), renderer, 72);
    ASSERT_GT(raster.width, 0);
    for (const Width& w : widths) EXPECT_NEAR(ColouredRun(raster, w), w.pixels, 1) << w.what;
    for (const Probe& p : probes) {
      SCOPED_TRACE(p.what);
      ztp_test::ExpectPixel(raster, p.x, p.y, p.colour >> 16, (p.colour >> 8) & 0xFF, p.colour & 0xFF, 8);
    }
  }
}

}  // namespace
