// The driver's output layer: documents on files, pages and their canvases,
// the unembedded-font list, and documents whose file fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/pdf_output.h"
#include "pdfdraw/drawing_api.h"
#include "tests/support/pdf_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_streams.h"
#include "text/text_conv.h"

namespace {

using ztp_test::TempDir;

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The page contents of a file, uncompressed.
std::string QdfText(const std::string& path) {
  const std::string qdf = path + ".qdf";
  ztp_test::RunCommand("qpdf --qdf --object-streams=disable " + ztp_test::Quote(path) + " " +
                       ztp_test::Quote(qdf));
  return ztp_test::ReadFileBytes(qdf);
}

TEST(PdfOutput, PagesAreFoundByTheirIndexAndEndOnce) {
  TempDir dir;
  const std::string path = dir.File("pages.pdf");
  PdfOutputDocument* document = CreateOutputDocument(Wide(path).c_str(), 96, 0);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(AddOutputPage(document, 595.28f, 841.89f), 0);
  EXPECT_EQ(AddOutputPage(document, 300, 200), 1);
  EXPECT_EQ(AddOutputPage(document, 0, 200), -1);
  EXPECT_EQ(GetOutputPageCount(document), 2u);
  EXPECT_EQ(GetOutputPageCount(nullptr), 0u);
  EXPECT_EQ(GetOutputPage(document, -1), nullptr);
  EXPECT_EQ(GetOutputPage(document, 2), nullptr);
  EXPECT_EQ(GetOutputPage(nullptr, 0), nullptr);
  PdfOutputPage* first = GetOutputPage(document, 0);
  ASSERT_NE(first, nullptr);
  PdfOutputCanvas* canvas = GetOutputCanvas(first);
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(canvas->page, first);
  EXPECT_TRUE(canvas->lastFace.empty());
  EXPECT_EQ(canvas->lastFontFile, nullptr);
  CVL_Canvas handle;
  EXPECT_TRUE(GetOutputPageCanvas(canvas, &handle));
  canvas->lastFamily = canvas->lastFace = u"A family name longer than a string holds in place";
  const std::u16string empty;

  EXPECT_TRUE(EndOutputPage(first));
  EXPECT_EQ(first->pdfPage, nullptr);
  // An ended page keeps no memory for its last font's names (a long job
  // would otherwise hold them for every page).
  EXPECT_TRUE(canvas->lastFace.empty() && canvas->lastFamily.empty());
  EXPECT_EQ(canvas->lastFace.capacity(), empty.capacity());
  EXPECT_EQ(canvas->lastFamily.capacity(), empty.capacity());
  EXPECT_EQ(canvas->page, first);
  EXPECT_FALSE(EndOutputPage(first));  // the second time releases nothing
  EXPECT_FALSE(GetOutputPageCanvas(canvas, &handle));
  EXPECT_FALSE(IsHandleValid(handle));
  EXPECT_EQ(GetOutputPage(document, 0), first);  // the page stays listed
  PdfOutputPage* second = GetOutputPage(document, 1);
  EXPECT_TRUE(EndOutputPage(second));
  // until the next page ends: then only the last one ended is kept.
  EXPECT_EQ(GetOutputPage(document, 0), nullptr);
  EXPECT_EQ(GetOutputPage(document, 1), second);
  EXPECT_EQ(GetOutputPageCount(document), 2u);
  EXPECT_TRUE(CloseOutputDocument(document));

  EXPECT_TRUE(ztp_test::ReadersAccept(path));
  const auto boxes = ztp_test::MediaBoxes(path);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NEAR(boxes[0][2], 595.28, 0.01);
  EXPECT_NEAR(boxes[1][3], 200, 0.01);
}

TEST(PdfOutput, AnUnembeddedFontIsListedOnce) {
  TempDir dir;
  PdfOutputDocument* document = CreateOutputDocument(Wide(dir.File("fonts.pdf")).c_str(), 96, 0);
  ASSERT_NE(document, nullptr);
  document->AddUnembeddedFont(u"Restricted Sans");
  document->AddUnembeddedFont(u"Other");
  document->AddUnembeddedFont(u"Restricted Sans");
  document->AddUnembeddedFont(u"Restricted");
  std::vector<std::u16string> fonts{u"stale"};
  GetUnembeddedFonts(document, &fonts);
  EXPECT_EQ(fonts, (std::vector<std::u16string>{u"Restricted Sans", u"Other", u"Restricted"}));
  auto* own = const_cast<std::vector<std::u16string>*>(document->GetUnembeddedFontList());
  GetUnembeddedFonts(document, own);  // into the list itself
  EXPECT_EQ(*own, fonts);
  EXPECT_TRUE(CloseOutputDocument(document));
}

// Only top-down documents get the page scale in their contents; the driver's
// (flags 0) take it from the emitters.
TEST(PdfOutput, OnlyTopDownDocumentsScaleTheirPages) {
  TempDir dir;
  for (u32 flags : {0u, 1u}) {
    SCOPED_TRACE(flags);
    const std::string path = dir.File("scale" + std::to_string(flags) + ".pdf");
    PdfOutputDocument* document = CreateOutputDocument(Wide(path).c_str(), 300, flags);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->IsTopDown(), flags != 0);
    ASSERT_EQ(AddOutputPage(document, 612, 792), 0);
    EXPECT_TRUE(EndOutputPage(GetOutputPage(document, 0)));
    EXPECT_TRUE(CloseOutputDocument(document));
    EXPECT_TRUE(ztp_test::QpdfClean(path));
    const std::string text = QdfText(path);
    EXPECT_EQ(text.find("0.24 0 0 0.24 0 0 cm") != std::string::npos, flags != 0);
    if (flags == 0) {
      EXPECT_EQ(text.find(" cm"), std::string::npos);
    }
  }
}

