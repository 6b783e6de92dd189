// The font subsetter: a new, smaller font program that holds only the glyphs
// a document used. TrueType outlines are cut here: the closure of the
// requested glyphs and glyph 0 over composite components is kept, their bytes
// go unchanged into a new glyf and loca, and head, hhea, loca, maxp, cvt ,
// prep, glyf, hmtx and fpgm are the only tables of the result, which is
// always a standalone sfnt (a face of a collection comes out on its own).
// Without renumbering every glyph keeps its id: numGlyphs is unchanged and
// the glyphs not kept are empty. With renumbering the kept glyphs take the
// ids 0, 1, 2, ... in ascending order of their old ids, composites refer to
// the new ids, and maxp, hmtx and hhea follow.
//
// CFF outlines (a 'CFF ' table, or a bare CFF program) take the CFF path
// (font_subsetter_cff.cpp), which writes a bare CFF program of the kept
// glyphs.
//
// Results: above 0, the size of the new program, whose bytes are in *out, a
// buffer from the C heap that the caller frees with free; 0, bad arguments
// or nothing produced (*out untouched; the caller embeds the program whole);
// -1, the font cannot be read or chosen, or does not load whole as far as
// the result reads it (a table cut off, metrics or loca shorter than the
// glyph count: sfnt_check.h; a kept composite glyph that names a glyph the
// font lacks or contains itself; for a standalone copy, any composite that
// does) (*out untouched).
//
// The font of a collection is chosen by its face index (CreateFaceSubset) or
// by a name (CreateFontSubset, CreateFontSubsetEx): the first font, in order,
// one of whose name-table variants matches. A name that no font of a
// collection carries chooses none (-1); a single font is taken whatever its
// names.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/vl_types.h"
#include "sfntly/font.h"
#include "sfntly/font_factory.h"
#include "sfntly/glyph_tables.h"

namespace sfntly::cff {
class Table;
class TableBuilder;
struct CffCharStringSubset;
}  // namespace sfntly::cff

i32 CreateFontSubset(const char* fontName, const u8* data, u32 size, const u32* glyphIds,
                     u32 glyphCount, u8** out);
// The CFF path on; renumberGlyphs needs glyphIdMapOut, which receives one new
// id per requested glyph (FontSubsetter::FillGlyphIdMap).
i32 CreateFontSubsetEx(const char* fontName, const u8* data, u32 size, const u32* glyphIds,
                       u32 glyphCount, u8** out, u8 renumberGlyphs, u32* glyphIdMapOut);
// As CreateFontSubsetEx, for the font at faceIndex (0 for a single font).
i32 CreateFaceSubset(i32 faceIndex, const u8* data, u32 size, const u32* glyphIds, u32 glyphCount,
                     u8** out, u8 renumberGlyphs, u32* glyphIdMapOut);
// The font at faceIndex with all its tables unchanged, as a standalone sfnt;
// the same results as the subsets.
i32 CreateStandaloneFace(i32 faceIndex, const u8* data, u32 size, u8** out);

// The first four bytes are an sfnt version or a collection tag.
bool IsSfntData(const u8* data, u32 size);
// Joins one name record's text into the variant of its platform, encoding
// and language: a full name (4) replaces it, a family name (1, 16, 21) goes
// in front, a subfamily name (2, 17, 22) after, with no separator.
void BuildNameVariant(std::u16string_view part, std::u16string& variant, u16 nameId);

class FontSubsetter {
 public:
  FontSubsetter() = default;
  FontSubsetter(const FontSubsetter&) = delete;
  FontSubsetter& operator=(const FontSubsetter&) = delete;

  void SetRenumberGlyphs(u8 renumber) { renumberGlyphs_ = renumber; }
  void SetAllowCff(u8 allow) { allowCff_ = allow; }
  void SetGlyphIdMapOut(u32* map) { glyphIdMapOut_ = map; }

  // Loads the fonts of the bytes and holds the chosen one. Only a font whose
  // tables fit (sfnt_check.h) is held; a subset refuses a kept composite that
  // names a glyph the font lacks or contains itself, and a standalone copy a
  // font that does not load whole: a damaged program gives neither.
  bool OpenFont(const char* name, const u8* data, u32 size);
  bool OpenFace(i32 faceIndex, const u8* data, u32 size);
  static bool FontHasName(const char* name, sfntly::Font* font);

  i32 SubsetToBuffer(const u32* glyphIds, u32 count, u8** out);
  // The held font with every table as it is.
  i32 WriteWholeFont(u8** out);

  // The CFF path.
  i32 SubsetBareCff(const u8* data, u32 size, const u32* glyphIds, u32 count, u8** out);
  // table: a 'CFF ' table (a parsed sfntly::cff::Table, or its bytes).
  i32 SubsetCffProgram(sfntly::Table* table, const u32* glyphIds, u32 count, u8** out);
  bool SubsetCffEntries(sfntly::cff::TableBuilder* builder, sfntly::cff::Table* table,
                        const std::set<i32>& kept, const sfntly::cff::CffCharStringSubset& charStrings);

 private:
  bool UseFactory();
  bool HoldIfTablesFit(const u8* data, u32 size, i32 faceIndex);
  bool LoadFonts(const u8* data, u32 size, std::vector<sfntly::Ptr<sfntly::Font>>* fonts);
  // The glyph closure: ascending ids, and beside each its parsed glyph when
  // it is composite (else null).
  struct KeptGlyphs {
    std::vector<i32> ids;
    std::vector<sfntly::Ptr<sfntly::Glyph>> composites;
  };
  sfntly::Ptr<sfntly::Font> AssembleSubsetFont(const KeptGlyphs& kept, sfntly::GlyphTable* glyf,
                                               sfntly::LocaTable* loca);
  void BuildRenumberedGlyphTables(sfntly::Font::Builder* builder, const KeptGlyphs& kept,
                                  std::set<sfntly::Tag>* built);
  void FillGlyphIdMap(const u32* glyphIds, u32 count);
  i32 WriteFont(sfntly::Font* font, u8** out);

  sfntly::Ptr<sfntly::FontFactory> factory_;
  sfntly::Ptr<sfntly::Font> font_;
  // The bytes and face of the held font, which outlive the subsetter.
  const u8* data_ = nullptr;
  u32 size_ = 0;
  i32 faceIndex_ = 0;
  u8 renumberGlyphs_ = 0;
  u8 allowCff_ = 0;
  u32* glyphIdMapOut_ = nullptr;
  i32 keptCount_ = 0;
  // Old glyph id -> new id, in ascending order of the old ids.
  std::vector<std::pair<i32, i32>> glyphMap_;
};
