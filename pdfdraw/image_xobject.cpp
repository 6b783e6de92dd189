#include "pdfdraw/image_xobject.h"

#include <allheaders.h>
#include <jbig2enc.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include <jpeglib.h>
}

#include "pdfwriter/flate.h"
#include "pdfwriter/md5.h"
#include "pdfwriter/pdf_stream.h"
#include "pdfwriter/pdf_utils.h"
#include "text/base64.h"

namespace {

constexpr u32 kKeyBase = 13131;

i64 BufferBytes(const CVL_Bitmap& bitmap) {
  return static_cast<i64>(bitmap.GetHeight()) * bitmap.GetStride();
}

bool HasPixels(const CVL_Bitmap& bitmap) {
  if (!IsHandleValid(bitmap) || !bitmap.GetPixels()) return false;
  if (bitmap.GetWidth() < 1 || bitmap.GetHeight() < 1) return false;
  const i64 bytes = BufferBytes(bitmap);
  return bytes >= 1 && bytes <= kMaxBitmapBytes;
}

bool AreaBelowOne(const CVL_Bitmap& bitmap) {
  return static_cast<i64>(bitmap.GetWidth()) * bitmap.GetHeight() < 1 || bitmap.GetWidth() < 1;
}

void PutU32(std::string* out, u32 value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

// Type, Subtype, Width and Height of an image stream.
void SetImageBasics(CVL_PDFStreamEx_Data* stream, i32 width, i32 height) {
  SetDictionaryName(&stream->dictionary, "Type", "XObject");
  SetDictionaryName(&stream->dictionary, "Subtype", "Image");
  SetDictionaryInteger(&stream->dictionary, "Width", width);
  SetDictionaryInteger(&stream->dictionary, "Height", height);
}

void SetDecode(CVL_PDFStreamEx_Data* stream, bool inverted) {
  CVL_PDFArrayEx_Data* decode = nullptr;
  NewPdfArray(&decode);
  AppendArrayInteger(&decode, inverted ? 1 : 0);
  AppendArrayInteger(&decode, inverted ? 0 : 1);
  SetDictionaryItem(&stream->dictionary, "Decode", decode);
}

void SetMatte(CVL_PDFStreamEx_Data* stream) {
  CVL_PDFArrayEx_Data* matte = nullptr;
  NewPdfArray(&matte);
  for (int i = 0; i < 3; ++i) AppendArrayInteger(&matte, 0);
  SetDictionaryItem(&stream->dictionary, "Matte", matte);
}

// Flate-compresses height rows of rowBytes bytes, stride bytes apart, into
// the stream as owned data with /Filter /FlateDecode. Unpadded rows go in one
// call; padded ones row by row through an encoder, without an unpadded copy.
// The filter is set either way; without an encoder "Length" 0 is set and the
// stream has no data. The encoder is the document's (PdfDocumentDeflater).
void FlateRowsIntoStream(CVL_PDFDocumentEx_Data* document, CVL_PDFStreamEx_Data* stream,
                         const u8* pixels, i32 stride, i32 height, u32 rowBytes,
                         bool wholeWhenUnpadded) {
  SetDictionaryName(&stream->dictionary, "Filter", "FlateDecode");
  const u64 total = static_cast<u64>(rowBytes) * static_cast<u64>(height);
  if (wholeWhenUnpadded && static_cast<i64>(rowBytes) == stride && total <= 0xFFFFFFFFu) {
    u8* out = nullptr;
    u32 outLength = 0;
    if (FlateCompressBuffer(pixels, static_cast<u32>(total), -1, &out, &outLength) && outLength) {
      SetStreamDataBuffer(&stream, out, 0, outLength, true);
    } else {
      std::free(out);
    }
    return;
  }
  CVL_MemoryStream* memory = CreateMemoryStream(true);
  bool ok = false;
  if (memory) {
    PdfDocumentDeflater deflater(document, memory);
    FlateEncoder* encoder = deflater.get();
    ok = encoder != nullptr;
    for (i32 row = 0; row < height && ok; ++row) {
      ok = FlateEncoderWrite(encoder, pixels + static_cast<i64>(row) * stride, rowBytes,
                             row == height - 1) == 0;
    }
  }
  if (ok && memory->GetSize() > 0) {
    SetStreamDataRange(&stream, memory, 0, memory->GetSize(), true);
  } else {
    ReleaseStream(memory);
    SetDictionaryInteger(&stream->dictionary, "Length", 0);
  }
}

// A 1-bit copy of an 8-bit mask: a pixel is set when its value is at least
// 128. Empty when it cannot be made.
void ThresholdToOneBit(CVL_Bitmap* out, const CVL_Bitmap& mask) {
  out->delegate = nullptr;
  if (!HasPixels(mask)) return;
  const i32 width = mask.GetWidth();
  const i32 height = mask.GetHeight();
  if (static_cast<i64>(mask.GetStride()) < width) return;
  if (CreateBitmap(out, width, height, kBitmapMask1 | (mask.GetFormat() & kBitmapPdfOrder), nullptr,
                   0, mask.IsInverted(), 0) != 0) {
    return;
  }
  const u8* source = mask.GetPixels();
  u8* target = out->GetPixels();
  const i32 sourceStride = mask.GetStride();
  const i32 targetStride = out->GetStride();
  for (i32 y = 0; y < height; ++y) {
    const u8* in = source + static_cast<i64>(y) * sourceStride;
    u8* row = target + static_cast<i64>(y) * targetStride;
    for (i32 x = 0; x < width; ++x) {
      if (in[x] >= 128) row[x >> 3] |= static_cast<u8>(0x80 >> (x & 7));
    }
  }
}

// JBIG2 data of a 1-bit bitmap into the stream (owned), with /Filter and,
// when the encoder gives global segments, /DecodeParms.
void Jbig2IntoStream(CVL_PDFDocumentEx_Data* document, CVL_PDFStreamEx_Data* stream,
                     const CVL_Bitmap& bitmap, u32 referrer) {
  SetDictionaryName(&stream->dictionary, "Filter", "JBIG2Decode");
  u8* data = nullptr;
  u32 length = 0;
  u8* globals = nullptr;
  u32 globalsLength = 0;
  if (!EncodeJbig2Generic(bitmap, 0, 0, &data, &length, &globals, &globalsLength)) return;
  if (globals && globalsLength > 0 && globalsLength <= 0x7FFFFFFF) {
    const u32 number = CreateJbig2GlobalsStream(document, globals, static_cast<i32>(globalsLength));
    if (number) {
      CVL_PDFDictionaryEx_Data* parms = nullptr;
      NewPdfDictionary(&parms);
      SetDictionaryReference(&parms, "JBIG2Globals", number, document, referrer);
      SetDictionaryItem(&stream->dictionary, "DecodeParms", parms);
    }
  }
  std::free(globals);
  if (!SetStreamDataBuffer(&stream, data, 0, length, true)) std::free(data);
}

void JpegIntoStream(CVL_PDFStreamEx_Data* stream, const CVL_Bitmap& bitmap, int quality) {
  SetDictionaryName(&stream->dictionary, "Filter", "DCTDecode");
  u8* data = nullptr;
  u32 length = 0;
  if (!EncodeJpeg(bitmap, quality, &data, &length)) return;
  if (!SetStreamDataBuffer(&stream, data, 0, length, true)) std::free(data);
}

// A true-colour bitmap in the component order its encoders read: the bitmap
// itself when it already is (24-bit RGB or 32-bit CMYK in PDF order),
// otherwise a converted copy in *copy that the caller releases.
CVL_Bitmap TrueColourForEncoding(const CVL_Bitmap& bitmap, CVL_Bitmap* copy) {
  copy->delegate = nullptr;
  const u32 format = bitmap.GetFormat();
  const u32 bpp = BitmapBitsPerPixel(format);
  const bool rgb = bpp == 24 || BitmapColorModel(format) == kColorModelRgb;
  if ((format & kBitmapPdfOrder) && (bpp == 24 || !rgb)) return bitmap;
  ToPdfComponentOrder(copy, bitmap);
  return *copy;
}

// Entries shared by both writers. asImageMask writes an image mask (1 bit,
// no colour space). Returns 0 or a negative code before anything is
// reserved; on 0 *outStream holds the stream and the resource its number.
int BuildImageStream(CVL_PDFImageXObjectEx_Data* resource, CVL_PDFDocumentEx_Data* document,
                     const CVL_Bitmap& bitmap, int quality, bool asImageMask,
                     CVL_PDFStreamEx_Data** outStream) {
  *outStream = nullptr;
  if (quality < 1 || quality > 100) quality = kDefaultJpegQuality;
  if (!IsHandleValid(bitmap) || AreaBelowOne(bitmap)) return -1;
  const u32 format = bitmap.GetFormat();
  const u32 bpp = BitmapBitsPerPixel(format);
  if (bpp != 1 && bpp != 8 && bpp != 24 && bpp != 32) return -2;
  if (asImageMask && bpp != 1 && bpp != 8) return -2;
  if (!resource || !document) return -3;
  const u32 number = ReserveObjectNumbers(document, 1);
  if (!number) return -3;
  CVL_PDFStreamEx_Data* stream = nullptr;
  NewPdfStream(&stream);
  InitResourceObject(resource, document, stream, number, kResourceImage);
  SetImageBasics(stream, bitmap.GetWidth(), bitmap.GetHeight());
  const u32 model = BitmapColorModel(format);

  if (asImageMask) {
    SetDictionaryBoolean(&stream->dictionary, "ImageMask", true);
    SetDecode(stream, bitmap.IsInverted() != 0);
    SetDictionaryInteger(&stream->dictionary, "BitsPerComponent", 1);
    if (bpp == 1) {
      Jbig2IntoStream(document, stream, bitmap, number);
    } else {
      CVL_Bitmap oneBit;
      ThresholdToOneBit(&oneBit, bitmap);
      if (IsHandleValid(oneBit)) {
        Jbig2IntoStream(document, stream, oneBit, number);
        ReleaseDelegateHandle(oneBit);
      } else {
        SetDictionaryName(&stream->dictionary, "Filter", "JBIG2Decode");
      }
    }
    *outStream = stream;
    return 0;
  }

  if (bpp == 1 || bpp == 8) {
    SetDictionaryInteger(&stream->dictionary, "BitsPerComponent", static_cast<i32>(bpp));
    u32 lookupLength = 0;
    u8* lookup = BuildIndexedLookup(bitmap, &lookupLength);
    if (!lookup) {
      SetDictionaryName(&stream->dictionary, "ColorSpace", "DeviceGray");
    } else {
      const u32 lookupNumber = CreateIndexedLookupStream(document, lookup, lookupLength);
      if (lookupNumber) {
        CVL_PDFArrayEx_Data* space = nullptr;
        NewPdfArray(&space);
        AppendArrayName(&space, "Indexed");
        AppendArrayName(&space, model == kColorModelRgb ? "DeviceRGB" : "DeviceCMYK");
        AppendArrayInteger(&space, bitmap.GetPaletteCount() - 1);
        AppendArrayReference(&space, lookupNumber, document, number);
        SetDictionaryItem(&stream->dictionary, "ColorSpace", space);
      }
    }
    if (bpp == 1) {
      Jbig2IntoStream(document, stream, bitmap, number);
    } else if (!lookup) {
      JpegIntoStream(stream, bitmap, quality);
    } else if (HasPixels(bitmap)) {
      FlateRowsIntoStream(document, stream, bitmap.GetPixels(), bitmap.GetStride(), bitmap.GetHeight(),
                          static_cast<u32>(bitmap.GetWidth()), true);
    } else {
      SetDictionaryName(&stream->dictionary, "Filter", "FlateDecode");
    }
    std::free(lookup);
    *outStream = stream;
    return 0;
  }

  // True colour. A 24-bit bitmap is always RGB.
  SetDictionaryInteger(&stream->dictionary, "BitsPerComponent", 8);
  const bool rgb = bpp == 24 || model == kColorModelRgb;
  SetDictionaryName(&stream->dictionary, "ColorSpace", rgb ? "DeviceRGB" : "DeviceCMYK");
  // A user value of 1 asks for lossless pixels from either writer: a brush's
  // tile goes through the plain one, and JPEG would blur its few pixels.
  const bool lossless = document->imageEncodingOption != 0 || bitmap.Get()->GetUserValue() == 1;
  CVL_Bitmap copy;
  const CVL_Bitmap source = TrueColourForEncoding(bitmap, &copy);
  if (!lossless) {
    SetDictionaryName(&stream->dictionary, "Filter", "DCTDecode");
    if (IsHandleValid(source)) JpegIntoStream(stream, source, quality);
  } else if (HasPixels(source)) {
    // Rows are measured on the bitmap that is encoded: 3 bytes per pixel for
    // RGB, 4 for CMYK.
    const u32 rowBytes = (BitmapBitsPerPixel(source.GetFormat()) / 8) *
                         static_cast<u32>(source.GetWidth());
    FlateRowsIntoStream(document, stream, source.GetPixels(), source.GetStride(), source.GetHeight(),
                        rowBytes, true);
  } else {
    SetDictionaryName(&stream->dictionary, "Filter", "FlateDecode");
  }
  if (IsHandleValid(copy)) ReleaseDelegateHandle(copy);
  *outStream = stream;
  return 0;
}

// The soft mask made from the image's own alpha, when it has any.
void AddSoftMaskFromAlpha(CVL_PDFDocumentEx_Data* document, CVL_PDFStreamEx_Data* stream,
                          const CVL_Bitmap& bitmap, u32 referrer) {
  if (IsBitmapOpaque(bitmap)) return;
  CVL_Bitmap alpha;
  ExtractAlphaMask(&alpha, bitmap);
  if (!IsHandleValid(alpha)) return;
  const u32 number =
      CreateSoftMaskImage(document, alpha, (bitmap.GetFormat() & kBitmapPremultiplied) ? 1 : 0);
  if (number) SetDictionaryReference(&stream->dictionary, "SMask", number, document, referrer);
  ReleaseDelegateHandle(alpha);
}

int FinishImage(CVL_PDFImageXObjectEx_Data* resource) { return CommitResource(resource) ? 0 : -3; }

// The identity of a mask image in the document's mask cache: its role, the
// digest of its pixels and every property that changes the object written.
std::string MaskIdentity(char role, const std::string& digest, const CVL_Bitmap& mask,
                         u32 premultiplied) {
  std::string identity(1, role);
  identity += digest;
  PutU32(&identity, static_cast<u32>(mask.GetWidth()));
  PutU32(&identity, static_cast<u32>(mask.GetHeight()));
  PutU32(&identity, mask.GetFormat());
  PutU32(&identity, static_cast<u32>(mask.GetStride()));
  PutU32(&identity, role == 'T' ? mask.IsInverted() : 0);
  PutU32(&identity, premultiplied);
  return identity;
}

u32 MixShape(u32 key, const CVL_Bitmap& mask, u32 premultiplied, u32 inverted) {
  key = key * kKeyBase + static_cast<u32>(mask.GetWidth());
  key = key * kKeyBase + static_cast<u32>(mask.GetHeight());
  key = key * kKeyBase + mask.GetFormat();
  key = key * kKeyBase + premultiplied;
  key = key * kKeyBase + inverted;
  return key;
}

// Writes a soft or stencil mask image of a kBitmapMask1 or kBitmapMask8
// bitmap; its number or 0.
u32 WriteMaskImage(CVL_PDFDocumentEx_Data* document, const CVL_Bitmap& mask, u32 premultiplied,
                   bool stencil) {
  CVL_PDFStreamEx_Data* stream = nullptr;
  NewPdfStream(&stream);
  SetImageBasics(stream, mask.GetWidth(), mask.GetHeight());
  if (premultiplied) SetMatte(stream);
  const u32 bpp = BitmapBitsPerPixel(mask.GetFormat());
  if (stencil) {
    // An image mask has one bit per sample and no colour space.
    SetDictionaryBoolean(&stream->dictionary, "ImageMask", true);
    SetDecode(stream, mask.IsInverted() != 0);
    SetDictionaryInteger(&stream->dictionary, "BitsPerComponent", 1);
    if (bpp == 1) {
      Jbig2IntoStream(document, stream, mask, 0);
    } else {
      CVL_Bitmap oneBit;
      ThresholdToOneBit(&oneBit, mask);
      if (IsHandleValid(oneBit)) {
        Jbig2IntoStream(document, stream, oneBit, 0);
        ReleaseDelegateHandle(oneBit);
      } else {
        SetDictionaryName(&stream->dictionary, "Filter", "JBIG2Decode");
      }
    }
  } else {
    SetDictionaryName(&stream->dictionary, "ColorSpace", "DeviceGray");
    SetDictionaryInteger(&stream->dictionary, "BitsPerComponent", bpp == 1 ? 1 : 8);
    if (bpp == 1) {
      Jbig2IntoStream(document, stream, mask, 0);
    } else {
      FlateRowsIntoStream(document, stream, mask.GetPixels(), mask.GetStride(), mask.GetHeight(),
                          static_cast<u32>(mask.GetWidth()), false);
    }
  }
  return CommitNewObject(document, stream, true);
}

// libjpeg's fatal errors come back here through longjmp. Everything the
// compressor touches lives in this block so that nothing local is left
// indeterminate by the jump.
struct JpegJob {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  std::jmp_buf jump;
  unsigned char* output = nullptr;
  unsigned long outputSize = 0;
  bool created = false;
};

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
  JpegJob* job = static_cast<JpegJob*>(cinfo->client_data);
  std::longjmp(job->jump, 1);
}

void JpegQuietMessage(j_common_ptr) {}

// Runs the compressor over the job; false when the library gave up. Kept
// free of objects with destructors, as longjmp skips them.
bool RunJpeg(JpegJob* job, const u8* pixels, i32 width, i32 height, i32 stride, u32 bpp,
             int quality) {
  if (setjmp(job->jump) != 0) return false;
  jpeg_create_compress(&job->cinfo);
  job->created = true;
  jpeg_mem_dest(&job->cinfo, &job->output, &job->outputSize);
  job->cinfo.image_width = static_cast<JDIMENSION>(width);
  job->cinfo.image_height = static_cast<JDIMENSION>(height);
  job->cinfo.input_components = static_cast<int>(bpp / 8);
  job->cinfo.in_color_space = bpp == 8 ? JCS_GRAYSCALE : bpp == 24 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&job->cinfo);
  jpeg_set_quality(&job->cinfo, quality, TRUE);
  jpeg_start_compress(&job->cinfo, TRUE);
  for (i32 row = 0; row < height; ++row) {
    JSAMPROW line = const_cast<JSAMPROW>(pixels + static_cast<i64>(row) * stride);
    jpeg_write_scanlines(&job->cinfo, &line, 1);
  }
  jpeg_finish_compress(&job->cinfo);
  return true;
}

}  // namespace

