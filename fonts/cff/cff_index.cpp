#include "fonts/cff/cff_index.h"

#include <cstdint>
#include <limits>

namespace sfntly::cff {

namespace {

constexpr int64_t kMaxSize = std::numeric_limits<int32_t>::max();

// Position of the data area (just before offset 1 points).
int64_t DataAreaStart(int64_t count, int64_t offSize) { return 3 + (count + 1) * offSize; }

int64_t ReadOffsetBytes(const ReadableFontData* data, int32_t offSize, int32_t at) {
  switch (offSize) {
    case 1: return data->ReadUByte(at);
    case 2: return data->ReadUShort(at);
    case 3: return data->ReadUInt24(at);
    case 4: return data->ReadULong(at);
    default: return -1;
  }
}

}  // namespace

CffIndexView::CffIndexView(ReadableFontData* index) : data(index) {
  if (!index || index->Length() < 3) return;
  const int32_t n = index->ReadUShort(0);
  const int32_t size = index->ReadUByte(2);
  if (n >= 1 && size >= 1 && size <= 4) {
    count = static_cast<uint16_t>(n);
    offSize = static_cast<uint8_t>(size);
  }
}

bool ReadIndexOffset(const ReadableFontData* data, int32_t offSize, int32_t index, int64_t* out) {
  if (!data || offSize < 1 || offSize > 4 || index < 0) return false;
  const int64_t at = 3 + static_cast<int64_t>(index) * offSize;
  if (at + offSize > data->Length()) return false;
  const int64_t value = ReadOffsetBytes(data, offSize, static_cast<int32_t>(at));
  if (value <= 0) return false;
  *out = value - 1;
  return true;
}

Ptr<ReadableFontData> ReadIndexAt(const ReadableFontData* data, int64_t offset) {
  if (!data || offset < 0 || offset > data->Length()) return nullptr;
  Ptr<ReadableFontData> rest = data->Slice(static_cast<int32_t>(offset));
  if (!rest || rest->Length() < 2) return nullptr;
  const int32_t count = rest->ReadUShort(0);
  if (count == 0) return rest->Slice(0, 2);
  if (rest->Length() < 3) return nullptr;
  const int32_t offSize = rest->ReadUByte(2);
  int64_t first = 0, last = 0;
  if (!ReadIndexOffset(rest.get(), offSize, 0, &first) ||
      !ReadIndexOffset(rest.get(), offSize, count, &last)) {
    return nullptr;
  }
  if (first != 0 || last < first) return nullptr;
  const int64_t length = DataAreaStart(count, offSize) + last;
  if (length >= kMaxSize || length > rest->Length()) return nullptr;
  return rest->Slice(0, static_cast<int32_t>(length));
}

Ptr<ReadableFontData> GetIndexElement(const CffIndexView& view, int32_t n) {
  if (!view.data || n < 0 || n >= view.count || view.offSize < 1 || view.offSize > 4) return nullptr;
  int64_t start = 0, end = 0;
  if (!ReadIndexOffset(view.data.get(), view.offSize, n, &start) ||
      !ReadIndexOffset(view.data.get(), view.offSize, n + 1, &end) || end < start) {
    return nullptr;
  }
  const int64_t at = DataAreaStart(view.count, view.offSize) + start;
  if (at + (end - start) > view.data->Length()) return nullptr;
  return view.data->Slice(static_cast<int32_t>(at), static_cast<int32_t>(end - start));
}

int32_t ComputeIndexSize(const std::vector<Ptr<ReadableFontData>>& elements, int32_t* offSize) {
  if (elements.empty()) return 2;
  if (elements.size() > 0xFFFF) return -1;
  int64_t total = 0;
  for (const Ptr<ReadableFontData>& e : elements) {
    if (!e) return -1;
    total += e->Length();
    if (total > kMaxSize - 1) return -1;
  }
  const int32_t size = total <= 254 ? 1 : total < 0xFFFF ? 2 : total < 0xFFFFFF ? 3 : 4;
  const int64_t bytes = DataAreaStart(static_cast<int64_t>(elements.size()), size) + total;
  if (bytes >= kMaxSize) return -1;
  if (offSize) *offSize = size;
  return static_cast<int32_t>(bytes);
}

bool WriteIndexOffset(WritableFontData* data, int32_t offSize, int32_t index, int64_t value) {
  if (!data || offSize < 1 || offSize > 4 || index < 0 || value < 0) return false;
  const int64_t at = 3 + static_cast<int64_t>(index) * offSize;
  if (at + offSize > data->Length()) return false;
  const uint32_t v = static_cast<uint32_t>(value + 1);
  const int32_t i = static_cast<int32_t>(at);
  switch (offSize) {
    case 1: return data->WriteByte(i, static_cast<uint8_t>(v)) == 1;
    case 2: return data->WriteUShort(i, v) == 2;
    case 3: return data->WriteUInt24(i, v) == 3;
    default: return data->WriteULong(i, v) == 4;
  }
}

int32_t WriteIndex(const std::vector<Ptr<ReadableFontData>>& elements, WritableFontData* out,
                   int32_t offset) {
  if (!out || offset < 0) return -1;
  int32_t offSize = 0;
  const int32_t size = ComputeIndexSize(elements, &offSize);
  if (size <= 0 || static_cast<int64_t>(offset) + size > out->Length()) return -1;
  Ptr<WritableFontData> slice = out->Slice(offset, size);
  if (!slice) return -1;
  const int32_t n = static_cast<int32_t>(elements.size());
  if (slice->WriteUShort(0, static_cast<uint32_t>(n)) != 2) return -1;
  if (n == 0) return 2;
  if (slice->WriteByte(2, static_cast<uint8_t>(offSize)) != 1) return -1;
  const int32_t area = static_cast<int32_t>(DataAreaStart(n, offSize));
  int32_t running = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (!WriteIndexOffset(slice.get(), offSize, i, running)) return -1;
    int32_t at = area + running;
    CopyFontDataChunked(elements[static_cast<size_t>(i)].get(), slice.get(), &at);
    if (at != area + running + elements[static_cast<size_t>(i)]->Length()) return -1;
    running = at - area;
  }
  if (!WriteIndexOffset(slice.get(), offSize, n, running)) return -1;
  return size;
}

Ptr<ReadableFontData> BuildIndex(const std::vector<Ptr<ReadableFontData>>& elements) {
  const int32_t size = ComputeIndexSize(elements, nullptr);
  if (size <= 0) return nullptr;
  Ptr<WritableFontData> out = WritableFontData::CreateWritableFontData(size);
  if (!out || WriteIndex(elements, out.get(), 0) != size) return nullptr;
  return Ptr<ReadableFontData>(out.get());
}

void CopyFontDataChunked(const ReadableFontData* source, WritableFontData* destination,
                         int32_t* position) {
  if (!source || !destination || !position || *position < 0) return;
  const int32_t length = source->Length();
  if (static_cast<int64_t>(*position) + length > destination->Length()) return;
  uint8_t buffer[512];
  for (int32_t done = 0; done < length;) {
    const int32_t got = source->ReadBytes(done, buffer, static_cast<int32_t>(sizeof buffer));
    if (got <= 0 || destination->WriteBytes(*position, buffer, got) != got) return;
    done += got;
    *position += got;
  }
}

}  // namespace sfntly::cff
