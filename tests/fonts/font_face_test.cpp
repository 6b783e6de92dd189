// Font files and faces: opening single fonts and collections from memory,
// the face record against FreeType called directly and against fontTools,
// names, embedding permission, identity keys, and bytes that are no font.

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "fonts/sfnt_names.h"
#include "tests/fonts/font_fixtures.h"
#include "text/text_conv.h"

#include FT_TRUETYPE_TABLES_H

namespace {

using ztp_test::DirectFace;
using ztp_test::ExpectedFont;
using ztp_test::FixturePath;
using ztp_test::FontFileFixture;

std::vector<std::u16string> Utf16Names(const nlohmann::json& names) {
  std::vector<std::u16string> out;
  for (const auto& name : names) {
    std::u16string wide;
    Utf8ToUtf16(wide, StringRef(name.get<std::string>()));
    out.push_back(wide);
  }
  return out;
}

std::string Name(void (IVL_FontFaceDelegate::*get)(std::string*), IVL_FontFaceDelegate* face) {
  std::string out = "stale";
  (face->*get)(&out);
  return out;
}

// --- The face record ------------------------------------------------------------------------

TEST(FontFace, RecordAgreesWithFreeTypeAndFontTools) {
  const std::vector<std::string> keys = {"DejaVuSans",     "DejaVuSansBold", "DejaVuSerifItalic",
                                         "LiberationSans", "LiberationMono", "LiberationSerifBold",
                                         "NimbusSans",     "Noto0",          "Noto7",
                                         "Droid"};
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    const nlohmann::json& expected = ExpectedFont(key);
    const std::string path = expected["path"];
    const i32 index = expected["index"];
    FontFileFixture file(path);
    IVL_FontFaceDelegate* face = file.Face(index);
    ASSERT_NE(face, nullptr);
    DirectFace ft(file.bytes(), index);
    ASSERT_NE(ft.get(), nullptr);

    EXPECT_EQ(face->GetFontFormat(), path.ends_with(".ttf") ? kFontFormatTrueType : kFontFormatCff);
    EXPECT_EQ(face->GetFaceIndex(), index);
    EXPECT_EQ(face->GetUnitsPerEm(), expected["upem"]);
    i32 bbox[4];
    face->GetBoundingBox(bbox);
    const auto& b = expected["bbox"];
    EXPECT_EQ(bbox[0], ft->bbox.xMin);
    EXPECT_EQ(bbox[1], ft->bbox.yMin);
    EXPECT_EQ(bbox[2], ft->bbox.xMax - ft->bbox.xMin);
    EXPECT_EQ(bbox[3], ft->bbox.yMax - ft->bbox.yMin);
    if (face->GetFontFormat() == kFontFormatTrueType) {
      EXPECT_EQ(bbox[0], b[0]);
      EXPECT_EQ(bbox[1], b[1]);
      EXPECT_EQ(bbox[2], b[2].get<int>() - b[0].get<int>());
      EXPECT_EQ(bbox[3], b[3].get<int>() - b[1].get<int>());
    }
    const i32 weight = expected["weight"];
    EXPECT_EQ(face->GetWeightClass(), weight);
    EXPECT_EQ(face->GetWidthClass(), expected["width"]);
    EXPECT_EQ(face->GetStemV(), 50 + weight / 65);
    EXPECT_FLOAT_EQ(face->GetItalicAngle(), expected["italicAngle"].get<float>());
    EXPECT_EQ(face->GetAscent(), ft->ascender);
    EXPECT_EQ(face->GetDescent(), ft->descender);
    EXPECT_EQ(face->GetMaxWidth(), ft->max_advance_width);

    const u32 flags = face->GetStyleFlags();
    EXPECT_EQ((flags & kFontStyleBold) != 0, (ft->style_flags & FT_STYLE_FLAG_BOLD) != 0);
    EXPECT_EQ((flags & kFontStyleItalic) != 0, (ft->style_flags & FT_STYLE_FLAG_ITALIC) != 0);
    EXPECT_EQ((flags & kFontStyleFixedPitch) != 0, FT_IS_FIXED_WIDTH(ft.get()));
    EXPECT_EQ((flags & kFontStyleSerif) != 0, expected["serif"].get<bool>());
    EXPECT_TRUE(flags & kFontStyleNonSymbolic);
    EXPECT_TRUE(flags & kFontStyleScalable);
    const u32 fsType = expected["fsType"];
    EXPECT_EQ((flags & kFontStyleRestrictedEmbedding) != 0, (fsType & 0x202) != 0);
    EXPECT_EQ((flags & kFontStyleNoSubsetting) != 0, (fsType & 0x100) != 0);
    EXPECT_EQ(face->GetFsType(), fsType);
    EXPECT_EQ(face->IsEmbeddable(), 1u);

    FT_Load_Glyph(ft.get(), 0, FT_LOAD_NO_SCALE);
    EXPECT_EQ(face->GetMissingWidth(),
              FT_IS_FIXED_WIDTH(ft.get()) ? ft->max_advance_width : ft->glyph->metrics.horiAdvance);

    EXPECT_EQ(Name(&IVL_FontFaceDelegate::GetFamilyName, face), ft->family_name);
    EXPECT_EQ(Name(&IVL_FontFaceDelegate::GetStyleName, face), ft->style_name);
    EXPECT_EQ(Name(&IVL_FontFaceDelegate::GetPostScriptName, face),
              FT_Get_Postscript_Name(ft.get()));
    if (expected["namesComparable"]) {
      std::vector<std::u16string> names;
      EXPECT_EQ(face->GetNames(&names), expected["names"].size());
      EXPECT_EQ(names, Utf16Names(expected["names"]));
    }
    EXPECT_EQ(face->IsCidKeyed(), key.starts_with("Noto") ? 1u : 0u);
  }
}

