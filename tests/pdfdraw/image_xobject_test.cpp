// Image XObjects checked with independent readers: every image must decode
// back to its source pixels (JBIG2 through jbig2dec, pdfimages, pdftoppm and
// mutool; Flate exactly; JPEG within its error), and the dictionaries, masks,
// lookups and caches must be what the writers promise.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "pdfdraw/bitmap.h"
#include "pdfdraw/image_xobject.h"
#include "pdfwriter/pdf_document.h"
#include "pdfwriter/pdf_page.h"
#include "pdfwriter/pdf_stream.h"
#include "tests/support/pdf_check.h"
#include "tests/support/raw_canvas.h"
#include "tests/support/temp_dir.h"
#include "text/base64.h"

namespace {

using ztp_test::Quote;
using ztp_test::RunCommand;

// --- Bitmaps -----------------------------------------------------------------

struct BitmapHolder {
  CVL_Bitmap bitmap;
  ~BitmapHolder() {
    if (IsHandleValid(bitmap)) ReleaseDelegateHandle(bitmap);
  }
};

// A bitmap of the given format filled by fill(x, y, pixelPointer); stride 0
// chooses the default.
template <class Fill>
std::unique_ptr<BitmapHolder> MakeBitmap(i32 width, i32 height, u32 format, i32 stride, Fill fill,
                                         u32 inverted = 0, u32 userValue = 0) {
  auto holder = std::make_unique<BitmapHolder>();
  u8* pixels = nullptr;
  if (stride > 0) pixels = static_cast<u8*>(std::calloc(static_cast<size_t>(stride), height));
  if (CreateBitmap(&holder->bitmap, width, height, format, pixels, stride, inverted, userValue) != 0)
    return nullptr;
  const i32 s = holder->bitmap.GetStride();
  const u32 bpp = BitmapBitsPerPixel(format);
  for (i32 y = 0; y < height; ++y)
    for (i32 x = 0; x < width; ++x) fill(x, y, holder->bitmap.GetPixels() + y * s + x * bpp / 8);
  return holder;
}

bool Bit(const CVL_Bitmap& b, i32 x, i32 y) {
  return (b.GetPixels()[y * b.GetStride() + x / 8] >> (7 - x % 8)) & 1;
}

std::unique_ptr<BitmapHolder> RandomOneBit(i32 width, i32 height, u32 format, i32 stride,
                                           unsigned seed) {
  std::mt19937 rng(seed);
  auto holder = MakeBitmap(width, height, format, stride, [](i32, i32, u8*) {});
  if (!holder) return nullptr;
  // Whole rows of random bytes, padding included: readers must ignore it.
  for (i32 i = 0; i < holder->bitmap.GetStride() * height; ++i)
    holder->bitmap.GetPixels()[i] = static_cast<u8>(rng());
  return holder;
}

// --- Netpbm images as the readers write them ---------------------------------

struct Pnm {
  int width = 0, height = 0, channels = 0;  // channels 0: 1-bit P4
  std::string data;
  bool ok() const { return width > 0; }
  // 1-bit: 1 for black. Others: the sample of channel c.
  int At(int x, int y, int c = 0) const {
    if (channels == 0) {
      const int rowBytes = (width + 7) / 8;
      return (static_cast<u8>(data[y * rowBytes + x / 8]) >> (7 - x % 8)) & 1;
    }
    return static_cast<u8>(data[(static_cast<size_t>(y) * width + x) * channels + c]);
  }
};

Pnm ReadPnm(const std::string& path) {
  Pnm image;
  const std::string bytes = ztp_test::ReadFileBytes(path);
  if (bytes.size() < 3 || bytes[0] != 'P') return image;
  const char type = bytes[1];
  size_t pos = 2;
  auto number = [&]() {
    while (pos < bytes.size()) {
      if (bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      } else if (isspace(static_cast<unsigned char>(bytes[pos]))) {
        ++pos;
      } else {
        break;
      }
    }
    int v = 0;
    while (pos < bytes.size() && isdigit(static_cast<unsigned char>(bytes[pos])))
      v = v * 10 + (bytes[pos++] - '0');
    return v;
  };
  image.width = number();
  image.height = number();
  if (type != '4') number();  // maxval
  ++pos;                      // the single whitespace before the samples
  image.channels = type == '4' ? 0 : type == '5' ? 1 : 3;
  image.data = bytes.substr(pos);
  const size_t expected = type == '4' ? static_cast<size_t>((image.width + 7) / 8) * image.height
                                      : static_cast<size_t>(image.width) * image.height *
                                            image.channels;
  if (image.data.size() < expected) image.width = 0;
  return image;
}

// --- A document with image pages ----------------------------------------------

class ImageDocument {
 public:
  ImageDocument() : path_(dir_.File("images.pdf")) {
    ztp_test::NextRawPage() = ztp_test::RawPage();
    file_ = OpenFileStreamA(path_, kStreamModeCreate);
    if (file_) CreatePdfDocument(&doc_, 0, file_, nullptr, nullptr, 72, 0, ztp_test::MakeRawPageCanvas);
  }
  ~ImageDocument() {
    if (doc_) ClosePdfDocument(&doc_);
    for (auto* r : resources_) DestroyPdfObject(r);
    ReleaseStream(file_);
  }

  CVL_PDFDocumentEx_Data* doc() { return doc_; }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return dir_.File(name); }

  CVL_PDFImageXObjectEx_Data* NewResource() {
    resources_.push_back(new CVL_PDFImageXObjectEx_Data);
    return resources_.back();
  }
  // The image's object number, 0 when the writer failed.
  u32 Write(const CVL_Bitmap& bitmap, int quality = 75, int* result = nullptr) {
    CVL_PDFImageXObjectEx_Data* r = NewResource();
    const int code = WriteImageXObject(r, doc_, bitmap, quality);
    if (result) *result = code;
    return code == 0 ? r->number : 0;
  }
  u32 WriteMasked(const CVL_Bitmap& image, bool asImageMask, const CVL_Bitmap& mask) {
    CVL_PDFImageXObjectEx_Data* r = NewResource();
    return WriteMaskedImageXObject(r, doc_, image, asImageMask, mask) == 0 ? r->number : 0;
  }

