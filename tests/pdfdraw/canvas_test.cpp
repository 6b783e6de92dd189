// The page canvas: the page frame, save levels, resource entries, the
// compressed contents, drawing after the page end, the decoration helpers
// and the handles; whole files checked with qpdf, mutool, Ghostscript and
// pdftoppm.

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pdfdraw/bitmap.h"
#include "pdfdraw/canvas.h"
#include "pdfdraw/page_resources.h"
#include "pdfwriter/flate.h"
#include "pdfwriter/pdf_document.h"
#include "pdfwriter/pdf_page.h"
#include "pdfwriter/pdf_stream.h"
#include "pdfwriter/pdf_utils.h"
#include "tests/support/pdf_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_streams.h"
#include "tests/pdfdraw/canvas_fixture.h"

namespace {

using ztp_test::CanvasTest;
using ztp_test::Quote;
using ztp_test::RunCommand;

std::string Inflate(const u8* data, size_t length) {
  std::string out(1 << 16, '\0');
  uLongf size = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, data, length) != Z_OK) return "<bad>";
  out.resize(size);
  return out;
}

// The decompressed data of a contents stream as EndPage left it.
std::string ContentsData(CVL_PDFStreamEx_Data* stream) {
  std::string bytes = ztp_test::StreamBytes(stream->sourceStream);
  return Inflate(reinterpret_cast<const u8*>(bytes.data()), bytes.size());
}

CVL_PDFStreamEx_Data* ContentsOf(CVL_PDFPageEx_Data* page) {
  return static_cast<CVL_PDFStreamEx_Data*>(page->contents->value);
}

// --- The page frame ---------------------------------------------------------------

TEST_F(CanvasTest, PageStartsWithTheMatrixOfItsResolutionAndFlip) {
  struct Case {
    float dpi;
    u32 flags;
    float width, height;
    const char* start;
    float base[6];
  };
  const Case cases[] = {
      {72, 0, 612, 792, "q\r", {1, 0, 0, 1, 0, 0}},
      {300, 0, 2550, 3300, "q\r0.24 0 0 0.24 0 0 cm\r", {0.24f, 0, 0, 0.24f, 0, 0}},
      {72, 1, 612, 792, "q\r1 0 0 -1 0 792 cm\r", {1, 0, 0, -1, 0, 792}},
      {144, 1, 200, 300, "q\r0.5 0 0 -0.5 0 150 cm\r", {0.5f, 0, 0, -0.5f, 0, 150}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    Open(c.dpi, c.flags);
    CVL_PDFPageEx_Data* page = nullptr;
    CVL_PDFCanvasDelegate* canvas = AddPage(c.width, c.height, &page);
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->GetContentText(), c.start);
    float base[6];
    GetPageBaseMatrix(page, base);
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(base[i], c.base[i]);
    EXPECT_FLOAT_EQ(canvas->GetPageHeight(), c.height * 72 / c.dpi);
    EXPECT_EQ(canvas->GetDepth(), 1u);
    EXPECT_EQ(canvas->GetGraphicsStateKeyInForce(), kInitialGraphicsStateKey);
    ClosePdfDocument(&doc_);
    ReleaseStream(out_);
    out_ = nullptr;
  }
}

TEST_F(CanvasTest, EmptyPageIsCompressedQAndQ) {
  Open();
  CVL_PDFPageEx_Data* page = nullptr;
  CVL_PDFCanvasDelegate* canvas = AddPage(612, 792, &page);
  CVL_PDFStreamEx_Data* contents = ContentsOf(page);
  EXPECT_EQ(canvas->EndPage(contents), 0);
  EXPECT_EQ(canvas->GetContentText(), "q\rQ\r");
  EXPECT_EQ(ContentsData(contents), "q\rQ\r");
  std::string filter;
  GetDictionaryString(contents->dictionary, &filter, "Filter", "");
  EXPECT_EQ(filter, "FlateDecode");
  EXPECT_EQ(GetDictionaryInteger64(contents->dictionary, "Length", -1),
            static_cast<i64>(contents->sourceStream->GetSize()));
  // A second end finds the page ended and changes nothing.
  EXPECT_EQ(canvas->EndPage(contents), 0);
  EXPECT_EQ(canvas->GetContentText(), "q\rQ\r");
}

