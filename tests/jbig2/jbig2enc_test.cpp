// The JBIG2 generic-region encoder, checked by decoding its output with
// jbig2dec and by rendering it inside a PDF with poppler and MuPDF.

#include "jbig2enc.h"

#include <allheaders.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/pdf_check.h"
#include "tests/support/temp_dir.h"

namespace {

using ztp_test::Quote;
using ztp_test::ReadFileBytes;
using ztp_test::RunCommand;
using ztp_test::TempDir;
using ztp_test::WriteFileBytes;

// A bitmap as one byte per pixel, 1 = black.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;

  Bitmap() = default;
  Bitmap(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, 0) {}
  uint8_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
  uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

enum class Pattern { kWhite, kBlack, kChecker, kNoise, kText };

const char* PatternName(Pattern p) {
  switch (p) {
    case Pattern::kWhite: return "White";
    case Pattern::kBlack: return "Black";
    case Pattern::kChecker: return "Checker";
    case Pattern::kNoise: return "Noise";
    case Pattern::kText: return "Text";
  }
  return "?";
}

// Glyph-like shapes: rows of "words" made of strokes and dots, with blank
// lines between them (so that whole rows repeat, as on a printed page).
void DrawText(Bitmap& b, uint32_t seed) {
  std::mt19937 rng(seed);
  auto fill = [&](int x0, int y0, int x1, int y1) {
    for (int y = std::max(0, y0); y < std::min(b.height, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(b.width, x1); ++x) b.at(x, y) = 1;
  };
  for (int line = 2; line < b.height; line += 23) {
    int x = 3;
    while (x < b.width) {
      int letters = 1 + static_cast<int>(rng() % 8);
      for (int i = 0; i < letters && x < b.width; ++i) {
        const int gw = 6 + static_cast<int>(rng() % 5);
        const unsigned shape = rng();
        if (shape & 1) fill(x, line, x + 2, line + 14);                  // left stem
        if (shape & 2) fill(x + gw - 2, line + 5, x + gw, line + 14);    // right stem
        if (shape & 4) fill(x, line + 5, x + gw, line + 7);              // bar
        if (shape & 8) fill(x, line + 12, x + gw, line + 14);            // base
        if (shape & 16) fill(x + gw / 2 - 1, line - 2, x + gw / 2 + 1, line);  // dot
        if (shape & 32) fill(x + gw - 2, line + 14, x + gw, line + 18);  // descender
        x += gw + 2;
      }
      x += 7;
    }
  }
}

Bitmap MakeBitmap(Pattern p, int w, int h, uint32_t seed = 1) {
  Bitmap b(w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      switch (p) {
        case Pattern::kWhite: break;
        case Pattern::kBlack: b.at(x, y) = 1; break;
        case Pattern::kChecker: b.at(x, y) = static_cast<uint8_t>((x + y) & 1); break;
        case Pattern::kNoise: b.at(x, y) = static_cast<uint8_t>(rng() & 1); break;
        case Pattern::kText: break;
      }
    }
  }
  if (p == Pattern::kText) DrawText(b, seed);
  return b;
}

struct PixDeleter {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// A PIX holding the bitmap in Leptonica's word order (pixel 0 in the most
// significant bit of each 32-bit word). extraWords widens the row stride;
// with junk set, every bit past the width in each row is random.
PixPtr MakePix(const Bitmap& b, int extraWords = 0, bool junk = false) {
  PixPtr pix(pixCreate(b.width, b.height, 1));
  if (!pix) return nullptr;
  const int wpl = (b.width + 31) / 32 + extraWords;
  if (extraWords) {
    // Replace the buffer with a wider one (Leptonica frees it with free()).
    auto* data = static_cast<l_uint32*>(std::calloc(static_cast<size_t>(wpl) * b.height, 4));
    pixFreeData(pix.get());
    pixSetWpl(pix.get(), wpl);
    pixSetData(pix.get(), data);
  }
  std::mt19937 rng(99);
  l_uint32* data = pixGetData(pix.get());
  for (int y = 0; y < b.height; ++y) {
    l_uint32* row = data + static_cast<size_t>(y) * wpl;
    if (junk) {
      for (int k = 0; k < wpl; ++k) row[k] = rng();
      // Clear the image bits, then set the black ones below.
      for (int x = 0; x < b.width; ++x) row[x >> 5] &= ~(0x80000000u >> (x & 31));
    }
    for (int x = 0; x < b.width; ++x)
      if (b.at(x, y)) row[x >> 5] |= 0x80000000u >> (x & 31);
  }
  return pix;
}

struct Encoded {
  std::string bytes;
  bool ok = false;
};

Encoded Encode(PIX* pix, bool fullHeaders = false, bool typicalPrediction = false) {
  Encoded out;
  int length = -1;
  uint8_t* data = jbig2_encode_generic(pix, fullHeaders, 0, 0, typicalPrediction, &length);
  if (!data) return out;
  out.bytes.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  out.ok = length > 0;
  std::free(data);
  return out;
}

// Parses a binary PBM (P4) file; 1 = black.
bool ParsePbm(const std::string& file, Bitmap& out) {
  std::istringstream in(file);
  std::string magic;
  int w = 0, h = 0;
  in >> magic >> w >> h;
  if (magic != "P4" || w <= 0 || h <= 0) return false;
  in.get();  // the single whitespace before the raster
  const size_t rowBytes = (static_cast<size_t>(w) + 7) / 8;
  std::string raster(rowBytes * h, '\0');
  in.read(raster.data(), static_cast<std::streamsize>(raster.size()));
  if (static_cast<size_t>(in.gcount()) != raster.size()) return false;
  out = Bitmap(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      out.at(x, y) = (static_cast<uint8_t>(raster[y * rowBytes + x / 8]) >> (7 - x % 8)) & 1;
  return true;
}

// Decodes with jbig2dec: the bare segment stream (-e) or a whole file.
::testing::AssertionResult DecodesTo(const std::string& encoded, const Bitmap& expected,
                                     bool wholeFile = false) {
  TempDir dir;
  const std::string in = dir.File("in.jb2");
  const std::string out = dir.File("out.pbm");
  WriteFileBytes(in, encoded);
  auto r = RunCommand(std::string("jbig2dec ") + (wholeFile ? "" : "-e ") + "-t pbm -o " +
                      Quote(out) + " " + Quote(in));
  if (r.status != 0 || r.output.find("error") != std::string::npos ||
      r.output.find("warning") != std::string::npos) {
    return ::testing::AssertionFailure() << "jbig2dec (status " << r.status << "): " << r.output;
  }
  Bitmap decoded;
  if (!ParsePbm(ReadFileBytes(out), decoded)) return ::testing::AssertionFailure() << "no PBM";
  if (decoded.width != expected.width || decoded.height != expected.height) {
    return ::testing::AssertionFailure() << "decoded " << decoded.width << "x" << decoded.height
                                         << ", expected " << expected.width << "x"
                                         << expected.height;
  }
  for (int y = 0; y < expected.height; ++y)
    for (int x = 0; x < expected.width; ++x)
      if (decoded.at(x, y) != expected.at(x, y))
        return ::testing::AssertionFailure() << "first difference at (" << x << ", " << y << ")";
  return ::testing::AssertionSuccess();
}

uint32_t ReadU32(const std::string& s, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3]));
}

