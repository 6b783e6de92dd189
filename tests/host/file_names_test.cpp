// File names made from document names.
#include "host/file_names.h"

#include <gtest/gtest.h>

#include <string>

#include "ztp_platform_settings.h"

namespace {

std::u16string FileName(const char16_t* documentName) {
  char16_t out[MAX_PATH];
  std::fill(std::begin(out), std::end(out), u'#');
  EXPECT_TRUE(MakeOutputFileName(documentName, out));
  return out;
}

class FileNames : public ::testing::Test {
 protected:
  void TearDown() override { ztp_platform::SetAnsiCodePage(1252); }
};

TEST_F(FileNames, DocumentNamesBecomePdfFileNames) {
  struct Case {
    const char16_t* document;
    const char16_t* file;
  };
  const Case cases[] = {
      {u"C:\\docs\\Report.docx", u"Report.pdf"},
      {u"\"Budget 2024.xlsx\"", u"Budget 2024.pdf"},
      {u"Q1 <plan>|final.txt", u"Q1 planfinal.pdf"},
      {u"archive.tar.gz", u"archive.tar.pdf"},
      {u"My%20File.doc", u"My File.pdf"},
      {u"%E4%B8%AD.doc", u"\u4E2D.pdf"},
      {u"notes", u"notes.pdf"},
      {u"/home/user/letter.odt", u"letter.pdf"},
      {u"", u"QORExportToPDF.pdf"},
      {nullptr, u"QORExportToPDF.pdf"},
      {u"***", u"QORExportToPDF.pdf"},
      {u".docx", u"QORExportToPDF.pdf"},
      // Characters outside the ANSI code page survive the unescaping.
      {u"\u62A5\u544A%20x.doc", u"\u62A5\u544A x.pdf"},
      // A decoded separator never makes a directory part.
      {u"a%2Fb%5Cc.doc", u"abc.pdf"},
      {u"..%2F..%2Fetc%2Fpasswd", u"....pdf"},
      // Control characters, trailing dots and spaces, reserved device names.
      {u"tab\there\x1F.doc", u"tabhere.pdf"},
      {u"report. . ", u"report.pdf"},
      {u"a.doc...", u"a.pdf"},
      {u"CON.txt", u"QORExportToPDF.pdf"},
      {u"nul", u"QORExportToPDF.pdf"},
      {u"aux .log", u"QORExportToPDF.pdf"},
      {u"com7", u"QORExportToPDF.pdf"},
      {u"CONTRACT.doc", u"CONTRACT.pdf"},
      {u"com10.doc", u"com10.pdf"},
      // An escape that is not one, and one that decodes to bytes that are not UTF-8.
      {u"100%.doc", u"100%.pdf"},
      {u"x%FF.doc", u"x%FF.pdf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileName(c.document), c.file) << (c.document ? std::string(c.document, c.document + 0) : "null");
  }
}

TEST_F(FileNames, TheDefaultStemFollowsTheCodePage) {
  ASSERT_FALSE(IsChineseCodePage());
  ASSERT_TRUE(ztp_platform::SetAnsiCodePage(936));
  EXPECT_TRUE(IsChineseCodePage());
  EXPECT_EQ(FileName(u""), u"QOR PDF.pdf");
  EXPECT_EQ(FileName(u"***"), u"QOR PDF.pdf");
}

TEST_F(FileNames, NamesThatDoNotFitFail) {
  char16_t out[MAX_PATH] = u"old";
  const std::u16string tooLong(MAX_PATH, u'a');
  SetLastError(0);
  EXPECT_FALSE(MakeOutputFileName(tooLong.c_str(), out));
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
  // The longest name that fits keeps a ".pdf" extension.
  const std::u16string longest = std::u16string(MAX_PATH - 3, u'b') + u".x";
  const std::u16string file = FileName(longest.c_str());
  EXPECT_LT(file.size(), static_cast<size_t>(MAX_PATH));
  EXPECT_TRUE(file.ends_with(u"b.pdf")) << file.size();
  // A stem that gives way loses whole characters.
  std::u16string emoji;
  for (int i = 0; i < 128; ++i) emoji += u"\U0001F600";
  EXPECT_EQ(FileName((emoji + u"x").c_str()), emoji.substr(0, 254) + u".pdf");
}

TEST_F(FileNames, TheQueryOfAUrlIsCut) {
  char16_t url[MAX_PATH] = u"http://host/p.doc?q=1&r=2";
  ExtractUrlPart(url, MAX_PATH);
  EXPECT_EQ(std::u16string(url), u"http://host/p.doc");
  char16_t plain[MAX_PATH] = u"p.doc";
  ExtractUrlPart(plain, MAX_PATH);
  EXPECT_EQ(std::u16string(plain), u"p.doc");
  char16_t none[MAX_PATH] = u"http://host/p.doc";
  ExtractUrlPart(none, MAX_PATH);
  EXPECT_EQ(std::u16string(none), u"http://host/p.doc");
}

}  // namespace
