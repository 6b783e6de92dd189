#include "pdfwriter/flate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pdfwriter/pdf_stream.h"
#include "tests/support/test_streams.h"

namespace {

using StreamPtr = ztp_test::MemoryPtr;

StreamPtr NewStream() { return StreamPtr(CreateMemoryStream(true)); }

std::vector<u8> Contents(IVL_Stream* s) {
  std::vector<u8> v(static_cast<size_t>(s->GetSize()));
  if (!v.empty()) {
    EXPECT_EQ(s->Read(v.data(), 0, static_cast<u32>(v.size())), v.size());
  }
  return v;
}

void Put(IVL_Stream* s, const std::vector<u8>& bytes) {
  if (!bytes.empty()) {
    ASSERT_EQ(s->Write(bytes.data(), s->GetSize(), static_cast<u32>(bytes.size())), bytes.size());
  }
}

// Inflates a complete zlib stream; ended is false when the trailer is
// missing or the data is damaged.
std::vector<u8> Inflate(const u8* data, size_t size, bool* ended) {
  z_stream zs{};
  EXPECT_EQ(inflateInit(&zs), Z_OK);
  std::vector<u8> out;
  u8 chunk[16384];
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  int result = Z_OK;
  do {
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    result = inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
  } while (result == Z_OK);
  *ended = result == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  return out;
}

std::vector<u8> InflateAll(const std::vector<u8>& data) {
  bool ended = false;
  std::vector<u8> out = Inflate(data.data(), data.size(), &ended);
  EXPECT_TRUE(ended) << "incomplete zlib stream of " << data.size() << " bytes";
  return out;
}

std::vector<u8> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<u8> v(n);
  for (u8& b : v) b = static_cast<u8>(rng());
  return v;
}

std::vector<u8> TextLike(size_t n) {
  static const std::string kWords = "BT /F1 12 Tf 72 712 Td (Hello, page) Tj ET 0 0 1 rg q ";
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(kWords[(i * 5 + i / 97) % kWords.size()]);
  return v;
}

// A source that claims a size but stops yielding bytes at `available`.
class TruncatedSource final : public IVL_Stream {
 public:
  TruncatedSource(u64 size, u64 available) : size_(size), available_(available) {}
  u64 GetSize() override { return size_; }
  u32 GetMode() override { return 0; }
  u32 Read(u8* buffer, u64 position, u32 length) override {
    if (position >= available_) return 0;
    const u64 n = std::min<u64>(length, available_ - position);
    std::memset(buffer, 'x', static_cast<size_t>(n));
    return static_cast<u32>(n);
  }
  u32 Write(const u8*, u64, u32) override { return 0; }
  i32 Flush() override { return 1; }
  void Release() override {}

 private:
  u64 size_;
  u64 available_;
};

TEST(FlateEncoder, CreationChecksItsArguments) {
  StreamPtr out = NewStream();
  EXPECT_EQ(CreateFlateEncoder(-1, nullptr), nullptr);
  EXPECT_EQ(CreateFlateEncoder(10, out.get()), nullptr);
  EXPECT_EQ(CreateFlateEncoder(-2, out.get()), nullptr);
  FlateEncoder* encoder = CreateFlateEncoder(9, out.get());
  ASSERT_NE(encoder, nullptr);
  EXPECT_EQ(encoder->capacity, kFlateInitialOutput);
  EXPECT_EQ(encoder->initialised, 1u);
  DestroyFlateEncoder(encoder);
  DestroyFlateEncoder(nullptr);
  EXPECT_EQ(out->GetSize(), 0u);

  EXPECT_EQ(FlateEncoderWrite(nullptr, nullptr, 0, true), -1);

  FlateEncoder held;
  FlateEncoderReset(&held);
  EXPECT_EQ(held.buffer, nullptr);
  EXPECT_EQ(FlateEncoderWrite(&held, reinterpret_cast<const u8*>("x"), 1, true), -1);
  EXPECT_EQ(FlateEncoderInit(&held, -1, nullptr), -1);
  EXPECT_EQ(FlateEncoderInit(&held, 42, out.get()), -3);
  EXPECT_EQ(held.buffer, nullptr);
  ASSERT_EQ(FlateEncoderInit(&held, -1, out.get()), 0);
  EXPECT_EQ(FlateEncoderInit(&held, -1, out.get()), -1);  // already open
  EXPECT_EQ(FlateEncoderWrite(&held, nullptr, 5, false), -1);
  FlateEncoderEnd(&held);
  EXPECT_EQ(held.initialised, 0u);
  EXPECT_EQ(held.buffer, nullptr);
  FlateEncoderEnd(&held);  // twice is harmless
}

