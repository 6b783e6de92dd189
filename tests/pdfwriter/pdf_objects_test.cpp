#include <gtest/gtest.h>

#include <algorithm>

#include "pdfwriter/pdf_objects.h"
#include "pdfwriter/pdf_serialize.h"
#include "pdfwriter/pdf_stream.h"

namespace {

std::string Text(const CVL_PDFObjectEx_Data* object) {
  PdfTextStream s;
  WritePdfValue(object, s, nullptr, 0);
  return s.text();
}

std::vector<std::string> Keys(const CVL_PDFDictionaryEx_Data* dict) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : dict->entries) keys.push_back(k);
  return keys;
}

// Counts destructions of a derived indirect object and its cleanup calls.
struct Counters {
  int released = 0, detached = 0, destroyed = 0;
};

class CountingIndirect : public CVL_PDFIndirectEx_Data {
 public:
  explicit CountingIndirect(Counters* c) : c_(c) {}
  ~CountingIndirect() override { ++c_->destroyed; }
  void ReleaseContent() override { ++c_->released; }
  void Detach() override { ++c_->detached; }

 private:
  Counters* c_;
};

TEST(PdfObjects, DictionaryKeysComeOutInByteOrder) {
  CVL_PDFDictionaryEx_Data* d = nullptr;
  SetDictionaryName(&d, "Type", "Page");
  SetDictionaryInteger(&d, "Contents", 5);
  SetDictionaryInteger(&d, "Con", 1);
  SetDictionaryInteger(&d, "\xE4", 1);
  SetDictionaryInteger(&d, "Z", 1);
  SetDictionaryInteger(&d, "a", 1);
  EXPECT_EQ(Keys(d), (std::vector<std::string>{"Con", "Contents", "Type", "Z", "a", "\xE4"}));
  ReleasePdfObjectHandle(&d);
  EXPECT_EQ(d, nullptr);
}

TEST(PdfObjects, SettersChangeValuesInPlaceOrReplaceThem) {
  CVL_PDFDictionaryEx_Data* d = nullptr;
  SetDictionaryReal(&d, "N", 2.5f);
  CVL_PDFObjectEx_Data* number = FindDictionaryItem(d, "N");
  SetDictionaryInteger(&d, "N", 7);
  EXPECT_EQ(FindDictionaryItem(d, "N"), number);  // same object, now an integer
  EXPECT_FALSE(static_cast<CVL_PDFNumberEx_Data*>(number)->isReal());
  EXPECT_EQ(Text(number), "7");
  SetDictionaryName(&d, "N", "Name");  // another kind: replaced
  EXPECT_EQ(FindDictionaryItem(d, "N")->kind, kPdfName);
  SetDictionaryBoolean(&d, "B", true);
  CVL_PDFObjectEx_Data* boolean = FindDictionaryItem(d, "B");
  SetDictionaryBoolean(&d, "B", false);
  EXPECT_EQ(FindDictionaryItem(d, "B"), boolean);
  EXPECT_EQ(Text(boolean), "false");

  // Setting the value that already stands under a key keeps it alive.
  CVL_PDFObjectEx_Data* name = FindDictionaryItem(d, "N");
  EXPECT_TRUE(SetDictionaryItem(&d, "N", name));
  EXPECT_EQ(Text(FindDictionaryItem(d, "N")), "/Name");

  EXPECT_FALSE(SetDictionaryItem(&d, "X", nullptr));
  EXPECT_FALSE(HasDictionaryKey(d, "X"));
  EXPECT_TRUE(RemoveDictionaryItem(d, "B"));
  EXPECT_FALSE(RemoveDictionaryItem(d, "B"));
  ReleasePdfObjectHandle(&d);
}