TEST_F(CanvasTest, PageEndClosesTextAndEverySaveLevel) {
  Open();
  CVL_PDFPageEx_Data* page = nullptr;
  CVL_PDFCanvasDelegate* canvas = AddPage(100, 100, &page);
  canvas->BeginText();
  canvas->BeginText();  // never nested
  EXPECT_EQ(canvas->Save(), 1);
  EXPECT_EQ(canvas->Save(), 2);
  EXPECT_EQ(canvas->EndPage(ContentsOf(page)), 0);
  // A save level cannot be opened inside a text object: it ends it.
  EXPECT_EQ(canvas->GetContentText(), "q\rBT\rET\rq\rq\rQ\rQ\rQ\r");
  canvas->EndText();  // after the end: nothing
  EXPECT_EQ(canvas->GetContentText(), "q\rBT\rET\rq\rq\rQ\rQ\rQ\r");
}

// --- Save levels ------------------------------------------------------------------------

TEST_F(CanvasTest, SaveAndRestoreResultsAndOperators) {
  Open();
  CVL_PDFCanvasDelegate* canvas = AddPage(100, 100);
  std::string expected = "q\r";
  EXPECT_EQ(canvas->Save(), 1);
  EXPECT_EQ(canvas->Save(), 2);
  expected += "q\rq\r";
  EXPECT_EQ(canvas->Restore(1), 1);  // pops both saves
  expected += "Q\rQ\r";
  EXPECT_EQ(canvas->GetContentText(), expected);
  EXPECT_EQ(canvas->Restore(1), -2);  // nothing above the base
  EXPECT_EQ(canvas->Restore(-1), -1);
  EXPECT_EQ(canvas->Restore(0), -2);
  EXPECT_EQ(canvas->GetContentText(), expected);

  // Restore to depth 0 with three records: two Q, result 1.
  canvas->Save();
  canvas->Save();
  expected += "q\rq\r";
  EXPECT_EQ(canvas->GetDepth(), 3u);
  EXPECT_EQ(canvas->Restore(0), 1);
  expected += "Q\rQ\r";
  EXPECT_EQ(canvas->GetContentText(), expected);
  EXPECT_EQ(canvas->GetDepth(), 1u);

  // Restoring to what a save returned goes back to the level before it.
  const i32 outer = canvas->Save();
  canvas->Save();
  EXPECT_EQ(canvas->Restore(outer), outer);
  EXPECT_EQ(canvas->GetDepth(), 1u);
}

TEST_F(CanvasTest, MarkedContentEndWithoutOpenArtifactWritesNothing) {
  Open();
  CVL_PDFCanvasDelegate* canvas = AddPage(100, 100);
  for (i32 kind : {1, 2, 4, -1}) canvas->EndMarkedContent(kind);
  EXPECT_EQ(canvas->GetContentText(), "q\r");
}

