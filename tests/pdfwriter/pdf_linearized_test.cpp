#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pdfwriter/pdf_deferred.h"
#include "pdfwriter/pdf_document.h"
#include "pdfwriter/pdf_hint_tables.h"
#include "pdfwriter/pdf_outline.h"
#include "pdfwriter/pdf_page.h"
#include "pdfwriter/pdf_serialize.h"
#include "pdfwriter/pdf_stream.h"
#include "tests/support/pdf_check.h"
#include "tests/support/raw_canvas.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_documents.h"
#include "tests/support/test_streams.h"

namespace {

using ztp_test::Quote;
using ztp_test::RunCommand;

// --- Documents --------------------------------------------------------------------------

// A small gray image with a soft mask, as the image writer makes them: two
// objects, the image reaching its mask.
struct Image {
  u32 number = 0;
  u32 mask = 0;
};

CVL_PDFStreamEx_Data* GrayStream(u8 shade, bool withMask, u32 mask, CVL_PDFDocumentEx_Data* doc,
                                 u32 referrer) {
  CVL_PDFStreamEx_Data* stream = nullptr;
  NewPdfStream(&stream);
  SetDictionaryName(&stream->dictionary, "Type", "XObject");
  SetDictionaryName(&stream->dictionary, "Subtype", "Image");
  SetDictionaryInteger(&stream->dictionary, "Width", 2);
  SetDictionaryInteger(&stream->dictionary, "Height", 2);
  SetDictionaryInteger(&stream->dictionary, "BitsPerComponent", 8);
  SetDictionaryName(&stream->dictionary, "ColorSpace", "DeviceGray");
  if (withMask) SetDictionaryReference(&stream->dictionary, "SMask", mask, doc, referrer);
  const u8 pixels[4] = {shade, static_cast<u8>(shade / 2), static_cast<u8>(shade / 3), 0};
  SetStreamDataCopy(&stream, pixels, 0, 4);
  return stream;
}

bool CommitNew(CVL_PDFDocumentEx_Data* doc, u32 number, CVL_PDFObjectEx_Data* value) {
  CVL_PDFIndirectEx_Data* object = nullptr;
  NewIndirectObject(&object, number, value, doc);
  const bool ok = CommitObject(doc, object, true);
  ReleaseIndirectObject(&object);
  return ok;
}

Image MakeImage(CVL_PDFDocumentEx_Data* doc, u8 shade) {
  Image image;
  image.number = ReserveObjectNumbers(doc, 1);
  image.mask = ReserveObjectNumbers(doc, 1);
  CommitNew(doc, image.mask, GrayStream(200, false, 0, doc, image.mask));
  CommitNew(doc, image.number, GrayStream(shade, true, image.mask, doc, image.number));
  return image;
}

struct Plan {
  int pages = 1;
  // The images each page draws, by image index; an index twice draws it
  // under two names.
  std::vector<std::vector<int>> uses;
  int images = 0;
  bool encrypted = false;
  bool useOutlines = false;
  int outlineItems = 0;
  bool namedDestination = false;
  // A resource name on page 0 that names a number reserved and never written.
  bool danglingReference = false;
  // Text on every page in one font object that all pages share.
  bool text = false;
  // An object of arrays nested this deep that page 0 names (0: none).
  u32 nesting = 0;
  // A chain of this many objects, each naming the next, that the last page
  // names (0: none).
  u32 chain = 0;
  // The first file identifier (hexadecimal) of an encrypted document.
  std::string fileId = "00112233445566778899aabbccddeeff";
};

std::vector<int> UsesOf(const Plan& plan, int page) {
  return page < static_cast<int>(plan.uses.size()) ? plan.uses[page] : std::vector<int>{};
}

struct Written {
  bool ok = false;
  std::vector<Image> images;
  std::vector<u32> pageNumbers;  // as added (old numbers)
};

// Writes the document of the plan, plain or deferred. With keepOpen the
// document is left unfinished for the caller (out->doc).
Written WritePlan(const Plan& plan, IVL_Stream* out, bool deferred,
                  CVL_PDFDocumentEx_Data** keepOpen = nullptr) {
  Written result;
  ztp_test::TestSecurity security("user", "owner");
  ztp_test::TestInfo info;
  info.title = u"Linearised";
  info.firstId = plan.fileId;
  info.secondId = "ffeeddccbbaa99887766554433221100";
  CVL_PDFDocumentEx_Data* doc = nullptr;
  if (!CreatePdfDocument(&doc, 0, out, plan.encrypted ? &security : nullptr,
                         plan.encrypted ? &info : nullptr, 72, 0, ztp_test::MakeRawPageCanvas,
                         deferred)) {
    return result;
  }
  for (int i = 0; i < plan.images; ++i) result.images.push_back(MakeImage(doc, 40 + 50 * i));
  u32 dangling = plan.danglingReference ? ReserveObjectNumbers(doc, 1) : 0;
  if (plan.danglingReference) ReserveObjectNumbers(doc, 1);  // and one more never used
  u32 font = 0;
  if (plan.text) {
    font = ReserveObjectNumbers(doc, 1);
    CVL_PDFDictionaryEx_Data* dict = nullptr;
    SetDictionaryName(&dict, "Type", "Font");
    SetDictionaryName(&dict, "Subtype", "Type1");
    SetDictionaryName(&dict, "BaseFont", "Helvetica");
    CommitNew(doc, font, dict);
  }

  u32 deep = 0;
  if (plan.nesting) {
    deep = ReserveObjectNumbers(doc, 1);
    CVL_PDFArrayEx_Data* outer = nullptr;
    NewPdfArray(&outer);
    CVL_PDFArrayEx_Data* inner = outer;
    for (u32 level = 1; level < plan.nesting; ++level) {
      CVL_PDFArrayEx_Data* next = nullptr;
      NewPdfArray(&next);
      AppendArrayItem(&inner, next);
      inner = next;
    }
    CommitNew(doc, deep, outer);
  }
  const u32 chain = plan.chain ? ReserveObjectNumbers(doc, plan.chain) : 0;
  for (u32 link = 0; link < plan.chain; ++link) {
    CVL_PDFDictionaryEx_Data* dict = nullptr;
    if (link + 1 < plan.chain) SetDictionaryReference(&dict, "Next", chain + link + 1, doc, chain + link);
    else SetDictionaryName(&dict, "Last", "End");
    CommitNew(doc, chain + link, dict);
  }

  bool ok = true;
  for (int p = 0; p < plan.pages; ++p) {
    ztp_test::RawPage& raw = ztp_test::NextRawPage();
    raw = ztp_test::RawPage();
    raw.content = "0 0 1 rg 10 10 " + std::to_string(20 + p % 50) + " 30 re f";
    int name = 0;
    for (int image : UsesOf(plan, p)) {
      const std::string im = "Im" + std::to_string(name++);
      raw.resources.emplace_back("XObject", im, result.images[image].number);
      raw.content += " q 40 0 0 40 " + std::to_string(60 + 45 * (name - 1)) + " 60 cm /" + im + " Do Q";
    }
    if (p == 0 && dangling) raw.resources.emplace_back("XObject", "Gone", dangling);
    if (p == 0 && deep) raw.resources.emplace_back("Properties", "Deep", deep);
    if (p + 1 == plan.pages && chain) raw.resources.emplace_back("Properties", "Chain", chain);
    if (font) {
      raw.resources.emplace_back("Font", "F1", font);
      raw.content += " 0 g BT /F1 12 Tf 10 150 Td (Page " + std::to_string(p + 1) + ") Tj ET";
    }
    const i32 index = AddPdfPage(doc, 300, 200);
    ok = ok && index == p;
    CVL_PDFPageEx_Data* page = nullptr;
    GetPdfPage(doc, &page, index);
    result.pageNumbers.push_back(page ? page->number : 0);
    ok = ok && page && page->GetProgress()->Step(nullptr) == kProgressFinished;
    ReleaseIndirectObject(&page);
  }
  auto* catalog = static_cast<CVL_PDFDictionaryEx_Data*>(doc->catalog->value);
  if (plan.useOutlines) SetDictionaryName(&catalog, "PageMode", "UseOutlines");
  for (int i = 0; i < plan.outlineItems; ++i) {
    CVL_PDFOutlineItemEx_Data* item = doc->outlineRoot->AddChild();
    auto* dict = static_cast<CVL_PDFDictionaryEx_Data*>(item->value);
    SetDictionaryWideString(&dict, "Title", u"Item");
    CVL_PDFArrayEx_Data* dest = nullptr;
    AppendArrayReference(&dest, result.pageNumbers[i % result.pageNumbers.size()], doc, item->number);
    AppendArrayName(&dest, "Fit");
    SetDictionaryItem(&dict, "Dest", dest);
  }
  if (plan.namedDestination) {
    CVL_PDFArrayEx_Data* dest = nullptr;
    AppendArrayReference(&dest, result.pageNumbers.back(), doc, 0);
    AppendArrayName(&dest, "Fit");
    const u32 number = ReserveObjectNumbers(doc, 1);
    CommitNew(doc, number, dest);
    doc->namedDestinations->AddDestination(u"last", number);
  }
  if (keepOpen) {
    *keepOpen = doc;
    result.ok = ok;
    return result;
  }
  ok = GetDocumentProgress(doc)->Step(nullptr) == kProgressFinished && ok;
  result.ok = ClosePdfDocument(&doc) && ok;
  return result;
}

Written WritePlanFile(const Plan& plan, const std::string& path, bool deferred) {
  CVL_Stream* file = OpenFileStreamA(path, kStreamModeCreate);
  Written written = WritePlan(plan, file, deferred);
  ReleaseStream(file);
  return written;
}

std::string PasswordOf(const Plan& plan) { return plan.encrypted ? "user" : ""; }

// --- Bits --------------------------------------------------------------------------------------

TEST(HintBits, PutAndFlush) {
  struct Case {
    std::vector<std::pair<u32, u16>> puts;
    std::vector<u8> bytes;
  };
  const std::vector<Case> cases = {
      {{{5, 3}}, {0xA0}},
      {{{0xDEADBEEF, 32}}, {0xDE, 0xAD, 0xBE, 0xEF}},
      {{{1, 1}, {0xDEADBEEF, 32}}, {0xEF, 0x56, 0xDF, 0x77, 0x80}},
      {{{0xFF, 0}, {0xFF, 33}}, {}},                // nothing for 0 or more than 32 bits
      {{{0x1FF, 4}, {3, 4}}, {0xF3}},               // only the low bits count
      {{{0, 8}}, {0x00}},
  };
  for (const Case& c : cases) {
    HintBitWriter writer;
    for (const auto& [value, bits] : c.puts) PutHintBits(&writer, value, bits);
    FlushHintBits(&writer);
    EXPECT_EQ(writer.bytes, c.bytes);
    EXPECT_EQ(writer.pendingCount, 0u);
    FlushHintBits(&writer);  // nothing pending: nothing more
    EXPECT_EQ(writer.bytes, c.bytes);
  }
}

TEST(HintBits, Widths) {
  const std::vector<std::pair<u32, u16>> significant = {
      {0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {255, 8}, {256, 9}, {0x7FFFFFFF, 31}, {0x80000000, 32},
      {0xFFFFFFFF, 32}};
  for (const auto& [value, bits] : significant) EXPECT_EQ(CountSignificantBits(value), bits) << value;
  EXPECT_EQ(BitsForValueRange({}), 0);
  EXPECT_EQ(BitsForValueRange({7, 7, 7}), 0);
  EXPECT_EQ(BitsForValueRange({10, 11}), 1);
  EXPECT_EQ(BitsForValueRange({300, 100, 200}), 8);  // 200
}

// --- Sections -------------------------------------------------------------------------------------

enum class Where { kFirstPage, kShared, kPageRun, kNowhere };

struct SectionCase {
  const char* name;
  Plan plan;
  // For each image: where it and its mask land, and the page whose run
  // holds them when that is kPageRun.
  std::vector<std::pair<Where, int>> images;
};

TEST(LinearizedSections, ImagesLandWhereTheirPagesNeedThem) {
  std::vector<SectionCase> cases = {
      {"shared by two later pages", {.pages = 3, .uses = {{}, {0}, {0}}, .images = 1},
       {{Where::kShared, 0}}},
      {"first page and a later one", {.pages = 4, .uses = {{0}, {}, {}, {0}}, .images = 1},
       {{Where::kFirstPage, 0}}},
      {"twice on one later page", {.pages = 3, .uses = {{}, {0, 0}, {}}, .images = 1},
       {{Where::kPageRun, 1}}},
      {"private and shared", {.pages = 3, .uses = {{1}, {0, 2}, {2}}, .images = 3},
       {{Where::kPageRun, 1}, {Where::kFirstPage, 0}, {Where::kShared, 0}}},
      {"one page", {.pages = 1, .uses = {{0}}, .images = 1}, {{Where::kFirstPage, 0}}},
      {"unused", {.pages = 2, .uses = {}, .images = 1}, {{Where::kNowhere, 0}}},
  };
  ztp_test::TempDir dir;
  for (const SectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    ztp_test::MemoryPtr out(CreateMemoryStream(false));
    CVL_PDFDocumentEx_Data* doc = nullptr;
    Written written = WritePlan(c.plan, out.get(), true, &doc);
    ASSERT_TRUE(written.ok);
    CollectFirstPageObjects(doc);
    const PdfDeferredOutput& d = doc->deferred;

    // Every recorded object in exactly one list.
    std::multiset<u32> all;
    for (const auto* list : {&d.firstPageDocument, &d.firstPage, &d.otherPages, &d.shared, &d.remaining}) {
      all.insert(list->begin(), list->end());
    }
    EXPECT_EQ(all.size(), d.objects.size());
    EXPECT_EQ(std::set<u32>(all.begin(), all.end()).size(), all.size());

    auto in = [](const std::vector<u32>& list, u32 n) {
      return std::find(list.begin(), list.end(), n) != list.end();
    };
    // The run of each later page: from its page object to the next one.
    auto runOf = [&](u32 n) {
      int page = -1;
      for (u32 number : d.otherPages) {
        for (size_t p = 1; p < written.pageNumbers.size(); ++p) {
          if (written.pageNumbers[p] == number) page = static_cast<int>(p);
        }
        if (number == n) return page;
      }
      return -1;
    };
    EXPECT_EQ(d.firstPage.front(), written.pageNumbers[0]);
    for (size_t i = 0; i < c.images.size(); ++i) {
      for (u32 n : {written.images[i].number, written.images[i].mask}) {
        switch (c.images[i].first) {
          case Where::kFirstPage: EXPECT_TRUE(in(d.firstPage, n)) << "image " << i; break;
          case Where::kShared: EXPECT_TRUE(in(d.shared, n)) << "image " << i; break;
          case Where::kPageRun: EXPECT_EQ(runOf(n), c.images[i].second) << "image " << i; break;
          case Where::kNowhere: EXPECT_TRUE(in(d.remaining, n)) << "image " << i; break;
        }
      }
    }
    if (c.plan.pages == 1) {
      EXPECT_TRUE(d.otherPages.empty());
      EXPECT_TRUE(d.shared.empty());
    }
    ClosePdfDocument(&doc);

    // A reader that sorts the objects itself agrees with every hint.
    const std::string path = dir.File("sections.pdf");
    ASSERT_TRUE(WritePlanFile(c.plan, path, true).ok);
    EXPECT_TRUE(ztp_test::QpdfClean(path));
    EXPECT_TRUE(ztp_test::LinearizationClean(path));
  }
}

TEST(LinearizedSections, OutlinesGoWithTheFirstPageOnlyWhenShown) {
  ztp_test::TempDir dir;
  for (bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "UseOutlines" : "not shown");
    Plan plan{.pages = 2, .uses = {}, .useOutlines = shown, .outlineItems = 3};
    ztp_test::MemoryPtr out(CreateMemoryStream(false));
    CVL_PDFDocumentEx_Data* doc = nullptr;
    ASSERT_TRUE(WritePlan(plan, out.get(), true, &doc).ok);
    // The structure objects are recorded by the finish: run it to just
    // before the layout.
    struct PauseAll final : IVL_ProgressCallback {
      i32 ShouldPause() override { return 1; }
    } pause;
    while (GetDocumentProgress(doc)->GetPercent() < 92) GetDocumentProgress(doc)->Step(&pause);
    CollectFirstPageObjects(doc);
    const PdfDeferredOutput& d = doc->deferred;
    const u32 root = doc->outlineRoot->number;
    ASSERT_EQ(d.outlines.size(), 3u);
    std::vector<u32> outlines = {root};
    outlines.insert(outlines.end(), d.outlines.begin(), d.outlines.end());
    const std::vector<u32>& list = shown ? d.firstPage : d.remaining;
    auto at = std::search(list.begin(), list.end(), outlines.begin(), outlines.end());
    ASSERT_NE(at, list.end()) << "root and items in a row";
    if (shown) {
      EXPECT_EQ(at + 4, list.end()) << "at the end of the first page";
    }
    ClosePdfDocument(&doc);

    const std::string path = dir.File("outlines.pdf");
    ASSERT_TRUE(WritePlanFile(plan, path, true).ok);
    EXPECT_TRUE(ztp_test::QpdfClean(path));
    EXPECT_TRUE(ztp_test::LinearizationClean(path));
  }
}


// --- Layout -------------------------------------------------------------------------------------

// A cross-reference section: number -> offset, "f" entries as 0.
struct XrefSection {
  u32 first = 0;
  u32 count = 0;
  std::map<u32, u64> offsets;
  size_t end = 0;  // just past the last entry
};

XrefSection ParseXref(const std::string& file, size_t at) {
  XrefSection section;
  std::smatch m;
  const std::string rest = file.substr(at, 64);
  static const std::regex kHead("^xref\r\n([0-9]+) ([0-9]+)");
  if (!std::regex_search(rest, m, kHead)) return section;
  section.first = static_cast<u32>(std::stoul(m[1]));
  section.count = static_cast<u32>(std::stoul(m[2]));
  size_t pos = at + m.length(0);
  for (u32 i = 0; i < section.count; ++i, pos += 20) {
    const std::string entry = file.substr(pos, 20);
    EXPECT_EQ(entry.substr(0, 2), "\r\n");
    EXPECT_EQ(entry.size(), 20u);
    const bool used = entry[19] == 'n';
    section.offsets[section.first + i] = used ? std::stoull(entry.substr(2, 10)) : 0;
  }
  section.end = pos;
  return section;
}

// The offset of "n 0 obj" at the start of a line.
size_t ObjectAt(const std::string& file, u32 number) {
  const std::string head = std::to_string(number) + " 0 obj\r";
  for (size_t at = file.find(head); at != std::string::npos; at = file.find(head, at + 1)) {
    if (at > 0 && (file[at - 1] == '\r' || file[at - 1] == '\n')) return at;
  }
  return std::string::npos;
}

struct LinearizationValues {
  u32 number = 0;
  u64 L = 0, H = 0, HL = 0, O = 0, E = 0, N = 0, T = 0, P = 0;
};

bool ReadLinearization(const std::string& file, LinearizationValues* v) {
  static const std::regex kDictionary(
      "\r\n([0-9]+) 0 obj\r<</Linearized 1 /L ([0-9]{10}) /H \\[([0-9]{10}) ([0-9]{10})\\] "
      "/O ([0-9]{10}) /E ([0-9]{10}) /N ([0-9]{10}) /T ([0-9]{10}) /P ([0-9]{10})>>\rendobj\r");
  std::smatch m;
  const std::string head = file.substr(0, 400);
  if (!std::regex_search(head, m, kDictionary) || m.position(0) != 14) return false;
  v->number = static_cast<u32>(std::stoul(m[1]));
  u64* fields[] = {&v->L, &v->H, &v->HL, &v->O, &v->E, &v->N, &v->T, &v->P};
  for (int i = 0; i < 8; ++i) *fields[i] = std::stoull(m[i + 2]);
  return true;
}

// The main section holds 1 to L - 1, the first-page section L to K, the
// hint stream's number; every entry is in use.
void ExpectEveryNumberOnce(const std::string& file) {
  LinearizationValues v;
  ASSERT_TRUE(ReadLinearization(file, &v));
  const XrefSection first = ParseXref(file, file.find("xref\r\n"));
  const XrefSection main = ParseXref(file, file.rfind("xref\r\n0 "));
  EXPECT_EQ(main.count, v.number);
  EXPECT_EQ(first.first, v.number);
  const u32 hint = first.first + first.count - 1;
  EXPECT_EQ(ObjectAt(file, hint), v.H);
  for (u32 n = 1; n <= hint; ++n) {
    const XrefSection& section = n < v.number ? main : first;
    EXPECT_NE(section.offsets.at(n), 0u) << n;
  }
}

TEST(LinearizedLayout, OnePageFile) {
  ztp_test::MemoryPtr out(CreateMemoryStream(false));
  ASSERT_TRUE(WritePlan(Plan{}, out.get(), true).ok);
  const std::string file = ztp_test::StreamBytes(out.get());

  // Old numbers 1 catalog, 2 page tree, 3 destinations, 4 outlines, 5 page,
  // 6 contents. The main section takes what no page needs, in commit
  // order: the page tree, the destinations, the outline root; then L = 4,
  // the catalog, the page and its contents, and the hint stream 8.
  LinearizationValues v;
  ASSERT_TRUE(ReadLinearization(file, &v)) << file.substr(0, 300);
  EXPECT_EQ(v.number, 4u);
  EXPECT_EQ(v.L, file.size());
  EXPECT_EQ(v.O, 6u);
  EXPECT_EQ(v.N, 1u);
  EXPECT_EQ(v.P, 0u);

  const size_t firstXref = file.find("xref\r\n");
  const XrefSection first = ParseXref(file, firstXref);
  EXPECT_EQ(first.first, 4u);
  EXPECT_EQ(first.count, 5u);
  const std::string firstTrailer = file.substr(first.end, 90);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(firstTrailer, m,
                                std::regex("^\r\ntrailer<</Size 9 /Prev ([0-9]{10}) /Root 5 0 R>>"
                                           "\rstartxref\r0\r%%EOF\r")))
      << firstTrailer;
  const u64 mainXref = std::stoull(m[1]);
  EXPECT_EQ(file.compare(mainXref, 11, "xref\r\n0 4\r\n"), 0);
  EXPECT_EQ(v.T, mainXref + 9);
  EXPECT_EQ(file[v.T], '\r');
  const XrefSection main = ParseXref(file, mainXref);
  EXPECT_EQ(main.offsets.at(0), 0u);
  EXPECT_EQ(file.substr(main.end), "\r\ntrailer<</Size 4>>\rstartxref\r" + std::to_string(firstXref) +
                                       "\r%%EOF\r");

