#include "pdfdraw/bitmap.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "pdfwriter/md5.h"
#include "pdfwriter/pdf_document.h"
#include "pdfwriter/pdf_utils.h"

CVL_BitmapDelegateImp::CVL_BitmapDelegateImp() : identityKey(NextDelegateKey()) {}

void CVL_BitmapDelegateImp::Release() {
  if (ownsPixels) std::free(pixels);
  std::free(palette);
  pixels = nullptr;
  palette = nullptr;
  delete this;
}

namespace {

void PutU32(u8* out, u32 value) {
  out[0] = static_cast<u8>(value);
  out[1] = static_cast<u8>(value >> 8);
  out[2] = static_cast<u8>(value >> 16);
  out[3] = static_cast<u8>(value >> 24);
}

}  // namespace

namespace {

// The MD5 digest of a bitmap's pixels (height x stride bytes), palette and
// shape (width, height, format, stride, inverted flag); false when the
// bitmap has no pixels or no digest can be made. With a memo, the same
// pixels, palette and shape as the last bitmap digested through it are
// known by comparison.
bool ContentDigest(IVL_BitmapDelegate* d, u8 digest[16], PdfDigestMemo* memo = nullptr) {
  const i64 bytes = static_cast<i64>(d->GetHeight()) * d->GetStride();
  const u8* pixels = d->GetPixels();
  if (!pixels || bytes < 1 || bytes > kMaxBitmapBytes) return false;
  const u32* palette = d->GetPalette();
  const i32 paletteCount = d->GetPaletteCount();
  const u32 paletteBytes = palette && paletteCount > 0 ? static_cast<u32>(paletteCount) * 4 : 0;
  u8 shape[20];
  PutU32(shape, static_cast<u32>(d->GetWidth()));
  PutU32(shape + 4, static_cast<u32>(d->GetHeight()));
  PutU32(shape + 8, d->GetFormat());
  PutU32(shape + 12, static_cast<u32>(d->GetStride()));
  PutU32(shape + 16, d->IsInverted());
  const std::initializer_list<StringRef> pieces = {
      StringRef(pixels, static_cast<u32>(bytes)),
      StringRef(reinterpret_cast<const u8*>(palette), paletteBytes), StringRef(shape, sizeof shape)};
  std::string remembered;
  if (memo && memo->Find(pieces, &remembered) && remembered.size() == 16) {
    std::memcpy(digest, remembered.data(), 16);
    return true;
  }
  Md5Context* md5 = Md5Create();
  if (!md5) return false;
  for (StringRef piece : pieces) {
    if (piece.length) Md5Update(md5, piece.bytes(), piece.length);
  }
  Md5Final(md5, digest);
  if (memo) memo->Remember(pieces, StringRef(digest, 16));
  return true;
}

}  // namespace

u32 CVL_BitmapDelegateImp::GetKey() {
  u8 digest[16];
  if (!ContentDigest(this, digest)) return identityKey;
  const u32 key = HashBytes(digest, sizeof digest);
  return key != 0 ? key : identityKey;
}

bool IsHandleValid(const CVL_Bitmap& handle) { return handle.delegate != nullptr; }

void AssignBitmapHandle(CVL_Bitmap* handle, IVL_BitmapDelegate* delegate) {
  if (handle) handle->delegate = delegate;
}

