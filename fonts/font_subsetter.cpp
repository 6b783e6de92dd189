#include "fonts/font_subsetter.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

#include "fonts/cff/cff_table_builder.h"
#include "fonts/graph_cycle.h"
#include "fonts/sfnt_check.h"
#include "sfntly/metrics_tables.h"
#include "sfntly/name_table.h"

using sfntly::Font;
using sfntly::Glyph;
using sfntly::GlyphTable;
using sfntly::LocaTable;
using sfntly::Ptr;
using sfntly::ReadableFontData;
using sfntly::Tag;
namespace tags = sfntly::tags;

namespace {

// The tables of a TrueType subset, in the order they are made.
constexpr Tag kSubsetTables[] = {tags::kHead, tags::kHhea, tags::kLoca, tags::kMaxp, tags::kCvt,
                                 tags::kPrep, tags::kGlyf, tags::kHmtx, tags::kFpgm};

// A component id no glyph can have: numGlyphs is at most 0xFFFF.
constexpr u32 kNoGlyph = 0xFFFF;

bool ArgumentsValid(const u8* data, u32 size, const u32* glyphIds, u32 glyphCount, u8** out) {
  return out && data && size && glyphIds && glyphCount;
}

// Where glyph g lies in glyf, when it lies inside and is long enough for a
// glyph's header, without making it: its offset, its length and whether it
// is composite (a composite is kept only when its components read too).
struct GlyphPlace {
  i32 offset = 0;
  i32 length = 0;
  bool composite = false;
};

constexpr i32 kGlyphHeaderSize = 10;

bool PlaceGlyph(GlyphTable* glyf, LocaTable* loca, i32 g, GlyphPlace* place) {
  if (g < 0 || g >= loca->NumGlyphs()) return false;
  const i64 o = loca->GlyphOffset(g), n = loca->GlyphLength(g), size = glyf->DataLength();
  if (n < kGlyphHeaderSize || o < 0 || n > size || o + n > size) return false;
  int16_t contours = 0;
  if (!glyf->ReadFontData()->ReadShort(static_cast<i32>(o), &contours)) return false;
  *place = GlyphPlace{static_cast<i32>(o), static_cast<i32>(n), contours < 0};
  return true;
}

// A new glyf table: the glyphs' bytes copied back to back into one buffer
// of the size their places add up to. When the whole fits short loca
// offsets (below 128 KB), each glyph is padded with a zero byte to an even
// length, so that it can take them.
class GlyphBytesBuilder {
 public:
  GlyphBytesBuilder(GlyphTable* glyf, LocaTable* loca, const std::vector<i32>& glyphs)
      : source_(glyf->ReadFontData()) {
    i64 total = 0, padded = 0;
    for (i32 g : glyphs) {
      GlyphPlace place;
      if (!PlaceGlyph(glyf, loca, g, &place)) continue;
      total += place.length;
      padded += place.length + (place.length & 1);
    }
    pad_ = padded <= kShortLocaLimit;
    if (pad_) total = padded;
    // Glyphs that share their bytes in the source are copied apiece.
    if (total > std::numeric_limits<i32>::max()) throw std::length_error("glyf");
    bytes_.reset(new u8[static_cast<size_t>(total)]);
    capacity_ = static_cast<i32>(total);
  }

  i32 size() const { return size_; }
  // Appends the glyph's bytes; false when they do not fit or cannot be read.
  bool Append(const GlyphPlace& place) {
    const i32 length = place.length + (pad_ ? (place.length & 1) : 0);
    if (length > capacity_ - size_) return false;
    if (source_->ReadBytes(place.offset, bytes_.get() + size_, place.length) != place.length) return false;
    if (length > place.length) bytes_[static_cast<size_t>(size_ + place.length)] = 0;
    size_ += length;
    return true;
  }
  void PutU16(i32 at, u32 value) {
    if (at < 0 || at > size_ - 2) return;
    bytes_[static_cast<size_t>(at)] = static_cast<u8>(value >> 8);
    bytes_[static_cast<size_t>(at) + 1] = static_cast<u8>(value);
  }
  // The glyf table builder over the bytes.
  bool Finish(Font::Builder* builder) {
    Ptr<sfntly::WritableFontData> data = sfntly::WritableFontData::CreateWritableFontData(bytes_.get(), size_);
    return data && builder->NewTableBuilder(tags::kGlyf, data.get());
  }