  // Every entry names its object; the first-page section follows the hint
  // stream, and /E ends it.
  for (const XrefSection* section : {&first, &main}) {
    for (const auto& [number, offset] : section->offsets) {
      if (number) {
        EXPECT_EQ(offset, ObjectAt(file, number)) << number;
      }
    }
  }
  EXPECT_EQ(v.H, first.end + firstTrailer.find("%%EOF\r") + 6);
  EXPECT_EQ(v.H, ObjectAt(file, 8));
  EXPECT_EQ(v.H + v.HL, ObjectAt(file, 5));
  EXPECT_LT(ObjectAt(file, 5), ObjectAt(file, 6));
  EXPECT_LT(ObjectAt(file, 6), ObjectAt(file, 7));
  EXPECT_EQ(v.E, ObjectAt(file, 1));
  EXPECT_NE(file.find("5 0 obj\r<</Names <</Dests 2 0 R>> /Outlines 3 0 R /Pages 1 0 R /Type /Catalog>>"),
            std::string::npos);
  EXPECT_NE(file.find("1 0 obj\r<</Count 1 /Kids [6 0 R] /Type /Pages>>"), std::string::npos);

  // The hint tables as qpdf reads them: with nothing shared, the shared
  // table names no first object and its two counts agree, and a page's
  // shared reference count still takes one bit.
  ztp_test::TempDir dir;
  const std::string path = dir.File("one.pdf");
  ztp_test::WriteFileBytes(path, file);
  EXPECT_TRUE(ztp_test::LinearizationClean(path));
  const std::string shown = RunCommand("qpdf --show-linearization " + Quote(path)).output;
  for (const char* line : {"nbits_nshared_objects: 1\n", "nbits_shared_numerator: 0\n",
                           "shared_denominator: 8\n", "first_shared_obj: 0\n", "nshared_first_page: 2\n",
                           "nshared_total: 2\n", "nbits_nobjects: 0\n", "  nobjects: 2\n",
                           "  nshared_objects: 0\n", "Outlines Hint Table\n"}) {
    EXPECT_NE(shown.find(line), std::string::npos) << line << shown;
  }
}