TEST(FlateEncoder, RoundTripsAcrossCallsAndLevels) {
  // Sizes around the 2048-byte piece, 5000 = 2048 + 2048 + 904, and data
  // that compresses well or not at all.
  const std::vector<size_t> sizes = {1, 2047, 2048, 2049, 4096, 5000, 70000};
  for (int level : {-1, 0, 1, 9}) {
    for (size_t size : sizes) {
      for (bool random : {false, true}) {
        SCOPED_TRACE(testing::Message() << "level " << level << " size " << size << " random "
                                        << random);
        const std::vector<u8> data = random ? RandomBytes(size, 7) : TextLike(size);
        StreamPtr out = NewStream();
        FlateEncoder* encoder = CreateFlateEncoder(level, out.get());
        ASSERT_NE(encoder, nullptr);
        ASSERT_EQ(FlateEncoderWrite(encoder, data.data(), static_cast<u32>(size), true), 0);
        DestroyFlateEncoder(encoder);
        EXPECT_EQ(InflateAll(Contents(out.get())), data);
      }
    }
  }
}

// A restarted encoder writes the bytes of a new one with the settings it is
// restarted with, whatever it wrote before: the document lends one encoder
// to page content (kFlateContentSettings) and to font programs and images
// (the defaults) in turn.
TEST(FlateEncoder, RestartTakesTheSettingsOfANewEncoder) {
  const std::vector<u8> text = TextLike(20000), random = RandomBytes(5000, 5);
  const auto fresh = [](const std::vector<u8>& data, FlateSettings settings) {
    StreamPtr out = NewStream();
    FlateEncoder* encoder = CreateFlateEncoder(settings.level, out.get(), settings.strategy);
    EXPECT_EQ(FlateEncoderWrite(encoder, data.data(), static_cast<u32>(data.size()), true), 0);
    DestroyFlateEncoder(encoder);
    return Contents(out.get());
  };
  const FlateSettings content = kFlateContentSettings, standard{}, fast{1, Z_DEFAULT_STRATEGY};
  ASSERT_NE(fresh(text, content), fresh(text, standard));  // the settings show in the bytes

  StreamPtr first = NewStream();
  FlateEncoder* encoder = CreateFlateEncoder(-1, first.get());
  ASSERT_EQ(FlateEncoderWrite(encoder, random.data(), 5000, true), 0);
  for (const FlateSettings& settings : {content, standard, content, fast, standard}) {
    SCOPED_TRACE(testing::Message() << "level " << settings.level << " strategy " << settings.strategy);
    StreamPtr out = NewStream();
    ASSERT_TRUE(FlateEncoderRestart(encoder, out.get(), settings));
    ASSERT_EQ(FlateEncoderWrite(encoder, text.data(), static_cast<u32>(text.size()), true), 0);
    EXPECT_EQ(Contents(out.get()), fresh(text, settings));
  }
  StreamPtr out = NewStream();
  EXPECT_FALSE(FlateEncoderRestart(encoder, out.get(), FlateSettings{12, Z_DEFAULT_STRATEGY}));
  EXPECT_FALSE(FlateEncoderRestart(encoder, nullptr));
  DestroyFlateEncoder(encoder);
  EXPECT_EQ(CreateFlateEncoder(5, out.get(), 99), nullptr);  // no such strategy
}

