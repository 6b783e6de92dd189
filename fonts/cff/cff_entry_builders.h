// The entry builders: each turns one part of a parsed CFF program into the
// bytes of a smaller one. A builder is made empty or over source bytes,
// filled through its setters, rebuilt for the glyphs a document keeps
// (Rebuild with the old glyph ids, or with the Font DICT indices for the
// FDArray builders), asked for its size and then written at an offset.
//
// A builder made over source bytes writes them unchanged; the CharStrings,
// charset, FDSelect and FDArray external data builders made without them
// write what Rebuild produced; the Top DICT, Private DICT and FDArray
// builders write their decoded DICTs, with offsets set through the setters.
// Serialize answers the bytes written, 0 when there is nothing to write, -1
// for no output, a negative offset or an output too small.
//
// Glyph sets always hold glyph 0 (.notdef). Without renumbering a glyph keeps
// its id and the glyphs between kept ones become the one-byte charstring
// endchar; with renumbering the kept glyphs take the ids 0, 1, 2, ... in
// ascending order of their old ids.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "fonts/cff/cff_dict.h"
#include "fonts/cff/cff_index.h"
#include "fonts/cff/cff_types.h"
#include "sfntly/font_data.h"

namespace sfntly::cff {

using CffIdSet = std::set<int32_t>;

class EntryBuilder : public virtual RefCount {
 public:
  virtual bool Rebuild(const CffIdSet& set);
  virtual int32_t SizeToSerialize();
  virtual int32_t Serialize(WritableFontData* out, int32_t offset);

  void set_renumber_glyphs(uint8_t renumber) { renumberGlyphs_ = renumber; }
  uint8_t renumber_glyphs() const { return renumberGlyphs_; }
  ReadableFontData* data() const { return data_.get(); }

 protected:
  explicit EntryBuilder(ReadableFontData* data) : data_(data) {}
  // Copies bytes into out at offset: the bytes written, 0 for none, -1 when
  // they do not fit.
  static int32_t WriteBytesAt(const ReadableFontData* bytes, WritableFontData* out, int32_t offset);

 private:
  uint8_t renumberGlyphs_ = 0;
  Ptr<ReadableFontData> data_;
};

// Builders whose bytes are their source, unchanged.
template <typename Self>
class PlainEntryBuilder : public EntryBuilder, public RefCounted<Self> {
 public:
  explicit PlainEntryBuilder(ReadableFontData* data) : EntryBuilder(data) {}
};

class HeaderBuilder : public PlainEntryBuilder<HeaderBuilder> { using PlainEntryBuilder::PlainEntryBuilder; };
class NameIndexBuilder : public PlainEntryBuilder<NameIndexBuilder> { using PlainEntryBuilder::PlainEntryBuilder; };
class StringIndexBuilder : public PlainEntryBuilder<StringIndexBuilder> {
  using PlainEntryBuilder::PlainEntryBuilder;
};
class GlobalSubrIndexBuilder : public PlainEntryBuilder<GlobalSubrIndexBuilder> {
  using PlainEntryBuilder::PlainEntryBuilder;
};
class LocalSubrIndexBuilder : public PlainEntryBuilder<LocalSubrIndexBuilder> {
  using PlainEntryBuilder::PlainEntryBuilder;
};
class EncodingsBuilder : public PlainEntryBuilder<EncodingsBuilder> {
 public:
  using PlainEntryBuilder::PlainEntryBuilder;
  int32_t Serialize(WritableFontData* out, int32_t offset) override;
};

// Builders that write their source when they have one, else what Rebuild
// built.
class RebuiltEntryBuilder : public EntryBuilder {
 public:
  int32_t SizeToSerialize() override;
  int32_t Serialize(WritableFontData* out, int32_t offset) override;
  ReadableFontData* built() const { return built_.get(); }

 protected:
  using EntryBuilder::EntryBuilder;
  void set_built(ReadableFontData* built) { built_ = built; }

 private:
  Ptr<ReadableFontData> built_;
};

// A Top DICT INDEX or an FDArray: an INDEX of decoded DICTs, written with
// every operand as stored except those set here (5-byte integers).
class DictionaryIndexBuilder : public EntryBuilder {
 public:
  int32_t SizeToSerialize() override;
  int32_t Serialize(WritableFontData* out, int32_t offset) override;

  uint8_t long_integers() const { return longIntegers_; }
  const CffIndexView& source_view() const { return view_; }
  const std::vector<CffOperatorMap>& dictionaries() const { return dictionaries_; }

 protected:
  explicit DictionaryIndexBuilder(ReadableFontData* data) : EntryBuilder(data), view_(data) {}
  std::vector<CffOperatorMap>& mutable_dictionaries() { return dictionaries_; }
  bool SetPair(uint16_t index, uint16_t op, int32_t first, int32_t second);

