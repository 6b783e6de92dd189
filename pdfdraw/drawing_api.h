// The drawing API that the layers above the canvas see: the graphics and
// text state (IVL_PaintDelegate) and the drawing operations
// (IVL_CanvasDelegate, IVL_PDFCanvasDelegate) of a page canvas, and the
// one-pointer value handles through which callers hold them (CVL_Canvas,
// CVL_Paint; CVL_Bitmap, CVL_Path, CVL_Pattern, CVL_Gradient, and
// CVL_FontFace from font_face_delegate.h, for what they draw). Every handle
// method does nothing on an empty handle and answers -1 or an empty handle
// where it answers anything.
//
// A document whose pages are drawn on is created with NewPdfPageCanvas as
// its canvas factory (CreatePdfDocument); a page's canvas handle is
// MakeCanvasHandle of GetPageCanvas. The implementation is pdfdraw/canvas.h.
#pragma once

#include <string>
#include <vector>

#include "common/object_delegate.h"
#include "pdfdraw/bitmap.h"
#include "pdfdraw/font_face_delegate.h"
#include "pdfdraw/matrix.h"
#include "pdfdraw/path.h"
#include "pdfdraw/pattern.h"

class CVL_PDFResourceEx_Data;
class IVL_ImageSourceDelegate;
class IVL_PDFPageCanvas;

// The position of one glyph of a run (ShowGlyphRun, ShowTextRun), in the
// coordinates the run's matrix maps from. The first glyph stands at the
// origin of the run's text; glyph i stands where the matrix takes it from
// there by position i minus position 0. Synthetic styles and a flipped page
// never move a glyph, and vertical runs follow the same rule.
struct GlyphPosition {
  f32 x;
  f32 y;
};

// The graphics and text state of a canvas.
// Text style flags (IVL_PaintDelegate::SetTextStyle), and how the canvas
// simulates a style its face lacks: a bold pen around the outlines of this
// fraction of the font size, an italic slant of this angle in radians
// (about 18 degrees).
constexpr u32 kTextStyleBold = 0x80;
constexpr u32 kTextStyleItalic = 0x40;
constexpr f32 kSyntheticBoldWidth = 0.0286f;
constexpr f32 kSyntheticItalicSlant = 0.3142f;

class IVL_PaintDelegate : public IVL_ObjectDelegate {
 public:
  virtual void ConcatMatrix(const CVL_Matrix* matrix) = 0;
  virtual void SetGrayColor(u32 level, u32 targets) = 0;
  virtual void SetRGBColor(u32 colour, u32 targets) = 0;
  virtual void SetARGBColor(u32 colour, u32 targets) = 0;
  virtual void SetCMYKColor(u32 colour, u32 targets) = 0;
  virtual void SetSeparationColor(const char16_t* colorant, u32 cmyk, u32 rgb, u32 targets,
                                  bool rgbAlternate) = 0;
  virtual void SetBitmapPattern(const CVL_Pattern* pattern, CVL_Bitmap bitmap,
                                const CVL_Matrix* matrix, u32 targets, i32 quality) = 0;
  virtual void SetImageSourcePattern(const CVL_Pattern* pattern, IVL_ImageSourceDelegate* source,
                                     u32 unused, const CVL_Matrix* matrix, u32 targets) = 0;
  virtual void SetAlpha(u8 alpha, u32 targets) = 0;
  virtual void SetPaintMode(i32 mode) = 0;
  virtual void SetBlendMode(u32 mode) = 0;
  virtual void SetLineWidth(f32 width) = 0;
  virtual void SetLineCap(u32 cap) = 0;
  virtual void SetLineJoin(u32 join) = 0;
  virtual void SetMiterLimit(f32 limit) = 0;
  virtual void EnableDash(bool on) = 0;
  virtual void SetDash(f32 phase, const std::vector<f32>& lengths) = 0;
  virtual void SetFont(CVL_FontFace face, f32 size, u32 vertical) = 0;
  virtual void SetTextStyle(u32 flags) = 0;
  virtual void SetCharSpacing(f32 spacing) = 0;
  virtual void SetWordSpacing(f32 spacing) = 0;
  virtual void SetHorizontalScaling(f32 percent) = 0;
  virtual void SetTextRise(f32 rise) = 0;
  virtual void SetTextRenderMode(u32 mode) = 0;