TEST(PdfObjects, IntegerQueries) {
  CVL_PDFDictionaryEx_Data* d = nullptr;
  SetDictionaryReal(&d, "half", 2.5f);
  SetDictionaryReal(&d, "minusHalf", -2.5f);
  SetDictionaryReal(&d, "huge", 1e30f);
  SetDictionaryBoolean(&d, "yes", true);
  SetDictionaryString(&d, "s", "12", false);
  SetDictionaryInteger64(&d, "big", 5000000000LL);
  struct Case {
    const char* key;
    i32 expected;
  } cases[] = {{"half", 3}, {"minusHalf", -3}, {"huge", INT32_MAX}, {"yes", 1},
               {"s", 0},    {"missing", 42}, {"big", INT32_MAX}};
  for (const Case& c : cases) EXPECT_EQ(GetDictionaryInteger(d, c.key, 42), c.expected) << c.key;
  EXPECT_EQ(GetDictionaryInteger64(d, "big", 0), 5000000000LL);
  EXPECT_EQ(GetDictionaryInteger(nullptr, "x", 9), 9);

  std::string text;
  GetDictionaryString(d, &text, "s", "fallback");
  EXPECT_EQ(text, "12");
  GetDictionaryString(d, &text, "none", "fallback");
  EXPECT_EQ(text, "fallback");
  GetDictionaryString(d, &text, "half", "fallback");
  EXPECT_EQ(text, "");

  CVL_PDFDictionaryEx_Data* sub = nullptr;
  SetDictionaryItem(&d, "Sub", new CVL_PDFDictionaryEx_Data);
  SetDictionaryReference(&d, "Ref", 12, nullptr, 0);
  CVL_PDFDictionaryEx_Data* found = nullptr;
  GetSubDictionary(d, &found, "Sub");
  EXPECT_NE(found, nullptr);
  GetSubDictionary(d, &found, "Ref");
  EXPECT_EQ(found, nullptr);
  CVL_PDFReferenceEx_Data* ref = nullptr;
  GetDictionaryReference(d, &ref, "Ref");
  EXPECT_EQ(GetReferenceNumber(ref), 12u);
  EXPECT_EQ(GetReferenceNumber(nullptr), 0u);
  ReleasePdfObjectHandle(&sub);
  ReleasePdfObjectHandle(&d);
}

TEST(PdfObjects, StringsAndNames) {
  CVL_PDFStringEx_Data* s = nullptr;
  ASSERT_TRUE(AssignPdfString(&s, kPdfString, StringRef("a\0b", 3), false));
  EXPECT_EQ(s->length, 3u);
  std::string text;
  GetPdfStringText(s, &text);
  EXPECT_EQ(text, "a");  // up to the first zero byte
  ASSERT_TRUE(AssignPdfString(&s, kPdfString, "ff", true));
  EXPECT_EQ(s->encoding(), kPdfStringHex);
  EXPECT_EQ(Text(s), "<6666>");
  ASSERT_TRUE(AssignPdfWideString(&s, kPdfString, u"\u4E2D"));
  GetPdfStringText(s, &text);
  EXPECT_EQ(text, "");
  EXPECT_EQ(static_cast<const char16_t*>(s->buffer)[1], u'\0');
  ReleasePdfObjectHandle(&s);
  EXPECT_FALSE(AssignPdfString(&s, kPdfArray, "x", false));
  EXPECT_EQ(s, nullptr);
}

TEST(PdfObjects, ArraysMatricesAndRects) {
  CVL_PDFArrayEx_Data* a = nullptr;
  EXPECT_FALSE(AppendArrayItem(&a, nullptr));
  EXPECT_EQ(a, nullptr);  // not created for a null item
  AppendArrayInteger(&a, 1);
  AppendArrayReal(&a, 0.5f);
  AppendArrayBoolean(&a, false);
  AppendArrayName(&a, "N");
  AppendArrayReference(&a, 3, nullptr, 0);
  AppendArrayWideName(&a, u"x)y");
  EXPECT_EQ(Text(a), "[1 0.5 false /N 3 0 R (x\\)y)]");
  const float m[6] = {1, 0, 0, -1, 0, 792};
  AssignMatrixArray(&a, m);
  EXPECT_EQ(Text(a), "[1 0 0 -1 0 792]");
  const float r[4] = {10, 20, 612, 792};
  AssignRectArray(&a, r);
  EXPECT_EQ(Text(a), "[10 20 622 812]");
  ReleasePdfObjectHandle(&a);
}