// ---------------------------------------------------------------------------
// Round trips through jbig2dec.

struct RoundTripCase {
  Pattern pattern;
  int width;
  int height;
  bool typicalPrediction;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
  *os << PatternName(c.pattern) << " " << c.width << "x" << c.height
      << (c.typicalPrediction ? " with typical prediction" : "");
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, DecodesToTheSourcePixels) {
  const RoundTripCase& c = GetParam();
  const Bitmap bitmap = MakeBitmap(c.pattern, c.width, c.height, c.width * 7 + c.height);
  PixPtr pix = MakePix(bitmap);
  ASSERT_TRUE(pix);
  const Encoded e = Encode(pix.get(), false, c.typicalPrediction);
  ASSERT_TRUE(e.ok);
  EXPECT_TRUE(DecodesTo(e.bytes, bitmap));
}

std::vector<RoundTripCase> RoundTripCases() {
  std::vector<RoundTripCase> cases;
  for (Pattern p : {Pattern::kWhite, Pattern::kBlack, Pattern::kChecker, Pattern::kNoise,
                    Pattern::kText})
    for (int w : {1, 7, 8, 31, 32, 33, 2479})
      for (int h : {1, 347})
        for (bool tp : {false, true}) cases.push_back({p, w, h, tp});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Bitmaps, RoundTrip, ::testing::ValuesIn(RoundTripCases()),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                           const RoundTripCase& c = info.param;
                           return std::string(PatternName(c.pattern)) + "_" +
                                  std::to_string(c.width) + "x" + std::to_string(c.height) +
                                  (c.typicalPrediction ? "_Tpgdon" : "");
                         });