TEST(FontFace, NameTableStrings) {
  FontFileFixture file(ExpectedFont("DejaVuSans")["path"]);
  IVL_FontFaceDelegate* face = file.Face();
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(Name(&IVL_FontFaceDelegate::GetFullName, face), "DejaVu Sans");
  EXPECT_EQ(Name(&IVL_FontFaceDelegate::GetVersionString, face).rfind("Version 2.37", 0), 0u);
  EXPECT_NE(Name(&IVL_FontFaceDelegate::GetLegalNotice, face).find("Copyright"), std::string::npos);
  std::string a = "x", b = "y";
  u32 value = 7;
  EXPECT_EQ(face->GetAuxiliaryInfo(&a, &b, &value), 0);
  EXPECT_EQ(a + b, "");
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(face->GetStemH(), 0);
}

TEST(FontFace, SkipNamesLeavesTheThreeNamesEmpty) {
  FontFileFixture file(FixturePath("dejavu.ttc"), 1);
  ASSERT_EQ(file.count(), 2);
  IVL_FontFaceDelegate* face = file.Face(1);
  EXPECT_EQ(Name(&IVL_FontFaceDelegate::GetFamilyName, face), "");
  EXPECT_EQ(Name(&IVL_FontFaceDelegate::GetStyleName, face), "");
  EXPECT_EQ(Name(&IVL_FontFaceDelegate::GetPostScriptName, face), "");
  std::vector<std::u16string> names;
  EXPECT_EQ(face->GetNames(&names), 3u);
}

// A face needs a family or a PostScript name, each standing in for the
// other, unless it opens without names.
TEST(FontFace, NamesStandInForEachOther) {
  const struct {
    const char* fixture;
    u32 skipNames;
    i32 faces;
    const char* family;
    const char* postScript;
  } cases[] = {
      {"psname_only.ttf", 0, 1, "DejaVuSans", "DejaVuSans"},
      {"nameless.ttf", 0, 0, "", ""},
      {"nameless.ttf", 1, 1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + (c.skipNames ? " without names" : ""));
    FontFileFixture file(FixturePath(c.fixture), c.skipNames);
    ASSERT_EQ(file.count(), c.faces);
    if (!c.faces) continue;
    IVL_FontFaceDelegate* face = file.Face();
    EXPECT_EQ(Name(&IVL_FontFaceDelegate::GetFamilyName, face), c.family);
    EXPECT_EQ(Name(&IVL_FontFaceDelegate::GetPostScriptName, face), c.postScript);
    EXPECT_EQ(Name(&IVL_FontFaceDelegate::GetStyleName, face), c.skipNames ? "" : "Regular");
  }
}

TEST(SfntNames, DecodedByPlatformAndEncoding) {
  const struct {
    u16 platform, encoding;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {3, 1, std::string("\0S\0a\0n\0s", 8), u"Sans"},
      {3, 1, std::string("\0S\0a\0", 5), u"Sa"},  // an odd byte is dropped
      {0, 3, std::string("\x6f\x22\0A", 4), u"\u6f22A"},
      {3, 0, std::string("\xf0\x41", 2), u"\xf041"},
      {3, 10, std::string("\0\x02\x0b\x9f\0\0\0A", 8), u"\U00020B9FA"},
      {0, 4, std::string("\0\0\0A\0\x11\0\0\0\0\0B", 12), u"A"},  // 0x110000 ends the text
      {1, 0, "Caf\xc3\xa9", u"Caf\u00e9"},
      {7, 2, "Sans", u"Sans"},
      {3, 3, "Sans", u"Sans"},  // the process code page
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeSfntName(c.platform, c.encoding, reinterpret_cast<const u8*>(c.bytes.data()),
                             static_cast<u32>(c.bytes.size())),
              c.text)
        << c.platform << "/" << c.encoding;
  }
  EXPECT_EQ(DecodeSfntName(3, 1, nullptr, 4), u"");
}