// Every bracket the open call writes is closed exactly once, whatever kinds
// the two calls pass; a page that ends with it open closes it, inside the
// text object it was opened in. Texts a literal string cannot carry go in
// as UTF-16BE.
TEST_F(CanvasTest, HeaderArtifactsAreBalancedWhateverTheKinds) {
  const std::string header = "/Artifact <</Contents (Page 1)/Subtype/Header/Type/Pagination>> BDC\n";
  struct Case {
    const char* name;
    std::function<void(CVL_PDFCanvasDelegate*)> draw;
    std::string expected;  // between the page's "q\r" and its final "Q\r"
  };
  const Case cases[] = {
      {"kinds 1 and 1", [](auto* c) { c->BeginHeaderArtifact(1, u"Page 1"); c->EndMarkedContent(1); },
       header + "EMC\r"},
      {"opened as 4, closed as -1",
       [](auto* c) { c->BeginHeaderArtifact(4, u"Page 1"); c->EndMarkedContent(-1); },
       header + "EMC\r"},
      {"opened as 7 (no bracket), closed as 1",
       [](auto* c) { c->BeginHeaderArtifact(7, u"Page 1"); c->EndMarkedContent(1); }, ""},
      {"a second open while one is open",
       [](auto* c) {
         c->BeginHeaderArtifact(1, u"Page 1");
         c->BeginHeaderArtifact(2, u"Page 2");
         c->EndMarkedContent(1);
         c->EndMarkedContent(1);
       },
       header + "EMC\r"},
      {"left open", [](auto* c) { c->BeginHeaderArtifact(3, u"Page 1"); }, header + "EMC\r"},
      {"left open inside a text object",
       [](auto* c) { c->BeginText(); c->BeginHeaderArtifact(3, u"Page 1"); },
       "BT\r" + header + "EMC\rET\r"},
      {"left open around a text object",
       [](auto* c) { c->BeginHeaderArtifact(3, u"Page 1"); c->BeginText(); },
       header + "BT\rET\rEMC\r"},
      {"parentheses and backslashes escaped",
       [](auto* c) { c->BeginHeaderArtifact(1, u"(a) \\"); c->EndMarkedContent(1); },
       "/Artifact <</Contents (\\(a\\) \\\\)/Subtype/Header/Type/Pagination>> BDC\nEMC\r"},
      {"not ASCII: UTF-16BE, pairs kept, a lone surrogate replaced",
       [](auto* c) {
         c->BeginHeaderArtifact(1, u"S\u00fc\U0001F600\xD800");
         c->EndMarkedContent(1);
       },
       "/Artifact <</Contents <FEFF005300FCD83DDE00FFFD>/Subtype/Header/Type/Pagination>> BDC\nEMC\r"},
      {"a carriage return, which a literal string would turn into a line feed",
       [](auto* c) { c->BeginHeaderArtifact(1, u"a\rb"); c->EndMarkedContent(1); },
       "/Artifact <</Contents <FEFF0061000D0062>/Subtype/Header/Type/Pagination>> BDC\nEMC\r"},
  };
  for (const Case& c : cases) {
    Open();
    CVL_PDFPageEx_Data* page = nullptr;
    CVL_PDFCanvasDelegate* canvas = AddPage(100, 100, &page);
    ASSERT_NE(canvas, nullptr);
    c.draw(canvas);
    ASSERT_EQ(page->GetProgress()->Step(nullptr), kProgressFinished);
    EXPECT_EQ(canvas->GetContentText(), "q\r" + c.expected + "Q\r") << c.name;
    ReleaseIndirectObject(&page);
    ASSERT_TRUE(Finish()) << c.name;
    ReleaseStream(out_);
    out_ = nullptr;
  }
}

// --- Resources --------------------------------------------------------------------------------

TEST_F(CanvasTest, PageResourceIsEnteredOnceAndKeepsItsFirstNumber) {
  Open();
  CVL_PDFPageEx_Data* page = nullptr;
  CVL_PDFCanvasDelegate* canvas = AddPage(100, 100, &page);
  canvas->AddPageResource("XObject", "IM9", 9);
  canvas->AddPageResource("XObject", "IM9", 12);
  canvas->AddPageResource("ExtGState", "GS10", 10);
  canvas->AddPageResource("", "X", 3);  // no category: nothing
  auto* dict = static_cast<CVL_PDFDictionaryEx_Data*>(page->value);
  CVL_PDFDictionaryEx_Data* resources = nullptr;
  GetSubDictionary(dict, &resources, "Resources");
  ASSERT_NE(resources, nullptr);
  EXPECT_EQ(resources->entries.size(), 2u);
  CVL_PDFDictionaryEx_Data* xobjects = nullptr;
  GetSubDictionary(resources, &xobjects, "XObject");
  ASSERT_NE(xobjects, nullptr);
  ASSERT_EQ(xobjects->entries.size(), 1u);
  CVL_PDFReferenceEx_Data* ref = nullptr;
  GetDictionaryReference(xobjects, &ref, "IM9");
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(GetReferenceNumber(ref), 9u);
}

TEST_F(CanvasTest, RealAndIntegerOperators) {
  Open();
  CVL_PDFCanvasDelegate* canvas = AddPage(100, 100);
  canvas->WriteRealOperator(2.5f, " w\r");
  canvas->WriteRealOperator(1.0f / 3, " M\r");
  canvas->WriteIntOperator(-7, " J\r");
  EXPECT_EQ(canvas->GetContentText(), "q\r2.5 w\r0.333 M\r-7 J\r");
}