// ---------------------------------------------------------------------------
// Layout of the segments.

TEST(Jbig2Segments, PageInformationThenImmediateGenericRegion) {
  const Bitmap bitmap = MakeBitmap(Pattern::kText, 123, 45);
  PixPtr pix = MakePix(bitmap);
  const Encoded e = Encode(pix.get());
  ASSERT_TRUE(e.ok);
  const std::string& s = e.bytes;
  ASSERT_GT(s.size(), 11u + 19u + 11u + 26u + 2u);

  // Page information: segment 0, type 48, no referred-to segments, page 1.
  const std::string pageHeader("\x00\x00\x00\x00\x30\x00\x01\x00\x00\x00\x13", 11);
  EXPECT_EQ(s.substr(0, 11), pageHeader);
  EXPECT_EQ(ReadU32(s, 11), 123u);
  EXPECT_EQ(ReadU32(s, 15), 45u);
  EXPECT_EQ(ReadU32(s, 19), 0u);  // resolutions
  EXPECT_EQ(ReadU32(s, 23), 0u);
  EXPECT_EQ(s[27], '\x01');       // flags
  EXPECT_EQ(s.substr(28, 2), std::string("\x00\x00", 2));  // no striping

  // Immediate generic region: segment 1, type 38, page 1; its data runs to
  // the end of the stream.
  const size_t region = 30;
  EXPECT_EQ(s.substr(region, 7), std::string("\x00\x00\x00\x01\x26\x00\x01", 7));
  EXPECT_EQ(ReadU32(s, region + 7), s.size() - (region + 11));
  const size_t info = region + 11;
  EXPECT_EQ(ReadU32(s, info), 123u);
  EXPECT_EQ(ReadU32(s, info + 4), 45u);
  EXPECT_EQ(ReadU32(s, info + 8), 0u);
  EXPECT_EQ(ReadU32(s, info + 12), 0u);
  EXPECT_EQ(s[info + 16], '\x00');  // combination operator OR
  EXPECT_EQ(s[info + 17], '\x00');  // arithmetic, template 0, no TPGDON
  EXPECT_EQ(s.substr(info + 18, 8), std::string("\x03\xff\xfd\xff\x02\xfe\xfe\xfe", 8));
  EXPECT_EQ(s.substr(s.size() - 2), std::string("\xff\xac", 2));
}