 private:
  // The largest glyf whose offsets short loca entries hold (twice 0xFFFF).
  static constexpr i64 kShortLocaLimit = 0x1FFFE;

  ReadableFontData* source_;
  std::unique_ptr<u8[]> bytes_;
  bool pad_ = false;
  i32 size_ = 0;
  i32 capacity_ = 0;
};

// Grouping mark of a name id inside a variant key, 0 for ids that give none.
i32 NameIdMark(u16 nameId) {
  switch (nameId) {
    case 1:
    case 2: return 0x00;
    case 16:
    case 17: return 0x0F;
    case 21:
    case 22: return 0x01;
    case 4: return 0xFF;
    default: return -1;
  }
}

bool DecodeUtf8(const char* text, std::u16string* out) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, text, -1, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  out->assign(static_cast<size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(out->data(), length, nullptr, text, -1, &status);
  return U_SUCCESS(status);
}

bool SameFolded(const std::u16string& a, const std::u16string& b) {
  UErrorCode status = U_ZERO_ERROR;
  return u_strCaseCompare(a.data(), static_cast<int32_t>(a.size()), b.data(),
                          static_cast<int32_t>(b.size()), U_FOLD_CASE_DEFAULT, &status) == 0 &&
         U_SUCCESS(status);
}

// Runs an entry point: allocation failures inside the kit or the
// containers come out as "nothing produced".
template <typename F>
i32 Guarded(F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return 0;
  } catch (const std::length_error&) {
    return 0;
  }
}

}  // namespace

bool IsSfntData(const u8* data, u32 size) {
  if (!data || size < 4) return false;
  const u32 tag = (static_cast<u32>(data[0]) << 24) | (data[1] << 16) | (data[2] << 8) | data[3];
  return tag == sfntly::MakeTag('O', 'T', 'T', 'O') || tag == 0x00010000 ||
         tag == sfntly::MakeTag('t', 't', 'c', 'f') || tag == sfntly::MakeTag('t', 'r', 'u', 'e') ||
         tag == sfntly::MakeTag('t', 'y', 'p', '1');
}

void BuildNameVariant(std::u16string_view part, std::u16string& variant, u16 nameId) {
  switch (nameId) {
    case 4: variant.assign(part); break;
    case 1:
    case 16:
    case 21: variant.insert(0, part); break;
    case 2:
    case 17:
    case 22: variant.append(part); break;
    default: break;
  }
}

i32 CreateFontSubset(const char* fontName, const u8* data, u32 size, const u32* glyphIds,
                     u32 glyphCount, u8** out) {
  if (!ArgumentsValid(data, size, glyphIds, glyphCount, out)) return 0;
  return Guarded([&] {
    FontSubsetter subsetter;
    if (!subsetter.OpenFont(fontName, data, size)) return -1;
    return subsetter.SubsetToBuffer(glyphIds, glyphCount, out);
  });
}

namespace {

// The entries with the CFF path: a bare CFF program (one font, face 0) goes
// to it at once, an sfnt font is opened by open (subsetter) and subset.
template <typename Open>
i32 SubsetWithCffPath(const u8* data, u32 size, const u32* glyphIds, u32 glyphCount, u8** out,
                      u8 renumberGlyphs, u32* glyphIdMapOut, bool bareCffAllowed, Open&& open) {
  if (!ArgumentsValid(data, size, glyphIds, glyphCount, out)) return 0;
  if (renumberGlyphs && !glyphIdMapOut) return 0;
  return Guarded([&] {
    FontSubsetter subsetter;
    subsetter.SetRenumberGlyphs(renumberGlyphs);
    subsetter.SetAllowCff(1);
    subsetter.SetGlyphIdMapOut(glyphIdMapOut);
    if (!IsSfntData(data, size)) {
      return bareCffAllowed ? subsetter.SubsetBareCff(data, size, glyphIds, glyphCount, out) : -1;
    }
    if (!open(subsetter)) return -1;
    return subsetter.SubsetToBuffer(glyphIds, glyphCount, out);
  });
}

}  // namespace

i32 CreateFontSubsetEx(const char* fontName, const u8* data, u32 size, const u32* glyphIds,
                       u32 glyphCount, u8** out, u8 renumberGlyphs, u32* glyphIdMapOut) {
  return SubsetWithCffPath(data, size, glyphIds, glyphCount, out, renumberGlyphs, glyphIdMapOut, true,
                           [&](FontSubsetter& s) { return s.OpenFont(fontName, data, size); });
}

