// A font: its sfnt version and its tables by tag. A Font::Builder holds one
// table builder per tag and builds a font from them; only tables with a
// builder are part of it. Building settles what the tables need of each
// other: new loca offsets are written in the short form when they fit it and
// in the long form otherwise, and head's indexToLocFormat says which; loca
// and hmtx learn their counts from head, maxp and hhea.
//
// Serialise writes the font as one complete sfnt: the table directory sorted
// by tag with searchRange, entrySelector and rangeShift, every table at a
// 4-byte boundary padded with zeros, each table's checksum (head's with
// checkSumAdjustment taken as 0), and head's checkSumAdjustment set so that
// the whole file sums to 0xB1B0AFBA.
#pragma once

#include <map>
#include <vector>

#include "sfntly/streams.h"
#include "sfntly/table.h"

namespace sfntly {

class Font : public RefCounted<Font> {
 public:
  class Builder;
  static constexpr uint32_t kSfntVersionTrueType = 0x00010000;
  static constexpr uint32_t kSfntVersionCff = MakeTag('O', 'T', 'T', 'O');

  uint32_t sfnt_version() const { return sfnt_version_; }
  // The table with the tag, or null.
  Ptr<Table> GetTable(Tag tag) const;
  template <typename T>
  Ptr<T> GetTable(Tag tag) const { return Ptr<T>(dynamic_cast<T*>(GetTable(tag).get())); }
  bool HasTable(Tag tag) const { return tables_.count(tag) != 0; }
  const std::map<Tag, Ptr<Table>>& tables() const { return tables_; }

  // False when the output cannot take the bytes or the font is over 2^31.
  bool Serialize(MemoryOutputStream* out) const;

 private:
  friend class Builder;
  Font() = default;
  uint32_t sfnt_version_ = kSfntVersionTrueType;
  std::map<Tag, Ptr<Table>> tables_;
};

class Font::Builder : public RefCounted<Font::Builder> {
 public:
  Builder() = default;

  // A new builder for the tag, empty or over data; it replaces any builder
  // of that tag. Null when it cannot be made.
  Ptr<Table::Builder> NewTableBuilder(Tag tag, ReadableFontData* data = nullptr);
  template <typename T>
  Ptr<T> NewTableBuilder(Tag tag, ReadableFontData* data = nullptr) {
    return Ptr<T>(dynamic_cast<T*>(NewTableBuilder(tag, data).get()));
  }
  Ptr<Table::Builder> GetTableBuilder(Tag tag) const;
  template <typename T>
  Ptr<T> GetTableBuilder(Tag tag) const {
    return Ptr<T>(dynamic_cast<T*>(GetTableBuilder(tag).get()));
  }
  bool HasTableBuilder(Tag tag) const { return builders_.count(tag) != 0; }
  void RemoveTableBuilder(Tag tag) { builders_.erase(tag); }

  // 0 (the default): 'OTTO' for a font with a CFF table and no glyf, else
  // 1.0.
  void set_sfnt_version(uint32_t version) { sfnt_version_ = version; }

  // The font, or null when a table cannot be built. With drop_unbuildable
  // a table whose builder gives none is left out instead (loading keeps the
  // tables it can read).
  Ptr<Font> Build(bool drop_unbuildable = false);

 private:
  void SettleLocaFormat();

  std::map<Tag, Ptr<Table::Builder>> builders_;
  uint32_t sfnt_version_ = 0;
};

}  // namespace sfntly