  // A page of width x height points showing the image 1:1 at its origin,
  // after the given operators (a fill colour for masks, say).
  void AddImagePage(u32 image, float width, float height, const std::string& before = "") {
    const std::string name = "IM" + std::to_string(image);
    ztp_test::NextRawPage().resources = {{"XObject", name, image}};
    ztp_test::NextRawPage().content = "q\r" + before + std::to_string(static_cast<int>(width)) + " 0 0 " +
                     std::to_string(static_cast<int>(height)) + " 0 0 cm\r/" + name + " Do\rQ\r";
    const i32 index = AddPdfPage(doc_, width, height);
    ASSERT_GE(index, 0);
    CVL_PDFPageEx_Data* page = nullptr;
    GetPdfPage(doc_, &page, index);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetProgress()->Step(nullptr), kProgressFinished);
    ReleaseIndirectObject(&page);
    ++pages_;
  }

  bool Finish() {
    if (pages_ == 0) {
      ztp_test::NextRawPage() = ztp_test::RawPage();
      AddPdfPage(doc_, 10, 10);
    }
    const bool finished = GetDocumentProgress(doc_)->Step(nullptr) == kProgressFinished;
    return ClosePdfDocument(&doc_) && finished;
  }

  // The object's dictionary as qpdf shows it.
  std::string Dict(u32 number) const { return ztp_test::QpdfObject(path_, number); }
  std::string RawData(u32 number) const {
    return ztp_test::QpdfObject(path_, number, ztp_test::ObjectPart::kRawData);
  }
  std::string DecodedData(u32 number) const {
    return ztp_test::QpdfObject(path_, number, ztp_test::ObjectPart::kDecodedData);
  }
  // Page 1-based, one sample per point. Poppler smooths images drawn at less
  // than four times their size, so the page is rendered at 288 dpi and
  // sampled at the centre of every 4 x 4 block.
  Pnm RenderPoppler(int page, bool gray) const {
    const std::string root = File("pop" + std::to_string(page));
    RunCommand("pdftoppm -r 288 -aa no -aaVector no " + std::string(gray ? "-gray " : "") + "-f " +
               std::to_string(page) + " -l " + std::to_string(page) + " -singlefile " +
               Quote(path_) + " " + Quote(root));
    const Pnm big = ReadPnm(root + (gray ? ".pgm" : ".ppm"));
    Pnm small;
    if (!big.ok() || big.channels == 0) return small;
    small.width = big.width / 4;
    small.height = big.height / 4;
    small.channels = big.channels;
    for (int y = 0; y < small.height; ++y)
      for (int x = 0; x < small.width; ++x)
        for (int c = 0; c < big.channels; ++c)
          small.data.push_back(static_cast<char>(big.At(x * 4 + 2, y * 4 + 2, c)));
    return small;
  }
  Pnm RenderMupdf(int page, bool gray) const {
    const std::string out = File("mu" + std::to_string(page) + (gray ? ".pgm" : ".ppm"));
    RunCommand("mutool draw -q -r 72 -A 0 -o " + Quote(out) + " " + Quote(path_) + " " +
               std::to_string(page));
    return ReadPnm(out);
  }
  // The images pdfimages extracts, in file order (decoded, as PBM/PGM/PPM).
  std::vector<Pnm> ExtractImages() const {
    const std::string root = File("img");
    RunCommand("pdfimages " + Quote(path_) + " " + Quote(root));
    std::vector<Pnm> images;
    for (int i = 0;; ++i) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "-%03d", i);
      Pnm found;
      for (const char* ext : {".pbm", ".pgm", ".ppm"}) {
        found = ReadPnm(root + suffix + ext);
        if (found.ok()) break;
      }
      if (!found.ok()) break;
      images.push_back(found);
    }
    return images;
  }

 private:
  ztp_test::TempDir dir_;
  std::string path_;
  CVL_Stream* file_ = nullptr;
  CVL_PDFDocumentEx_Data* doc_ = nullptr;
  std::vector<CVL_PDFImageXObjectEx_Data*> resources_;
  int pages_ = 0;
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// --- Dictionaries by format ----------------------------------------------------

struct FormatCase {
  const char* label;
  u32 format;
  u32 palette;  // entry value for every palette entry
  const char* bpc;
  const char* colorSpace;  // qpdf's text; an Indexed space starts with "[ /Indexed"
  const char* filter;
};