 protected:
  ~IVL_PaintDelegate() override = default;
};

// The drawing operations of a canvas.
class IVL_CanvasDelegate : public IVL_ObjectDelegate {
 public:
  // The depth before the save (the number of save levels).
  virtual i32 Save() = 0;
  virtual void GetPaint(IVL_PaintDelegate** out) = 0;
  // The depth restored to; -1 for a negative depth, -2 when there was
  // nothing to pop.
  virtual i32 Restore(i32 depth) = 0;
  virtual void ClipPath(const CVL_Path& path) = 0;
  virtual void DrawPath(const CVL_Path& path, const CVL_Matrix* matrix, i32 artifactKind) = 0;
  virtual void DrawWatermarkForm(const CVL_Path& path, i32 pageIndex, const CVL_Matrix* matrix) = 0;
  virtual void DrawMaskedImage(CVL_Bitmap image, bool asImageMask, const CVL_Matrix* matrix,
                               CVL_Bitmap mask) = 0;
  virtual void DrawImage(CVL_Bitmap image, const CVL_Matrix* matrix, i32 quality) = 0;
  virtual void DrawImageInRect(CVL_Bitmap image, const f32 rect[4], i32 quality) = 0;
  virtual void DrawImageSource(IVL_ImageSourceDelegate* source, const CVL_Matrix* matrix,
                               i32 frame) = 0;
  virtual void DrawImageSourceInRect(IVL_ImageSourceDelegate* source, const f32 rect[4],
                                     i32 frame) = 0;
  virtual void DrawShading(CVL_Gradient gradient, const CVL_Matrix* matrix, i32 artifactKind) = 0;
  virtual void ShowText(const std::u16string& text, const CVL_Matrix* matrix) = 0;
  virtual void ShowTextAt(const std::u16string& text, f32 x, f32 y) = 0;
  virtual void ShowTextAdjusted(const std::vector<std::u16string>& strings,
                                const std::vector<f32>& adjustments, const CVL_Matrix* matrix) = 0;
  virtual void ShowTextAdjustedAt(const std::vector<std::u16string>& strings,
                                  const std::vector<f32>& adjustments, f32 x, f32 y) = 0;
  virtual void ShowGlyphs(const std::vector<u32>& glyphs, const std::u16string& codes,
                          const CVL_Matrix* matrix, const std::vector<u32>* advances) = 0;
  virtual void ShowGlyphsAt(const std::vector<u32>& glyphs, const std::u16string& codes, f32 x,
                            f32 y, const std::vector<u32>* advances) = 0;
  virtual void ShowGlyphsAdjusted(const std::vector<u32>& glyphs, const std::u16string& codes,
                                  const std::vector<f32>& adjustments, const CVL_Matrix* matrix,
                                  const std::vector<u32>* advances) = 0;
  virtual void ShowGlyphsAdjustedAt(const std::vector<u32>& glyphs, const std::u16string& codes,
                                    const std::vector<f32>& adjustments, f32 x, f32 y,
                                    const std::vector<u32>* advances) = 0;
  virtual void ShowGlyphRun(const std::vector<u32>& glyphs, const std::u16string& codes,
                            const std::vector<GlyphPosition>& positions, const CVL_Matrix* matrix,
                            const std::vector<u32>* advances) = 0;
  virtual void ShowTextRun(const std::u16string& text, const std::vector<GlyphPosition>& positions,
                           const CVL_Matrix* matrix) = 0;
  virtual void DrawXObject(CVL_PDFResourceEx_Data* resource, const CVL_Matrix* matrix,
                           i32 artifactKind) = 0;
  virtual void DrawXObjectInRect(CVL_PDFResourceEx_Data* resource, const f32 rect[4],
                                 i32 artifactKind) = 0;
  virtual void DrawForm(CVL_PDFResourceEx_Data* resource, const CVL_Matrix* matrix) = 0;
  virtual void PaintShading(CVL_PDFResourceEx_Data* shading, const CVL_Matrix* matrix,
                            i32 artifactKind) = 0;
  virtual void BeginText() = 0;
  virtual void EndText() = 0;

 protected:
  ~IVL_CanvasDelegate() override = default;
};

