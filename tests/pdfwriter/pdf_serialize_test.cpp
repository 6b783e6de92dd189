#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "pdfwriter/pdf_crypt.h"
#include "pdfwriter/pdf_crypt_filter.h"
#include "pdfwriter/pdf_document.h"
#include "pdfwriter/pdf_serialize.h"
#include "pdfwriter/pdf_stream.h"
#include "tests/support/pdf_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_streams.h"
#include "ztp_platform_paths.h"

namespace {

CVL_PDFIndirectEx_Data* Indirect(u32 number, CVL_PDFObjectEx_Data* value) {
  CVL_PDFIndirectEx_Data* o = nullptr;
  NewIndirectObject(&o, number, value, nullptr);
  return o;
}

// Writes an object to a fresh memory stream; checks the count against the
// bytes and the measured size.
std::string Serialize(CVL_PDFIndirectEx_Data* object, IVL_Crypt* crypt = nullptr) {
  ztp_test::MemoryPtr out(CreateMemoryStream(false));
  u64 measured = MeasureIndirectObject(object, crypt);
  bool complete = true;
  u64 written = WriteIndirectObject(object, out.get(), 0, crypt, &complete);
  EXPECT_TRUE(complete);
  EXPECT_EQ(written, out->GetSize());
  EXPECT_EQ(measured, written);
  return ztp_test::StreamBytes(out.get());
}

// A source that logs the reads it serves, and may run dry early.
class LoggingSource final : public IVL_Stream {
 public:
  LoggingSource(u64 size, u64 dryAfter) : size_(size), dryAfter_(dryAfter) {}
  u64 GetSize() override { return size_; }
  u32 GetMode() override { return 0; }
  u32 Read(u8* buffer, u64 position, u32 length) override {
    reads.push_back(length);
    if (position >= dryAfter_) return 0;
    for (u32 i = 0; i < length; ++i) buffer[i] = static_cast<u8>(position + i);
    return length;
  }
  u32 Write(const u8*, u64, u32) override { return 0; }
  i32 Flush() override { return 1; }
  std::vector<u32> reads;

