// The page resources a canvas asks its document for, made once per document
// and key and reused afterwards: image XObjects (bitmaps, masked bitmaps,
// image sources), tiling patterns, shadings, graphics states, pattern colour
// spaces, transparency groups and the forms of glyph outlines. Each getter computes the cache key, looks
// the document's cache up and, on a miss, writes the resource at once and
// caches it. Besides its 32-bit key every entry carries the exact content
// behind it (the fields that make the key, or a digest of the pixels), so
// two contents whose keys collide never share an object.
//
// Every getter returns null for a null document, an empty input handle, an
// input out of range, or a failed write (nothing is cached then); the
// caller draws nothing for that call.
#pragma once

#include "pdfdraw/bitmap.h"
#include "pdfdraw/font_face_delegate.h"
#include "pdfdraw/image_xobject.h"
#include "pdfdraw/matrix.h"
#include "pdfdraw/pattern.h"
#include "pdfdraw/pdf_resources.h"

// --- Cache keys (unsigned 32-bit arithmetic, wrapping) ---------------------------
// ((strokeAlpha x 13131 + fillAlpha) x 13131 + HashBytes(blendMode) x
// 640762099 + softMask) x 13131 + alphaIsShape.
u32 GraphicsStateKey(StringRef blendMode, u8 strokeAlpha, u8 fillAlpha, u32 softMask,
                     u32 alphaIsShape);
// HashBytes of "/Pattern /DeviceGray", "/Pattern /DeviceRGB" or
// "/Pattern /DeviceCMYK"; 0 for a model above 2.
u32 PatternColorSpaceKey(u32 colorModel);
// (HashFloat6(imageMatrix) + (patternKey x 13131 + imageKey) x 13131) x
// 13131 - 1; a null matrix counts as the identity.
u32 PatternResourceKey(u32 patternKey, u32 imageKey, const CVL_Matrix* imageMatrix);

// --- Images ---------------------------------------------------------------------------
// The image XObject of a bitmap (WriteImageXObject at the quality). The key
// is the bitmap's content key; the quality is not part of it: the first
// encoding made for a bitmap serves every later quality.
CVL_PDFImageXObjectEx_Data* GetImageResource(CVL_PDFDocumentEx_Data* document, CVL_Bitmap image,
                                             int quality);
// The same; the form the canvas calls.
CVL_PDFImageXObjectEx_Data* GetImageResourceForCanvas(CVL_PDFDocumentEx_Data* document,
                                                      CVL_Bitmap image, int quality);
// The image with its mask (WriteMaskedImageXObject). The key combines the
// image's content key, the image-mask flag and the mask's content key
// ((imageKey x 13131 + asImageMask) x 13131 + maskKey), so another mask or
// the other flag gets an object of its own.
CVL_PDFImageXObjectEx_Data* GetMaskedImageResource(CVL_PDFDocumentEx_Data* document,
                                                   CVL_Bitmap image, bool asImageMask,
                                                   CVL_Bitmap mask);
// A frame of an image source (WriteImageSourceXObject). Null for a null
// source, a frame outside 0 to the frame count - 1, or a source without
// encoded bytes. The key is HashBytes of the MD5 digest of the encoded bytes
// followed by the frame index (4 bytes, little-endian); a key of 0 gives
// null.
CVL_PDFImageXObjectEx_Data* GetImageSourceResource(CVL_PDFDocumentEx_Data* document,
                                                   IVL_ImageSourceDelegate* source, int quality,
                                                   int frame);
CVL_PDFImageXObjectEx_Data* GetImageSourceResourceForCanvas(CVL_PDFDocumentEx_Data* document,
                                                            IVL_ImageSourceDelegate* source,
                                                            int quality, int frame);

// --- Patterns -----------------------------------------------------------------------------
// The bitmap as an image (GetImageResource), then its tiling pattern.
CVL_PDFPatternEx_Data* GetBitmapPatternResource(CVL_PDFDocumentEx_Data* document,
                                                const CVL_Pattern* pattern, CVL_Bitmap image,
                                                const CVL_Matrix* imageMatrix, int quality);
