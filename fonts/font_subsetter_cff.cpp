// The subsetter's CFF path: the glyphs a document used are kept in a new
// bare CFF program (no sfnt wrapper), from an OpenType font's 'CFF ' table
// or from a bare CFF program. CharStrings, charset, FDSelect, FDArray and
// each kept Font DICT's Private DICT with its Local Subrs are rebuilt for the
// kept glyphs, a seac among them written as a plain outline (cff_seac.h)
// or, where it cannot be, kept with its base and accent glyphs; the header, the Name and String INDEXes, the Private DICT and a
// custom Encoding are carried over, and the global and local subroutine
// INDEXes keep only the subroutines the kept glyphs call (cff_subrs.h);
// a predefined charset or Encoding keeps its number in the Top DICT (a
// charset only while glyphs keep their ids). The
// structures the Top DICT points at keep the order they have in the source.
#include <cstdlib>
#include <map>
#include <set>

#include "fonts/cff/cff_subrs.h"
#include "fonts/cff/cff_table_builder.h"
#include "fonts/font_subsetter.h"
#include "sfntly/streams.h"

namespace cff = sfntly::cff;
using sfntly::Ptr;
using sfntly::ReadableFontData;

namespace {

constexpr int32_t kPredefinedCharsets = 3;
constexpr int32_t kPredefinedEncodings = 2;

}  // namespace

i32 FontSubsetter::SubsetBareCff(const u8* data, u32 size, const u32* glyphIds, u32 count, u8** out) {
  if (!data || size == 0 || size >= 0x80000000u || !glyphIds || count == 0 || !out) return 0;
  Ptr<sfntly::WritableFontData> bytes = sfntly::WritableFontData::CreateWritableFontData(static_cast<i32>(size));
  if (!bytes) return -1;
  sfntly::MemoryInputStream stream(data, size);
  if (bytes->CopyFrom(&stream, 0, static_cast<i32>(size)) != static_cast<i32>(size)) return -1;
  Ptr<cff::Table> table = sfntly::MakeRef<cff::Table>(sfntly::Header{sfntly::tags::kCff}, bytes.get());
  if (!table) return -1;
  if (table->Parse() != cff::kCffParsed) return 0;
  return SubsetCffProgram(table.get(), glyphIds, count, out);
}

i32 FontSubsetter::SubsetCffProgram(sfntly::Table* source, const u32* glyphIds, u32 count, u8** out) {
  if (!source || !glyphIds || count == 0 || !out) return 0;
  // A font loaded before the CFF module was registered carries its 'CFF '
  // table as plain bytes: parse them here.
  Ptr<cff::Table> table(dynamic_cast<cff::Table*>(source));
  if (!table) {
    table = sfntly::MakeRef<cff::Table>(source->header(), source->ReadFontData());
    if (!table || table->Parse() != cff::kCffParsed) return 0;
  }
  auto* charStrings = table->GetEntry<cff::CharStringsIndex>(cff::kCharStringsKind);
  if (!charStrings) return 0;

  std::set<i32> kept;
  for (u32 i = 0; i < count; ++i) {
    if (glyphIds[i] > 0xFFFF) continue;
    Ptr<ReadableFontData> charString = charStrings->GetCharString(static_cast<uint16_t>(glyphIds[i]));
    if (charString && charString->Length() > 0) kept.insert(static_cast<i32>(glyphIds[i]));
  }
  if (kept.empty()) return 0;
  kept.insert(0);
  cff::CffCharStringSubset charStringSubset;
  cff::SubsetCharStrings(*table, &kept, &charStringSubset);

  Ptr<cff::TableBuilder> builder = cff::CreateCffTableBuilder(sfntly::Header{sfntly::tags::kCff}, nullptr);
  if (!builder) return -1;
  if (!SubsetCffEntries(builder.get(), table.get(), kept, charStringSubset)) return -1;
  u8* buffer = nullptr;
  i32 size = 0;
  if (!builder->SerializeToBuffer(&buffer, &size)) return -1;
  if (size <= 0) {
    std::free(buffer);
    return -1;
  }
  *out = buffer;
  FillGlyphIdMap(glyphIds, count);
  return size;
}