TEST(FontFace, MatchName) {
  FontFileFixture file(FixturePath("dejavu.ttc"));
  IVL_FontFaceDelegate* bold = file.Face(1);
  ASSERT_NE(bold, nullptr);
  std::vector<std::u16string> names;
  bold->GetNames(&names);
  ASSERT_EQ(names,
            (std::vector<std::u16string>{u"DejaVu Sans", u"DejaVu Sans Bold", u"DejaVuSans-Bold"}));
  const struct {
    const char16_t* name;
    i32 match;
  } cases[] = {
      {u"DejaVu Sans Bold", 2},
      {u"Bold", 1},
      {u"Sans", 1},
      {u"DejaVu Sans Bold Oblique", 0},
      {u"Serif", -1},
      {u"", -1},
      {u"dejavu sans", -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bold->MatchName(c.name), c.match) << WideStringToUtf8(c.name);
}

// --- Embedding permission -------------------------------------------------------------------

TEST(FontFace, EmbeddingFollowsTheUsageBits) {
  const struct {
    u32 fsType;
    u32 embeddable;
    bool restricted;  // style bit 30
    bool noSubset;    // style bit 31
  } cases[] = {
      {0x0000, 1, false, false}, {0x0002, 0, true, false}, {0x0004, 1, false, false},
      {0x0008, 1, false, false}, {0x000A, 1, true, false}, {0x0100, 1, false, true},
      {0x0200, 0, true, false},  {0x0208, 0, true, false},
  };
  for (const auto& c : cases) {
    char name[32];
    std::snprintf(name, sizeof name, "fstype_%04x.ttf", c.fsType);
    SCOPED_TRACE(name);
    FontFileFixture file(FixturePath(name));
    IVL_FontFaceDelegate* face = file.Face();
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->GetFsType(), c.fsType);
    EXPECT_EQ(face->IsEmbeddable(), c.embeddable);
    EXPECT_EQ((face->GetStyleFlags() & kFontStyleRestrictedEmbedding) != 0, c.restricted);
    EXPECT_EQ((face->GetStyleFlags() & kFontStyleNoSubsetting) != 0, c.noSubset);
    CVL_FontFace handle;
    handle.delegate = face;
    EXPECT_EQ(handle.IsEmbeddable(), c.embeddable);
    EXPECT_EQ(face->GetEmbedFlag(), 1u);
    handle.SetEmbedFlag(0);
    EXPECT_EQ(face->GetEmbedFlag(), 0u);
  }
}

// --- Files and collections ------------------------------------------------------------------

TEST(FontFile, OpensEveryFaceOfACollection) {
  FontFileFixture file(ExpectedFont("Noto0")["path"]);
  ASSERT_EQ(file.count(), 10);
  std::set<u32> keys;
  for (i32 i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    IVL_FontFaceDelegate* face = file.Face(i);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->GetFaceIndex(), i);
    EXPECT_EQ(face->GetFaceCount(), 10);
    EXPECT_EQ(face->GetFontFormat(), kFontFormatCff);
    std::vector<std::u16string> names;
    face->GetNames(&names);
    EXPECT_EQ(names, Utf16Names(ExpectedFont("Noto" + std::to_string(i))["names"]));
    keys.insert(face->GetKey());
  }
  EXPECT_EQ(keys.size(), 10u);
  EXPECT_EQ(file.Face(10), nullptr);
  EXPECT_EQ(file.Face(-1), nullptr);

  CVL_FontFace found;
  file.file().FindFaceByName(&found, u"Noto Sans Mono CJK SC");
  EXPECT_EQ(found.GetFaceIndex(), 7);
  file.file().FindFaceByName(&found, u"noto sans mono cjk sc");
  EXPECT_FALSE(IsHandleValid(found));
}

TEST(FontFile, CollectionMembersShareAFamilyName) {
  FontFileFixture file(FixturePath("dejavu.ttc"));
  ASSERT_EQ(file.count(), 2);
  IVL_FontFaceDelegate* regular = file.Face(0);
  IVL_FontFaceDelegate* bold = file.Face(1);
  EXPECT_FALSE(regular->GetStyleFlags() & kFontStyleBold);
  EXPECT_TRUE(bold->GetStyleFlags() & kFontStyleBold);
  EXPECT_NE(regular->GetHorizontalAdvance(regular->GetGlyphIndex('a', 0)),
            bold->GetHorizontalAdvance(bold->GetGlyphIndex('a', 0)));
  // The first face in face order that lists the name.
  CVL_FontFace found;
  file.file().FindFaceByName(&found, u"DejaVu Sans");
  EXPECT_EQ(found.Get(), regular);
  file.file().FindFaceByName(&found, u"DejaVu Sans Bold");
  EXPECT_EQ(found.Get(), bold);
  file.file().FindFaceByName(&found, u"DejaVu Serif");
  EXPECT_FALSE(IsHandleValid(found));
}

