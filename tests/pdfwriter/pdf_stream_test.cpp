#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <numeric>
#include <vector>

#include "pdfwriter/pdf_stream.h"
#include "tests/support/pdf_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_streams.h"
#include "ztp_platform_paths.h"

namespace {

std::vector<u8> Pattern(size_t n, u8 seed = 0) {
  std::vector<u8> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<u8>(i * 7 + seed);
  return bytes;
}

template <class T>
using StreamPtr = ztp_test::StreamPtr<T>;

TEST(MemoryStream, BlockModeGrowsByBlocksAndReadsAllOrNothing) {
  StreamPtr<CVL_MemoryStream> s(CreateMemoryStream(false));
  auto data = Pattern(5000);
  EXPECT_EQ(s->Write(data.data(), 0, 5000), 5000u);
  EXPECT_EQ(s->GetBlockCount(), 2u);
  EXPECT_EQ(s->GetCapacity(), 8192u);
  EXPECT_EQ(s->GetSize(), 5000u);
  std::vector<u8> back(5000);
  EXPECT_EQ(s->Read(back.data(), 0, 5000), 5000u);
  EXPECT_EQ(back, data);
  u8 one;
  EXPECT_EQ(s->Read(&one, 5000, 1), 0u);
  EXPECT_EQ(s->Read(back.data(), 4000, 1001), 0u);  // all or nothing
  // A read across the block edge.
  EXPECT_EQ(s->Read(back.data(), 4090, 20), 20u);
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 20, data.begin() + 4090));
  EXPECT_EQ(s->GetMode(), 0u);
  EXPECT_EQ(s->Flush(), 1);
}

TEST(MemoryStream, GapsCountInTheSize) {
  StreamPtr<CVL_MemoryStream> s(CreateMemoryStream(false));
  auto data = Pattern(10);
  EXPECT_EQ(s->Write(data.data(), 100, 10), 10u);
  EXPECT_EQ(s->GetSize(), 110u);
  StreamPtr<CVL_MemoryStream> c(CreateMemoryStream(true));
  EXPECT_EQ(c->Write(data.data(), 100, 10), 10u);
  EXPECT_EQ(c->GetSize(), 110u);
}

TEST(MemoryStream, ContiguousModeRoundsCapacityToBlocks) {
  StreamPtr<CVL_MemoryStream> s(CreateMemoryStream(true));
  EXPECT_EQ(s->IsContiguous(), 1u);
  EXPECT_EQ(s->GetBuffer(), nullptr);  // nothing allocated before the first write
  auto data = Pattern(4097);
  s->Write(data.data(), 0, 1);
  EXPECT_EQ(s->GetCapacity(), 4096u);
  s->Write(data.data(), 0, 4097);
  EXPECT_EQ(s->GetCapacity(), 8192u);
  EXPECT_EQ(0, std::memcmp(s->GetBuffer(), data.data(), 4097));
}

TEST(MemoryStream, BlockSizeRules) {
  StreamPtr<CVL_MemoryStream> s(CreateMemoryStream(false));
  EXPECT_EQ(s->SetBlockSize(0, 100), 4096u);
  EXPECT_EQ(s->SetBlockSize(0, 10000), 10000u);
  auto data = Pattern(1);
  s->Write(data.data(), 0, 1);
  EXPECT_EQ(s->SetBlockSize(0, 50000), 1u);  // blocks exist: the count, nothing changes
  EXPECT_EQ(s->GetBlockSize(), 10000u);
  s->DetachBuffer();  // block mode: no effect
  EXPECT_EQ(s->GetSize(), 1u);

  StreamPtr<CVL_MemoryStream> c(CreateMemoryStream(true));
  c->SetBlockSize(100000, 4096);
  EXPECT_NE(c->GetBuffer(), nullptr);
  EXPECT_EQ(c->Write(data.data(), 0, 1), 1u);
}

TEST(MemoryStream, BuffersAttachAndDetachWithoutLeaks) {
  // Run under the sanitizer build, these show that neither an owned buffer
  // replaced by AttachBuffer nor a detached one is lost or freed twice.
  StreamPtr<CVL_MemoryStream> s(CreateMemoryStream(true));
  auto data = Pattern(100);
  s->Write(data.data(), 0, 100);
  u8* mine = static_cast<u8*>(std::malloc(16));
  std::memset(mine, 'x', 16);
  s->AttachBuffer(mine, 16, true);  // the stream's old buffer is freed
  EXPECT_EQ(s->GetSize(), 16u);
  EXPECT_EQ(s->GetBuffer(), mine);
  s->Write(data.data(), 16, 100);  // grows the attached buffer
  EXPECT_EQ(s->GetSize(), 116u);
  u8* owned = s->GetBuffer();
  s->DetachBuffer();
  EXPECT_EQ(s->GetSize(), 0u);
  EXPECT_EQ(s->IsContiguous(), 0u);
  EXPECT_EQ(0, std::memcmp(owned, "xxxxxxxxxxxxxxxx", 16));
  std::free(owned);

  // A caller's buffer that the stream does not own is copied, not reallocated.
  u8 stackBuffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  StreamPtr<CVL_MemoryStream> onBuffer(CreateMemoryStreamOnBuffer(stackBuffer, 8, false));
  EXPECT_EQ(onBuffer->GetSize(), 8u);
  EXPECT_EQ(onBuffer->Write(data.data(), 8, 100), 100u);
  EXPECT_NE(onBuffer->GetBuffer(), stackBuffer);
  EXPECT_EQ(onBuffer->GetBuffer()[7], 8);
}