TEST(FlateEncoder, SplitWritesGiveTheSameData) {
  const std::vector<u8> data = TextLike(20000);
  // Uneven cuts, empty writes without finish in between (they do nothing).
  const std::vector<std::vector<u32>> splits = {
      {1, 2047, 2048, 2049, 13855}, {0, 10000, 0, 10000}, {19999, 1}, {3, 5, 7, 19985}};
  for (const auto& split : splits) {
    StreamPtr out = NewStream();
    FlateEncoder* encoder = CreateFlateEncoder(-1, out.get());
    u32 offset = 0;
    for (size_t i = 0; i < split.size(); ++i) {
      const bool last = i + 1 == split.size();
      ASSERT_EQ(FlateEncoderWrite(encoder, data.data() + offset, split[i], last), 0);
      offset += split[i];
    }
    DestroyFlateEncoder(encoder);
    EXPECT_EQ(InflateAll(Contents(out.get())), data);
  }
}

TEST(FlateEncoder, EmptyFinishingWriteEndsTheStream) {
  const std::vector<u8> data = TextLike(9000);
  StreamPtr out = NewStream();
  FlateEncoder* encoder = CreateFlateEncoder(-1, out.get());
  ASSERT_EQ(FlateEncoderWrite(encoder, data.data(), 9000, false), 0);
  // Without the finishing call the output is not a complete zlib stream.
  std::vector<u8> partial = Contents(out.get());
  bool ended = true;
  Inflate(partial.data(), partial.size(), &ended);
  EXPECT_FALSE(ended);

  ASSERT_EQ(FlateEncoderWrite(encoder, nullptr, 0, true), 0);
  EXPECT_EQ(InflateAll(Contents(out.get())), data);
  // Finishing again adds nothing; new data after the end is refused.
  const u64 size = out->GetSize();
  EXPECT_EQ(FlateEncoderWrite(encoder, nullptr, 0, true), 0);
  EXPECT_EQ(out->GetSize(), size);
  EXPECT_EQ(FlateEncoderWrite(encoder, data.data(), 10, true), -2);
  DestroyFlateEncoder(encoder);

  // A stream with no data at all, finished by an empty call, inflates to
  // nothing.
  StreamPtr empty = NewStream();
  encoder = CreateFlateEncoder(-1, empty.get());
  ASSERT_EQ(FlateEncoderWrite(encoder, nullptr, 0, true), 0);
  DestroyFlateEncoder(encoder);
  EXPECT_GT(empty->GetSize(), 0u);
  EXPECT_TRUE(InflateAll(Contents(empty.get())).empty());
}

TEST(FlateEncoder, OutputBufferGrowsForIncompressibleData) {
  const std::vector<u8> data = RandomBytes(200000, 3);
  StreamPtr out = NewStream();
  FlateEncoder* encoder = CreateFlateEncoder(-1, out.get());
  ASSERT_EQ(FlateEncoderWrite(encoder, data.data(), static_cast<u32>(data.size()), true), 0);
  EXPECT_GT(encoder->capacity, kFlateInitialOutput);
  DestroyFlateEncoder(encoder);
  EXPECT_EQ(InflateAll(Contents(out.get())), data);
}

TEST(FlateEncoder, AppendsAfterWhatTheDestinationHolds) {
  const std::vector<u8> prefix = {'s', 't', 'r', 'e', 'a', 'm', '\n'};
  const std::vector<u8> data = TextLike(3000);
  StreamPtr out = NewStream();
  Put(out.get(), prefix);
  FlateEncoder* encoder = CreateFlateEncoder(-1, out.get());
  ASSERT_EQ(FlateEncoderWrite(encoder, data.data(), 3000, true), 0);
  DestroyFlateEncoder(encoder);
  std::vector<u8> all = Contents(out.get());
  ASSERT_GT(all.size(), prefix.size());
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), all.begin()));
  EXPECT_EQ(InflateAll(std::vector<u8>(all.begin() + prefix.size(), all.end())), data);
}

TEST(FlateEncoder, ShortDestinationWritesFail) {
  const std::vector<u8> data = RandomBytes(50000, 11);
  for (u32 limit : {0u, 1u, 100u, 20000u}) {
    SCOPED_TRACE(limit);
    ztp_test::FailingOutput sink(limit);
    FlateEncoder* encoder = CreateFlateEncoder(-1, &sink);
    EXPECT_EQ(FlateEncoderWrite(encoder, data.data(), static_cast<u32>(data.size()), true), -2);
    DestroyFlateEncoder(encoder);

    ztp_test::FailingOutput sink2(limit);
    StreamPtr source = NewStream();
    Put(source.get(), data);
    EXPECT_FALSE(FlateCompressStream(source.get(), -1, &sink2));
  }
}