TEST(LinearizedLayout, DocumentWithoutPagesIsAnOrdinaryFile) {
  ztp_test::TempDir dir;
  const std::string path = dir.File("empty.pdf");
  ASSERT_TRUE(WritePlanFile(Plan{.pages = 0, .uses = {}}, path, true).ok);
  EXPECT_TRUE(ztp_test::QpdfClean(path));
  EXPECT_EQ(ztp_test::ReadFileBytes(path).find("/Linearized"), std::string::npos);
  EXPECT_NE(ztp_test::ReadFileBytes(path).find("<</Count 0 /Kids [] /Type /Pages>>"), std::string::npos);
}

// --- Readers ------------------------------------------------------------------------------------

Plan ReaderPlan(int pages, bool images, bool encrypted) {
  Plan plan{.pages = pages, .uses = {}, .images = 0, .encrypted = encrypted, .outlineItems = 2, .namedDestination = true,
            .text = true};
  if (images) {
    // Image 0 on every page, image 1 on every third later page, image 2 on
    // page 1 alone.
    plan.images = 3;
    plan.uses.resize(pages);
    for (int p = 0; p < pages; ++p) {
      plan.uses[p].push_back(0);
      if (p > 0 && p % 3 == 1) plan.uses[p].push_back(1);
      if (p == 1) plan.uses[p].push_back(2);
    }
  }
  return plan;
}

