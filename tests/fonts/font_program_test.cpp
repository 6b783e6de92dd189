// Font program output: what a face writes for the document to embed (a
// subset, or the whole program as the face's licence, the caller's option and
// the program's kind decide), collections' faces on their own, CFF programs,
// and the Type 42 sfnts strings, checked with fontTools and FreeType.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fonts/font_program.h"
#include "fonts/font_subsetter.h"
#include "pdfwriter/pdf_stream.h"
#include "tests/fonts/font_fixtures.h"
#include "tests/support/font_render.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_streams.h"

namespace {

using ztp_test::FixturePath;
using ztp_test::FontFileFixture;
using ztp_test::Quote;
using ztp_test::ReadFileBytes;
using ztp_test::RunCommand;

// What the face writes for the glyphs, with what it said on standard output.
struct Written {
  i64 result = 0;
  std::string bytes;
  std::string output;
};

Written WriteProgram(IVL_FontFaceDelegate* face, const std::vector<u32>& glyphs, u32 option) {
  Written w;
  CVL_MemoryStream* out = CreateMemoryStream(true);
  testing::internal::CaptureStdout();
  w.result = face->WriteFontProgram(glyphs, out, option);
  w.output = testing::internal::GetCapturedStdout();
  w.bytes = ztp_test::StreamBytes(out);
  ReleaseStream(out);
  return w;
}

std::string Script(const std::string& name) { return std::string(ZTP_FONT_SCRIPTS) + "/" + name; }

TEST(FontProgram, LicenceOptionAndGlyphsDecideBetweenSubsetAndWholeProgram) {
  struct Case {
    const char* font;
    std::vector<u32> glyphs;
    u32 option;
    bool whole;
    bool restrictedLine;
  };
  const std::vector<u32> some = {36, 37, 72};
  const Case cases[] = {
      {"fstype_0000.ttf", some, 0, false, false},
      {"fstype_0002.ttf", some, 0, false, true},   // restricted: said, and subset all the same
      {"fstype_0200.ttf", some, 0, false, true},
      {"fstype_0100.ttf", some, 0, true, false},   // may not be subset
      {"fstype_0000.ttf", {}, 0, true, false},     // nothing to subset
      {"cambria_math.ttf", some, 1, true, false},  // the option keeps the math font whole
      {"cambria_math.ttf", some, 0, false, false},
  };
  ztp_test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.font) + " option " + std::to_string(c.option));
    FontFileFixture file(FixturePath(c.font));
    const Written w = WriteProgram(file.Face(), c.glyphs, c.option);
    EXPECT_EQ(w.result, static_cast<i64>(w.bytes.size()));
    EXPECT_EQ(w.output, c.restrictedLine ? "MVL_FONTSTYLE_CANNOTBEEMBEDDED\n" : "");
    if (c.whole) {
      EXPECT_EQ(w.bytes, file.bytes());
      continue;
    }
    ztp_test::WriteFileBytes(dir.File("subset.ttf"), w.bytes);
    EXPECT_EQ(RunCommand("/usr/bin/python3 " + Quote(Script("check_subset.py")) + " " + Quote(FixturePath(c.font)) +
                         " 0 " + Quote(dir.File("subset.ttf")) + " closure:36,37,72")
                  .output,
              "OK\n");
  }
}

// A program that does not load whole (fontTools rejects it, readers draw
// none or part of its text) is never written, neither whole nor as a subset;
// the subsetter refuses it as a font it cannot read. Sound programs of every
// kind load whole.
TEST(FontProgram, ProgramsThatDoNotLoadWholeAreNeverWritten) {
  const struct {
    std::string path;
    i32 face;
    bool whole;
  } cases[] = {
      {FixturePath("damaged_cut_post.ttf"), 0, false},
      {FixturePath("damaged_zero_hmetrics.ttf"), 0, false},
      {FixturePath("damaged_short_loca.ttf"), 0, false},
      {FixturePath("damaged_self_composite.ttf"), 0, false},
      {FixturePath("damaged_composite_cycle.ttf"), 0, false},
      {FixturePath("fstype_0000.ttf"), 0, true},
      {FixturePath("composite.ttf"), 0, true},
      {FixturePath("dejavu.ttc"), 1, true},
      {FixturePath("noto_small.otf"), 0, true},
      {FixturePath("nimbus_small.otf"), 0, true},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, true},
      {"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", 0, true},
      {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 2, true},
  };
  const std::vector<u32> glyphs = {3, 20, 21, 36};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FontFileFixture file(c.path);
    IVL_FontFaceDelegate* face = file.Face(c.face);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->ProgramLoadsWhole(), c.whole ? 1u : 0u);
    const Written w = WriteProgram(face, glyphs, 0);
    EXPECT_EQ(w.result > 0, c.whole);
    EXPECT_EQ(w.result, static_cast<i64>(w.bytes.size()));
    u8* out = nullptr;
    const auto* data = reinterpret_cast<const u8*>(file.bytes().data());
    const u32 size = static_cast<u32>(file.bytes().size());
    const i32 subset = CreateFaceSubset(c.face, data, size, glyphs.data(), 4, &out, 0, nullptr);
    std::free(out);
    EXPECT_EQ(subset > 0, c.whole) << subset;
    if (!c.whole) {
      EXPECT_EQ(subset, -1);
      EXPECT_EQ(CreateFontSubset(nullptr, data, size, glyphs.data(), 4, &out), -1);
    }
  }
}