TEST(ImageXObject, DictionaryFollowsFormat) {
  const FormatCase cases[] = {
      {"1-bit gray", 0x00000001, 0, "/BitsPerComponent 1", "/ColorSpace /DeviceGray",
       "/Filter /JBIG2Decode"},
      {"1-bit RGB palette", kBitmapIndexed1, 0x00FF8000, "/BitsPerComponent 1",
       "/ColorSpace [ /Indexed /DeviceRGB 1 ", "/Filter /JBIG2Decode"},
      {"8-bit gray", 0x00000008, 0, "/BitsPerComponent 8", "/ColorSpace /DeviceGray",
       "/Filter /DCTDecode"},
      {"8-bit RGB palette", kBitmapIndexed8, 0x00102030, "/BitsPerComponent 8",
       "/ColorSpace [ /Indexed /DeviceRGB 255 ", "/Filter /FlateDecode"},
      {"8-bit CMYK palette", 0x00200208, 0x10203040, "/BitsPerComponent 8",
       "/ColorSpace [ /Indexed /DeviceCMYK 255 ", "/Filter /FlateDecode"},
      {"24-bit BGR", kBitmapBgr24, 0, "/BitsPerComponent 8", "/ColorSpace /DeviceRGB",
       "/Filter /DCTDecode"},
      {"24-bit PDF order", kBitmapRgb24Pdf, 0, "/BitsPerComponent 8", "/ColorSpace /DeviceRGB",
       "/Filter /DCTDecode"},
      {"32-bit BGRx", kBitmapBgrx32, 0, "/BitsPerComponent 8", "/ColorSpace /DeviceRGB",
       "/Filter /DCTDecode"},
      {"32-bit KYMC", 0x00000220, 0, "/BitsPerComponent 8", "/ColorSpace /DeviceCMYK",
       "/Filter /DCTDecode"},
      {"32-bit CMYK PDF order", kBitmapCmyk32Pdf, 0, "/BitsPerComponent 8",
       "/ColorSpace /DeviceCMYK", "/Filter /DCTDecode"},
  };
  ImageDocument file;
  std::vector<u32> numbers;
  for (const FormatCase& c : cases) {
    auto b = MakeBitmap(16, 8, c.format, 0, [](i32 x, i32 y, u8* p) { *p = static_cast<u8>(x * 7 + y); });
    ASSERT_TRUE(b) << c.label;
    for (i32 i = 0; i < b->bitmap.GetPaletteCount(); ++i) b->bitmap.GetPalette()[i] = c.palette;
    numbers.push_back(file.Write(b->bitmap));
    ASSERT_NE(numbers.back(), 0u) << c.label;
  }
  ASSERT_TRUE(file.Finish());
  EXPECT_TRUE(ztp_test::QpdfClean(file.path()));
  for (size_t i = 0; i < numbers.size(); ++i) {
    const std::string dict = file.Dict(numbers[i]);
    const FormatCase& c = cases[i];
    EXPECT_TRUE(Has(dict, c.bpc)) << c.label << ": " << dict;
    EXPECT_TRUE(Has(dict, c.colorSpace)) << c.label << ": " << dict;
    EXPECT_TRUE(Has(dict, c.filter)) << c.label << ": " << dict;
    EXPECT_TRUE(Has(dict, "/Subtype /Image") && Has(dict, "/Type /XObject")) << c.label;
    EXPECT_TRUE(Has(dict, "/Width 16") && Has(dict, "/Height 8")) << c.label;
    EXPECT_FALSE(Has(dict, "/SMask") || Has(dict, "/Mask") || Has(dict, "/ImageMask")) << c.label;
  }
}

TEST(ImageXObject, RefusesWhatItCannotWrite) {
  ImageDocument file;
  auto sixteen = MakeBitmap(4, 4, 0x10, 0, [](i32, i32, u8*) {});
  ASSERT_TRUE(sixteen);
  const u32 next = ReserveObjectNumbers(file.doc(), 1) + 1;
  int result = 0;
  EXPECT_EQ(file.Write(sixteen->bitmap, 75, &result), 0u);
  EXPECT_EQ(result, -2);
  EXPECT_EQ(file.Write(CVL_Bitmap(), 75, &result), 0u);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(ReserveObjectNumbers(file.doc(), 1), next);  // nothing was reserved
  // An image mask must be 1 or 8 bits deep.
  auto rgb = MakeBitmap(4, 4, kBitmapBgr24, 0, [](i32, i32, u8*) {});
  EXPECT_EQ(WriteMaskedImageXObject(file.NewResource(), file.doc(), rgb->bitmap, true, CVL_Bitmap()),
            -2);
  EXPECT_EQ(WriteImageXObject(file.NewResource(), nullptr, rgb->bitmap, 75), -3);
  EXPECT_TRUE(file.Finish());
}

// --- JBIG2 -------------------------------------------------------------------

TEST(ImageXObject, Jbig2DecodesPixelForPixel) {
  // An odd width with rows padded beyond the default stride, random bits in
  // the padding too.
  ImageDocument file;
  auto b = RandomOneBit(37, 29, 0x00000001, 12, 5);
  ASSERT_TRUE(b);
  const u32 image = file.Write(b->bitmap);
  ASSERT_NE(image, 0u);
  file.AddImagePage(image, 37, 29);
  ASSERT_TRUE(file.Finish());
  EXPECT_TRUE(ztp_test::ReadersAccept(file.path()));

  // jbig2dec on the embedded stream: JBIG2 1 is black, so the decoded PBM
  // (1 = black) is the inverse of the bitmap's gray samples.
  const std::string raw = file.File("image.jb2");
  ztp_test::WriteFileBytes(raw, file.RawData(image));
  const std::string pbm = file.File("image.pbm");
  auto r = RunCommand("jbig2dec -e -t pbm -o " + Quote(pbm) + " " + Quote(raw));
  ASSERT_EQ(r.status, 0) << r.output;
  Pnm decoded = ReadPnm(pbm);
  ASSERT_TRUE(decoded.ok());
  ASSERT_EQ(decoded.width, 37);
  ASSERT_EQ(decoded.height, 29);
  Pnm extracted = file.ExtractImages().at(0);  // pdfimages: PBM, 1 = black
  Pnm poppler = file.RenderPoppler(1, true);
  Pnm mupdf = file.RenderMupdf(1, true);
  ASSERT_TRUE(poppler.ok() && mupdf.ok());
  ASSERT_EQ(poppler.width, 37);
  ASSERT_EQ(mupdf.width, 37);
  std::vector<int> counts(4);
  for (int y = 0; y < 29; ++y)
    for (int x = 0; x < 37; ++x) {
      const int white = Bit(b->bitmap, x, y) ? 1 : 0;  // DeviceGray: 1 is white
      counts[0] += decoded.At(x, y) != 1 - white;
      counts[1] += extracted.At(x, y) != 1 - white;
      counts[2] += poppler.At(x, y) != white * 255;
      counts[3] += mupdf.At(x, y) != white * 255;
    }
  EXPECT_EQ(counts, (std::vector<int>{0, 0, 0, 0}))
      << "jbig2dec, pdfimages, pdftoppm, mutool";
}

