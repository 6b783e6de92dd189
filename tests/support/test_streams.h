// Stream helpers shared by the writer's tests: owning pointers, the bytes of
// a stream, and an output that fails the way a full disk does.
#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include "pdfwriter/pdf_stream.h"

namespace ztp_test {

struct StreamDeleter {
  void operator()(IVL_Stream* s) const { ReleaseStream(s); }
};
template <class T>
using StreamPtr = std::unique_ptr<T, StreamDeleter>;
using MemoryPtr = StreamPtr<CVL_MemoryStream>;

// The whole content of a stream.
inline std::string StreamBytes(IVL_Stream* s) {
  std::string bytes(static_cast<size_t>(s->GetSize()), '\0');
  if (!bytes.empty()) s->Read(reinterpret_cast<u8*>(bytes.data()), 0, static_cast<u32>(bytes.size()));
  return bytes;
}

// An output that accepts only its first limit bytes: a write that reaches
// past them is shortened, one that starts beyond them writes nothing.
class FailingOutput final : public IVL_Stream {
 public:
  explicit FailingOutput(u64 limit) : limit_(limit) {}
  void Release() override {}  // lives on the test's stack
  u64 GetSize() override { return size_; }
  u32 GetMode() override { return 0; }
  u32 Read(u8*, u64, u32) override { return 0; }
  u32 Write(const u8*, u64 position, u32 length) override {
    if (position >= limit_) return 0;
    u32 n = static_cast<u32>(std::min<u64>(length, limit_ - position));
    size_ = std::max(size_, position + n);
    return n;
  }
  i32 Flush() override { return 1; }

 private:
  u64 limit_;
  u64 size_ = 0;
};

}  // namespace ztp_test
