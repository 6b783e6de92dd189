// The font subsetter: TrueType subsets checked with fontTools (tables, glyph
// bytes, checksums) and FreeType (every kept glyph renders as in the source),
// the glyph closure and renumbering on a composite fixture, the choice of a
// collection's font, and the results for bad input; CFF programs reach the
// CFF path (cff_test.cpp).

#include "fonts/font_subsetter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "sfntly/metrics_tables.h"
#include "sfntly/name_table.h"
#include "tests/support/font_render.h"
#include "tests/support/pdf_check.h"
#include "tests/support/system_fonts.h"
#include "tests/support/temp_dir.h"

namespace {

using ztp_test::Quote;
using ztp_test::ReadFileBytes;
using ztp_test::RunCommand;

using ztp_test::kDejaVuSansPath;
using ztp_test::kDejaVuBoldPath;
using ztp_test::kLiberationSerifPath;
using ztp_test::kDroidPath;
using ztp_test::kNotoCjkPath;
const std::string kCollection = std::string(ZTP_FONT_FIXTURES) + "/dejavu.ttc";
const std::string kComposite = std::string(ZTP_FONT_FIXTURES) + "/composite.ttf";

const u8* Bytes(const std::string& s) { return reinterpret_cast<const u8*>(s.data()); }
u32 Size(const std::string& s) { return static_cast<u32>(s.size()); }

// A subsetter result with its buffer, freed as the caller must.
struct Subset {
  i32 result = 0;
  u8* buffer = nullptr;
  ~Subset() { std::free(buffer); }
  std::string bytes() const {
    return result > 0 ? std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(result)) : "";
  }
};

std::string Join(const std::vector<unsigned>& ids) {
  std::string s;
  for (unsigned id : ids) s += (s.empty() ? "" : ",") + std::to_string(id);
  return s;
}

// fontTools' verdict on a subset (check_subset.py).
std::string CheckWithFontTools(const std::string& source, int face, const std::string& subset,
                               const std::vector<unsigned>& kept, bool renumbered,
                               const std::string& keptArgument = "") {
  ztp_test::TempDir dir;
  ztp_test::WriteFileBytes(dir.File("subset.ttf"), subset);
  return RunCommand("/usr/bin/python3 " + Quote(std::string(ZTP_FONT_SCRIPTS) + "/check_subset.py") + " " +
                    Quote(source) + " " + std::to_string(face) + " " + Quote(dir.File("subset.ttf")) + " " +
                    (keptArgument.empty() ? Join(kept) : keptArgument) + (renumbered ? " --renumbered" : "")).output;
}

std::vector<unsigned> Range(unsigned n) {
  std::vector<unsigned> ids(n);
  for (unsigned i = 0; i < n; ++i) ids[i] = i;
  return ids;
}