// The document keeps the device's resolution; the device clamps it once.
TEST(PdfOutput, TheResolutionIsTheDevicesOwn) {
  EXPECT_EQ(ClampDeviceResolution(50), 72u);
  EXPECT_EQ(ClampDeviceResolution(72), 72u);
  EXPECT_EQ(ClampDeviceResolution(300), 300u);
  TempDir dir;
  PdfOutputDocument* document = CreateOutputDocument(Wide(dir.File("dpi.pdf")).c_str(), 300, 0);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->GetResolution(), 300u);
  EXPECT_TRUE(CloseOutputDocument(document));
  document = CreateOutputDocument(Wide(dir.File("dpi.pdf")).c_str(), ClampDeviceResolution(50), 0);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->GetResolution(), 72u);
  EXPECT_TRUE(CloseOutputDocument(document));
  EXPECT_EQ(CreateOutputDocument(Wide(dir.File("zero.pdf")).c_str(), 0, 0), nullptr);
}

// A document that cannot be made fails, frees everything (the sanitizer
// build checks for leaks) and leaves ICU's bracket as it was.
TEST(PdfOutput, ADocumentThatCannotBeMadeFails) {
  const unsigned icu = GetIcuBracketDepth();
  TempDir dir;
  EXPECT_EQ(CreateOutputDocument(Wide(dir.File("missing/dir/x.pdf")).c_str(), 96, 0), nullptr);
  EXPECT_EQ(CreateOutputDocument(nullptr, 96, 0), nullptr);
  if (access("/dev/full", W_OK) == 0) {
    // The file opens, but not even the header can be written.
    EXPECT_EQ(CreateOutputDocument(u"/dev/full", 96, 0), nullptr);
  }
  {
    ztp_test::FailingOutput full(0);
    PdfOutputDocument document;
    EXPECT_FALSE(document.OpenOnStream(&full, 96, 0));
    EXPECT_EQ(document.GetPdfDocument(), nullptr);
    EXPECT_EQ(document.AddPage(100, 100), -1);
  }
  EXPECT_EQ(GetIcuBracketDepth(), icu);
  EXPECT_FALSE(CloseOutputDocument(nullptr));
}

TEST(PdfOutput, AFileThatFailsLaterIsNotReportedComplete) {
  const unsigned icu = GetIcuBracketDepth();
  ztp_test::FailingOutput output(400);
  auto* document = new PdfOutputDocument;
  ASSERT_TRUE(document->OpenOnStream(&output, 96, 0));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(AddOutputPage(document, 612, 792), i);
  EndOutputPage(GetOutputPage(document, 0));
  EndOutputPage(GetOutputPage(document, 1));
  // Page 3 is still open: closing frees it with the rest.
  EXPECT_FALSE(CloseOutputDocument(document));
  EXPECT_EQ(GetIcuBracketDepth(), icu);
}

}  // namespace
