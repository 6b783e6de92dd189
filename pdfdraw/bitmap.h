// In-memory bitmaps: a pixel buffer, an optional palette and one format word,
// held through the value handle CVL_Bitmap. Besides the container this holds
// the bitmap's content key (which lets a document share one image object
// among equal bitmaps), the opacity test and the extraction of an alpha mask.
//
// Pixel layout: rows from the top, stride bytes apart; a 1-bit row holds its
// first pixel in the most significant bit of its first byte; 8-bit pixels
// index the palette when there is one and are gray levels otherwise; 24-bit
// pixels are three bytes, 32-bit pixels four. Without kBitmapPdfOrder, 24-
// and 32-bit pixels hold B, G, R (and a fourth byte) for the RGB model and
// K, Y, M, C otherwise.
//
// Palette entries are u32: for the RGB model blue in bits 0-7, green 8-15,
// red 16-23 and alpha 24-31 (alpha only with kBitmapHasAlpha); for any other
// model C in bits 24-31, M 16-23, Y 8-15, K 0-7.
#pragma once

#include <string>

#include "common/object_delegate.h"
#include "common/vl_types.h"

class PdfDigestMemo;

// The format word: bits per pixel in bits 0-7, the colour model in bits 8-15
// (0 gray, 1 RGB, 2 CMYK; image writers treat every value but 1 as CMYK),
// bits per palette entry in bits 16-23 (0: no palette), and the flags below.
using BitmapFormat = u32;

constexpr u32 kBitmapPdfOrder = 1u << 28;       // components already in PDF order
constexpr u32 kBitmapPremultiplied = 1u << 29;  // colours premultiplied by alpha
constexpr u32 kBitmapHasAlpha = 1u << 30;       // alpha in the 4th byte or in palette bits 24-31
constexpr u32 kBitmapMask = 1u << 31;           // a stencil / mask bitmap

constexpr u32 kColorModelGray = 0;
constexpr u32 kColorModelRgb = 1;
constexpr u32 kColorModelCmyk = 2;

// Formats with a fixed role.
constexpr BitmapFormat kBitmapRgb24Pdf = 0x10000118;       // 24-bit RGB in PDF order
constexpr BitmapFormat kBitmapCmyk32Pdf = 0x10000220;      // 32-bit CMYK in PDF order
constexpr BitmapFormat kBitmapMask8 = 0x80000008;          // 8-bit mask; every extracted alpha mask
constexpr BitmapFormat kBitmapMask1 = 0x80000001;          // 1-bit mask
constexpr BitmapFormat kBitmapIndexed8Alpha = 0x40200108;  // 8-bit index, palette with alpha
constexpr BitmapFormat kBitmapIndexed1Alpha = 0x40200101;  // 1-bit index, two entries with alpha
constexpr BitmapFormat kBitmapIndexed1 = 0x200101;         // 1-bit index, RGB palette
constexpr BitmapFormat kBitmapIndexed8 = 0x200108;         // 8-bit index, RGB palette
constexpr BitmapFormat kBitmapBgr24 = 0x118;               // 24-bit B, G, R
constexpr BitmapFormat kBitmapBgrx32 = 0x120;              // 32-bit B, G, R, filler
constexpr BitmapFormat kBitmapBgra32 = 0x40000120;         // 32-bit B, G, R, alpha

inline u32 BitmapBitsPerPixel(BitmapFormat format) { return format & 0xFF; }
inline u32 BitmapColorModel(BitmapFormat format) { return (format >> 8) & 0xFF; }
inline u32 BitmapPaletteEntryBits(BitmapFormat format) { return (format >> 16) & 0xFF; }

class IVL_BitmapDelegate : public IVL_ObjectDelegate {
 public:
  virtual i32 GetWidth() = 0;
  virtual i32 GetHeight() = 0;
  virtual u32 GetFormat() = 0;
  virtual i32 GetStride() = 0;
  virtual u8* GetPixels() = 0;
  virtual i32 GetPaletteCount() = 0;  // 32-bit entries; 0 without palette
  virtual u32* GetPalette() = 0;      // null without palette
  // For a mask bitmap: a set bit marks the painted area (masks made from it
  // get Decode [1 0]).
  virtual u32 IsInverted() = 0;
  // Stored for the creator; 1 asks the image writers for lossless output.
  virtual u32 GetUserValue() = 0;

 protected:
  ~IVL_BitmapDelegate() override = default;
};

class CVL_BitmapDelegateImp final : public IVL_BitmapDelegate {
 public:
  CVL_BitmapDelegateImp();

  // Frees the pixel buffer (when it owns it) and the palette, then the
  // object.
  void Release() override;
  // The content key: HashBytes of the MD5 digest of the pixels (height x
  // stride bytes), the palette, and the shape (width, height, format, stride
  // and inverted flag), so that equal bytes in another shape never share an
  // image. Falls back to an identity key taken at construction when there
  // are no pixels or no digest, or when the hash comes out 0.
  u32 GetKey() override;
  i32 GetWidth() override { return width; }
  i32 GetHeight() override { return height; }
  u32 GetFormat() override { return format; }
  i32 GetStride() override { return stride; }
  u8* GetPixels() override { return pixels; }
  i32 GetPaletteCount() override { return paletteCount; }
  u32* GetPalette() override { return palette; }
  u32 IsInverted() override { return inverted; }
  u32 GetUserValue() override { return userValue; }