// --- Drawing after the page end ---------------------------------------------------------------------

TEST_F(CanvasTest, DrawingAfterThePageEndIsRefusedAndCounted) {
  Open();
  CVL_PDFPageEx_Data* page = nullptr;
  CVL_PDFCanvasDelegate* canvas = AddPage(100, 100, &page);
  ASSERT_TRUE(canvas->AppendContent("0 0 1 rg\r"));
  EXPECT_EQ(canvas->GetLateDrawingCount(), 0u);
  ASSERT_EQ(page->GetProgress()->Step(nullptr), kProgressFinished);
  EXPECT_TRUE(canvas->IsPageEnded());
  const std::string written = canvas->GetContentText();
  EXPECT_EQ(written, "q\r0 0 1 rg\rQ\r");

  EXPECT_FALSE(canvas->AppendContent("1 0 0 rg\r"));
  EXPECT_EQ(canvas->Save(), kCanvasNotDrawable);
  EXPECT_EQ(canvas->Restore(1), kCanvasNotDrawable);
  canvas->WriteRealOperator(3, " w\r");
  canvas->AddPageResource("XObject", "IM99", 99);
  canvas->BeginText();
  // Drawing calls that would make a resource check first: nothing of them
  // reaches the file.
  CVL_Bitmap bitmap;
  ASSERT_EQ(CreateBitmap(&bitmap, 4, 4, kBitmapRgb24Pdf, nullptr, 0, 0, 0), 0);
  const u64 fileEnd = GetFileOffset(doc_);
  const u32 nextNumber = doc_->nextNumber;
  const f32 rect[4] = {0, 0, 10, 10};
  canvas->DrawImage(bitmap, nullptr, 75);
  canvas->DrawImageInRect(bitmap, rect, 75);
  canvas->DrawMaskedImage(bitmap, false, nullptr, CVL_Bitmap());
  IVL_PaintDelegate* paint = nullptr;
  canvas->GetPaint(&paint);
  paint->SetPaintMode(2);
  paint->SetAlpha(7, 2);  // a graphics state not made yet
  CVL_Path square;
  square.Create();
  square.AddRect(rect);
  std::string form;
  canvas->WritePathPaint(&form, square, true);
  square.Release();
  EXPECT_EQ(form, "");
  EXPECT_EQ(GetFileOffset(doc_), fileEnd);
  EXPECT_EQ(doc_->nextNumber, nextNumber);
  ReleaseDelegateHandle(bitmap);
  EXPECT_EQ(canvas->GetContentText(), written);
  EXPECT_EQ(canvas->GetLateDrawingCount(), 10u);
  CVL_Canvas handle = MakeCanvasHandle(canvas);
  EXPECT_LT(handle.Save(), 0);
  ReleaseIndirectObject(&page);
  EXPECT_TRUE(Finish());
}

// --- Whole files ----------------------------------------------------------------------------------