TEST(LinearizedReaders, AgreeWithThePlainBuild) {
  ztp_test::TempDir dir;
  for (int pages : {1, 2, 300}) {
    for (bool images : {false, true}) {
      for (bool encrypted : {false, true}) {
        const std::string name = std::to_string(pages) + (images ? "i" : "") + (encrypted ? "e" : "");
        SCOPED_TRACE(name);
        const Plan plan = ReaderPlan(pages, images, encrypted);
        const std::string plain = dir.File(name + "-plain.pdf");
        const std::string linear = dir.File(name + "-linear.pdf");
        ASSERT_TRUE(WritePlanFile(plan, plain, false).ok);
        ASSERT_TRUE(WritePlanFile(plan, linear, true).ok);
        const std::string password = PasswordOf(plan);
        const std::string qpdf = "qpdf" + std::string(encrypted ? " --password=user" : "");
        EXPECT_TRUE(ztp_test::QpdfClean(linear, password));
        EXPECT_TRUE(ztp_test::LinearizationClean(linear, password));

        const std::string info = RunCommand("pdfinfo" + std::string(encrypted ? " -upw user " : " ") +
                                            Quote(linear)).output;
        EXPECT_NE(info.find("Optimized:       yes"), std::string::npos) << info;
        EXPECT_NE(info.find("Pages:           " + std::to_string(pages)), std::string::npos) << info;

        // qpdf reads back the values of the linearisation dictionary.
        const std::string file = ztp_test::ReadFileBytes(linear);
        LinearizationValues v;
        ASSERT_TRUE(ReadLinearization(file, &v));
        const std::string shown = RunCommand(qpdf + " --show-linearization " + Quote(linear)).output;
        for (const auto& [key, value] : std::vector<std::pair<std::string, u64>>{
                 {"file_size", v.L}, {"first_page_object", v.O}, {"first_page_end", v.E},
                 {"npages", v.N}, {"xref_zero_offset", v.T}, {"H_offset", v.H}, {"H_length", v.HL}}) {
          EXPECT_NE(shown.find(key + ": " + std::to_string(value) + "\n"), std::string::npos) << key;
        }
        EXPECT_NE(shown.find("Page " + std::to_string(pages - 1) + ":"), std::string::npos);

        ExpectEveryNumberOnce(file);

        EXPECT_EQ(ztp_test::ObjectGraph(linear, password), ztp_test::ObjectGraph(plain, password));
        const auto plainPages = ztp_test::RenderAllPages(plain, dir.File(name + "-p"), 12, password);
        const auto linearPages = ztp_test::RenderAllPages(linear, dir.File(name + "-l"), 12, password);
        EXPECT_EQ(plainPages.size(), static_cast<size_t>(pages));
        EXPECT_TRUE(plainPages == linearPages);
      }
    }
  }
}

