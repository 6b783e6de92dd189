#include "sfntly/font.h"

#include <limits>
#include <new>

#include "sfntly/glyph_tables.h"
#include "sfntly/metrics_tables.h"

namespace sfntly {

namespace {

constexpr uint32_t kChecksumMagic = 0xB1B0AFBA;
constexpr int64_t kDirectoryHeaderSize = 12;
constexpr int64_t kTableRecordSize = 16;

uint32_t ReadWord(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

void PutWord(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void PutShort(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Sum of the words of a run whose length is a multiple of 4.
uint32_t SumWords(const uint8_t* p, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i < length; i += 4) sum += ReadWord(p + i);
  return sum;
}

int64_t Padded(int64_t length) { return (length + 3) & ~int64_t{3}; }

}  // namespace

Ptr<Table> Font::GetTable(Tag tag) const {
  auto it = tables_.find(tag);
  return it == tables_.end() ? nullptr : it->second;
}

bool Font::Serialize(MemoryOutputStream* out) const {
  if (!out) return false;
  const int64_t count = static_cast<int64_t>(tables_.size());
  int64_t total = kDirectoryHeaderSize + kTableRecordSize * count;
  for (const auto& entry : tables_) total += Padded(entry.second->DataLength());
  if (count > 0xFFFF || total > std::numeric_limits<int32_t>::max()) return false;

  // The font is laid out in place, at the end of the stream.
  const size_t start = out->Size();
  uint8_t* bytes = out->Extend(static_cast<size_t>(total));
  if (!bytes) return false;
  auto fail = [&] {
    out->Truncate(start);
    return false;
  };

  uint32_t selector = 0;
  while ((2u << selector) <= count) ++selector;
  uint32_t search_range = count > 0 ? 16u << selector : 0;
  PutWord(&bytes[0], sfnt_version_);
  PutShort(&bytes[4], static_cast<uint32_t>(count));
  PutShort(&bytes[6], search_range);
  PutShort(&bytes[8], count > 0 ? selector : 0);
  PutShort(&bytes[10], static_cast<uint32_t>(16 * count) - search_range);

  size_t record = kDirectoryHeaderSize;
  size_t offset = static_cast<size_t>(kDirectoryHeaderSize + kTableRecordSize * count);
  int64_t head_offset = -1;
  for (const auto& [tag, table] : tables_) {
    const int32_t length = table->DataLength();
    uint8_t* place = bytes + offset;
    if (length > 0 && table->ReadFontData()->ReadBytes(0, place, length) != length) return fail();
    if (tag == tags::kHead && length >= FontHeaderTable::kChecksumAdjustmentOffset + 4) {
      head_offset = static_cast<int64_t>(offset);
      PutWord(place + FontHeaderTable::kChecksumAdjustmentOffset, 0);
    }
    PutWord(&bytes[record], tag);
    PutWord(&bytes[record + 4], SumWords(place, static_cast<size_t>(Padded(length))));
    PutWord(&bytes[record + 8], static_cast<uint32_t>(offset));
    PutWord(&bytes[record + 12], static_cast<uint32_t>(length));
    record += kTableRecordSize;
    offset += static_cast<size_t>(Padded(length));
  }
  if (head_offset >= 0) {
    PutWord(&bytes[static_cast<size_t>(head_offset) + FontHeaderTable::kChecksumAdjustmentOffset],
            kChecksumMagic - SumWords(bytes, static_cast<size_t>(total)));
  }
  return true;
}

Ptr<Table::Builder> Font::Builder::NewTableBuilder(Tag tag, ReadableFontData* data) {
  Header header;
  header.tag = tag;
  header.length = data ? data->Length() : 0;
  Ptr<Table::Builder> builder = CreateTableBuilderByTag(header, data);
  if (builder) builders_[tag] = builder;
  return builder;
}

Ptr<Table::Builder> Font::Builder::GetTableBuilder(Tag tag) const {
  auto it = builders_.find(tag);
  return it == builders_.end() ? nullptr : it->second;
}

void Font::Builder::SettleLocaFormat() {
  Ptr<LocaTable::Builder> loca = GetTableBuilder<LocaTable::Builder>(tags::kLoca);
  if (!loca || !loca->model_changed()) return;
  Ptr<FontHeaderTable::Builder> head = GetTableBuilder<FontHeaderTable::Builder>(tags::kHead);
  // Short offsets, half the bytes, whenever they hold the new offsets.
  const int32_t format = head && loca->FitsShortFormat() ? 0 : 1;
  if (head && head->IndexToLocFormat() != format) head->SetIndexToLocFormat(format);
  loca->set_format_version(format);
}

Ptr<Font> Font::Builder::Build(bool drop_unbuildable) {
  SettleLocaFormat();
  Ptr<Font> font(new (std::nothrow) Font);
  if (!font) return nullptr;
  for (const auto& [tag, builder] : builders_) {
    Ptr<Table> table = builder->Build();
    if (!table) {
      if (drop_unbuildable) continue;
      return nullptr;
    }
    font->tables_[tag] = table;
  }

  font->sfnt_version_ = sfnt_version_;
  if (sfnt_version_ == 0) {
    bool cff = font->HasTable(tags::kCff) && !font->HasTable(tags::kGlyf);
    font->sfnt_version_ = cff ? kSfntVersionCff : kSfntVersionTrueType;
  }

  Ptr<FontHeaderTable> head = font->GetTable<FontHeaderTable>(tags::kHead);
  Ptr<MaximumProfileTable> maxp = font->GetTable<MaximumProfileTable>(tags::kMaxp);
  int32_t num_glyphs = maxp ? maxp->NumGlyphs() : -1;
  if (Ptr<LocaTable> loca = font->GetTable<LocaTable>(tags::kLoca)) {
    loca->SetFormatAndCount(head ? head->IndexToLocFormat() : 1, num_glyphs);
  }
  Ptr<HorizontalHeaderTable> hhea = font->GetTable<HorizontalHeaderTable>(tags::kHhea);
  Ptr<HorizontalMetricsTable> hmtx = font->GetTable<HorizontalMetricsTable>(tags::kHmtx);
  if (hhea && hmtx) {
    int32_t metrics = hhea->NumberOfHMetrics();
    hmtx->SetCounts(metrics, num_glyphs >= 0 ? num_glyphs : metrics);
  }
  return font;
}

}  // namespace sfntly