TEST(MemoryStream, RefusesWritesThatWouldWrapAround32Bits) {
  StreamPtr<CVL_MemoryStream> s(CreateMemoryStream(false));
  u8 byte = 1;
  EXPECT_EQ(s->Write(&byte, 0xFFFFFFFFull, 1), 0u);
  EXPECT_EQ(s->Write(&byte, 0x100000000ull, 1), 0u);
  EXPECT_EQ(s->Write(&byte, 0xFFFFFF00ull, 0x200), 0u);
  EXPECT_EQ(s->GetSize(), 0u);
  EXPECT_EQ(s->Write(nullptr, 0, 1), 0u);
  EXPECT_EQ(s->Write(&byte, 0, 0), 0u);
  EXPECT_EQ(s->Read(&byte, 0xFFFFFFFFFFull, 1), 0u);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// 0 when a contiguous stream that cannot grow keeps its data intact.
int GrowPastTheAddressSpaceLimit() {
  StreamPtr<CVL_MemoryStream> s(CreateMemoryStream(true));
  auto data = Pattern(64);
  if (s->Write(data.data(), 0, 64) != 64) return 1;
  struct rlimit limit = {256u << 20, 256u << 20};
  setrlimit(RLIMIT_AS, &limit);
  std::vector<u8> more(16);
  if (s->Write(more.data(), 1u << 30, 16) != 0) return 2;
  std::vector<u8> back(64);
  if (s->GetSize() != 64 || s->Read(back.data(), 0, 64) != 64 || back != data) return 3;
  return 0;
}

TEST(MemoryStream, ContiguousStreamThatCannotGrowKeepsItsData) {
  if (kAddressSanitizer) GTEST_SKIP() << "address-space limits do not mix with the sanitizer";
  // In a child process whose address space is capped, growing to 1 GiB fails.
  EXPECT_EXIT(std::exit(GrowPastTheAddressSpaceLimit()), ::testing::ExitedWithCode(0), "");
}

TEST(FileStream, ModesReadsAndWritesAtPositions) {
  ztp_test::TempDir dir;
  std::u16string path = ztp_platform::Utf8ToWide(dir.File("f.bin"));
  ztp_test::WriteFileBytes(dir.File("f.bin"), "existing content");

  {
    // Mode 3 truncates an existing file.
    StreamPtr<CVL_Stream> s(OpenFileStreamW(path, 3));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->GetMode(), 3u);
    EXPECT_EQ(s->GetSize(), 0u);
    auto data = Pattern(10000);
    EXPECT_EQ(s->Write(data.data(), 0, 10000), 10000u);
    EXPECT_EQ(s->Write(data.data(), 20000, 10), 10u);  // extends the file
    EXPECT_EQ(s->GetSize(), 20010u);
    std::vector<u8> back(10);
    EXPECT_EQ(s->Read(back.data(), 5, 10), 10u);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 5));
    EXPECT_EQ(s->Read(back.data(), 20010, 1), 0u);  // at the size
    EXPECT_EQ(s->Read(back.data(), 20005, 10), 5u);  // fewer at the end
    EXPECT_NE(s->Flush(), 0);
  }
  {
    // Mode 0 keeps the content; on a missing path it creates an empty file.
    StreamPtr<CVL_Stream> s(OpenFileStreamW(path, 0));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->GetSize(), 20010u);
    std::u16string fresh = ztp_platform::Utf8ToWide(dir.File("new.bin"));
    StreamPtr<CVL_Stream> n(OpenFileStreamW(fresh, 0));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->GetSize(), 0u);
  }
  StreamPtr<CVL_Stream> a(OpenFileStreamA(dir.File("a.bin"), 3));
  EXPECT_TRUE(a);

  std::u16string bad = ztp_platform::Utf8ToWide(dir.File("missing/dir/f"));
  EXPECT_EQ(OpenFileStreamW(bad, 3), nullptr);
  EXPECT_EQ(OpenFileStreamW(WideStringRef(), 3), nullptr);
}

}  // namespace
