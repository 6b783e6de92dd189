#include "text/text_conv.h"

#include <gtest/gtest.h>
#include <unicode/putil.h>

#include <thread>
#include <vector>

#include "ztp_platform_settings.h"

namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

TEST(TextConv, Utf16ToUtf8PairsAndLoneSurrogates) {
  std::string out = "old";
  const char16_t smile[] = {u'A', 0xD83D, 0xDE00};
  EXPECT_EQ(Utf16ToUtf8(out, smile, 3), 3u);
  EXPECT_EQ(out, Bytes({0x41, 0xF0, 0x9F, 0x98, 0x80}));

  // A surrogate in the last unit stops the conversion before it.
  const char16_t cut[] = {u'a', 0x00E9, 0x4E2D, 0xD800};
  EXPECT_EQ(Utf16ToUtf8(out, cut, 4), 3u);
  EXPECT_EQ(out, Bytes({'a', 0xC3, 0xA9, 0xE4, 0xB8, 0xAD}));

  // The unit after a surrogate is taken as its partner without a test.
  const char16_t odd[] = {0xD800, u'A'};
  EXPECT_EQ(Utf16ToUtf8(out, odd, 2), 2u);
  EXPECT_EQ(out, Bytes({0xF0, 0x90, 0x81, 0x81}));  // 0x10000 + 0x41

  // Empty spans leave the string alone; the plain form empties it.
  out = "keep";
  EXPECT_EQ(Utf16SpanToUtf8(out, WideStringRef()), 0u);
  EXPECT_EQ(out, "keep");
  EXPECT_EQ(Utf16ToUtf8(out, nullptr, 5), 0u);
  EXPECT_EQ(out, "");
  EXPECT_EQ(WideStringToUtf8(u""), "");
  EXPECT_EQ(WideStringToUtf8(u"\u00e9\u4e2d"), Bytes({0xC3, 0xA9, 0xE4, 0xB8, 0xAD}));
}

TEST(TextConv, Utf8ToUtf16) {
  struct Case {
    std::string bytes;
    std::u16string units;
    u32 consumed;
  } cases[] = {
      {Bytes({0xE4, 0xB8, 0xAD, 0x41}), u"\u4e2dA", 4},
      {Bytes({0xE4, 0xB8}), u"", 0},                     // cut short
      {Bytes({0x41, 0xF4, 0x90, 0x80, 0x80}), u"A", 1},  // 0x110000
      {Bytes({0xF0, 0x9F, 0x98, 0x80}), u"\U0001F600", 4},
      {Bytes({0x80, 0x81}), u"\u0001", 2},                          // a stray trail byte leads
      {Bytes({0xC0, 0x80}), std::u16string(1, u'\0'), 2},           // trail bytes are not checked
      {Bytes({0xFE, 0x84, 0x80, 0x80, 0x80, 0x80, 0x80}), u"", 0},  // 36 bits never wrap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    std::u16string out = u"old";
    EXPECT_EQ(Utf8ToUtf16(out, StringRef(c.bytes)), c.consumed);
    EXPECT_EQ(out, c.units);
  }
  std::u16string out = u"keep";
  EXPECT_EQ(Utf8ToUtf16(out, StringRef()), 0u);
  EXPECT_EQ(out, u"keep");
}