// Frame 0 of the source as an image (GetImageSourceResource), then its
// tiling pattern.
CVL_PDFPatternEx_Data* GetImageSourcePatternResource(CVL_PDFDocumentEx_Data* document,
                                                     const CVL_Pattern* pattern,
                                                     IVL_ImageSourceDelegate* source,
                                                     const CVL_Matrix* imageMatrix, int quality);
// The coloured tiling pattern whose cell draws the image placed by
// imageMatrix (WriteTilingPattern). Null without a pattern description or
// without an image.
CVL_PDFPatternEx_Data* CreatePatternResource(CVL_PDFDocumentEx_Data* document,
                                             const CVL_Pattern* pattern,
                                             const CVL_PDFResourceEx_Data* image,
                                             const CVL_Matrix* imageMatrix);

// --- Shadings -------------------------------------------------------------------------------
// The shading of a gradient with its colour function and, for a gradient
// with transparency, its soft mask (shading.h). The key is the gradient's
// key; the identity is the whole description, so gradients that differ only
// where the key truncates (stop offsets, fractional geometry) get shadings
// of their own. Null for an empty gradient or when the shading cannot be
// written.
CVL_PDFShadingEx_Data* GetShadingResource(CVL_PDFDocumentEx_Data* document, CVL_Gradient gradient);
CVL_PDFShadingEx_Data* CreateShadingResource(CVL_PDFDocumentEx_Data* document,
                                             CVL_Gradient gradient);

// --- Graphics states, colour spaces, groups ----------------------------------------------
// An ExtGState with the blend mode and alphas, no soft mask, alpha-is-shape 0.
CVL_PDFGraphicsStateEx_Data* GetGraphicsStateResource(CVL_PDFDocumentEx_Data* document,
                                                      StringRef blendMode, u8 strokeAlpha,
                                                      u8 fillAlpha);
// An ExtGState with the soft mask, no blend mode and both alphas 255.
CVL_PDFGraphicsStateEx_Data* GetSoftMaskGraphicsState(CVL_PDFDocumentEx_Data* document,
                                                      u32 softMask, u32 alphaIsShape);
CVL_PDFGraphicsStateEx_Data* CreateGraphicsState(CVL_PDFDocumentEx_Data* document,
                                                 StringRef blendMode, u8 strokeAlpha, u8 fillAlpha,
                                                 u32 softMask, u32 alphaIsShape);
// The pattern colour space of a colour model (0 gray, 1 RGB, 2 CMYK); null
// for any other.
CVL_PDFColorSpaceEx_Data* GetColorSpaceResource(CVL_PDFDocumentEx_Data* document, u32 colorModel);
CVL_PDFColorSpaceEx_Data* CreateColorSpace(CVL_PDFDocumentEx_Data* document, u32 colorModel);
// The transparency group of the model & 3, cached under that value (models
// 0 and 3 both give DeviceGray groups, under different keys).
CVL_PDFTransparencyGroupEx_Data* GetTransparencyGroupResource(CVL_PDFDocumentEx_Data* document,
                                                              u32 colorModel);
CVL_PDFTransparencyGroupEx_Data* CreateTransparencyGroup(CVL_PDFDocumentEx_Data* document,
                                                         u32 colorModel);

// --- Glyph outlines -------------------------------------------------------------------
// A form that fills the glyph's outline (GetGlyphOutline) moved by
// (-originX, -originY) ems, in the fill colour in force where it is drawn:
// its space is one em a unit (its /Matrix scales the outline's thousandths
// of an em), so that a placement scaled by the font size sets the glyph at
// that size. Keyed by the face, the glyph and the origin. Null as above, and
// for a glyph without an outline (a space: nothing to draw).
CVL_PDFFormXObjectEx_Data* GetGlyphFormResource(CVL_PDFDocumentEx_Data* document, IVL_FontFaceDelegate* face,
                                                u32 glyph, f32 originX, f32 originY);