TEST(Jbig2Segments, FullHeadersMakeAWholeFile) {
  const Bitmap bitmap = MakeBitmap(Pattern::kNoise, 77, 66);
  PixPtr pix = MakePix(bitmap);
  const Encoded bare = Encode(pix.get(), false);
  const Encoded file = Encode(pix.get(), true);
  ASSERT_TRUE(bare.ok);
  ASSERT_TRUE(file.ok);
  const std::string header("\x97\x4a\x42\x32\x0d\x0a\x1a\x0a\x01\x00\x00\x00\x01", 13);
  EXPECT_EQ(file.bytes.substr(0, 13), header);
  EXPECT_EQ(file.bytes.substr(13, bare.bytes.size()), bare.bytes);
  const std::string tail(
      "\x00\x00\x00\x02\x31\x00\x01\x00\x00\x00\x00"
      "\x00\x00\x00\x03\x33\x00\x00\x00\x00\x00\x00",
      22);
  EXPECT_EQ(file.bytes.substr(13 + bare.bytes.size()), tail);
  EXPECT_TRUE(DecodesTo(file.bytes, bitmap, true));
}

TEST(Jbig2Segments, ResolutionGoesIntoThePageInformation) {
  PixPtr pix = MakePix(MakeBitmap(Pattern::kChecker, 10, 10));
  int length = 0;
  uint8_t* data = jbig2_encode_generic(pix.get(), false, 11811, 5906, false, &length);
  ASSERT_NE(data, nullptr);
  const std::string s(reinterpret_cast<char*>(data), static_cast<size_t>(length));
  std::free(data);
  EXPECT_EQ(ReadU32(s, 19), 11811u);
  EXPECT_EQ(ReadU32(s, 23), 5906u);
}

TEST(Jbig2Segments, TypicalPredictionShrinksRepeatedRows) {
  const Bitmap bitmap = MakeBitmap(Pattern::kText, 800, 600);
  PixPtr pix = MakePix(bitmap);
  const Encoded plain = Encode(pix.get(), false, false);
  const Encoded predicted = Encode(pix.get(), false, true);
  ASSERT_TRUE(plain.ok && predicted.ok);
  EXPECT_EQ(predicted.bytes[30 + 11 + 17], '\x08');
  EXPECT_LT(predicted.bytes.size(), plain.bytes.size());
  // Text of one line in ten: far below a bit per pixel.
  EXPECT_LT(plain.bytes.size(), 800u * 600u / 8u / 4u);
}

// ---------------------------------------------------------------------------
// Row stride and padding bits.

TEST(Jbig2Rows, PaddingBitsNeverReachTheCoding) {
  for (int width : {1, 33, 70, 2479}) {
    SCOPED_TRACE(width);
    const Bitmap bitmap = MakeBitmap(Pattern::kText, width, 97, 5);
    PixPtr clean = MakePix(bitmap);
    PixPtr padded = MakePix(bitmap, 3, true);
    ASSERT_TRUE(clean && padded);
    ASSERT_EQ(pixGetWpl(padded.get()), (width + 31) / 32 + 3);
    const Encoded a = Encode(clean.get());
    const Encoded b = Encode(padded.get());
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_TRUE(DecodesTo(b.bytes, bitmap));
    // Junk only in the unused bits of each row's last word.
    PixPtr tight = MakePix(bitmap, 0, true);
    EXPECT_EQ(Encode(tight.get()).bytes, a.bytes);
  }
}

// The image writer's way of filling a PIX: its own zeroed buffer of
// (stride + 3) / 4 words a row, each bitmap byte inverted (the bitmap has
// 1 = white), then pixEndianByteSwap.
TEST(Jbig2Rows, BitmapBytesSwappedIntoLeptonicaOrder) {
  const int width = 101, height = 53, stride = 17;  // 13 bytes used, 4 of padding
  const Bitmap bitmap = MakeBitmap(Pattern::kNoise, width, height, 3);
  std::vector<uint8_t> bytes(static_cast<size_t>(stride) * height, 0xA5);  // junk padding
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t& byte = bytes[static_cast<size_t>(y) * stride + x / 8];
      const uint8_t mask = static_cast<uint8_t>(0x80 >> (x % 8));
      if (bitmap.at(x, y)) byte &= static_cast<uint8_t>(~mask);  // black = 0 here
      else byte |= mask;
    }

  const int wpl = (stride + 3) / 4;
  PixPtr pix(pixCreateHeader(width, height, 1));
  ASSERT_TRUE(pix);
  pixSetWpl(pix.get(), wpl);
  auto* data = static_cast<l_uint32*>(std::calloc(static_cast<size_t>(wpl) * height, 4));
  ASSERT_NE(data, nullptr);
  pixSetData(pix.get(), data);
  auto* dst = reinterpret_cast<uint8_t*>(data);
  for (int y = 0; y < height; ++y)
    for (int i = 0; i < stride; ++i)
      dst[static_cast<size_t>(y) * wpl * 4 + i] =
          static_cast<uint8_t>(~bytes[static_cast<size_t>(y) * stride + i]);
  ASSERT_EQ(pixEndianByteSwap(pix.get()), 0);

  const Encoded e = Encode(pix.get());
  ASSERT_TRUE(e.ok);
  EXPECT_TRUE(DecodesTo(e.bytes, bitmap));
}