TEST(FontSubsetter, TrueTypeSubsetsKeepTheUsedGlyphsAsTheSourceHasThem) {
  struct Case {
    std::string path;
    int face;
    std::u32string text;
  } cases[] = {
      {kDejaVuSansPath, 0, U"Hello, \u00C5str\u00F6m! \uFB01 \u0153 \u01C5"},
      {kLiberationSerifPath, 0, U"Quartz \u00C6r\u00F8sk\u00F8bing \u00F1"},
      {kDroidPath, 0, U"\u6F22\u5B57\u304B\u306A\u30AB\u30CA\uD55C\uAD6D\uC5B4"},
      {kCollection, 1, U"Bold \u00DC \u00E4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " face " + std::to_string(c.face));
    std::string program = ReadFileBytes(c.path);
    ASSERT_FALSE(program.empty());
    std::vector<unsigned> requested = ztp_test::GlyphsOfText(program, c.face, c.text);

    Subset subset;
    subset.result = CreateFaceSubset(c.face, Bytes(program), Size(program), requested.data(),
                                     static_cast<u32>(requested.size()), &subset.buffer, 0, nullptr);
    ASSERT_GT(subset.result, 0);
    std::string bytes = subset.bytes();
    EXPECT_LT(bytes.size(), program.size() / 4);

    // fontTools works out the closure and checks tables, checksums and
    // glyph bytes; FreeType renders every glyph with an outline in the subset
    // as in the source, and every requested one (hinting included).
    EXPECT_EQ(CheckWithFontTools(c.path, c.face, bytes, {}, false, "closure:" + Join(requested)), "OK\n");
    const ztp_test::FaceInfo info = ztp_test::OpenFace(program, c.face);
    ASSERT_EQ(ztp_test::OpenFace(bytes, 0).glyphCount, info.glyphCount);
    std::vector<unsigned> all = Range(static_cast<unsigned>(info.glyphCount));
    std::vector<ztp_test::GlyphRender> before = ztp_test::RenderGlyphs(program, c.face, all);
    std::vector<ztp_test::GlyphRender> after = ztp_test::RenderGlyphs(bytes, 0, all);
    size_t drawn = 0;
    for (unsigned g : all) {
      bool isRequested = g == 0 || std::find(requested.begin(), requested.end(), g) != requested.end();
      if (isRequested || !after[g].pixels.empty()) {
        EXPECT_EQ(after[g], before[g]) << "glyph " << g;
        drawn += !after[g].pixels.empty();
      }
    }
    EXPECT_GE(drawn, requested.size() / 2);
  }
}

// The composite fixture: 20 = 3 + 4, 21 = 20 + 7, 23 = 22 (empty) + 8.
TEST(FontSubsetter, ClosureAddsCompositeComponents) {
  std::string program = ReadFileBytes(kComposite);
  ASSERT_FALSE(program.empty());
  struct Case {
    std::vector<u32> requested;
    std::vector<unsigned> kept;
  } cases[] = {
      {{5, 9}, {0, 5, 9}},
      {{20}, {0, 3, 4, 20}},
      {{21}, {0, 3, 4, 7, 20, 21}},
      {{21, 20, 3, 21}, {0, 3, 4, 7, 20, 21}},
      {{23}, {0, 8, 23}},
      {{22, 5}, {0, 5}},
      {{5, 24, 70000, 0xFFFFFFFF}, {0, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(std::vector<unsigned>(c.requested.begin(), c.requested.end())));
    Subset subset;
    subset.result = CreateFontSubset(nullptr, Bytes(program), Size(program), c.requested.data(),
                                     static_cast<u32>(c.requested.size()), &subset.buffer);
    ASSERT_GT(subset.result, 0);
    EXPECT_EQ(CheckWithFontTools(kComposite, 0, subset.bytes(), c.kept, false), "OK\n");
  }
}

// Composites that contain themselves (self: 20 = 20 + 4; cycle: 20 = 21 + 4,
// 21 = 20 + 7): a subset that keeps one is refused, one that keeps none of
// them is a sound font, and no standalone copy is made.
TEST(FontSubsetter, CompositeCyclesAreRefusedWhereTheSubsetKeepsThem) {
  const struct {
    const char* font;
    std::vector<u32> requested;
    i32 renumber;
    bool made;
  } cases[] = {
      {"damaged_self_composite.ttf", {20}, 0, false},
      {"damaged_self_composite.ttf", {5, 9}, 0, true},
      {"damaged_composite_cycle.ttf", {21}, 0, false},
      {"damaged_composite_cycle.ttf", {3, 20}, 1, false},
      {"damaged_composite_cycle.ttf", {5, 9}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.font) + " " + Join(std::vector<unsigned>(c.requested.begin(), c.requested.end())));
    const std::string path = std::string(ZTP_FONT_FIXTURES) + "/" + c.font;
    const std::string program = ReadFileBytes(path);
    ASSERT_FALSE(program.empty());
    std::vector<u32> map(c.requested.size());
    Subset subset;
    subset.result = CreateFaceSubset(0, Bytes(program), Size(program), c.requested.data(),
                                     static_cast<u32>(c.requested.size()), &subset.buffer,
                                     static_cast<u8>(c.renumber), map.data());
    if (!c.made) {
      EXPECT_EQ(subset.result, -1);
      EXPECT_EQ(subset.buffer, nullptr);
    } else {
      ASSERT_GT(subset.result, 0);
      EXPECT_EQ(CheckWithFontTools(path, 0, subset.bytes(), {0, 5, 9}, c.renumber != 0), "OK\n");
    }
    u8* whole = nullptr;
    EXPECT_EQ(CreateStandaloneFace(0, Bytes(program), Size(program), &whole), -1);
    EXPECT_EQ(whole, nullptr);
  }
}

TEST(FontSubsetter, RenumberingGivesKeptGlyphsNewIdsAndTheirMetrics) {
  std::string program = ReadFileBytes(kComposite);
  struct Case {
    std::vector<u32> requested;
    std::vector<unsigned> kept;   // old ids in new-id order
    std::vector<u32> map;         // what the glyph id map receives
    int hMetrics;                 // numberOfHMetrics of the subset
  } cases[] = {
      {{5, 9}, {0, 5, 9}, {1, 2}, 2},
      {{9, 5, 11}, {0, 5, 9, 11}, {2, 1, 3}, 2},  // advances 500 600 600 600
      {{20}, {0, 3, 4, 20}, {3}, 2},
      {{21, 30, 2, 40}, {0, 2, 3, 4, 7, 20, 21}, {6, static_cast<u32>(-7), 1, static_cast<u32>(-8)}, 2},
      // The empty glyph 22 is still given an id, so that 23 can refer to it.
      {{23, 1}, {0, 1, 8, 22, 23}, {4, 1}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.kept));
    std::vector<u32> map(c.requested.size(), 0xDEAD);
    Subset subset;
    subset.result = CreateFontSubsetEx("Composite Fixture", Bytes(program), Size(program), c.requested.data(),
                                       static_cast<u32>(c.requested.size()), &subset.buffer, 1, map.data());
    ASSERT_GT(subset.result, 0);
    std::string bytes = subset.bytes();
    EXPECT_EQ(map, c.map);
    EXPECT_EQ(CheckWithFontTools(kComposite, 0, bytes, c.kept, true), "OK\n");

    // FreeType draws each new glyph as its old one, composites included.
    std::vector<unsigned> fresh = Range(static_cast<unsigned>(c.kept.size()));
    EXPECT_EQ(ztp_test::RenderGlyphs(bytes, 0, fresh), ztp_test::RenderGlyphs(program, 0, c.kept));

    sfntly::MemoryInputStream in(Bytes(bytes), bytes.size());
    std::vector<sfntly::Ptr<sfntly::Font>> fonts;
    ASSERT_TRUE(sfntly::FontFactory::GetInstance()->LoadFonts(&in, &fonts));
    auto hhea = fonts[0]->GetTable<sfntly::HorizontalHeaderTable>(sfntly::tags::kHhea);
    auto hmtx = fonts[0]->GetTable<sfntly::Table>(sfntly::tags::kHmtx);
    EXPECT_EQ(hhea->NumberOfHMetrics(), c.hMetrics);
    EXPECT_EQ(hmtx->DataLength(), 2 * (c.hMetrics + static_cast<int>(c.kept.size())));
    EXPECT_EQ(hhea->AdvanceWidthMax(), 600);
  }
}

