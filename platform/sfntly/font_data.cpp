#include "sfntly/font_data.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "sfntly/streams.h"

namespace sfntly {

namespace {

constexpr int64_t kMaxLength = std::numeric_limits<int32_t>::max();

}  // namespace

Ptr<ReadableFontData> ReadableFontData::CreateReadableFontData(const uint8_t* bytes,
                                                               int32_t length) {
  Ptr<WritableFontData> copy = WritableFontData::CreateWritableFontData(bytes, length);
  return Ptr<ReadableFontData>(copy.get());
}

Ptr<ReadableFontData> ReadableFontData::CreateInPlace(const uint8_t* bytes, int32_t length) {
  if ((!bytes && length > 0) || length < 0) return nullptr;
  return Ptr<ReadableFontData>(new (std::nothrow) ReadableFontData(nullptr, bytes, 0, length));
}

Ptr<ReadableFontData> ReadableFontData::Slice(int32_t offset, int32_t length) const {
  if (!Fits(offset, length)) return nullptr;
  return Ptr<ReadableFontData>(new (std::nothrow) ReadableFontData(store_, base_, offset_ + offset, length));
}

Ptr<ReadableFontData> ReadableFontData::Slice(int32_t offset) const {
  if (offset < 0 || offset > length_) return nullptr;
  return Slice(offset, length_ - offset);
}

int32_t ReadableFontData::ReadUByte(int32_t index) const {
  if (!Fits(index, 1)) return -1;
  return At(index)[0];
}

int32_t ReadableFontData::ReadUShort(int32_t index) const {
  if (!Fits(index, 2)) return -1;
  const uint8_t* p = At(index);
  return (p[0] << 8) | p[1];
}

int32_t ReadableFontData::ReadUInt24(int32_t index) const {
  if (!Fits(index, 3)) return -1;
  const uint8_t* p = At(index);
  return (p[0] << 16) | (p[1] << 8) | p[2];
}

int64_t ReadableFontData::ReadULong(int32_t index) const {
  if (!Fits(index, 4)) return -1;
  const uint8_t* p = At(index);
  return (static_cast<int64_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

bool ReadableFontData::ReadShort(int32_t index, int16_t* value) const {
  int32_t v = ReadUShort(index);
  if (v < 0) return false;
  *value = static_cast<int16_t>(static_cast<uint16_t>(v));
  return true;
}

int32_t ReadableFontData::ReadBytes(int32_t index, uint8_t* target, int32_t count) const {
  if (index < 0 || index > length_ || count <= 0 || !target) return 0;
  int32_t n = std::min(count, length_ - index);
  if (n > 0) std::memcpy(target, At(index), static_cast<size_t>(n));
  return n;
}

int32_t ReadableFontData::CopyTo(WritableFontData* target, int32_t offset) const {
  if (!target || length_ == 0) return 0;
  return target->WriteBytes(offset, At(0), length_);
}

uint32_t ReadableFontData::Checksum() const {
  uint32_t sum = 0;
  const uint8_t* p = At(0);
  int32_t whole = length_ & ~3;
  for (int32_t i = 0; i < whole; i += 4) {
    sum += (static_cast<uint32_t>(p[i]) << 24) | (p[i + 1] << 16) | (p[i + 2] << 8) | p[i + 3];
  }
  uint32_t last = 0;
  for (int32_t i = whole; i < length_; ++i) last |= static_cast<uint32_t>(p[i]) << (24 - 8 * (i - whole));
  return sum + last;
}

Ptr<WritableFontData> WritableFontData::CreateWritableFontData(int32_t length) {
  if (length < 0 || length > kMaxLength) return nullptr;
  try {
    auto store = std::make_shared<Store>(static_cast<size_t>(length), 0);
    const uint8_t* base = store->data();
    return Ptr<WritableFontData>(new WritableFontData(std::move(store), base, 0, length));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

Ptr<WritableFontData> WritableFontData::CreateWritableFontData(const uint8_t* bytes,
                                                               int32_t length) {
  if (!bytes && length > 0) return nullptr;
  Ptr<WritableFontData> data = CreateWritableFontData(length);
  if (data && length > 0) std::memcpy(data->store_->data(), bytes, static_cast<size_t>(length));
  return data;
}

Ptr<WritableFontData> WritableFontData::CreateCopy(const ReadableFontData* data) {
  if (!data) return nullptr;
  Ptr<WritableFontData> copy = CreateWritableFontData(data->Length());
  if (copy && data->Length() > 0 && data->CopyTo(copy.get()) != data->Length()) return nullptr;
  return copy;
}

Ptr<WritableFontData> WritableFontData::Slice(int32_t offset, int32_t length) const {
  if (!Fits(offset, length)) return nullptr;
  return Ptr<WritableFontData>(new (std::nothrow) WritableFontData(store_, base_, offset_ + offset, length));
}

Ptr<WritableFontData> WritableFontData::Slice(int32_t offset) const {
  if (offset < 0 || offset > length_) return nullptr;
  return Slice(offset, length_ - offset);
}

int32_t WritableFontData::WriteByte(int32_t index, uint8_t value) {
  return WriteBytes(index, &value, 1);
}

int32_t WritableFontData::WriteUShort(int32_t index, uint32_t value) {
  const uint8_t b[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return WriteBytes(index, b, 2);
}

int32_t WritableFontData::WriteUInt24(int32_t index, uint32_t value) {
  const uint8_t b[3] = {static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value)};
  return WriteBytes(index, b, 3);
}

int32_t WritableFontData::WriteULong(int32_t index, uint32_t value) {
  const uint8_t b[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return WriteBytes(index, b, 4);
}

int32_t WritableFontData::WriteBytes(int32_t index, const uint8_t* bytes, int32_t count) {
  if (count == 0) return 0;
  if (!bytes || !Fits(index, count)) return 0;
  std::memmove(store_->data() + offset_ + index, bytes, static_cast<size_t>(count));
  return count;
}

int32_t WritableFontData::CopyFrom(MemoryInputStream* stream, int32_t index, int32_t length) {
  if (!stream || !Fits(index, length)) return 0;
  return stream->Read(store_->data() + offset_ + index, length);
}

}  // namespace sfntly