TEST_F(CanvasTest, FileWithDrawingAndOneSharedImagePassesReadersAndRenders) {
  ztp_test::TempDir dir;
  const std::string path = dir.File("canvas.pdf");
  Open(72, 0, path);

  // A 2 x 2 palette bitmap (blue, green / red, white), written losslessly.
  CVL_Bitmap bitmap;
  ASSERT_EQ(CreateBitmap(&bitmap, 2, 2, kBitmapIndexed8, nullptr, 0, 0, 0), 0);
  u32* palette = bitmap.GetPalette();
  palette[0] = 0x0000FF, palette[1] = 0x00FF00, palette[2] = 0xFF0000, palette[3] = 0xFFFFFF;
  const u8 rows[2][2] = {{0, 1}, {2, 3}};
  for (int y = 0; y < 2; ++y)
    std::memcpy(bitmap.GetPixels() + y * bitmap.GetStride(), rows[y], 2);

  u32 imageNumbers[2] = {0, 0};
  for (int p = 0; p < 2; ++p) {
    CVL_PDFPageEx_Data* page = nullptr;
    CVL_PDFCanvasDelegate* canvas = AddPage(200, 200, &page);
    ASSERT_NE(canvas, nullptr);
    canvas->Save();
    canvas->AppendContent(p == 0 ? "1 0 0 rg\r" : "0 0 1 rg\r");
    canvas->AppendContent("10 10 80 80 re\rf\r");
    canvas->Restore(1);
    CVL_PDFImageXObjectEx_Data* image = GetImageResourceForCanvas(doc_, bitmap, 90);
    ASSERT_NE(image, nullptr);
    imageNumbers[p] = image->number;
    std::string name;
    GetResourceName(image, &name);
    EXPECT_EQ(name, "IM" + std::to_string(image->number));
    canvas->AddPageResource("XObject", name, image->number);
    canvas->AddPageResource("XObject", name, image->number);
    canvas->AppendContent("q\r80 0 0 80 110 110 cm\r/" + name + " Do\rQ\r");
    ASSERT_TRUE(EndPage(page));
  }
  EXPECT_EQ(imageNumbers[0], imageNumbers[1]);
  ASSERT_TRUE(Finish());
  ReleaseStream(out_);
  out_ = nullptr;
  ReleaseDelegateHandle(bitmap);

  EXPECT_TRUE(ztp_test::ReadersAccept(path));
  EXPECT_EQ(ztp_test::PageCount(path), 2);
  // The image object is in the file once.
  const std::string bytes = ztp_test::ReadFileBytes(path);
  const std::string header = "\r" + std::to_string(imageNumbers[0]) + " 0 obj";
  const size_t first = bytes.find(header);
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(bytes.find(header, first + 1), std::string::npos);

  for (int p = 1; p <= 2; ++p) {
    SCOPED_TRACE(p);
    const ztp_test::Raster r = ztp_test::RenderPage(path, p, dir.File("page" + std::to_string(p)));
    ASSERT_EQ(r.width, 200);
    ASSERT_EQ(r.height, 200);
    // The square (PDF y 10-90 is raster rows 110-190).
    if (p == 1) ztp_test::ExpectPixel(r, 50, 150, 255, 0, 0);
    if (p == 2) ztp_test::ExpectPixel(r, 50, 150, 0, 0, 255);
    ztp_test::ExpectPixel(r, 150, 150, 255, 255, 255);  // outside everything
    // The image's four quadrants: top row blue, green; bottom red, white.
    ztp_test::ExpectPixel(r, 130, 30, 0, 0, 255);
    ztp_test::ExpectPixel(r, 170, 30, 0, 255, 0);
    ztp_test::ExpectPixel(r, 130, 70, 255, 0, 0);
    ztp_test::ExpectPixel(r, 170, 70, 255, 255, 255);
  }
}

// Every content stream of a document is compressed by the document's one
// deflate stream, reset for each page: the bytes are those a new encoder
// with the content settings gives.
TEST_F(CanvasTest, ContentStreamsAreTheBytesOfAFreshEncoder) {
  ztp_test::TempDir dir;
  const std::string path = dir.File("deflate.pdf");
  Open(72, 0, path);
  std::vector<u32> contents;  // the content streams' object numbers
  for (int p = 0; p < 3; ++p) {
    CVL_PDFPageEx_Data* page = nullptr;
    CVL_PDFCanvasDelegate* canvas = AddPage(200, 200, &page);
    for (int i = 0; i <= p * 40; ++i) {
      canvas->AppendContent(std::to_string(i * 7 % 200) + " " + std::to_string(p) + " 20 20 re\rf\r");
    }
    contents.push_back(page->contents->number);
    ASSERT_TRUE(EndPage(page));
  }
  ASSERT_TRUE(Finish());
  ReleaseStream(out_);
  out_ = nullptr;
  for (const u32 number : contents) {
    const std::string operators = ztp_test::QpdfObject(path, number, ztp_test::ObjectPart::kDecodedData);
    ztp_test::MemoryPtr source(CreateMemoryStream(false));
    ztp_test::MemoryPtr fresh(CreateMemoryStream(false));
    source->Write(reinterpret_cast<const u8*>(operators.data()), 0, static_cast<u32>(operators.size()));
    FlateEncoder* encoder =
        CreateFlateEncoder(kFlateContentSettings.level, fresh.get(), kFlateContentSettings.strategy);
    ASSERT_TRUE(FlateCompressStreamWith(encoder, source.get()));
    DestroyFlateEncoder(encoder);
    EXPECT_EQ(ztp_test::QpdfObject(path, number, ztp_test::ObjectPart::kRawData),
              ztp_test::StreamBytes(fresh.get()))
        << number;
  }
}

