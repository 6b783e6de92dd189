// The create-once protocol of page resources: one object per content and
// document, named by kind and number, written at once; another content
// under the same key never reuses an object.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pdfdraw/bitmap.h"
#include "pdfdraw/image_xobject.h"
#include "pdfdraw/page_resources.h"
#include "pdfdraw/pattern.h"
#include "pdfwriter/pdf_document.h"
#include "pdfwriter/pdf_page.h"
#include "pdfwriter/pdf_stream.h"
#include "pdfwriter/pdf_utils.h"
#include "tests/pdfdraw/resource_fixture.h"
#include "tests/support/pdf_check.h"

namespace {

// A bitmap whose key the test chooses, to force collisions.
class FixedKeyBitmap final : public IVL_BitmapDelegate {
 public:
  FixedKeyBitmap(u32 key, u8 fill) : key_(key) { std::memset(pixels_, fill, sizeof pixels_); }
  void Release() override { delete this; }
  u32 GetKey() override { return key_; }
  i32 GetWidth() override { return 4; }
  i32 GetHeight() override { return 4; }
  u32 GetFormat() override { return 8; }  // 8-bit gray
  i32 GetStride() override { return 4; }
  u8* GetPixels() override { return pixels_; }
  i32 GetPaletteCount() override { return 0; }
  u32* GetPalette() override { return nullptr; }
  u32 IsInverted() override { return 0; }
  u32 GetUserValue() override { return 0; }

 private:
  u32 key_;
  u8 pixels_[16];
};

// An image source of two gray frames over some encoded bytes.
class TwoFrameSource final : public IVL_ImageSourceDelegate {
 public:
  explicit TwoFrameSource(std::string bytes) : bytes_(std::move(bytes)) {}
  void Release() override {}
  u32 GetKey() override { return 1; }
  IVL_Stream* GetStream() override {
    if (bytes_.empty()) return nullptr;
    CVL_MemoryStream* s = CreateMemoryStream(true);
    s->Write(reinterpret_cast<const u8*>(bytes_.data()), 0, static_cast<u32>(bytes_.size()));
    return s;
  }
  u32 GetKind() override { return 0; }
  i32 GetWidth() override { return 2; }
  i32 GetHeight() override { return 2; }
  u32 GetFormat() override { return 8; }
  i32 GetFrameCount() override { return 2; }
  IVL_BitmapDelegate* GetFrame(i32 index) override {
    CVL_Bitmap frame;
    if (CreateBitmap(&frame, 2, 2, 8, nullptr, 0, 0, 0) != 0) return nullptr;
    std::memset(frame.GetPixels(), index ? 0x20 : 0xE0, 2 * frame.GetStride());
    return frame.Get();
  }