TEST(FontProgram, CollectionFacesAndCidKeyedProgramsComeOutAlone) {
  // Whole programs: a collection's face as a standalone font of its own
  // tables; a CID-keyed OpenType font as its CFF table, which selects its
  // glyphs by CID in every reader.
  ztp_test::TempDir dir;
  const std::string notoCff = ReadFileBytes(FixturePath("noto_small.cff"));
  struct Case {
    const char* font;
    i32 face;
    std::string magic;
    const std::string* equals;
  };
  const Case cases[] = {
      {"dejavu.ttc", 1, std::string("\0\1\0\0", 4), nullptr},
      {"cff_pair.ttc", 0, "OTTO", nullptr},
      {"cff_pair.ttc", 1, std::string("\1\0\4", 3), &notoCff},
      {"noto_small.otf", 0, std::string("\1\0\4", 3), &notoCff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.font) + " face " + std::to_string(c.face));
    FontFileFixture file(FixturePath(c.font));
    const Written w = WriteProgram(file.Face(c.face), {}, 0);
    ASSERT_GT(w.result, 0);
    EXPECT_EQ(w.bytes.substr(0, c.magic.size()), c.magic);
    if (c.equals) {
      EXPECT_EQ(w.bytes, *c.equals);
      continue;
    }
    ztp_test::WriteFileBytes(dir.File("face.otf"), w.bytes);
    EXPECT_EQ(RunCommand("/usr/bin/python3 " + Quote(Script("check_same_tables.py")) + " " +
                         Quote(FixturePath(c.font)) + " " + std::to_string(c.face) + " " + Quote(dir.File("face.otf")))
                  .output,
              "OK\n");
  }
}

TEST(FontProgram, BareCidKeyedProgramIsSubsetByItsOwnGlyphs) {
  // FreeType indexes the glyphs of a bare CID-keyed CFF program by CID; the
  // subset keeps the glyphs of those CIDs.
  FontFileFixture file(FixturePath("noto_small.cff"));
  FontFileFixture otf(FixturePath("noto_small.otf"));
  std::vector<u32> cids;
  for (char32_t c : {U'A', U'\u6f22', U'\u3042'}) cids.push_back(otf.Face()->GetCidForGlyph(otf.Face()->GetGlyphIndex(c, 0)));
  const Written w = WriteProgram(file.Face(), cids, 0);
  ASSERT_GT(w.result, 0);
  EXPECT_LT(w.bytes.size(), file.bytes().size());
  const std::vector<unsigned> wanted(cids.begin(), cids.end());
  const auto renders = ztp_test::RenderGlyphs(w.bytes, 0, wanted);
  EXPECT_EQ(renders, ztp_test::RenderGlyphs(file.bytes(), 0, wanted));
  for (const auto& r : renders) EXPECT_TRUE(r.loaded && r.width > 0);
}

TEST(FontProgram, UsedProgramIsTheProgramOfTheUsedGlyphs) {
  FontFileFixture file(ztp_test::FixturePath("composite.ttf"));
  IVL_FontFaceDelegate* face = file.Face();
  CVL_MemoryStream* out = CreateMemoryStream(true);
  EXPECT_EQ(face->WriteUsedFontProgram(out), 0);
  EXPECT_EQ(out->GetSize(), 0u);
  face->UseCharCode('U', 0, nullptr);  // glyph 20, a composite
  EXPECT_GT(face->WriteUsedFontProgram(out), 0);
  EXPECT_EQ(ztp_test::StreamBytes(out), WriteProgram(face, {20}, 0).bytes);
  ReleaseStream(out);
}

// The bytes of a run of sfnts strings, each without its final zero byte;
// the data length of each string in *lengths.
std::string DecodeSfntStrings(const std::string& text, std::vector<size_t>* lengths) {
  std::string bytes;
  size_t at = 0;
  while ((at = text.find('<', at)) != std::string::npos) {
    const size_t end = text.find('>', at);
    std::string data;
    for (size_t i = at + 1; i < end; ++i) {
      if (!std::isxdigit(static_cast<unsigned char>(text[i]))) continue;
      data.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
      ++i;
    }
    EXPECT_FALSE(data.empty());
    EXPECT_EQ(data.back(), '\0');
    data.pop_back();
    lengths->push_back(data.size());
    bytes += data;
    at = end;
  }
  return bytes;
}