TEST(FontSubsetter, CollectionFaceIsChosenByIndexOrByNameNeverByFallback) {
  std::string collection = ReadFileBytes(kCollection);
  std::string regular = ReadFileBytes(kDejaVuSansPath), bold = ReadFileBytes(kDejaVuBoldPath);
  ASSERT_FALSE(collection.empty());
  std::vector<u32> glyphs = ztp_test::GlyphsOfText(collection, 1, U"Bold");

  // The source whose glyphs a subset holds, by FreeType's renders.
  auto sourceOf = [&](const std::string& subset) -> std::string {
    std::vector<unsigned> ids(glyphs.begin(), glyphs.end());
    auto got = ztp_test::RenderGlyphs(subset, 0, ids);
    if (got == ztp_test::RenderGlyphs(bold, 0, ids)) return "bold";
    if (got == ztp_test::RenderGlyphs(regular, 0, ids)) return "regular";
    return "neither";
  };
  struct Case {
    const char* what;
    int faceIndex;        // -2: by the name below
    const char* name;
    i32 result;           // > 0 stands for a subset
    const char* source;
  } cases[] = {
      {"face 1", 1, nullptr, 1, "bold"},
      {"face 0", 0, nullptr, 1, "regular"},
      {"face 2 of two", 2, nullptr, -1, ""},
      {"face -1", -1, nullptr, -1, ""},
      {"the bold face's full name", -2, "DejaVu Sans Bold", 1, "bold"},
      {"the family name matches the first face", -2, "DejaVu Sans", 1, "regular"},
      {"a name no face carries", -2, "Liberation Serif", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Subset subset;
    subset.result = c.faceIndex == -2
        ? CreateFontSubsetEx(c.name, Bytes(collection), Size(collection), glyphs.data(),
                             static_cast<u32>(glyphs.size()), &subset.buffer, 0, nullptr)
        : CreateFaceSubset(c.faceIndex, Bytes(collection), Size(collection), glyphs.data(),
                           static_cast<u32>(glyphs.size()), &subset.buffer, 0, nullptr);
    if (c.result < 0) {
      EXPECT_EQ(subset.result, c.result);
      EXPECT_EQ(subset.buffer, nullptr);
      continue;
    }
    ASSERT_GT(subset.result, 0);
    EXPECT_EQ(sourceOf(subset.bytes()), c.source);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(subset.buffer), 4), std::string("\0\1\0\0", 4))
        << "a standalone sfnt, not a collection";
  }

  // A single font is taken whatever name it is asked by.
  Subset single;
  single.result = CreateFontSubset("Liberation Serif", Bytes(regular), Size(regular), glyphs.data(),
                                   static_cast<u32>(glyphs.size()), &single.buffer);
  EXPECT_GT(single.result, 0);
}

