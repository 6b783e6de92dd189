#include "pdfdraw/bitmap.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Owns a bitmap for the length of a test.
struct Bitmap {
  CVL_Bitmap handle;
  int result = 0;
  Bitmap(i32 width, i32 height, u32 format, u8* pixels = nullptr, i32 stride = 0, u32 inverted = 0,
         u32 user = 0) {
    result = CreateBitmap(&handle, width, height, format, pixels, stride, inverted, user);
  }
  ~Bitmap() { ReleaseDelegateHandle(handle); }
  CVL_Bitmap* operator->() { return &handle; }
};

u8* CopyToHeap(const std::vector<u8>& bytes) {
  u8* p = static_cast<u8*>(std::malloc(bytes.size()));
  std::memcpy(p, bytes.data(), bytes.size());
  return p;
}

TEST(Bitmap, StrideAndPaletteOfNewBitmaps) {
  struct Case {
    i32 width;
    u32 format;
    i32 stride;
    i32 paletteCount;
  } cases[] = {
      {10, 0x80000001, 2, 0},    // 1 bit: 2 bytes, already even
      {3, kBitmapBgr24, 12, 0},  // 9 bytes rounded to 4
      {5, 0x08, 6, 0},           // 5 bytes rounded to 2
      {7, kBitmapBgra32, 28, 0},
      {1, kBitmapIndexed8, 2, 256},
      {9, kBitmapIndexed1, 2, 2},
      {9, kBitmapIndexed1Alpha, 2, 2},
      {2, 0x180104, 2, 12},  // 4-bit pixels, 24-bit entries: 384 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Bitmap b(c.width, 3, c.format);
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(b->GetStride(), c.stride);
    EXPECT_EQ(b->GetPaletteCount(), c.paletteCount);
    EXPECT_EQ(b->GetPalette() != nullptr, c.paletteCount > 0);
    EXPECT_EQ(b->HasPalette(), c.paletteCount > 0 ? 1u : 0u);
    EXPECT_EQ(b->GetWidth(), c.width);
    EXPECT_EQ(b->GetHeight(), 3);
    EXPECT_EQ(b->GetFormat(), c.format);
    EXPECT_EQ(b->GetBitsPerPixel(), c.format & 0xFF);
    const u8* pixels = b->GetPixels();
    for (i32 i = 0; i < 3 * c.stride; ++i) ASSERT_EQ(pixels[i], 0);
  }
  Bitmap mask(4, 4, kBitmapMask1, nullptr, 0, 1, 7);
  EXPECT_EQ(mask->IsStencilMask(), 1u);
  EXPECT_EQ(mask->IsInverted(), 1u);
  EXPECT_EQ(mask.handle.Get()->GetUserValue(), 7u);
  EXPECT_EQ(mask->GetColorModel(), 0u);
}