TEST(FontProgram, SfntHexStringsHoldAtMostTheirLimit) {
  PdfTextStream text;
  WriteSfntHexString({}, text);
  EXPECT_EQ(text.text(), "<\n  00\n>\n");
  text.Clear();
  std::vector<u8> bytes(62);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<u8>(i * 5);
  WriteSfntHexString(bytes, text);
  std::string line1 = "  ", line2 = "  ";
  for (size_t i = 0; i < 31; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    line1 += hex;
    std::snprintf(hex, sizeof hex, "%02x", bytes[31 + i]);
    line2 += hex;
  }
  EXPECT_EQ(text.text(), "<\n" + line1 + "\n" + line2 + "\n  00\n>\n");
  text.Clear();
  WriteSfntHexString(std::vector<u8>(70000, 0xAB), text);
  std::vector<size_t> lengths;
  EXPECT_EQ(DecodeSfntStrings(text.text(), &lengths), std::string(70000, '\xAB'));
  EXPECT_EQ(lengths, (std::vector<size_t>{65534, 4466}));
}

u32 Be32(const std::string& s, size_t at) {
  return (static_cast<u32>(static_cast<u8>(s[at])) << 24) | (static_cast<u8>(s[at + 1]) << 16) |
         (static_cast<u8>(s[at + 2]) << 8) | static_cast<u8>(s[at + 3]);
}
u32 Be16(const std::string& s, size_t at) { return (static_cast<u8>(s[at]) << 8) | static_cast<u8>(s[at + 1]); }

TEST(FontProgram, Type42StringsRebuildTheSubsetCutBetweenGlyphs) {
  ztp_test::TempDir dir;
  struct Case {
    std::string font;
    std::vector<u32> glyphs;
    u32 tables;
  };
  std::vector<u32> many;
  for (u32 g = 1; g < 3000; g += 2) many.push_back(g);
  const Case cases[] = {{FixturePath("composite.ttf"), {3, 21}, 6}, {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", many, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font);
    FontFileFixture file(c.font);
    PdfTextStream text;
    ASSERT_TRUE(file.Face()->WriteType42Sfnts(text, c.glyphs));
    std::vector<size_t> lengths;
    const std::string sfnt = DecodeSfntStrings(text.text(), &lengths);
    // The directory: its own string, records sorted by tag.
    ASSERT_EQ(Be16(sfnt, 4), c.tables);
    EXPECT_EQ(lengths[0], 12 + 16 * c.tables);
    u32 power = 1, log2 = 0;
    while (power * 2 <= c.tables) power *= 2, ++log2;
    EXPECT_EQ(Be16(sfnt, 6), 16 * power);
    EXPECT_EQ(Be16(sfnt, 8), log2);
    EXPECT_EQ(Be16(sfnt, 10), 16 * c.tables - 16 * power);
    std::map<std::string, u32> offsets;
    u32 glyfLength = 0;
    for (u32 i = 0; i < c.tables; ++i) {
      const size_t record = 12 + 16 * i;
      const std::string tag = sfnt.substr(record, 4);
      if (i > 0) {
        EXPECT_LT(sfnt.substr(record - 16, 4), tag);
      }
      offsets[tag] = Be32(sfnt, record + 8);
      if (tag == "glyf") glyfLength = Be32(sfnt, record + 12);
    }
    // Every string fits its limit; those of glyf begin at glyph boundaries
    // (the subset's loca entries).
    const u32 glyfOffset = offsets["glyf"], locaOffset = offsets["loca"];
    const bool longLoca = Be16(sfnt, offsets["head"] + 50) == 1;
    std::set<u32> boundaries;
    for (u32 g = 0; g <= Be16(sfnt, offsets["maxp"] + 4); ++g)
      boundaries.insert(longLoca ? Be32(sfnt, locaOffset + 4 * g) : 2 * Be16(sfnt, locaOffset + 2 * g));
    size_t at = 0;
    size_t glyfPieces = 0;
    for (size_t length : lengths) {
      EXPECT_LE(length, kSfntStringMaxData);
      if (at >= glyfOffset && at < glyfOffset + glyfLength) {
        ++glyfPieces;
        EXPECT_TRUE(boundaries.count(static_cast<u32>(at - glyfOffset))) << at - glyfOffset;
      }
      at += length;
    }
    EXPECT_EQ(glyfPieces > 1, glyfLength > kSfntStringMaxData);
    if (c.glyphs.size() > 100) {
      EXPECT_GT(glyfLength, kSfntStringMaxData);  // the cut is made
    }
    // fontTools and FreeType read the rebuilt font; its glyphs are the source's.
    ztp_test::WriteFileBytes(dir.File("type42.ttf"), sfnt);
    EXPECT_EQ(RunCommand("/usr/bin/python3 " + Quote(Script("check_loads.py")) + " " + Quote(dir.File("type42.ttf")))
                  .output,
              "OK\n");
    const std::vector<unsigned> wanted(c.glyphs.begin(), c.glyphs.begin() + std::min<size_t>(40, c.glyphs.size()));
    EXPECT_EQ(ztp_test::RenderGlyphs(sfnt, 0, wanted), ztp_test::RenderGlyphs(file.bytes(), 0, wanted));
  }
}

}  // namespace