// A font holding only a name table with the given records (Windows platform,
// Unicode BMP, US English).
sfntly::Ptr<sfntly::Font> FontWithNames(const std::vector<std::pair<u16, std::u16string>>& records) {
  std::string strings;
  auto table = sfntly::WritableFontData::CreateWritableFontData(static_cast<int32_t>(6 + 12 * records.size()));
  table->WriteUShort(2, static_cast<u32>(records.size()));
  table->WriteUShort(4, static_cast<u32>(6 + 12 * records.size()));
  for (size_t i = 0; i < records.size(); ++i) {
    const int32_t at = static_cast<int32_t>(6 + 12 * i);
    table->WriteUShort(at, 3);
    table->WriteUShort(at + 2, 1);
    table->WriteUShort(at + 4, 0x409);
    table->WriteUShort(at + 6, records[i].first);
    table->WriteUShort(at + 8, static_cast<u32>(2 * records[i].second.size()));
    table->WriteUShort(at + 10, static_cast<u32>(strings.size()));
    for (char16_t u : records[i].second) strings += {static_cast<char>(u >> 8), static_cast<char>(u)};
  }
  std::string bytes(reinterpret_cast<const char*>(Bytes("")), 0);
  bytes.resize(static_cast<size_t>(table->Length()));
  table->ReadBytes(0, reinterpret_cast<uint8_t*>(bytes.data()), table->Length());
  bytes += strings;
  auto builder = sfntly::FontFactory::GetInstance()->NewFontBuilder();
  builder->NewTableBuilder(sfntly::tags::kName,
                           sfntly::ReadableFontData::CreateReadableFontData(Bytes(bytes), static_cast<int32_t>(bytes.size())).get());
  return builder->Build();
}

TEST(FontSubsetter, FontHasNameMatchesVariantsIgnoringCase) {
  struct Case {
    const char* name;
    std::vector<std::pair<u16, std::u16string>> records;
    bool matches;
  } cases[] = {
      {"Serif", {{4, u"Serif"}}, true},
      {"Serif", {{4, u"serif regular"}}, true},
      {"SERIF", {{4, u"Serif"}}, true},
      {"Serif", {{1, u"Serif"}, {2, u"Regular"}}, false},
      {"SerifRegular", {{1, u"Serif"}, {2, u"Regular"}}, true},
      {"Serif", {{1, u"Serif"}}, true},
      {"Serif Bold", {{16, u"Serif "}, {17, u"Bold"}}, true},
      {"Serif", {{6, u"Serif"}}, false},
      {"Straße", {{4, u"STRASSE"}}, true},
      {"", {{4, u""}}, false},
      {"\xFF\xFE", {{4, u"x"}}, false},
  };
  for (const Case& c : cases) {
    auto font = FontWithNames(c.records);
    ASSERT_TRUE(font);
    EXPECT_EQ(FontSubsetter::FontHasName(c.name, font.get()), c.matches) << c.name;
  }
}

TEST(FontSubsetter, BuildNameVariantJoinsRecordsWithoutSeparator) {
  std::u16string variant;
  BuildNameVariant(u"Bold", variant, 2);
  BuildNameVariant(u"Serif", variant, 1);
  EXPECT_EQ(variant, u"SerifBold");
  BuildNameVariant(u"Ignored", variant, 6);
  EXPECT_EQ(variant, u"SerifBold");
  BuildNameVariant(u"Serif Bold", variant, 4);
  EXPECT_EQ(variant, u"Serif Bold");
}

