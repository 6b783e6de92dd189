// The sample jobs of bitmap transfers and brushes printed through the print
// command and the built driver, rendered by poppler and MuPDF: every image
// and brush shows the job's colours where the job put them, at every depth
// and in both row orders.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/pdf_check.h"
#include "tests/support/temp_dir.h"

namespace {

using ztp_test::Quote;
using ztp_test::Raster;
using ztp_test::Renderer;

// Prints an example job; the PDF's path, empty when printing failed.
std::string PrintExample(const ztp_test::TempDir& dir, const std::string& name) {
  const std::string pdf = dir.File(name + ".pdf");
  const auto r = ztp_test::RunCommand("timeout 60 " + Quote(ZTP_PRINT_COMMAND) + " --driver " +
                                      Quote(ZTP_DRIVER_MODULE) + " " +
                                      Quote(std::string(ZTP_SOURCE_DIR) + "/examples/" + name + ".json") + " -o " +
                                      Quote(pdf) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  return r.status == 0 ? pdf : "";
}

using Rgb = std::array<int, 3>;
constexpr Rgb kRed{255, 0, 0}, kGreen{0, 160, 0}, kBlue{0, 0, 255}, kYellow{255, 220, 0}, kWhite{255, 255, 255},
    kBlack{0, 0, 0};

// The colours the job's pictures have at points of the page (device pixels
// of the 72 dpi jobs, which are points).
struct Probe {
  int x, y;
  Rgb colour;
};

// quadrants.ppm drawn at (x, y), 32 x 32, and mirrored across.
std::vector<Probe> Quadrants(int x, int y, bool mirrored = false) {
  const Rgb left = mirrored ? kGreen : kRed, right = mirrored ? kRed : kGreen;
  const Rgb lowLeft = mirrored ? kYellow : kBlue, lowRight = mirrored ? kBlue : kYellow;
  return {{x + 8, y + 8, left}, {x + 24, y + 8, right}, {x + 8, y + 24, lowLeft}, {x + 24, y + 24, lowRight}};
}

void ExpectProbes(const Raster& raster, const std::vector<Probe>& probes, int tolerance) {
  for (const Probe& p : probes) {
    ztp_test::ExpectPixel(raster, p.x, p.y, p.colour[0], p.colour[1], p.colour[2], tolerance);
  }
}

TEST(TransferJobs, ImagesShowTheirColoursAtEveryDepthAndRowOrder) {
  ztp_test::TempDir dir;
  const std::string pdf = PrintExample(dir, "blits");
  ASSERT_FALSE(pdf.empty());
  EXPECT_TRUE(ztp_test::ReadersAccept(pdf));

  std::vector<Probe> page1;
  for (int y : {20, 70}) {  // top-down, then bottom-up
    page1.push_back({28, y + 16, kRed});  // 1 bit
    page1.push_back({44, y + 16, kBlue});
    for (int x : {70, 120, 170, 220, 270}) {  // 4, 8, 24, 32 and 16 bits
      for (const Probe& p : Quadrants(x, y)) page1.push_back(p);
    }
  }
  // Stretched ten times (lossless: exact), mirrored, from 16 bits; a part
  // copied.
  for (const Probe& p : std::vector<Probe>{{45, 145, kRed}, {95, 145, kGreen}, {45, 195, kBlue}, {95, 195, kYellow}}) {
    page1.push_back(p);
  }
  for (const Probe& p : std::vector<Probe>{{206, 136, kGreen}, {238, 136, kRed}, {206, 168, kYellow}, {238, 168, kBlue},
                                           {286, 136, kRed}, {318, 136, kGreen}, {286, 168, kBlue}, {318, 168, kYellow},
                                           {138, 198, kYellow}}) {
    page1.push_back(p);
  }
  // PATCOPY, BLACKNESS with WHITENESS inside, the page read back with an
  // image drawn into it: the bitmap read is white paper around the image;
  // and read back again with a black disc drawn into it (32 bits,
  // bottom-up): the disc stays black.
  for (const Probe& p : std::vector<Probe>{{370, 35, {32, 128, 255}}, {355, 75, kBlack}, {370, 85, kWhite},
                                           {351, 121, kWhite}, {400, 150, kWhite}, {362, 136, kRed}, {378, 136, kBlue},
                                           {440, 140, kBlack}, {436, 130, kBlack}, {421, 121, kWhite},
                                           {425, 125, kWhite}, {457, 157, kWhite}}) {
    page1.push_back(p);
  }
  // The idioms: a masked image (XOR, AND, XOR), a mask and an image (AND,
  // OR), a mask painted in the brush (PATINVERT, SRCAND, PATINVERT), the brush
  // where the source is black (0xB8B8), and the masked image sent in bands:
  // inside the disc the picture, outside the page's white.
  std::vector<Probe> page2;
  for (int x : {20, 70}) {
    for (const Probe& p : Quadrants(x, 20)) page2.push_back(p);
    page2.push_back({x + 1, 21, kWhite});
  }
  for (const Probe& p : std::vector<Probe>{{136, 36, kGreen}, {121, 21, kWhite}, {186, 36, kBlue}, {171, 21, kWhite},
                                           {21, 101, kWhite}, {50, 130, kWhite}}) {
    page2.push_back(p);
  }
  for (const Probe& p : Quadrants(20, 100)) page2.push_back(p);

  for (Renderer renderer : {Renderer::kPoppler, Renderer::kMuPdf}) {
    SCOPED_TRACE(renderer == Renderer::kPoppler ? "poppler" : "MuPDF");
    const Raster one = ztp_test::RenderPage(pdf, 1, dir.File("blits-1"), renderer);
    const Raster two = ztp_test::RenderPage(pdf, 2, dir.File("blits-2"), renderer);
    ASSERT_GT(one.width, 0);
    ASSERT_GT(two.width, 0);
    ExpectProbes(one, page1, 40);  // JPEG at quality 75
    ExpectProbes(two, page2, 40);
  }

  // Ten times larger is written losslessly, five times larger is not.
  const auto list = ztp_test::RunCommand("pdfimages -list " + Quote(pdf));
  ASSERT_EQ(list.status, 0);
  std::vector<std::string> tenByTen;
  for (size_t at = 0; (at = list.output.find("\n", at)) != std::string::npos; ++at) {
    const std::string line = list.output.substr(at + 1, list.output.find('\n', at + 1) - at - 1);
    char type[16], colour[16], encoding[16];
    int page, number, width, height, components, bits;
    if (std::sscanf(line.c_str(), "%d %d %15s %d %d %15s %d %d %15s", &page, &number, type, &width, &height,
                    colour, &components, &bits, encoding) == 9 &&
        width == 10 && height == 10) {
      tenByTen.push_back(encoding);
    }
  }
  EXPECT_EQ(tenByTen, (std::vector<std::string>{"image", "jpeg"}));  // Flate, then JPEG
}

// Colours of a box of the raster: how many pixels are near each.
struct Census {
  const Raster* raster;
  int x0, y0, x1, y1;  // raster pixels
  bool Near(int x, int y, const Rgb& c, int tolerance = 70) const {
    const unsigned char* p = raster->At(x, y);
    return std::abs(p[0] - c[0]) <= tolerance && std::abs(p[1] - c[1]) <= tolerance && std::abs(p[2] - c[2]) <= tolerance;
  }
  int Count(const Rgb& c) const {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) n += Near(x, y, c);
    }
    return n;
  }
  // Pixels of colour c whose neighbour (dx, dy) away is c too.
  int Pairs(const Rgb& c, int dx, int dy) const {
    int n = 0;
    for (int y = y0; y < y1 - std::abs(dy); ++y) {
      for (int x = x0; x < x1 - dx; ++x) n += Near(x, y, c) && Near(x + dx, y + dy, c);
    }
    return n;
  }
  // Whether some whole row (or column) of the box is colour c.
  bool FullLine(const Rgb& c, bool row) const {
    for (int a = row ? y0 : x0; a < (row ? y1 : x1); ++a) {
      bool all = true;
      for (int b = row ? x0 : y0; all && b < (row ? x1 : y1); ++b) all = row ? Near(b, a, c) : Near(a, b, c);
      if (all) return true;
    }
    return false;
  }
};