TEST(PdfObjects, StreamDataSources) {
  CVL_MemoryStream* source = CreateMemoryStream(false);
  u8 bytes[100] = {};
  source->Write(bytes, 0, 100);

  CVL_PDFStreamEx_Data* s = nullptr;
  EXPECT_FALSE(SetStreamDataRange(&s, nullptr, 0, 1, false));
  EXPECT_FALSE(SetStreamDataRange(&s, source, 100, 0, false));  // offset at the size
  EXPECT_FALSE(SetStreamDataRange(&s, source, 50, 51, false));  // one byte beyond
  EXPECT_FALSE(SetStreamDataRange(&s, source, 1, UINT64_MAX, false));
  ASSERT_TRUE(SetStreamDataRange(&s, source, 50, 50, true));  // owned from here
  EXPECT_EQ(GetDictionaryInteger(s->dictionary, "Length", 0), 50);
  // Setting the same owned source again keeps it alive.
  ASSERT_TRUE(SetStreamDataRange(&s, source, 0, 100, true));
  EXPECT_EQ(source->GetSize(), 100u);

  EXPECT_FALSE(SetStreamDataBuffer(&s, nullptr, 0, 1, false));
  EXPECT_FALSE(SetStreamDataBuffer(&s, bytes, 0, 0, false));
  ASSERT_TRUE(SetStreamDataBuffer(&s, bytes, 10, 20, false));  // the owned source is released
  EXPECT_EQ(s->source(), kPdfStreamFromBuffer);
  EXPECT_EQ(GetDictionaryInteger(s->dictionary, "Length", 0), 20);

  const u8 data[] = "0123456789";
  ASSERT_TRUE(SetStreamDataCopy(&s, data, 2, 5));
  EXPECT_NE(s->buffer, data + 2);
  EXPECT_EQ(0, std::memcmp(s->buffer, "23456", 5));
  EXPECT_EQ(s->ownsData, 1u);  // the copy is freed with the stream

  ASSERT_TRUE(ResetPdfStream(&s));
  EXPECT_EQ(s->dataLength, 0u);
  ReleasePdfObjectHandle(&s);

  // A stream whose length needs more than 32 bits keeps it exact.
  CVL_PDFDictionaryEx_Data* d = nullptr;
  SetDictionaryInteger64(&d, "Length", (1LL << 32) + 5);
  EXPECT_EQ(Text(d), "<</Length 4294967301>>");
  ReleasePdfObjectHandle(&d);
}

TEST(PdfObjects, ReleasingAContainerReleasesIndirectObjectsThroughTheirCleanup) {
  Counters counters;
  CVL_PDFArrayEx_Data* a = nullptr;
  auto* indirect = new CountingIndirect(&counters);
  CVL_PDFDictionaryEx_Data* value = nullptr;
  SetDictionaryBoolean(&value, "K", true);
  indirect->value = value;
  AppendArrayItem(&a, indirect);
  CVL_PDFDictionaryEx_Data* d = nullptr;
  SetDictionaryItem(&d, "A", a);
  SetDictionaryItem(&d, "I", new CountingIndirect(&counters));
  ReleasePdfObjectHandle(&d);
  EXPECT_EQ(counters.destroyed, 2);
  EXPECT_EQ(counters.released, 2);
  EXPECT_EQ(counters.detached, 2);
}

TEST(PdfObjects, IndirectObjectReleaseRespectsDeferredOutput) {
  Counters counters;
  CVL_PDFIndirectListEx_Data document;
  auto* object = new CountingIndirect(&counters);
  object->document = &document;
  object->value = new CVL_PDFDictionaryEx_Data;

  DropIndirectValue(object);
  EXPECT_EQ(object->value, nullptr);
  EXPECT_EQ(counters.released, 1);
  EXPECT_EQ(counters.detached, 0);

  document.deferredOutput = 1;
  CVL_PDFIndirectEx_Data* handle = object;
  ReleaseIndirectObject(&handle);
  EXPECT_EQ(handle, object);  // the document keeps it for later
  EXPECT_EQ(counters.destroyed, 0);

  document.deferredOutput = 0;
  ReleaseIndirectObject(&handle);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(counters.destroyed, 1);
  EXPECT_EQ(counters.detached, 1);
}