i32 CreateFaceSubset(i32 faceIndex, const u8* data, u32 size, const u32* glyphIds, u32 glyphCount,
                     u8** out, u8 renumberGlyphs, u32* glyphIdMapOut) {
  return SubsetWithCffPath(data, size, glyphIds, glyphCount, out, renumberGlyphs, glyphIdMapOut,
                           faceIndex == 0,
                           [&](FontSubsetter& s) { return s.OpenFace(faceIndex, data, size); });
}

i32 CreateStandaloneFace(i32 faceIndex, const u8* data, u32 size, u8** out) {
  if (!out || !data || !size) return 0;
  return Guarded([&] {
    FontSubsetter subsetter;
    if (!subsetter.OpenFace(faceIndex, data, size)) return -1;
    return subsetter.WriteWholeFont(out);
  });
}

bool FontSubsetter::UseFactory() {
  if (!factory_) {
    // Loaded fonts carry their 'CFF ' table parsed.
    sfntly::cff::RegisterCffTableBuilder();
    factory_ = sfntly::FontFactory::GetInstance();
  }
  return static_cast<bool>(factory_);
}

bool FontSubsetter::LoadFonts(const u8* data, u32 size, std::vector<Ptr<Font>>* fonts) {
  if (!UseFactory() || !data) return false;
  sfntly::MemoryInputStream stream(data, size);
  return factory_->LoadFonts(&stream, fonts);
}

bool FontSubsetter::OpenFont(const char* name, const u8* data, u32 size) {
  std::vector<Ptr<Font>> fonts;
  if (!LoadFonts(data, size, &fonts) || fonts.empty() || !fonts[0]) return false;
  font_ = nullptr;
  size_t chosen = 0;
  if (name && *name) {
    for (size_t i = 0; i < fonts.size() && !font_; ++i) {
      if (fonts[i] && FontHasName(name, fonts[i].get())) {
        font_ = fonts[i];
        chosen = i;
      }
    }
    // Another face of a collection is never a stand-in for the one named.
    if (!font_ && fonts.size() == 1) font_ = fonts[0];
  } else {
    font_ = fonts[0];
  }
  return HoldIfTablesFit(data, size, static_cast<i32>(chosen));
}

bool FontSubsetter::OpenFace(i32 faceIndex, const u8* data, u32 size) {
  // Only that face is read, over the caller's bytes, which outlive the
  // subsetter; a program that does not load whole is never subset.
  if (!UseFactory() || !data || faceIndex < 0) return false;
  font_ = factory_->LoadFontInPlace(data, size, faceIndex);
  return HoldIfTablesFit(data, size, faceIndex);
}

bool FontSubsetter::HoldIfTablesFit(const u8* data, u32 size, i32 faceIndex) {
  if (font_ && !SfntFaceTablesFit(data, size, faceIndex)) font_ = nullptr;
  data_ = font_ ? data : nullptr;
  size_ = size;
  faceIndex_ = faceIndex;
  return static_cast<bool>(font_);
}

bool FontSubsetter::FontHasName(const char* name, Font* font) {
  std::u16string wanted;
  if (!name || !font || !DecodeUtf8(name, &wanted) || wanted.empty()) return false;
  const std::u16string regular = wanted + u" Regular";
  Ptr<sfntly::NameTable> names = font->GetTable<sfntly::NameTable>(tags::kName);
  if (!names) return false;

  std::map<i64, std::u16string> variants;
  for (i32 i = 0; i < names->NameCount(); ++i) {
    const u16 nameId = static_cast<u16>(names->NameId(i));
    const i32 mark = NameIdMark(nameId);
    if (mark < 0) continue;
    char16_t* text = names->Name(i);
    if (!text) continue;
    const i64 key = ((static_cast<i64>(names->PlatformId(i)) * 256 + names->EncodingId(i)) * 256 |
                     names->LanguageId(i)) * 256 | mark;
    BuildNameVariant(text, variants[key], nameId);
    std::free(text);
  }
  for (const auto& entry : variants) {
    if (SameFolded(entry.second, wanted) || SameFolded(entry.second, regular)) return true;
  }
  return false;
}