TEST(FlateCompressStream, RoundTripsMemoryStreams) {
  for (size_t size : {size_t{1}, size_t{2048}, size_t{2049}, size_t{100000}}) {
    for (bool random : {false, true}) {
      SCOPED_TRACE(testing::Message() << size << " random " << random);
      const std::vector<u8> data = random ? RandomBytes(size, 5) : TextLike(size);
      StreamPtr source = NewStream();
      Put(source.get(), data);
      StreamPtr out = NewStream();
      ASSERT_TRUE(FlateCompressStream(source.get(), -1, out.get()));
      EXPECT_EQ(InflateAll(Contents(out.get())), data);
    }
  }
  // Block-based streams as sources too.
  const std::vector<u8> data = RandomBytes(300000, 9);
  StreamPtr blocks(CreateMemoryStream(false));
  Put(blocks.get(), data);
  StreamPtr out = NewStream();
  ASSERT_TRUE(FlateCompressStream(blocks.get(), 6, out.get()));
  EXPECT_EQ(InflateAll(Contents(out.get())), data);
}

TEST(FlateCompressStream, Failures) {
  StreamPtr empty = NewStream();
  StreamPtr out = NewStream();
  EXPECT_FALSE(FlateCompressStream(empty.get(), -1, out.get()));
  EXPECT_EQ(out->GetSize(), 0u);
  EXPECT_FALSE(FlateCompressStream(nullptr, -1, out.get()));
  StreamPtr source = NewStream();
  Put(source.get(), TextLike(10));
  EXPECT_FALSE(FlateCompressStream(source.get(), -1, nullptr));
  EXPECT_FALSE(FlateCompressStream(source.get(), 99, out.get()));
  EXPECT_EQ(out->GetSize(), 0u);

  // A source that stops short of its size.
  TruncatedSource truncated(10000, 5000);
  EXPECT_FALSE(FlateCompressStream(&truncated, -1, out.get()));
}

TEST(FlateCompressBuffer, AllocatesOrUsesTheCallersBuffer) {
  const std::vector<u8> data = TextLike(10000);
  u8* out = nullptr;
  u32 outLength = 0;
  ASSERT_TRUE(FlateCompressBuffer(data.data(), 10000, -1, &out, &outLength));
  ASSERT_NE(out, nullptr);
  EXPECT_LT(outLength, 10000u);
  EXPECT_EQ(InflateAll(std::vector<u8>(out, out + outLength)), data);
  std::free(out);

  // The caller's buffer, large enough.
  std::vector<u8> buffer(compressBound(10000));
  u8* mine = buffer.data();
  outLength = static_cast<u32>(buffer.size());
  ASSERT_TRUE(FlateCompressBuffer(data.data(), 10000, 9, &mine, &outLength));
  EXPECT_EQ(mine, buffer.data());
  EXPECT_EQ(InflateAll(std::vector<u8>(buffer.begin(), buffer.begin() + outLength)), data);

  // Too small a buffer is a failure.
  const std::vector<u8> noise = RandomBytes(5000, 1);
  outLength = 100;
  EXPECT_FALSE(FlateCompressBuffer(noise.data(), 5000, -1, &mine, &outLength));

  // An allocated buffer stays with the caller after a failure.
  out = nullptr;
  outLength = 0;
  EXPECT_FALSE(FlateCompressBuffer(data.data(), 10000, 77, &out, &outLength));
  EXPECT_NE(out, nullptr);
  std::free(out);

  // Nothing in gives a valid empty stream.
  out = nullptr;
  ASSERT_TRUE(FlateCompressBuffer(nullptr, 0, -1, &out, &outLength));
  EXPECT_TRUE(InflateAll(std::vector<u8>(out, out + outLength)).empty());
  std::free(out);

  EXPECT_FALSE(FlateCompressBuffer(nullptr, 5, -1, &out, &outLength));
  EXPECT_FALSE(FlateCompressBuffer(data.data(), 5, -1, nullptr, &outLength));
}

}  // namespace
