#include "sfntly/streams.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace sfntly {

int32_t MemoryInputStream::Read(uint8_t* target, int32_t count) {
  if (!target || count <= 0) return 0;
  size_t n = std::min(static_cast<size_t>(count), Available());
  if (n > 0) std::memcpy(target, bytes_ + position_, n);
  position_ += n;
  return static_cast<int32_t>(n);
}

size_t MemoryInputStream::Skip(size_t count) {
  size_t n = std::min(count, Available());
  position_ += n;
  return n;
}

MemoryOutputStream::~MemoryOutputStream() { std::free(bytes_); }

uint8_t* MemoryOutputStream::Extend(size_t count) {
  if (count > SIZE_MAX / 2 - size_) return nullptr;
  if (size_ + count > capacity_) {
    const size_t capacity = std::max(size_ + count, 2 * capacity_);
    auto* grown = static_cast<uint8_t*>(std::realloc(bytes_, capacity > 0 ? capacity : 1));
    if (!grown) return nullptr;
    bytes_ = grown;
    capacity_ = capacity;
  }
  uint8_t* place = bytes_ + size_;
  std::memset(place, 0, count);
  size_ += count;
  return place;
}

bool MemoryOutputStream::Write(const uint8_t* bytes, size_t count) {
  if (count == 0) return true;
  if (!bytes) return false;
  uint8_t* place = Extend(count);
  if (!place) return false;
  std::memcpy(place, bytes, count);
  return true;
}

uint8_t* MemoryOutputStream::Release() {
  uint8_t* bytes = bytes_;
  bytes_ = nullptr;
  size_ = capacity_ = 0;
  return bytes;
}

}  // namespace sfntly