// --- Faults --------------------------------------------------------------------------------------

// The encryption dictionary is what a reader needs first: it is in the
// first-page section, counted by its cross-reference section and /E, in
// clear, and the first-page trailer names it.
TEST(LinearizedEncryption, DictionaryComesWithTheFirstPage) {
  ztp_test::MemoryPtr out(CreateMemoryStream(false));
  const Plan plan{.pages = 2, .uses = {{0}, {0}}, .images = 1, .encrypted = true};
  ASSERT_TRUE(WritePlan(plan, out.get(), true).ok);
  const std::string file = ztp_test::StreamBytes(out.get());
  LinearizationValues v;
  ASSERT_TRUE(ReadLinearization(file, &v));
  const XrefSection first = ParseXref(file, file.find("xref\r\n"));
  std::smatch m;
  const std::string trailer = file.substr(first.end, 200);
  ASSERT_TRUE(std::regex_search(trailer, m, std::regex(" /Encrypt ([0-9]+) 0 R /ID \\[<([0-9a-f]+)><([0-9a-f]+)>\\]>>")))
      << trailer;
  const u32 encrypt = static_cast<u32>(std::stoul(m[1]));
  EXPECT_EQ(m[2], plan.fileId);
  EXPECT_GT(encrypt, v.number);
  EXPECT_LT(encrypt, first.first + first.count);
  EXPECT_NE(first.offsets.at(encrypt), 0u);
  EXPECT_LT(first.offsets.at(encrypt), v.E);
  EXPECT_EQ(file.compare(first.offsets.at(encrypt), std::to_string(encrypt).size() + 15,
                         std::to_string(encrypt) + " 0 obj\r<</CF <<"),
            0);
  // Right after the catalog, before the first page.
  EXPECT_EQ(first.offsets.at(v.O - 1), first.offsets.at(encrypt));
}