TEST(FontSubsetter, BadInputGivesAResultAndLeavesTheBufferAlone) {
  std::string font = ReadFileBytes(kDejaVuSansPath);
  std::vector<u32> glyphs = {36, 37};
  u32 map[2] = {};
  u8* const untouched = reinterpret_cast<u8*>(0x1);
  struct Case {
    const char* what;
    std::string program;
    bool withGlyphs, withOut, renumberWithoutMap;
    i32 result;
  } cases[] = {
      {"no bytes", "", true, true, false, 0},
      {"no glyphs", font, false, true, false, 0},
      {"no output", font, true, false, false, 0},
      {"renumbering without a map", font, true, true, true, 0},
      {"not a font", std::string(64, 'x'), true, true, false, 0},  // goes to the CFF path
      {"an sfnt header and nothing else", std::string("\0\1\0\0\0\5", 6) + std::string(20, '\0'), true, true, false, -1},
      {"a truncated font", font.substr(0, font.size() / 2), true, true, false, -1},
      {"a collection of garbage", std::string("ttcf\0\1\0\0\0\0\0\1\0\0\0\x10", 16) + std::string(32, '\7'), true, true, false, -1},
  };
  for (const Case& c : cases) {
    u8* out = untouched;
    i32 result = CreateFontSubsetEx("DejaVu Sans", Bytes(c.program), Size(c.program),
                                    c.withGlyphs ? glyphs.data() : nullptr, c.withGlyphs ? 2 : 0,
                                    c.withOut ? &out : nullptr, c.renumberWithoutMap, nullptr);
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(out, untouched) << c.what;
  }
  // CreateFontSubset has no CFF path: bytes that are no sfnt cannot be read.
  u8* out = untouched;
  std::string garbage(64, 'x');
  EXPECT_EQ(CreateFontSubset(nullptr, Bytes(garbage), Size(garbage), glyphs.data(), 2, &out), -1);
  // Only glyphs the font does not have: nothing kept but glyph 0.
  std::vector<u32> outside = {70000};
  Subset zero;
  zero.result = CreateFontSubsetEx(nullptr, Bytes(font), Size(font), outside.data(), 1, &zero.buffer, 1, map);
  EXPECT_GT(zero.result, 0);
  EXPECT_EQ(map[0], static_cast<u32>(-1)) << "the first glyph not kept gets -keptCount";
}

// Every even glyph points at the same 70000 bytes: copied apiece, the kept
// glyphs would need a glyf past 2^31.
TEST(FontSubsetter, GlyphsSharingTheirBytesCannotOverflowTheNewGlyf) {
  using namespace sfntly;
  std::string dejavu = ReadFileBytes(kDejaVuSansPath);
  MemoryInputStream source(Bytes(dejavu), dejavu.size());
  std::vector<Ptr<Font>> fonts;
  ASSERT_TRUE(FontFactory::GetInstance()->LoadFonts(&source, &fonts));
  Ptr<Font::Builder> builder = FontFactory::GetInstance()->NewFontBuilder();
  builder->NewTableBuilder<FontHeaderTable::Builder>(tags::kHead, fonts[0]->GetTable(tags::kHead)->ReadFontData())
      ->SetIndexToLocFormat(1);
  builder->NewTableBuilder<MaximumProfileTable::Builder>(tags::kMaxp, fonts[0]->GetTable(tags::kMaxp)->ReadFontData())
      ->SetNumGlyphs(65535);
  builder->NewTableBuilder(tags::kGlyf, WritableFontData::CreateWritableFontData(70000).get());
  std::vector<int32_t> loca(65536);
  for (size_t i = 0; i < loca.size(); ++i) loca[i] = i % 2 ? 70000 : 0;
  builder->NewTableBuilder<LocaTable::Builder>(tags::kLoca)->SetLocaList(loca);
  Ptr<Font> font = builder->Build();
  ASSERT_TRUE(font);
  MemoryOutputStream out;
  ASSERT_TRUE(font->Serialize(&out));
  std::string program(reinterpret_cast<const char*>(out.Get()), out.Size());

  std::vector<u32> all(65535);
  for (u32 i = 0; i < all.size(); ++i) all[i] = i;
  std::vector<u32> map(all.size());
  // Glyphs can share their bytes only where loca runs backwards, which no
  // font that loads whole does: such a font is refused before anything is
  // copied, however few of its glyphs are asked for.
  for (u8 renumber : {0, 1}) {
    Subset subset;
    subset.result = CreateFontSubsetEx(nullptr, Bytes(program), Size(program), all.data(),
                                       static_cast<u32>(all.size()), &subset.buffer, renumber, map.data());
    EXPECT_EQ(subset.result, -1) << "renumber " << int(renumber);
    EXPECT_EQ(subset.buffer, nullptr);
  }
  Subset few;
  few.result = CreateFontSubset(nullptr, Bytes(program), Size(program), all.data(), 10, &few.buffer);
  EXPECT_EQ(few.result, -1);
}