bool FontSubsetter::SubsetCffEntries(cff::TableBuilder* builder, cff::Table* table, const std::set<i32>& kept,
                                     const cff::CffCharStringSubset& charStringSubset) {
  builder->SetRenumberGlyphs(renumberGlyphs_);
  builder->SetModelChanged(1);
  std::set<i32> handled;
  cff::CffOffsetOperatorMap offsets;

  // Top DICT INDEX.
  cff::Entry* topEntry = table->GetEntry(cff::kTopDictIndexKind);
  if (!topEntry) return false;
  auto* top = builder->GetEntryBuilder<cff::TopDictionaryIndexBuilder>(cff::kTopDictIndexKind,
                                                                         topEntry->ReadFontData());
  if (!top) return false;
  handled.insert(cff::kTopDictIndexKind);
  // Each structure the Top DICT points at: listed under its source position,
  // its operator a 5-byte placeholder until the table builder places it.
  auto place = [&](uint16_t op, cff::CffEntryKind kind, i32 position) {
    offsets[{position, kind}] = cff::CffOffsetOperator{op, kind};
    return top->SetInteger(0, op, 0);
  };

  // CharStrings.
  auto* charStrings = table->GetEntry(cff::kCharStringsKind);
  i32 value = 0;
  if (!charStrings || !top->GetInteger(0, cff::ops::kCharStrings, &value)) return false;
  if (!place(cff::ops::kCharStrings, cff::kCharStringsKind, value)) return false;
  auto* newCharStrings = builder->GetEntryBuilder<cff::CharStringsIndexBuilder>(cff::kCharStringsKind);
  if (!newCharStrings) return false;
  newCharStrings->SetSourceData(charStrings->ReadFontData());
  newCharStrings->SetReplacements(charStringSubset.charStrings);
  if (!newCharStrings->Rebuild(kept)) return false;
  glyphMap_.assign(newCharStrings->GetGlyphMap().begin(), newCharStrings->GetGlyphMap().end());
  keptCount_ = newCharStrings->glyph_count();
  handled.insert(cff::kCharStringsKind);

  // The subroutines: renumbered, or the used ones in their slots, or all
  // when their use cannot be told. fd -1 is the Private DICT's.
  using Subrs = cff::CffCharStringSubset::Subrs;
  auto localSubrsOf = [&](ReadableFontData* index, i32 fd) -> Ptr<ReadableFontData> {
    const auto& renumbered = charStringSubset.localSubrs;
    const auto& used = charStringSubset.used.local;
    switch (charStringSubset.subrs) {
      case Subrs::kRenumbered:
        return renumbered.count(fd) ? renumbered.at(fd) : Ptr<ReadableFontData>(index);
      case Subrs::kUsedSlots:
        return cff::KeepUsedSubrs(index, used.count(fd) ? used.at(fd) : std::set<i32>());
      case Subrs::kAll:
        break;
    }
    return Ptr<ReadableFontData>(index);
  };
  std::map<i32, Ptr<ReadableFontData>> carried;  // entries carried over with other bytes
  if (cff::Entry* global = table->GetEntry(cff::kGlobalSubrIndexKind)) {
    carried[cff::kGlobalSubrIndexKind] =
        charStringSubset.subrs == Subrs::kRenumbered ? charStringSubset.globalSubrs
        : charStringSubset.subrs == Subrs::kUsedSlots
            ? cff::KeepUsedSubrs(global->ReadFontData(), charStringSubset.used.global)
            : Ptr<ReadableFontData>(global->ReadFontData());
  }
  if (cff::Entry* local = table->GetEntry(cff::kLocalSubrIndexKind)) {
    carried[cff::kLocalSubrIndexKind] = localSubrsOf(local->ReadFontData(), -1);
  }

  // charset: a predefined one keeps its number and needs no bytes, unless
  // renumbering moves its glyphs off their names.
  if (auto* charset = table->GetEntry<cff::Charsets>(cff::kCharsetsKind);
      charset && top->GetInteger(0, cff::ops::kCharset, &value)) {
    if (value >= kPredefinedCharsets || renumberGlyphs_) {
      if (!place(cff::ops::kCharset, cff::kCharsetsKind, value)) return false;
      auto* newCharset = builder->GetEntryBuilder<cff::CharsetsBuilder>(cff::kCharsetsKind);
      if (!newCharset) return false;
      newCharset->SetSids(charset->GetSids());
      if (!newCharset->Rebuild(kept)) return false;
    }
    handled.insert(cff::kCharsetsKind);
  }

  // Encoding: a custom one is carried over as it is.
  if (auto* encoding = table->GetEntry(cff::kEncodingsKind);
      encoding && top->GetInteger(0, cff::ops::kEncoding, &value)) {
    if (value >= kPredefinedEncodings) {
      if (!place(cff::ops::kEncoding, cff::kEncodingsKind, value)) return false;
      if (!builder->GetEntryBuilder(cff::kEncodingsKind, encoding->ReadFontData())) return false;
    }
    handled.insert(cff::kEncodingsKind);
  }

  // Private DICT; its Local Subrs follow it.
  i32 privateSize = 0, privateOffset = 0;
  if (auto* priv = table->GetEntry(cff::kPrivateDictKind);
      priv && top->GetIntegerPair(0, cff::ops::kPrivate, &privateSize, &privateOffset)) {
    offsets[{privateOffset, cff::kPrivateDictKind}] = cff::CffOffsetOperator{cff::ops::kPrivate, cff::kPrivateDictKind};
    if (!top->SetIntegerPair(0, cff::ops::kPrivate, 0, 0)) return false;
    auto* newPrivate = builder->GetEntryBuilder<cff::PrivateDictionaryBuilder>(cff::kPrivateDictKind,
                                                                                priv->ReadFontData());
    // A Private DICT without an operator would be written empty, which no
    // reader takes.
    if (!newPrivate || !newPrivate->LoadDictionary() || newPrivate->operators().empty()) return false;
    newPrivate->SetSubrsOffset(0);
    handled.insert(cff::kPrivateDictKind);
  }

  // FDSelect, FDArray and the Font DICTs' private data of a CID-keyed font.
  std::set<i32> usedFds;
  if (auto* select = table->GetEntry<cff::FDSelect>(cff::kFDSelectKind);
      select && top->GetInteger(0, cff::ops::kFDSelect, &value)) {
    if (!place(cff::ops::kFDSelect, cff::kFDSelectKind, value)) return false;
    auto* newSelect = builder->GetEntryBuilder<cff::FDSelectBuilder>(cff::kFDSelectKind);
    if (!newSelect) return false;
    newSelect->SetFdIndices(select->GetFdIndices());
    if (!newSelect->Rebuild(kept)) return false;
    usedFds.insert(newSelect->used_fds().begin(), newSelect->used_fds().end());
    handled.insert(cff::kFDSelectKind);
  }
  if (auto* array = table->GetEntry(cff::kFDArrayKind); array && top->GetInteger(0, cff::ops::kFDArray, &value)) {
    if (!place(cff::ops::kFDArray, cff::kFDArrayKind, value)) return false;
    auto* newArray = builder->GetEntryBuilder<cff::FDArrayBuilder>(cff::kFDArrayKind, array->ReadFontData());
    if (!newArray || !newArray->Rebuild(usedFds)) return false;
    for (i32 i = 0; i < newArray->GetDictionaryCount(); ++i) {
      if (!newArray->SetIntegerPair(static_cast<uint16_t>(i), cff::ops::kPrivate, 0, 0)) return false;
    }
    handled.insert(cff::kFDArrayKind);
  }
  if (auto* external = table->GetEntry<cff::FDArrayExternalData>(cff::kFDArrayExternalDataKind)) {
    auto* newExternal = builder->GetEntryBuilder<cff::FDArrayExternalDataBuilder>(cff::kFDArrayExternalDataKind);
    if (!newExternal) return false;
    std::vector<cff::CffFontDictRecord> records = external->records();
    for (size_t i = 0; i < records.size(); ++i) {
      cff::CffFontDictRecord& record = records[i];
      if (record.localSubrs) {
        record.localSubrs = localSubrsOf(record.localSubrs.get(), static_cast<i32>(i));
        if (!record.localSubrs) return false;
      }
      cff::PlaceSubrsAfterPrivateDict(record);
    }
    newExternal->SetFontDictRecords(records);
    if (!newExternal->Rebuild(usedFds)) return false;
    handled.insert(cff::kFDArrayExternalDataKind);
  }
  builder->SetOffsetOperators(offsets);

  // Everything else is carried over unchanged.
  for (i32 kind = 0; kind <= cff::kLastEntryKind; ++kind) {
    if (handled.count(kind)) continue;
    if (cff::Entry* entry = table->GetEntry(kind)) {
      auto it = carried.find(kind);
      ReadableFontData* bytes = it == carried.end() ? entry->ReadFontData() : it->second.get();
      if (!bytes || !builder->GetEntryBuilder(kind, bytes)) return false;
    }
  }
  return true;
}
