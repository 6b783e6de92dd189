#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "windows.h"
#include "ztp_platform_settings.h"

namespace {

// Converts with the size query first, as callers do; the error is kept.
struct Narrow {
  int result;
  DWORD error;
  std::string bytes;
  BOOL usedDefault;
};

Narrow ToBytes(UINT cp, const std::u16string& text, DWORD flags = 0, const char* def = nullptr,
               bool askUsed = true) {
  Narrow r{0, 0, {}, -1};
  SetLastError(0);
  BOOL* used = askUsed && cp != CP_UTF8 ? &r.usedDefault : nullptr;
  int n = WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              def, used);
  if (n <= 0) {
    r.error = GetLastError();
    return r;
  }
  r.bytes.assign(static_cast<size_t>(n), '\0');
  r.result = WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()),
                                 r.bytes.data(), n, def, used);
  r.error = GetLastError();
  return r;
}

struct Wide {
  int result;
  DWORD error;
  std::u16string units;
};

Wide ToUnits(UINT cp, const std::string& bytes, DWORD flags = 0) {
  Wide r{0, 0, {}};
  SetLastError(0);
  int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) {
    r.error = GetLastError();
    return r;
  }
  r.units.assign(static_cast<size_t>(n), u'\0');
  r.result = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()),
                                 r.units.data(), n);
  r.error = GetLastError();
  return r;
}

class CodePages : public ::testing::Test {
 protected:
  void TearDown() override { ztp_platform::SetAnsiCodePage(1252); }
};

TEST_F(CodePages, AnsiCodePageSetting) {
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(GetOEMCP(), 437u);
  ASSERT_TRUE(ztp_platform::SetAnsiCodePage(936));
  EXPECT_EQ(GetACP(), 936u);
  EXPECT_EQ(GetOEMCP(), 936u);
  // Unknown code pages, UTF-7 and the pseudo code pages are refused and
  // change nothing.
  for (UINT bad : {0u, 1u, 3u, 12345u, 65000u}) {
    EXPECT_FALSE(ztp_platform::SetAnsiCodePage(bad)) << bad;
    EXPECT_EQ(GetACP(), 936u);
  }
  EXPECT_TRUE(IsValidCodePage(1252));
  EXPECT_TRUE(IsValidCodePage(936));
  EXPECT_TRUE(IsValidCodePage(CP_UTF8));
  EXPECT_FALSE(IsValidCodePage(12345));
}

TEST_F(CodePages, WesternAnsiRoundTrip) {
  const std::u16string text = u"caf\u00e9 \u20ac\u0160";
  const std::string bytes = "caf\xe9 \x80\x8a";
  for (UINT cp : {UINT(CP_ACP), 1252u}) {
    Narrow n = ToBytes(cp, text);
    EXPECT_EQ(n.result, 7);
    EXPECT_EQ(n.bytes, bytes);
    EXPECT_EQ(n.usedDefault, FALSE);
    Wide w = ToUnits(cp, bytes);
    EXPECT_EQ(w.result, 7);
    EXPECT_EQ(w.units, text);
  }
  // Bytes 0x81, 0x8D, 0x8F, 0x90, 0x9D have no letter but map to the C1
  // controls, as on Windows, so every byte converts.
  Wide w = ToUnits(1252, "\x81\x9d", MB_ERR_INVALID_CHARS);
  EXPECT_EQ(w.units, u"\u0081\u009d");
}

