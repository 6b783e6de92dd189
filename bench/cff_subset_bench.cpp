// CFF subsetting of NotoSansCJK-Regular.ttc face 0 (CID-keyed) to 20, 200
// and 2,000 CJK characters beside hb-subset in the same process, on the same
// glyph ids: renumbered against hb-subset's default, and ids kept against
// HB_SUBSET_FLAGS_RETAIN_GIDS. Our result is a bare CFF program; hb-subset's
// 'CFF ' table is what is compared (the PDF embeds only the CFF program), and
// hb-subset writes no other table. Prints median times, sizes and the ratios
// ours / hb-subset (above 1: ours slower or larger).
//
//   cff_subset_bench [characters...]

#include <ft2build.h>
#include FT_FREETYPE_H

#include "bench/subset_peer.h"

namespace {

const char* kFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// The glyphs of count CJK Unified Ideographs spread over the block.
std::vector<u32> CjkGlyphs(const std::string& program, size_t count) {
  FT_Library library;
  FT_Face face;
  std::vector<u32> glyphs;
  if (FT_Init_FreeType(&library)) return glyphs;
  if (!FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(program.data()),
                          static_cast<FT_Long>(program.size()), 0, &face)) {
    const char32_t first = 0x4E00, last = 0x9FFF;
    const char32_t step = std::max<char32_t>(1, static_cast<char32_t>((last - first) / count));
    std::set<u32> seen;
    for (char32_t c = first; c <= last && glyphs.size() < count; c += step) {
      if (FT_UInt g = FT_Get_Char_Index(face, c); g && seen.insert(g).second) glyphs.push_back(g);
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return glyphs;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = bench::ReadFile(kFont);
  if (program.empty()) {
    std::fprintf(stderr, "cannot read %s\n", kFont);
    return 1;
  }
  const std::vector<size_t> counts = bench::Counts(argc, argv, {20, 200, 2000});

  std::printf("%s face 0, CFF subsets: ours (bare CFF) and hb-subset ('CFF ' table), medians of interleaved runs\n",
              kFont);
  bench::PrintHeader();
  const bench::HbSubsetter hb(program, 0, {"CFF "});
  for (size_t count : counts) {
    if (!bench::CompareSubsets(program, hb, CjkGlyphs(program, count))) return 1;
  }
  return 0;
}