TEST(ImageXObject, Jbig2WithPaletteUsesTheLookup) {
  ImageDocument file;
  auto b = RandomOneBit(24, 10, kBitmapIndexed1, 0, 9);
  ASSERT_TRUE(b);
  b->bitmap.GetPalette()[0] = 0x00FF0000;  // red
  b->bitmap.GetPalette()[1] = 0x000000FF;  // blue
  const u32 image = file.Write(b->bitmap);
  file.AddImagePage(image, 24, 10);
  ASSERT_TRUE(file.Finish());
  const std::string dict = file.Dict(image);
  ASSERT_TRUE(Has(dict, "/ColorSpace [ /Indexed /DeviceRGB 1 ")) << dict;
  // The 6-byte lookup is stored as it is.
  const size_t at = dict.find("/DeviceRGB 1 ") + 13;
  const u32 lookup = static_cast<u32>(std::stoul(dict.substr(at)));
  EXPECT_FALSE(Has(file.Dict(lookup), "/Filter"));
  EXPECT_EQ(file.RawData(lookup), std::string("\xFF\x00\x00\x00\x00\xFF", 6));
  Pnm page = file.RenderPoppler(1, false);
  Pnm mupdf = file.RenderMupdf(1, false);
  ASSERT_TRUE(page.ok() && mupdf.ok());
  int mismatches = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 24; ++x) {
      const bool one = Bit(b->bitmap, x, y);
      for (const Pnm* p : {&page, &mupdf}) {
        mismatches += p->At(x, y, 0) != (one ? 0 : 255);
        mismatches += p->At(x, y, 2) != (one ? 255 : 0);
      }
    }
  EXPECT_EQ(mismatches, 0);
}

// --- Flate ---------------------------------------------------------------------

TEST(ImageXObject, FlateImagesAreExact) {
  ImageDocument file;
  // 8-bit palette with padded rows (width 13, stride 16).
  auto indexed = MakeBitmap(13, 7, kBitmapIndexed8, 16,
                            [](i32 x, i32 y, u8* p) { *p = static_cast<u8>((x * 19 + y * 5) & 0xFF); });
  ASSERT_TRUE(indexed);
  for (i32 i = 0; i < 256; ++i)
    indexed->bitmap.GetPalette()[i] = static_cast<u32>((i << 16) | ((255 - i) << 8) | (i * 3 & 0xFF));
  const u32 n1 = file.Write(indexed->bitmap);
  // True colour with the image-encoding option: 32-bit BGRx with padding
  // (rows must be measured on the 3-byte copy) and 24-bit BGR unpadded.
  file.doc()->imageEncodingOption = 1;
  auto bgrx = MakeBitmap(11, 6, kBitmapBgrx32, 48, [](i32 x, i32 y, u8* p) {
    p[0] = static_cast<u8>(x * 20);  // B
    p[1] = static_cast<u8>(y * 40);  // G
    p[2] = static_cast<u8>(200 - x); // R
    p[3] = 0x5A;
  });
  auto bgr = MakeBitmap(4, 5, kBitmapBgr24, 12, [](i32 x, i32 y, u8* p) {
    p[0] = static_cast<u8>(x);
    p[1] = static_cast<u8>(y);
    p[2] = static_cast<u8>(x + y);
  });
  ASSERT_TRUE(bgrx && bgr);
  const u32 n2 = file.Write(bgrx->bitmap);
  const u32 n3 = file.Write(bgr->bitmap);
  ASSERT_TRUE(n1 && n2 && n3);
  file.AddImagePage(n1, 13, 7);
  file.AddImagePage(n2, 11, 6);
  file.AddImagePage(n3, 4, 5);
  ASSERT_TRUE(file.Finish());
  EXPECT_TRUE(ztp_test::ReadersAccept(file.path()));
  EXPECT_TRUE(Has(file.Dict(n2), "/Filter /FlateDecode") && Has(file.Dict(n2), "/DeviceRGB"));
  EXPECT_EQ(file.DecodedData(n2).size(), 11u * 6 * 3);

  std::vector<Pnm> images = file.ExtractImages();
  ASSERT_EQ(images.size(), 3u);
  int mismatches = 0;
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x) {
      const u32 e = indexed->bitmap.GetPalette()[indexed->bitmap.GetPixels()[y * 16 + x]];
      for (int c = 0; c < 3; ++c) mismatches += images[0].At(x, y, c) != static_cast<int>((e >> (16 - 8 * c)) & 0xFF);
    }
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 11; ++x) {
      const u8* p = bgrx->bitmap.GetPixels() + y * 48 + x * 4;
      for (int c = 0; c < 3; ++c) mismatches += images[1].At(x, y, c) != p[2 - c];
    }
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 4; ++x) {
      const u8* p = bgr->bitmap.GetPixels() + y * 12 + x * 3;
      for (int c = 0; c < 3; ++c) mismatches += images[2].At(x, y, c) != p[2 - c];
    }
  EXPECT_EQ(mismatches, 0);
}