// ASCII alone converts without a converter in the code pages whose lower
// half is ASCII; the converter, which text with one more byte or character
// goes through, must give the same units and bytes for it.
TEST_F(CodePages, AsciiAgreesWithTheConverter) {
  std::string ascii;
  std::u16string asciiUnits;
  for (int c = 1; c < 0x80; ++c) {
    ascii.push_back(static_cast<char>(c));
    asciiUnits.push_back(static_cast<char16_t>(c));
  }
  for (UINT cp : {1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u, 1257u, 1258u, 20127u, 28591u, 28605u}) {
    SCOPED_TRACE(cp);
    const Wide alone = ToUnits(cp, ascii);
    EXPECT_EQ(alone.units, asciiUnits);
    const Wide converted = ToUnits(cp, ascii + "\xA0");
    ASSERT_EQ(converted.units.size(), asciiUnits.size() + 1);
    EXPECT_EQ(converted.units.substr(0, asciiUnits.size()), asciiUnits);
    const Narrow bytes = ToBytes(cp, asciiUnits);
    EXPECT_EQ(bytes.bytes, ascii);
    EXPECT_EQ(bytes.usedDefault, FALSE);
    const Narrow viaConverter = ToBytes(cp, asciiUnits + u"\u00A0");
    ASSERT_EQ(viaConverter.bytes.size(), ascii.size() + 1);
    EXPECT_EQ(viaConverter.bytes.substr(0, ascii.size()), ascii);
  }
}

TEST_F(CodePages, ChineseAnsiRoundTrip) {
  ASSERT_TRUE(ztp_platform::SetAnsiCodePage(936));
  const std::u16string text = u"\u4e2d\u6587A\u20ac";
  const std::string bytes =
      "\xd6\xd0\xce\xc4"
      "A\x80";
  Narrow n = ToBytes(CP_ACP, text);
  EXPECT_EQ(n.result, 6);
  EXPECT_EQ(n.bytes, bytes);
  Wide w = ToUnits(CP_ACP, bytes);
  EXPECT_EQ(w.result, 4);
  EXPECT_EQ(w.units, text);
  // The same through the numbered code page while the ANSI one is 1252.
  ztp_platform::SetAnsiCodePage(1252);
  EXPECT_EQ(ToBytes(936, text).bytes, bytes);
  EXPECT_EQ(ToUnits(936, bytes).units, text);
  EXPECT_EQ(ToBytes(CP_ACP, text).bytes, "??A\x80");
}

TEST_F(CodePages, UnrepresentableCharactersUseTheDefaultChar) {
  Narrow n = ToBytes(1252, u"a\u4e2db");
  EXPECT_EQ(n.bytes, "a?b");
  EXPECT_EQ(n.usedDefault, TRUE);
  n = ToBytes(1252, u"a\u4e2db", WC_NO_BEST_FIT_CHARS, "*");
  EXPECT_EQ(n.bytes, "a*b");
  EXPECT_EQ(n.usedDefault, TRUE);
  // An unpaired surrogate cannot be represented either.
  n = ToBytes(1252, std::u16string(u"x") + char16_t(0xD800));
  EXPECT_EQ(n.bytes, "x?");
  EXPECT_EQ(n.usedDefault, TRUE);
}

