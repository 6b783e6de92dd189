#include "text/base64.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The test vectors of RFC 4648: every length of the last group, padded.
TEST(Base64, EncodesTheStandardVectors) {
  const struct {
    const char* in;
    const char* out;
  } vectors[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
  std::string text = "old";
  for (const auto& v : vectors) {
    EncodeBase64(&text, reinterpret_cast<const u8*>(v.in), static_cast<u32>(std::strlen(v.in)));
    EXPECT_EQ(text, v.out);
  }
  const u8 high[] = {0xFB, 0xFF, 0xBF};  // the alphabet's last two characters
  EncodeBase64(&text, high, 3);
  EXPECT_EQ(text, "+/+/");
}

}  // namespace