TEST(TransferJobs, HatchesAndPatternsShowTheirColoursAndDirections) {
  ztp_test::TempDir dir;
  const std::string pdf = PrintExample(dir, "brushes");
  ASSERT_FALSE(pdf.empty());
  EXPECT_TRUE(ztp_test::ReadersAccept(pdf));
  constexpr int kScale = 4;  // 288 dpi: four raster pixels a pattern pixel
  for (Renderer renderer : {Renderer::kPoppler, Renderer::kMuPdf}) {
    SCOPED_TRACE(renderer == Renderer::kPoppler ? "poppler" : "MuPDF");
    const Raster raster = ztp_test::RenderPage(pdf, 1, dir.File("brushes"), renderer, 72 * kScale);
    ASSERT_GT(raster.width, 0);
    // The inner part of a 48 x 48 box at (x, y), away from its edges.
    auto box = [&](int x, int y) {
      return Census{&raster, (x + 4) * kScale, (y + 4) * kScale, (x + 44) * kScale, (y + 44) * kScale};
    };
    // Red hatches with top-down patterns, blue ones with bottom-up patterns.
    for (int row = 0; row < 2; ++row) {
      const Rgb ink = row == 0 ? kRed : kBlue, swapped = row == 0 ? kBlue : kRed;
      for (int style = 0; style < 5; ++style) {
        SCOPED_TRACE("hatch " + std::to_string(style) + (row ? " bottom-up" : ""));
        const Census c = box(20 + 60 * style, 20 + 60 * row);
        EXPECT_GT(c.Count(ink), 200);
        EXPECT_GT(c.Count(kWhite), 2000);
        EXPECT_EQ(c.Count(swapped), 0);
        EXPECT_EQ(c.FullLine(ink, true), style == 0 || style == 4);
        EXPECT_EQ(c.FullLine(ink, false), style == 1 || style == 4);
        const int down = c.Pairs(ink, kScale, kScale), up = c.Pairs(ink, kScale, -kScale);
        if (style == 2) {
          EXPECT_GT(down, 4 * up);  // "\" from the top left
        } else if (style == 3) {
          EXPECT_GT(up, 4 * down);  // "/"
        }
      }
    }
    // The diagonal cross in red, and in blue on yellow in an ellipse.
    const Census cross = box(320, 20);
    EXPECT_GT(cross.Pairs(kRed, kScale, kScale), 50);
    EXPECT_GT(cross.Pairs(kRed, kScale, -kScale), 50);
    EXPECT_FALSE(cross.FullLine(kRed, true));
    const Census ellipse{&raster, 334 * kScale, 94 * kScale, 354 * kScale, 114 * kScale};
    EXPECT_GT(ellipse.Count(kBlue), 100);
    EXPECT_GT(ellipse.Count(kYellow), 500);
    // Pattern brushes: a 1-bit black cross, red, white and blue checkers of 8,
    // 24 and 16 bits; PATCOPY with a green hatch and with the cross.
    for (int x : {20, 260}) {
      SCOPED_TRACE(x);
      const Census c = box(x, 140);
      EXPECT_GT(c.Count(kBlack), 1000);
      EXPECT_GT(c.Count(kWhite), 1000);
      EXPECT_TRUE(c.FullLine(kBlack, true));
      EXPECT_TRUE(c.FullLine(kBlack, false));
    }
    for (int x : {80, 140, 320}) {
      SCOPED_TRACE(x);
      const Census c = box(x, 140);
      EXPECT_GT(c.Count(kRed), 1000);
      EXPECT_GT(c.Count(kWhite), 1000);
      EXPECT_GT(c.Count(kBlue), 500);
    }
    const Census green = box(200, 140);
    EXPECT_TRUE(green.FullLine(kGreen, true));
    EXPECT_TRUE(green.FullLine(kGreen, false));
  }
}

}  // namespace
