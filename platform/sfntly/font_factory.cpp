#include "sfntly/font_factory.h"

#include <limits>
#include <new>

namespace sfntly {

namespace {

constexpr Tag kCollectionTag = MakeTag('t', 't', 'c', 'f');

bool IsSfntVersion(int64_t version) {
  return version == Font::kSfntVersionTrueType || version == Font::kSfntVersionCff ||
         version == MakeTag('t', 'r', 'u', 'e') || version == MakeTag('t', 'y', 'p', '1');
}

constexpr uint64_t kDirectoryHeaderSize = 12;
constexpr uint64_t kTableRecordSize = 16;

// True when [offset, offset + length) lies inside data. Offsets and lengths
// come from the file as 32-bit values without sign (a failed read is -1):
// they are compared as such, in 64 bits, so that no sum can wrap.
bool Inside(const ReadableFontData* data, int64_t offset, uint64_t length) {
  return offset >= 0 && static_cast<uint64_t>(offset) + length <= static_cast<uint64_t>(data->Length());
}

// The font whose table directory starts at offset; table offsets count from
// the start of data, for a single font and a collection alike.
Ptr<Font> LoadFontAt(ReadableFontData* data, int64_t offset) {
  if (!Inside(data, offset, kDirectoryHeaderSize)) return nullptr;
  // Every position below lies inside data, whose length fits 31 bits.
  const int32_t at = static_cast<int32_t>(offset);
  const int64_t version = data->ReadULong(at);
  const int32_t count = data->ReadUShort(at + 4);
  if (!IsSfntVersion(version) || count < 0) return nullptr;
  if (!Inside(data, offset, kDirectoryHeaderSize + kTableRecordSize * static_cast<uint64_t>(count))) {
    return nullptr;
  }

  Ptr<Font::Builder> builder = MakeRef<Font::Builder>();
  if (!builder) return nullptr;
  builder->set_sfnt_version(static_cast<uint32_t>(version));
  for (int32_t i = 0; i < count; ++i) {
    const int32_t record = at + 12 + 16 * i;
    Tag tag = static_cast<Tag>(data->ReadULong(record));
    const int64_t table_offset = data->ReadULong(record + 8);
    const int64_t table_length = data->ReadULong(record + 12);
    if (table_length < 0 || !Inside(data, table_offset, static_cast<uint64_t>(table_length))) {
      return nullptr;
    }
    Ptr<ReadableFontData> table =
        data->Slice(static_cast<int32_t>(table_offset), static_cast<int32_t>(table_length));
    if (!table) return nullptr;
    if (builder->HasTableBuilder(tag)) continue;
    if (!builder->NewTableBuilder(tag, table.get())) return nullptr;
  }
  return builder->Build(/*drop_unbuildable=*/true);
}

}  // namespace

Ptr<FontFactory> FontFactory::GetInstance() {
  // A function static, kept by one reference that is never released: it
  // lives as long as the module that holds it (a driver module is unloaded
  // within the process, and a heap instance would be lost with it).
  static FontFactory* const instance = [] {
    static FontFactory factory;
    factory.AddRef();
    return &factory;
  }();
  return instance;
}

bool FontFactory::LoadFonts(MemoryInputStream* stream, std::vector<Ptr<Font>>* fonts) const {
  if (!stream || !fonts) return false;
  fonts->clear();
  const size_t size = stream->Available();
  if (size < 12 || size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  Ptr<WritableFontData> copy = WritableFontData::CreateWritableFontData(static_cast<int32_t>(size));
  if (!copy || copy->CopyFrom(stream, 0, static_cast<int32_t>(size)) != static_cast<int32_t>(size)) return false;
  Ptr<ReadableFontData> data = copy;

  int64_t tag = data->ReadULong(0);
  if (tag == kCollectionTag) {
    const int64_t count = data->ReadULong(8);
    if (count <= 0 || !Inside(data.get(), 12, 4 * static_cast<uint64_t>(count))) return false;
    fonts->reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) fonts->push_back(LoadFontAt(data.get(), data->ReadULong(12 + 4 * i)));
  } else if (IsSfntVersion(tag)) {
    fonts->push_back(LoadFontAt(data.get(), 0));
  }
  return !fonts->empty();
}

Ptr<Font> FontFactory::LoadFontInPlace(const uint8_t* bytes, size_t size, int32_t faceIndex) const {
  if (!bytes || size < 12 || size > static_cast<size_t>(std::numeric_limits<int32_t>::max()) || faceIndex < 0) {
    return nullptr;
  }
  Ptr<ReadableFontData> data = ReadableFontData::CreateInPlace(bytes, static_cast<int32_t>(size));
  if (!data) return nullptr;
  const int64_t tag = data->ReadULong(0);
  if (tag == kCollectionTag) {
    const int64_t count = data->ReadULong(8);
    if (count <= 0 || 12 + 4 * count > data->Length() || faceIndex >= count) return nullptr;
    return LoadFontAt(data.get(), data->ReadULong(12 + 4 * faceIndex));
  }
  return IsSfntVersion(tag) && faceIndex == 0 ? LoadFontAt(data.get(), 0) : nullptr;
}

Ptr<Font::Builder> FontFactory::NewFontBuilder() const { return MakeRef<Font::Builder>(); }

bool FontFactory::SerializeFont(const Font* font, MemoryOutputStream* out) const {
  return font && font->Serialize(out);
}

}  // namespace sfntly