std::string ComputeDigest16(const u8* data, u32 length) {
  if (!data && length) return std::string();
  Md5Context* context = Md5Create();
  if (!context) return std::string();
  Md5Update(context, data, length);
  u8 digest[16];
  Md5Final(context, digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

u8* BuildIndexedLookup(const CVL_Bitmap& bitmap, u32* length) {
  if (length) *length = 0;
  const u32* palette = bitmap.GetPalette();
  const i32 count = bitmap.GetPaletteCount();
  if (!palette || count < 1 || !bitmap.HasPalette()) return nullptr;
  const bool rgb = bitmap.GetColorModel() == kColorModelRgb;
  const u32 size = static_cast<u32>(count) * (rgb ? 3u : 4u);
  u8* out = static_cast<u8*>(std::malloc(size));
  if (!out) return nullptr;
  u8* p = out;
  for (i32 i = 0; i < count; ++i) {
    const u32 e = palette[i];
    if (!rgb) *p++ = static_cast<u8>(e >> 24);
    *p++ = static_cast<u8>(e >> 16);
    *p++ = static_cast<u8>(e >> 8);
    *p++ = static_cast<u8>(e);
  }
  if (length) *length = size;
  return out;
}

u32 CreateIndexedLookupStream(CVL_PDFDocumentEx_Data* document, const u8* data, u32 length) {
  if (!document || !data || length < 1) return 0;
  const std::string digest = ComputeDigest16(data, length);
  if (digest.empty()) return 0;
  const u32 key = HashBytes(reinterpret_cast<const u8*>(digest.data()), 16);
  if (const u32 found = FindCachedNumber(document, PdfNumberCache::kIndexedLookups, key, digest))
    return found;
  CVL_PDFStreamEx_Data* stream = nullptr;
  NewPdfStream(&stream);
  bool stored = false;
  if (length > 64) {
    u8* packed = nullptr;
    u32 packedLength = 0;
    if (FlateCompressBuffer(data, length, -1, &packed, &packedLength) && packedLength < length) {
      stored = SetStreamDataBuffer(&stream, packed, 0, packedLength, true);
      if (stored) SetDictionaryName(&stream->dictionary, "Filter", "FlateDecode");
    }
    if (!stored) std::free(packed);
  }
  if (!stored && !SetStreamDataCopy(&stream, data, 0, length)) {
    ReleasePdfObjectHandle(&stream);
    return 0;
  }
  const u32 number = CommitNewObject(document, stream, true);
  if (number) CacheNumber(document, PdfNumberCache::kIndexedLookups, key, number, digest);
  return number;
}

void ToPdfComponentOrder(CVL_Bitmap* out, const CVL_Bitmap& source) {
  if (!out) return;
  out->delegate = nullptr;
  const u32 format = source.GetFormat();
  const u32 bpp = BitmapBitsPerPixel(format);
  if (!HasPixels(source) || bpp < 24) return;
  const bool rgb = bpp == 24 || BitmapColorModel(format) == kColorModelRgb;
  // A 32-bit RGB bitmap already in PDF order still carries a fourth byte per
  // pixel that the encoders must not see: it is dropped in place order.
  if ((format & kBitmapPdfOrder) && !(rgb && bpp == 32)) return;
  if (!rgb && bpp != 32) return;
  const i32 width = source.GetWidth();
  const i32 height = source.GetHeight();
  const u32 pixelBytes = bpp / 8;
  if (static_cast<i64>(source.GetStride()) < static_cast<i64>(width) * pixelBytes) return;
  if (CreateBitmap(out, width, height, rgb ? kBitmapRgb24Pdf : kBitmapCmyk32Pdf, nullptr, 0, 0,
                   0) != 0) {
    out->delegate = nullptr;
    return;
  }
  const bool keepOrder = (format & kBitmapPdfOrder) != 0;
  const u8* in = source.GetPixels();
  u8* target = out->GetPixels();
  for (i32 y = 0; y < height; ++y) {
    const u8* s = in + static_cast<i64>(y) * source.GetStride();
    u8* d = target + static_cast<i64>(y) * out->GetStride();
    for (i32 x = 0; x < width; ++x, s += pixelBytes) {
      if (!rgb) {
        *d++ = s[3];
        *d++ = s[2];
        *d++ = s[1];
        *d++ = s[0];
      } else if (keepOrder) {
        *d++ = s[0];
        *d++ = s[1];
        *d++ = s[2];
      } else {
        *d++ = s[2];
        *d++ = s[1];
        *d++ = s[0];
      }
    }
  }
}

bool EncodeJpeg(const CVL_Bitmap& bitmap, int quality, u8** data, u32* length) {
  if (data) *data = nullptr;
  if (length) *length = 0;
  if (!data || !length || !HasPixels(bitmap)) return false;
  const u32 bpp = bitmap.GetBitsPerPixel();
  if (bpp != 8 && bpp != 24 && bpp != 32) return false;
  const i32 width = bitmap.GetWidth();
  const i32 height = bitmap.GetHeight();
  if (static_cast<i64>(bitmap.GetStride()) < static_cast<i64>(width) * (bpp / 8)) return false;
  if (quality < 1 || quality > 100) quality = kDefaultJpegQuality;

  JpegJob* job = new (std::nothrow) JpegJob;
  if (!job) return false;
  job->cinfo.err = jpeg_std_error(&job->errors);
  job->errors.error_exit = JpegErrorExit;
  job->errors.output_message = JpegQuietMessage;
  job->cinfo.client_data = job;
  const bool ok = RunJpeg(job, bitmap.GetPixels(), width, height, bitmap.GetStride(), bpp, quality);
  if (job->created) jpeg_destroy_compress(&job->cinfo);
  if (ok && job->output && job->outputSize > 0 && job->outputSize <= 0xFFFFFFFFu) {
    *data = job->output;
    *length = static_cast<u32>(job->outputSize);
  } else {
    std::free(job->output);
  }
  delete job;
  return *data != nullptr;
}

bool EncodeJbig2Generic(const CVL_Bitmap& bitmap, i32 xres, i32 yres, u8** data, u32* length,
                        u8** globals, u32* globalsLength) {
  if (data) *data = nullptr;
  if (length) *length = 0;
  if (globals) *globals = nullptr;
  if (globalsLength) *globalsLength = 0;
  if (!data || !length || !HasPixels(bitmap)) return false;
  const i32 width = bitmap.GetWidth();
  const i32 height = bitmap.GetHeight();
  const i32 stride = bitmap.GetStride();
  if (static_cast<i64>(stride) * 8 < width) return false;
  const i32 wpl = static_cast<i32>((static_cast<i64>(stride) + 3) / 4);
  const size_t rowBytes = static_cast<size_t>(wpl) * 4;
  PIX* pix = pixCreateHeader(width, height, 1);
  if (!pix) return false;
  pixSetWpl(pix, wpl);
  pixSetResolution(pix, xres, yres);
  pixSetInputFormat(pix, IFF_UNKNOWN);
  u8* buffer = static_cast<u8*>(std::calloc(rowBytes, static_cast<size_t>(height)));
  if (!buffer) {
    pixDestroy(&pix);
    return false;
  }
  const u8* pixels = bitmap.GetPixels();
  for (i32 y = 0; y < height; ++y) {
    const u8* in = pixels + static_cast<i64>(y) * stride;
    u8* out = buffer + static_cast<size_t>(y) * rowBytes;
    for (i32 i = 0; i < stride; ++i) out[i] = static_cast<u8>(~in[i]);
  }
  pixSetData(pix, reinterpret_cast<l_uint32*>(buffer));
  const u32* palette = bitmap.GetPalette();
  if (palette && bitmap.GetPaletteCount() >= 2) {
    PIXCMAP* map = pixcmapCreate(1);
    if (map) {
      for (int i = 0; i < 2; ++i) {
        const u32 e = palette[i];
        pixcmapAddRGBA(map, static_cast<l_int32>((e >> 16) & 0xFF),
                            static_cast<l_int32>((e >> 8) & 0xFF), static_cast<l_int32>(e & 0xFF),
                            255);
      }
      pixSetColormap(pix, map);  // the PIX owns the map from here, also on failure
    }
  }
  pixEndianByteSwap(pix);
  int encodedLength = 0;
  u8* encoded = jbig2_encode_generic(pix, false, xres, yres, false, &encodedLength);
  pixDestroy(&pix);
  if (!encoded || encodedLength <= 0) {
    std::free(encoded);
    return false;
  }
  *data = encoded;
  *length = static_cast<u32>(encodedLength);
  return true;
}

u32 CreateSoftMaskImage(CVL_PDFDocumentEx_Data* document, const CVL_Bitmap& alpha,
                        u32 premultiplied) {
  const u32 format = alpha.GetFormat();
  if (!document || (format != kBitmapMask1 && format != kBitmapMask8) || !HasPixels(alpha))
    return 0;
  premultiplied = premultiplied ? 1 : 0;
  const std::string digest =
      ComputeDigest16(alpha.GetPixels(), static_cast<u32>(BufferBytes(alpha)));
  if (digest.empty()) return 0;
  std::string text;
  EncodeBase64(&text, reinterpret_cast<const u8*>(digest.data()), 16);
  u32 key = 0x811C9DC5u;
  for (unsigned char c : text) key = (key ^ c) * 0x01000193u;
  key = MixShape(key, alpha, premultiplied, 0);
  const std::string identity = MaskIdentity('S', digest, alpha, premultiplied);
  if (const u32 found = FindCachedMaskImage(document, key, identity)) return found;
  const u32 number = WriteMaskImage(document, alpha, premultiplied, false);
  if (number) CacheMaskImage(document, key, number, identity);
  return number;
}

u32 CreateStencilMaskImage(CVL_PDFDocumentEx_Data* document, const CVL_Bitmap& mask,
                           u32 premultiplied) {
  const u32 format = mask.GetFormat();
  if (!document || (format != kBitmapMask1 && format != kBitmapMask8) || !HasPixels(mask)) return 0;
  premultiplied = premultiplied ? 1 : 0;
  const std::string digest = ComputeDigest16(mask.GetPixels(), static_cast<u32>(BufferBytes(mask)));
  if (digest.empty()) return 0;
  const u32 inverted = mask.IsInverted() ? 1 : 0;
  const u32 key = MixShape(GetDelegateHandleKey(mask), mask, premultiplied, inverted);
  const std::string identity = MaskIdentity('T', digest, mask, premultiplied);
  if (const u32 found = FindCachedMaskImage(document, key, identity)) return found;
  const u32 number = WriteMaskImage(document, mask, premultiplied, true);
  if (number) CacheMaskImage(document, key, number, identity);
  return number;
}

u32 CreateJbig2GlobalsStream(CVL_PDFDocumentEx_Data* document, const u8* data, i32 length) {
  if (!document || !data || length < 1) return 0;
  const std::string digest = ComputeDigest16(data, static_cast<u32>(length));
  if (digest.empty()) return 0;
  const u32 key = HashBytes(reinterpret_cast<const u8*>(digest.data()), 16);
  if (const u32 found = FindCachedNumber(document, PdfNumberCache::kJbig2Globals, key, digest))
    return found;
  CVL_PDFStreamEx_Data* stream = nullptr;
  NewPdfStream(&stream);
  // The stream keeps a copy: the caller frees its bytes after this returns.
  if (!SetStreamDataCopy(&stream, data, 0, static_cast<u32>(length))) {
    ReleasePdfObjectHandle(&stream);
    return 0;
  }
  const u32 number = CommitNewObject(document, stream, true);
  if (number) CacheNumber(document, PdfNumberCache::kJbig2Globals, key, number, digest);
  return number;
}

int WriteImageXObject(CVL_PDFImageXObjectEx_Data* resource, CVL_PDFDocumentEx_Data* document,
                      const CVL_Bitmap& bitmap, int quality) {
  CVL_PDFStreamEx_Data* stream = nullptr;
  const int result = BuildImageStream(resource, document, bitmap, quality, false, &stream);
  if (result != 0) return result;
  AddSoftMaskFromAlpha(document, stream, bitmap, resource->number);
  return FinishImage(resource);
}

int WriteMaskedImageXObject(CVL_PDFImageXObjectEx_Data* resource, CVL_PDFDocumentEx_Data* document,
                            const CVL_Bitmap& image, bool asImageMask, const CVL_Bitmap& mask) {
  CVL_PDFStreamEx_Data* stream = nullptr;
  const int result = BuildImageStream(resource, document, image, kDefaultJpegQuality, asImageMask, &stream);
  if (result != 0) return result;
  // An image mask carries neither /Mask nor /SMask.
  if (!asImageMask) {
    if (IsHandleValid(mask)) {
      if (mask.IsStencilMask()) {
        const u32 number = CreateStencilMaskImage(
            document, mask, (image.GetFormat() & kBitmapPremultiplied) ? 1 : 0);
        if (number)
          SetDictionaryReference(&stream->dictionary, "Mask", number, document, resource->number);
      }
    } else {
      AddSoftMaskFromAlpha(document, stream, image, resource->number);
    }
  }
  return FinishImage(resource);
}

bool WriteJpegImageDictionary(CVL_PDFStreamEx_Data* stream, i32 width, i32 height, u32 bpp) {
  if (!stream) return false;
  SetImageBasics(stream, width, height);
  const char* space = bpp == 8 ? "DeviceGray" : bpp == 24 ? "DeviceRGB" : "DeviceCMYK";
  return SetDictionaryName(&stream->dictionary, "ColorSpace", space) &&
         SetDictionaryInteger(&stream->dictionary, "BitsPerComponent", 8) &&
         SetDictionaryName(&stream->dictionary, "Filter", "DCTDecode");
}

int WritePassThroughJpeg(CVL_PDFImageXObjectEx_Data* resource, CVL_PDFDocumentEx_Data* document,
                         IVL_ImageSourceDelegate* source) {
  if (!source) return -1;
  IVL_Stream* encoded = source->GetStream();
  if (!encoded) return -1;
  const i32 width = source->GetWidth();
  const i32 height = source->GetHeight();
  const u32 bpp = source->GetFormat() & 0xFF;
  if (width < 1 || height < 1 || (bpp != 8 && bpp != 24 && bpp != 32)) {
    ReleaseStream(encoded);
    return -2;
  }
  const u32 number = (resource && document) ? ReserveObjectNumbers(document, 1) : 0;
  if (!number) {
    ReleaseStream(encoded);
    return -3;
  }
  CVL_PDFStreamEx_Data* stream = nullptr;
  NewPdfStream(&stream);
  WriteJpegImageDictionary(stream, width, height, bpp);
  const u64 size = encoded->GetSize();
  if (size == 0 || !SetStreamDataRange(&stream, encoded, 0, size, true)) ReleaseStream(encoded);
  InitResourceObject(resource, document, stream, number, kResourceImage);
  return FinishImage(resource);
}

int WriteImageSourceXObject(CVL_PDFImageXObjectEx_Data* resource, CVL_PDFDocumentEx_Data* document,
                            IVL_ImageSourceDelegate* source, int quality, int frame) {
  if (!source) return -1;
  if (source->GetKind() == kImageSourceJpeg) return WritePassThroughJpeg(resource, document, source);
  if (frame < 0 || frame >= source->GetFrameCount()) return -1;
  IVL_BitmapDelegate* decoded = source->GetFrame(frame);
  if (!decoded) return -2;
  CVL_Bitmap bitmap;
  AssignBitmapHandle(&bitmap, decoded);
  const int result = WriteImageXObject(resource, document, bitmap, quality);
  ReleaseDelegateHandle(bitmap);
  return result;
}