TEST(ImageXObject, LookupIsCompressedOnlyWhenShorter) {
  ImageDocument file;
  auto flat = MakeBitmap(4, 4, 0x00200208, 0, [](i32, i32, u8*) {});
  auto noisy = MakeBitmap(4, 4, 0x00200208, 0, [](i32, i32, u8* p) { *p = 1; });
  ASSERT_TRUE(flat && noisy);
  std::mt19937 rng(77);
  for (i32 i = 0; i < 256; ++i) {
    flat->bitmap.GetPalette()[i] = 0x11223344;
    noisy->bitmap.GetPalette()[i] = static_cast<u32>(rng());
  }
  const u32 a = file.Write(flat->bitmap);
  const u32 b = file.Write(noisy->bitmap);
  const u32 c = file.Write(flat->bitmap);  // same lookup again
  ASSERT_TRUE(a && b && c);
  ASSERT_TRUE(file.Finish());
  auto lookupOf = [&](u32 image) {
    const std::string dict = file.Dict(image);
    const size_t at = dict.find("/DeviceCMYK 255 ");
    return at == std::string::npos ? 0u : static_cast<u32>(std::stoul(dict.substr(at + 16)));
  };
  const u32 la = lookupOf(a), lb = lookupOf(b);
  ASSERT_TRUE(la && lb);
  EXPECT_EQ(lookupOf(c), la);
  EXPECT_TRUE(Has(file.Dict(la), "/Filter /FlateDecode"));
  EXPECT_FALSE(Has(file.Dict(lb), "/Filter"));
  EXPECT_EQ(file.DecodedData(la).size(), 1024u);
  EXPECT_EQ(file.DecodedData(la).substr(0, 4), "\x11\x22\x33\x44");
  EXPECT_EQ(file.RawData(lb).size(), 1024u);
}

// --- JPEG ----------------------------------------------------------------------

TEST(ImageXObject, JpegDecodesWithinItsError) {
  ImageDocument file;
  auto bgr = MakeBitmap(40, 24, kBitmapBgr24, 0, [](i32 x, i32 y, u8* p) {
    p[0] = static_cast<u8>(x * 6);        // B
    p[1] = static_cast<u8>(y * 10);       // G
    p[2] = static_cast<u8>(250 - x * 5);  // R
  });
  auto gray = MakeBitmap(40, 24, 0x00000008, 0, [](i32 x, i32 y, u8* p) { *p = static_cast<u8>(x * 3 + y * 4); });
  ASSERT_TRUE(bgr && gray);
  const u32 n1 = file.Write(bgr->bitmap, 90);
  const u32 n2 = file.Write(gray->bitmap, 90);
  ASSERT_TRUE(n1 && n2);
  file.AddImagePage(n1, 40, 24);
  file.AddImagePage(n2, 40, 24);
  ASSERT_TRUE(file.Finish());
  EXPECT_TRUE(ztp_test::ReadersAccept(file.path()));
  std::vector<Pnm> images = file.ExtractImages();
  ASSERT_EQ(images.size(), 2u);
  ASSERT_EQ(images[0].channels, 3);
  ASSERT_GE(images[1].channels, 1);  // pdfimages may write the gray JPEG as PPM
  long total = 0;
  int worst = 0;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x) {
      const u8* p = bgr->bitmap.GetPixels() + y * bgr->bitmap.GetStride() + x * 3;
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(images[0].At(x, y, c) - p[2 - c]);
        total += d;
        worst = std::max(worst, d);
      }
      const int d = std::abs(images[1].At(x, y) - gray->bitmap.GetPixels()[y * gray->bitmap.GetStride() + x]);
      total += d;
      worst = std::max(worst, d);
    }
  EXPECT_LT(static_cast<double>(total) / (40 * 24 * 4), 3.0);
  EXPECT_LT(worst, 40);
}

TEST(ImageXObject, JpegCmykKeepsItsInks) {
  // 32-bit K, Y, M, C pixels: cyan only on the left half, magenta + yellow
  // (red) on the right half.
  ImageDocument file;
  auto kymc = MakeBitmap(32, 16, 0x00000220, 0, [](i32 x, i32, u8* p) {
    p[3] = x < 16 ? 255 : 0;  // C
    p[2] = x < 16 ? 0 : 255;  // M
    p[1] = x < 16 ? 0 : 255;  // Y
    p[0] = 0;                 // K
  });
  ASSERT_TRUE(kymc);
  const u32 image = file.Write(kymc->bitmap, 95);
  file.AddImagePage(image, 32, 16);
  ASSERT_TRUE(file.Finish());
  for (const Pnm& page : {file.RenderPoppler(1, false), file.RenderMupdf(1, false)}) {
    ASSERT_TRUE(page.ok());
    // Cyan: little red, much green and blue; red: much red, little green and blue.
    EXPECT_LT(page.At(4, 8, 0), 100);
    EXPECT_GT(page.At(4, 8, 2), 150);
    EXPECT_GT(page.At(28, 8, 0), 150);
    EXPECT_LT(page.At(28, 8, 1), 100);
  }
}

TEST(ImageXObject, QualityOutsideRangeMeansSeventyFive) {
  auto gray = MakeBitmap(32, 32, 0x00000008, 0, [](i32 x, i32 y, u8* p) { *p = static_cast<u8>((x * y) ^ (x << 3)); });
  ASSERT_TRUE(gray);
  auto encoded = [&](int quality) {
    u8* data = nullptr;
    u32 length = 0;
    EXPECT_TRUE(EncodeJpeg(gray->bitmap, quality, &data, &length));
    std::string bytes(reinterpret_cast<char*>(data), length);
    std::free(data);
    return bytes;
  };
  const std::string q75 = encoded(75);
  EXPECT_EQ(encoded(0), q75);
  EXPECT_EQ(encoded(101), q75);
  EXPECT_NE(encoded(1), q75);
  EXPECT_NE(encoded(100), q75);
  EXPECT_NE(encoded(1), encoded(100));
  // And through the writer: the same stream for 0 and 75.
  ImageDocument file;
  const u32 a = file.Write(gray->bitmap, 0);
  const u32 b = file.Write(gray->bitmap, 75);
  ASSERT_TRUE(file.Finish());
  EXPECT_EQ(file.RawData(a), file.RawData(b));
}