// A page ended on one thread while another draws on it (committing new
// graphics states under the canvas lock): the locks are taken in one order,
// so neither waits for the other for ever, and what is refused after the
// end leaves nothing in the file.
TEST_F(CanvasTest, DrawingWhileAnotherThreadEndsThePage) {
  ztp_test::TempDir dir;
  const std::string path = dir.File("threads.pdf");
  Open(72, 0, path);
  CVL_Path square;
  square.Create();
  const f32 rect[4] = {10, 10, 50, 50};
  square.AddRect(rect);
  for (int p = 0; p < 20; ++p) {
    CVL_PDFPageEx_Data* page = nullptr;
    CVL_PDFCanvasDelegate* canvas = AddPage(100, 100, &page);
    ASSERT_NE(canvas, nullptr);
    std::atomic<bool> drawing{false};
    std::thread drawer([&] {
      IVL_PaintDelegate* paint = nullptr;
      canvas->GetPaint(&paint);
      paint->SetPaintMode(2);
      for (u32 i = 0; !canvas->IsPageEnded(); ++i) {
        paint->SetAlpha(static_cast<u8>(p * 13 + i), 2);
        canvas->DrawPath(square, nullptr, -1);
        drawing = true;
      }
    });
    while (!drawing) std::this_thread::yield();
    EXPECT_EQ(page->GetProgress()->Step(nullptr), kProgressFinished);
    drawer.join();
    ReleaseIndirectObject(&page);
  }
  square.Release();
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(ztp_test::QpdfClean(path));
  EXPECT_EQ(ztp_test::PageCount(path), 20);
}

TEST_F(CanvasTest, FlippedHighResolutionPageRendersTopDown) {
  ztp_test::TempDir dir;
  const std::string path = dir.File("flip.pdf");
  Open(300, 1, path);
  CVL_PDFPageEx_Data* page = nullptr;
  CVL_PDFCanvasDelegate* canvas = AddPage(600, 600, &page);  // 144 x 144 points
  // Device units, top-down: a square at the top left.
  canvas->AppendContent("0 1 0 rg\r0 0 300 300 re\rf\r");
  ASSERT_TRUE(EndPage(page));
  ASSERT_TRUE(Finish());
  ReleaseStream(out_);
  out_ = nullptr;
  EXPECT_TRUE(ztp_test::ReadersAccept(path));
  const ztp_test::Raster r = ztp_test::RenderPage(path, 1, dir.File("flip"));
  ASSERT_EQ(r.width, 144);
  ztp_test::ExpectPixel(r, 30, 30, 0, 255, 0);
  ztp_test::ExpectPixel(r, 110, 110, 255, 255, 255);
}

// --- Decoration helpers ---------------------------------------------------------------------------

TEST(CanvasHelpers, EscapeLiteralText) {
  std::string out = "old";
  EscapeLiteralText("a(b)c\\d", &out);
  EXPECT_EQ(out, "a\\(b\\)c\\\\d");
  EscapeLiteralText("", &out);
  EXPECT_EQ(out, "");
}