namespace {

// True when a kept composite contains itself, directly or through other
// kept composites; composites holds them in ascending order of their ids.
bool KeptCompositesCycle(const std::vector<std::pair<i32, Ptr<Glyph>>>& composites) {
  auto composite = [&](size_t at) { return static_cast<sfntly::CompositeGlyph*>(composites[at].second.get()); };
  return GraphHasCycle(
      composites.size(), [&](size_t at) { return static_cast<u32>(composite(at)->NumGlyphs()); },
      [&](size_t at, u32 i) -> i64 {
        const i32 glyph = composite(at)->GlyphIndex(static_cast<i32>(i));
        auto it = std::lower_bound(composites.begin(), composites.end(), glyph,
                                   [](const auto& entry, i32 id) { return entry.first < id; });
        return it != composites.end() && it->first == glyph ? it - composites.begin() : -1;
      });
}

}  // namespace

i32 FontSubsetter::SubsetToBuffer(const u32* glyphIds, u32 count, u8** out) {
  if (!factory_ || !font_) return -1;
  Ptr<GlyphTable> glyf = font_->GetTable<GlyphTable>(tags::kGlyf);
  Ptr<LocaTable> loca = font_->GetTable<LocaTable>(tags::kLoca);
  if (!glyf || !loca) {
    Ptr<sfntly::Table> cff = font_->GetTable(tags::kCff);
    if (allowCff_ && cff) return SubsetCffProgram(cff.get(), glyphIds, count, out);
    return 0;
  }

  // Closure over composite components; each glyph is read once, and only a
  // composite is parsed.
  const i32 glyphCount = loca->NumGlyphs();
  enum : u8 { kUnseen, kQueued, kKept };
  std::vector<u8> state(static_cast<size_t>(std::max(glyphCount, 0)), kUnseen);
  std::vector<i32> work;
  work.reserve(static_cast<size_t>(count) + 1);
  auto queue = [&](i64 g) {
    if (g >= 0 && g < glyphCount && state[static_cast<size_t>(g)] == kUnseen) {
      state[static_cast<size_t>(g)] = kQueued;
      work.push_back(static_cast<i32>(g));
    }
  };
  queue(0);
  for (u32 i = 0; i < count; ++i) queue(glyphIds[i]);
  size_t keptCount = 0;
  std::vector<std::pair<i32, Ptr<Glyph>>> parsed;  // the kept composites
  while (!work.empty()) {
    const i32 g = work.back();
    work.pop_back();
    GlyphPlace place;
    if (!PlaceGlyph(glyf.get(), loca.get(), g, &place)) continue;
    if (place.composite) {
      Ptr<Glyph> glyph = glyf->GetGlyph(place.offset, place.length);
      if (!glyph) continue;
      auto* composite = static_cast<sfntly::CompositeGlyph*>(glyph.get());
      for (i32 c = 0; c < composite->NumGlyphs(); ++c) {
        const i32 component = composite->GlyphIndex(c);
        if (component < 0 || component >= glyphCount) return -1;  // a glyph the font lacks
        queue(component);
      }
      parsed.emplace_back(g, glyph);
    }
    state[static_cast<size_t>(g)] = kKept;
    ++keptCount;
  }
  if (keptCount == 0) return 0;
  std::sort(parsed.begin(), parsed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (KeptCompositesCycle(parsed)) return -1;
  KeptGlyphs kept;
  kept.ids.reserve(keptCount);
  kept.composites.reserve(keptCount);
  auto next = parsed.begin();
  for (i32 g = 0; g < glyphCount; ++g) {
    if (state[static_cast<size_t>(g)] != kKept) continue;
    kept.ids.push_back(g);
    kept.composites.push_back(next != parsed.end() && next->first == g ? (next++)->second : nullptr);
  }

  Ptr<Font> subset = AssembleSubsetFont(kept, glyf.get(), loca.get());
  if (!subset) return 0;
  const i32 size = WriteFont(subset.get(), out);
  FillGlyphIdMap(glyphIds, count);
  return size;
}

i32 FontSubsetter::WriteWholeFont(u8** out) {
  // Every glyph goes out: all of them must load whole.
  if (!factory_ || !font_ || !SfntFaceLoadsWhole(data_, size_, faceIndex_)) return -1;
  Ptr<Font::Builder> builder = factory_->NewFontBuilder();
  if (!builder) return 0;
  builder->set_sfnt_version(font_->sfnt_version());
  for (const auto& [tag, table] : font_->tables()) {
    if (!builder->NewTableBuilder(tag, table->ReadFontData())) return 0;
  }
  Ptr<Font> font = builder->Build();
  return font ? WriteFont(font.get(), out) : 0;
}

i32 FontSubsetter::WriteFont(Font* font, u8** out) {
  sfntly::MemoryOutputStream stream;
  if (!factory_->SerializeFont(font, &stream) || stream.Size() == 0) return 0;
  const i32 size = static_cast<i32>(stream.Size());
  *out = stream.Release();
  return size;
}

Ptr<Font> FontSubsetter::AssembleSubsetFont(const KeptGlyphs& closure, GlyphTable* glyf,
                                            LocaTable* loca) {
  const std::vector<i32>& kept = closure.ids;
  Ptr<Font::Builder> builder = factory_->NewFontBuilder();
  if (!builder) return nullptr;
  std::set<Tag> built;

  if (renumberGlyphs_) {
    BuildRenumberedGlyphTables(builder.get(), closure, &built);
  } else {
    GlyphBytesBuilder glyphs(glyf, loca, kept);
    std::vector<i32> offsets;
    const i32 glyphCount = loca->NumGlyphs();
    offsets.reserve(static_cast<size_t>(glyphCount) + 1);
    for (i32 g : kept) {
      while (static_cast<i32>(offsets.size()) <= g) offsets.push_back(glyphs.size());
      GlyphPlace place;
      if (!PlaceGlyph(glyf, loca, g, &place) || !glyphs.Append(place)) return nullptr;
      glyphMap_.emplace_back(g, g);
    }
    while (static_cast<i32>(offsets.size()) <= glyphCount) offsets.push_back(glyphs.size());
    if (!glyphs.Finish(builder.get())) return nullptr;
    Ptr<LocaTable::Builder> newLoca = builder->NewTableBuilder<LocaTable::Builder>(tags::kLoca);
    if (!newLoca) return nullptr;
    newLoca->SetLocaList(std::move(offsets));
    keptCount_ = static_cast<i32>(kept.size());
    built = {tags::kGlyf, tags::kLoca};
  }

  for (Tag tag : kSubsetTables) {
    if (built.count(tag)) continue;
    if (Ptr<sfntly::Table> table = font_->GetTable(tag)) {
      if (!builder->NewTableBuilder(tag, table->ReadFontData())) return nullptr;
    }
  }
  return builder->Build();
}

void FontSubsetter::BuildRenumberedGlyphTables(Font::Builder* builder, const KeptGlyphs& closureGlyphs,
                                               std::set<Tag>* built) {
  const std::vector<i32>& closure = closureGlyphs.ids;
  const std::vector<Ptr<Glyph>>& composites = closureGlyphs.composites;
  Ptr<GlyphTable> glyf = font_->GetTable<GlyphTable>(tags::kGlyf);
  Ptr<LocaTable> loca = font_->GetTable<LocaTable>(tags::kLoca);
  Ptr<sfntly::MaximumProfileTable> maxp = font_->GetTable<sfntly::MaximumProfileTable>(tags::kMaxp);
  if (!glyf || !loca || !maxp) return;
  Ptr<sfntly::HorizontalMetricsTable> hmtx =
      font_->GetTable<sfntly::HorizontalMetricsTable>(tags::kHmtx);
  Ptr<sfntly::HorizontalHeaderTable> hhea =
      font_->GetTable<sfntly::HorizontalHeaderTable>(tags::kHhea);
  const bool rebuildHmtx = hmtx && hhea;

  // Glyph 0, and a component that lies in the font but was not kept (an
  // empty glyph), which still needs an id for its composite to refer to; it
  // is written empty.
  const i32 glyphCount = loca->NumGlyphs();
  std::vector<i32> newIds(static_cast<size_t>(std::max(glyphCount, 0)), -1);
  auto take = [&](i32 g) {
    if (g >= 0 && g < glyphCount) newIds[static_cast<size_t>(g)] = 0;
  };
  take(0);
  for (size_t i = 0; i < closure.size(); ++i) {
    take(closure[i]);
    if (!composites[i]) continue;
    auto* composite = static_cast<sfntly::CompositeGlyph*>(composites[i].get());
    for (i32 c = 0; c < composite->NumGlyphs(); ++c) take(composite->GlyphIndex(c));
  }
  std::vector<i32> kept;
  for (i32 g = 0; g < glyphCount; ++g) {
    if (newIds[static_cast<size_t>(g)] < 0) continue;
    newIds[static_cast<size_t>(g)] = static_cast<i32>(kept.size());
    kept.push_back(g);
  }

  Ptr<LocaTable::Builder> newLoca = builder->NewTableBuilder<LocaTable::Builder>(tags::kLoca);
  Ptr<sfntly::MaximumProfileTable::Builder> newMaxp =
      builder->NewTableBuilder<sfntly::MaximumProfileTable::Builder>(tags::kMaxp, maxp->ReadFontData());
  if (!newLoca || !newMaxp) return;

  glyphMap_.clear();
  glyphMap_.reserve(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) glyphMap_.emplace_back(kept[i], static_cast<i32>(i));
  keptCount_ = static_cast<i32>(kept.size());

  std::vector<i32> advances, bearings, offsets;
  offsets.reserve(kept.size() + 1);
  GlyphBytesBuilder glyphs(glyf.get(), loca.get(), kept);
  size_t inClosure = 0;
  for (i32 g : kept) {
    offsets.push_back(glyphs.size());
    while (inClosure < closure.size() && closure[inClosure] < g) ++inClosure;
    GlyphPlace place;
    if (PlaceGlyph(glyf.get(), loca.get(), g, &place)) {
      Ptr<Glyph> glyph;
      if (place.composite && inClosure < closure.size() && closure[inClosure] == g) glyph = composites[inClosure];
      // Empty, not inside glyf or unreadable: written empty.
      if (!place.composite || glyph) {
        const i32 start = glyphs.size();
        if (!glyphs.Append(place)) throw std::bad_alloc();
        if (glyph) {
          auto* composite = static_cast<sfntly::CompositeGlyph*>(glyph.get());
          for (i32 c = 0; c < composite->NumGlyphs(); ++c) {
            const i32 component = composite->GlyphIndex(c);
            glyphs.PutU16(start + composite->GlyphIndexOffset(c),
                          component < glyphCount ? static_cast<u32>(newIds[static_cast<size_t>(component)]) : kNoGlyph);
          }
        }
      }
    }
    if (rebuildHmtx) {
      int16_t bearing = 0;
      advances.push_back(std::max(hmtx->AdvanceWidth(g), 0));
      bearings.push_back(hmtx->LeftSideBearing(g, &bearing) ? bearing : 0);
    }
  }
  offsets.push_back(glyphs.size());
  if (!glyphs.Finish(builder)) throw std::bad_alloc();
  newLoca->SetLocaList(std::move(offsets));
  newMaxp->SetNumGlyphs(keptCount_);
  built->insert({tags::kGlyf, tags::kLoca, tags::kMaxp});
  if (!rebuildHmtx) return;

  // The run of equal advances at the end is written once.
  const size_t n = advances.size();
  size_t m = n;
  while (m > 1 && advances[m - 2] == advances[n - 1]) --m;
  Ptr<sfntly::WritableFontData> metrics =
      sfntly::WritableFontData::CreateWritableFontData(static_cast<i32>((m + n) * 2));
  if (!metrics) throw std::bad_alloc();
  i32 at = 0, widest = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i < m) {
      at += metrics->WriteUShort(at, static_cast<u32>(advances[i]));
      widest = std::max(widest, advances[i]);
    }
    at += metrics->WriteUShort(at, static_cast<u16>(bearings[i]));
  }
  Ptr<sfntly::HorizontalHeaderTable::Builder> newHhea =
      builder->NewTableBuilder<sfntly::HorizontalHeaderTable::Builder>(tags::kHhea,
                                                                       hhea->ReadFontData());
  if (!builder->NewTableBuilder(tags::kHmtx, metrics.get()) || !newHhea) return;
  newHhea->SetNumberOfHMetrics(static_cast<i32>(m));
  newHhea->SetAdvanceWidthMax(widest);
  built->insert({tags::kHmtx, tags::kHhea});
}

void FontSubsetter::FillGlyphIdMap(const u32* glyphIds, u32 count) {
  if (!glyphIdMapOut_ || count == 0) return;
  // New ids by old id (glyph ids are below 65536), -1 for none.
  std::vector<i32> newIds(glyphMap_.empty() ? 0 : static_cast<size_t>(glyphMap_.back().first) + 1, -1);
  for (const auto& [old, renumbered] : glyphMap_) newIds[static_cast<size_t>(old)] = renumbered;
  i32 r = keptCount_;
  for (u32 i = 0; i < count; ++i) {
    const i32 id = glyphIds[i] < newIds.size() ? newIds[glyphIds[i]] : -1;
    if (id >= 0) {
      glyphIdMapOut_[i] = static_cast<u32>(id);
    } else {
      glyphIdMapOut_[i] = static_cast<u32>(-static_cast<i64>(r));
      ++r;
    }
  }
}