TEST(Bitmap, RefusesBadSizesWithoutTakingCallerPixels) {
  struct Case {
    const char* what;
    i32 width, height;
    u32 format;
    bool withPixels;
    i32 stride;
    int result;
  } cases[] = {
      {"zero width", 0, 5, kBitmapBgr24, false, 0, -1},
      {"negative height", 5, -1, kBitmapBgr24, false, 0, -1},
      {"both negative", -4, -4, kBitmapBgr24, false, 0, -1},  // product positive
      {"buffer over 2 GiB", 65536, 65536, kBitmapBgra32, false, 0, -1},
      {"stride over 2 GiB", INT_MAX, 1, kBitmapBgra32, false, 0, -1},
      {"no pixel bits", 4, 4, 0x00, false, 0, -1},
      {"palette on 24 bits", 4, 4, 0x200118, false, 0, -1},
      {"caller stride too small", 4, 2, kBitmapBgra32, true, 15, -1},
      {"caller stride negative", 4, 2, kBitmapBgr24, true, -12, -1},
      {"caller buffer too large", 4, INT_MAX, kBitmapBgra32, true, 16, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    u8* pixels = c.withPixels ? static_cast<u8*>(std::malloc(64)) : nullptr;
    CVL_Bitmap out;
    out.delegate = reinterpret_cast<IVL_ObjectDelegate*>(&out);  // must be emptied
    EXPECT_EQ(CreateBitmap(&out, c.width, c.height, c.format, pixels, c.stride, 0, 0), c.result);
    EXPECT_FALSE(IsHandleValid(out));
    std::free(pixels);  // still ours: under ASan a double free would show
  }
  EXPECT_EQ(CreateBitmap(nullptr, 1, 1, kBitmapBgr24, nullptr, 0, 0, 0), -1);
}

TEST(Bitmap, CallerPixelsBecomeTheBitmaps) {
  u8* pixels = CopyToHeap(std::vector<u8>(2 * 16, 0xAB));
  Bitmap b(4, 2, kBitmapBgra32, pixels, 16);
  ASSERT_EQ(b.result, 0);
  EXPECT_EQ(b->GetPixels(), pixels);
  EXPECT_EQ(b->GetStride(), 16);
  // Freed by the release (ASan reports a leak otherwise).
}

// A bitmap over pixels its creator keeps never frees them: not when it is
// released, not when it cannot be made (the pixels here are a vector's, so
// a free of them shows under the sanitizer).
TEST(Bitmap, BorrowedPixelsStayTheCreators) {
  std::vector<u8> pixels(4 * 3, 0x5A);
  CVL_Bitmap bitmap;
  ASSERT_EQ(CreateBitmapOverPixels(&bitmap, 4, 3, kBitmapIndexed8, pixels.data(), 4, 0, 1), 0);
  EXPECT_EQ(bitmap.GetPixels(), pixels.data());
  EXPECT_EQ(bitmap.GetPaletteCount(), 256);
  EXPECT_EQ(bitmap.Get()->GetUserValue(), 1u);
  ReleaseDelegateHandle(bitmap);
  EXPECT_EQ(pixels[11], 0x5A);
  EXPECT_EQ(CreateBitmapOverPixels(&bitmap, 4, 3, kBitmapBgr24, pixels.data(), 4, 0, 0), -1);  // stride too short
  EXPECT_EQ(CreateBitmapOverPixels(&bitmap, 4, 3, kBitmapBgr24, nullptr, 12, 0, 0), -1);
  EXPECT_FALSE(IsHandleValid(bitmap));
}

TEST(Bitmap, EmptyHandleAnswersZero) {
  CVL_Bitmap empty;
  EXPECT_FALSE(IsHandleValid(empty));
  EXPECT_EQ(empty.GetWidth(), 0);
  EXPECT_EQ(empty.GetHeight(), 0);
  EXPECT_EQ(empty.GetFormat(), 0u);
  EXPECT_EQ(empty.GetStride(), 0);
  EXPECT_EQ(empty.GetPixels(), nullptr);
  EXPECT_EQ(empty.GetPaletteCount(), 0);
  EXPECT_EQ(empty.GetPalette(), nullptr);
  EXPECT_EQ(empty.IsInverted(), 0u);
  EXPECT_EQ(empty.HasPalette(), 0u);
  EXPECT_EQ(empty.IsStencilMask(), 0u);
  EXPECT_EQ(GetDelegateHandleKey(empty), kEmptyHandleKey);
  EXPECT_TRUE(IsBitmapOpaque(empty));
  CVL_Bitmap mask;
  ExtractAlphaMask(&mask, empty);
  EXPECT_FALSE(IsHandleValid(mask));
  ReleaseDelegateHandle(empty);

  Bitmap b(2, 2, kBitmapBgr24);
  CVL_Bitmap copy;
  AssignBitmapHandle(&copy, b.handle.Get());
  EXPECT_EQ(copy.GetWidth(), 2);
}

u32 KeyOf(i32 width, i32 height, u32 format, const std::vector<u8>& pixels, i32 stride,
          std::vector<u32> palette = {}, u32 inverted = 0) {
  Bitmap b(width, height, format, CopyToHeap(pixels), stride, inverted);
  EXPECT_EQ(b.result, 0);
  if (!palette.empty()) {
    EXPECT_EQ(b->GetPaletteCount(), static_cast<i32>(palette.size()));
    std::memcpy(b->GetPalette(), palette.data(), palette.size() * 4);
  }
  return GetDelegateHandleKey(b.handle);
}

TEST(Bitmap, ContentKeyCoversPixelsPaletteAndShape) {
  std::vector<u8> bytes(48);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<u8>(i * 7);
  const u32 base = KeyOf(4, 4, kBitmapBgr24, bytes, 12);
  // Equal content, equal key: the document shares one image.
  EXPECT_EQ(KeyOf(4, 4, kBitmapBgr24, bytes, 12), base);
  EXPECT_NE(base, 0u);
  std::vector<u8> changed = bytes;
  changed[47] ^= 1;
  EXPECT_NE(KeyOf(4, 4, kBitmapBgr24, changed, 12), base);
  // The same 48 bytes in another shape are another image.
  EXPECT_NE(KeyOf(3, 4, kBitmapBgr24, bytes, 12), base);         // width (row padding)
  EXPECT_NE(KeyOf(4, 4, kBitmapRgb24Pdf, bytes, 12), base);      // format
  EXPECT_NE(KeyOf(12, 4, 0x08, bytes, 12), base);                // gray
  EXPECT_NE(KeyOf(4, 2, kBitmapBgr24, bytes, 24), base);         // height and stride
  EXPECT_NE(KeyOf(4, 4, kBitmapBgr24, bytes, 12, {}, 1), base);  // inverted mask sense

  // Palettes count: same indexes, other colours.
  std::vector<u8> indexes(2 * 4, 0x55);
  const u32 black = KeyOf(8, 4, kBitmapIndexed1, indexes, 2, {0x000000, 0xFFFFFF});
  EXPECT_NE(KeyOf(8, 4, kBitmapIndexed1, indexes, 2, {0xFF0000, 0xFFFFFF}), black);
  EXPECT_EQ(KeyOf(8, 4, kBitmapIndexed1, indexes, 2, {0x000000, 0xFFFFFF}), black);
}

TEST(Bitmap, IdentityIsTheDigestTheKeyIsFoldedFrom) {
  CVL_Bitmap a, b;
  ASSERT_EQ(CreateBitmap(&a, 4, 4, kBitmapBgr24, nullptr, 0, 0, 0), 0);
  ASSERT_EQ(CreateBitmap(&b, 3, 4, kBitmapBgr24, nullptr, 0, 0, 0), 0);  // same bytes, other shape
  u32 key = 0;
  const std::string identity = GetBitmapIdentity(a, &key);
  EXPECT_EQ(identity.size(), 16u);
  EXPECT_EQ(key, a.Get()->GetKey());
  EXPECT_NE(GetBitmapIdentity(b), identity);
  a.GetPixels()[0] = 1;
  EXPECT_NE(GetBitmapIdentity(a, &key), identity);
  EXPECT_EQ(key, a.Get()->GetKey());
  u32 emptyKey = 0;
  EXPECT_EQ(GetBitmapIdentity(CVL_Bitmap(), &emptyKey), "");
  EXPECT_EQ(emptyKey, kEmptyHandleKey);
  ReleaseDelegateHandle(a);
  ReleaseDelegateHandle(b);
}

TEST(Bitmap, OpacityTest) {
  std::vector<u8> pixels(2 * 8, 0xFF);  // 2 x 2 BGRA, every alpha 0xFF
  {
    Bitmap b(2, 2, kBitmapBgra32, CopyToHeap(pixels), 8);
    EXPECT_TRUE(IsBitmapOpaque(b.handle));
  }
  pixels[8 + 7] = 0xFE;  // the last pixel of the second row
  {
    Bitmap b(2, 2, kBitmapBgra32, CopyToHeap(pixels), 8);
    EXPECT_FALSE(IsBitmapOpaque(b.handle));
  }
  {
    Bitmap b(2, 2, kBitmapBgrx32, CopyToHeap(pixels), 8);  // no alpha flag
    EXPECT_TRUE(IsBitmapOpaque(b.handle));
  }
  // Padding after the row's pixels is not alpha.
  std::vector<u8> padded(2 * 12, 0xFF);
  padded[8] = padded[9] = padded[10] = padded[11] = 0;
  padded[20] = padded[21] = padded[22] = padded[23] = 0;
  {
    Bitmap b(2, 2, kBitmapBgra32, CopyToHeap(padded), 12);
    EXPECT_TRUE(IsBitmapOpaque(b.handle));
  }
  // Palettes: any entry's alpha below 0xFF.
  {
    Bitmap b(8, 1, kBitmapIndexed1Alpha);
    b->GetPalette()[0] = 0xFF000000;
    b->GetPalette()[1] = 0xFFFFFFFF;
    EXPECT_TRUE(IsBitmapOpaque(b.handle));
    b->GetPalette()[1] = 0x80FFFFFF;
    EXPECT_FALSE(IsBitmapOpaque(b.handle));
  }
  // Alpha flag on a format without 32-bit pixels or a palette: nothing to
  // read, so opaque (the 3-byte pixels are not read as 4).
  {
    Bitmap b(3, 1, 0x40000118);
    EXPECT_TRUE(IsBitmapOpaque(b.handle));
  }
}

std::vector<u8> Rows(const CVL_Bitmap& mask) {
  std::vector<u8> out;
  for (i32 y = 0; y < mask.GetHeight(); ++y) {
    const u8* row = mask.GetPixels() + y * mask.GetStride();
    out.insert(out.end(), row, row + mask.GetWidth());
  }
  return out;
}

TEST(Bitmap, AlphaMaskFromOneBitPalette) {
  Bitmap b(10, 2, kBitmapIndexed1Alpha);
  b->GetPalette()[0] = 0x00FFFFFF;
  b->GetPalette()[1] = 0xFF000000;
  u8* p = b->GetPixels();
  p[0] = 0x80;
  p[1] = 0x40;  // pixel 9
  p[2] = 0x01;  // second row: pixel 7
  CVL_Bitmap mask;
  ExtractAlphaMask(&mask, b.handle);
  ASSERT_TRUE(IsHandleValid(mask));
  EXPECT_EQ(mask.GetFormat(), kBitmapMask8);
  EXPECT_EQ(mask.GetWidth(), 10);
  EXPECT_EQ(mask.GetHeight(), 2);
  const std::vector<u8> want = {0xFF, 0, 0, 0, 0, 0, 0, 0,    0, 0xFF,
                                0,    0, 0, 0, 0, 0, 0, 0xFF, 0, 0};
  EXPECT_EQ(Rows(mask), want);
  ReleaseDelegateHandle(mask);
}

TEST(Bitmap, AlphaMaskFromEightBitPaletteAndFourthBytes) {
  Bitmap indexed(3, 1, kBitmapIndexed8Alpha);
  for (int i = 0; i < 256; ++i) indexed->GetPalette()[i] = static_cast<u32>(255 - i) << 24;
  indexed->GetPixels()[0] = 0;
  indexed->GetPixels()[1] = 1;
  indexed->GetPixels()[2] = 255;
  CVL_Bitmap mask;
  ExtractAlphaMask(&mask, indexed.handle);
  ASSERT_TRUE(IsHandleValid(mask));
  EXPECT_EQ(Rows(mask), (std::vector<u8>{255, 254, 0}));
  ReleaseDelegateHandle(mask);

  // 32-bit pixels: the fourth byte, rows found through the source stride.
  std::vector<u8> pixels(2 * 12, 0);
  pixels[3] = 10;
  pixels[7] = 20;
  pixels[12 + 3] = 30;
  pixels[12 + 7] = 40;
  Bitmap bgra(2, 2, kBitmapBgra32, CopyToHeap(pixels), 12);
  ExtractAlphaMask(&mask, bgra.handle);
  ASSERT_TRUE(IsHandleValid(mask));
  EXPECT_EQ(Rows(mask), (std::vector<u8>{10, 20, 30, 40}));
  ReleaseDelegateHandle(mask);
}

TEST(Bitmap, AlphaMaskOnlyWhereAlphaExists) {
  CVL_Bitmap mask;
  Bitmap noAlpha(2, 2, kBitmapBgrx32);
  ExtractAlphaMask(&mask, noAlpha.handle);
  EXPECT_FALSE(IsHandleValid(mask));
  // Alpha flag on 24-bit or 8-bit gray pixels: no 4-byte pixels to read.
  for (u32 format : {0x40000118u, 0x40000008u, 0x40000001u}) {
    Bitmap b(5, 3, format);
    ASSERT_EQ(b.result, 0);
    ExtractAlphaMask(&mask, b.handle);
    EXPECT_FALSE(IsHandleValid(mask)) << format;
  }
  ExtractAlphaMask(nullptr, noAlpha.handle);
}

}  // namespace