// ---------------------------------------------------------------------------
// Bad input.

TEST(Jbig2BadInput, ReturnsNull) {
  int length = 123;
  EXPECT_EQ(jbig2_encode_generic(nullptr, false, 0, 0, false, &length), nullptr);
  EXPECT_EQ(length, 0);

  PixPtr gray(pixCreate(8, 8, 8));
  EXPECT_EQ(jbig2_encode_generic(gray.get(), false, 0, 0, false, &length), nullptr);

  PixPtr good = MakePix(MakeBitmap(Pattern::kNoise, 40, 40));
  EXPECT_EQ(jbig2_encode_generic(good.get(), false, 0, 0, false, nullptr), nullptr);

  struct Shape {
    const char* what;
    int width, height, wpl;
  };
  const Shape shapes[] = {
      {"zero width", 0, 40, 2},
      {"zero height", 40, 0, 2},
      {"negative height", 40, -5, 2},
      {"words per line too few for the width", 40, 40, 1},
      {"bitmap above 2^31 bytes", 40, 1 << 30, 2},
      {"absurd width", 0x7FFFFFFF, 9, 0x4000000},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.what);
    // The pixel buffer stays the 40 x 40 one: nothing past it may be read.
    PixPtr pix = MakePix(MakeBitmap(Pattern::kNoise, 40, 40));
    pixSetWidth(pix.get(), s.width);
    pixSetHeight(pix.get(), s.height);
    pixSetWpl(pix.get(), s.wpl);
    length = 123;
    EXPECT_EQ(jbig2_encode_generic(pix.get(), false, 0, 0, false, &length), nullptr);
    EXPECT_EQ(length, 0);
  }

  PixPtr noData(pixCreateHeader(40, 40, 1));
  EXPECT_EQ(jbig2_encode_generic(noData.get(), true, 0, 0, true, &length), nullptr);
}

// ---------------------------------------------------------------------------
// Inside a PDF.

std::string MinimalPdf(const std::string& jbig2, int width, int height) {
  std::vector<std::string> objects;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) +
                    " " + std::to_string(height) +
                    "] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>");
  objects.push_back("<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) +
                    " /Height " + std::to_string(height) +
                    " /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /JBIG2Decode"
                    " /Length " + std::to_string(jbig2.size()) + " >>\nstream\n" + jbig2 +
                    "\nendstream");
  const std::string content =
      "q " + std::to_string(width) + " 0 0 " + std::to_string(height) + " 0 0 cm /Im0 Do Q";
  objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                    content + "\nendstream");

  std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// Parses a binary PGM (P5, 8 bits) file.
bool ParsePgm(const std::string& file, int& w, int& h, std::string& gray) {
  std::istringstream in(file);
  std::string magic;
  int maxValue = 0;
  in >> magic >> w >> h >> maxValue;
  if (magic != "P5" || w <= 0 || h <= 0 || maxValue != 255) return false;
  in.get();
  gray.assign(static_cast<size_t>(w) * h, '\0');
  in.read(gray.data(), static_cast<std::streamsize>(gray.size()));
  return static_cast<size_t>(in.gcount()) == gray.size();
}