// Decoration dates are the writer's dates: the zone's standard offset, also
// while daylight-saving time is in force.
TEST(CanvasHelpers, DecorationDatesAreTheWritersDates) {
  const char* saved = std::getenv("TZ");
  const std::string previous = saved ? saved : "";
  setenv("TZ", "EST5EDT,J1/0,J365/25", 1);  // daylight-saving time all year
  tzset();
  std::string now;
  FormatPdfDateNow(&now);
  PdfDateTime date{};
  GetLocalTimeWithZone(&date);
  char writer[kPdfDateLength];
  FormatPdfDate(date, writer);
  if (saved) setenv("TZ", previous.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  ASSERT_EQ(now.size(), kPdfDateLength);
  EXPECT_EQ(now.substr(0, 2), "D:");
  EXPECT_EQ(now.substr(16), "-05'00'");
  EXPECT_EQ(now.substr(0, 12), std::string(writer, 12));  // to the minute
}

TEST_F(CanvasTest, DecorationNamesTakeTheFirstFreeCounter) {
  Open();
  CVL_PDFDictionaryEx_Data* resources = nullptr;
  NewPdfDictionary(&resources);
  auto newDict = [] {
    CVL_PDFDictionaryEx_Data* d = nullptr;
    NewPdfDictionary(&d);
    SetDictionaryName(&d, "Type", "ExtGState");
    return d;
  };
  EXPECT_EQ(MakeDecorationName(doc_, resources, newDict(), "ExtGState"), "VLPE1");
  EXPECT_EQ(MakeDecorationName(doc_, resources, newDict(), "ExtGState"), "VLPE2");
  EXPECT_EQ(MakeDecorationName(doc_, resources, newDict(), "ColorSpace"), "VLPC1");
  EXPECT_EQ(MakeDecorationName(nullptr, resources, newDict(), "ColorSpace"), "");
  EXPECT_EQ(MakeDecorationName(doc_, resources, newDict(), ""), "");
  // Without an object nothing is written and no name refers to nothing.
  const u64 fileEnd = GetFileOffset(doc_);
  EXPECT_EQ(MakeDecorationName(doc_, resources, nullptr, "Pattern"), "");
  EXPECT_EQ(CVL_PDFCanvasDelegate::ReserveDecorationNumber(doc_, nullptr, 1), 0u);
  EXPECT_EQ(GetFileOffset(doc_), fileEnd);
  EXPECT_FALSE(HasDictionaryKey(resources, "Pattern"));
  CVL_PDFDictionaryEx_Data* states = nullptr;
  GetSubDictionary(resources, &states, "ExtGState");
  ASSERT_NE(states, nullptr);
  EXPECT_EQ(states->entries.size(), 2u);
  // Each was committed at once: its number is in the offset table.
  CVL_PDFReferenceEx_Data* ref = nullptr;
  GetDictionaryReference(states, &ref, "VLPE2");
  ASSERT_NE(ref, nullptr);
  EXPECT_NE(GetXrefOffset(doc_, GetReferenceNumber(ref)), 0u);
  ReleasePdfObjectHandle(&resources);
}

// --- Handles ------------------------------------------------------------------------------------------

TEST_F(CanvasTest, HandlesForwardAndEmptyHandlesAreHarmless) {
  CVL_Canvas empty;
  EXPECT_FALSE(IsHandleValid(empty));
  EXPECT_EQ(empty.Save(), -1);
  EXPECT_EQ(empty.Restore(1), -1);
  CVL_Paint paint;
  paint.delegate = reinterpret_cast<IVL_PaintDelegate*>(&paint);  // must be overwritten
  empty.GetPaint(&paint);
  EXPECT_FALSE(IsHandleValid(paint));
  paint.SetRGBColor(0xFF0000, 3);  // nothing
  empty.BeginText();
  EXPECT_FALSE(IsHandleValid(MakeCanvasHandle(nullptr)));

  Open();
  CVL_PDFCanvasDelegate* delegate = AddPage(100, 100);
  CVL_Canvas canvas = MakeCanvasHandle(delegate);
  ASSERT_TRUE(IsHandleValid(canvas));
  EXPECT_EQ(canvas.Save(), 1);
  canvas.BeginText();
  canvas.EndText();
  EXPECT_EQ(canvas.Restore(1), 1);
  EXPECT_EQ(delegate->GetContentText(), "q\rq\rBT\rET\rQ\r");
  canvas.GetPaint(&paint);
  ASSERT_TRUE(IsHandleValid(paint));
  EXPECT_EQ(static_cast<IVL_PaintDelegate*>(delegate), paint.delegate);
  // The two parts have keys of their own; their Release leaves the page's
  // canvas alive.
  EXPECT_NE(static_cast<IVL_CanvasDelegate*>(delegate)->GetKey(), paint.delegate->GetKey());
  paint.delegate->Release();
  static_cast<IVL_CanvasDelegate*>(delegate)->Release();
  EXPECT_EQ(canvas.Save(), 1);
}

}  // namespace