namespace {

// CreateBitmap and CreateBitmapOverPixels: borrowed pixels are never freed.
int MakeBitmap(CVL_Bitmap* out, i32 width, i32 height, u32 format, u8* pixels, i32 stride,
               u32 inverted, u32 userValue, bool borrowed) {
  if (!out) return -1;
  out->delegate = nullptr;
  if (width < 1 || height < 1) return -1;
  const u32 bpp = BitmapBitsPerPixel(format);
  const i64 rowBytes = (static_cast<i64>(bpp) * width + 7) / 8;
  i64 rowStride;
  if (pixels) {
    rowStride = stride;
    if (rowStride < rowBytes || rowStride < 1) return -1;
  } else {
    const i64 align = bpp <= 16 ? 2 : 4;
    rowStride = (rowBytes + align - 1) / align * align;
    if (rowStride < 1) return -1;
  }
  if (rowStride > kMaxBitmapBytes || rowStride * height > kMaxBitmapBytes) return -1;

  const u32 entryBits = BitmapPaletteEntryBits(format);
  i64 paletteCount = 0;
  if (entryBits != 0) {
    // A palette of 2^bpp entries makes sense only for index pixels.
    if (bpp > 16) return -1;
    const i64 bits = static_cast<i64>(entryBits) << bpp;
    paletteCount = ((bits + 7) / 8 + 3) / 4;
  }

  u8* buffer = pixels;
  if (!buffer) {
    buffer = static_cast<u8*>(std::calloc(static_cast<size_t>(rowStride * height), 1));
    if (!buffer) return -2;
  }
  u32* palette = nullptr;
  if (paletteCount > 0) {
    palette = static_cast<u32*>(std::calloc(static_cast<size_t>(paletteCount), 4));
    if (!palette) {
      if (!borrowed) std::free(buffer);
      return -2;
    }
  }
  CVL_BitmapDelegateImp* bitmap = new (std::nothrow) CVL_BitmapDelegateImp();
  if (!bitmap) {
    if (!borrowed) std::free(buffer);
    std::free(palette);
    return -2;
  }
  bitmap->ownsPixels = !borrowed;
  bitmap->width = width;
  bitmap->height = height;
  bitmap->format = format;
  bitmap->stride = static_cast<i32>(rowStride);
  bitmap->pixels = buffer;
  bitmap->palette = palette;
  bitmap->paletteCount = static_cast<i32>(paletteCount);
  bitmap->inverted = inverted;
  bitmap->userValue = userValue;
  out->delegate = bitmap;
  return 0;
}

}  // namespace

int CreateBitmap(CVL_Bitmap* out, i32 width, i32 height, u32 format, u8* pixels, i32 stride,
                 u32 inverted, u32 userValue) {
  return MakeBitmap(out, width, height, format, pixels, stride, inverted, userValue, false);
}

int CreateBitmapOverPixels(CVL_Bitmap* out, i32 width, i32 height, u32 format, u8* pixels,
                           i32 stride, u32 inverted, u32 userValue) {
  if (!pixels) {
    if (out) out->delegate = nullptr;
    return -1;
  }
  return MakeBitmap(out, width, height, format, pixels, stride, inverted, userValue, true);
}

namespace {

// The buffer geometry of a bitmap, checked so that reading rows of
// rowBytes bytes stays inside the buffer. False when it does not hold.
bool RowsReadable(IVL_BitmapDelegate* bitmap, i64 rowBytes) {
  return bitmap->GetPixels() && bitmap->GetWidth() > 0 && bitmap->GetHeight() > 0 &&
         bitmap->GetStride() >= rowBytes;
}

}  // namespace

bool IsBitmapOpaque(const CVL_Bitmap& handle) {
  IVL_BitmapDelegate* bitmap = handle.Get();
  if (!bitmap) return true;
  const u32 format = bitmap->GetFormat();
  if (!(format & kBitmapHasAlpha)) return true;
  const i32 count = bitmap->GetPaletteCount();
  if (count != 0) {
    const u32* palette = bitmap->GetPalette();
    if (!palette || count < 0) return true;
    for (i32 i = 0; i < count; ++i)
      if ((palette[i] >> 24) < 0xFF) return false;
    return true;
  }
  if (BitmapBitsPerPixel(format) != 32) return true;  // no alpha bytes to read
  const i32 width = bitmap->GetWidth();
  if (!RowsReadable(bitmap, static_cast<i64>(width) * 4)) return true;
  const u8* pixels = bitmap->GetPixels();
  const i64 stride = bitmap->GetStride();
  for (i32 y = 0; y < bitmap->GetHeight(); ++y) {
    const u8* row = pixels + y * stride;
    for (i32 x = 0; x < width; ++x)
      if (row[x * 4 + 3] < 0xFF) return false;
  }
  return true;
}

