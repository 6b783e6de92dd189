// Image XObjects: a bitmap becomes an image stream whose bits per component,
// colour space and filter follow from its format. 1-bit images are coded as
// JBIG2 generic regions, 8-bit gray and true-colour images as JPEG, 8-bit
// palette images (and true colour on request) with Flate. Transparency is
// added as a soft mask (/SMask, from the alpha), a stencil mask (/Mask) or
// an image mask (/ImageMask). The auxiliary objects images refer to
// (indexed-colour lookups, soft and stencil masks, JBIG2 global segments) are
// written once per document and shared through the document's caches.
//
// Every writer builds its object, reserves its number, commits it at once
// and drops its value before it returns.
#pragma once

#include <string>

#include "pdfdraw/bitmap.h"
#include "pdfdraw/pdf_resources.h"

class IVL_Stream;

// An encoded image with frames, implemented by callers.
class IVL_ImageSourceDelegate : public IVL_ObjectDelegate {
 public:
  // The encoded bytes; the caller releases the stream after use (null when
  // there are none).
  virtual IVL_Stream* GetStream() = 0;
  // kImageSourceJpeg when the encoded bytes are JPEG data that can be
  // embedded as they are.
  virtual u32 GetKind() = 0;
  virtual i32 GetWidth() = 0;
  virtual i32 GetHeight() = 0;
  // Bits per pixel in bits 0-7: 8 gray, 24 RGB, 32 CMYK.
  virtual u32 GetFormat() = 0;
  virtual i32 GetFrameCount() = 0;
  // The decoded frame; the caller releases it after use (null on failure).
  virtual IVL_BitmapDelegate* GetFrame(i32 index) = 0;

 protected:
  ~IVL_ImageSourceDelegate() override = default;
};

constexpr u32 kImageSourceJpeg = 1;

// JPEG quality used where none is given, and for qualities outside 1-100.
constexpr int kDefaultJpegQuality = 75;

// Writes a plain bitmap. 0 on success; -1 for width x height below 1 (or an
// empty handle), -2 for bits per pixel other than 1, 8, 24 and 32, -3 when no
// stream object or object number can be had. Nothing is reserved on -1 and
// -2. An encoder that produces nothing leaves the image without data. A
// true-colour image whose user value is 1 is written with Flate.
int WriteImageXObject(CVL_PDFImageXObjectEx_Data* resource, CVL_PDFDocumentEx_Data* document,
                      const CVL_Bitmap& bitmap, int quality);
// As WriteImageXObject at quality 75, with these differences: asImageMask
// writes an image mask (/ImageMask true, /Decode by the inverted flag,
// /BitsPerComponent 1, no /ColorSpace; a 1-bit bitmap as it is, an 8-bit one
// thresholded at 128, any other depth -2); a mask
// bitmap (kBitmapMask) becomes a stencil /Mask and the image's own alpha is
// then not used; any other non-empty mask handle adds nothing.
int WriteMaskedImageXObject(CVL_PDFImageXObjectEx_Data* resource, CVL_PDFDocumentEx_Data* document,
                            const CVL_Bitmap& image, bool asImageMask, const CVL_Bitmap& mask);
// JPEG sources are embedded as they are (WritePassThroughJpeg); other sources
// decode the frame and write it with WriteImageXObject. -2 when the source
// yields no frame; -1 for a null source or a frame out of range.
int WriteImageSourceXObject(CVL_PDFImageXObjectEx_Data* resource, CVL_PDFDocumentEx_Data* document,
                            IVL_ImageSourceDelegate* source, int quality, int frame);
// 0; -1 no source or no encoded stream; -2 width x height below 1 or bits
// per pixel not 8, 24, 32; -3 no stream object or number.
int WritePassThroughJpeg(CVL_PDFImageXObjectEx_Data* resource, CVL_PDFDocumentEx_Data* document,
                         IVL_ImageSourceDelegate* source);
// Type, Subtype, Width, Height, ColorSpace (by bpp), BitsPerComponent 8 and
// Filter DCTDecode into the stream's dictionary. False for a null stream or
// a failed entry.
bool WriteJpegImageDictionary(CVL_PDFStreamEx_Data* stream, i32 width, i32 height, u32 bpp);

// The lookup bytes of the bitmap's palette (R G B per entry for the RGB
// model, C M Y K otherwise), from malloc, with their count in *length when
// length is given; null without a palette or without memory.
u8* BuildIndexedLookup(const CVL_Bitmap& bitmap, u32* length = nullptr);
// The object number of a lookup stream holding the bytes, shared per
// document; 0 for a null document or data, a length of 0, or a failed write.
u32 CreateIndexedLookupStream(CVL_PDFDocumentEx_Data* document, const u8* data, u32 length);

// A copy in PDF component order (kBitmapRgb24Pdf for the RGB model,
// kBitmapCmyk32Pdf otherwise); *out is left empty for bitmaps below 24 bits
// per pixel, already in PDF order, or when the copy cannot be made.
void ToPdfComponentOrder(CVL_Bitmap* out, const CVL_Bitmap& source);

// Baseline JPEG of an 8-, 24- or 32-bit bitmap (gray, RGB, CMYK; 24- and
// 32-bit pixels must be in PDF order). *data (from malloc) and *length are
// set on success; on any failure, the JPEG library's own errors included,
// they are null and 0 and the result is false.
bool EncodeJpeg(const CVL_Bitmap& bitmap, int quality, u8** data, u32* length);
// A JBIG2 generic region (page information and region segments, no file
// header) of a 1-bit bitmap, bits inverted so that the decoded samples equal
// the bitmap's. *data from malloc; no global segments are produced (*globals
// null, *globalsLength 0). False, with null outputs, on failure.
bool EncodeJbig2Generic(const CVL_Bitmap& bitmap, i32 xres, i32 yres, u8** data, u32* length,
                        u8** globals, u32* globalsLength);

// Soft-mask image (DeviceGray, JBIG2 for kBitmapMask1, Flate for
// kBitmapMask8; /Matte [0 0 0] when premultiplied) shared per document by
// content, size, format and the premultiplied flag. Its object number, or 0
// for another format or a failed write.
u32 CreateSoftMaskImage(CVL_PDFDocumentEx_Data* document, const CVL_Bitmap& alpha,
                        u32 premultiplied);
// Stencil-mask image: the soft mask's dictionary plus /ImageMask true and
// /Decode by the mask's inverted flag (an 8-bit mask is thresholded to 1 bit
// as an image mask must be); shared per document by content, size, format,
// inverted and premultiplied flag. Its number, or 0.
u32 CreateStencilMaskImage(CVL_PDFDocumentEx_Data* document, const CVL_Bitmap& mask,
                           u32 premultiplied);
// A stream of JBIG2 global segments, shared per document by content; the
// caller keeps and frees the data. Its number, or 0.
u32 CreateJbig2GlobalsStream(CVL_PDFDocumentEx_Data* document, const u8* data, i32 length);

// The 16-byte MD5 digest of the bytes (empty for no data).
std::string ComputeDigest16(const u8* data, u32 length);