TEST_F(CodePages, InvalidMultiByteSequences) {
  // 0x81 0x20 and 0x81 0x7F are no GBK characters; a lead byte at the end is
  // cut short.
  for (const std::string& bad :
       {std::string("\x81\x20"), std::string("a\x81\x7f"), std::string("a\xd6")}) {
    SCOPED_TRACE(bad);
    Wide strict = ToUnits(936, bad, MB_ERR_INVALID_CHARS);
    EXPECT_EQ(strict.result, 0);
    EXPECT_EQ(strict.error, static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    Wide lenient = ToUnits(936, bad);
    EXPECT_GT(lenient.result, 0);
    EXPECT_NE(lenient.units.find(u'?'), std::u16string::npos);
  }
}

TEST_F(CodePages, Utf8) {
  const std::u16string text = u"A\u00e9\u4e2d\U0001F600";
  const std::string bytes = "A\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80";
  EXPECT_EQ(ToBytes(CP_UTF8, text).bytes, bytes);
  EXPECT_EQ(ToUnits(CP_UTF8, bytes).units, text);

  // An unpaired surrogate becomes U+FFFD, or fails when asked to.
  const std::u16string lone = std::u16string(u"a") + char16_t(0xDC00) + u"b";
  EXPECT_EQ(ToBytes(CP_UTF8, lone).bytes,
            "a\xef\xbf\xbd"
            "b");
  Narrow strict = ToBytes(CP_UTF8, lone, WC_ERR_INVALID_CHARS);
  EXPECT_EQ(strict.result, 0);
  EXPECT_EQ(strict.error, static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));

  // Each maximal ill-formed subsequence becomes one U+FFFD.
  struct Case {
    std::string bytes;
    std::u16string units;
  } cases[] = {
      {"\xe4\xb8"
       "A",
       u"\ufffdA"},                                       // cut short
      {"\xc0\x80", u"\ufffd\ufffd"},                      // overlong
      {"\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},            // an encoded surrogate
      {"\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
      {"\x80"
       "a",
       u"\ufffda"},  // a stray trail byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToUnits(CP_UTF8, c.bytes).units, c.units);
    Wide w = ToUnits(CP_UTF8, c.bytes, MB_ERR_INVALID_CHARS);
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.error, static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  }
}

TEST_F(CodePages, SizesAndTerminators) {
  // -1 converts the terminator too and counts it.
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"abc", -1, nullptr, 0, nullptr, nullptr), 4);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xe4\xb8\xad", -1, nullptr, 0), 2);
  char out[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"abc", -1, out, 4, nullptr, nullptr), 4);
  EXPECT_STREQ(out, "abc");

  // Too small a buffer.
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(936, 0, u"\u4e2d", 1, out, 1, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  char16_t wide[2];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(CodePages, BadArguments) {
  char out[8];
  char16_t wide[8];
  BOOL used;
  struct Case {
    const char* what;
    std::function<int()> call;
    DWORD expected;
  } cases[] = {
      {"null source",
       [&] { return WideCharToMultiByte(1252, 0, nullptr, 3, out, 8, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"zero length",
       [&] { return WideCharToMultiByte(1252, 0, u"a", 0, out, 8, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"length -2",
       [&] { return WideCharToMultiByte(1252, 0, u"a", -2, out, 8, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"negative size",
       [&] { return WideCharToMultiByte(1252, 0, u"a", 1, out, -1, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"null buffer",
       [&] { return WideCharToMultiByte(1252, 0, u"a", 1, nullptr, 8, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"unknown code page",
       [&] { return WideCharToMultiByte(12345, 0, u"a", 1, out, 8, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"UTF-8 default char",
       [&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, out, 8, "?", nullptr); },
       ERROR_INVALID_PARAMETER},
      {"UTF-8 used flag",
       [&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, out, 8, nullptr, &used); },
       ERROR_INVALID_PARAMETER},
      {"UTF-8 flags",
       [&] {
         return WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS, u"a", 1, out, 8, nullptr,
                                    nullptr);
       },
       ERROR_INVALID_FLAGS},
      {"ANSI strict flag",
       [&] {
         return WideCharToMultiByte(1252, WC_ERR_INVALID_CHARS, u"a", 1, out, 8, nullptr, nullptr);
       },
       ERROR_INVALID_FLAGS},
      {"MB null source", [&] { return MultiByteToWideChar(1252, 0, nullptr, 1, wide, 8); },
       ERROR_INVALID_PARAMETER},
      {"MB zero length", [&] { return MultiByteToWideChar(1252, 0, "a", 0, wide, 8); },
       ERROR_INVALID_PARAMETER},
      {"MB null buffer", [&] { return MultiByteToWideChar(1252, 0, "a", 1, nullptr, 8); },
       ERROR_INVALID_PARAMETER},
      {"MB unknown code page", [&] { return MultiByteToWideChar(12345, 0, "a", 1, wide, 8); },
       ERROR_INVALID_PARAMETER},
      {"MB UTF-8 flags",
       [&] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, wide, 8); },
       ERROR_INVALID_FLAGS},
      {"MB both compositions",
       [&] { return MultiByteToWideChar(1252, MB_PRECOMPOSED | MB_COMPOSITE, "a", 1, wide, 8); },
       ERROR_INVALID_FLAGS},
      {"MB same buffer",
       [&] { return MultiByteToWideChar(1252, 0, reinterpret_cast<char*>(wide), 4, wide, 8); },
       ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(c.call(), 0) << c.what;
    EXPECT_EQ(GetLastError(), c.expected) << c.what;
  }
}

}  // namespace
