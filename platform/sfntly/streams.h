// Byte streams of the font kit: an input stream over the caller's bytes (no
// copy; the bytes must outlive the stream) and an output stream that grows in
// memory from the C heap, whose bytes the caller may take over (Release).
#pragma once

#include <cstddef>
#include <cstdint>

namespace sfntly {

class MemoryInputStream {
 public:
  MemoryInputStream(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(bytes ? size : 0) {}

  const uint8_t* bytes() const { return bytes_; }
  size_t size() const { return size_; }
  size_t position() const { return position_; }
  size_t Available() const { return size_ - position_; }

  // Up to count bytes into target; the bytes read.
  int32_t Read(uint8_t* target, int32_t count);
  // Moves forward by up to count bytes; the bytes skipped.
  size_t Skip(size_t count);

 private:
  const uint8_t* bytes_;
  size_t size_;
  size_t position_ = 0;
};

class MemoryOutputStream {
 public:
  MemoryOutputStream() = default;
  ~MemoryOutputStream();
  MemoryOutputStream(const MemoryOutputStream&) = delete;
  MemoryOutputStream& operator=(const MemoryOutputStream&) = delete;

  // False, and nothing written, when the memory cannot be had.
  bool Write(const uint8_t* bytes, size_t count);
  // count zero bytes added at the end, for the caller to fill in place;
  // null, and nothing added, when the memory cannot be had.
  uint8_t* Extend(size_t count);
  // Drops what lies past the first size bytes.
  void Truncate(size_t size) { size_ = size < size_ ? size : size_; }

  size_t Size() const { return size_; }
  const uint8_t* Get() const { return bytes_; }
  // The bytes written, which the caller frees with free (null when none);
  // the stream is empty afterwards.
  uint8_t* Release();

 private:
  uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace sfntly