 private:
  u64 size_, dryAfter_;
};

// XORs with 0x5A, frames the data with "<" and ">" and so lengthens it by 2.
class FramingCrypt final : public IVL_Crypt {
 public:
  void Release() override {}
  void* BeginCrypt(std::string* prefix) override {
    *prefix = "<";
    return this;
  }
  u32 CryptInPlace(void*, u8* bytes, u32 length) override {
    for (u32 i = 0; i < length; ++i) bytes[i] ^= 0x5A;
    return length;
  }
  void EndCrypt(void*, std::string* suffix) override { *suffix = ">"; }
  u32 GetCryptedLength(u32 length) override { return length + 2; }
  u32 CryptString(const std::string& in, std::string* out) override {
    *out = in;
    for (char& c : *out) c = static_cast<char>(c ^ 0x5A);
    return static_cast<u32>(out->size());
  }
  u32 CryptBuffer(const u8*, u32, u8*) override { return 0; }
  u32 CryptBufferToStream(const u8* data, u32 length, IVL_Stream* out) override {
    std::string framed = "<" + std::string(reinterpret_cast<const char*>(data), length) + ">";
    for (u32 i = 1; i <= length; ++i) framed[i] = static_cast<char>(framed[i] ^ 0x5A);
    return out->Write(reinterpret_cast<const u8*>(framed.data()), out->GetSize(),
                      static_cast<u32>(framed.size()));
  }
  u32 CryptStreamToStream(IVL_Stream*, IVL_Stream*) override { return 0; }
};

TEST(PdfSerialize, IndirectObjectsByteExact) {
  auto* number = new CVL_PDFNumberEx_Data;
  number->SetInteger(5);
  CVL_PDFIndirectEx_Data* seven = Indirect(7, number);
  EXPECT_EQ(Serialize(seven), "7 0 obj\r5\rendobj\r");
  ReleaseIndirectObject(&seven);

  CVL_PDFIndirectEx_Data* empty = Indirect(3, nullptr);
  EXPECT_EQ(Serialize(empty), "3 0 obj\r\rendobj\r");
  ReleaseIndirectObject(&empty);

  CVL_PDFDictionaryEx_Data* page = nullptr;
  SetDictionaryName(&page, "Type", "Page");
  const float box[4] = {0, 0, 612, 792};
  SetDictionaryRect(&page, "MediaBox", box);
  SetDictionaryReference(&page, "Contents", 5, nullptr, 0);
  CVL_PDFIndirectEx_Data* pageObject = Indirect(4, page);
  EXPECT_EQ(Serialize(pageObject),
            "4 0 obj\r<</Contents 5 0 R /MediaBox [0 0 612 792] /Type /Page>>\rendobj\r");
  ReleaseIndirectObject(&pageObject);
}

TEST(PdfSerialize, ValueForms) {
  struct Case {
    std::function<CVL_PDFObjectEx_Data*()> make;
    std::string text;
  } cases[] = {
      {[] {
         CVL_PDFDictionaryEx_Data* d = nullptr;
         SetDictionaryName(&d, "Type", "X");
         SetDictionaryInteger(&d, "Length", 1);
         SetDictionaryName(&d, "Filter", "FlateDecode");
         return d;
       },
       "<</Filter /FlateDecode /Length 1 /Type /X>>"},
      {[] {
         CVL_PDFDictionaryEx_Data* d = nullptr;
         SetDictionaryItem(&d, "I", Indirect(9, nullptr));
         auto* s = new CVL_PDFStreamEx_Data;
         SetDictionaryItem(&d, "S", s);
         return d;
       },
       "<</I null /S null>>"},
      {[] {
         CVL_PDFArrayEx_Data* a = nullptr;
         AppendArrayInteger(&a, 1);
         AppendArrayItem(&a, Indirect(9, nullptr));
         AppendArrayInteger(&a, 2);
         return a;
       },
       "[1 2]"},
      {[] {
         CVL_PDFStringEx_Data* n = nullptr;
         AssignPdfWideString(&n, kPdfName, u"a)b\u4E2D");
         return n;
       },
       std::string("(\xFE\xFF\x00\x61\x00\\)\x00\x62\x4E\x2D)", 13)},
      {[] {
         CVL_PDFStringEx_Data* n = nullptr;
         AssignPdfString(&n, kPdfName, "A B", false);
         return n;
       },
       "/A#20B"},
      {[] {
         CVL_PDFStringEx_Data* s = nullptr;
         AssignPdfString(&s, kPdfString, "(x)", false);
         return s;
       },
       "(\\(x\\))"},
      {[] { return new CVL_PDFDictionaryEx_Data; }, "<<>>"},
      {[] { return new CVL_PDFArrayEx_Data; }, "[]"},
  };
  for (const Case& c : cases) {
    CVL_PDFObjectEx_Data* object = c.make();
    PdfTextStream s;
    u32 count = WritePdfValue(object, s, nullptr, -1);
    EXPECT_EQ(s.text(), " " + c.text);
    EXPECT_EQ(count, s.size());
    ReleasePdfObject(&object);
  }
  PdfTextStream s;
  EXPECT_EQ(WritePdfNull(s, 1), 5u);
  EXPECT_EQ(s.text(), "null ");
}

TEST(PdfSerialize, StreamFraming) {
  // A stream always says its length, also without data or a dictionary.
  CVL_PDFStreamEx_Data* bare = new CVL_PDFStreamEx_Data;
  CVL_PDFIndirectEx_Data* o = Indirect(2, bare);
  EXPECT_EQ(Serialize(o), "2 0 obj\r<</Length 0>>\r\nstream\r\n\r\nendstream\rendobj\r");
  ReleaseIndirectObject(&o);
  CVL_PDFStreamEx_Data* empty = nullptr;
  NewPdfStream(&empty);
  SetDictionaryInteger(&empty->dictionary, "Length", 99);  // a stale length is corrected
  o = Indirect(3, empty);
  EXPECT_EQ(Serialize(o), "3 0 obj\r<</Length 0>>\r\nstream\r\n\r\nendstream\rendobj\r");
  ReleaseIndirectObject(&o);

  CVL_PDFStreamEx_Data* s = nullptr;
  NewPdfStream(&s);
  const u8 data[] = "q\rQ\r";
  SetStreamDataCopy(&s, data, 0, 4);
  o = Indirect(6, s);
  EXPECT_EQ(Serialize(o), "6 0 obj\r<</Length 4>>\r\nstream\r\nq\rQ\r\r\nendstream\rendobj\r");
  ReleaseIndirectObject(&o);
}

TEST(PdfSerialize, FileDataIsCopiedInPiecesOf4096) {
  LoggingSource source(10000, UINT64_MAX);
  CVL_PDFStreamEx_Data* s = nullptr;
  ASSERT_TRUE(SetStreamDataRange(&s, &source, 0, 10000, false));
  ztp_test::MemoryPtr out(CreateMemoryStream(false));
  bool complete = true;
  SerializeStreamObject(s, out.get(), 0, nullptr, &complete);
  EXPECT_TRUE(complete);
  EXPECT_EQ(source.reads, (std::vector<u32>{4096, 4096, 1808}));
  ReleasePdfObjectHandle(&s);
}

// A stream written on its own comes out whole and in order, after whatever
// the output already holds, for data read from a stream or held in memory,
// smaller or larger than the copy buffer.
TEST(PdfSerialize, StreamWrittenDirectlyIsWholeAndInOrder) {
  const std::string before = "%before\r";
  for (u32 size : {3u, 10000u}) {
    LoggingSource source(size, UINT64_MAX);
    std::vector<u8> data(size);
    source.Read(data.data(), 0, size);
    const std::string dataBytes(data.begin(), data.end());
    for (bool fromStream : {true, false}) {
      SCOPED_TRACE(testing::Message() << size << (fromStream ? " from a stream" : " in memory"));
      CVL_PDFStreamEx_Data* s = nullptr;
      if (fromStream) {
        ASSERT_TRUE(SetStreamDataRange(&s, &source, 0, size, false));
      } else {
        SetStreamDataBuffer(&s, data.data(), 0, size, false);
      }
      ztp_test::MemoryPtr out(CreateMemoryStream(false));
      out->Write(reinterpret_cast<const u8*>(before.data()), 0, static_cast<u32>(before.size()));
      bool complete = true;
      u64 written = SerializeStreamObject(s, out.get(), before.size(), nullptr, &complete);
      EXPECT_TRUE(complete);
      const std::string expected = "<</Length " + std::to_string(size) + ">>\r\nstream\r\n" +
                                   dataBytes + "\r\nendstream";
      EXPECT_EQ(written, expected.size());
      EXPECT_EQ(written, MeasureStreamObject(s, nullptr));
      EXPECT_TRUE(ztp_test::StreamBytes(out.get()) == before + expected);
      ReleasePdfObjectHandle(&s);
    }
  }
}

TEST(PdfSerialize, MeasuredSizeEqualsBytesWrittenAcrossBufferEdges) {
  ztp_test::TempDir dir;
  std::u16string path = ztp_platform::Utf8ToWide(dir.File("data.bin"));
  for (u32 size : {1u, 4095u, 4096u, 4097u, 8192u, 8193u, 10000u, 70000u}) {
    std::vector<u8> data(size);
    for (u32 i = 0; i < size; ++i) data[i] = static_cast<u8>(i * 31);
    IVL_Stream* sources[2] = {OpenFileStreamW(path, 3), CreateMemoryStream(false)};
    for (IVL_Stream* source : sources) {
      ASSERT_TRUE(source);
      // Written in odd pieces so block edges fall mid-piece.
      for (u32 at = 0; at < size; at += 1000) {
        source->Write(data.data() + at, at, std::min(1000u, size - at));
      }
      for (u32 offset : {0u, size / 3}) {
        CVL_PDFStreamEx_Data* s = nullptr;
        ASSERT_TRUE(SetStreamDataRange(&s, source, offset, size - offset, false));
        SetDictionaryName(&s->dictionary, "Filter", "FlateDecode");
        CVL_PDFIndirectEx_Data* o = Indirect(12, s);
        std::string bytes = Serialize(o);
        std::string expectedData(reinterpret_cast<const char*>(data.data()) + offset, size - offset);
        EXPECT_NE(bytes.find("stream\r\n" + expectedData + "\r\nendstream"), std::string::npos);
        FramingCrypt crypt;
        std::string crypted = Serialize(o, &crypt);
        EXPECT_NE(crypted.find("/Length " + std::to_string(size - offset + 2)), std::string::npos);
        ReleaseIndirectObject(&o);
      }
      ReleaseStream(source);
    }
  }
}

TEST(PdfSerialize, EncryptedStringsAndBufferStreams) {
  FramingCrypt crypt;
  CVL_PDFDictionaryEx_Data* d = nullptr;
  SetDictionaryString(&d, "S", "AB", false);
  SetDictionaryString(&d, "H", "AB", true);
  SetDictionaryName(&d, "N", "AB");
  CVL_PDFIndirectEx_Data* o = Indirect(1, d);
  // 'A' ^ 0x5A = 0x1B, 'B' ^ 0x5A = 0x18; names stay as they are.
  EXPECT_EQ(Serialize(o, &crypt), "1 0 obj\r<</H <1B18> /N /AB /S (\x1B\x18)>>\rendobj\r");
  ReleaseIndirectObject(&o);

  CVL_PDFStreamEx_Data* s = nullptr;
  const u8 data[] = "xyz";
  SetStreamDataBuffer(&s, data, 0, 3, false);
  o = Indirect(2, s);
  ztp_test::MemoryPtr out(CreateMemoryStream(false));
  bool complete = true;
  u64 written = WriteIndirectObject(o, out.get(), 0, &crypt, &complete);
  EXPECT_TRUE(complete);
  EXPECT_EQ(written, out->GetSize());
  EXPECT_NE(ztp_test::StreamBytes(out.get()).find("/Length 5>>"), std::string::npos);
  ReleaseIndirectObject(&o);
}

TEST(PdfSerialize, EveryKindOfStreamMeasuresAsWrittenAndIsWrittenAtItsPosition) {
  ztp_test::MemoryPtr source(CreateMemoryStream(false));
  std::vector<u8> data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 13 + 1);
  source->Write(data.data(), 0, static_cast<u32>(data.size()));
  struct Kind {
    const char* name;
    std::function<CVL_PDFStreamEx_Data*()> make;
  };
  const Kind kinds[] = {
      {"no data", [] {
         CVL_PDFStreamEx_Data* s = nullptr;
         NewPdfStream(&s);
         return s;
       }},
      {"no dictionary", [&] {
         auto* s = new CVL_PDFStreamEx_Data;
         s->aux = kPdfStreamFromBuffer;
         s->buffer = data.data();
         s->dataLength = 100;
         return s;
       }},
      {"buffer", [&] {
         CVL_PDFStreamEx_Data* s = nullptr;
         SetStreamDataBuffer(&s, data.data(), 7, 4500, false);
         SetDictionaryString(&s->dictionary, "Note", "a string", false);
         return s;
       }},
      {"empty buffer", [&] {
         CVL_PDFStreamEx_Data* s = nullptr;
         SetStreamDataBuffer(&s, data.data(), 0, 0, false);
         return s;
       }},
      {"source range", [&] {
         CVL_PDFStreamEx_Data* s = nullptr;
         SetStreamDataRange(&s, source.get(), 3, 4997, false);
         return s;
       }},
  };
  CVL_PDFCryptFilter* rc4 = new CVL_PDFCryptFilter;
  rc4->SetKey("0123456789abcdef");
  FramingCrypt framing;
  IVL_Crypt* filters[] = {nullptr, rc4, &framing};
  const std::string before(100, '#');
  for (const Kind& kind : kinds) {
    for (IVL_Crypt* crypt : filters) {
      CVL_PDFIndirectEx_Data* o = Indirect(9, kind.make());
      const std::string alone = Serialize(o, crypt);  // also checks measured == written at 0
      ztp_test::MemoryPtr out(CreateMemoryStream(false));
      out->Write(reinterpret_cast<const u8*>(before.data()), 0, 100);
      bool complete = true;
      const u64 written = WriteIndirectObject(o, out.get(), 10, crypt, &complete);
      EXPECT_TRUE(complete) << kind.name;
      EXPECT_EQ(written, alone.size()) << kind.name;
      EXPECT_EQ(written, MeasureIndirectObject(o, crypt)) << kind.name;
      std::string expected = before.substr(0, 10) + alone;
      if (expected.size() < before.size()) expected += before.substr(expected.size());
      // Compared whole, without printing kilobytes of cipher text.
      EXPECT_TRUE(ztp_test::StreamBytes(out.get()) == expected) << kind.name;
      ReleaseIndirectObject(&o);
    }
  }
  rc4->Release();
}

