#include "tests/support/font_render.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cmath>

namespace ztp_test {

namespace {

// One FreeType library and face for the life of a call.
class Face {
 public:
  Face(const std::string& program, long faceIndex) {
    if (FT_Init_FreeType(&library_) != 0) return;
    if (FT_New_Memory_Face(library_, reinterpret_cast<const FT_Byte*>(program.data()),
                           static_cast<FT_Long>(program.size()), faceIndex, &face_) != 0) {
      face_ = nullptr;
    }
  }
  ~Face() {
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
  }
  FT_Face get() const { return face_; }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

}  // namespace

FaceInfo OpenFace(const std::string& program, long faceIndex) {
  Face face(program, faceIndex);
  FaceInfo info;
  if (!face.get()) return info;
  info.opened = true;
  info.glyphCount = face.get()->num_glyphs;
  info.unitsPerEm = face.get()->units_per_EM;
  info.familyName = face.get()->family_name ? face.get()->family_name : "";
  info.styleName = face.get()->style_name ? face.get()->style_name : "";
  return info;
}

std::vector<GlyphRender> RenderGlyphs(const std::string& program, long faceIndex,
                                      const std::vector<unsigned>& glyphs, unsigned pixelSize, bool hinted) {
  std::vector<GlyphRender> renders(glyphs.size());
  Face face(program, faceIndex);
  if (!face.get() || FT_Set_Pixel_Sizes(face.get(), 0, pixelSize) != 0) return renders;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    if (FT_Load_Glyph(face.get(), glyphs[i], FT_LOAD_RENDER | (hinted ? FT_LOAD_NO_AUTOHINT : FT_LOAD_NO_HINTING)) != 0)
      continue;
    FT_GlyphSlot slot = face.get()->glyph;
    GlyphRender& r = renders[i];
    r.loaded = true;
    r.advance = slot->advance.x;
    r.left = slot->bitmap_left;
    r.top = slot->bitmap_top;
    r.width = static_cast<int>(slot->bitmap.width);
    r.rows = static_cast<int>(slot->bitmap.rows);
    for (int y = 0; y < r.rows; ++y) {
      const auto* row = slot->bitmap.buffer + static_cast<long>(y) * slot->bitmap.pitch;
      r.pixels.append(reinterpret_cast<const char*>(row), static_cast<size_t>(r.width));
    }
  }
  return renders;
}

std::vector<long> GlyphAdvances(const std::string& program, long faceIndex,
                                const std::vector<unsigned>& glyphs) {
  std::vector<long> advances(glyphs.size());
  Face face(program, faceIndex);
  if (!face.get()) return advances;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face.get(), glyphs[i], FT_LOAD_NO_SCALE, &advance) == 0) advances[i] = advance;
  }
  return advances;
}

std::string RenderRun(const std::string& program, long faceIndex, const std::vector<unsigned>& glyphs,
                      const std::vector<std::pair<double, double>>& origins, const RunPlacement& placement,
                      int width, int height) {
  std::string raster(static_cast<size_t>(width) * height, '\0');
  Face face(program, faceIndex);
  if (!face.get() || FT_Set_Char_Size(face.get(), 0, std::lround(placement.pixelSize * 64), 72, 72) != 0)
    return raster;
  // FreeType's y axis points up: the stretch and slant act first, then the
  // turn.
  const double a = placement.angleDegrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  const double xx = placement.widthScale, xy = placement.slant;
  FT_Matrix m;
  m.xx = std::lround((c * xx) * 65536.0);
  m.xy = std::lround((c * xy - s) * 65536.0);
  m.yx = std::lround((s * xx) * 65536.0);
  m.yy = std::lround((s * xy + c) * 65536.0);
  for (size_t i = 0; i < glyphs.size() && i < origins.size(); ++i) {
    const double ox = origins[i].first, oy = origins[i].second;
    const double fx = std::floor(ox), fy = std::floor(oy);
    FT_Vector delta{std::lround((ox - fx) * 64), std::lround((fy - oy) * 64)};
    FT_Set_Transform(face.get(), &m, &delta);
    if (FT_Load_Glyph(face.get(), glyphs[i], FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0) continue;
    const FT_Bitmap& b = face.get()->glyph->bitmap;
    const int left = static_cast<int>(fx) + face.get()->glyph->bitmap_left;
    const int top = static_cast<int>(fy) - face.get()->glyph->bitmap_top;
    for (int y = 0; y < static_cast<int>(b.rows); ++y) {
      for (int x = 0; x < static_cast<int>(b.width); ++x) {
        const int px = left + x, py = top + y;
        if (px < 0 || py < 0 || px >= width || py >= height) continue;
        char& out = raster[static_cast<size_t>(py) * width + px];
        const unsigned char value = b.buffer[static_cast<long>(y) * b.pitch + x];
        out = static_cast<char>(std::max<unsigned char>(static_cast<unsigned char>(out), value));
      }
    }
  }
  FT_Set_Transform(face.get(), nullptr, nullptr);
  return raster;
}

double InkDifference(const Raster& page, int x, int baseline, const GlyphRender& glyph) {
  constexpr int kMargin = 3;
  const int left = x + glyph.left, top = baseline - glyph.top;
  const auto inGlyph = [&](int px, int y) {
    const int gx = px - left, gy = y - top;
    return gx >= 0 && gy >= 0 && gx < glyph.width && gy < glyph.rows &&
           static_cast<unsigned char>(glyph.pixels[static_cast<size_t>(gy) * glyph.width + gx]) >= 128;
  };
  const auto onPage = [&](int px, int y) {
    if (px < 0 || y < 0 || px >= page.width || y >= page.height) return false;
    const unsigned char* p = page.At(px, y);
    return p[0] + p[1] + p[2] < 3 * 128;
  };
  // A pixel dark in one counts as a difference when the other has no dark
  // pixel next to it either: edges one pixel apart are alike.
  const auto near = [](const auto& dark, int px, int y) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (dark(px + dx, y + dy)) return true;
    return false;
  };
  long either = 0, one = 0;
  for (int y = top - kMargin; y < top + glyph.rows + kMargin; ++y) {
    for (int px = left - kMargin; px < left + glyph.width + kMargin; ++px) {
      const bool g = inGlyph(px, y), p = onPage(px, y);
      either += g || p;
      one += (g && !near(onPage, px, y)) || (p && !near(inGlyph, px, y));
    }
  }
  return either ? static_cast<double>(one) / static_cast<double>(either) : 0;
}

std::vector<unsigned> GlyphsOfText(const std::string& program, long faceIndex,
                                   const std::u32string& text) {
  std::vector<unsigned> glyphs;
  Face face(program, faceIndex);
  if (!face.get()) return glyphs;
  FT_Select_Charmap(face.get(), FT_ENCODING_UNICODE);
  for (char32_t c : text) glyphs.push_back(FT_Get_Char_Index(face.get(), c));
  return glyphs;
}

}  // namespace ztp_test