TEST(ImageXObject, JpegLibraryErrorsComeBackAsNoData) {
  // Wider than the JPEG format allows: the library itself refuses.
  auto wide = MakeBitmap(70000, 1, 0x00000008, 0, [](i32, i32, u8*) {});
  ASSERT_TRUE(wide);
  u8* data = reinterpret_cast<u8*>(1);
  u32 length = 7;
  EXPECT_FALSE(EncodeJpeg(wide->bitmap, 75, &data, &length));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);
  // The writer still succeeds; the image has no data.
  ImageDocument file;
  int result = -9;
  const u32 image = file.Write(wide->bitmap, 75, &result);
  EXPECT_EQ(result, 0);
  ASSERT_TRUE(file.Finish());
  EXPECT_TRUE(Has(file.Dict(image), "/Length 0"));
}

// --- Transparency ----------------------------------------------------------------

TEST(ImageXObject, AlphaBecomesSharedSoftMask) {
  ImageDocument file;
  auto bgra = MakeBitmap(8, 4, kBitmapBgra32, 0, [](i32 x, i32 y, u8* p) {
    p[0] = 10, p[1] = 20, p[2] = 30;
    p[3] = (x == 3 && y == 1) ? 0x40 : 0xFF;
  });
  ASSERT_TRUE(bgra);
  const u32 first = file.Write(bgra->bitmap);
  const u32 second = file.Write(bgra->bitmap);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(file.Finish());
  EXPECT_TRUE(ztp_test::ReadersAccept(file.path()));
  const std::string d1 = file.Dict(first), d2 = file.Dict(second);
  ASSERT_TRUE(Has(d1, "/SMask ")) << d1;
  EXPECT_TRUE(Has(d1, "/ColorSpace /DeviceRGB") && Has(d1, "/Filter /DCTDecode"));
  const std::string smask = d1.substr(d1.find("/SMask "), 12);
  EXPECT_TRUE(Has(d2, smask)) << d2;  // one soft mask for both
  const u32 mask = static_cast<u32>(std::stoul(smask.substr(7)));
  const std::string md = file.Dict(mask);
  EXPECT_TRUE(Has(md, "/ColorSpace /DeviceGray") && Has(md, "/Filter /FlateDecode") &&
              Has(md, "/BitsPerComponent 8"))
      << md;
  EXPECT_FALSE(Has(md, "/Matte"));
  std::string alpha(32, '\xFF');
  alpha[1 * 8 + 3] = 0x40;
  EXPECT_EQ(file.DecodedData(mask), alpha);
}

TEST(ImageXObject, MaskKeysSeeEverythingThatChangesTheMask) {
  ImageDocument file;
  CVL_PDFDocumentEx_Data* doc = file.doc();
  auto a8 = MakeBitmap(4, 4, kBitmapMask8, 0, [](i32 x, i32, u8* p) { *p = x ? 0xFF : 0; });
  // The same 16 bytes in another shape.
  auto b8 = MakeBitmap(8, 2, kBitmapMask8, 0, [](i32, i32, u8*) {});
  ASSERT_TRUE(a8 && b8);
  std::memcpy(b8->bitmap.GetPixels(), a8->bitmap.GetPixels(), 16);
  const u32 soft = CreateSoftMaskImage(doc, a8->bitmap, 0);
  EXPECT_EQ(CreateSoftMaskImage(doc, a8->bitmap, 0), soft);
  const u32 softPremultiplied = CreateSoftMaskImage(doc, a8->bitmap, 1);
  const u32 softOtherShape = CreateSoftMaskImage(doc, b8->bitmap, 0);
  const u32 stencil = CreateStencilMaskImage(doc, a8->bitmap, 0);
  auto inv = MakeBitmap(4, 4, kBitmapMask8, 0, [](i32 x, i32, u8* p) { *p = x ? 0xFF : 0; }, 1);
  const u32 stencilInverted = CreateStencilMaskImage(doc, inv->bitmap, 0);
  EXPECT_EQ(CreateStencilMaskImage(doc, inv->bitmap, 0), stencilInverted);
  const std::vector<u32> all = {soft, softPremultiplied, softOtherShape, stencil, stencilInverted};
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_NE(all[i], 0u);
    for (size_t j = i + 1; j < all.size(); ++j) EXPECT_NE(all[i], all[j]) << i << " " << j;
  }
  auto one = RandomOneBit(9, 3, kBitmapMask1, 0, 1);
  const u32 softOneBit = CreateSoftMaskImage(doc, one->bitmap, 0);
  // Formats other than the two mask formats are refused.
  auto gray = MakeBitmap(4, 4, 0x00000008, 0, [](i32, i32, u8*) {});
  EXPECT_EQ(CreateSoftMaskImage(doc, gray->bitmap, 0), 0u);
  EXPECT_EQ(CreateStencilMaskImage(doc, gray->bitmap, 0), 0u);
  ASSERT_TRUE(file.Finish());
  EXPECT_TRUE(ztp_test::QpdfClean(file.path()));
  EXPECT_TRUE(Has(file.Dict(softPremultiplied), "/Matte [ 0 0 0 ]"));
  const std::string sd = file.Dict(stencilInverted);
  EXPECT_TRUE(Has(sd, "/ImageMask true") && Has(sd, "/Decode [ 1 0 ]") &&
              Has(sd, "/BitsPerComponent 1"))
      << sd;
  EXPECT_FALSE(Has(sd, "/ColorSpace")) << sd;
  EXPECT_TRUE(Has(file.Dict(stencil), "/Decode [ 0 1 ]"));
  const std::string od = file.Dict(softOneBit);
  EXPECT_TRUE(Has(od, "/BitsPerComponent 1") && Has(od, "/Filter /JBIG2Decode") &&
              Has(od, "/ColorSpace /DeviceGray"))
      << od;
}