TEST(FontFile, AFaceReleasedLeavesTheFile) {
  FontFileFixture file(FixturePath("dejavu.ttc"));
  IVL_FontFaceDelegate* bold = file.Face(1);
  CVL_FontFace regular;
  file.file().GetFaceAt(&regular, 0);
  ReleaseDelegateHandle(regular);
  EXPECT_FALSE(IsHandleValid(regular));
  EXPECT_EQ(file.Face(0), bold);
  EXPECT_EQ(file.Face(1), nullptr);
}

TEST(FontFile, KeysAreUniqueAndInCreationOrder) {
  FontFileFixture first(FixturePath("dejavu.ttc"));
  FontFileFixture second(FixturePath("dejavu.ttc"));
  const u32 keys[] = {first.Face(0)->GetKey(), first.Face(1)->GetKey(), second.Face(0)->GetKey(),
                      second.Face(1)->GetKey()};
  for (int i = 1; i < 4; ++i) EXPECT_GT(keys[i], keys[i - 1]);
  CVL_FontFace face;
  face.delegate = first.Face(0);
  EXPECT_EQ(GetDelegateHandleKey(face), keys[0]);
}

TEST(FontFile, BytesThatAreNoFontOpenNothing) {
  const std::string dejavu = ztp_test::ReadFileBytes(ExpectedFont("DejaVuSans")["path"]);
  const std::string noto = ztp_test::ReadFileBytes(ExpectedFont("Noto0")["path"]);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", std::string(200, 'x')},
      {"a font's first kilobyte", dejavu.substr(0, 1024)},
      {"a collection's header", noto.substr(0, 64)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The file must not take over bytes when nothing opened: they are on
    // this stack's string.
    CVL_FontFile file;
    EXPECT_EQ(file.Create(reinterpret_cast<const u8*>(c.bytes.data()),
                          static_cast<u32>(c.bytes.size()), 1, 0),
              0);
    EXPECT_FALSE(IsHandleValid(file));
  }
  CVL_FontFile file;
  EXPECT_EQ(file.Create(nullptr, 100, 0, 0), 0);
  CVL_FontFace face;
  file.GetFaceAt(&face, 0);
  EXPECT_FALSE(IsHandleValid(face));
  file.FindFaceByName(&face, u"DejaVu Sans");
  EXPECT_FALSE(IsHandleValid(face));
}

TEST(FontFile, ABitmapFontWithoutAnEm) {
  FontFileFixture file(FixturePath("tiny.bdf"));
  ASSERT_EQ(file.count(), 1);
  IVL_FontFaceDelegate* face = file.Face();
  EXPECT_EQ(face->GetFontFormat(), kFontFormatBdf);
  EXPECT_EQ(face->GetUnitsPerEm(), 0);
  EXPECT_EQ(Name(&IVL_FontFaceDelegate::GetFamilyName, face), "Tiny");
  EXPECT_FALSE(face->GetStyleFlags() & kFontStyleScalable);
  EXPECT_TRUE(face->GetStyleFlags() & kFontStyleFixedSizes);
  const u32 glyph = face->GetGlyphIndex('A', 0);
  EXPECT_GT(glyph, 0u);
  CVL_Path path;
  path.Create();
  EXPECT_FALSE(face->GetGlyphOutline(glyph, path));
  EXPECT_EQ(path.GetEntryCount(), 0u);
  path.Release();
  EXPECT_EQ(face->GetVerticalGlyph(glyph), 0u);
  EXPECT_EQ(face->UseCharCode('A', 0, nullptr), glyph);
  EXPECT_EQ(face->IsEmbeddable(), 1u);
}

TEST(FontFace, EmptyHandle) {
  CVL_FontFace face;
  EXPECT_EQ(face.GetFaceIndex(), -1);
  EXPECT_EQ(face.IsEmbeddable(), 1u);
  EXPECT_EQ(face.GetGlyphIndex('A', 0), 0u);
  EXPECT_EQ(face.GetCharmapCount(), 0);
  EXPECT_EQ(face.SelectCharmap(kCharmapUnicode), 0u);
  std::vector<u32> glyphs;
  EXPECT_EQ(face.UseCharCodes(u"AB", 0, &glyphs), 0u);
  EXPECT_TRUE(glyphs.empty());
  EXPECT_EQ(GetDelegateHandleKey(face), kEmptyHandleKey);
}

}  // namespace
