// The shell's path and URL functions, and what GetCPInfoExW tells of a code page.
#include <gtest/gtest.h>

#include <string>

#include "shellapi.h"
#include "shlobj.h"
#include "shlwapi.h"
#include "tests/support/temp_dir.h"
#include "windows.h"
#include "ztp_platform_paths.h"
#include "ztp_platform_settings.h"

namespace {

std::u16string Str(const char16_t* text) { return text ? std::u16string(text) : u"(null)"; }

TEST(ShellPaths, FileNamesAndExtensions) {
  struct Case {
    const char16_t* path;
    const char16_t* name;
    const char16_t* extension;
  };
  const Case cases[] = {
      {u"C:\\docs\\Report.docx", u"Report.docx", u".docx"},
      {u"C:Report.docx", u"Report.docx", u".docx"},
      {u"/tmp/a.b/c", u"c", u""},
      {u"dir\\sub\\", u"sub\\", u""},
      {u"archive.tar.gz", u"archive.tar.gz", u".gz"},
      {u".profile", u".profile", u".profile"},
      {u"name.", u"name.", u"."},
      {u"", u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Str(PathFindFileNameW(c.path)), c.name) << Str(c.path).size();
    EXPECT_EQ(Str(PathFindExtensionW(c.path)), c.extension);
  }
  EXPECT_EQ(PathFindFileNameW(nullptr), nullptr);
}

TEST(ShellPaths, QuotesDirectoriesAndRenamedExtensions) {
  char16_t path[MAX_PATH] = u"\"C:\\my docs\\a b.txt\"";
  EXPECT_TRUE(PathUnquoteSpacesW(path));
  EXPECT_EQ(Str(path), u"C:\\my docs\\a b.txt");
  EXPECT_FALSE(PathUnquoteSpacesW(path));
  PathStripPathW(path);
  EXPECT_EQ(Str(path), u"a b.txt");
  EXPECT_TRUE(PathRenameExtensionW(path, u".pdf"));
  EXPECT_EQ(Str(path), u"a b.pdf");
  char16_t bare[MAX_PATH] = u"report";
  EXPECT_TRUE(PathRenameExtensionW(bare, u".pdf"));
  EXPECT_EQ(Str(bare), u"report.pdf");
  // A result that does not fit leaves the path as it was.
  std::u16string longName(MAX_PATH - 3, u'x');
  char16_t full[MAX_PATH];
  std::copy(longName.begin(), longName.end(), full);
  full[longName.size()] = 0;
  EXPECT_FALSE(PathRenameExtensionW(full, u".pdf"));
  EXPECT_EQ(std::u16string(full), longName);
}

TEST(ShellPaths, UrlParts) {
  const char16_t* url = u"https://ann:secret@example.org:8443/p/a.doc?x=1&y=2#top";
  struct Case {
    DWORD part;
    const char16_t* text;
  };
  for (const Case& c : {Case{URL_PART_SCHEME, u"https"}, Case{URL_PART_HOSTNAME, u"example.org"},
                        Case{URL_PART_USERNAME, u"ann"}, Case{URL_PART_PASSWORD, u"secret"},
                        Case{URL_PART_PORT, u"8443"}, Case{URL_PART_QUERY, u"x=1&y=2"}}) {
    char16_t out[64];
    DWORD length = 64;
    EXPECT_EQ(UrlGetPartW(url, out, &length, c.part, 0), S_OK);
    EXPECT_EQ(Str(out), c.text);
    EXPECT_EQ(length, std::u16string(c.text).size());
  }
  // A buffer that is too small learns the size needed, terminator included.
  char16_t one[1];
  DWORD length = 1;
  EXPECT_EQ(UrlGetPartW(url, one, &length, URL_PART_QUERY, 0), E_POINTER);
  EXPECT_EQ(length, 8u);
  length = 1;
  EXPECT_EQ(UrlGetPartW(u"http://h/p", one, &length, URL_PART_QUERY, 0), S_FALSE);
  EXPECT_EQ(length, 0u);
  length = 1;
  EXPECT_EQ(UrlGetPartW(u"C:\\file.doc?x", one, &length, URL_PART_QUERY, 0), E_FAIL);
  EXPECT_EQ(UrlGetPartW(u"report.doc", one, &length, URL_PART_QUERY, 0), E_FAIL);
  char16_t kept[64];
  length = 64;
  EXPECT_EQ(UrlGetPartW(url, kept, &length, URL_PART_HOSTNAME, URL_PARTFLAG_KEEPSCHEME), S_OK);
  EXPECT_EQ(Str(kept), u"https:example.org");
}

TEST(ShellPaths, UrlUnescape) {
  char text[] = "a%20b%2fc%zz%4";
  EXPECT_EQ(UrlUnescapeA(text, nullptr, nullptr, URL_UNESCAPE_INPLACE), S_OK);
  EXPECT_STREQ(text, "a b/c%zz%4");
  char query[] = "x%41?y%41#z%41";
  char out[32];
  DWORD length = sizeof out;
  EXPECT_EQ(UrlUnescapeA(query, out, &length, URL_DONT_UNESCAPE_EXTRA_INFO), S_OK);
  EXPECT_STREQ(out, "xA?y%41#z%41");
  EXPECT_EQ(length, 12u);
  length = 3;
  EXPECT_EQ(UrlUnescapeA(query, out, &length, 0), E_POINTER);
  EXPECT_EQ(length, 9u);  // "xA?yA#zA" and its terminator
}

TEST(ShellPaths, CanonicalCombinedAndShortenedPaths) {
  struct Case {
    const char16_t* directory;
    const char16_t* file;
    const char16_t* combined;  // null: PathCombineW fails
  };
  const Case cases[] = {
      {u"C:\\Users\\u\\Desktop", u"QORExplortToPDF.pdf", u"C:\\Users\\u\\Desktop\\QORExplortToPDF.pdf"},
      {u"C:\\Users\\u\\Desktop\\", u"a.pdf", u"C:\\Users\\u\\Desktop\\a.pdf"},
      {u"C:\\a\\b", u"..\\..\\..\\c.pdf", u"C:\\c.pdf"},
      {u"C:\\a\\.\\b", u"D:\\x.pdf", u"D:\\x.pdf"},
      {u"C:\\a\\b", u"\\x.pdf", u"C:\\x.pdf"},
      {u"\\\\server\\share\\a", u"..\\..\\b", u"\\\\server\\share\\b"},
      {u"C:/a/../b", u"c", u"C:/a/../b\\c"},  // "/" is no separator here
  };
  for (const Case& c : cases) {
    char16_t out[MAX_PATH] = u"junk";
    EXPECT_EQ(Str(PathCombineW(out, c.directory, c.file)), Str(c.combined)) << Str(c.file).size();
  }
  const std::u16string longName(MAX_PATH, u'a');
  char16_t out[MAX_PATH];
  EXPECT_EQ(PathCombineW(out, u"C:\\d", longName.c_str()), nullptr);
  EXPECT_EQ(out[0], 0);

  struct Removal {
    const char16_t* path;
    const char16_t* after;
    BOOL removed;
  };
  const Removal removals[] = {{u"C:\\d\\f.dll", u"C:\\d", TRUE}, {u"C:\\f.dll", u"C:\\", TRUE}, {u"C:\\", u"C:\\", FALSE},
                        {u"f.dll", u"", TRUE}, {u"\\\\s\\share\\f", u"\\\\s\\share\\", TRUE}};
  for (const Removal& c : removals) {
    char16_t path[MAX_PATH];
    std::char_traits<char16_t>::copy(path, c.path, std::char_traits<char16_t>::length(c.path) + 1);
    EXPECT_EQ(PathRemoveFileSpecW(path), c.removed) << Str(c.path).size();
    EXPECT_EQ(Str(path), c.after);
  }

  char16_t quoted[MAX_PATH] = u"C:\\Program Files\\Rundll32.exe";
  EXPECT_TRUE(PathQuoteSpacesW(quoted));
  EXPECT_EQ(Str(quoted), u"\"C:\\Program Files\\Rundll32.exe\"");
  char16_t plain[MAX_PATH] = u"C:\\Windows\\System32\\Rundll32.exe";
  EXPECT_FALSE(PathQuoteSpacesW(plain));
  EXPECT_EQ(Str(PathFindNextComponentW(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\A")), u"SOFTWARE\\A");
  EXPECT_EQ(Str(PathFindNextComponentW(u"HKEY_")), u"");
  EXPECT_EQ(PathFindNextComponentW(u""), nullptr);
}

TEST(ShellPaths, NumbersWrapIn32Bits) {
  struct Case {
    const char16_t* text;
    DWORD flags;
    BOOL ok;
    int value;
  };
  const Case cases[] = {
      {u"520", STIF_SUPPORT_HEX, TRUE, 520},
      {u"0x0012FF00", STIF_SUPPORT_HEX, TRUE, 0x12FF00},
      {u"0x0012FF00", STIF_DEFAULT, TRUE, 0},  // the "0" before the "x"
      {u"4294967295", STIF_SUPPORT_HEX, TRUE, -1},
      {u"4294967296", STIF_SUPPORT_HEX, TRUE, 0},
      {u"0xFFFFFFFF", STIF_SUPPORT_HEX, TRUE, -1},
      {u"  -12abc", STIF_DEFAULT, TRUE, -12},
      {u"0x", STIF_SUPPORT_HEX, FALSE, 0},
      {u"abc", STIF_SUPPORT_HEX, FALSE, 0},
      {u"", STIF_SUPPORT_HEX, FALSE, 0},
  };
  for (const Case& c : cases) {
    int value = 0;
    EXPECT_EQ(StrToIntExW(c.text, c.flags, &value), c.ok) << Str(c.text).size();
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(ShellPaths, CommandLinesSplitIntoOneBlock) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(u"\"MARKER\" 0x0012FF00 520 \"a \\\"b\\\"\" 4294967295", &count);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(count, 5);
  EXPECT_EQ(Str(argv[0]), u"MARKER");
  EXPECT_EQ(Str(argv[3]), u"a \"b\"");
  EXPECT_EQ(Str(argv[4]), u"4294967295");
  EXPECT_EQ(argv[5], nullptr);
  EXPECT_EQ(LocalFree(argv), nullptr);
}

TEST(ShellPaths, UniqueNamesCountUp) {
  ztp_test::TempDir dir;
  const std::u16string base = ztp_platform::WindowsPathOf(dir.path());
  const std::u16string file = base + u"\\QORExplortToPDF.pdf";
  char16_t unique[MAX_PATH];
  ASSERT_TRUE(PathYetAnotherMakeUniqueName(unique, file.c_str(), nullptr, nullptr));
  EXPECT_EQ(Str(unique), file);  // free: the name itself
  for (const char* taken : {"QORExplortToPDF.pdf", "QORExplortToPDF (2).pdf"}) {
    FILE* f = std::fopen(dir.File(taken).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  ASSERT_TRUE(PathYetAnotherMakeUniqueName(unique, file.c_str(), nullptr, nullptr));
  EXPECT_EQ(Str(unique), base + u"\\QORExplortToPDF (3).pdf");
  EXPECT_FALSE(PathYetAnotherMakeUniqueName(unique, file.c_str(), u"short", nullptr));
}

TEST(ShellPaths, CodePageInformation) {
  CPINFOEXW info{};
  ASSERT_TRUE(GetCPInfoExW(1252, 0, &info));
  EXPECT_EQ(info.CodePage, 1252u);
  EXPECT_EQ(info.MaxCharSize, 1u);
  EXPECT_EQ(info.LeadByte[0], 0);
  EXPECT_EQ(info.DefaultChar[0], '?');
  ASSERT_TRUE(GetCPInfoExW(936, 0, &info));
  EXPECT_EQ(info.MaxCharSize, 2u);
  EXPECT_EQ(info.LeadByte[0], 0x81);
  EXPECT_EQ(info.LeadByte[1], 0xFE);
  EXPECT_EQ(info.LeadByte[2], 0);
  EXPECT_EQ(std::u16string(info.CodePageName).substr(0, 3), u"936");
  ASSERT_TRUE(GetCPInfoExW(CP_UTF8, 0, &info));
  EXPECT_EQ(info.MaxCharSize, 4u);
  // The thread's ANSI code page follows the process setting.
  ASSERT_TRUE(ztp_platform::SetAnsiCodePage(936));
  ASSERT_TRUE(GetCPInfoExW(CP_THREAD_ACP, 0, &info));
  EXPECT_EQ(info.CodePage, 936u);
  ASSERT_TRUE(ztp_platform::SetAnsiCodePage(1252));
  EXPECT_FALSE(GetCPInfoExW(12345, 0, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(GetCPInfoExW(1252, 1, &info));
}

}  // namespace