TEST(ImageXObject, ImageMaskPaintsTheFillColour) {
  ImageDocument file;
  auto mask = RandomOneBit(21, 9, kBitmapMask1, 0, 3);
  ASSERT_TRUE(mask);
  // The inverted flag: set bits paint.
  CVL_Bitmap inverted;
  u8* copy = static_cast<u8*>(std::malloc(static_cast<size_t>(mask->bitmap.GetStride()) * 9));
  std::memcpy(copy, mask->bitmap.GetPixels(), static_cast<size_t>(mask->bitmap.GetStride()) * 9);
  ASSERT_EQ(CreateBitmap(&inverted, 21, 9, kBitmapMask1, copy, mask->bitmap.GetStride(), 1, 0), 0);
  const u32 plain = file.WriteMasked(mask->bitmap, true, CVL_Bitmap());
  const u32 inv = file.WriteMasked(inverted, true, CVL_Bitmap());
  ASSERT_TRUE(plain && inv);
  file.AddImagePage(plain, 21, 9, "1 0 0 rg\r");
  file.AddImagePage(inv, 21, 9, "1 0 0 rg\r");
  ASSERT_TRUE(file.Finish());
  EXPECT_TRUE(ztp_test::ReadersAccept(file.path()));
  const std::string d = file.Dict(inv);
  EXPECT_TRUE(Has(d, "/ImageMask true") && Has(d, "/Decode [ 1 0 ]") &&
              Has(d, "/BitsPerComponent 1") && Has(d, "/Filter /JBIG2Decode"))
      << d;
  EXPECT_FALSE(Has(d, "/ColorSpace")) << d;
  EXPECT_TRUE(Has(file.Dict(plain), "/Decode [ 0 1 ]"));
  int mismatches = 0;
  for (int page = 1; page <= 2; ++page) {
    for (const Pnm& p : {file.RenderPoppler(page, false), file.RenderMupdf(page, false)}) {
      ASSERT_TRUE(p.ok());
      for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 21; ++x) {
          const bool set = Bit(mask->bitmap, x, y);
          const bool painted = page == 1 ? !set : set;  // Decode [0 1]: 0 paints
          mismatches += p.At(x, y, 1) != (painted ? 0 : 255);  // red or white
          mismatches += p.At(x, y, 0) != 255;
        }
    }
  }
  ReleaseDelegateHandle(inverted);
  EXPECT_EQ(mismatches, 0);
}

// The plain writer keeps a true-colour bitmap lossless when its user value
// asks for it, as the masked writer does (a brush's tile comes this way).
TEST(ImageXObject, UserValueOneIsLosslessInThePlainWriterToo) {
  ImageDocument file;
  auto lossless = MakeBitmap(8, 8, kBitmapBgr24, 0, [](i32 x, i32, u8* p) { p[2] = x % 2 ? 255 : 0; }, 0, 1);
  auto lossy = MakeBitmap(8, 8, kBitmapBgr24, 0, [](i32 x, i32, u8* p) { p[0] = x % 2 ? 255 : 0; });
  ASSERT_TRUE(lossless && lossy);
  const u32 flate = file.Write(lossless->bitmap), jpeg = file.Write(lossy->bitmap);
  ASSERT_TRUE(flate && jpeg);
  ASSERT_TRUE(file.Finish());
  EXPECT_TRUE(ztp_test::ReadersAccept(file.path()));
  EXPECT_TRUE(Has(file.Dict(flate), "/Filter /FlateDecode")) << file.Dict(flate);
  EXPECT_TRUE(Has(file.Dict(jpeg), "/Filter /DCTDecode")) << file.Dict(jpeg);
}

TEST(ImageXObject, StencilMaskReplacesTheImagesAlpha) {
  ImageDocument file;
  // An image with alpha of its own, which the stencil mask overrides.
  auto bgra = MakeBitmap(16, 8, kBitmapBgra32, 0, [](i32, i32, u8* p) {
    p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 0x80;  // blue
  }, 0, 1);
  // Left half masked out: with Decode [0 1] set bits mask out.
  auto mask = MakeBitmap(16, 8, kBitmapMask1, 0, [](i32, i32, u8*) {});
  ASSERT_TRUE(bgra && mask);
  for (int y = 0; y < 8; ++y) mask->bitmap.GetPixels()[y * mask->bitmap.GetStride()] = 0xFF;
  const u32 image = file.WriteMasked(bgra->bitmap, false, mask->bitmap);
  ASSERT_NE(image, 0u);
  file.AddImagePage(image, 16, 8);
  ASSERT_TRUE(file.Finish());
  EXPECT_TRUE(ztp_test::ReadersAccept(file.path()));
  const std::string d = file.Dict(image);
  EXPECT_TRUE(Has(d, "/Mask ")) << d;
  EXPECT_FALSE(Has(d, "/SMask")) << d;
  EXPECT_TRUE(Has(d, "/Filter /FlateDecode")) << d;  // user value 1: lossless
  for (const Pnm& p : {file.RenderPoppler(1, false), file.RenderMupdf(1, false)}) {
    ASSERT_TRUE(p.ok());
    for (int y = 0; y < 8; ++y) {
      EXPECT_EQ(p.At(3, y, 2), 255);  // masked out: white page
      EXPECT_EQ(p.At(3, y, 0), 255);
      EXPECT_EQ(p.At(12, y, 0), 0);  // blue image, fully opaque
      EXPECT_EQ(p.At(12, y, 2), 255);
    }
  }
}

// --- Conversions and small services ------------------------------------------------

