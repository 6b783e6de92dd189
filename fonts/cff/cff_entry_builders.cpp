#include "fonts/cff/cff_entry_builders.h"

#include <limits>

namespace sfntly::cff {

namespace {

constexpr uint8_t kEndChar = 14;  // Type 2 charstring endchar

Ptr<ReadableFontData> NewBytes(const std::vector<uint8_t>& bytes) {
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return nullptr;
  return Ptr<ReadableFontData>(
      WritableFontData::CreateWritableFontData(bytes.data(), static_cast<int32_t>(bytes.size())).get());
}

}  // namespace

bool EntryBuilder::Rebuild(const CffIdSet&) { return false; }

int32_t EntryBuilder::SizeToSerialize() { return data_ ? data_->Length() : 0; }

int32_t EntryBuilder::Serialize(WritableFontData* out, int32_t offset) {
  return WriteBytesAt(data_.get(), out, offset);
}

int32_t EntryBuilder::WriteBytesAt(const ReadableFontData* bytes, WritableFontData* out, int32_t offset) {
  if (!out || offset < 0) return -1;
  if (!bytes || bytes->Length() == 0) return 0;
  Ptr<WritableFontData> slice = out->Slice(offset);
  if (!slice) return -1;
  int32_t position = 0;
  CopyFontDataChunked(bytes, slice.get(), &position);
  return position == bytes->Length() ? position : -1;
}

int32_t EncodingsBuilder::Serialize(WritableFontData* out, int32_t offset) {
  return EntryBuilder::Serialize(out, offset);
}

int32_t RebuiltEntryBuilder::SizeToSerialize() {
  if (data()) return data()->Length();
  return built_ ? built_->Length() : 0;
}

int32_t RebuiltEntryBuilder::Serialize(WritableFontData* out, int32_t offset) {
  return WriteBytesAt(data() ? data() : built_.get(), out, offset);
}

bool DictionaryIndexBuilder::Elements(std::vector<Ptr<ReadableFontData>>* elements) const {
  elements->clear();
  elements->reserve(dictionaries_.size());
  for (const CffOperatorMap& map : dictionaries_) {
    Ptr<WritableFontData> bytes = SerializeDictionary(map);
    if (!bytes) return false;
    elements->push_back(Ptr<ReadableFontData>(bytes.get()));
  }
  return true;
}

int32_t DictionaryIndexBuilder::SizeToSerialize() {
  std::vector<Ptr<ReadableFontData>> elements;
  return Elements(&elements) ? ComputeIndexSize(elements, nullptr) : -1;
}

int32_t DictionaryIndexBuilder::Serialize(WritableFontData* out, int32_t offset) {
  if (!out || offset < 0) return -1;
  std::vector<Ptr<ReadableFontData>> elements;
  if (!Elements(&elements)) return -1;
  return WriteIndex(elements, out, offset);
}

bool DictionaryIndexBuilder::SetPair(uint16_t index, uint16_t op, int32_t first, int32_t second) {
  if (index >= dictionaries_.size()) return false;
  return SetDictIntegerPair(dictionaries_[index], op, first, second, longIntegers_);
}

TopDictionaryIndexBuilder::TopDictionaryIndexBuilder(ReadableFontData* data) : DictionaryIndexBuilder(data) {
  for (int32_t i = 0; i < source_view().count; ++i) {
    Ptr<ReadableFontData> element = GetIndexElement(source_view(), i);
    Ptr<Dictionary> dict = element ? MakeRef<Dictionary>(element.get()) : nullptr;
    if (dict && dict->Parse()) mutable_dictionaries().push_back(dict->operators());
  }
}

bool TopDictionaryIndexBuilder::GetInteger(uint16_t dictIndex, uint16_t op, int32_t* out) const {
  if (dictIndex >= dictionaries().size()) return false;
  return GetIntegers(dictionaries()[dictIndex], op, kOperandNumber, 1, out);
}

bool TopDictionaryIndexBuilder::GetIntegerPair(uint16_t dictIndex, uint16_t op, int32_t* first,
                                               int32_t* second) const {
  if (dictIndex >= dictionaries().size()) return false;
  return GetIntegers(dictionaries()[dictIndex], op, kOperandArray, 2, first, second);
}

bool TopDictionaryIndexBuilder::SetInteger(uint16_t dictIndex, uint16_t op, int32_t value) {
  if (dictIndex >= dictionaries().size()) return false;
  return SetDictInteger(mutable_dictionaries()[dictIndex], op, value, long_integers());
}

bool FDArrayBuilder::Rebuild(const CffIdSet& fontDicts) {
  if (fontDicts.empty() || *fontDicts.begin() < 0 || *fontDicts.rbegin() > 0xFFFF) return false;
  std::vector<CffOperatorMap> all;
  all.reserve(source_view().count);
  for (int32_t i = 0; i < source_view().count; ++i) {
    Ptr<ReadableFontData> element = GetIndexElement(source_view(), i);
    Ptr<Dictionary> dict = element ? MakeRef<Dictionary>(element.get()) : nullptr;
    if (!dict || !dict->Parse()) return false;
    all.push_back(dict->operators());
  }
  std::vector<CffOperatorMap>& kept = mutable_dictionaries();
  kept.clear();
  for (int32_t fd : fontDicts) {
    if (fd < static_cast<int32_t>(all.size())) kept.push_back(std::move(all[static_cast<size_t>(fd)]));
  }
  return true;
}

int32_t PrivateDictionaryBuilder::SizeToSerialize() { return ComputeDictionarySize(operators_); }

int32_t PrivateDictionaryBuilder::Serialize(WritableFontData* out, int32_t offset) {
  if (!out || offset < 0) return -1;
  if (operators_.empty()) return 0;
  Ptr<WritableFontData> bytes = SerializeDictionary(operators_);
  return bytes ? WriteBytesAt(bytes.get(), out, offset) : -1;
}

bool PrivateDictionaryBuilder::LoadDictionary() {
  if (!data()) return false;
  Ptr<Dictionary> dict = MakeRef<Dictionary>(data());
  if (!dict || !dict->Parse()) return false;
  operators_ = dict->operators();
  return true;
}

bool PrivateDictionaryBuilder::SetSubrsOffset(int32_t value) {
  return SetDictInteger(operators_, ops::kSubrs, value, longIntegers_);
}

bool CharStringsIndexBuilder::Rebuild(const CffIdSet& glyphs) {
  ReadableFontData* source = source_ ? source_.get() : data();
  if (!source || glyphs.empty() || *glyphs.begin() != 0) return false;
  const CffIndexView view(source);
  const int32_t largest = *glyphs.rbegin();
  if (view.count == 0 || view.count <= largest) return false;

  auto charStringOf = [&](int32_t g) {
    auto it = replacements_.find(g);
    return it != replacements_.end() ? it->second : GetIndexElement(view, g);
  };
  std::vector<Ptr<ReadableFontData>> list;
  std::map<int32_t, int32_t> map;
  if (!renumber_glyphs()) {
    const uint8_t endchar = kEndChar;
    Ptr<ReadableFontData> filler = NewBytes({endchar});
    if (!filler) return false;
    list.assign(static_cast<size_t>(largest) + 1, filler);
    for (int32_t g : glyphs) {
      if (Ptr<ReadableFontData> charString = charStringOf(g)) {
        list[static_cast<size_t>(g)] = charString;
        map[g] = g;
      }
    }
  } else {
    for (int32_t g : glyphs) {
      if (Ptr<ReadableFontData> charString = charStringOf(g)) {
        map[g] = static_cast<int32_t>(list.size());
        list.push_back(charString);
      }
    }
  }
  Ptr<ReadableFontData> index = BuildIndex(list);
  if (!index) return false;
  set_built(index.get());
  glyphMap_ = std::move(map);
  glyphCount_ = static_cast<int32_t>(list.size());
  return true;
}

bool CharsetsBuilder::Rebuild(const CffIdSet& glyphs) {
  if (sids_.empty() || sids_.size() >= 0x10000 || glyphs.empty() || *glyphs.begin() < 0 ||
      *glyphs.rbegin() >= static_cast<int32_t>(sids_.size())) {
    return false;
  }
  std::vector<int32_t> list;
  if (!renumber_glyphs()) {
    for (int32_t g = 0; g <= *glyphs.rbegin(); ++g) list.push_back(g);
  } else {
    list.assign(glyphs.begin(), glyphs.end());
  }
  std::vector<uint16_t> sids;
  sids.reserve(list.size());
  for (int32_t g : list) {
    if (g > 0) sids.push_back(sids_[static_cast<size_t>(g)]);
  }
  // Format 0 lists every SID; format 2 runs of consecutive SIDs, which is
  // smaller for a long subset of a CID-keyed font. The smaller one is taken.
  std::vector<std::pair<uint16_t, uint16_t>> runs;  // first SID, count left
  for (uint16_t sid : sids) {
    if (!runs.empty() && runs.back().first + runs.back().second + 1 == sid && runs.back().second < 0xFFFF) {
      ++runs.back().second;
    } else {
      runs.emplace_back(sid, 0);
    }
  }
  std::vector<uint8_t> bytes;
  auto put16 = [&](uint32_t v) { bytes.push_back(static_cast<uint8_t>(v >> 8)), bytes.push_back(static_cast<uint8_t>(v)); };
  if (4 * runs.size() < 2 * sids.size()) {
    bytes.push_back(2);
    for (auto [first, left] : runs) put16(first), put16(left);
  } else {
    bytes.push_back(0);
    for (uint16_t sid : sids) put16(sid);
  }
  Ptr<ReadableFontData> built = NewBytes(bytes);
  if (!built) return false;
  set_built(built.get());
  return true;
}

namespace {

// An FDSelect over the list, the used Font DICTs renumbered densely in
// ascending order of their old index: format 0 (a byte per glyph), or format
// 3 (ranges) when that is smaller.
Ptr<ReadableFontData> BuildFdSelect(const std::vector<uint8_t>& list, const std::set<uint8_t>& used) {
  uint8_t newIndex[256] = {};
  uint8_t next = 0;
  for (uint8_t fd : used) newIndex[fd] = next++;
  size_t ranges = 0;
  for (size_t g = 0; g < list.size(); ++g) ranges += g == 0 || list[g] != list[g - 1];
  std::vector<uint8_t> bytes;
  if (5 + 3 * ranges < 1 + list.size()) {
    auto put16 = [&](size_t v) { bytes.push_back(static_cast<uint8_t>(v >> 8)), bytes.push_back(static_cast<uint8_t>(v)); };
    bytes.push_back(3);
    put16(ranges);
    for (size_t g = 0; g < list.size(); ++g) {
      if (g == 0 || list[g] != list[g - 1]) put16(g), bytes.push_back(newIndex[list[g]]);
    }
    put16(list.size());
  } else {
    bytes.push_back(0);
    for (uint8_t fd : list) bytes.push_back(newIndex[fd]);
  }
  return NewBytes(bytes);
}

}  // namespace

bool FDSelectBuilder::Rebuild(const CffIdSet& glyphs) {
  if (glyphs.empty() || *glyphs.begin() != 0 || *glyphs.rbegin() >= static_cast<int32_t>(fdIndices_.size())) {
    return false;
  }
  std::vector<uint8_t> list;
  if (!renumber_glyphs()) {
    // The glyphs not kept are bare endchars: they take glyph 0's Font DICT,
    // so that no Font DICT of theirs is written.
    list.assign(static_cast<size_t>(*glyphs.rbegin()) + 1, fdIndices_[0]);
    for (int32_t g : glyphs) list[static_cast<size_t>(g)] = fdIndices_[static_cast<size_t>(g)];
  } else {
    for (int32_t g : glyphs) list.push_back(fdIndices_[static_cast<size_t>(g)]);
  }
  std::set<uint8_t> used(list.begin(), list.end());
  Ptr<ReadableFontData> built = BuildFdSelect(list, used);
  if (!built) return false;
  set_built(built.get());
  usedFds_ = std::move(used);
  return true;
}

bool FDArrayExternalDataBuilder::Rebuild(const CffIdSet& fontDicts) {
  if (fontDicts.empty() || *fontDicts.begin() < 0 || *fontDicts.rbegin() > 0xFFFF) return false;
  std::vector<CffFontDictRecord> kept;
  for (int32_t fd : fontDicts) {
    if (fd < static_cast<int32_t>(records_.size())) kept.push_back(records_[static_cast<size_t>(fd)]);
  }
  int64_t total = 0;
  for (const CffFontDictRecord& r : kept) {
    total += (r.privateDict ? r.privateDict->Length() : 0) + (r.localSubrs ? r.localSubrs->Length() : 0);
  }
  if (total == 0 || total > std::numeric_limits<int32_t>::max()) return false;
  Ptr<WritableFontData> block = WritableFontData::CreateWritableFontData(static_cast<int32_t>(total));
  if (!block) return false;
  std::vector<std::pair<int32_t, int32_t>> placements;
  int32_t p = 0;
  for (const CffFontDictRecord& r : kept) {
    const int32_t start = p;
    CopyFontDataChunked(r.privateDict.get(), block.get(), &p);
    placements.emplace_back(p - start, start);
    CopyFontDataChunked(r.localSubrs.get(), block.get(), &p);
  }
  if (p != total) return false;
  records_ = std::move(kept);
  placements_ = std::move(placements);
  set_built(block.get());
  return true;
}

bool PlaceSubrsAfterPrivateDict(CffFontDictRecord& record) {
  Ptr<Dictionary> dict = record.privateDict ? MakeRef<Dictionary>(record.privateDict.get()) : nullptr;
  const bool decoded = dict && dict->Parse();
  // Every byte belongs to an operator that is kept.
  const bool whole = decoded && ComputeDictionarySize(dict->operators()) == record.privateDict->Length();
  if ((record.contiguous || !record.localSubrs) && (whole || !decoded)) {
    record.contiguous = 1;
    return true;
  }
  if (!decoded) return false;
  CffOperatorMap copy = dict->operators();
  if (record.localSubrs) {
    if (!SetDictInteger(copy, ops::kSubrs, 0, 1)) return false;
    if (!SetDictInteger(copy, ops::kSubrs, ComputeDictionarySize(copy), 1)) return false;
  }
  Ptr<WritableFontData> bytes = SerializeDictionary(copy);
  if (!bytes) return false;
  record.privateDict = Ptr<ReadableFontData>(bytes.get());
  record.contiguous = 1;
  return true;
}

}  // namespace sfntly::cff