TEST(FontSubsetter, CffOutlinesAreLeftToTheCffPath) {
  std::string noto = ReadFileBytes(kNotoCjkPath);
  ASSERT_FALSE(noto.empty());
  std::vector<u32> glyphs = {1, 2, 3};
  u8* out = nullptr;
  EXPECT_EQ(CreateFontSubset(nullptr, Bytes(noto), Size(noto), glyphs.data(), 3, &out), 0)
      << "without the CFF path a font without glyf gives nothing";
  EXPECT_EQ(out, nullptr);

  // With it, the face's CFF table and the same bytes as a bare program give
  // the same bare CFF subset (checked further in the CFF tests).
  Subset face;
  face.result = CreateFaceSubset(1, Bytes(noto), Size(noto), glyphs.data(), 3, &face.buffer, 0, nullptr);
  ASSERT_GT(face.result, 0);
  sfntly::MemoryInputStream in(Bytes(noto), noto.size());
  std::vector<sfntly::Ptr<sfntly::Font>> fonts;
  ASSERT_TRUE(sfntly::FontFactory::GetInstance()->LoadFonts(&in, &fonts));
  auto cff = fonts[1]->GetTable(sfntly::tags::kCff);
  ASSERT_TRUE(cff);
  std::string bare(static_cast<size_t>(cff->DataLength()), '\0');
  cff->ReadFontData()->ReadBytes(0, reinterpret_cast<uint8_t*>(bare.data()), cff->DataLength());
  Subset fromBare;
  fromBare.result = CreateFontSubsetEx(nullptr, Bytes(bare), Size(bare), glyphs.data(), 3, &fromBare.buffer, 0, nullptr);
  EXPECT_EQ(fromBare.bytes(), face.bytes());
}

TEST(FontSubsetter, StandaloneFaceOfACollectionHoldsItsOwnTables) {
  ztp_test::TempDir dir;
  struct Case {
    std::string path;
    int face;
  } cases[] = {{kNotoCjkPath, 3}, {kCollection, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string program = ReadFileBytes(c.path);
    Subset face;
    face.result = CreateStandaloneFace(c.face, Bytes(program), Size(program), &face.buffer);
    ASSERT_GT(face.result, 0);
    std::string bytes = face.bytes();
    ztp_test::FaceInfo source = ztp_test::OpenFace(program, c.face), copy = ztp_test::OpenFace(bytes, 0);
    ASSERT_TRUE(copy.opened);
    EXPECT_EQ(copy.glyphCount, source.glyphCount);
    EXPECT_EQ(copy.familyName + " " + copy.styleName, source.familyName + " " + source.styleName);
    std::vector<unsigned> some = {1, 100, 1000, 10000};
    EXPECT_EQ(ztp_test::RenderGlyphs(bytes, 0, some), ztp_test::RenderGlyphs(program, c.face, some));
    ztp_test::WriteFileBytes(dir.File("face.otf"), bytes);
    auto check = RunCommand("/usr/bin/python3 " + Quote(std::string(ZTP_FONT_SCRIPTS) + "/check_same_tables.py") +
                            " " + Quote(c.path) + " " + std::to_string(c.face) + " " + Quote(dir.File("face.otf")));
    EXPECT_EQ(check.output, "OK\n");
  }
  u8* out = nullptr;
  std::string program = ReadFileBytes(kCollection);
  EXPECT_EQ(CreateStandaloneFace(2, Bytes(program), Size(program), &out), -1);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
