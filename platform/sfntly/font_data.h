// Font bytes with bounds-checked big-endian access. ReadableFontData is a
// window (offset, length) onto a shared byte store, or onto the caller's
// bytes (CreateInPlace): slices share the bytes and never copy.
//
// Reads never touch a byte outside the window: the unsigned reads answer -1
// for a read that does not fit, ReadBytes answers the bytes it could read, and
// a slice that does not lie inside the window is null. Writes to a
// WritableFontData are all or nothing: one that does not fit writes nothing
// and answers 0 (fewer than asked). Lengths are below 2^31.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sfntly/ref_count.h"

namespace sfntly {

class MemoryInputStream;
class WritableFontData;

class ReadableFontData : public RefCounted<ReadableFontData> {
 public:
  // A copy of the bytes; null when they cannot be had or length is negative.
  static Ptr<ReadableFontData> CreateReadableFontData(const uint8_t* bytes, int32_t length);
  // A window onto the caller's bytes, without a copy: they must outlive it
  // and every slice of it.
  static Ptr<ReadableFontData> CreateInPlace(const uint8_t* bytes, int32_t length);

  int32_t Length() const { return length_; }

  // The window [offset, offset + length) of this data, or [offset, end).
  Ptr<ReadableFontData> Slice(int32_t offset, int32_t length) const;
  Ptr<ReadableFontData> Slice(int32_t offset) const;

  int32_t ReadUByte(int32_t index) const;
  int32_t ReadUShort(int32_t index) const;
  int32_t ReadUInt24(int32_t index) const;
  int64_t ReadULong(int32_t index) const;
  // Signed 16-bit value; false when it does not fit.
  bool ReadShort(int32_t index, int16_t* value) const;

  // Up to count bytes from index into target; the bytes copied.
  int32_t ReadBytes(int32_t index, uint8_t* target, int32_t count) const;
  // All of this data into target at offset; the bytes copied (0 when it
  // does not fit).
  int32_t CopyTo(WritableFontData* target, int32_t offset = 0) const;

  // Sum of the big-endian 32-bit words, the last one padded with zeros.
  uint32_t Checksum() const;

 protected:
  // The bytes are the store's, or the caller's when there is no store.
  using Store = std::vector<uint8_t>;
  ReadableFontData(std::shared_ptr<Store> store, const uint8_t* base, int32_t offset, int32_t length)
      : store_(std::move(store)), base_(base), offset_(offset), length_(length) {}
  bool Fits(int32_t index, int32_t count) const {
    return index >= 0 && count >= 0 && static_cast<int64_t>(index) + count <= length_;
  }
  const uint8_t* At(int32_t index) const { return base_ + offset_ + index; }

  std::shared_ptr<Store> store_;
  const uint8_t* base_;
  int32_t offset_;
  int32_t length_;
};

class WritableFontData : public ReadableFontData {
 public:
  // length zero bytes; null on failure.
  static Ptr<WritableFontData> CreateWritableFontData(int32_t length);
  // A writable copy of the bytes; null on failure.
  static Ptr<WritableFontData> CreateWritableFontData(const uint8_t* bytes, int32_t length);
  static Ptr<WritableFontData> CreateCopy(const ReadableFontData* data);

  Ptr<WritableFontData> Slice(int32_t offset, int32_t length) const;
  Ptr<WritableFontData> Slice(int32_t offset) const;

  // Each answers the bytes written: all of them, or 0 when they do not fit.
  int32_t WriteByte(int32_t index, uint8_t value);
  int32_t WriteUShort(int32_t index, uint32_t value);
  int32_t WriteUInt24(int32_t index, uint32_t value);
  int32_t WriteULong(int32_t index, uint32_t value);
  int32_t WriteBytes(int32_t index, const uint8_t* bytes, int32_t count);

  // length bytes from the stream at index; the bytes copied.
  int32_t CopyFrom(MemoryInputStream* stream, int32_t index, int32_t length);

 private:
  using ReadableFontData::ReadableFontData;
};

}  // namespace sfntly