// Objects committed in clear are measured in clear: the encryption
// dictionary's O and U strings escape differently once encrypted, so a
// size measured with encryption would shift every location after it.
TEST(LinearizedEncryption, ObjectsAreMeasuredAsTheyAreWritten) {
  Plan plan{.pages = 2, .uses = {{0}, {0}}, .images = 1, .encrypted = true};
  // The number the dictionary takes in the file, which keys its filter.
  ztp_test::MemoryPtr sample(CreateMemoryStream(false));
  ASSERT_TRUE(WritePlan(plan, sample.get(), true).ok);
  std::smatch m;
  const std::string bytes = ztp_test::StreamBytes(sample.get());
  ASSERT_TRUE(std::regex_search(bytes, m, std::regex(" /Encrypt ([0-9]+) 0 R")));
  const u32 number = static_cast<u32>(std::stoul(m[1]));

  bool differs = false;
  for (int i = 0; i < 64 && !differs; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "%032x", i * 7919);
    plan.fileId = id;
    ztp_test::MemoryPtr out(CreateMemoryStream(false));
    CVL_PDFDocumentEx_Data* doc = nullptr;
    ASSERT_TRUE(WritePlan(plan, out.get(), true, &doc).ok);
    CVL_PDFIndirectEx_Data* dictionary = FindDeferredObject(doc, doc->securityState.encryptNumber);
    ASSERT_NE(dictionary, nullptr);
    const u32 old = dictionary->number;
    dictionary->number = number;
    differs = GetCommittedObjectSize(doc, dictionary, true) != GetCommittedObjectSize(doc, dictionary, false);
    dictionary->number = old;
    ClosePdfDocument(&doc);
  }
  ASSERT_TRUE(differs) << "no identifier makes the sizes differ";
  ztp_test::TempDir dir;
  const std::string path = dir.File("measured.pdf");
  ASSERT_TRUE(WritePlanFile(plan, path, true).ok);
  EXPECT_TRUE(ztp_test::LinearizationClean(path, "user"));
}

