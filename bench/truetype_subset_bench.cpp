// TrueType subsetting of DroidSansFallbackFull.ttf to 20, 200, 2,000 and
// 20,000 glyphs (ids spread evenly over the font) beside hb-subset in the
// same process, on the same glyph ids and the same tables (head, hhea, loca,
// maxp, cvt , prep, glyf, hmtx, fpgm: the tables our subset holds): ids kept,
// as the PDF fonts embed them, against HB_SUBSET_FLAGS_RETAIN_GIDS, and
// renumbered against hb-subset's default. Ours is a whole sfnt; hb-subset's
// size is the sum of its tables. Prints median times, sizes and the ratios
// ours / hb-subset (above 1: ours slower or larger).
//
//   truetype_subset_bench [glyphs...]

#include "bench/subset_peer.h"

namespace {

const char* kFont = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

// numGlyphs from maxp, or 0.
size_t GlyphCount(const std::string& font) {
  auto u16 = [&](size_t at) { return (static_cast<uint8_t>(font[at]) << 8) | static_cast<uint8_t>(font[at + 1]); };
  auto u32 = [&](size_t at) { return (static_cast<size_t>(u16(at)) << 16) | u16(at + 2); };
  if (font.size() < 12) return 0;
  for (size_t i = 0, n = u16(4); i < n && 12 + 16 * i + 16 <= font.size(); ++i) {
    if (font.compare(12 + 16 * i, 4, "maxp") == 0) {
      const size_t at = u32(12 + 16 * i + 8);
      return at + 6 <= font.size() ? u16(at + 4) : 0;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = bench::ReadFile(kFont);
  const size_t total = GlyphCount(program);
  if (total == 0) {
    std::fprintf(stderr, "cannot read %s\n", kFont);
    return 1;
  }
  const std::vector<size_t> counts = bench::Counts(argc, argv, {20, 200, 2000, 20000});

  std::printf("%s (%zu glyphs), TrueType subsets of the same tables, medians of interleaved runs\n", kFont, total);
  bench::PrintHeader();
  const bench::HbSubsetter hb(program, 0, {"head", "hhea", "loca", "maxp", "cvt ", "prep", "glyf", "hmtx", "fpgm"});
  for (size_t count : counts) {
    std::vector<u32> glyphs;
    for (size_t i = 0; i < count && i < total; ++i) glyphs.push_back(static_cast<u32>(1 + i * (total - 1) / count));
    if (!bench::CompareSubsets(program, hb, glyphs)) return 1;
  }
  return 0;
}