TEST(PdfSerialize, ShortSourceIsAFailureNotAShortStream) {
  LoggingSource source(10000, 5000);  // gives out after 5000 bytes
  CVL_PDFStreamEx_Data* s = nullptr;
  ASSERT_TRUE(SetStreamDataRange(&s, &source, 0, 10000, false));
  CVL_PDFIndirectEx_Data* o = Indirect(3, s);
  ztp_test::MemoryPtr out(CreateMemoryStream(false));
  bool complete = true;
  WriteIndirectObject(o, out.get(), 0, nullptr, &complete);
  EXPECT_FALSE(complete);
  ReleaseIndirectObject(&o);
}

TEST(PdfSerialize, RefusedWritesAreAFailureForEveryCutOff) {
  CVL_PDFStreamEx_Data* s = nullptr;
  std::vector<u8> data(6000, 'd');
  SetStreamDataCopy(&s, data.data(), 0, 6000);
  CVL_PDFIndirectEx_Data* o = Indirect(8, s);
  const u64 size = MeasureIndirectObject(o, nullptr);
  for (u64 limit = 0; limit < size; limit += (limit < 40 || limit > size - 40) ? 1 : 97) {
    ztp_test::FailingOutput out(limit);
    bool complete = true;
    u64 written = WriteIndirectObject(o, &out, 0, nullptr, &complete);
    EXPECT_FALSE(complete) << limit;
    EXPECT_EQ(written, limit);
  }
  ztp_test::FailingOutput enough(size);
  bool complete = true;
  EXPECT_EQ(WriteIndirectObject(o, &enough, 0, nullptr, &complete), size);
  EXPECT_TRUE(complete);
  ReleaseIndirectObject(&o);

  bool nothing = true;
  EXPECT_EQ(WriteIndirectObject(nullptr, &enough, 0, nullptr, &nothing), 0u);
  EXPECT_FALSE(nothing);
  EXPECT_EQ(GetIndirectObjectSize(nullptr, nullptr), 0u);
}