 private:
  bool Elements(std::vector<Ptr<ReadableFontData>>* elements) const;
  uint8_t longIntegers_ = 1;
  CffIndexView view_;
  std::vector<CffOperatorMap> dictionaries_;
};

class TopDictionaryIndexBuilder : public DictionaryIndexBuilder,
                                  public RefCounted<TopDictionaryIndexBuilder> {
 public:
  // Decodes every Top DICT of the INDEX; one that does not decode is skipped.
  explicit TopDictionaryIndexBuilder(ReadableFontData* data);

  bool GetInteger(uint16_t dictIndex, uint16_t op, int32_t* out) const;
  bool GetIntegerPair(uint16_t dictIndex, uint16_t op, int32_t* first, int32_t* second) const;
  bool SetInteger(uint16_t dictIndex, uint16_t op, int32_t value);
  bool SetIntegerPair(uint16_t dictIndex, uint16_t op, int32_t first, int32_t second) {
    return SetPair(dictIndex, op, first, second);
  }
};

class FDArrayBuilder : public DictionaryIndexBuilder, public RefCounted<FDArrayBuilder> {
 public:
  explicit FDArrayBuilder(ReadableFontData* data) : DictionaryIndexBuilder(data) {}
  // Keeps the Font DICTs of the set, in ascending order.
  bool Rebuild(const CffIdSet& fontDicts) override;
  int32_t GetDictionaryCount() const { return static_cast<int32_t>(dictionaries().size()); }
  bool SetIntegerPair(uint16_t fontDictIndex, uint16_t op, int32_t first, int32_t second) {
    return SetPair(fontDictIndex, op, first, second);
  }
};

class PrivateDictionaryBuilder : public EntryBuilder, public RefCounted<PrivateDictionaryBuilder> {
 public:
  explicit PrivateDictionaryBuilder(ReadableFontData* data) : EntryBuilder(data) {}
  int32_t SizeToSerialize() override;
  int32_t Serialize(WritableFontData* out, int32_t offset) override;

  // Decodes the source bytes into the operator map.
  bool LoadDictionary();
  // Subrs (19) becomes value in the 5-byte form; false without it.
  bool SetSubrsOffset(int32_t value);
  const CffOperatorMap& operators() const { return operators_; }

 private:
  uint8_t longIntegers_ = 1;
  CffOperatorMap operators_;
};

class CharStringsIndexBuilder : public RebuiltEntryBuilder, public RefCounted<CharStringsIndexBuilder> {
 public:
  explicit CharStringsIndexBuilder(ReadableFontData* data) : RebuiltEntryBuilder(data) {}
  // A new CharStrings INDEX for the glyph set (see the head of the file).
  bool Rebuild(const CffIdSet& glyphs) override;

  void SetSourceData(ReadableFontData* source) { source_ = source; }
  // Charstrings written in place of the source's, by old glyph id.
  void SetReplacements(const std::map<int32_t, Ptr<ReadableFontData>>& charStrings) {
    if (&charStrings != &replacements_) replacements_ = charStrings;
  }
  // Old glyph id -> new glyph id of the last rebuild.
  std::map<int32_t, int32_t>& GetGlyphMap() { return glyphMap_; }
  int32_t glyph_count() const { return glyphCount_; }

 private:
  Ptr<ReadableFontData> source_;
  std::map<int32_t, Ptr<ReadableFontData>> replacements_;
  int32_t glyphCount_ = 0;
  std::map<int32_t, int32_t> glyphMap_;
};

class CharsetsBuilder : public RebuiltEntryBuilder, public RefCounted<CharsetsBuilder> {
 public:
  explicit CharsetsBuilder(ReadableFontData* data) : RebuiltEntryBuilder(data) {}
  // A charset of the subset's glyphs: format 0, or format 2 when smaller.
  bool Rebuild(const CffIdSet& glyphs) override;
  void SetSids(const std::vector<uint16_t>& sids) { if (&sids != &sids_) sids_ = sids; }

 private:
  std::vector<uint16_t> sids_;
};

class FDSelectBuilder : public RebuiltEntryBuilder, public RefCounted<FDSelectBuilder> {
 public:
  explicit FDSelectBuilder(ReadableFontData* data) : RebuiltEntryBuilder(data) {}
  // An FDSelect of the subset's glyphs (format 0, or format 3 when
  // smaller), the Font DICTs it uses numbered densely in ascending order of
  // their old index; with ids kept the glyphs between them take glyph 0's.
  bool Rebuild(const CffIdSet& glyphs) override;
  void SetFdIndices(const std::vector<uint8_t>& fds) { if (&fds != &fdIndices_) fdIndices_ = fds; }
  // The old Font DICT indices the rebuilt FDSelect uses.
  const std::set<uint8_t>& used_fds() const { return usedFds_; }

 private:
  std::set<uint8_t> usedFds_;
  std::vector<uint8_t> fdIndices_;
};

class FDArrayExternalDataBuilder : public RebuiltEntryBuilder, public RefCounted<FDArrayExternalDataBuilder> {
 public:
  explicit FDArrayExternalDataBuilder(ReadableFontData* data) : RebuiltEntryBuilder(data) {}
  // The kept Font DICTs' Private DICTs, each followed by its Local Subrs.
  bool Rebuild(const CffIdSet& fontDicts) override;
  void SetFontDictRecords(const std::vector<CffFontDictRecord>& records) {
    if (&records != &records_) records_ = records;
  }
  // (Private DICT size, its offset inside the block) of each kept Font DICT.
  const std::vector<std::pair<int32_t, int32_t>>& placements() const { return placements_; }

 private:
  std::vector<CffFontDictRecord> records_;
  std::vector<std::pair<int32_t, int32_t>> placements_;
};

// A non-contiguous record's Private DICT rewritten so that its Local Subrs
// can follow it directly (Subrs = the DICT's own size, 5-byte form); the
// record is contiguous afterwards. A Private DICT with bytes that no
// recorded operator takes (an operand left at its end, a repeated or unknown
// operator: what a damaged program holds) is rewritten from its operators
// too. False, record unchanged, for a non-contiguous record whose Private
// DICT does not decode or has no Subrs.
bool PlaceSubrsAfterPrivateDict(CffFontDictRecord& record);

}  // namespace sfntly::cff