// The canvas operations of a PDF page: decorations and marked content.
class IVL_PDFCanvasDelegate : public IVL_CanvasDelegate {
 public:
  virtual void BeginHeaderArtifact(u32 artifactKind, WideStringRef text) = 0;
  virtual void EndMarkedContent(i32 artifactKind) = 0;
  virtual void DrawImageWatermark(CVL_PDFResourceEx_Data* image, i32 pageIndex,
                                  const CVL_Matrix* matrix, i32 width, i32 height) = 0;
  virtual void DrawHeaderFooterText(i32 pageIndex, u32 colour, u32 targets,
                                    IVL_FontFaceDelegate* face, f32 size, u32 vertical, u32 style,
                                    const std::vector<u32>& glyphs, WideStringRef text,
                                    const std::vector<GlyphPosition>& positions,
                                    const CVL_Matrix* matrix, const std::vector<u32>* advances) = 0;

 protected:
  ~IVL_PDFCanvasDelegate() override = default;
};

// Save and Restore give this once the page has ended (or before it began):
// the call drew nothing.
constexpr i32 kCanvasNotDrawable = -3;

// --- Drawing handles ------------------------------------------------------------

struct CVL_Paint {
  IVL_PaintDelegate* delegate = nullptr;

  void ConcatMatrix(const CVL_Matrix* matrix) const;
  void SetRGBColor(u32 colour, u32 targets) const;
  void SetBitmapPattern(const CVL_Pattern* pattern, CVL_Bitmap bitmap, const CVL_Matrix* matrix,
                        u32 targets, i32 quality) const;
  void SetPaintMode(i32 mode) const;
  void SetLineWidth(f32 width) const;
  void SetLineCap(i32 cap) const;
  void SetLineJoin(i32 join) const;
  void SetMiterLimit(f32 limit) const;
  void SetDash(f32 phase, const std::vector<f32>* lengths) const;
  void EnableDash(bool on) const;
  void SetFont(CVL_FontFace face, f32 size, u32 vertical) const;
  void SetTextStyle(u32 flags) const;
};

struct CVL_Canvas {
  IVL_CanvasDelegate* delegate = nullptr;

  // -1 when empty.
  i32 Save() const;
  // An empty paint when empty.
  void GetPaint(CVL_Paint* out) const;
  // -1 when empty.
  i32 Restore(i32 depth) const;
  void ClipPath(const CVL_Path& path) const;
  void DrawPath(const CVL_Path& path, const CVL_Matrix* matrix, i32 artifactKind) const;
  void DrawForm(CVL_PDFResourceEx_Data* form, const CVL_Matrix* matrix) const;
  void DrawMaskedImage(CVL_Bitmap image, bool asImageMask, const CVL_Matrix* matrix,
                       CVL_Bitmap mask) const;
  void ShowTextAdjusted(const std::vector<std::u16string>& strings, const std::vector<f32>& adjustments,
                        const CVL_Matrix* matrix) const;
  void ShowGlyphs(const std::vector<u32>& glyphs, const std::u16string& codes, const CVL_Matrix* matrix,
                  const std::vector<u32>* advances) const;
  void ShowGlyphRun(const std::vector<u32>& glyphs, const std::u16string& codes,
                    const std::vector<GlyphPosition>& positions, const CVL_Matrix* matrix,
                    const std::vector<u32>* advances) const;
  void ShowTextRun(const std::u16string& text, const std::vector<GlyphPosition>& positions,
                   const CVL_Matrix* matrix) const;
  void BeginText() const;
  void EndText() const;
};

bool IsHandleValid(const CVL_Canvas& handle);
bool IsHandleValid(const CVL_Paint& handle);
// The canvas handle of a page's canvas interface (empty for null).
CVL_Canvas MakeCanvasHandle(IVL_PDFPageCanvas* canvas);

// The canvas factory of documents drawn through this layer: a new
// CVL_PDFCanvasDelegate per page. Pass it to CreatePdfDocument. Its
// canvases may be drawn on from several threads: every call takes the
// canvas's lock.
IVL_PDFPageCanvas* NewPdfPageCanvas();
// The same for a caller that draws on each page and ends it on the thread
// that added the page, and on no other: its canvases take no lock. (The
// document's caches, fonts and numbering keep their locks.)
IVL_PDFPageCanvas* NewOneThreadPdfPageCanvas();