TEST(PdfSerialize, PrepareForWriteRunsOnlyForDocumentObjectsAndNotWhenMeasuring) {
  struct Preparing : CVL_PDFIndirectEx_Data {
    int prepared = 0;
    void PrepareForWrite() override { ++prepared; }
  };
  CVL_PDFIndirectListEx_Data doc;
  auto* o = new Preparing;
  o->number = 1;
  ztp_test::MemoryPtr out(CreateMemoryStream(false));
  WriteIndirectObject(o, out.get(), 0, nullptr);
  EXPECT_EQ(o->prepared, 0);  // no owning document
  o->document = &doc;
  MeasureIndirectObject(o, nullptr);
  EXPECT_EQ(o->prepared, 0);
  WriteIndirectObject(o, out.get(), 0, nullptr);
  EXPECT_EQ(o->prepared, 1);
  doc.deferredOutput = 1;
  WriteIndirectObject(o, out.get(), 0, nullptr);
  EXPECT_EQ(o->prepared, 1);
  doc.deferredOutput = 0;
  CVL_PDFIndirectEx_Data* handle = o;
  ReleaseIndirectObject(&handle);
}

// Keys and names holding every kind of byte a name must escape, and reals
// beyond the 32-bit integers, as a reader gets them back from the file.
TEST(PdfSerialize, KeysNamesAndRealsSurviveAReader) {
  const std::vector<std::string> keys = {"",    "A B", "a/b",         "(x", "100%", "#",
                                         "<>",  "[]{}", "x\x0By",      "\x7F", "tab\t", "\xC3\xA9"};
  const std::vector<std::string> names = {"x\x0By", "a#b", "\x01", "sp ace", "\xE2\x82\xAC", "/"};
  const std::vector<float> reals = {3e9f, -2147483648.0f, -1e20f, 3.4e38f};

  CVL_PDFDictionaryEx_Data* dict = nullptr;
  for (size_t i = 0; i < keys.size(); ++i) SetDictionaryInteger(&dict, keys[i], static_cast<i32>(i));
  CVL_PDFArrayEx_Data* nameArray = nullptr;
  for (const std::string& name : names) AppendArrayName(&nameArray, name);
  SetDictionaryItem(&dict, "Names", nameArray);
  CVL_PDFArrayEx_Data* realArray = nullptr;
  for (float real : reals) AppendArrayReal(&realArray, real);
  SetDictionaryItem(&dict, "Reals", realArray);

  ztp_test::TempDir dir;
  const std::string path = dir.File("values.pdf");
  CVL_Stream* file = OpenFileStreamA(path, kStreamModeCreate);
  CVL_PDFDocumentEx_Data* doc = nullptr;
  ASSERT_TRUE(CreatePdfDocument(&doc, 0, file, nullptr, nullptr, 72, 0));
  CVL_PDFIndirectEx_Data* object = nullptr;
  NewIndirectObject(&object, ReserveObjectNumbers(doc, 1), dict, doc);
  const u32 number = object->number;
  ASSERT_TRUE(CommitObject(doc, object, true));
  ReleaseIndirectObject(&object);
  ASSERT_EQ(GetDocumentProgress(doc)->Step(nullptr), kProgressFinished);
  ASSERT_TRUE(ClosePdfDocument(&doc));
  ReleaseStream(file);

  EXPECT_TRUE(ztp_test::QpdfClean(path));
  const nlohmann::json value = ztp_test::QpdfJsonValue(path, number);
  ASSERT_TRUE(value.is_object()) << value.dump();
  EXPECT_EQ(value.size(), keys.size() + 2);
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_TRUE(value.contains("/" + keys[i])) << "key \"" << keys[i] << "\" in " << value.dump();
    EXPECT_EQ(value["/" + keys[i]], i);
  }
  ASSERT_EQ(value["/Names"].size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(value["/Names"][i], "/" + names[i]);
  ASSERT_EQ(value["/Reals"].size(), reals.size());
  for (size_t i = 0; i < reals.size(); ++i) {
    EXPECT_TRUE(value["/Reals"][i].is_number_float()) << value["/Reals"][i];
    EXPECT_EQ(value["/Reals"][i].get<double>(), static_cast<double>(reals[i]));
  }
}