// The replacing form reads on past what is not UTF-8, where the plain one
// stops.
TEST(TextConv, Utf8ToUtf16ReplacingGoesOnPastIllFormedBytes) {
  const struct {
    std::string bytes;
    std::u16string units;
  } cases[] = {
      {Bytes({'a', 0xC3, 0xA9, 0xFF, 'b'}), u"aé�b"},
      {Bytes({0xE4, 0xB8}), u"�"},  // cut short
      {Bytes({0xF0, 0x9F, 0x98, 0x80}), u"😀"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    std::u16string out = u"old";
    EXPECT_EQ(Utf8ToUtf16Replacing(out, StringRef(c.bytes)), c.units.size());
    EXPECT_EQ(out, c.units);
  }
  std::u16string out = u"keep";
  EXPECT_EQ(Utf8ToUtf16Replacing(out, StringRef()), 0u);
  EXPECT_EQ(out, u"keep");
}

TEST(TextConv, Utf32ToUtf16) {
  const u32 points[] = {0x41, 0x1F600, 0xD800, 0x110000, 0x42};
  std::u16string out;
  EXPECT_EQ(Utf32ToUtf16(out, points, 5), 3u);
  EXPECT_EQ(out, (std::u16string{u'A', 0xD83D, 0xDE00, 0xD800}));
  out = u"keep";
  EXPECT_EQ(Utf32SpanToUtf16(out, points, 0), 0u);
  EXPECT_EQ(out, u"keep");
  EXPECT_EQ(Utf32SpanToUtf16(out, points + 3, 1), 0u);  // stops at once: string emptied
  EXPECT_EQ(out, u"");
}

TEST(TextConv, EncodeAndDecodeOneCharacter) {
  struct Case {
    u32 codePoint;
    std::string bytes;
  } cases[] = {
      {0x7F, Bytes({0x7F})},
      {0x80, Bytes({0xC2, 0x80})},
      {0x7FF, Bytes({0xDF, 0xBF})},
      {0x800, Bytes({0xE0, 0xA0, 0x80})},
      {0xFFFF, Bytes({0xEF, 0xBF, 0xBF})},
      {0x10000, Bytes({0xF0, 0x90, 0x80, 0x80})},
      {0x10FFFF, Bytes({0xF4, 0x8F, 0xBF, 0xBF})},
  };
  for (const Case& c : cases) {
    char buffer[4];
    char* cursor = buffer;
    EncodeUtf8Char(c.codePoint, cursor);
    EXPECT_EQ(std::string(buffer, cursor), c.bytes);
    const char* in = c.bytes.data();
    u32 decoded = 0;
    EXPECT_EQ(DecodeUtf8Char(decoded, in, c.bytes.data() + c.bytes.size()), 1);
    EXPECT_EQ(decoded, c.codePoint);
    EXPECT_EQ(in, c.bytes.data() + c.bytes.size());
  }
  // The end before the last trail byte: 0, with what was there consumed.
  const std::string cut = Bytes({0xE4, 0xB8});
  const char* in = cut.data();
  u32 decoded = 0;
  EXPECT_EQ(DecodeUtf8Char(decoded, in, cut.data() + 2), 0);
  EXPECT_EQ(in, cut.data() + 2);
  EXPECT_EQ(DecodeUtf8Char(decoded, in, cut.data() + 2), 0);  // nothing left: no read
}

class AnsiConv : public ::testing::Test {
 protected:
  void TearDown() override { ztp_platform::SetAnsiCodePage(1252); }
};

TEST_F(AnsiConv, WesternAndChineseCodePages) {
  std::string out = "old";
  EXPECT_EQ(WideToAnsi(out, WideStringRef(u"caf\u00e9")), 4u);
  EXPECT_EQ(out, Bytes({'c', 'a', 'f', 0xE9}));
  std::u16string wide;
  EXPECT_EQ(AnsiToWide(wide, StringRef(Bytes({0x80, 'x'}))), 2u);
  EXPECT_EQ(wide, u"\u20acx");

  ASSERT_TRUE(ztp_platform::SetAnsiCodePage(936));
  EXPECT_EQ(WideToAnsi(out, WideStringRef(u"\u6587\u4ef6")), 4u);
  EXPECT_EQ(out, Bytes({0xCE, 0xC4, 0xBC, 0xFE}));
  EXPECT_EQ(AnsiToWide(wide, StringRef(out)), 2u);
  EXPECT_EQ(wide, u"\u6587\u4ef6");

  // Empty input converts nothing and leaves the strings alone.
  out = "keep";
  wide = u"keep";
  EXPECT_EQ(WideToAnsi(out, WideStringRef()), 0u);
  EXPECT_EQ(AnsiToWide(wide, StringRef()), 0u);
  EXPECT_EQ(out, "keep");
  EXPECT_EQ(wide, u"keep");
}

TEST(TextConv, FormatWideString) {
  EXPECT_EQ(FormatWideString(u"%s\\%s", u"C:\\tmp", u"a.pdf"), u"C:\\tmp\\a.pdf");
  EXPECT_EQ(FormatWideString(u"%s%04d%02d%03d", u"T", 2024, 7, 5), u"T202407005");
  EXPECT_EQ(FormatWideString(u"%u.%u.%u.%u", 1u, 0u, 1u, 0u), u"1.0.1.0");
  EXPECT_EQ(FormatWideString(u"0x%x, 0x%X", 255, 255u), u"0xff, 0xFF");
  EXPECT_EQ(FormatWideString(u"%I64d %lld %ld", -5ll, 1ll << 40, -7), u"-5 1099511627776 -7");
  EXPECT_EQ(FormatWideString(u"[%5s|%-4s|%.2s]", u"ab", u"c", u"xyz"), u"[   ab|c   |xy]");
  EXPECT_EQ(FormatWideString(u"%hs %S %c%C", "narrow", "also", u'\u4e2d', 'z'),
            u"narrow also \u4e2dz");
  EXPECT_EQ(FormatWideString(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)");
  EXPECT_EQ(FormatWideString(u"%.3f %g %%", 1.5, 0.25), u"1.500 0.25 %");
  EXPECT_EQ(FormatWideString(u"%*d|%-*d|", 4, 7, 3, 8), u"   7|8  |");
  const std::u16string pointer = FormatWideString(u"0x%p", reinterpret_cast<void*>(0xAB));
  EXPECT_EQ(pointer, u"0x" + std::u16string(sizeof(void*) * 2 - 2, u'0') + u"AB");
  int untouched = 42;
  EXPECT_EQ(FormatWideString(u"a%nb", &untouched), u"ab");
  EXPECT_EQ(untouched, 42);
  EXPECT_EQ(FormatWideString(u"100%"), u"100%");
  EXPECT_EQ(FormatWideString(u"%\u4e2d \u6253\u5f00 %s", u"x"), u"%\u4e2d \u6253\u5f00 x");
}

// ICU is cleaned up only when the last open bracket ends. The data directory
// shows it: ICU's cleanup forgets one that was set. (The data is built into
// the library, so the directory named here is never searched.)
TEST(TextConv, IcuBracketIsCounted) {
  ASSERT_EQ(IcuInit(), 0);
  ASSERT_EQ(IcuInit(), 0);
  const std::string chosen = "/nonexistent/ztp-icu-probe";
  u_setDataDirectory(chosen.c_str());
  IcuCleanup();  // the first document ends; the second still runs
  EXPECT_EQ(u_getDataDirectory(), chosen);
  IcuCleanup();  // the last one: now ICU is cleaned up
  EXPECT_NE(u_getDataDirectory(), chosen);
  IcuCleanup();  // unmatched: harmless

  // Many documents on many threads.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(IcuInit(), 0);
        std::string text;
        EXPECT_EQ(Utf16ToUtf8(text, u"\u4e2d", 1), 1u);
        IcuCleanup();
      }
    });
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
