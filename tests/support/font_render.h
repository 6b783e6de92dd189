// Glyphs of a font program as FreeType renders them, to compare a rebuilt
// font with its source.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/pdf_check.h"

namespace ztp_test {

struct GlyphRender {
  bool loaded = false;
  long advance = 0;  // 26.6 pixels
  int left = 0, top = 0, width = 0, rows = 0;
  std::string pixels;  // rows * width bytes of 8-bit coverage

  bool operator==(const GlyphRender&) const = default;
};

struct FaceInfo {
  bool opened = false;
  long glyphCount = 0;
  long unitsPerEm = 0;
  std::string familyName, styleName;
};

FaceInfo OpenFace(const std::string& program, long faceIndex);
// Each glyph rendered at the pixel size with the font's own hinting (never
// the auto-hinter, whose results depend on the charmap), or without hints.
std::vector<GlyphRender> RenderGlyphs(const std::string& program, long faceIndex,
                                      const std::vector<unsigned>& glyphs, unsigned pixelSize = 40,
                                      bool hinted = true);
// The unscaled horizontal advance of each glyph (0 when it cannot be had).
std::vector<long> GlyphAdvances(const std::string& program, long faceIndex,
                                const std::vector<unsigned>& glyphs);

// A run as FreeType draws it without hinting: each glyph with its origin at
// a point of a width x height raster (pixels, y down), the font pixelSize
// pixels to the em, stretched by widthScale along the baseline, slanted by
// slant (the tangent of the lean to the right) and turned angleDegrees
// counter-clockwise. The raster: 8-bit coverage, row by row, the largest
// coverage where glyphs overlap.
struct RunPlacement {
  double pixelSize = 0, angleDegrees = 0, widthScale = 1, slant = 0;
};
std::string RenderRun(const std::string& program, long faceIndex, const std::vector<unsigned>& glyphs,
                      const std::vector<std::pair<double, double>>& origins, const RunPlacement& placement,
                      int width, int height);

// How far a glyph drawn on a page differs from FreeType's rendering of it
// with its origin at (x, baseline) in the page's pixels: of the pixels darker
// than mid-grey in either (within the glyph's box and a margin of 3 pixels),
// the fraction dark in one with no dark pixel at or next to it in the other.
// 0 when they are alike but for edges a pixel apart, 1 when they have
// nothing in common.
double InkDifference(const Raster& page, int x, int baseline, const GlyphRender& glyph);
// The glyph id of each character by the face's Unicode charmap (0 when
// missing).
std::vector<unsigned> GlyphsOfText(const std::string& program, long faceIndex,
                                   const std::u32string& text);

}  // namespace ztp_test