TEST(PdfObjects, ReferenceWalks) {
  // 10 -> {20, 30 in an array}, 20 -> 10 (a cycle), 30 -> nothing.
  auto ref = [](u32 n) {
    auto* r = new CVL_PDFReferenceEx_Data;
    r->number = n;
    return r;
  };
  CVL_PDFDictionaryEx_Data* d10 = nullptr;
  SetDictionaryItem(&d10, "A", ref(20));
  CVL_PDFArrayEx_Data* arr = nullptr;
  AppendArrayItem(&arr, ref(30));
  AppendArrayItem(&arr, ref(20));
  SetDictionaryItem(&d10, "B", arr);
  CVL_PDFDictionaryEx_Data* d20 = nullptr;
  SetDictionaryItem(&d20, "Back", ref(10));
  CVL_PDFIndirectEx_Data *o10, *o20;
  NewIndirectObject(&o10, 10, d10, nullptr);
  NewIndirectObject(&o20, 20, d20, nullptr);
  PdfObjectMap objects = {{10, o10}, {20, o20}};

  std::vector<u32> reachable;
  o10->CollectReachable(&objects, &reachable);
  std::sort(reachable.begin(), reachable.end());
  EXPECT_EQ(reachable, (std::vector<u32>{10, 20, 30}));

  std::vector<u32> direct;
  d10->CollectDirectReferences(&direct);  // through dictionaries only: not the array's
  EXPECT_EQ(direct, (std::vector<u32>{20}));
  std::vector<u32> all;
  o10->CollectReferences(&all);
  EXPECT_EQ(all, (std::vector<u32>{20, 30}));

  RenumberObject(o10, 20, 21);
  RenumberObject(o10, 20, 22);  // a renumbered reference is not renumbered again
  EXPECT_EQ(Text(d10), "<</A 21 0 R /B [30 0 R 21 0 R]>>");
  ReleaseIndirectObject(&o10);
  ReleaseIndirectObject(&o20);
}

TEST(PdfObjects, NumbersAndOffsets) {
  CVL_PDFIndirectListEx_Data doc;
  EXPECT_EQ(ReserveObjectNumbers(&doc, 0), 0u);
  EXPECT_EQ(doc.nextNumber, 1u);
  EXPECT_EQ(ReserveObjectNumbers(&doc, 2), 1u);
  EXPECT_EQ(ReserveObjectNumbers(&doc, 1), 3u);
  EXPECT_EQ(doc.offsets.size(), 100u);

  EXPECT_TRUE(SetXrefOffset(&doc, 250, 1234));
  EXPECT_EQ(doc.offsets.size(), 300u);
  EXPECT_GE(doc.nextNumber, 251u);
  EXPECT_EQ(GetXrefOffset(&doc, 250), 1234u);
  EXPECT_EQ(GetXrefOffset(&doc, 100000), 0u);

  // Numbers beyond what a file may hold are refused, not allocated.
  EXPECT_FALSE(SetXrefOffset(&doc, 0xFFFFFFFFu, 1));
  EXPECT_FALSE(SetXrefOffset(&doc, 0, 1));
  EXPECT_EQ(ReserveObjectNumbers(&doc, 0xFFFFFFF0u), 0u);
  EXPECT_EQ(ReserveObjectNumbers(nullptr, 1), 0u);

  RecordObjectReference(&doc, 5, 6);
  EXPECT_TRUE(doc.referrers.empty());  // only while deferring
  doc.deferredOutput = 1;
  CVL_PDFArrayEx_Data* a = nullptr;
  AppendArrayReference(&a, 6, &doc, 5);
  EXPECT_EQ(doc.referrers[6], (std::set<u32>{5}));
  ReleasePdfObjectHandle(&a);
}

TEST(PdfObjects, NullHandlesGiveFallbacks) {
  EXPECT_EQ(FindDictionaryItem(nullptr, "K"), nullptr);
  EXPECT_FALSE(HasDictionaryKey(nullptr, "K"));
  EXPECT_EQ(GetObjectNumber(nullptr), 0u);
  CVL_PDFDictionaryEx_Data* out = reinterpret_cast<CVL_PDFDictionaryEx_Data*>(1);
  GetObjectDictionary(nullptr, &out);
  EXPECT_EQ(out, nullptr);
  CVL_PDFObjectEx_Data* none = nullptr;
  ReleasePdfObject(&none);
  ReleasePdfObject(nullptr);
  ClearIndirectObject(nullptr);
  DropIndirectValue(nullptr);
  RenumberObject(nullptr, 1, 2);
  std::string text = "x";
  GetPdfStringText(nullptr, &text);
  EXPECT_EQ(text, "");
}

}  // namespace
