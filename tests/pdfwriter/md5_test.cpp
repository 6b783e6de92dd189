#include "pdfwriter/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Hex(const u8 digest[16]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    s += kDigits[digest[i] >> 4];
    s += kDigits[digest[i] & 15];
  }
  return s;
}

// Incremental digest in one call.
std::string Incremental(const std::vector<u8>& data) {
  u8 digest[16];
  Md5Context* context = Md5Create();
  EXPECT_NE(context, nullptr);
  Md5Update(context, data.data(), static_cast<u32>(data.size()));
  Md5Final(context, digest);
  return Hex(digest);
}

// Whole-buffer digest, used the way its callers do.
std::string WholeBuffer(const std::vector<u8>& data) {
  Md5BufferContext context{};
  context.buffered = static_cast<u32>(data.size());
  Md5BufferInit(&context);
  EXPECT_NE(context.data, nullptr);
  if (!data.empty()) std::memcpy(context.data, data.data(), data.size());
  Md5BufferProcess(&context);
  EXPECT_LT(context.buffered, 64u);
  EXPECT_EQ(context.processed, data.size() / 64 * 64);
  u8 digest[16];
  Md5BufferFinal(digest, &context);
  EXPECT_EQ(context.data, nullptr);
  return Hex(digest);
}

std::vector<u8> Bytes(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }

std::vector<u8> Pattern(size_t n) {
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(i * 7 + 3);
  return v;
}

struct Vector {
  std::vector<u8> data;
  const char* digest;
};

// RFC 1321's test suite, and inputs either side of the one-block/two-block
// padding boundary (55 bytes fit one final block, 56 need two).
std::vector<Vector> Vectors() {
  return {
      {Bytes("a"), "0cc175b9c0f1b6a831c399e269772661"},
      {Bytes("abc"), "900150983cd24fb0d6963f7d28e17f72"},
      {Bytes("message digest"), "f96b697d7cb7938d525a2f31aaf161d0"},
      {Bytes("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b"},
      {Bytes("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {Bytes("1234567890123456789012345678901234567890123456789012345678901234567890"
             "1234567890"),
       "57edf4a22be3c955ac49da2e2107b67a"},
      {Pattern(55), "52c0e574e1198de5fe3f8f11440dcb1b"},
      {Pattern(56), "46c9907fc908ee68b1e7b8e71286a518"},
      {Pattern(63), "a62f6d59e837867693f042f5b8f5a236"},
      {Pattern(64), "7160b8fb5e9e4023d549c3971fbaeead"},
      {Pattern(65), "70bd662e7aefbda85a0f7244167b7897"},
      {Pattern(1000), "10046f077f2082ac19676b8079f1cb1a"},
  };
}

TEST(Md5, BothImplementationsMatchKnownDigests) {
  for (const Vector& v : Vectors()) {
    SCOPED_TRACE(v.data.size());
    EXPECT_EQ(Incremental(v.data), v.digest);
    EXPECT_EQ(WholeBuffer(v.data), v.digest);
    u8 digest[16];
    ASSERT_EQ(Md5Digest(v.data.data(), static_cast<u32>(v.data.size()), digest), 1u);
    EXPECT_EQ(Hex(digest), v.digest);
  }
}

TEST(Md5, EmptyInput) {
  // The whole-buffer form digests nothing; the one-call form refuses it and
  // writes nothing.
  EXPECT_EQ(WholeBuffer({}), "d41d8cd98f00b204e9800998ecf8427e");
  Md5Context* context = Md5Create();
  u8 digest[16];
  Md5Final(context, digest);
  EXPECT_EQ(Hex(digest), "d41d8cd98f00b204e9800998ecf8427e");

  u8 untouched[16];
  std::memset(untouched, 0xAB, sizeof untouched);
  const u8 byte = 0;
  EXPECT_EQ(Md5Digest(&byte, 0, untouched), 0u);
  EXPECT_EQ(Md5Digest(nullptr, 5, untouched), 0u);
  EXPECT_EQ(Md5Digest(&byte, 1, nullptr), 0u);
  for (u8 b : untouched) EXPECT_EQ(b, 0xAB);
}

TEST(Md5, PiecesGiveTheOneCallDigest) {
  const std::vector<u8> data = Pattern(1000);
  const std::vector<std::vector<u32>> splits = {
      {1, 63, 936}, {63, 1, 936}, {936, 63, 1}, {1, 1, 1, 997}, {64, 64, 872}, {500, 0, 500}};
  for (const auto& split : splits) {
    Md5Context* context = Md5Create();
    u32 offset = 0;
    for (u32 n : split) {
      Md5Update(context, data.data() + offset, n);
      offset += n;
    }
    ASSERT_EQ(offset, data.size());
    u8 digest[16];
    Md5Final(context, digest);
    EXPECT_EQ(Hex(digest), "10046f077f2082ac19676b8079f1cb1a") << split[0] << "," << split[1];
  }

  // Byte by byte over a longer input.
  const std::vector<u8> million(1000000, 'a');
  Md5Context* context = Md5Create();
  for (u8 b : million) Md5Update(context, &b, 1);
  u8 digest[16];
  Md5Final(context, digest);
  EXPECT_EQ(Hex(digest), "7707d6ae4e027c70eea2a935c2296f21");
  EXPECT_EQ(WholeBuffer(million), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Md5, NullArgumentsAreIgnored) {
  Md5Update(nullptr, reinterpret_cast<const u8*>("x"), 1);
  Md5Final(nullptr, nullptr);
  Md5Context* context = Md5Create();
  Md5Update(context, nullptr, 10);
  Md5Final(context, nullptr);  // leaves the context alive
  u8 digest[16];
  Md5Final(context, digest);
  EXPECT_EQ(Hex(digest), "d41d8cd98f00b204e9800998ecf8427e");

  // A whole-buffer context whose buffer was never allocated gives no digest
  // of bytes that are not there.
  Md5BufferContext failed{};
  failed.buffered = 10;
  Md5BufferProcess(&failed);
  Md5BufferFinal(digest, &failed);
  for (u8 b : digest) EXPECT_EQ(b, 0);
}

TEST(Md5, TransformsAgree) {
  const std::vector<u8> block = Pattern(64);
  Md5Context* context = Md5Create();
  u32 state[4];
  std::memcpy(state, context->state, sizeof state);
  for (int round = 0; round < 3; ++round) {
    Md5Transform(context, block.data());
    Md5BufferTransform(block.data(), state);
    EXPECT_EQ(std::memcmp(state, context->state, sizeof state), 0);
  }
  u8 digest[16];
  Md5Final(context, digest);
}

}  // namespace