// Arrays nested as deep as the writer allows are written; one level more, or
// a hundred thousand, is refused without writing anything (and the tree is
// released without running out of stack).
TEST(PdfSerialize, NestingBeyondTheLimitIsRefused) {
  auto nested = [](u32 depth) {
    CVL_PDFArrayEx_Data* outer = nullptr;
    NewPdfArray(&outer);
    CVL_PDFArrayEx_Data* inner = outer;
    for (u32 i = 1; i < depth; ++i) {
      CVL_PDFArrayEx_Data* next = nullptr;
      NewPdfArray(&next);
      AppendArrayItem(&inner, next);
      inner = next;
    }
    return outer;
  };
  for (u32 depth : {kMaxPdfNesting, kMaxPdfNesting + 1, 100000u}) {
    CVL_PDFIndirectEx_Data* o = Indirect(4, nested(depth));
    ztp_test::MemoryPtr out(CreateMemoryStream(false));
    bool complete = true;
    const u64 written = WriteIndirectObject(o, out.get(), 0, nullptr, &complete);
    if (depth <= kMaxPdfNesting) {
      EXPECT_TRUE(complete);
      EXPECT_EQ(written, 16u + 2 * depth);
    } else {
      EXPECT_FALSE(complete) << depth;
      EXPECT_EQ(written, 0u);
      EXPECT_EQ(out->GetSize(), 0u);
    }
    ReleaseIndirectObject(&o);
  }

  // The same for a stream whose dictionary nests too deep.
  CVL_PDFStreamEx_Data* stream = nullptr;
  NewPdfStream(&stream);
  SetDictionaryItem(&stream->dictionary, "Deep", nested(kMaxPdfNesting));
  CVL_PDFIndirectEx_Data* o = Indirect(5, stream);
  ztp_test::MemoryPtr out(CreateMemoryStream(false));
  bool complete = true;
  EXPECT_EQ(WriteIndirectObject(o, out.get(), 0, nullptr, &complete), 0u);
  EXPECT_FALSE(complete);
  EXPECT_EQ(out->GetSize(), 0u);
  ReleaseIndirectObject(&o);
}

}  // namespace