// Every device pixel of a rendering at `scale` device pixels per image
// pixel is pure black (source 1) or pure white (source 0).
::testing::AssertionResult RendersAs(const std::string& pgmFile, const Bitmap& expected,
                                     int scale) {
  int w = 0, h = 0;
  std::string gray;
  if (!ParsePgm(ReadFileBytes(pgmFile), w, h, gray))
    return ::testing::AssertionFailure() << "no PGM from the renderer";
  if (w != expected.width * scale || h != expected.height * scale)
    return ::testing::AssertionFailure() << "rendered " << w << "x" << h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t v = static_cast<uint8_t>(gray[static_cast<size_t>(y) * w + x]);
      const uint8_t source = expected.at(x / scale, y / scale);
      if (v != (source ? 0 : 255))
        return ::testing::AssertionFailure() << "device pixel (" << x << ", " << y << ") is "
                                             << int(v) << ", source " << int(source);
    }
  return ::testing::AssertionSuccess();
}

void CheckInPdf(const Bitmap& bitmap, PIX* pix) {
  const Encoded e = Encode(pix);
  ASSERT_TRUE(e.ok);

  TempDir dir;
  const std::string pdf = dir.File("image.pdf");
  WriteFileBytes(pdf, MinimalPdf(e.bytes, bitmap.width, bitmap.height));
  EXPECT_TRUE(ztp_test::QpdfClean(pdf));
  EXPECT_TRUE(ztp_test::MutoolOpens(pdf));
  EXPECT_TRUE(ztp_test::GhostscriptRenders(pdf));

  // poppler's own JBIG2 decoder gives back the source pixels.
  auto extracted = RunCommand("pdfimages " + Quote(pdf) + " " + Quote(dir.File("x")));
  ASSERT_EQ(extracted.status, 0) << extracted.output;
  Bitmap decoded;
  ASSERT_TRUE(ParsePbm(ReadFileBytes(dir.File("x-000.pbm")), decoded));
  EXPECT_EQ(decoded.width, bitmap.width);
  EXPECT_EQ(decoded.height, bitmap.height);
  EXPECT_TRUE(decoded.pixels == bitmap.pixels);

  // At one device pixel per image pixel poppler resamples the image a
  // little (grey seams); at ten per pixel it draws whole blocks.
  auto poppler = RunCommand("pdftoppm -r 720 -gray " + Quote(pdf) + " " +
                            Quote(dir.File("poppler")));
  ASSERT_EQ(poppler.status, 0) << poppler.output;
  EXPECT_TRUE(RendersAs(dir.File("poppler-1.pgm"), bitmap, 10));

  auto mupdf = RunCommand("mutool draw -q -r 72 -c gray -A 0 -o " +
                          Quote(dir.File("mupdf.pgm")) + " " + Quote(pdf));
  ASSERT_EQ(mupdf.status, 0) << mupdf.output;
  EXPECT_TRUE(RendersAs(dir.File("mupdf.pgm"), bitmap, 1));
}

// The coded data of the first image ends in a 0xFF byte (only 0xAC follows
// it), that of the second in another byte (0xFF 0xAC follow).
TEST(Jbig2Pdf, ReadersRenderTheSourcePixels) {
  {
    SCOPED_TRACE("text with padding junk");
    Bitmap bitmap = MakeBitmap(Pattern::kText, 301, 157, 11);
    for (int x = 0; x < 301; x += 3) bitmap.at(x, 150) = 1;  // fine detail too
    PixPtr pix = MakePix(bitmap, 1, true);
    CheckInPdf(bitmap, pix.get());
  }
  {
    SCOPED_TRACE("noise");
    const Bitmap bitmap = MakeBitmap(Pattern::kNoise, 64, 48, 3);
    PixPtr pix = MakePix(bitmap);
    CheckInPdf(bitmap, pix.get());
  }
}

}  // namespace