void ExtractAlphaMask(CVL_Bitmap* out, const CVL_Bitmap& source) {
  if (!out) return;
  out->delegate = nullptr;
  IVL_BitmapDelegate* bitmap = source.Get();
  if (!bitmap) return;
  const u32 format = bitmap->GetFormat();
  if (!(format & kBitmapHasAlpha)) return;
  const u32 bpp = BitmapBitsPerPixel(format);
  const i32 width = bitmap->GetWidth();
  const i32 height = bitmap->GetHeight();
  const u32* palette = bitmap->GetPalette();
  const i32 count = bitmap->GetPaletteCount();
  const bool wordPalette = BitmapPaletteEntryBits(format) == 32 && palette;

  enum { kOnePalette, kBytePalette, kFourthByte } kind;
  i64 rowBytes;
  if (wordPalette && bpp == 1 && count >= 2) {
    kind = kOnePalette;
    rowBytes = (static_cast<i64>(width) + 7) / 8;
  } else if (wordPalette && bpp == 8 && count >= 256) {
    kind = kBytePalette;
    rowBytes = width;
  } else if (BitmapPaletteEntryBits(format) == 0 && bpp == 32) {
    kind = kFourthByte;
    rowBytes = static_cast<i64>(width) * 4;
  } else {
    return;  // no alpha this layout can carry
  }
  if (!RowsReadable(bitmap, rowBytes)) return;

  CVL_Bitmap mask;
  if (CreateBitmap(&mask, width, height, kBitmapMask8, nullptr, 0, 0, 0) != 0) return;
  const u8* src = bitmap->GetPixels();
  const i64 srcStride = bitmap->GetStride();
  u8* dst = mask.GetPixels();
  const i64 dstStride = mask.GetStride();
  for (i32 y = 0; y < height; ++y) {
    const u8* in = src + y * srcStride;
    u8* row = dst + y * dstStride;
    switch (kind) {
      case kOnePalette: {
        const u8 a = static_cast<u8>(palette[0] >> 24);
        const u8 b = static_cast<u8>(palette[1] >> 24);
        for (i32 x = 0; x < width; ++x) row[x] = (in[x >> 3] & (0x80 >> (x & 7))) ? b : a;
        break;
      }
      case kBytePalette:
        for (i32 x = 0; x < width; ++x) row[x] = static_cast<u8>(palette[in[x]] >> 24);
        break;
      case kFourthByte:
        for (i32 x = 0; x < width; ++x) row[x] = in[x * 4 + 3];
        break;
    }
  }
  *out = mask;
}

std::string GetBitmapIdentity(const CVL_Bitmap& bitmap, u32* key, PdfDigestMemo* memo) {
  std::string identity;
  IVL_BitmapDelegate* d = bitmap.Get();
  if (!d) {
    if (key) *key = kEmptyHandleKey;
    return identity;
  }
  u8 digest[16];
  if (!ContentDigest(d, digest, memo)) {
    const u32 own = d->GetKey();
    if (key) *key = own;
    u8 bytes[4];
    PutU32(bytes, own);
    identity.push_back('K');
    identity.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return identity;
  }
  if (key) {
    // Our bitmaps fold their key from this very digest: no second pass over
    // the pixels. Other implementations key as they choose.
    const u32 folded = HashBytes(digest, sizeof digest);
    *key = dynamic_cast<CVL_BitmapDelegateImp*>(d) && folded != 0 ? folded : d->GetKey();
  }
  identity.assign(reinterpret_cast<const char*>(digest), sizeof digest);
  return identity;
}