  i32 width = 0;
  i32 height = 0;
  u32 format = 0;
  i32 stride = 0;
  u8* pixels = nullptr;    // owned, from the C allocator
  u32* palette = nullptr;  // owned, from the C allocator
  i32 paletteCount = 0;
  u32 inverted = 0;
  u32 userValue = 0;
  u32 identityKey;
  bool ownsPixels = true;  // false: the pixels are the creator's (CreateBitmapOverPixels)

 private:
  ~CVL_BitmapDelegateImp() override = default;  // the object only; buffers untouched
};

// One pointer to an IVL_BitmapDelegate, null when empty. On an empty handle
// every method returns 0 (null for pointers). ReleaseDelegateHandle and
// GetDelegateHandleKey (object_delegate.h) serve it as every handle.
struct CVL_Bitmap : CVL_ObjectHandle {
  IVL_BitmapDelegate* Get() const { return static_cast<IVL_BitmapDelegate*>(delegate); }

  i32 GetWidth() const { return delegate ? Get()->GetWidth() : 0; }
  i32 GetHeight() const { return delegate ? Get()->GetHeight() : 0; }
  u32 GetFormat() const { return delegate ? Get()->GetFormat() : 0; }
  i32 GetStride() const { return delegate ? Get()->GetStride() : 0; }
  u8* GetPixels() const { return delegate ? Get()->GetPixels() : nullptr; }
  i32 GetPaletteCount() const { return delegate ? Get()->GetPaletteCount() : 0; }
  u32* GetPalette() const { return delegate ? Get()->GetPalette() : nullptr; }
  u32 IsInverted() const { return delegate ? Get()->IsInverted() : 0; }
  u32 GetBitsPerPixel() const { return BitmapBitsPerPixel(GetFormat()); }
  u32 GetColorModel() const { return BitmapColorModel(GetFormat()); }
  u32 HasPalette() const { return BitmapPaletteEntryBits(GetFormat()) != 0 ? 1 : 0; }
  u32 IsStencilMask() const { return (GetFormat() & kBitmapMask) ? 1 : 0; }
};

bool IsHandleValid(const CVL_Bitmap& handle);
// Stores a delegate pointer into a handle (null empties it; nothing is
// released).
void AssignBitmapHandle(CVL_Bitmap* handle, IVL_BitmapDelegate* delegate);

// Largest pixel buffer a bitmap may have (height x stride), and so the
// largest stride: every consumer measures buffers in 32-bit lengths.
constexpr i64 kMaxBitmapBytes = 0x7FFFFFFF;

// Makes a bitmap and stores it in *out; 0 on success. Without pixels the
// buffer is allocated and zeroed with the stride rounded up to 2 bytes (up to
// 16 bits per pixel) or 4 bytes (above); given pixels (from the C allocator)
// and their stride become the bitmap's own. A palette format gets a zeroed
// palette of ceil(entryBits x 2^bpp / 32) entries for the creator to fill.
// -1, with *out empty and given pixels still the caller's: width or height
// below 1, a stride below the row's bytes or above kMaxBitmapBytes, a buffer
// above kMaxBitmapBytes, a palette format above 16 bits per pixel, a null
// out. -2, with *out empty and given pixels freed: an allocation failed.
int CreateBitmap(CVL_Bitmap* out, i32 width, i32 height, u32 format, u8* pixels, i32 stride,
                 u32 inverted, u32 userValue);
// The same over pixels the caller keeps (any memory, which must outlive the
// bitmap): Release frees the palette and the object, never the pixels, and
// no failure frees them either. -1 also for null pixels.
int CreateBitmapOverPixels(CVL_Bitmap* out, i32 width, i32 height, u32 format, u8* pixels,
                           i32 stride, u32 inverted, u32 userValue);

// True for an empty handle and for a format without kBitmapHasAlpha. With a
// palette: false when an entry's alpha (bits 24-31) is below 0xFF. Without
// one, only 32-bit pixels carry alpha (the fourth byte): false when one is
// below 0xFF.
bool IsBitmapOpaque(const CVL_Bitmap& bitmap);

// A new 8-bit mask (kBitmapMask8) of the source's size holding its alpha:
// from palette entries for 1- and 8-bit pixels indexing a palette of 32-bit
// entries, from the fourth byte of 32-bit pixels. *out is left empty for an
// empty source, a source without kBitmapHasAlpha or without alpha to read,
// or when the mask cannot be made.
void ExtractAlphaMask(CVL_Bitmap* out, const CVL_Bitmap& source);

// The bytes that identify a bitmap's content in the document's image cache,
// besides its 32-bit content key: the 16-byte MD5 digest of the pixels
// (height x stride bytes), the palette and the shape (width, height, format,
// stride and the inverted flag), the digest the content key is folded from.
// For a bitmap without pixels (or beyond kMaxBitmapBytes) "K" and the
// bitmap's key, which is then its own identity key. Empty for an empty
// handle. With key, the content key too (kEmptyHandleKey for an empty handle).
// With memo (a document's imageDigestMemo), a bitmap byte for byte the same
// as the last one digested through it takes that digest without a new pass.
std::string GetBitmapIdentity(const CVL_Bitmap& bitmap, u32* key = nullptr, PdfDigestMemo* memo = nullptr);