 private:
  std::string bytes_;
};

struct Bitmap {
  CVL_Bitmap handle;
  Bitmap(i32 width, i32 height, u32 format, u8 fill) {
    if (CreateBitmap(&handle, width, height, format, nullptr, 0, 0, 0) == 0)
      std::memset(handle.GetPixels(), fill, static_cast<size_t>(height) * handle.GetStride());
  }
  explicit Bitmap(IVL_BitmapDelegate* d) { AssignBitmapHandle(&handle, d); }
  ~Bitmap() { ReleaseDelegateHandle(handle); }
};

class PageResourcesTest : public ztp_test::ResourceDocumentTest {
 protected:
  bool Written(const CVL_PDFResourceEx_Data* r) { return r && GetXrefOffset(doc_, r->number) != 0; }
};

TEST_F(PageResourcesTest, GraphicsStatesByContent) {
  CVL_PDFGraphicsStateEx_Data* normal = GetGraphicsStateResource(doc_, "Normal", 255, 255);
  CVL_PDFGraphicsStateEx_Data* multiply = GetGraphicsStateResource(doc_, "Multiply", 255, 255);
  ASSERT_NE(normal, nullptr);
  ASSERT_NE(multiply, nullptr);
  EXPECT_NE(normal, multiply);
  EXPECT_EQ(GetGraphicsStateResource(doc_, "Normal", 255, 255), normal);
  EXPECT_TRUE(Written(normal));
  std::string name;
  GetResourceName(normal, &name);
  EXPECT_EQ(name, "GS" + std::to_string(normal->number));
  // The key the paint state computes for a state without soft mask.
  const u32 h = HashBytes(reinterpret_cast<const u8*>("Normal"), 6);
  EXPECT_EQ(normal->cacheKey, (h * 640762099u + (255u * 13131 + 255) * 13131) * 13131);
  EXPECT_EQ(GetGraphicsStateResource(nullptr, "Normal", 255, 255), nullptr);

  // Same key, other content: soft mask 0 with alpha-is-shape 13131 against
  // soft mask 1 with alpha-is-shape 0.
  ASSERT_EQ(GraphicsStateKey("", 255, 255, 0, 13131), GraphicsStateKey("", 255, 255, 1, 0));
  CVL_PDFGraphicsStateEx_Data* a = CreateGraphicsState(doc_, "", 255, 255, 0, 13131);
  CVL_PDFGraphicsStateEx_Data* b = GetSoftMaskGraphicsState(doc_, 1, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(b->softMask, 1u);
  EXPECT_EQ(a->alphaIsShape, 13131u);
  EXPECT_EQ(CreateGraphicsState(doc_, "", 255, 255, 0, 13131), a);
  EXPECT_EQ(GetSoftMaskGraphicsState(doc_, 1, 0), b);
}

TEST_F(PageResourcesTest, ColorSpacesAndGroups) {
  EXPECT_EQ(GetColorSpaceResource(doc_, 3), nullptr);
  CVL_PDFColorSpaceEx_Data* rgb = GetColorSpaceResource(doc_, 1);
  ASSERT_NE(rgb, nullptr);
  EXPECT_EQ(GetColorSpaceResource(doc_, 1), rgb);
  EXPECT_NE(GetColorSpaceResource(doc_, 2), rgb);
  EXPECT_EQ(rgb->cacheKey, HashBytes(reinterpret_cast<const u8*>("/Pattern /DeviceRGB"), 19));
  EXPECT_EQ(GetColorSpaceResource(nullptr, 1), nullptr);

  CVL_PDFTransparencyGroupEx_Data* g0 = GetTransparencyGroupResource(doc_, 0);
  CVL_PDFTransparencyGroupEx_Data* g3 = GetTransparencyGroupResource(doc_, 3);
  ASSERT_NE(g0, nullptr);
  ASSERT_NE(g3, nullptr);
  EXPECT_NE(g0, g3);
  EXPECT_EQ(g0->colorModel, 0u);
  EXPECT_EQ(g3->colorModel, 0u);  // both gray groups
  EXPECT_EQ(GetTransparencyGroupResource(doc_, 4), g0);  // 4 & 3
  std::string name;
  GetResourceName(g3, &name);
  EXPECT_EQ(name, "GS" + std::to_string(g3->number));
  EXPECT_EQ(GetTransparencyGroupResource(nullptr, 0), nullptr);
  EXPECT_EQ(GetShadingResource(doc_, CVL_Gradient()), nullptr);
  FinishAndCheck();
}

TEST_F(PageResourcesTest, ImagesByContentAndShape) {
  Bitmap first(4, 2, 8, 0x40);
  Bitmap same(4, 2, 8, 0x40);      // equal content, another object
  Bitmap reshaped(2, 4, 8, 0x40);  // the same bytes in another shape
  CVL_PDFImageXObjectEx_Data* image = GetImageResource(doc_, first.handle, 75);
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(Written(image));
  EXPECT_EQ(image->cacheKey, GetDelegateHandleKey(first.handle));
  std::string name;
  GetResourceName(image, &name);
  EXPECT_EQ(name, "IM" + std::to_string(image->number));
  EXPECT_EQ(GetImageResource(doc_, first.handle, 20), image);  // quality is not in the key
  EXPECT_EQ(GetImageResourceForCanvas(doc_, same.handle, 75), image);
  EXPECT_NE(GetImageResource(doc_, reshaped.handle, 75), image);
  EXPECT_EQ(GetImageResource(doc_, CVL_Bitmap(), 75), nullptr);
  EXPECT_EQ(GetImageResource(nullptr, first.handle, 75), nullptr);

  // A forced key collision reuses nothing.
  Bitmap dark(new FixedKeyBitmap(42, 0x00));
  Bitmap light(new FixedKeyBitmap(42, 0xFF));
  CVL_PDFImageXObjectEx_Data* d = GetImageResource(doc_, dark.handle, 75);
  CVL_PDFImageXObjectEx_Data* l = GetImageResource(doc_, light.handle, 75);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(l, nullptr);
  EXPECT_NE(d, l);
  EXPECT_EQ(GetImageResource(doc_, light.handle, 75), l);

  // A bitmap format the writer refuses: nothing cached, nothing returned.
  Bitmap odd(2, 2, 16, 0);
  EXPECT_EQ(GetImageResource(doc_, odd.handle, 75), nullptr);
  FinishAndCheck();
}

// The document remembers the last bitmap's bytes with its digest: a bitmap
// given again is known by comparing them, so a change made in place (the
// same bitmap object, the same pixel buffer) is a new image, and going back
// finds the first one again; a bitmap of equal bytes (a new object) is the
// same image, whether drawn plain or masked.
TEST_F(PageResourcesTest, TheLastBitmapIsKnownByItsBytes) {
  Bitmap logo(16, 8, 8, 0x40);
  CVL_PDFImageXObjectEx_Data* first = GetMaskedImageResource(doc_, logo.handle, false, CVL_Bitmap());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetMaskedImageResource(doc_, logo.handle, false, CVL_Bitmap()), first);
  u8* pixels = logo.handle.GetPixels();
  const size_t last = static_cast<size_t>(8 * logo.handle.GetStride()) - 1;
  for (size_t at : {size_t{0}, last}) {
    pixels[at] = 0x41;
    CVL_PDFImageXObjectEx_Data* changed = GetMaskedImageResource(doc_, logo.handle, false, CVL_Bitmap());
    ASSERT_NE(changed, nullptr);
    EXPECT_NE(changed, first) << "byte " << at;
    pixels[at] = 0x40;
    EXPECT_EQ(GetMaskedImageResource(doc_, logo.handle, false, CVL_Bitmap()), first) << "byte " << at;
  }
  Bitmap again(16, 8, 8, 0x40);
  EXPECT_EQ(GetMaskedImageResource(doc_, again.handle, false, CVL_Bitmap()), first);
  CVL_PDFImageXObjectEx_Data* plain = GetImageResource(doc_, again.handle, 75);
  EXPECT_EQ(GetImageResource(doc_, logo.handle, 75), plain);
  // The same bytes in another shape are another image.
  Bitmap tall(8, 16, 8, 0x40);
  EXPECT_NE(GetMaskedImageResource(doc_, tall.handle, false, CVL_Bitmap()), first);
  FinishAndCheck();
}

// What the memo holds is confirmed piece by piece: another byte anywhere,
// a longer or a shorter content, or content beyond its limit is no hit.
TEST(PdfDigestMemo, HitsOnlyTheSameBytes) {
  PdfDigestMemo memo;
  std::string digest;
  EXPECT_FALSE(memo.Find({StringRef("abc")}, &digest));
  memo.Remember({StringRef("ab"), StringRef("c")}, StringRef("D1"));
  EXPECT_TRUE(memo.Find({StringRef("ab"), StringRef("c")}, &digest));
  EXPECT_EQ(digest, "D1");
  for (const char* other : {"abd", "ab", "abcd", "xbc"}) EXPECT_FALSE(memo.Find({StringRef(other)}, &digest)) << other;
  const std::string big(PdfDigestMemo::kMaxBytes + 1, 'x');
  memo.Remember({StringRef(big)}, StringRef("D2"));
  EXPECT_FALSE(memo.Find({StringRef(big)}, &digest));
  EXPECT_FALSE(memo.Find({StringRef("abc")}, &digest));  // forgotten
}

TEST_F(PageResourcesTest, MaskedImagesByImageFlagAndMask) {
  Bitmap image(8, 8, 8, 0x80);
  Bitmap maskA(8, 8, kBitmapMask1, 0xF0);
  Bitmap maskB(8, 8, kBitmapMask1, 0x0F);
  CVL_PDFImageXObjectEx_Data* plain = GetImageResource(doc_, image.handle, 75);
  CVL_PDFImageXObjectEx_Data* withA = GetMaskedImageResource(doc_, image.handle, false, maskA.handle);
  CVL_PDFImageXObjectEx_Data* withB = GetMaskedImageResource(doc_, image.handle, false, maskB.handle);
  CVL_PDFImageXObjectEx_Data* stencil = GetMaskedImageResource(doc_, image.handle, true, CVL_Bitmap());
  CVL_PDFImageXObjectEx_Data* unmasked = GetMaskedImageResource(doc_, image.handle, false, CVL_Bitmap());
  for (auto* r : {plain, withA, withB, stencil, unmasked}) {
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(Written(r));
  }
  EXPECT_NE(withA, withB);
  EXPECT_NE(withA, plain);
  EXPECT_NE(stencil, unmasked);
  EXPECT_NE(unmasked, plain);
  EXPECT_EQ(GetMaskedImageResource(doc_, image.handle, false, maskA.handle), withA);
  EXPECT_EQ(GetMaskedImageResource(doc_, image.handle, true, CVL_Bitmap()), stencil);
  EXPECT_EQ(GetMaskedImageResource(doc_, CVL_Bitmap(), false, maskA.handle), nullptr);
  FinishAndCheck();
}

TEST_F(PageResourcesTest, ImageSourcesByBytesAndFrame) {
  TwoFrameSource source("encoded bytes");
  TwoFrameSource other("other bytes");
  TwoFrameSource empty("");
  const u64 before = GetFileOffset(doc_);
  EXPECT_EQ(GetImageSourceResource(doc_, &source, 75, 2), nullptr);  // frame == count
  EXPECT_EQ(GetImageSourceResource(doc_, &source, 75, -1), nullptr);
  EXPECT_EQ(GetImageSourceResource(doc_, &empty, 75, 0), nullptr);
  EXPECT_EQ(GetImageSourceResource(doc_, nullptr, 75, 0), nullptr);
  EXPECT_EQ(GetFileOffset(doc_), before);  // nothing written

  CVL_PDFImageXObjectEx_Data* f0 = GetImageSourceResource(doc_, &source, 75, 0);
  CVL_PDFImageXObjectEx_Data* f1 = GetImageSourceResourceForCanvas(doc_, &source, 75, 1);
  ASSERT_NE(f0, nullptr);
  ASSERT_NE(f1, nullptr);
  EXPECT_NE(f0, f1);
  EXPECT_EQ(GetImageSourceResource(doc_, &source, 75, 0), f0);
  EXPECT_NE(GetImageSourceResource(doc_, &other, 75, 0), f0);
  CVL_MemoryStream* s = CreateMemoryStream(true);
  s->Write(reinterpret_cast<const u8*>("encoded bytes"), 0, 13);
  const u8 frame0[4] = {0, 0, 0, 0};
  EXPECT_EQ(f0->cacheKey, ComputeStreamKey(s, frame0, 4));
  ReleaseStream(s);
  FinishAndCheck();
}

TEST_F(PageResourcesTest, PatternsByDescriptionImageAndMatrix) {
  CVL_Pattern pattern;
  CVL_Pattern::Create(&pattern);
  const float cell[4] = {0, 0, 8, 8};
  pattern.SetBBox(cell);
  pattern.SetXStep(8);
  pattern.SetYStep(8);
  Bitmap bitmap(8, 8, 8, 0x30);
  CVL_Matrix place;
  place.a = 8, place.d = 8;

  CVL_PDFPatternEx_Data* p = GetBitmapPatternResource(doc_, &pattern, bitmap.handle, &place, 75);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(Written(p));
  std::string name;
  GetResourceName(p, &name);
  EXPECT_EQ(name, "PT" + std::to_string(p->number));
  EXPECT_EQ(GetBitmapPatternResource(doc_, &pattern, bitmap.handle, &place, 75), p);
  // The cell's image is the plain image of the bitmap.
  CVL_PDFImageXObjectEx_Data* image = GetImageResource(doc_, bitmap.handle, 75);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(p->cacheKey, PatternResourceKey(pattern.GetKey(), image->cacheKey, &place));
  CVL_Matrix other = place;
  other.e = 1;
  EXPECT_NE(GetBitmapPatternResource(doc_, &pattern, bitmap.handle, &other, 75), p);
  EXPECT_EQ(GetBitmapPatternResource(doc_, nullptr, bitmap.handle, &place, 75), nullptr);
  EXPECT_EQ(GetBitmapPatternResource(doc_, &pattern, CVL_Bitmap(), &place, 75), nullptr);
  EXPECT_EQ(CreatePatternResource(doc_, &pattern, nullptr, &place), nullptr);

  // Two images under one key give two patterns under one key: not shared.
  Bitmap dark(new FixedKeyBitmap(7, 0x00));
  Bitmap light(new FixedKeyBitmap(7, 0xFF));
  CVL_PDFPatternEx_Data* pd = GetBitmapPatternResource(doc_, &pattern, dark.handle, &place, 75);
  CVL_PDFPatternEx_Data* pl = GetBitmapPatternResource(doc_, &pattern, light.handle, &place, 75);
  ASSERT_NE(pd, nullptr);
  ASSERT_NE(pl, nullptr);
  EXPECT_EQ(pd->cacheKey, pl->cacheKey);
  EXPECT_NE(pd, pl);

  TwoFrameSource source("pattern source");
  CVL_PDFPatternEx_Data* ps = GetImageSourcePatternResource(doc_, &pattern, &source, &place, 75);
  ASSERT_NE(ps, nullptr);
  EXPECT_EQ(GetImageSourcePatternResource(doc_, &pattern, &source, &place, 75), ps);
  pattern.Release();
  FinishAndCheck();
}

}  // namespace