// A reference to a number that was reserved and never written reads as null
// (as the free entry of the plain build does), never as another object.
TEST(LinearizedReferences, UnwrittenNumbersBecomeNull) {
  ztp_test::TempDir dir;
  const Plan plan{.pages = 3, .uses = {{0}, {0}, {0}}, .images = 1, .danglingReference = true};
  const std::string plain = dir.File("plain.pdf"), linear = dir.File("linear.pdf");
  ASSERT_TRUE(WritePlanFile(plan, plain, false).ok);
  ASSERT_TRUE(WritePlanFile(plan, linear, true).ok);
  EXPECT_TRUE(ztp_test::QpdfClean(linear));
  EXPECT_TRUE(ztp_test::LinearizationClean(linear));
  const std::string file = ztp_test::ReadFileBytes(linear);
  LinearizationValues v;
  ASSERT_TRUE(ReadLinearization(file, &v));
  const size_t page = ObjectAt(file, static_cast<u32>(v.O));
  EXPECT_NE(file.find("/Gone null", page), std::string::npos) << file.substr(page, 200);
  ExpectEveryNumberOnce(file);
  EXPECT_EQ(ztp_test::ObjectGraph(linear), ztp_test::ObjectGraph(plain));
}

// The linearised writer takes the offset mutex before the numbering mutex,
// as every commit does: a thread committing at the same time must not
// deadlock it.
TEST(LinearizedLocks, OffsetMutexBeforeNumberingMutex) {
  ztp_test::MemoryPtr out(CreateMemoryStream(false));
  CVL_PDFDocumentEx_Data* doc = nullptr;
  ASSERT_TRUE(WritePlan(Plan{.pages = 3, .uses = {{0}, {0}}, .images = 1}, out.get(), true, &doc).ok);
  struct PauseAll final : IVL_ProgressCallback {
    i32 ShouldPause() override { return 1; }
  } pause;
  IVL_Progress* progress = GetDocumentProgress(doc);
  while (progress->GetPercent() < 92) progress->Step(&pause);

  // The other thread holds the offset mutex, then asks for the numbering
  // mutex while the finish starts the layout.
  std::mutex m;
  std::condition_variable cv;
  bool holding = false;
  std::thread other([&] {
    std::lock_guard<std::recursive_mutex> offsets(doc->offsetMutex);
    {
      std::lock_guard<std::mutex> lock(m);
      holding = true;
    }
    cv.notify_one();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::recursive_mutex> numbers(doc->mutex);
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return holding; });
  }
  auto finished = std::async(std::launch::async, [&] { return progress->Step(nullptr); });
  if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the finish and a commit deadlocked";
    std::_Exit(1);
  }
  other.join();
  EXPECT_EQ(finished.get(), kProgressFinished);
  EXPECT_TRUE(ClosePdfDocument(&doc));
}