TEST(ImageXObject, ComponentOrder) {
  auto bgr = MakeBitmap(2, 1, kBitmapBgr24, 0, [](i32 x, i32, u8* p) { p[0] = 1 + x, p[1] = 2, p[2] = 3; });
  auto bgra = MakeBitmap(1, 1, kBitmapBgra32, 0, [](i32, i32, u8* p) { p[0] = 1, p[1] = 2, p[2] = 3, p[3] = 4; });
  auto kymc = MakeBitmap(1, 1, 0x00000220, 0, [](i32, i32, u8* p) { p[0] = 1, p[1] = 2, p[2] = 3, p[3] = 4; });
  auto rgbx = MakeBitmap(1, 1, 0x10000120, 0, [](i32, i32, u8* p) { p[0] = 1, p[1] = 2, p[2] = 3, p[3] = 4; });
  auto gray = MakeBitmap(1, 1, 0x00000008, 0, [](i32, i32, u8*) {});
  auto pdf = MakeBitmap(1, 1, kBitmapRgb24Pdf, 0, [](i32, i32, u8*) {});
  struct Case {
    const CVL_Bitmap* in;
    u32 format;
    std::string bytes;
  } cases[] = {
      {&bgr->bitmap, kBitmapRgb24Pdf, std::string("\3\2\1\3\2\2", 6)},
      {&bgra->bitmap, kBitmapRgb24Pdf, "\3\2\1"},
      {&kymc->bitmap, kBitmapCmyk32Pdf, "\4\3\2\1"},
      {&rgbx->bitmap, kBitmapRgb24Pdf, "\1\2\3"},  // in order already: the filler goes
      {&gray->bitmap, 0, ""},
      {&pdf->bitmap, 0, ""},
  };
  for (const Case& c : cases) {
    CVL_Bitmap out;
    ToPdfComponentOrder(&out, *c.in);
    if (!c.format) {
      EXPECT_FALSE(IsHandleValid(out));
      continue;
    }
    ASSERT_TRUE(IsHandleValid(out));
    EXPECT_EQ(out.GetFormat(), c.format);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.GetPixels()), c.bytes.size()), c.bytes);
    ReleaseDelegateHandle(out);
  }
}

TEST(ImageXObject, DigestAndBase64) {
  const std::string digest = ComputeDigest16(reinterpret_cast<const u8*>(""), 0);
  ASSERT_EQ(digest.size(), 16u);
  std::string text;
  EncodeBase64(&text, reinterpret_cast<const u8*>(digest.data()), 16);
  EXPECT_EQ(text, "1B2M2Y8AsgTpgAmY7PhCfg==");  // MD5 of nothing
}

// --- Image sources -----------------------------------------------------------------

class TestSource final : public IVL_ImageSourceDelegate {
 public:
  TestSource(u32 kind, std::string bytes, const CVL_Bitmap* frame)
      : kind_(kind), bytes_(std::move(bytes)), frame_(frame) {}
  void Release() override {}
  u32 GetKey() override { return 1; }
  IVL_Stream* GetStream() override {
    if (bytes_.empty()) return nullptr;
    CVL_MemoryStream* s = CreateMemoryStream(true);
    s->Write(reinterpret_cast<const u8*>(bytes_.data()), 0, static_cast<u32>(bytes_.size()));
    return s;
  }
  u32 GetKind() override { return kind_; }
  i32 GetWidth() override { return 20; }
  i32 GetHeight() override { return 10; }
  u32 GetFormat() override { return 24; }
  i32 GetFrameCount() override { return 2; }
  IVL_BitmapDelegate* GetFrame(i32 index) override {
    if (!frame_ || index != 1) return nullptr;
    // A copy the writer releases.
    CVL_Bitmap copy;
    const size_t size = static_cast<size_t>(frame_->GetStride()) * frame_->GetHeight();
    u8* pixels = static_cast<u8*>(std::malloc(size));
    std::memcpy(pixels, frame_->GetPixels(), size);
    CreateBitmap(&copy, frame_->GetWidth(), frame_->GetHeight(), frame_->GetFormat(), pixels,
                 frame_->GetStride(), 0, 0);
    return copy.Get();
  }

 private:
  u32 kind_;
  std::string bytes_;
  const CVL_Bitmap* frame_;
};

TEST(ImageXObject, ImageSources) {
  auto bgr = MakeBitmap(20, 10, kBitmapRgb24Pdf, 0, [](i32 x, i32 y, u8* p) { p[0] = static_cast<u8>(x * 10), p[1] = static_cast<u8>(y * 20), p[2] = 99; });
  ASSERT_TRUE(bgr);
  u8* jpeg = nullptr;
  u32 jpegLength = 0;
  ASSERT_TRUE(EncodeJpeg(bgr->bitmap, 80, &jpeg, &jpegLength));
  const std::string jpegBytes(reinterpret_cast<char*>(jpeg), jpegLength);
  std::free(jpeg);

  ImageDocument file;
  TestSource passThrough(kImageSourceJpeg, jpegBytes, nullptr);
  TestSource decoded(0, "x", &bgr->bitmap);
  TestSource empty(kImageSourceJpeg, "", nullptr);
  CVL_PDFImageXObjectEx_Data* r1 = file.NewResource();
  CVL_PDFImageXObjectEx_Data* r2 = file.NewResource();
  ASSERT_EQ(WriteImageSourceXObject(r1, file.doc(), &passThrough, 75, 5), 0);  // frame unused
  ASSERT_EQ(WriteImageSourceXObject(r2, file.doc(), &decoded, 75, 1), 0);
  EXPECT_EQ(WriteImageSourceXObject(file.NewResource(), file.doc(), &decoded, 75, 2), -1);
  EXPECT_EQ(WriteImageSourceXObject(file.NewResource(), file.doc(), &decoded, 75, 0), -2);
  EXPECT_EQ(WriteImageSourceXObject(file.NewResource(), file.doc(), &empty, 75, 0), -1);
  EXPECT_EQ(WriteImageSourceXObject(file.NewResource(), file.doc(), nullptr, 75, 0), -1);
  ASSERT_TRUE(file.Finish());
  EXPECT_TRUE(ztp_test::ReadersAccept(file.path()));
  EXPECT_EQ(file.RawData(r1->number), jpegBytes);
  const std::string d1 = file.Dict(r1->number);
  EXPECT_TRUE(Has(d1, "/ColorSpace /DeviceRGB") && Has(d1, "/Filter /DCTDecode") &&
              Has(d1, "/Width 20") && Has(d1, "/BitsPerComponent 8"))
      << d1;
  EXPECT_TRUE(Has(file.Dict(r2->number), "/Filter /DCTDecode"));
}

}  // namespace