// A memory output whose write number n (from 0) comes back short; -1
// counts the writes and fails none.
class FailsOneWrite final : public IVL_Stream {
 public:
  explicit FailsOneWrite(i64 failing) : failing_(failing) {}
  ~FailsOneWrite() override { ReleaseStream(memory_); }
  void Release() override {}
  u64 GetSize() override { return memory_->GetSize(); }
  u32 GetMode() override { return 0; }
  u32 Read(u8* buffer, u64 position, u32 length) override { return memory_->Read(buffer, position, length); }
  u32 Write(const u8* buffer, u64 position, u32 length) override {
    if (writes_++ == failing_) length /= 2;
    return memory_->Write(buffer, position, length);
  }
  i32 Flush() override { return 1; }
  i64 writes() const { return writes_; }

 private:
  CVL_MemoryStream* memory_ = CreateMemoryStream(false);
  i64 failing_;
  i64 writes_ = 0;
};

bool WriteLinearized(IVL_Stream* out) {
  return WritePlan(Plan{.pages = 3, .uses = {{0}, {1}, {1}}, .images = 2, .outlineItems = 1}, out, true).ok;
}

Plan ChainPlan(u32 length) {
  Plan plan;
  plan.pages = 3;
  plan.chain = length;
  return plan;
}

// Values nested deeper than any file may hold are refused in the linearised
// file as in the plain one, whatever the depth; a long chain of objects is
// no value nested deep, and is written.
TEST(LinearizedFailures, DeepNestingFailsAsInThePlainFile) {
  for (bool deferred : {false, true}) {
    for (u32 depth : {kMaxPdfNesting + 1, 200000u}) {
      Plan plan;
      plan.pages = 2;
      plan.nesting = depth;
      ztp_test::MemoryPtr out(CreateMemoryStream(false));
      EXPECT_FALSE(WritePlan(plan, out.get(), deferred).ok) << depth << (deferred ? " deferred" : "");
    }
  }
  // The readers themselves give out on longer chains than this.
  ztp_test::TempDir dir;
  const std::string linear = dir.File("chain.pdf");
  ASSERT_TRUE(WritePlanFile(ChainPlan(20000), linear, true).ok);
  EXPECT_TRUE(ztp_test::QpdfClean(linear));
  EXPECT_TRUE(ztp_test::LinearizationClean(linear));
  ztp_test::MemoryPtr out(CreateMemoryStream(false));
  ASSERT_TRUE(WritePlan(ChainPlan(200000), out.get(), true).ok);
  ExpectEveryNumberOnce(ztp_test::StreamBytes(out.get()));
}

TEST(LinearizedFailures, WriteErrorsFailTheDocument) {
  ztp_test::MemoryPtr whole(CreateMemoryStream(false));
  ASSERT_TRUE(WriteLinearized(whole.get()));
  const u64 size = whole->GetSize();
  for (u64 limit = 0; limit < size; ++limit) {
    ztp_test::FailingOutput out(limit);
    EXPECT_FALSE(WriteLinearized(&out)) << "output cut at " << limit << " of " << size;
  }
  ztp_test::FailingOutput enough(size);
  EXPECT_TRUE(WriteLinearized(&enough));
  // Every single write counts, those over the placeholders and the
  // first-page section at the end too.
  FailsOneWrite counting(-1);
  ASSERT_TRUE(WriteLinearized(&counting));
  for (i64 n = 0; n < counting.writes(); ++n) {
    FailsOneWrite out(n);
    EXPECT_FALSE(WriteLinearized(&out)) << "write " << n << " of " << counting.writes() << " short";
  }
}

}  // namespace
